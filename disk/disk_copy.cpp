// The whole diskette as one flat copy, the fresh format, and new, export and import.
#include "disk/disk_copy.h"

#include <cstdio>
#include <cstring>
#include <ctime>
#include <sys/stat.h>

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#endif

#include "host/host.h"
#include "image/byte_order.h"
#include "image/records.h"
#include "volume/directory.h"
#include "volume/entry_text.h"
#include "volume/fat.h"
#include "volume/names.h"

constexpr int kSystemSectors = kFirstDataSector;  // boot sector, both tables, root

/* True for the results that name the target file. */
bool FileResultConcernsTarget(VolumeResult result)
{
    return result == kVolumeWriteFailed || result == kVolumeSameFile || result == kVolumeExists;
}

// ---- host files ------------------------------------------------------------

static bool PathExists(const char* path)
{
    struct stat st;
    return stat(path, &st) == 0;
}

// Two names of one file. Windows reports no inode numbers, so there only
// the same spelling counts; the commands write to a fresh file first anyway.
static bool SameFile(const char* a, const char* b)
{
    if (std::strcmp(a, b) == 0) return true;
    struct stat sa, sb;
    if (stat(a, &sa) != 0 || stat(b, &sb) != 0) return false;
    return sa.st_ino != 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

static int MoveIntoPlace(const char* from, const char* to)
{
#ifdef _WIN32
    return MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING) ? 0 : 1;
#else
    return std::rename(from, to) == 0 ? 0 : 1;
#endif
}

// Writes the whole file beside its place and moves it there only when every
// byte is out, so a failed command leaves an existing file as it was.
static VolumeResult WriteFileWhole(const char* path, const std::vector<uint8_t>& bytes, DiskFileWhy* why)
{
    std::string temporary = std::string(path) + ".zobrel-part";
    std::FILE* f = std::fopen(temporary.c_str(), "wb");
    if (f == nullptr) {
        why->fault = kDiskFaultCannotCreate;
        return kVolumeWriteFailed;
    }
    bool ok = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    ok = std::fclose(f) == 0 && ok;
    if (!ok || MoveIntoPlace(temporary.c_str(), path) != 0) {
        std::remove(temporary.c_str());
        why->fault = ok ? kDiskFaultCannotReplace : kDiskFaultCannotWrite;
        return kVolumeWriteFailed;
    }
    return kVolumeOk;
}

// Reads at most limit bytes; *whole is false when the file holds more.
static VolumeResult ReadFileStart(const char* path, size_t limit, std::vector<uint8_t>* out, bool* whole)
{
    out->clear();
    std::FILE* f = std::fopen(path, "rb");
    if (f == nullptr) return kVolumeHostFailed;
    out->resize(limit + 1);
    size_t got = 0;
    while (got < out->size()) {
        size_t n = std::fread(out->data() + got, 1, out->size() - got, f);
        if (n == 0) break;
        got += n;
    }
    bool failed = std::ferror(f) != 0;
    std::fclose(f);
    if (failed) return kVolumeHostFailed;
    *whole = got <= limit;
    out->resize(got <= limit ? got : limit);
    return kVolumeOk;
}

// A damaged file may hold more records than a valid one; one far larger is no image.
constexpr size_t kMaxDamagedImageBytes = static_cast<size_t>(kSectorCount * kRecordSize + kRecordHeaderSize) * 8;

/* The image file into memory, every good record taken and the bad ones listed. */
VolumeResult ReadDamagedRecordImage(const char* path, DiskCopy* disk, DiskFileWhy* why)
{
    disk->bytes.assign(kDiskBytes, 0);
    disk->state.assign(kSectorCount, kSectorAbsent);
    disk->records = 0;
    disk->order.clear();
    disk->badRecords.clear();
    disk->shortIndex = -1;
    std::vector<uint8_t> file;
    bool whole = false;
    if (ReadFileStart(path, kMaxDamagedImageBytes, &file, &whole) != kVolumeOk) {
        why->fault = PathExists(path) ? kDiskFaultImageUnreadable : kDiskFaultNoSuchFile;
        return kVolumeHostFailed;
    }
    if (!whole) {
        why->fault = kDiskFaultFarTooLarge;
        return kVolumeImageBad;
    }
    RecordScan scan;
    StartRecordScan(&scan, file.data(), static_cast<long>(file.size()), kSectorCount);
    ScannedRecord r;
    for (VolumeResult kind; (kind = NextRecord(&scan, &r)) != kVolumeNotFound;) {
        if (kind != kVolumeOk) {
            disk->badRecords.push_back(BadRecord{r.index, r.offset, r.sector, r.firstIndex});
            continue;
        }
        std::memcpy(disk->bytes.data() + static_cast<size_t>(r.sector) * kSectorSize,
                    file.data() + r.offset + kRecordHeaderSize, static_cast<size_t>(r.dataLength));
        disk->state[r.sector] = r.dataLength == kSectorSize ? kSectorPresent : kSectorShort;
        if (r.dataLength < kSectorSize) disk->shortIndex = r.index;
        disk->order.push_back(static_cast<int>(r.sector));
        ++disk->records;
    }
    return kVolumeOk;
}

