// Sector-record image file: sector map, sector reads, in-place and appending writes.
#include "image/image_file.h"

#include "image/byte_order.h"

#include "image/diagnostics.h"

#include <cstring>

#include "host/host.h"

ImageFile Image = {nullptr, {}, 0, false, -1, -1, {0, 0}, false, false, false};

#ifdef ZOBREL_FAULT_INJECTION
#include <cstdlib>

ImageFaults ImageFaultPlan = {0, 0, false, 0, 0, 0, 0, false, 0, {}};

void ImageFaultsReset()
{
    ImageFaultPlan = ImageFaults{0, 0, false, 0, 0, 0, 0, false, 0, {}};
}

// The write is pushed to the file before the process ends, as if the machine
// stopped just after the disk took it; nothing after it happens.
static void CrashAfterWrite(const void* source, size_t count)
{
    size_t part = count;
    if (ImageFaultPlan.crashTears && ImageFaultPlan.crashTornBytes >= 0 &&
        static_cast<size_t>(ImageFaultPlan.crashTornBytes) < count)
        part = static_cast<size_t>(ImageFaultPlan.crashTornBytes);
    if (part > 0) std::fwrite(source, 1, part, Image.handle);
    std::fflush(Image.handle);
    std::_Exit(kImageCrashExitCode);
}

static bool FaultDue(long count, long at)
{
    if (at <= 0) return false;
    return ImageFaultPlan.sticky ? count >= at : count == at;
}
#endif

// A read that test builds make fail leaves the stream in error, as a real
// failing read does, until the error is cleared.
static bool InjectedReadError = false;

// True when the last reads ran into an error rather than the end of the file.
static bool ImageReadFailed()
{
    return InjectedReadError || std::ferror(Image.handle) != 0;
}

static void ClearImageErrors()
{
    InjectedReadError = false;
    std::clearerr(Image.handle);
}

// Every read and write of the image goes through these two, so that test
// builds can make any single call fail.
static size_t ImageRead(void* destination, size_t count)
{
#ifdef ZOBREL_FAULT_INJECTION
    ++ImageFaultPlan.reads;
    if (FaultDue(ImageFaultPlan.reads, ImageFaultPlan.failReadAt)) {
        InjectedReadError = true;
        return 0;
    }
#endif
    return std::fread(destination, 1, count, Image.handle);
}

static size_t ImageWrite(const void* source, size_t count)
{
#ifdef ZOBREL_FAULT_INJECTION
    ++ImageFaultPlan.writes;
    if (ImageFaultPlan.writes <= kImageTracedWrites)
        ImageFaultPlan.writeOffsets[ImageFaultPlan.writes - 1] = std::ftell(Image.handle);
    if (ImageFaultPlan.crashAfterWrite > 0 && ImageFaultPlan.writes == ImageFaultPlan.crashAfterWrite)
        CrashAfterWrite(source, count);
    if (FaultDue(ImageFaultPlan.writes, ImageFaultPlan.failWriteAt)) {
        size_t partial = static_cast<size_t>(ImageFaultPlan.partialBytes);
        if (partial > count) partial = count;
        if (partial > 0) {
            std::fwrite(source, 1, partial, Image.handle);
            std::fflush(Image.handle);
        }
        return partial < count ? partial : count - 1;
    }
#endif
    return std::fwrite(source, 1, count, Image.handle);
}

// Inside a batch, appended records stay in the stream's buffer until
// EndImageBatch; if they then cannot be written, all of them are withdrawn.
static bool BatchOpen = false;
static int32_t BatchFirstRecord = -1;  // first record appended in the batch, -1 none
static long BatchOldLength = -1;       // file length before that record

static void WithdrawBatch();

// Stream position after the last sector read, while nothing else has moved
// the stream since; -1 otherwise.
static long ReadPosition = -1;

static int SeekTo(long offset)
{
    return std::fseek(Image.handle, offset, SEEK_SET) == 0 ? 0 : 1;
}

