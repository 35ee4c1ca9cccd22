// Sector-record image file: sector map, sector reads, in-place and appending writes.
#include "image/image_file.h"

#include "image/byte_order.h"

#include "image/diagnostics.h"

#include <cstring>
#include <new>
#include <string>

#include "host/host.h"

ImageFile Image = {nullptr, {}, 0, false, -1, {0, 0}, false, false, false};

// The file as it is: mapped for reading where the host can (the kernel's
// own pages of the file, no byte copied, and what the writes below put in
// the file shows there at once), else read in one go into a block of our
// own that every write updates too (Win32, and test builds, which make
// reads fail). The headers lie every 516 bytes, so the map needs all of
// the file anyway; after it, sector reads cost no system call but for
// records appended since the open (read back from the file).
static const uint8_t* FileView = nullptr;  // the mapping, or ReadBlock
static long ViewLength = 0;                // bytes of the file it holds
static bool ViewMapped = false;
static uint8_t* ReadBlock = nullptr;       // the block for reading into, kept once made
static bool MappingAllowed = true;

// Writes that follow on one from the other gather into one run, the bytes
// of the file from RunStart on held in RunBytes, and reach the file through
// one positioned write (never through the stream's buffer, so that no
// write needs a seek or a read before it): at the end of WriteSector
// outside a batch, at the end of a batch, before a write that does not
// continue the run, or when the run is full. The file thus receives the
// bytes in the order they were written. A buffer of fixed size, not one
// as large as the writes: new memory costs a page fault a page.
constexpr long kRunCapacity = 64 * 1024;
static uint8_t RunBytes[kRunCapacity];
static long RunStart = 0;
static long RunLength = 0;

// Inside a batch, writes stay gathered until EndImageBatch; if they then
// cannot be written, all the records appended since the file last took a
// run that another write did not continue are withdrawn.
static bool BatchOpen = false;
static int32_t BatchFirstRecord = -1;  // first record appended in the batch, -1 none
static long BatchOldLength = -1;       // file length before that record

static int WriteRunOut();

static bool SyncWhenWriting = true;
static bool WrittenSinceBarrier = false;  // a write that no barrier has synced yet

#ifdef ZOBREL_FAULT_INJECTION
#include <cstdlib>

ImageFaults ImageFaultPlan = {};

void ImageFaultsReset()
{
    ImageFaultPlan = ImageFaults{};
}

