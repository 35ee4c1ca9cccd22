// The image store: unit map, unit reads, in-place and appending writes, for
// record images and (when asked) flat, FDI and D88 files.
#include "image/image_file.h"
#include "image/records.h"

#include "image/byte_order.h"

#include "image/diagnostics.h"

#include <cstring>
#include <new>
#include <string>

#include "host/host.h"

// Whether opens may map the file (ImageMapWhenOpening).
static bool MappingAllowed = true;

static int WriteRunOut(ImageFile* image);

static bool SyncWhenWriting = true;

#ifdef ZOBREL_FAULT_INJECTION
#include <cstdlib>

ImageFaults ImageFaultPlan = {};

void ImageFaultsReset()
{
    ImageFaultPlan = ImageFaults{};
}

// The write is pushed to the file before the process ends, as if the machine
// stopped just after the disk took it; nothing after it happens.
static void CrashAfterWrite(ImageFile* image, long offset, const void* source, size_t count)
{
    size_t part = count;
    if (ImageFaultPlan.crashTears && ImageFaultPlan.crashTornBytes >= 0 &&
        static_cast<size_t>(ImageFaultPlan.crashTornBytes) < count)
        part = static_cast<size_t>(ImageFaultPlan.crashTornBytes);
    WriteRunOut(image);
    if (part > 0) HostWriteAt(image->handle, offset, source, part);
    std::_Exit(kImageCrashExitCode);
}

static bool FaultDue(long count, long at)
{
    if (at <= 0) return false;
    return ImageFaultPlan.sticky ? count >= at : count == at;
}

// Sector reads come from memory, yet test builds still count them and make
// the k-th fail, so that what the callers do on a failed read stays tested.
static bool ReadFaultDue()
{
    ++ImageFaultPlan.reads;
    return FaultDue(ImageFaultPlan.reads, ImageFaultPlan.failReadAt);
}
#endif

// Every read of the file and every write of the image goes through these
// two, so that test builds can make any single call fail. ImageWrite puts
// the bytes into the run (and our own block); the caller has made sure that
// they continue it (StartWriteAt).
static long ImageRead(ImageFile* image, long offset, void* destination, size_t count)
{
#ifdef ZOBREL_FAULT_INJECTION
    if (ReadFaultDue()) return -1;
#endif
    return HostReadAt(image->handle, offset, destination, count);
}

static size_t ImageWrite(ImageFile* image, long offset, const void* source, size_t count)
{
    if (offset < 0 || offset + static_cast<long>(count) > kMaxImageFileBytes) return 0;
#ifdef ZOBREL_FAULT_INJECTION
    ++ImageFaultPlan.writes;
    if (ImageFaultPlan.writes <= kImageTracedWrites) ImageFaultPlan.writeOffsets[ImageFaultPlan.writes - 1] = offset;
    if (ImageFaultPlan.traceWrite != nullptr) ImageFaultPlan.traceWrite(offset, source, count);
    if (ImageFaultPlan.crashAfterWrite > 0 && ImageFaultPlan.writes == ImageFaultPlan.crashAfterWrite)
        CrashAfterWrite(image, offset, source, count);
    if (FaultDue(ImageFaultPlan.writes, ImageFaultPlan.failWriteAt)) {
        size_t partial = static_cast<size_t>(ImageFaultPlan.partialBytes);
        if (partial > count) partial = count;
        // What was gathered before reaches the file, yet stays the batch's
        // to withdraw, as the failure will have it.
        int32_t firstRecord = image->BatchFirstRecord;
        WriteRunOut(image);
        image->BatchFirstRecord = firstRecord;
        if (partial > 0) HostWriteAt(image->handle, offset, source, partial);
        return partial < count ? partial : count - 1;
    }
#endif
    if (image->RunLength + static_cast<long>(count) > kRunCapacity) {
        // A full run goes out as a full stream buffer did: what it appended
        // stays the batch's to withdraw.
        int32_t firstRecord = image->BatchFirstRecord;
        if (WriteRunOut(image) != 0) return 0;
        image->BatchFirstRecord = firstRecord;
    }
    if (!image->ViewMapped) std::memcpy(image->ReadBlock + offset, source, count);
    image->WrittenSinceBarrier = true;
    if (image->RunLength == 0) image->RunStart = offset;
    std::memcpy(image->RunBytes + image->RunLength, source, count);
    image->RunLength += static_cast<long>(count);
    return count;
}