/* The image file into memory, checked as the image store checks it at open. */
VolumeResult ReadRecordImage(const char* path, DiskCopy* disk, DiskFileWhy* why)
{
    VolumeResult result = ReadDamagedRecordImage(path, disk, why);
    if (result != kVolumeOk) return result;
    if (!disk->badRecords.empty()) {
        why->fault = kDiskFaultBadRecord;
        why->record = disk->badRecords[0].index;
        why->sector = disk->badRecords[0].sector;
        return kVolumeImageBad;
    }
    return kVolumeOk;
}

static void AppendRecord(std::vector<uint8_t>* out, int sector, const uint8_t* data)
{
    uint8_t header[kRecordHeaderSize];
    Store32(header, static_cast<uint32_t>(sector));
    out->insert(out->end(), header, header + kRecordHeaderSize);
    out->insert(out->end(), data, data + kSectorSize);
}

/* Records in sector order for every non-zero sector and every sector of an allocated cluster. */
std::vector<uint8_t> RecordsForFlat(const DiskCopy& disk)
{
    std::vector<bool> wanted(kSectorCount, false);
    // The system area always, as a fresh format has it: a table sector absent
    // from both copies is no free space to zobrel-cli but unknown, held back.
    for (int s = 0; s < kSystemSectors; ++s) wanted[s] = true;
    for (int s = 0; s < kSectorCount; ++s) {
        const uint8_t* p = DiskSector(disk, s);
        for (int i = 0; i < kSectorSize && !wanted[s]; ++i) wanted[s] = p[i] != 0;
    }
    // A zero sector of a file still belongs to it: the system reads an absent one as a failure.
    for (int c = kFirstDataCluster; c <= kLastDataCluster; ++c) {
        if (FatGetFrom(disk.bytes.data() + kFatFirstByte, c) == 0) continue;
        wanted[ClusterFirstSector(c)] = true;
        wanted[ClusterFirstSector(c) + 1] = true;
    }
    std::vector<uint8_t> out;
    for (int s = 0; s < kSectorCount; ++s)
        if (wanted[s]) AppendRecord(&out, s, DiskSector(disk, s));
    return out;
}

/* Records in sector order for every present sector. */
std::vector<uint8_t> RecordsForPresent(const DiskCopy& disk)
{
    std::vector<uint8_t> out;
    for (int s = 0; s < kSectorCount; ++s)
        if (disk.state[s] == kSectorPresent) AppendRecord(&out, s, DiskSector(disk, s));
    return out;
}

// ---- a fresh volume ----------------------------------------------------------

static const char kNotSystemDisk[] = "\r\nThis is not a system disk.\r\n"
                                     "Insert a system disk and press any key to restart.\r\n";

// Real-mode boot code at 7C3E: print the message with the BIOS teletype
// call, wait for a key, then let the BIOS try the next boot device.
static const uint8_t kBootProgram[] = {
    0xFA,              // cli
    0x31, 0xC0,        // xor ax, ax
    0x8E, 0xD8,        // mov ds, ax
    0x8E, 0xD0,        // mov ss, ax
    0xBC, 0x00, 0x7C,  // mov sp, 7C00
    0xFB,              // sti
    0xFC,              // cld
    0xBE, 0x61, 0x7C,  // mov si, 7C61 (the message, right after this code)
    0xAC,              // next: lodsb
    0x08, 0xC0,        //   or al, al
    0x74, 0x09,        //   jz wait
    0xB4, 0x0E,        //   mov ah, 0E
    0xBB, 0x07, 0x00,  //   mov bx, 0007
    0xCD, 0x10,        //   int 10
    0xEB, 0xF2,        //   jmp next
    0x30, 0xE4,        // wait: xor ah, ah
    0xCD, 0x16,        //   int 16
    0xCD, 0x19,        //   int 19
};
static_assert(kBootCode + sizeof kBootProgram == 0x61, "the message address in the boot code");
static_assert(0x61 + sizeof kNotSystemDisk <= kBootSignature, "the message fits the boot sector");

