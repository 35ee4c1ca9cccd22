// The whole diskette as one flat copy, the fresh format, and new, export and import.
#include "disk/disk_copy.h"

#include <algorithm>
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
#include "volume/volume.h"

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

// A standard diskette to read a volume by whose geometry is not settled:
// the smallest that holds every unit the records name, one of the media
// byte's first; the 720 KB diskette where it holds them. Records are then
// never left out for lying beyond a diskette merely guessed.
static VolumeGeometry StandIn(int media, int highestUnit)
{
    if (highestUnit < Geometry720K().totalUnits) return Geometry720K();
    int count = 0;
    const StandardGeometry* table = StandardGeometries(&count);
    for (int pass = 0; pass < 2; ++pass)
        for (int i = 0; i < count; ++i)  // in size order
            if ((pass == 1 || table[i].geometry.media == media) && highestUnit < table[i].geometry.totalUnits)
                return table[i].geometry;
    return Geometry720K();
}

// The diskette's geometry as its first two units give it (zero bytes where
// absent or cut short). Where they settle none, or give one that makes no
// sense, a standard diskette stands in (StandIn): check still reads what it
// can. A boot sector that gives a sensible geometry of no standard diskette
// is taken for a damaged one of the standard diskette of its size and media
// byte, where there is one: a changed byte of a parameter block must not
// make the whole volume read as another.
static void SettleDisk(DiskCopy* disk, const uint8_t* boot, bool bootPresent, int media, int highestUnit)
{
    GeometrySource source;
    VolumeGeometry g;
    GeometryFinding f = SettleGeometry(bootPresent ? boot : nullptr, media, 0, &Geometry720K(), &g, &source);
    disk->geometryFinding = f;
    if (f.field != kGeometryFieldNone) {
        g = StandIn(media, highestUnit);
    } else if (bootPresent && source != kGeometryFromBootSector) {
        disk->geometryFinding.field = kGeometryNoBootSector;
    } else if (source == kGeometryFromBootSector && StandardGeometryOf(g) == nullptr) {
        const StandardGeometry* standard =
            GeometryFromMedia(g.media, static_cast<uint64_t>(g.totalSectors) * static_cast<uint64_t>(g.bytesPerSector));
        g = standard != nullptr ? standard->geometry : Geometry720K();
    }
    disk->geometry = g;
}