static int OpenWithMode(const char* path, const char* mode)
{
    CloseImageFile();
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

/* Scan the record headers once; the data parts are passed over, not looked at. 0 ok, 1 bad. */
int BuildSectorMap()
{
    ReadPosition = -1;
    for (int s = 0; s < kSectorCount; ++s) Image.SectorMap[s] = -1;
    int32_t records = 0;
    int result = 0;
    if (Image.handle == nullptr || std::fseek(Image.handle, 0, SEEK_SET) != 0) {
        Image.NextRecordIndex = 0;
        return 1;
    }
    ClearImageErrors();
    for (;;) {
        uint8_t header[kRecordHeaderSize];
        if (ImageRead(header, sizeof header) < sizeof header) {
            // One to three bytes at the end are too few for a header and are ignored.
            result = ImageReadFailed() ? 1 : 0;
            break;
        }
        // Reading past the data part costs no system call while the stream's
        // buffer holds it; a seek would cost one for every record.
        uint8_t passed[kSectorSize];
        if (ImageRead(passed, sizeof passed) < sizeof passed && ImageReadFailed()) {
            result = 1;
            break;
        }
        uint32_t sector = Load32(header);
        if (sector >= static_cast<uint32_t>(kSectorCount) || Image.SectorMap[sector] != -1) {
            ReportError("Bad virtual floppy disk file.\n");
            result = 1;
            break;
        }
        Image.SectorMap[sector] = records;
        ++records;
    }
    Image.NextRecordIndex = records;
    Image.position = -1;
    Image.stampChecked = false;
    Image.changedElsewhere = false;
    Image.stampKnown = result == 0 && !Image.readOnly && HostStreamStamp(Image.handle, &Image.stamp) == 0;
    // The scan has read to the end of the file.
    Image.length = result == 0 ? std::ftell(Image.handle) : -1;
    return result;
}

/* Copy one present sector into destination (512 bytes). 0 ok, 1 absent or short. */
int ReadSector(uint32_t sector, uint8_t* destination)
{
    if (Image.handle == nullptr || sector >= static_cast<uint32_t>(kSectorCount)) return 1;
    int32_t record = Image.SectorMap[sector];
    if (record < 0) return 1;
    Image.position = -1;
    long at = static_cast<long>(record) * kRecordSize + kRecordHeaderSize;
    // Right after the previous record's data, stepping over this record's
    // header spares a seek, which costs the stream a system call or two.
    bool continued = false;
    if (ReadPosition == at - kRecordHeaderSize) {
        uint8_t header[kRecordHeaderSize];
        continued = std::fread(header, 1, sizeof header, Image.handle) == sizeof header;
    }
    ReadPosition = -1;
    if (!continued) {
        // The seek also writes out what a batch has gathered.
        if (SeekTo(at) != 0) {
            WithdrawBatch();
            return 1;
        }
        BatchFirstRecord = -1;
    }
    if (ImageRead(destination, kSectorSize) != kSectorSize) return 1;
    ReadPosition = at + kSectorSize;
    return 0;
}


// Withdraws every record appended in the batch. The stream may still hold
// their bytes, so the file is cut back through a stream opened anew on the
// same descriptor.
static void WithdrawBatch()
{
    if (BatchFirstRecord < 0) return;
    for (int s = 0; s < kSectorCount; ++s)
        if (Image.SectorMap[s] >= BatchFirstRecord) Image.SectorMap[s] = -1;
    Image.NextRecordIndex = BatchFirstRecord;
    ReadPosition = -1;
    int failed = HostCutBackStream(&Image.handle, BatchOldLength);
    Image.length = failed ? -1 : BatchOldLength;
    Image.position = -1;
    BatchFirstRecord = -1;
    InjectedReadError = false;
}

/* Let writes gather in the stream's buffer: one system call for many records.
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
    if (std::fflush(Image.handle) != 0) {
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
    if (BatchFirstRecord >= 0) {
        // Records gathered before this one go too; the batch reports the failure.
        WithdrawBatch();
        return;
    }
    Image.SectorMap[sector] = -1;
    --Image.NextRecordIndex;
    Image.position = -1;
    ReadPosition = -1;
    int failed = HostCutBackStream(&Image.handle, oldLength);
    Image.length = failed ? -1 : oldLength;
    InjectedReadError = false;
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
    Image.stampKnown = HostStreamStamp(Image.handle, &Image.stamp) == 0;
    Image.stampChecked = false;
}

bool ImageChangedElsewhere()
{
    return Image.changedElsewhere;
}

/* Store 512 bytes as a sector: in place when present, else as a new record. 0 ok, 1 failed. */
int WriteSector(uint32_t sector, const uint8_t* source)
{
    ReadPosition = -1;
    if (Image.handle == nullptr || Image.readOnly || sector >= static_cast<uint32_t>(kSectorCount)) return 1;
    if (CheckNotChangedElsewhere() != 0) return 1;
    int32_t record = Image.SectorMap[sector];
    if (record >= 0) {
        long at = static_cast<long>(record) * kRecordSize + kRecordHeaderSize;
        bool written;
        if (Image.position == at - kRecordHeaderSize) {
            // Right after the previous record: rewriting the header with the
            // same sector number spares a seek, which costs the stream a read.
            uint8_t whole[kRecordSize];
            Store32(whole, sector);
            std::memcpy(whole + kRecordHeaderSize, source, kSectorSize);
            written = ImageWrite(whole, kRecordSize) == kRecordSize;
        } else {
            if (Image.position != at) {
                // The seek also writes out what a batch has gathered.
                if (SeekTo(at) != 0) {
                    Image.position = -1;
                    WithdrawBatch();
                    return 1;
                }
                BatchFirstRecord = -1;
            }
            written = ImageWrite(source, kSectorSize) == kSectorSize;
        }
        bool flushed = BatchOpen || std::fflush(Image.handle) == 0;
        if (flushed && !BatchOpen) BatchFirstRecord = -1;  // the gathered appends have reached the file
        // Completing a short last record makes the file longer.
        long end = at + kSectorSize;
        if (end > Image.length) Image.length = written && flushed && Image.length >= 0 ? end : -1;
        Image.position = written && flushed ? end : -1;
        if (!(written && flushed)) {
            ClearImageErrors();
            WithdrawBatch();
            return 1;
        }
        return 0;
    }

    long oldLength = Image.length;
    if (oldLength < 0) {
        Image.position = -1;
        if (std::fseek(Image.handle, 0, SEEK_END) != 0) return 1;
        oldLength = std::ftell(Image.handle);
        if (oldLength < 0) return 1;
    }
    // The position comes from the record count, not from the end of the file:
    // a short last record or stray trailing bytes are overwritten or skipped.
    // Appends one after the other, as a file's clusters are, need no seek.
    long at = static_cast<long>(Image.NextRecordIndex) * kRecordSize;
    if (Image.position != at && SeekTo(at) != 0) {
        Image.position = -1;
        WithdrawBatch();
        return 1;
    }
    if (BatchOpen && BatchFirstRecord < 0) {
        BatchFirstRecord = Image.NextRecordIndex;
        BatchOldLength = oldLength;
    }
    Image.SectorMap[sector] = Image.NextRecordIndex;
    ++Image.NextRecordIndex;

    uint8_t header[kRecordHeaderSize];
    Store32(header, sector);
    if (ImageWrite(header, sizeof header) != sizeof header) {
        WithdrawAppend(sector, oldLength);
        return 1;
    }
    bool written = ImageWrite(source, kSectorSize) == kSectorSize;
    bool flushed = BatchOpen || std::fflush(Image.handle) == 0;
    if (!(written && flushed)) {
        WithdrawAppend(sector, oldLength);
        return 1;
    }
    long end = static_cast<long>(Image.NextRecordIndex) * kRecordSize;
    Image.length = end > oldLength ? end : oldLength;
    Image.position = end;
    return 0;
}

long SectorDataOffset(uint32_t sector)
{
    if (sector >= static_cast<uint32_t>(kSectorCount) || Image.SectorMap[sector] < 0) return -1;
    return static_cast<long>(Image.SectorMap[sector]) * kRecordSize + kRecordHeaderSize;
}

/* Close the image if one is open; harmless when none is. */
void CloseImageFile()
{
    ReadPosition = -1;
    if (Image.handle != nullptr) {
        std::fclose(Image.handle);
        Image.handle = nullptr;
    }
    Image.readOnly = false;
    InjectedReadError = false;
    Image.length = -1;
    Image.position = -1;
    Image.stampKnown = false;
    Image.stampChecked = false;
    // changedElsewhere stays, for the front end to tell why its writes failed.
}