// After a write that failed, our own block takes again what the file holds
// there (a mapping shows it anyway).
static void RereadFromFile(ImageFile* image, long from, long to)
{
    if (image->ViewMapped || image->ReadBlock == nullptr || image->handle == nullptr || from < 0 || to > kMaxImageFileBytes) return;
    while (from < to) {
        long n = HostReadAt(image->handle, from, image->ReadBlock + from, static_cast<size_t>(to - from));
        if (n <= 0) return;
        from += n;
    }
}

static void WithdrawBatch(ImageFile* image);

// The gathered run to the file. 0 written (the records it appended are in
// the file for good), 1 failed (memory rereads the run's bytes; the caller
// withdraws).
static int WriteRunOut(ImageFile* image)
{
    if (image->RunLength == 0 || image->handle == nullptr) {
        image->RunLength = 0;
        return 0;
    }
    long from = image->RunStart;
    long end = image->RunStart + image->RunLength;
    image->RunLength = 0;
    while (from < end) {
        long n = HostWriteAt(image->handle, from, image->RunBytes + (from - image->RunStart), static_cast<size_t>(end - from));
        if (n <= 0) {
            RereadFromFile(image, image->RunStart, end);
            return 1;
        }
        from += n;
    }
    image->BatchFirstRecord = -1;
    return 0;
}

// Before a write at offset: a run it does not continue goes to the file
// first. 0 ok, 1 that failed (the batch is withdrawn).
static int StartWriteAt(ImageFile* image, long offset)
{
    if (image->RunLength == 0 || image->RunStart + image->RunLength == offset) return 0;
    if (WriteRunOut(image) == 0) return 0;
    WithdrawBatch(image);
    return 1;
}

// The file's length: as known, else asked of the file (after a failure).
static long KnownLength(ImageFile* image)
{
    if (image->length >= 0 || image->handle == nullptr) return image->length;
    if (std::fseek(image->handle, 0, SEEK_END) != 0) return -1;
    image->length = std::ftell(image->handle);
    return image->length;
}

static void ReleaseView(ImageFile* image)
{
    if (image->ViewMapped) HostUnmapFile(image->FileView, image->ViewLength);
    image->FileView = nullptr;
    image->ViewLength = 0;
    image->ViewMapped = false;
}

static int OpenWithMode(ImageFile* image, const char* path, const char* mode)
{
    CloseImageFile(image);
    ++image->changes;
    // What this open finds, not what the last one found.
    image->container = kContainerRecords;
    image->layout = ContainerLayout();
    image->layout.kind = kContainerRecords;
    image->OpenedPath = path;
    image->handle = std::fopen(path, mode);
    ReportProgress("Initializing.\n");
    if (image->handle == nullptr) {
        ReportError("Can't open virtual floppy disk file.\n");
        return 1;
    }
    image->readOnly = mode[1] != '+';
    if (BuildSectorMap(image) != 0) {
        CloseImageFile(image);
        return 1;
    }
    return 0;
}

/* Open an existing image for update and build its sector map. 0 ok, 1 failed. */
int OpenImageFile(ImageFile* image, const char* path)
{
    return OpenWithMode(image, path, "r+b");
}

/* Open an existing image for reading only; every write then fails. 0 ok, 1 failed. */
int OpenImageFileReadOnly(ImageFile* image, const char* path)
{
    return OpenWithMode(image, path, "rb");
}

void ImageMapWhenOpening(bool allowed)
{
    MappingAllowed = allowed;
}

// The record the last open refused, -1 none.

int ImageRefusedRecord(ImageFile* image, long* record, uint32_t* sector)
{
    if (image->RefusedRecord < 0) return 0;
    *record = image->RefusedRecord;
    *sector = image->RefusedSector;
    return 1;
}

int ImageHighestUnit(const ImageFile* image)
{
    for (int u = kMaxUnitCount - 1; u >= 0; --u)
        if (image->SectorMap[u] >= 0) return u;
    return -1;
}