/* Boot sector, both tables and the root of an empty volume into disk. */
void FormatDisk(DiskCopy* disk, const uint8_t* label11, uint32_t serial, uint16_t date, uint16_t time)
{
    disk->bytes.assign(kDiskBytes, 0);
    disk->state.assign(kSectorCount, kSectorAbsent);
    disk->records = 0;
    uint8_t* b = disk->bytes.data();
    const uint8_t jump[3] = {0xEB, 0x3C, 0x90};  // jmp short 7C3E; nop
    std::memcpy(b + kBootJump, jump, 3);
    std::memcpy(b + kBootOemName, "ZOBREL  ", 8);
    Store16(b + kBpbBytesPerSector, kSectorSize);
    b[kBpbSectorsPerCluster] = 2;
    Store16(b + kBpbReservedSectors, 1);
    b[kBpbTableCount] = 2;
    Store16(b + kBpbRootEntries, kRootEntryCount);
    Store16(b + kBpbTotalSectors16, kSectorCount);
    b[kBpbMedia] = kDiskMedia;
    Store16(b + kBpbSectorsPerTable, kFatSectors);
    Store16(b + kBpbSectorsPerTrack, 9);
    Store16(b + kBpbHeads, 2);
    b[kBpbExtSignature] = 0x29;
    Store32(b + kBpbSerial, serial);
    std::memcpy(b + kBpbLabel, label11 != nullptr ? reinterpret_cast<const char*>(label11) : "NO NAME    ", 11);
    std::memcpy(b + kBpbFsType, "FAT12   ", 8);
    std::memcpy(b + kBootCode, kBootProgram, sizeof kBootProgram);
    std::memcpy(b + 0x61, kNotSystemDisk, sizeof kNotSystemDisk);
    b[kBootSignature] = 0x55;
    b[kBootSignature + 1] = 0xAA;

    for (int table : {kFatFirstByte, kFatSecondByte}) {
        b[table] = kDiskMedia;
        b[table + 1] = 0xFF;
        b[table + 2] = 0xFF;
    }
    if (label11 != nullptr) {
        uint8_t* slot = b + kRootFirstByte;
        std::memcpy(slot + kSlotName, label11, 11);
        slot[kSlotAttribute] = kAttrVolumeLabel;
        Store16(slot + kSlotTime, time);
        Store16(slot + kSlotDate, date);
    }
    for (int s = 0; s < kSystemSectors; ++s) disk->state[s] = kSectorPresent;
    disk->records = kSystemSectors;
}


/* The 11 label bytes for -l; why holds the reason of a refusal. */
VolumeResult MakeLabel(const std::string& hostText, uint8_t label11[11], DiskFault* why)
{
    if (hostText.empty()) {
        *why = kDiskFaultLabelEmpty;
        return kVolumeBadName;
    }
    // Separators are checked before the conversion, which keeps only a path's
    // last part. On Win32 a 0x5C that is the second byte of a double-byte
    // character ("ソ" is 83 5C) is none.
    for (size_t i = 0; i < hostText.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(hostText[i]);
        if (HostSeparator() == '\\' && IsLeadByte(c) && i + 1 < hostText.size()) {
            ++i;
            continue;
        }
        if (c == '/' || c == '\\' || c < 0x20) {
            *why = kDiskFaultLabelCharacter;
            return kVolumeBadName;
        }
    }
    char bytes[64];
    size_t n = HostNameToImage(hostText.c_str(), bytes, sizeof bytes);
    if (n > 11) {
        *why = kDiskFaultLabelTooLong;
        return kVolumeBadName;
    }
    std::memset(label11, ' ', 11);
    for (size_t i = 0; i < n; ++i) {
        uint8_t b = static_cast<uint8_t>(bytes[i]);
        if (IsLeadByte(b) && i + 1 < n) {
            label11[i] = b;
            label11[i + 1] = static_cast<uint8_t>(bytes[i + 1]);
            ++i;
            continue;
        }
        if (b >= 'a' && b <= 'z') b = static_cast<uint8_t>(b - 0x20);
        if (IsForbiddenNameByte(b)) {
            *why = kDiskFaultLabelCharacter;
            return kVolumeBadName;
        }
        label11[i] = b;
    }
    if (label11[0] == ' ') {
        *why = kDiskFaultLabelLeadingSpace;
        return kVolumeBadName;
    }
    // 0xE5 in the first byte would mark the slot deleted; FAT stores 0x05 instead.
    if (label11[0] == kSlotDeleted) label11[0] = kSlotKanjiE5;
    return kVolumeOk;
}

/* The first parameter-block field that does not describe the fixed layout, if any. */
BootLayoutFinding LayoutMismatch(const uint8_t* boot)
{
    return BootLayoutMismatch(boot);
}


// ---- whole files -------------------------------------------------------------

