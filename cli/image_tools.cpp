// zobrel-cli new, export, import and check: whole images made, converted and checked.
#include "cli/image_tools.h"
#include "image/byte_order.h"

#include <cstdio>
#include <cstring>
#include <ctime>
#include <sys/stat.h>

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#endif

#include "host/host.h"
#include "image/image_file.h"
#include "volume/directory.h"
#include "volume/entry_text.h"
#include "volume/fat.h"

const char* const kCheckKindNames[kCheckKindCount] = {
    "boot-sector",   "short-record", "table-copies", "reserved-entry", "chain-loop",
    "chain-outside", "chain-free",   "chain-bad",    "cross-link",     "lost-clusters",
    "size",          "directory-size", "dot-entries", "start-free",    "start-reserved",
    "long-name-orphan", "long-name-checksum", "bad-name", "duplicate-name", "absent-sector",
    "label",
};

// Boot sector offsets of the parameter block (BPB) and its extension.
constexpr int kBootJump = 0;
constexpr int kBootOemName = 3;
constexpr int kBpbBytesPerSector = 11;
constexpr int kBpbSectorsPerCluster = 13;
constexpr int kBpbReservedSectors = 14;
constexpr int kBpbTableCount = 16;
constexpr int kBpbRootEntries = 17;
constexpr int kBpbTotalSectors16 = 19;
constexpr int kBpbMedia = 21;
constexpr int kBpbSectorsPerTable = 22;
constexpr int kBpbSectorsPerTrack = 24;
constexpr int kBpbHeads = 26;
constexpr int kBpbTotalSectors32 = 32;
constexpr int kBpbExtSignature = 38;   // 0x29 when serial, label and type follow
constexpr int kBpbSerial = 39;
constexpr int kBpbLabel = 43;
constexpr int kBpbFsType = 54;
constexpr int kBootCode = 62;
constexpr int kBootSignature = 510;    // 55 AA

constexpr uint8_t kMedia = 0xF9;
constexpr int kFatFirstByte = kFatFirstSector * kSectorSize;
constexpr int kFatSecondByte = kFatSecondCopySector * kSectorSize;
constexpr int kRootFirstByte = kRootFirstSector * kSectorSize;
constexpr int kSystemSectors = kFirstDataSector;  // boot sector, both tables, root

// Long-name slot fields.
constexpr int kLongOrder = 0;
constexpr int kLongChecksum = 13;
constexpr uint8_t kLongLast = 0x40;    // flag on the order byte of the slot stored first

static bool IsTrailByte(uint8_t b)
{
    return b >= 0x40 && b <= 0xFC && b != 0x7F;
}