ImageContainer ImageContainerKind(const ImageFile* image)
{
    return image->container;
}

const char* ImageContainerName(const ImageFile* image)
{
    return ContainerName(image->container);
}

const ContainerLayout* ImageContainerLayout(const ImageFile* image)
{
    return &image->layout;
}

uint64_t ImageDiskBytes(const ImageFile* image)
{
    return image->container == kContainerRecords ? 0 : image->layout.diskBytes;
}

// File offset of a present unit's bytes, -1 absent.
static long UnitDataOffset(const ImageFile* image, uint32_t unit)
{
    if (unit >= static_cast<uint32_t>(kMaxUnitCount) || image->SectorMap[unit] < 0) return -1;
    if (image->container != kContainerRecords) return image->SectorMap[unit];
    return static_cast<long>(image->SectorMap[unit]) * kRecordSize + kRecordHeaderSize;
}

// The file's whole length as the host has it, -1 unknown.
static long FileLengthNow(ImageFile* image)
{
    HostFileStamp stamp;
    if (HostStreamStamp(image->handle, &stamp) != 0) return -1;
    return static_cast<long>(stamp.length);
}

/* Read the whole file and scan its record headers once. 0 ok, 1 bad or unreadable. */
int BuildSectorMap(ImageFile* image)
{
    image->RunLength = 0;
    for (int s = 0; s < kMaxUnitCount; ++s) image->SectorMap[s] = -1;
    image->NextRecordIndex = 0;
    image->length = -1;
    image->RefusedRecord = -1;
    image->container = kContainerRecords;
    image->layout = ContainerLayout();
    image->layout.kind = kContainerRecords;
    if (image->handle == nullptr) return 1;
    ReleaseView(image);
    // A longer file than a valid image can be is taken only that far: its
    // 5,761st header is then whole and the scan refuses it.
    long length = 0;
#ifndef ZOBREL_FAULT_INJECTION
    if (MappingAllowed) image->FileView = HostMapFile(image->handle, kMaxImageFileBytes, &length);
    image->ViewMapped = image->FileView != nullptr;
#endif
    if (image->FileView == nullptr) {
        length = 0;
        if (image->ReadBlock == nullptr) image->ReadBlock = new (std::nothrow) uint8_t[kMaxImageFileBytes];
        if (image->ReadBlock == nullptr) return 1;
        image->FileView = image->ReadBlock;
        while (length < kMaxImageFileBytes) {
            long n = ImageRead(image, length, image->ReadBlock + length, static_cast<size_t>(kMaxImageFileBytes - length));
            // A read error is no end of file: a short map would let the next
            // append overwrite a live record.
            if (n < 0) return 1;
            if (n == 0) break;
            length += n;
        }
    }
    // Our own block holds all the file will ever be; a mapping what it was.
    image->ViewLength = image->ViewMapped ? length : kMaxImageFileBytes;
    if (image->anyContainer && FileLengthNow(image) == length) {
        // Recognised by the bytes; records go on to the scan below.
        ContainerLayout layout;
        ImageContainer kind = RecogniseContainer(image->FileView, length, &layout, image->SectorMap);
        if (kind != kContainerRecords && kind != kContainerNone) {
            image->container = kind;
            image->layout = layout;
            // A write-protected D88 is read as the diskette would be: every write fails.
            if (layout.writeProtected) image->readOnly = true;
            image->WrittenSinceBarrier = false;
            image->length = length;
            image->stampChecked = false;
            image->changedElsewhere = false;
            image->stampKnown = !image->readOnly && HostStreamStamp(image->handle, &image->stamp) == 0;
            return 0;
        }
        for (int s = 0; s < kMaxUnitCount; ++s) image->SectorMap[s] = -1;
    }
    int32_t records = 0;
    int result = 0;
    RecordScan scan;
    StartRecordScan(&scan, image->FileView, length, kMaxUnitCount);
    ScannedRecord record;
    for (VolumeResult kind; (kind = NextRecord(&scan, &record)) != kVolumeNotFound;) {
        if (kind != kVolumeOk) {
            ReportError("Bad virtual floppy disk file.\n");
            image->RefusedRecord = record.index;
            image->RefusedSector = record.sector;
            if (image->anyContainer) image->container = kContainerNone;
            result = 1;
            break;
        }
        image->SectorMap[record.sector] = record.index;
        ++records;
    }
    image->NextRecordIndex = records;
    image->WrittenSinceBarrier = false;
    image->length = result == 0 ? length : -1;
    image->stampChecked = false;
    image->changedElsewhere = false;
    image->stampKnown = result == 0 && !image->readOnly && HostStreamStamp(image->handle, &image->stamp) == 0;
    return result;
}