// The local standard time of now as a FAT stamp, and a serial number from it.
static void StampNow(uint16_t* date, uint16_t* time, uint32_t* serial)
{
    std::time_t now = std::time(nullptr);
    // Stamps hold local standard time: daylight saving (an hour nearly everywhere) is taken back out.
    const std::tm* local = std::localtime(&now);
    if (local != nullptr && local->tm_isdst > 0) {
        std::time_t standard = now - 3600;
        local = std::localtime(&standard);
    }
    *date = 0;
    *time = 0;
    if (local != nullptr)
        PackDosStamp(local->tm_year + 1900, local->tm_mon + 1, local->tm_mday, local->tm_hour, local->tm_min,
                     local->tm_sec, date, time);
    // The serial only tells volumes apart; the moment of formatting does that, as DOS does.
    *serial = (static_cast<uint32_t>(*date) << 16 | *time) ^ static_cast<uint32_t>(std::clock()) ^
              static_cast<uint32_t>(now);
}

/* A new image of an empty volume. kVolumeOk, kVolumeExists, kVolumeBadName or kVolumeWriteFailed. */
VolumeResult NewImage(const char* path, const std::string& labelText, bool replace, DiskFileWhy* why)
{
    if (PathExists(path) && !replace) {
        why->fault = kDiskFaultExists;
        return kVolumeExists;
    }
    uint8_t label[11];
    bool labelled = !labelText.empty();
    if (labelled && MakeLabel(labelText, label, &why->fault) != 0) return kVolumeBadName;
    uint16_t date, time;
    uint32_t serial;
    StampNow(&date, &time, &serial);
    DiskCopy disk;
    FormatDisk(&disk, labelled ? label : nullptr, serial, date, time);
    return WriteFileWhole(path, RecordsForPresent(disk), why);
}

/* A byte-for-byte copy of the image. kVolumeOk, kVolumeExists, or a fault of reading or writing. */
VolumeResult BackUpImage(const char* image, const char* backup, DiskFileWhy* why)
{
    if (PathExists(backup)) {
        why->fault = kDiskFaultExists;
        return kVolumeExists;
    }
    // A damaged image may be longer than a valid one; the repair reads as far.
    std::vector<uint8_t> bytes;
    bool whole = false;
    if (ReadFileStart(image, kMaxDamagedImageBytes, &bytes, &whole) != kVolumeOk || !whole) {
        why->fault = kDiskFaultImageUnreadable;
        return kVolumeHostFailed;
    }
    return WriteFileWhole(backup, bytes, why);
}

/* The flat diskette of a record image. kVolumeOk, kVolumeSameFile, or a fault of reading or writing. */
VolumeResult ExportImage(const char* image, const char* flat, DiskFileWhy* why)
{
    if (SameFile(image, flat)) {
        why->fault = kDiskFaultIsTheImage;
        return kVolumeSameFile;
    }
    DiskCopy disk;
    VolumeResult result = ReadRecordImage(image, &disk, why);
    if (result != kVolumeOk) return result;
    return WriteFileWhole(flat, disk.bytes, why);
}

/* A record image of a flat diskette. kVolumeOk, or the first check or fault that stops it. */
VolumeResult ImportFlat(const char* flat, const char* image, bool force, DiskFileWhy* why)
{
    if (SameFile(flat, image)) {
        why->fault = kDiskFaultIsTheFlatImage;
        return kVolumeSameFile;
    }
    if (PathExists(image) && !force) {
        why->fault = kDiskFaultExists;
        return kVolumeExists;
    }
    std::vector<uint8_t> bytes;
    bool whole = false;
    if (ReadFileStart(flat, kDiskBytes, &bytes, &whole) != kVolumeOk) {
        why->fault = PathExists(flat) ? kDiskFaultFileUnreadable : kDiskFaultNoSuchFile;
        return kVolumeHostFailed;
    }
    if (!force) {
        if (!whole || bytes.size() != static_cast<size_t>(kDiskBytes)) {
            struct stat st;
            why->fault = kDiskFaultFlatSize;
            why->size = stat(flat, &st) == 0 ? static_cast<long>(st.st_size) : -1;
            return kVolumeNotDiskette;
        }
        BootLayoutFinding mismatch = LayoutMismatch(bytes.data());
        if (mismatch.field != kBootLayoutFieldNone) {
            why->fault = kDiskFaultFlatLayout;
            why->layout = mismatch;
            return kVolumeNotDiskette;
        }
    }
    DiskCopy disk;
    disk.bytes.assign(kDiskBytes, 0);
    if (!bytes.empty()) std::memcpy(disk.bytes.data(), bytes.data(), bytes.size());
    return WriteFileWhole(image, RecordsForFlat(disk), why);
}