/* The image file into memory, every good record taken and the bad ones listed. */
VolumeResult ReadDamagedRecordImage(const char* path, DiskCopy* disk, DiskFileWhy* why)
{
    disk->geometry = Geometry720K();
    disk->geometryFinding = GeometryFinding();
    disk->bytes.assign(DiskBytesOf(disk->geometry), 0);
    disk->state.assign(static_cast<size_t>(disk->geometry.totalUnits), kSectorAbsent);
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
    // The records in file order as the store takes them; then the geometry
    // their first two units settle; then what lies outside it.
    std::vector<ScannedRecord> records;
    std::vector<VolumeResult> kinds;
    RecordScan scan;
    StartRecordScan(&scan, file.data(), static_cast<long>(file.size()), kMaxUnitCount);
    ScannedRecord r;
    uint8_t boot[kUnitSize] = {};
    bool bootPresent = false;
    int media = -1, highestUnit = -1;
    for (VolumeResult kind; (kind = NextRecord(&scan, &r)) != kVolumeNotFound;) {
        records.push_back(r);
        kinds.push_back(kind);
        if (kind != kVolumeOk) continue;
        highestUnit = std::max(highestUnit, static_cast<int>(r.sector));
        if (r.sector == 0) {
            std::memcpy(boot, file.data() + r.offset + kRecordHeaderSize, static_cast<size_t>(r.dataLength));
            bootPresent = true;
        }
        if (r.sector == 1) media = r.dataLength > 0 ? file[static_cast<size_t>(r.offset + kRecordHeaderSize)] : 0;
    }
    SettleDisk(disk, boot, bootPresent, media, highestUnit);
    const VolumeGeometry& g = disk->geometry;
    disk->bytes.assign(DiskBytesOf(g), 0);
    disk->state.assign(static_cast<size_t>(g.totalUnits), kSectorAbsent);
    for (size_t i = 0; i < records.size(); ++i) {
        const ScannedRecord& k = records[i];
        // Outside the geometry first: a second record of such a unit is outside too.
        if (kinds[i] != kVolumeOk || k.sector >= static_cast<uint32_t>(g.totalUnits)) {
            int first = k.sector >= static_cast<uint32_t>(g.totalUnits) ? -1 : k.firstIndex;
            disk->badRecords.push_back(BadRecord{k.index, k.offset, k.sector, first});
            continue;
        }
        std::memcpy(disk->bytes.data() + static_cast<size_t>(k.sector) * kUnitSize,
                    file.data() + k.offset + kRecordHeaderSize, static_cast<size_t>(k.dataLength));
        disk->state[k.sector] = k.dataLength == kUnitSize ? kSectorPresent : kSectorShort;
        if (k.dataLength < kUnitSize) disk->shortIndex = k.index;
        disk->order.push_back(static_cast<int>(k.sector));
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

static void AppendRecord(std::vector<uint8_t>* out, int unit, const uint8_t* data)
{
    uint8_t header[kRecordHeaderSize];
    Store32(header, static_cast<uint32_t>(unit));
    out->insert(out->end(), header, header + kRecordHeaderSize);
    out->insert(out->end(), data, data + kUnitSize);
}

/* Records in unit order for every non-zero unit and every unit of an allocated cluster. */
std::vector<uint8_t> RecordsForFlat(const DiskCopy& disk)
{
    const VolumeGeometry& g = disk.geometry;
    std::vector<bool> wanted(static_cast<size_t>(g.totalUnits), false);
    // The system area always, as a fresh format has it: a table sector absent
    // from both copies is no free space to zobrel-cli but unknown, held back.
    for (int u = 0; u < g.firstDataUnit; ++u) wanted[u] = true;
    for (int u = 0; u < g.totalUnits; ++u) {
        const uint8_t* p = DiskSector(disk, u);
        for (int i = 0; i < kUnitSize && !wanted[u]; ++i) wanted[u] = p[i] != 0;
    }
    // A zero unit of a file still belongs to it: the system reads an absent one as a failure.
    for (int c = 2; c <= g.lastCluster; ++c) {
        if (FatGetIn(disk.bytes.data() + DiskFatByte(disk), g, c) == 0) continue;
        for (int k = 0; k < g.unitsPerCluster; ++k) wanted[ClusterFirstUnit(g, c) + k] = true;
    }
    std::vector<uint8_t> out;
    for (int u = 0; u < g.totalUnits; ++u)
        if (wanted[u]) AppendRecord(&out, u, DiskSector(disk, u));
    return out;
}

/* Records in unit order for every present unit. */
std::vector<uint8_t> RecordsForPresent(const DiskCopy& disk)
{
    std::vector<uint8_t> out;
    for (int u = 0; u < static_cast<int>(disk.state.size()); ++u)
        if (disk.state[u] == kSectorPresent) AppendRecord(&out, u, DiskSector(disk, u));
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

/* Boot sector, both tables and the root of an empty volume of geometry g into disk. */
void FormatDisk(DiskCopy* disk, const VolumeGeometry& g, const uint8_t* label11, uint32_t serial, uint16_t date,
                uint16_t time)
{
    disk->geometry = g;
    disk->geometryFinding = GeometryFinding();
    disk->bytes.assign(DiskBytesOf(g), 0);
    disk->state.assign(static_cast<size_t>(g.totalUnits), kSectorAbsent);
    disk->records = 0;
    uint8_t* b = disk->bytes.data();
    const uint8_t jump[3] = {0xEB, 0x3C, 0x90};  // jmp short 7C3E; nop
    std::memcpy(b + kBootJump, jump, 3);
    std::memcpy(b + kBootOemName, "ZOBREL  ", 8);
    StoreParameterBlock(g, b);
    b[kBpbExtSignature] = 0x29;
    Store32(b + kBpbSerial, serial);
    std::memcpy(b + kBpbLabel, label11 != nullptr ? reinterpret_cast<const char*>(label11) : "NO NAME    ", 11);
    std::memcpy(b + kBpbFsType, "FAT12   ", 8);
    std::memcpy(b + kBootCode, kBootProgram, sizeof kBootProgram);
    std::memcpy(b + 0x61, kNotSystemDisk, sizeof kNotSystemDisk);
    b[kBootSignature] = 0x55;
    b[kBootSignature + 1] = 0xAA;

    // The 1,024-byte sectors' boot code and message stay in the first unit;
    // the boot signature ends the first 512 bytes, as DOS reads it.
    for (size_t table : {DiskFatByte(*disk), DiskSecondFatByte(*disk)}) {
        b[table] = static_cast<uint8_t>(g.media);
        b[table + 1] = 0xFF;
        b[table + 2] = 0xFF;
    }
    if (label11 != nullptr) {
        uint8_t* slot = b + DiskRootByte(*disk);
        std::memcpy(slot + kSlotName, label11, 11);
        slot[kSlotAttribute] = kAttrVolumeLabel;
        Store16(slot + kSlotTime, time);
        Store16(slot + kSlotDate, date);
    }
    for (int u = 0; u < g.firstDataUnit; ++u) disk->state[u] = kSectorPresent;
    disk->records = g.firstDataUnit;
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

/* The records of the present units as a new file at path. */
VolumeResult WriteDiskImage(const char* path, const DiskCopy& disk, DiskFileWhy* why)
{
    return WriteFileWhole(path, RecordsForPresent(disk), why);
}

VolumeResult WriteDiskImageAs(const char* path, ImageContainer kind, const DiskCopy& disk, DiskFileWhy* why)
{
    if (kind == kContainerRecords) return WriteDiskImage(path, disk, why);
    std::vector<bool> present(static_cast<size_t>(disk.geometry.totalUnits), true);
    if (WriteContainerFile(path, kind, disk.bytes.data(), present, disk.geometry) == 0) return kVolumeOk;
    why->fault = kDiskFaultCannotWrite;
    return kVolumeWriteFailed;
}

VolumeResult CopyToContainer(Volume* vol, const char* path, ImageContainer kind, bool replace, DiskFileWhy* why)
{
    if (PathExists(path) && !replace) {
        why->fault = kDiskFaultExists;
        return kVolumeExists;
    }
    if (SameFile(vol->image.OpenedPath.c_str(), path)) {
        why->fault = kDiskFaultIsTheImage;
        return kVolumeSameFile;
    }
    const VolumeGeometry& g = vol->geometry;
    DiskCopy disk;
    disk.geometry = g;
    disk.bytes.assign(static_cast<size_t>(g.totalUnits) * kUnitSize, 0);
    disk.state.assign(static_cast<size_t>(g.totalUnits), kSectorAbsent);
    disk.records = 0;
    for (int u = 0; u < g.totalUnits; ++u) {
        if (vol->image.SectorMap[u] < 0) continue;
        if (ReadSector(&vol->image, static_cast<uint32_t>(u), disk.bytes.data() + static_cast<size_t>(u) * kUnitSize) != 0) {
            why->fault = kDiskFaultImageUnreadable;
            return kVolumeHostFailed;
        }
        disk.state[static_cast<size_t>(u)] = kSectorPresent;
    }
    return WriteDiskImageAs(path, kind, disk, why);
}

/* A new image of an empty volume. kVolumeOk, kVolumeExists, kVolumeBadName or kVolumeWriteFailed. */
VolumeResult NewImage(const char* path, ImageContainer kind, const VolumeGeometry& g, const std::string& labelText, bool replace,
                      DiskFileWhy* why)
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
    FormatDisk(&disk, g, labelled ? label : nullptr, serial, date, time);
    return WriteDiskImageAs(path, kind, disk, why);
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

// The first parameter-block field of boot, as it stands, that differs from
// standard's, with the values found and wanted; kGeometryFieldNone when none
// does. A count of sectors beyond any diskette leaves the fields after it
// unread (BootSectorGeometry stops there): it is named once those before it agree.
static GeometryField FirstDifference(const uint8_t* boot, const VolumeGeometry& standard, long* found, long* wanted)
{
    VolumeGeometry g;
    GeometryFinding sense = BootSectorGeometry(boot, &g);
    bool tooLarge = sense.field == kGeometryTotalSectors && g.totalSectors == 0 && sense.found != 0;
    const struct {
        GeometryField field;
        long got, want;
    } fields[] = {
        {kGeometryBytesPerSector, g.bytesPerSector, standard.bytesPerSector},
        {kGeometrySectorsPerCluster, g.sectorsPerCluster, standard.sectorsPerCluster},
        {kGeometryReservedSectors, g.reservedSectors, standard.reservedSectors},
        {kGeometryTableCount, g.fatCount, standard.fatCount},
        {kGeometryRootEntries, g.rootEntries, standard.rootEntries},
        {kGeometryMediaByte, tooLarge ? standard.media : g.media, standard.media},
        {kGeometrySectorsPerTable, tooLarge ? standard.fatSectors : g.fatSectors, standard.fatSectors},
        {kGeometryTotalSectors, tooLarge ? static_cast<long>(sense.found) : g.totalSectors, standard.totalSectors},
    };
    for (const auto& f : fields) {
        if (f.got == f.want) continue;
        *found = f.got;
        *wanted = f.want;
        return f.field;
    }
    return kGeometryFieldNone;
}

// The standard diskette of a flat file's size; null when none has it.
static const StandardGeometry* StandardOfSize(uint64_t bytes)
{
    int count = 0;
    const StandardGeometry* table = StandardGeometries(&count);
    for (int i = 0; i < count; ++i)
        if (DiskBytesOf(table[i].geometry) == bytes) return &table[i];
    return nullptr;
}

GeometryField BootSectorNotStandard(const uint8_t* boot, long* found, long* wanted)
{
    VolumeGeometry g;
    if (BootSectorGeometry(boot, &g).field != kGeometryFieldNone || StandardGeometryOf(g) != nullptr)
        return kGeometryFieldNone;
    const StandardGeometry* standard =
        GeometryFromMedia(g.media, static_cast<uint64_t>(g.totalSectors) * static_cast<uint64_t>(g.bytesPerSector));
    return FirstDifference(boot, standard != nullptr ? standard->geometry : Geometry720K(), found, wanted);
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
    const size_t largest = static_cast<size_t>(kMaxUnitCount) * kUnitSize;
    if (ReadFileStart(flat, largest, &bytes, &whole) != kVolumeOk) {
        why->fault = PathExists(flat) ? kDiskFaultFileUnreadable : kDiskFaultNoSuchFile;
        return kVolumeHostFailed;
    }
    struct stat st;
    long size = whole ? static_cast<long>(bytes.size()) : stat(flat, &st) == 0 ? static_cast<long>(st.st_size) : -1;
    // The geometry by the one rule: the boot sector, else the media byte and the size.
    uint8_t boot[kUnitSize] = {};
    std::memcpy(boot, bytes.data(), std::min(bytes.size(), sizeof boot));
    int media = bytes.size() > static_cast<size_t>(kUnitSize) ? bytes[kUnitSize] : -1;
    VolumeGeometry g;
    GeometrySource source;
    GeometryFinding found = SettleGeometry(boot, media, size > 0 ? static_cast<uint64_t>(size) : 1, nullptr, &g, &source);
    bool settled = found.field == kGeometryFieldNone;
    if (!force) {
        // A size no standard diskette has, nor the boot sector's: the size is
        // said first, against the diskette --force would make of the file.
        const StandardGeometry* ofSize = size > 0 ? StandardOfSize(static_cast<uint64_t>(size)) : nullptr;
        if (ofSize == nullptr && !(settled && size == static_cast<long>(DiskBytesOf(g)))) {
            VolumeGeometry wanted = settled ? g : Geometry720K();
            const StandardGeometry* named = StandardGeometryOf(wanted);
            why->fault = kDiskFaultFlatSize;
            why->size = size;
            why->wantedSize = static_cast<long>(DiskBytesOf(wanted));
            why->geometryName = named != nullptr ? named->name : "";
            return kVolumeNotDiskette;
        }
        // A parameter block of no standard diskette, or one that makes no
        // sense: the first field that differs from the standard diskette of
        // the file's size (or the block's own), else what makes no sense.
        long got = 0, wanted = 0;
        GeometryField field = kGeometryFieldNone;
        if (settled && source == kGeometryFromBootSector && StandardGeometryOf(g) == nullptr)
            field = ofSize != nullptr ? FirstDifference(boot, ofSize->geometry, &got, &wanted)
                                      : BootSectorNotStandard(boot, &got, &wanted);
        else if (!settled && found.field != kGeometryUnsettled && ofSize != nullptr)
            field = FirstDifference(boot, ofSize->geometry, &got, &wanted);
        if (field != kGeometryFieldNone) {
            why->fault = kDiskFaultFlatNotStandard;
            why->field = field;
            why->found = got;
            why->wanted = wanted;
            return kVolumeNotDiskette;
        }
        if (!settled) {
            why->fault = kDiskFaultFlatLayout;
            why->geometry = found;
            return kVolumeNotDiskette;
        }
        if (size != static_cast<long>(DiskBytesOf(g))) {
            const StandardGeometry* named = StandardGeometryOf(g);
            why->fault = kDiskFaultFlatSize;
            why->size = size;
            why->wantedSize = static_cast<long>(DiskBytesOf(g));
            why->geometryName = named != nullptr ? named->name : "";
            return kVolumeNotDiskette;
        }
    }
    // Forced: the boot sector's or the media byte's geometry whatever the size, else a 720 KB diskette.
    if (!settled && SettleGeometry(boot, media, 0, nullptr, &g, &source).field != kGeometryFieldNone) g = Geometry720K();
    DiskCopy disk;
    disk.geometry = g;
    disk.bytes.assign(DiskBytesOf(g), 0);
    std::memcpy(disk.bytes.data(), bytes.data(), std::min(bytes.size(), disk.bytes.size()));
    return WriteFileWhole(image, RecordsForFlat(disk), why);
}
