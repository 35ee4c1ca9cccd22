// Sector-record image file: sector map, sector reads, in-place and appending writes.
#include "image/image_file.h"

#include "image/diagnostics.h"

#include <cstring>
#include <filesystem>
#include <system_error>

ImageFile Image = {nullptr, {}, 0, std::string()};

#ifdef ZOBREL_FAULT_INJECTION
ImageFaults ImageFaultPlan = {0, 0, false, 0, 0, 0};

void ImageFaultsReset()
{
    ImageFaultPlan = ImageFaults{0, 0, false, 0, 0, 0};
}

static bool FaultDue(long count, long at)
{
    if (at <= 0) return false;
    return ImageFaultPlan.sticky ? count >= at : count == at;
}
#endif

// Every read and write of the image goes through these two, so that test
// builds can make any single call fail.
static size_t ImageRead(void* destination, size_t count)
{
#ifdef ZOBREL_FAULT_INJECTION
    ++ImageFaultPlan.reads;
    if (FaultDue(ImageFaultPlan.reads, ImageFaultPlan.failReadAt)) return 0;
#endif
    return std::fread(destination, 1, count, Image.handle);
}

static size_t ImageWrite(const void* source, size_t count)
{
#ifdef ZOBREL_FAULT_INJECTION
    ++ImageFaultPlan.writes;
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

static int SeekTo(long offset)
{
    return std::fseek(Image.handle, offset, SEEK_SET) == 0 ? 0 : 1;
}

static void StoreLe32(uint8_t* p, uint32_t v)
{
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
}

static uint32_t LoadLe32(const uint8_t* p)
{
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

/* Open an existing image for update and build its sector map. 0 ok, 1 failed. */
int OpenImageFile(const char* path)
{
    CloseImageFile();
    Image.handle = std::fopen(path, "r+b");
    ReportProgress("Initializing.\n");
    if (Image.handle == nullptr) {
        ReportError("Can't open virtual floppy disk file.\n");
        return 1;
    }
    Image.path = path;
    if (BuildSectorMap() != 0) {
        CloseImageFile();
        return 1;
    }
    return 0;
}

/* Scan the record headers once; the data parts are skipped, not read. 0 ok, 1 bad. */
int BuildSectorMap()
{
    for (int s = 0; s < kSectorCount; ++s) Image.SectorMap[s] = -1;
    int32_t records = 0;
    int result = 0;
    if (Image.handle == nullptr || std::fseek(Image.handle, 0, SEEK_SET) != 0) {
        Image.NextRecordIndex = 0;
        return 1;
    }
    for (;;) {
        uint8_t header[kRecordHeaderSize];
        if (ImageRead(header, sizeof header) < sizeof header) {
            // One to three bytes at the end are too few for a header and are ignored.
            result = std::ferror(Image.handle) ? 1 : 0;
            break;
        }
        if (std::fseek(Image.handle, kSectorSize, SEEK_CUR) != 0 || std::ferror(Image.handle)) {
            result = 1;
            break;
        }
        uint32_t sector = LoadLe32(header);
        if (sector >= static_cast<uint32_t>(kSectorCount) || Image.SectorMap[sector] != -1) {
            ReportError("Bad virtual floppy disk file.\n");
            result = 1;
            break;
        }
        Image.SectorMap[sector] = records;
        ++records;
    }
    Image.NextRecordIndex = records;
    return result;
}

/* Copy one present sector into destination (512 bytes). 0 ok, 1 absent or short. */
int ReadSector(uint32_t sector, uint8_t* destination)
{
    if (Image.handle == nullptr || sector >= static_cast<uint32_t>(kSectorCount)) return 1;
    int32_t record = Image.SectorMap[sector];
    if (record < 0) return 1;
    if (SeekTo(static_cast<long>(record) * kRecordSize + kRecordHeaderSize) != 0) return 1;
    return ImageRead(destination, kSectorSize) == kSectorSize ? 0 : 1;
}

// A failed append must not leave a half record or a map entry that the file
// does not back: withdraw the entry and cut the file to its old length.
static void WithdrawAppend(uint32_t sector, long oldLength)
{
    Image.SectorMap[sector] = -1;
    --Image.NextRecordIndex;
    std::fflush(Image.handle);
    std::error_code ignored;
    std::filesystem::resize_file(Image.path, static_cast<std::uintmax_t>(oldLength), ignored);
    std::clearerr(Image.handle);
}

/* Store 512 bytes as a sector: in place when present, else as a new record. 0 ok, 1 failed. */
int WriteSector(uint32_t sector, const uint8_t* source)
{
    if (Image.handle == nullptr || sector >= static_cast<uint32_t>(kSectorCount)) return 1;
    int32_t record = Image.SectorMap[sector];
    if (record >= 0) {
        if (SeekTo(static_cast<long>(record) * kRecordSize + kRecordHeaderSize) != 0) return 1;
        bool written = ImageWrite(source, kSectorSize) == kSectorSize;
        bool flushed = std::fflush(Image.handle) == 0;
        if (!(written && flushed)) {
            std::clearerr(Image.handle);
            return 1;
        }
        return 0;
    }

    if (std::fseek(Image.handle, 0, SEEK_END) != 0) return 1;
    long oldLength = std::ftell(Image.handle);
    if (oldLength < 0) return 1;
    // The position comes from the record count, not from the end of the file:
    // a short last record or stray trailing bytes are overwritten or skipped.
    if (SeekTo(static_cast<long>(Image.NextRecordIndex) * kRecordSize) != 0) return 1;
    Image.SectorMap[sector] = Image.NextRecordIndex;
    ++Image.NextRecordIndex;

    uint8_t header[kRecordHeaderSize];
    StoreLe32(header, sector);
    if (ImageWrite(header, sizeof header) != sizeof header) {
        WithdrawAppend(sector, oldLength);
        return 1;
    }
    bool written = ImageWrite(source, kSectorSize) == kSectorSize;
    bool flushed = std::fflush(Image.handle) == 0;
    if (!(written && flushed)) {
        WithdrawAppend(sector, oldLength);
        return 1;
    }
    return 0;
}

/* Close the image if one is open; harmless when none is. */
void CloseImageFile()
{
    if (Image.handle != nullptr) {
        std::fclose(Image.handle);
        Image.handle = nullptr;
    }
    Image.path.clear();
}