/* Copy one present unit into destination (512 bytes). 0 ok, 1 absent or short. */
int ReadSector(ImageFile* image, uint32_t sector, uint8_t* destination)
{
    if (image->handle == nullptr) return 1;
    long at = UnitDataOffset(image, sector);
    if (at < 0) return 1;
#ifdef ZOBREL_FAULT_INJECTION
    if (ReadFaultDue()) return 1;
#endif
    // A last record cut short has no whole sector to give.
    long length = KnownLength(image);
    if (length < 0 || at + kSectorSize > length) return 1;
    if (image->RunLength > 0 && at >= image->RunStart && at + kSectorSize <= image->RunStart + image->RunLength) {
        // Gathered, not yet in the file.
        std::memcpy(destination, image->RunBytes + (at - image->RunStart), kSectorSize);
        return 0;
    }
    if (at + kSectorSize <= image->ViewLength) {
        std::memcpy(destination, image->FileView + at, kSectorSize);
        return 0;
    }
    // Appended since the file was mapped: from the file itself.
    long done = 0;
    while (done < kSectorSize) {
        long n = HostReadAt(image->handle, at + done, destination + done, static_cast<size_t>(kSectorSize - done));
        if (n <= 0) return 1;
        done += n;
    }
    return 0;
}

// Withdraws every record appended in the batch and cuts the file back. The
// stream is opened anew on the same descriptor, as the host layer does.
static void WithdrawBatch(ImageFile* image)
{
    image->RunLength = 0;
    if (image->BatchFirstRecord < 0) return;
    for (int s = 0; s < kMaxUnitCount; ++s)
        if (image->SectorMap[s] >= image->BatchFirstRecord) image->SectorMap[s] = -1;
    image->NextRecordIndex = image->BatchFirstRecord;
    int failed = HostCutBackStream(&image->handle, image->BatchOldLength);
    image->length = failed ? -1 : image->BatchOldLength;
    image->BatchFirstRecord = -1;
}

/* Let writes gather: one system call for each run of them.
   1 when this call opened the batch, 0 when one was open already (or no image). */
int BeginImageBatch(ImageFile* image)
{
    if (image->BatchOpen || image->handle == nullptr) return 0;
    image->BatchOpen = true;
    image->BatchFirstRecord = -1;
    return 1;
}

/* Write out what the batch gathered. 0 ok; 1 failed, every record of the batch withdrawn. */
int EndImageBatch(ImageFile* image)
{
    bool wasOpen = image->BatchOpen;
    image->BatchOpen = false;
    if (!wasOpen || image->handle == nullptr) return wasOpen ? 1 : 0;
    if (WriteRunOut(image) != 0) {
        WithdrawBatch(image);
        return 1;
    }
    image->BatchFirstRecord = -1;
    return 0;
}

// A failed append must not leave a half record or a map entry that the file
// does not back: withdraw the entry and cut the file to its old length.
static void WithdrawAppend(ImageFile* image, uint32_t sector, long oldLength)
{
    image->RunLength = 0;
    if (image->BatchFirstRecord >= 0) {
        // Records gathered before this one go too; the batch reports the failure.
        WithdrawBatch(image);
        return;
    }
    image->SectorMap[sector] = -1;
    --image->NextRecordIndex;
    int failed = HostCutBackStream(&image->handle, oldLength);
    image->length = failed ? -1 : oldLength;
}

// Before an operation's first write: has another program written the image
// since this one read it or last wrote it? 0 no (or cannot tell), 1 yes.
static int CheckNotChangedElsewhere(ImageFile* image)
{
    if (image->changedElsewhere) return 1;
    if (image->stampChecked || !image->stampKnown) return 0;
    image->stampChecked = true;
    HostFileStamp now;
    if (HostStreamStamp(image->handle, &now) != 0) return 0;
    if (now.length == image->stamp.length && now.modified == image->stamp.modified) return 0;
    image->changedElsewhere = true;
    return 1;
}