static int Fail(const std::string& subject, const std::string& why)
{
    std::fprintf(stderr, "zobrel-cli: %s: %s\n", subject.c_str(), why.c_str());
    return kExitFailed;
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
static int WriteFileWhole(const char* path, const std::vector<uint8_t>& bytes, std::string* why)
{
    std::string temporary = std::string(path) + ".zobrel-part";
    std::FILE* f = std::fopen(temporary.c_str(), "wb");
    if (f == nullptr) {
        *why = "cannot create the file";
        return kFileUnwritable;
    }
    bool ok = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    ok = std::fclose(f) == 0 && ok;
    if (!ok || MoveIntoPlace(temporary.c_str(), path) != 0) {
        std::remove(temporary.c_str());
        *why = ok ? "cannot replace the file" : "cannot write the file (disk full?)";
        return kFileUnwritable;
    }
    return kFileDone;
}

// Reads at most limit bytes; *whole is false when the file holds more.
static int ReadFileStart(const char* path, size_t limit, std::vector<uint8_t>* out, bool* whole)
{
    out->clear();
    std::FILE* f = std::fopen(path, "rb");
    if (f == nullptr) return kFileUnreadable;
    out->resize(limit + 1);
    size_t got = 0;
    while (got < out->size()) {
        size_t n = std::fread(out->data() + got, 1, out->size() - got, f);
        if (n == 0) break;
        got += n;
    }
    bool failed = std::ferror(f) != 0;
    std::fclose(f);
    if (failed) return kFileUnreadable;
    *whole = got <= limit;
    out->resize(got <= limit ? got : limit);
    return kFileDone;
}

/* The image file into memory, checked as the image store checks it at open. */
int ReadRecordImage(const char* path, DiskCopy* disk, std::string* why)
{
    disk->bytes.assign(kDiskBytes, 0);
    disk->state.assign(kSectorCount, kSectorAbsent);
    disk->records = 0;
    // More than 1440 records must name some sector twice, so no more is needed.
    const size_t limit = static_cast<size_t>(kSectorCount) * kRecordSize + kRecordHeaderSize - 1;
    std::vector<uint8_t> file;
    bool whole = false;
    if (ReadFileStart(path, limit, &file, &whole) != kFileDone) {
        *why = PathExists(path) ? "cannot read the image" : "no such file";
        return kFileUnreadable;
    }
    // One to three bytes after the last record are too few for a header and are ignored.
    for (size_t at = 0; at + kRecordHeaderSize <= file.size(); at += kRecordSize) {
        uint32_t sector = Load32(file.data() + at);
        if (sector >= static_cast<uint32_t>(kSectorCount) || disk->state[sector] != kSectorAbsent) {
            char text[96];
            std::snprintf(text, sizeof text, "not a sector-record image (record %d names sector %lu%s)",
                          disk->records, static_cast<unsigned long>(sector),
                          sector < static_cast<uint32_t>(kSectorCount) ? " again" : "");
            *why = text;
            return kFileBadImage;
        }
        size_t data = at + kRecordHeaderSize;
        size_t length = file.size() - data < static_cast<size_t>(kSectorSize) ? file.size() - data : kSectorSize;
        std::memcpy(disk->bytes.data() + static_cast<size_t>(sector) * kSectorSize, file.data() + data, length);
        disk->state[sector] = length == static_cast<size_t>(kSectorSize) ? kSectorPresent : kSectorShort;
        ++disk->records;
    }
    if (!whole) {
        *why = "not a sector-record image (more than 1440 records)";
        return kFileBadImage;
    }
    return kFileDone;
}

static const uint8_t* Sector(const DiskCopy& disk, int s)
{
    return disk.bytes.data() + static_cast<size_t>(s) * kSectorSize;
}

static const uint8_t* FirstTable(const DiskCopy& disk)
{
    return disk.bytes.data() + kFatFirstByte;
}

static int ClusterSector(int cluster)
{
    return kFirstDataSector + 2 * (cluster - kFirstDataCluster);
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
    for (int s = 0; s < kSectorCount; ++s) {
        const uint8_t* p = Sector(disk, s);
        for (int i = 0; i < kSectorSize && !wanted[s]; ++i) wanted[s] = p[i] != 0;
    }
    // A zero sector of a file still belongs to it: the system reads an absent one as a failure.
    for (int c = kFirstDataCluster; c <= kLastDataCluster; ++c) {
        if (FatGetFrom(FirstTable(disk), c) == 0) continue;
        wanted[ClusterSector(c)] = true;
        wanted[ClusterSector(c) + 1] = true;
    }
    std::vector<uint8_t> out;
    for (int s = 0; s < kSectorCount; ++s)
        if (wanted[s]) AppendRecord(&out, s, Sector(disk, s));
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
    b[kBpbMedia] = kMedia;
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
        b[table] = kMedia;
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

// Bytes FAT does not allow in a short name or label (lower case is stored upper case).
static bool ForbiddenNameByte(uint8_t b)
{
    return b < 0x20 || b == 0x7F || std::strchr("\"*+,./:;<=>?[\\]|", b) != nullptr || (b >= 'a' && b <= 'z');
}

/* The 11 label bytes for -l. 0 ok, 1 why holds the reason. */
int MakeLabel(const std::string& hostText, uint8_t label11[11], std::string* why)
{
    if (hostText.empty()) {
        *why = "the label is empty";
        return 1;
    }
    // Separators are checked before the conversion, which keeps only a path's last part.
    for (unsigned char c : hostText) {
        if (c == '/' || c == '\\' || c < 0x20) {
            *why = "the label holds a character FAT does not allow in labels";
            return 1;
        }
    }
    char bytes[64];
    size_t n = HostNameToImage(hostText.c_str(), bytes, sizeof bytes);
    if (n > 11) {
        *why = "the label is longer than 11 bytes";
        return 1;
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
        if (ForbiddenNameByte(b) && b != '.') {
            *why = "the label holds a character FAT does not allow in labels";
            return 1;
        }
        label11[i] = b;
    }
    if (label11[0] == ' ') {
        *why = "the label begins with a space";
        return 1;
    }
    // 0xE5 in the first byte would mark the slot deleted; FAT stores 0x05 instead.
    if (label11[0] == kSlotDeleted) label11[0] = kSlotKanjiE5;
    return 0;
}

/* The first parameter-block field that does not describe the fixed layout, or "". */
std::string LayoutMismatch(const uint8_t* boot)
{
    struct Field {
        const char* name;
        int offset;
        int size;
        uint32_t want;
    };
    static const Field kFields[] = {
        {"bytes per sector", kBpbBytesPerSector, 2, kSectorSize},
        {"sectors per cluster", kBpbSectorsPerCluster, 1, 2},
        {"reserved sectors", kBpbReservedSectors, 2, 1},
        {"allocation tables", kBpbTableCount, 1, 2},
        {"root entries", kBpbRootEntries, 2, kRootEntryCount},
        {"media byte", kBpbMedia, 1, kMedia},
        {"sectors per table", kBpbSectorsPerTable, 2, kFatSectors},
    };
    char text[128];
    for (const Field& f : kFields) {
        uint32_t got = f.size == 1 ? boot[f.offset] : Load16(boot + f.offset);
        if (got != f.want) {
            std::snprintf(text, sizeof text, "the boot sector gives %lu %s, not %lu", static_cast<unsigned long>(got),
                          f.name, static_cast<unsigned long>(f.want));
            return text;
        }
    }
    // The 16-bit count may be 0 with the count in the 32-bit field instead.
    uint32_t total = Load16(boot + kBpbTotalSectors16);
    if (total == 0) total = Load32(boot + kBpbTotalSectors32);
    if (total != static_cast<uint32_t>(kSectorCount)) {
        std::snprintf(text, sizeof text, "the boot sector gives %lu sectors, not %d", static_cast<unsigned long>(total),
                      kSectorCount);
        return text;
    }
    return std::string();
}

// ---- the check ---------------------------------------------------------------

namespace {

// One entry that owns clusters (files and directories), for naming cross-links.
struct Owner {
    std::string path;
};

struct PendingDirectory {
    std::string path;
    int cluster;        // first cluster
    int parent;         // first cluster of the parent, 0 for the root
    std::vector<int> clusters;
};

struct CheckState {
    const DiskCopy* disk;
    CheckReport* report;
    std::vector<int> owner;   // per table entry: index into owners, -1 none
    std::vector<Owner> owners;
    std::string rootLabel;    // 11 bytes of the first label in the root, empty when none
};

}  // namespace

static void Report(CheckState* st, CheckKind kind, const std::string& path, int cluster, const std::string& message)
{
    st->report->findings.push_back(CheckFinding{kind, path, cluster, message});
}

static std::string Format(const char* format, long a, long b = 0, long c = 0)
{
    char text[160];
    std::snprintf(text, sizeof text, format, a, b, c);
    return text;
}

static uint16_t Entry(const CheckState* st, int cluster)
{
    return FatGetFrom(FirstTable(*st->disk), cluster);
}

// The name of a slot as the host shows it: trailing spaces dropped, ".EXT" when there is one.
static std::string SlotName(const uint8_t* slot)
{
    DirEntry e;
    std::memcpy(e.name, slot + kSlotName, 8);
    std::memcpy(e.extension, slot + kSlotExtension, 3);
    char name[8];
    DisplayNameBytes(e, name);
    std::string bytes(name, 8);
    while (!bytes.empty() && bytes.back() == ' ') bytes.pop_back();
    std::string extension(reinterpret_cast<const char*>(slot + kSlotExtension), 3);
    while (!extension.empty() && extension.back() == ' ') extension.pop_back();
    if (!extension.empty()) bytes += "." + extension;
    char text[64];
    size_t n = ImageNameToHost(bytes.data(), bytes.size(), text, sizeof text);
    return std::string(text, n);
}

static std::string JoinPath(const std::string& directory, const std::string& name)
{
    return directory == "/" ? "/" + name : directory + "/" + name;
}

// What a walk along one entry's chain found.
struct ChainResult {
    std::vector<int> claimed;  // clusters taken for this entry, in chain order, up to a shared one
    long length;               // clusters in the chain up to its end or first fault, shared ones included
};

// Walks the chain of one entry and claims its clusters. A chain that runs into
// another entry's clusters is still counted to its end, as its size must match
// the whole chain; faults past that point belong to the other entry.
static ChainResult WalkChain(CheckState* st, const std::string& path, int first)
{
    ChainResult result = {{}, 0};
    if (!IsDataCluster(first)) {
        Report(st, kCheckStartReserved, path, first, Format("first cluster %ld lies outside the data area (2-714)", first));
        return result;
    }
    uint16_t value = Entry(st, first);
    if (value == 0) {
        Report(st, kCheckStartFree, path, first, Format("first cluster %ld is free in the table", first));
        return result;
    }
    if (value >= 0xFF0 && value <= ChainEndThreshold) {
        const char* format = value == ChainEndThreshold ? "first cluster %ld is marked bad (%03lX)"
                                                        : "first cluster %ld holds the reserved value %03lX";
        Report(st, kCheckStartReserved, path, first, Format(format, first, value));
        return result;
    }
    int me = static_cast<int>(st->owners.size());
    st->owners.push_back(Owner{path});
    std::vector<bool> visited(kFatEntryCount, false);
    bool shared = false;
    int c = first;
    // Each step visits a new cluster, so the walk ends within 713 steps.
    for (;;) {
        if (visited[c]) {
            if (!shared)
                Report(st, kCheckChainLoop, path, c,
                       Format("the chain comes back to cluster %ld after %ld clusters", c, result.length));
            break;
        }
        visited[c] = true;
        ++result.length;
        int holder = st->owner[c];
        if (!shared && holder >= 0 && holder != me) {
            Report(st, kCheckCrossLink, path, c,
                   Format("cluster %ld also belongs to ", c) + st->owners[static_cast<size_t>(holder)].path);
            shared = true;
        }
        if (!shared) {
            st->owner[c] = me;
            result.claimed.push_back(c);
        }
        uint16_t next = Entry(st, c);
        if (next >= 0xFF8) break;
        if (next == ChainEndThreshold) {
            if (!shared) Report(st, kCheckChainBad, path, c, Format("the chain ends on a bad-cluster mark in cluster %ld", c));
            break;
        }
        if (!IsDataCluster(next)) {
            // 0 cannot come here: a free cluster is caught before it is entered.
            if (!shared)
                Report(st, kCheckChainOutside, path, c, Format("cluster %ld links to %03lX, which is no data cluster", c, next));
            break;
        }
        if (Entry(st, next) == 0) {
            if (!shared)
                Report(st, kCheckChainFree, path, next, Format("the chain runs from cluster %ld into free cluster %ld", c, next));
            break;
        }
        c = next;
    }
    return result;
}

static bool IsDot(const uint8_t* slot)
{
    return std::memcmp(slot, ".          ", 11) == 0;
}

static bool IsDotDot(const uint8_t* slot)
{
    return std::memcmp(slot, "..         ", 11) == 0;
}

static bool BadName(const uint8_t* name11)
{
    if (name11[0] == ' ') return true;
    for (int i = 0; i < 11; ++i) {
        uint8_t b = name11[i];
        if (i == 0 && b == kSlotKanjiE5) continue;
        // A double-byte character stays within its field; its second byte may be any of 40-FC.
        int fieldEnd = i < 8 ? 8 : 11;
        if (IsLeadByte(b) && i + 1 < fieldEnd && IsTrailByte(name11[i + 1])) {
            ++i;
            continue;
        }
        if (ForbiddenNameByte(b)) return true;
    }
    return false;
}

static uint8_t LongNameChecksum(const uint8_t* name11)
{
    uint8_t sum = 0;
    for (int i = 0; i < 11; ++i) sum = static_cast<uint8_t>(((sum & 1) ? 0x80 : 0) + (sum >> 1) + name11[i]);
    return sum;
}

// Long-name slots waiting for their 8.3 entry.
struct LongNameRun {
    bool open;
    int firstSlot;
    int expected;      // order number the next slot must carry; 0 once the run is complete
    uint8_t checksum;
};

static void DropRun(CheckState* st, LongNameRun* run, const std::string& directory, int cluster, int slot)
{
    if (!run->open) return;
    Report(st, kCheckLongNameOrphan, directory, cluster,
           Format("long-name slots %ld to %ld have no 8.3 entry", run->firstSlot, slot - 1));
    run->open = false;
}

// Checks one directory's slots; subdirectories found are added to pending.
static void CheckDirectory(CheckState* st, const PendingDirectory& d, const std::vector<uint8_t>& slots,
                           std::vector<PendingDirectory>* pending)
{
    bool root = d.cluster == 0;
    int count = static_cast<int>(slots.size() / kSlotSize);
    std::vector<std::string> names;
    LongNameRun run = {false, 0, 0, 0};
    bool sawDot = false, sawDotDot = false;
    int slotIndex = 0;
    for (; slotIndex < count; ++slotIndex) {
        const uint8_t* slot = slots.data() + static_cast<size_t>(slotIndex) * kSlotSize;
        if (slot[0] == kSlotEnd) break;
        if (slot[0] == kSlotDeleted) {
            DropRun(st, &run, d.path, d.cluster, slotIndex);
            continue;
        }
        uint8_t attribute = slot[kSlotAttribute];
        if (attribute == kAttrLongName) {
            uint8_t order = slot[kLongOrder];
            int number = order & 0x1F;
            if (order & kLongLast) {
                DropRun(st, &run, d.path, d.cluster, slotIndex);
                run = LongNameRun{number > 0, slotIndex, number - 1, slot[kLongChecksum]};
                if (number == 0) run = LongNameRun{true, slotIndex, -1, 0};
            } else if (!run.open || number != run.expected || number == 0 || slot[kLongChecksum] != run.checksum) {
                if (!run.open) run = LongNameRun{true, slotIndex, -1, 0};
                run.expected = -1;  // broken: reported when the run ends
            } else {
                --run.expected;
            }
            continue;
        }
        std::string name = SlotName(slot);
        std::string path = JoinPath(d.path, name);
        if (run.open) {
            if (run.expected != 0) {
                DropRun(st, &run, d.path, d.cluster, slotIndex);
            } else if (LongNameChecksum(slot) != run.checksum) {
                Report(st, kCheckLongNameChecksum, path, d.cluster,
                       Format("long-name checksum %02lX does not match the 8.3 name (%02lX)", run.checksum,
                              LongNameChecksum(slot)));
            }
            run.open = false;
        }
        int first = Load16(slot + kSlotCluster);
        uint32_t size = Load32(slot + kSlotSize32);
        bool directory = (attribute & kAttrDirectory) != 0;

        if ((attribute & kAttrVolumeLabel) && !directory) {
            if (!root)
                Report(st, kCheckLabel, path, d.cluster, "a volume label outside the root directory");
            else if (st->rootLabel.empty())
                st->rootLabel.assign(reinterpret_cast<const char*>(slot), 11);
            continue;
        }
        if (IsDot(slot) || IsDotDot(slot)) {
            bool dot = IsDot(slot);
            int want = dot ? d.cluster : d.parent;
            if (root || slotIndex != (dot ? 0 : 1)) {
                Report(st, kCheckDotEntries, path, first,
                       std::string("a '") + (dot ? "." : "..") + Format("' entry in slot %ld, where none belongs", slotIndex));
            } else if (!directory || first != want) {
                Report(st, kCheckDotEntries, d.path, first,
                       std::string("the '") + (dot ? "." : "..") + "' entry " +
                           (directory ? Format("names cluster %ld, not %ld", first, want) : "is not a directory"));
            }
            (dot ? sawDot : sawDotDot) = true;
            continue;
        }

        if (BadName(slot)) Report(st, kCheckBadName, path, first, "the 8.3 name holds bytes FAT does not allow");
        std::string raw(reinterpret_cast<const char*>(slot), 11);
        for (const std::string& seen : names)
            if (seen == raw) Report(st, kCheckDuplicateName, path, first, "a second entry with this 8.3 name");
        names.push_back(raw);

        if (directory) {
            ++st->report->directories;
            if (size != 0) Report(st, kCheckDirectorySize, path, first, Format("a directory with size %ld", size));
            if (first == 0) {
                Report(st, kCheckStartReserved, path, 0, "a directory without a first cluster");
                continue;
            }
            bool claimed = IsDataCluster(first) && st->owner[first] < 0;
            ChainResult chain = WalkChain(st, path, first);
            if (claimed && !chain.claimed.empty())
                pending->push_back(PendingDirectory{path, first, d.cluster, chain.claimed});
            continue;
        }
        ++st->report->files;
        long needed = static_cast<long>((static_cast<uint64_t>(size) + kClusterSize - 1) / kClusterSize);
        if (first == 0) {
            if (size != 0) Report(st, kCheckSize, path, 0, Format("size %ld but no clusters", size));
            continue;
        }
        ChainResult chain = WalkChain(st, path, first);
        long have = chain.length;
        if (have != needed)
            Report(st, kCheckSize, path, first,
                   Format("size %ld needs %ld clusters, the chain has %ld", static_cast<long>(size), needed, have));
    }
    DropRun(st, &run, d.path, d.cluster, slotIndex);
    if (!root && !(sawDot && sawDotDot))
        Report(st, kCheckDotEntries, d.path, d.cluster,
               std::string("the directory has no '") + (sawDot ? ".." : sawDotDot ? "." : ". and ..") + "' entry");
}

static void CheckBootSector(CheckState* st)
{
    const DiskCopy& disk = *st->disk;
    const uint8_t* boot = Sector(disk, 0);
    if (disk.state[0] == kSectorAbsent) {
        Report(st, kCheckBootSector, "", -1, "the boot sector is absent from the image");
        return;
    }
    std::string mismatch = LayoutMismatch(boot);
    if (!mismatch.empty()) Report(st, kCheckBootSector, "", -1, mismatch);
    if (boot[kBootSignature] != 0x55 || boot[kBootSignature + 1] != 0xAA)
        Report(st, kCheckBootSector, "", -1, "the boot sector lacks its signature 55 AA");
}

static void CheckTables(CheckState* st)
{
    const uint8_t* first = FirstTable(*st->disk);
    const uint8_t* second = st->disk->bytes.data() + kFatSecondByte;
    if (std::memcmp(first, second, kFatBytes) != 0) {
        int differing = 0, at = -1;
        for (int c = 0; c < kFatEntryCount; ++c) {
            if (FatGetFrom(first, c) == FatGetFrom(second, c)) continue;
            if (at < 0) at = c;
            ++differing;
        }
        if (differing == 0)
            Report(st, kCheckTableCopies, "", -1, "the two table copies differ after the last entry");
        else
            Report(st, kCheckTableCopies, "", at,
                   Format("the two table copies differ in %ld entries, the first at cluster %ld", differing, at));
    }
    uint16_t media = FatGetFrom(first, 0), mark = FatGetFrom(first, 1);
    if (media != 0xF00 + kMedia) Report(st, kCheckReservedEntry, "", 0, Format("entry 0 holds %03lX, not FF9", media));
    if (mark != EndOfChain) Report(st, kCheckReservedEntry, "", 1, Format("entry 1 holds %03lX, not FFF", mark));
}

static bool Allocated(const CheckState* st, int c)
{
    uint16_t v = Entry(st, c);
    return v != 0 && v != ChainEndThreshold;
}

static void CheckLostClusters(CheckState* st)
{
    std::vector<bool> lost(kFatEntryCount, false), pointedAt(kFatEntryCount, false);
    for (int c = kFirstDataCluster; c <= kLastDataCluster; ++c) lost[c] = Allocated(st, c) && st->owner[c] < 0;
    for (int c = kFirstDataCluster; c <= kLastDataCluster; ++c) {
        int next = Entry(st, c);
        if (lost[c] && IsDataCluster(next) && lost[next]) pointedAt[next] = true;
    }
    // One finding per lost chain: heads first, then what is left (rings).
    std::vector<bool> done(kFatEntryCount, false);
    for (int pass = 0; pass < 2; ++pass) {
        for (int head = kFirstDataCluster; head <= kLastDataCluster; ++head) {
            if (!lost[head] || done[head] || (pass == 0 && pointedAt[head])) continue;
            long length = 0;
            for (int c = head; IsDataCluster(c) && lost[c] && !done[c]; c = Entry(st, c)) {
                done[c] = true;
                ++length;
            }
            const char* format = length == 1 ? "%ld lost cluster from cluster %ld, in no file's chain"
                                             : "%ld lost clusters from cluster %ld, in no file's chain";
            Report(st, kCheckLostClusters, "", head, Format(format, length, head));
        }
    }
}

static void CheckRecords(CheckState* st)
{
    const DiskCopy& disk = *st->disk;
    for (int s = 0; s < kSectorCount; ++s) {
        if (disk.state[s] != kSectorShort) continue;
        int cluster = s >= kFirstDataSector ? kFirstDataCluster + (s - kFirstDataSector) / 2 : -1;
        Report(st, kCheckShortRecord, "", cluster, Format("the record of sector %ld is cut short at the end of the image", s));
    }
    for (int c = kFirstDataCluster; c <= kLastDataCluster; ++c) {
        if (!Allocated(st, c)) continue;
        int s = ClusterSector(c);
        bool first = disk.state[s] == kSectorAbsent, second = disk.state[s + 1] == kSectorAbsent;
        if (!first && !second) continue;
        std::string path = st->owner[c] >= 0 ? st->owners[static_cast<size_t>(st->owner[c])].path : "";
        std::string which = first && second ? Format("sectors %ld and %ld", s, s + 1) : Format("sector %ld", first ? s : s + 1);
        const char* format = first && second ? " of allocated cluster %ld are absent from the image"
                                             : " of allocated cluster %ld is absent from the image";
        Report(st, kCheckAbsentSector, path, c, which + Format(format, c));
    }
}

static void CheckLabel(CheckState* st)
{
    const uint8_t* boot = Sector(*st->disk, 0);
    if (st->disk->state[0] == kSectorAbsent || boot[kBpbExtSignature] != 0x29) return;
    std::string bootLabel(reinterpret_cast<const char*>(boot + kBpbLabel), 11);
    bool bootNamed = bootLabel != "NO NAME    " && bootLabel != std::string(11, ' ') && bootLabel != std::string(11, '\0');
    if (st->rootLabel.empty() ? bootNamed : st->rootLabel != bootLabel) {
        std::string root = st->rootLabel.empty() ? "none" : "'" + st->rootLabel + "'";
        Report(st, kCheckLabel, "/", 0, "the boot sector names the volume '" + bootLabel + "', the root " + root);
    }
}

/* Check the volume in disk; findings in the order the checks run. */
void CheckDisk(const DiskCopy& disk, CheckReport* report)
{
    report->findings.clear();
    report->files = 0;
    report->directories = 0;
    report->clustersInUse = 0;
    CheckState st = {&disk, report, std::vector<int>(kFatEntryCount, -1), {}, std::string()};
    CheckBootSector(&st);
    CheckTables(&st);

    std::vector<PendingDirectory> pending;
    pending.push_back(PendingDirectory{"/", 0, 0, {}});
    for (size_t next = 0; next < pending.size(); ++next) {
        PendingDirectory d = pending[next];
        std::vector<uint8_t> slots;
        if (d.cluster == 0) {
            slots.assign(disk.bytes.begin() + kRootFirstByte,
                         disk.bytes.begin() + kRootFirstByte + kRootEntryCount * kSlotSize);
        } else {
            for (int c : d.clusters) {
                const uint8_t* p = Sector(disk, ClusterSector(c));
                slots.insert(slots.end(), p, p + kClusterSize);
            }
        }
        CheckDirectory(&st, d, slots, &pending);
    }
    CheckLabel(&st);
    CheckLostClusters(&st);
    CheckRecords(&st);
    for (int c = kFirstDataCluster; c <= kLastDataCluster; ++c)
        if (Allocated(&st, c)) ++report->clustersInUse;
}

// ---- the commands ------------------------------------------------------------

/* zobrel-cli new IMAGE [-l LABEL] [--force] */
int NewCommand(const CliOptions& o)
{
    const char* path = o.image.c_str();
    if (PathExists(path) && !o.force) return Fail(o.image, "already exists (--force replaces it)");
    uint8_t label[11];
    std::string why;
    bool labelled = !o.label.empty();
    if (labelled && MakeLabel(o.label, label, &why) != 0) return Fail(o.label, why);

    std::time_t now = std::time(nullptr);
    // Stamps hold local standard time: daylight saving (an hour nearly everywhere) is taken back out.
    const std::tm* local = std::localtime(&now);
    if (local != nullptr && local->tm_isdst > 0) {
        std::time_t standard = now - 3600;
        local = std::localtime(&standard);
    }
    uint16_t date = 0, time = 0;
    if (local != nullptr)
        PackDosStamp(local->tm_year + 1900, local->tm_mon + 1, local->tm_mday, local->tm_hour, local->tm_min,
                     local->tm_sec, &date, &time);
    // The serial only tells volumes apart; the moment of formatting does that, as DOS does.
    uint32_t serial = (static_cast<uint32_t>(date) << 16 | time) ^ static_cast<uint32_t>(std::clock()) ^
                      static_cast<uint32_t>(now);

    DiskCopy disk;
    FormatDisk(&disk, labelled ? label : nullptr, serial, date, time);
    std::vector<uint8_t> records;
    for (int s = 0; s < kSystemSectors; ++s) AppendRecord(&records, s, Sector(disk, s));
    if (WriteFileWhole(path, records, &why) != kFileDone) return Fail(o.image, why);
    return kExitOk;
}

/* zobrel-cli export IMAGE FLAT */
int ExportCommand(const CliOptions& o)
{
    const std::string& flat = o.operands[0];
    if (SameFile(o.image.c_str(), flat.c_str())) return Fail(flat, "is the image itself");
    DiskCopy disk;
    std::string why;
    if (ReadRecordImage(o.image.c_str(), &disk, &why) != kFileDone) return Fail(o.image, why);
    if (WriteFileWhole(flat.c_str(), disk.bytes, &why) != kFileDone) return Fail(flat, why);
    return kExitOk;
}

/* zobrel-cli import FLAT IMAGE [--force] */
int ImportCommand(const CliOptions& o)
{
    const std::string& flat = o.image;
    const std::string& image = o.operands[0];
    if (SameFile(flat.c_str(), image.c_str())) return Fail(image, "is the flat image itself");
    if (PathExists(image.c_str()) && !o.force) return Fail(image, "already exists (--force replaces it)");
    std::vector<uint8_t> bytes;
    bool whole = false;
    if (ReadFileStart(flat.c_str(), kDiskBytes, &bytes, &whole) != kFileDone)
        return Fail(flat, PathExists(flat.c_str()) ? "cannot read the file" : "no such file");
    if (!o.force) {
        if (!whole || bytes.size() != static_cast<size_t>(kDiskBytes)) {
            struct stat st;
            long size = stat(flat.c_str(), &st) == 0 ? static_cast<long>(st.st_size) : -1;
            return Fail(flat, Format("is %ld bytes, not the 737280 of a 720 KB diskette (--force imports it anyway)", size));
        }
        std::string mismatch = LayoutMismatch(bytes.data());
        if (!mismatch.empty()) return Fail(flat, mismatch + " (--force imports it anyway)");
    }
    DiskCopy disk;
    disk.bytes.assign(kDiskBytes, 0);
    std::memcpy(disk.bytes.data(), bytes.data(), bytes.size());
    std::string why;
    if (WriteFileWhole(image.c_str(), RecordsForFlat(disk), &why) != kFileDone) return Fail(image, why);
    return kExitOk;
}

/* zobrel-cli check IMAGE [--json] */
int CheckCommand(const CliOptions& o)
{
    DiskCopy disk;
    std::string why;
    if (ReadRecordImage(o.image.c_str(), &disk, &why) != kFileDone) return Fail(o.image, why);
    CheckReport report;
    CheckDisk(disk, &report);
    size_t problems = report.findings.size();
    if (o.json) {
        std::string out = "{\"image\":" + JsonString(o.image) + ",\"findings\":[";
        for (size_t i = 0; i < problems; ++i) {
            const CheckFinding& f = report.findings[i];
            out += i ? "," : "";
            out += "{\"kind\":" + JsonString(kCheckKindNames[f.kind]) + ",\"path\":" + JsonString(f.path) +
                   ",\"cluster\":" + (f.cluster >= 0 ? std::to_string(f.cluster) : "null") +
                   ",\"message\":" + JsonString(f.message) + "}";
        }
        out += "],\"problems\":" + std::to_string(problems) + ",\"files\":" + std::to_string(report.files) +
               ",\"directories\":" + std::to_string(report.directories) +
               ",\"clusters\":" + std::to_string(report.clustersInUse) + "}\n";
        std::fputs(out.c_str(), stdout);
    } else {
        for (const CheckFinding& f : report.findings) {
            std::string where = f.path.empty() ? "volume" : f.path;
            if (f.cluster >= 0) where += ": cluster " + std::to_string(f.cluster);
            std::printf("%s: %s [%s]\n", where.c_str(), f.message.c_str(), kCheckKindNames[f.kind]);
        }
        if (problems == 0)
            std::printf("%s: no problems; %d files, %d directories, %d of 713 clusters in use\n", o.image.c_str(),
                        report.files, report.directories, report.clustersInUse);
        else
            std::printf("%s: %lu problem%s found\n", o.image.c_str(), static_cast<unsigned long>(problems),
                        problems == 1 ? "" : "s");
    }
    return problems == 0 ? kExitOk : kExitFailed;
}