// The write is pushed to the file before the process ends, as if the machine
// stopped just after the disk took it; nothing after it happens.
static void CrashAfterWrite(long offset, const void* source, size_t count)
{
    size_t part = count;
    if (ImageFaultPlan.crashTears && ImageFaultPlan.crashTornBytes >= 0 &&
        static_cast<size_t>(ImageFaultPlan.crashTornBytes) < count)
        part = static_cast<size_t>(ImageFaultPlan.crashTornBytes);
    WriteRunOut();
    if (part > 0) HostWriteAt(Image.handle, offset, source, part);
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
static long ImageRead(long offset, void* destination, size_t count)
{
#ifdef ZOBREL_FAULT_INJECTION
    if (ReadFaultDue()) return -1;
#endif
    return HostReadAt(Image.handle, offset, destination, count);
}

static size_t ImageWrite(long offset, const void* source, size_t count)
{
    if (offset < 0 || offset + static_cast<long>(count) > kMaxImageFileBytes) return 0;
#ifdef ZOBREL_FAULT_INJECTION
    ++ImageFaultPlan.writes;
    if (ImageFaultPlan.writes <= kImageTracedWrites) ImageFaultPlan.writeOffsets[ImageFaultPlan.writes - 1] = offset;
    if (ImageFaultPlan.traceWrite != nullptr) ImageFaultPlan.traceWrite(offset, source, count);
    if (ImageFaultPlan.crashAfterWrite > 0 && ImageFaultPlan.writes == ImageFaultPlan.crashAfterWrite)
        CrashAfterWrite(offset, source, count);
    if (FaultDue(ImageFaultPlan.writes, ImageFaultPlan.failWriteAt)) {
        size_t partial = static_cast<size_t>(ImageFaultPlan.partialBytes);
        if (partial > count) partial = count;
        // What was gathered before reaches the file, yet stays the batch's
        // to withdraw, as the failure will have it.
        int32_t firstRecord = BatchFirstRecord;
        WriteRunOut();
        BatchFirstRecord = firstRecord;
        if (partial > 0) HostWriteAt(Image.handle, offset, source, partial);
        return partial < count ? partial : count - 1;
    }
#endif
    if (RunLength + static_cast<long>(count) > kRunCapacity) {
        // A full run goes out as a full stream buffer did: what it appended
        // stays the batch's to withdraw.
        int32_t firstRecord = BatchFirstRecord;
        if (WriteRunOut() != 0) return 0;
        BatchFirstRecord = firstRecord;
    }
    if (!ViewMapped) std::memcpy(ReadBlock + offset, source, count);
    WrittenSinceBarrier = true;
    if (RunLength == 0) RunStart = offset;
    std::memcpy(RunBytes + RunLength, source, count);
    RunLength += static_cast<long>(count);
    return count;
}

// After a write that failed, our own block takes again what the file holds
// there (a mapping shows it anyway).
static void RereadFromFile(long from, long to)
{
    if (ViewMapped || ReadBlock == nullptr || Image.handle == nullptr || from < 0 || to > kMaxImageFileBytes) return;
    while (from < to) {
        long n = HostReadAt(Image.handle, from, ReadBlock + from, static_cast<size_t>(to - from));
        if (n <= 0) return;
        from += n;
    }
}

static void WithdrawBatch();

// The gathered run to the file. 0 written (the records it appended are in
// the file for good), 1 failed (memory rereads the run's bytes; the caller
// withdraws).
static int WriteRunOut()
{
    if (RunLength == 0 || Image.handle == nullptr) {
        RunLength = 0;
        return 0;
    }
    long from = RunStart;
    long end = RunStart + RunLength;
    RunLength = 0;
    while (from < end) {
        long n = HostWriteAt(Image.handle, from, RunBytes + (from - RunStart), static_cast<size_t>(end - from));
        if (n <= 0) {
            RereadFromFile(RunStart, end);
            return 1;
        }
        from += n;
    }
    BatchFirstRecord = -1;
    return 0;
}

// Before a write at offset: a run it does not continue goes to the file
// first. 0 ok, 1 that failed (the batch is withdrawn).
static int StartWriteAt(long offset)
{
    if (RunLength == 0 || RunStart + RunLength == offset) return 0;
    if (WriteRunOut() == 0) return 0;
    WithdrawBatch();
    return 1;
}

// The file's length: as known, else asked of the file (after a failure).
static long KnownLength()
{
    if (Image.length >= 0 || Image.handle == nullptr) return Image.length;
    if (std::fseek(Image.handle, 0, SEEK_END) != 0) return -1;
    Image.length = std::ftell(Image.handle);
    return Image.length;
}

static void ReleaseView()
{
    if (ViewMapped) HostUnmapFile(FileView, ViewLength);
    FileView = nullptr;
    ViewLength = 0;
    ViewMapped = false;
}

// The path the image was opened by, for CommitImageFileAs.
static std::string OpenedPath;

static int OpenWithMode(const char* path, const char* mode)
{
    CloseImageFile();
    OpenedPath = path;
    Image.handle = std::fopen(path, mode);
    ReportProgress("Initializing.\n");
    if (Image.handle == nullptr) {
        ReportError("Can't open virtual floppy disk file.\n");
        return 1;
    }
    Image.readOnly = mode[1] != '+';
    if (BuildSectorMap() != 0) {
        CloseImageFile();
        return 1;
    }
    return 0;
}

/* Open an existing image for update and build its sector map. 0 ok, 1 failed. */
int OpenImageFile(const char* path)
{
    return OpenWithMode(path, "r+b");
}

/* Open an existing image for reading only; every write then fails. 0 ok, 1 failed. */
int OpenImageFileReadOnly(const char* path)
{
    return OpenWithMode(path, "rb");
}

void ImageMapWhenOpening(bool allowed)
{
    MappingAllowed = allowed;
}

// The record the last open refused, -1 none.
static long RefusedRecord = -1;
static uint32_t RefusedSector = 0;

int ImageRefusedRecord(long* record, uint32_t* sector)
{
    if (RefusedRecord < 0) return 0;
    *record = RefusedRecord;
    *sector = RefusedSector;
    return 1;
}

/* Read the whole file and scan its record headers once. 0 ok, 1 bad or unreadable. */
int BuildSectorMap()
{
    RunLength = 0;
    for (int s = 0; s < kSectorCount; ++s) Image.SectorMap[s] = -1;
    Image.NextRecordIndex = 0;
    Image.length = -1;
    RefusedRecord = -1;
    if (Image.handle == nullptr) return 1;
    ReleaseView();
    // A longer file than a valid image can be is taken only that far: its
    // 1,441st header is then whole and the scan refuses it.
    long length = 0;
#ifndef ZOBREL_FAULT_INJECTION
    if (MappingAllowed) FileView = HostMapFile(Image.handle, kMaxImageFileBytes, &length);
    ViewMapped = FileView != nullptr;
#endif
    if (FileView == nullptr) {
        length = 0;
        if (ReadBlock == nullptr) ReadBlock = new (std::nothrow) uint8_t[kMaxImageFileBytes];
        if (ReadBlock == nullptr) return 1;
        FileView = ReadBlock;
        while (length < kMaxImageFileBytes) {
            long n = ImageRead(length, ReadBlock + length, static_cast<size_t>(kMaxImageFileBytes - length));
            // A read error is no end of file: a short map would let the next
            // append overwrite a live record.
            if (n < 0) return 1;
            if (n == 0) break;
            length += n;
        }
    }
    // Our own block holds all the file will ever be; a mapping what it was.
    ViewLength = ViewMapped ? length : kMaxImageFileBytes;
    int32_t records = 0;
    int result = 0;
    // One to three bytes at the end are too few for a header and are ignored.
    for (long at = 0; at + kRecordHeaderSize <= length; at += kRecordSize) {
        uint32_t sector = Load32(FileView + at);
        if (sector >= static_cast<uint32_t>(kSectorCount) || Image.SectorMap[sector] != -1) {
            ReportError("Bad virtual floppy disk file.\n");
            RefusedRecord = records;
            RefusedSector = sector;
            result = 1;
            break;
        }
        Image.SectorMap[sector] = records;
        ++records;
    }
    Image.NextRecordIndex = records;
    WrittenSinceBarrier = false;
    Image.length = result == 0 ? length : -1;
    Image.stampChecked = false;
    Image.changedElsewhere = false;
    Image.stampKnown = result == 0 && !Image.readOnly && HostStreamStamp(Image.handle, &Image.stamp) == 0;
    return result;
}

/* Copy one present sector into destination (512 bytes). 0 ok, 1 absent or short. */
int ReadSector(uint32_t sector, uint8_t* destination)
{
    if (Image.handle == nullptr || sector >= static_cast<uint32_t>(kSectorCount)) return 1;
    int32_t record = Image.SectorMap[sector];
    if (record < 0) return 1;
#ifdef ZOBREL_FAULT_INJECTION
    if (ReadFaultDue()) return 1;
#endif
    long at = static_cast<long>(record) * kRecordSize + kRecordHeaderSize;
    // A last record cut short has no whole sector to give.
    long length = KnownLength();
    if (length < 0 || at + kSectorSize > length) return 1;
    if (RunLength > 0 && at >= RunStart && at + kSectorSize <= RunStart + RunLength) {
        // Gathered, not yet in the file.
        std::memcpy(destination, RunBytes + (at - RunStart), kSectorSize);
        return 0;
    }
    if (at + kSectorSize <= ViewLength) {
        std::memcpy(destination, FileView + at, kSectorSize);
        return 0;
    }
    // Appended since the file was mapped: from the file itself.
    long done = 0;
    while (done < kSectorSize) {
        long n = HostReadAt(Image.handle, at + done, destination + done, static_cast<size_t>(kSectorSize - done));
        if (n <= 0) return 1;
        done += n;
    }
    return 0;
}

// Withdraws every record appended in the batch and cuts the file back. The
// stream is opened anew on the same descriptor, as the host layer does.
static void WithdrawBatch()
{
    RunLength = 0;
    if (BatchFirstRecord < 0) return;
    for (int s = 0; s < kSectorCount; ++s)
        if (Image.SectorMap[s] >= BatchFirstRecord) Image.SectorMap[s] = -1;
    Image.NextRecordIndex = BatchFirstRecord;
    int failed = HostCutBackStream(&Image.handle, BatchOldLength);
    Image.length = failed ? -1 : BatchOldLength;
    BatchFirstRecord = -1;
}

/* Let writes gather: one system call for each run of them.
   1 when this call opened the batch, 0 when one was open already (or no image). */
int BeginImageBatch()
{
    if (BatchOpen || Image.handle == nullptr) return 0;
    BatchOpen = true;
    BatchFirstRecord = -1;
    return 1;
}

/* Write out what the batch gathered. 0 ok; 1 failed, every record of the batch withdrawn. */
int EndImageBatch()
{
    bool wasOpen = BatchOpen;
    BatchOpen = false;
    if (!wasOpen || Image.handle == nullptr) return wasOpen ? 1 : 0;
    if (WriteRunOut() != 0) {
        WithdrawBatch();
        return 1;
    }
    BatchFirstRecord = -1;
    return 0;
}

// A failed append must not leave a half record or a map entry that the file
// does not back: withdraw the entry and cut the file to its old length.
static void WithdrawAppend(uint32_t sector, long oldLength)
{
    RunLength = 0;
    if (BatchFirstRecord >= 0) {
        // Records gathered before this one go too; the batch reports the failure.
        WithdrawBatch();
        return;
    }
    Image.SectorMap[sector] = -1;
    --Image.NextRecordIndex;
    int failed = HostCutBackStream(&Image.handle, oldLength);
    Image.length = failed ? -1 : oldLength;
}

// Before an operation's first write: has another program written the image
// since this one read it or last wrote it? 0 no (or cannot tell), 1 yes.
static int CheckNotChangedElsewhere()
{
    if (Image.changedElsewhere) return 1;
    if (Image.stampChecked || !Image.stampKnown) return 0;
    Image.stampChecked = true;
    HostFileStamp now;
    if (HostStreamStamp(Image.handle, &now) != 0) return 0;
    if (now.length == Image.stamp.length && now.modified == Image.stamp.modified) return 0;
    Image.changedElsewhere = true;
    return 1;
}

void ImageOperationDone()
{
    if (Image.handle == nullptr || !Image.stampChecked || Image.changedElsewhere) return;
    // The stamp is that of the file with every write of the operation in it.
    if (!BatchOpen) WriteRunOut();
    Image.stampKnown = HostStreamStamp(Image.handle, &Image.stamp) == 0;
    Image.stampChecked = false;
}

void ImageSyncWhenWriting(bool on)
{
    SyncWhenWriting = on;
}

/* What was written reaches the host's disk before anything written after. 0 ok, 1 failed. */
int ImageBarrier()
{
    if (!SyncWhenWriting || !WrittenSinceBarrier || Image.handle == nullptr) return 0;
    // What a batch gathered goes out first, yet stays the batch's to
    // withdraw if a later write of it fails.
    int32_t firstRecord = BatchFirstRecord;
    if (WriteRunOut() != 0) {
        WithdrawBatch();
        return 1;
    }
    BatchFirstRecord = firstRecord;
#ifdef ZOBREL_FAULT_INJECTION
    ++ImageFaultPlan.barriers;
    if (ImageFaultPlan.barriers <= kImageTracedWrites)
        ImageFaultPlan.barrierAfterWrite[ImageFaultPlan.barriers - 1] = ImageFaultPlan.writes;
    if (FaultDue(ImageFaultPlan.barriers, ImageFaultPlan.failBarrierAt)) return 1;
#else
    if (HostSyncStream(Image.handle) != 0) return 1;
#endif
    WrittenSinceBarrier = false;
    return 0;
}

bool ImageChangedElsewhere()
{
    return Image.changedElsewhere;
}

/* Store 512 bytes as a sector: in place when present, else as a new record. 0 ok, 1 failed. */
int WriteSector(uint32_t sector, const uint8_t* source)
{
    if (Image.handle == nullptr || Image.readOnly || sector >= static_cast<uint32_t>(kSectorCount)) return 1;
    if (CheckNotChangedElsewhere() != 0) return 1;
    int32_t record = Image.SectorMap[sector];
    if (record >= 0) {
        long at = static_cast<long>(record) * kRecordSize + kRecordHeaderSize;
        bool written;
        if (RunLength > 0 && RunStart + RunLength == at - kRecordHeaderSize) {
            // Right after the run: with this record's header (the same
            // sector number again) the run goes on, one write for both.
            uint8_t whole[kRecordSize];
            Store32(whole, sector);
            std::memcpy(whole + kRecordHeaderSize, source, kSectorSize);
            written = ImageWrite(at - kRecordHeaderSize, whole, kRecordSize) == kRecordSize;
        } else {
            if (StartWriteAt(at) != 0) return 1;
            written = ImageWrite(at, source, kSectorSize) == kSectorSize;
        }
        bool flushed = written && (BatchOpen || WriteRunOut() == 0);
        // Completing a short last record makes the file longer.
        long end = at + kSectorSize;
        if (end > Image.length) Image.length = written && flushed && Image.length >= 0 ? end : -1;
        if (!(written && flushed)) {
            RunLength = 0;
            RereadFromFile(at - kRecordHeaderSize, end);
            WithdrawBatch();
            return 1;
        }
        return 0;
    }

    long oldLength = KnownLength();
    if (oldLength < 0) return 1;
    // The position comes from the record count, not from the end of the file:
    // a short last record or stray trailing bytes are overwritten or skipped.
    long at = static_cast<long>(Image.NextRecordIndex) * kRecordSize;
    if (StartWriteAt(at) != 0) return 1;
    if (BatchOpen && BatchFirstRecord < 0) {
        BatchFirstRecord = Image.NextRecordIndex;
        BatchOldLength = oldLength;
    }
    Image.SectorMap[sector] = Image.NextRecordIndex;
    ++Image.NextRecordIndex;

    uint8_t header[kRecordHeaderSize];
    Store32(header, sector);
    if (ImageWrite(at, header, sizeof header) != sizeof header) {
        WithdrawAppend(sector, oldLength);
        return 1;
    }
    bool written = ImageWrite(at + kRecordHeaderSize, source, kSectorSize) == kSectorSize;
    bool flushed = written && (BatchOpen || WriteRunOut() == 0);
    if (!(written && flushed)) {
        WithdrawAppend(sector, oldLength);
        return 1;
    }
    long end = static_cast<long>(Image.NextRecordIndex) * kRecordSize;
    Image.length = end > oldLength ? end : oldLength;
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
int CommitImageFileAs(const char* target)
{
    if (Image.handle == nullptr || Image.readOnly) return 1;
    std::string path = OpenedPath;
    bool synced = WriteRunOut() == 0 && HostSyncStream(Image.handle) == 0;
#ifdef ZOBREL_FAULT_INJECTION
    CommitStep();
    if (CrashDue()) std::_Exit(kImageCrashExitCode);
    if (FaultDue(ImageFaultPlan.writes, ImageFaultPlan.failWriteAt)) synced = false;
#endif
    CloseImageFile();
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

long SectorDataOffset(uint32_t sector)
{
    if (sector >= static_cast<uint32_t>(kSectorCount) || Image.SectorMap[sector] < 0) return -1;
    return static_cast<long>(Image.SectorMap[sector]) * kRecordSize + kRecordHeaderSize;
}

bool SectorWriteCanTear(uint32_t sector, const uint8_t* before, const uint8_t* after)
{
    long data = SectorDataOffset(sector);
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
void CloseImageFile()
{
    if (Image.handle != nullptr) {
        // A batch left open still reaches the file, as a stream's buffer would.
        WriteRunOut();
        std::fclose(Image.handle);
        Image.handle = nullptr;
    }
    ReleaseView();
    RunLength = 0;
    Image.readOnly = false;
    Image.length = -1;
    Image.stampKnown = false;
    Image.stampChecked = false;
    // changedElsewhere stays, for the front end to tell why its writes failed.
}