void ImageOperationDone(ImageFile* image)
{
    if (image->handle == nullptr || !image->stampChecked || image->changedElsewhere) return;
    // The stamp is that of the file with every write of the operation in it.
    if (!image->BatchOpen) WriteRunOut(image);
    image->stampKnown = HostStreamStamp(image->handle, &image->stamp) == 0;
    image->stampChecked = false;
}

void ImageSyncWhenWriting(bool on)
{
    SyncWhenWriting = on;
}

/* What was written reaches the host's disk before anything written after. 0 ok, 1 failed. */
int ImageBarrier(ImageFile* image)
{
    if (!SyncWhenWriting || !image->WrittenSinceBarrier || image->handle == nullptr) return 0;
    // What a batch gathered goes out first, yet stays the batch's to
    // withdraw if a later write of it fails.
    int32_t firstRecord = image->BatchFirstRecord;
    if (WriteRunOut(image) != 0) {
        WithdrawBatch(image);
        return 1;
    }
    image->BatchFirstRecord = firstRecord;
#ifdef ZOBREL_FAULT_INJECTION
    ++ImageFaultPlan.barriers;
    if (ImageFaultPlan.barriers <= kImageTracedWrites)
        ImageFaultPlan.barrierAfterWrite[ImageFaultPlan.barriers - 1] = ImageFaultPlan.writes;
    if (FaultDue(ImageFaultPlan.barriers, ImageFaultPlan.failBarrierAt)) return 1;
#else
    if (HostSyncStream(image->handle) != 0) return 1;
#endif
    image->WrittenSinceBarrier = false;
    return 0;
}

bool ImageChangedElsewhere(ImageFile* image)
{
    return image->changedElsewhere;
}

/* Store 512 bytes as a unit: in place when present, else (records only) as a
   new record. 0 ok, 1 failed, also for a unit the other containers do not hold. */
int WriteSector(ImageFile* image, uint32_t sector, const uint8_t* source)
{
    ++image->changes;
    if (image->handle == nullptr || image->readOnly || sector >= static_cast<uint32_t>(kMaxUnitCount)) return 1;
    bool records = image->container == kContainerRecords;
    // Flat, FDI and D88 files hold their units where they are and take no new ones.
    if (!records && image->SectorMap[sector] < 0) return 1;
    if (CheckNotChangedElsewhere(image) != 0) return 1;
    if (image->SectorMap[sector] >= 0) {
        // In place, for every container: through the run like any write,
        // so that a batch gathers runs of neighbouring units into one write.
        long at = UnitDataOffset(image, sector);
        bool written;
        if (records && image->RunLength > 0 && image->RunStart + image->RunLength == at - kRecordHeaderSize) {
            // Right after the run: with this record's header (the same
            // sector number again) the run goes on, one write for both.
            uint8_t whole[kRecordSize];
            Store32(whole, sector);
            std::memcpy(whole + kRecordHeaderSize, source, kSectorSize);
            written = ImageWrite(image, at - kRecordHeaderSize, whole, kRecordSize) == kRecordSize;
        } else {
            if (StartWriteAt(image, at) != 0) return 1;
            written = ImageWrite(image, at, source, kSectorSize) == kSectorSize;
        }
        bool flushed = written && (image->BatchOpen || WriteRunOut(image) == 0);
        // Completing a short last record makes the file longer.
        long end = at + kSectorSize;
        if (end > image->length) image->length = written && flushed && image->length >= 0 ? end : -1;
        if (!(written && flushed)) {
            image->RunLength = 0;
            RereadFromFile(image, records ? at - kRecordHeaderSize : at, end);
            WithdrawBatch(image);
            return 1;
        }
        return 0;
    }

    long oldLength = KnownLength(image);
    if (oldLength < 0) return 1;
    // The position comes from the record count, not from the end of the file:
    // a short last record or stray trailing bytes are overwritten or skipped.
    long at = static_cast<long>(image->NextRecordIndex) * kRecordSize;
    if (StartWriteAt(image, at) != 0) return 1;
    if (image->BatchOpen && image->BatchFirstRecord < 0) {
        image->BatchFirstRecord = image->NextRecordIndex;
        image->BatchOldLength = oldLength;
    }
    image->SectorMap[sector] = image->NextRecordIndex;
    ++image->NextRecordIndex;

    uint8_t header[kRecordHeaderSize];
    Store32(header, sector);
    if (ImageWrite(image, at, header, sizeof header) != sizeof header) {
        WithdrawAppend(image, sector, oldLength);
        return 1;
    }
    bool written = ImageWrite(image, at + kRecordHeaderSize, source, kSectorSize) == kSectorSize;
    bool flushed = written && (image->BatchOpen || WriteRunOut(image) == 0);
    if (!(written && flushed)) {
        WithdrawAppend(image, sector, oldLength);
        return 1;
    }
    long end = static_cast<long>(image->NextRecordIndex) * kRecordSize;
    image->length = end > oldLength ? end : oldLength;
    return 0;
}

#ifdef ZOBREL_FAULT_INJECTION
// The sync and the rename of a commit are crash points of the sweep, counted
// with the writes.
static void CommitStep()
{
    ++ImageFaultPlan.writes;
    if (ImageFaultPlan.writes <= kImageTracedWrites) ImageFaultPlan.writeOffsets[ImageFaultPlan.writes - 1] = -1;
}

static bool CrashDue()
{
    return ImageFaultPlan.crashAfterWrite > 0 && ImageFaultPlan.writes == ImageFaultPlan.crashAfterWrite;
}
#endif

/* Sync the open image, close it and rename it over target. 0 done, 1 failed (target as it was). */
int CommitImageFileAs(ImageFile* image, const char* target)
{
    if (image->handle == nullptr || image->readOnly) return 1;
    std::string path = image->OpenedPath;
    bool synced = WriteRunOut(image) == 0 && HostSyncStream(image->handle) == 0;
#ifdef ZOBREL_FAULT_INJECTION
    CommitStep();
    if (CrashDue()) std::_Exit(kImageCrashExitCode);
    if (FaultDue(ImageFaultPlan.writes, ImageFaultPlan.failWriteAt)) synced = false;
#endif
    CloseImageFile(image);
    if (!synced) return 1;
#ifdef ZOBREL_FAULT_INJECTION
    CommitStep();
    if (FaultDue(ImageFaultPlan.writes, ImageFaultPlan.failWriteAt)) return 1;
    int failed = HostReplaceFile(path.c_str(), target);
    if (failed == 0 && CrashDue()) std::_Exit(kImageCrashExitCode);
    return failed;
#else
    return HostReplaceFile(path.c_str(), target);
#endif
}

long SectorDataOffset(ImageFile* image, uint32_t sector)
{
    return UnitDataOffset(image, sector);
}

bool SectorWriteCanTear(ImageFile* image, uint32_t sector, const uint8_t* before, const uint8_t* after)
{
    long data = SectorDataOffset(image, sector);
    if (data < 0) return false;
    // Bytes of the sector in front of the boundary; records are 516 bytes, so
    // every record but one in 128 has such a boundary inside its data.
    long cut = kHostSectorSize - data % kHostSectorSize;
    if (cut >= kSectorSize) return false;
    bool early = false, late = false;
    for (long i = 0; i < kSectorSize; ++i)
        if (before[i] != after[i]) (i < cut ? early : late) = true;
    return early && late;
}

/* Close the image if one is open; harmless when none is. */
void CloseImageFile(ImageFile* image)
{
    if (image->handle != nullptr) {
        // A batch left open still reaches the file, as a stream's buffer would.
        WriteRunOut(image);
        std::fclose(image->handle);
        image->handle = nullptr;
    }
    ReleaseView(image);
    delete[] image->ReadBlock;
    image->ReadBlock = nullptr;
    image->RunLength = 0;
    image->BatchOpen = false;
    image->readOnly = false;
    image->length = -1;
    image->stampKnown = false;
    image->stampChecked = false;
    // changedElsewhere stays, for the front end to tell why its writes failed.
}
