// Consistency check of a sector-record image, with its own record parser and
// chain walk; it follows the core's reading rules but shares no code with it.
#include "crash/volume_check.h"

#include <cstdio>
#include <cstring>

namespace {

// Checks a volume image, given as records of a four-byte sector number and up to 512 bytes, for
// damage to its file system. The records are first laid out as a flat array of sectors. The
// directory tree is then walked from the root, and each entry's cluster chain is followed through
// the first table copy and claimed for that entry. Problems gather as flags on the entries and as
// counters on the volume. The lost-cluster count needs the claims of the finished walk, so it
// comes last. The remaining functions look up, compare or print what the check left in the volume.
constexpr int kSectors = 1440;
constexpr int kSector = 512;
constexpr int kRecord = 516;
constexpr int kFirstCluster = 2;
constexpr int kLastCluster = 714;
constexpr int kRootSector = 7;
// 112 slots of 32 bytes fill sectors 7 to 13, so the data clusters begin at sector 14.
constexpr int kRootSlots = 112;
constexpr int kClusterBytes = 1024;
constexpr int kDeepest = 64;  // directory levels walked below the root
constexpr uint16_t kBadMark = 0xFF7;

bool IsData(int c)
{
    return c >= kFirstCluster && c <= kLastCluster;
}

// Two 12-bit entries share three bytes, so entry n starts at byte n * 3 / 2. Entry 2 takes byte 3
// and the low half of byte 4 as its top bits; entry 3 takes the high half of byte 4 as its lowest
// bits and byte 5 above them.
uint16_t TableEntry(const uint8_t* table, int n)
{
    int o = n * 3 / 2;
    if (n % 2 == 0) return static_cast<uint16_t>(table[o] | ((table[o + 1] & 0x0F) << 8));
    return static_cast<uint16_t>((table[o] >> 4) | (table[o + 1] << 4));
}

uint16_t Load16(const uint8_t* p)
{
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

uint32_t Load32(const uint8_t* p)
{
    // The top byte is widened to unsigned before the shift, since 0x80 or more shifted by 24 as an
    // int would reach the sign bit.
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

// Copies one sector as a sector read leaves it: absent untouched, a short
// record as far as it goes. True only for a whole sector.
bool ReadSectorLike(const CheckedVolume& v, int s, uint8_t* out)
{
    if (s < 0 || s >= kSectors || v.sectorBytes[s] < 0) return false;
    std::memcpy(out, v.sectors.data() + static_cast<size_t>(s) * kSector, static_cast<size_t>(v.sectorBytes[s]));
    return v.sectorBytes[s] == kSector;
}

// A cluster as a cluster read leaves a zeroed buffer: it stops at the first sector it cannot read whole.
void ReadClusterLike(const CheckedVolume& v, int c, uint8_t* out)
{
    std::memset(out, 0, kClusterBytes);
    if (!IsData(c)) return;
    // Cluster 2 is sectors 14 and 15; cluster 714 is sectors 1438 and 1439, the last of the
    // volume.
    int s = 14 + 2 * (c - kFirstCluster);
    if (ReadSectorLike(v, s, out)) ReadSectorLike(v, s + 1, out + kSector);
}

enum ChainEnd { kEndMark, kEndLoop, kEndBadLink };

// Follows a chain from a data cluster as far as it goes, at most 713 steps.
ChainEnd FollowChain(const uint8_t* table, int first, std::vector<int>* chain)
{
    // Marks by cluster number which ones the chain already holds. This is what ends a looping
    // chain, and it keeps every cluster in the result just once. The caller must pass a data
    // cluster as first, because it is used as an index before any test.
    std::vector<bool> seen(kLastCluster + 1, false);
    int c = first;
    for (;;) {
        chain->push_back(c);
        seen[c] = true;
        uint16_t next = TableEntry(table, c);
        // The bad mark 0xFF7 counts as an end here, like the values above it. Any other value
        // outside 2 to 714, such as the 0 of a free cluster, is a bad link.
        if (next >= kBadMark) return kEndMark;
        if (!IsData(next)) return kEndBadLink;
        if (seen[next]) return kEndLoop;
        c = next;
    }
}

// Builds the name used in entry paths: trailing blanks go from both parts, and the dot appears
// only when an extension is left. "OLD     BIN" becomes OLD.BIN. A blank inside a part shows as
// \x20, so different padding cannot hide in a path.
std::string ShownName(const uint8_t* name11)
{
    std::string out;
    auto add = [&out](uint8_t b) {
        char hex[8];
        if (b > 0x20 && b < 0x7F) {
            out += static_cast<char>(b);
        } else {
            std::snprintf(hex, sizeof hex, "\\x%02X", b);
            out += hex;
        }
    };
    int nameEnd = 8;
    while (nameEnd > 0 && name11[nameEnd - 1] == ' ') --nameEnd;
    int extEnd = 11;
    while (extEnd > 8 && name11[extEnd - 1] == ' ') --extEnd;
    for (int i = 0; i < nameEnd; ++i) add(name11[i]);
    if (extEnd > 8) {
        out += '.';
        for (int i = 8; i < extEnd; ++i) add(name11[i]);
    }
    return out;
}

// Rotates the sum right by one bit before adding each name byte, modulo 256: a sum of 1 becomes
// 0x80 before the addition. Long-name slots carry this value at byte 13, which ties them to their
// 8.3 entry.
uint8_t NameChecksum(const uint8_t* name11)
{
    uint8_t sum = 0;
    for (int i = 0; i < 11; ++i) sum = static_cast<uint8_t>(((sum & 1) << 7) + (sum >> 1) + name11[i]);
    return sum;
}

// Long-name slots read in directory order, waiting for the entry they name.
struct LongNameRun {
    int slots = 0;       // live long-name slots since the run began
    int expected = -1;   // the order number the next slot must carry; -1 broken
    uint8_t checksum = 0;

    // The run names nothing: its slots are orphans.
    void Orphan(CheckedVolume* v)
    {
        v->orphanLongNameSlots += slots;
        slots = 0;
    }
    void Add(CheckedVolume* v, const uint8_t* p)
    {
        int number = p[0] & 0x1F;
        // Bit 0x40 marks the slot that opens a name and carries its highest number. A three-slot
        // name reads 0x43, 0x02, 0x01, so expected goes 2, 1, 0, and 0 means complete. Slots still
        // pending from an earlier run have no entry and are counted first.
        if (p[0] & 0x40) {
            Orphan(v);
            slots = 1;
            expected = number - 1;
            checksum = p[13];
            if (number == 0) expected = -1;
            return;
        }
        ++slots;
        // A first slot without the 0x40 bit breaks the run even if expected holds a fitting number
        // left by an earlier run. Once expected is -1 no slot number can match it, so the run
        // stays broken until another opening slot.
        if (slots == 1 || number != expected || number == 0 || p[13] != checksum) expected = -1;
        else --expected;
    }
    // An 8.3 entry follows: the run is its long name when complete and its checksum matches.
    void End(CheckedVolume* v, const uint8_t* p)
    {
        if (slots > 0 && (expected != 0 || checksum != NameChecksum(p))) Orphan(v);
        slots = 0;
    }
};

struct Walker {
    CheckedVolume* v;
    const uint8_t* table;
    std::vector<int> owner;  // entry index per cluster, -1 none
    std::vector<bool> entered;

    // Claims a chain for an entry, given by index. The first claimant keeps a cluster; a later one
    // flags both entries, and each is noted in the other's sharesWith once per shared cluster, so
    // an index may appear there repeatedly.
    void Own(int entry, const std::vector<int>& chain)
    {
        for (int c : chain) {
            int other = owner[c];
            if (other >= 0 && other != entry) {
                v->entries[other].problems |= kCheckShared;
                v->entries[entry].problems |= kCheckShared;
                v->entries[other].sharesWith.push_back(entry);
                v->entries[entry].sharesWith.push_back(other);
            } else {
                owner[c] = entry;
            }
        }
    }

    // Lists one directory, then the folders found in it; cluster 0 stands for the root, and parent
    // is the cluster its ".." should name. Folders wait in below until all slots are read, because
    // recursion appends to v->entries and could invalidate the reference added.
    void WalkDirectory(int cluster, int parent, const std::string& path, int depth)
    {
        std::vector<uint8_t> slots;
        if (cluster == 0) {
            slots.assign(v->sectors.begin() + kRootSector * kSector,
                         v->sectors.begin() + kRootSector * kSector + kRootSlots * 32);
        } else {
            std::vector<int> chain;
            FollowChain(table, cluster, &chain);
            slots.resize(chain.size() * kClusterBytes);
            for (size_t i = 0; i < chain.size(); ++i) ReadClusterLike(*v, chain[i], slots.data() + i * kClusterBytes);
        }
        std::vector<std::pair<int, std::string>> below;
        LongNameRun run;
        for (size_t i = 0; i * 32 < slots.size(); ++i) {
            const uint8_t* p = slots.data() + i * 32;
            // A zero first byte ends the directory. Sectors that are absent were left zeroed, so a
            // missing one also ends the listing at its first slot.
            if (p[0] == 0x00) break;
            if (p[0] == 0xE5) {
                run.Orphan(v);
                continue;
            }
            uint8_t attribute = p[11];
            if (attribute == 0x0F) {
                run.Add(v, p);
                continue;
            }
            run.End(v, p);
            bool directory = (attribute & 0x10) != 0;
            if (!directory && (attribute & 0x08)) continue;  // labels and long-name slots own nothing
            CheckedEntry e;
            std::memcpy(e.name11, p, 11);
            e.attribute = attribute;
            e.directory = cluster;
            e.slot = static_cast<int>(i);
            e.firstCluster = Load16(p + 26);
            e.size = Load32(p + 28);
            e.problems = 0;
            e.path = path + "/" + ShownName(p);
            int index = static_cast<int>(v->entries.size());
            // The entry is stored before its checks, so a damaged one is still listed with its
            // flags.
            v->entries.push_back(e);
            CheckedEntry& added = v->entries.back();
            bool dot = p[0] == '.' && p[1] == ' ';
            bool dotDot = p[0] == '.' && p[1] == '.' && p[2] == ' ';
            if (directory && (dot || dotDot)) {
                // "." must name the folder itself and ".." its parent, which is 0 for a folder in
                // the root. Both skip the claiming below; otherwise every folder would share
                // clusters with its own dot entries.
                int expected = dot ? cluster : parent;
                if (cluster == 0 || added.firstCluster != expected) added.problems |= kCheckBadDot;
                continue;
            }
            if (added.firstCluster == 0) {
                if (directory) added.problems |= kCheckBadFirst;
                else if (added.size > 0) added.problems |= kCheckTooShort;
                continue;
            }
            if (!IsData(added.firstCluster)) {
                added.problems |= kCheckBadFirst;
                continue;
            }
            std::vector<int> chain;
            ChainEnd end = FollowChain(table, added.firstCluster, &chain);
            added.chain = chain;
            if (end == kEndLoop) added.problems |= kCheckLoop;
            if (end == kEndBadLink) added.problems |= kCheckBadLink;
            if (!directory && end == kEndMark) {
                // Rounds up to whole clusters: 1024 bytes need one, 1025 need two, and an empty
                // file none, so an empty file with a chain is too long. The 64-bit sum keeps a
                // size near 4 GB from wrapping.
                uint64_t needed = (static_cast<uint64_t>(added.size) + kClusterBytes - 1) / kClusterBytes;
                if (chain.size() < needed) added.problems |= kCheckTooShort;
                if (chain.size() > needed) added.problems |= kCheckTooLong;
            }
            Own(index, chain);
            // A folder's first cluster is entered once. This stops a folder that leads back to one
            // of its ancestors, and a second entry for the same folder is flagged as shared but
            // not listed again.
            if (directory && !entered[added.firstCluster]) {
                entered[added.firstCluster] = true;
                below.push_back({added.firstCluster, added.path});
            }
        }
        run.Orphan(v);
        for (const auto& d : below) {
            if (depth >= kDeepest) {
                // What lies below such a folder is never claimed, so its clusters also add to the
                // lost count.
                ++v->directoriesNotEntered;
                continue;
            }
            WalkDirectory(d.first, cluster, d.second, depth + 1);
        }
    }
};

}  // namespace

// Returns 1 when the records do not form an image, leaving readable false and no entries. Returns
// 0 otherwise, even when problems were found: those are in v.
int CheckImageBytes(const std::vector<uint8_t>& file, CheckedVolume* v)
{
    v->readable = false;
    v->sectors.assign(static_cast<size_t>(kSectors) * kSector, 0);
    v->sectorBytes.assign(kSectors, -1);
    v->entries.clear();
    v->lostClusters = 0;
    v->tableCopyDifferences = 0;
    v->directoriesNotEntered = 0;
    v->orphanLongNameSlots = 0;
    // Records as the open scan takes them: a final record may be short, one to three stray bytes are ignored.
    for (size_t at = 0; at + 4 <= file.size(); at += kRecord) {
        uint32_t sector = Load32(file.data() + at);
        // A sector number out of range or seen before rejects the whole image.
        if (sector >= static_cast<uint32_t>(kSectors) || v->sectorBytes[sector] >= 0) return 1;
        size_t available = file.size() - at - 4;
        if (available > static_cast<size_t>(kSector)) available = kSector;
        std::memcpy(v->sectors.data() + static_cast<size_t>(sector) * kSector, file.data() + at + 4, available);
        v->sectorBytes[sector] = static_cast<int>(available);
    }
    v->readable = true;

    const uint8_t* table = v->sectors.data() + 1 * kSector;
    const uint8_t* second = v->sectors.data() + 4 * kSector;
    // Skips the first three bytes, which hold entries 0 and 1 and so no cluster's link. The count
    // is of bytes, not entries, and an absent sector compares as zeros.
    for (int i = 3; i < 3 * kSector; ++i)
        if (table[i] != second[i]) ++v->tableCopyDifferences;

    Walker w{v, table, std::vector<int>(kLastCluster + 1, -1), std::vector<bool>(kLastCluster + 1, false)};
    w.WalkDirectory(0, 0, "", 0);
    for (int c = kFirstCluster; c <= kLastCluster; ++c) {
        uint16_t value = TableEntry(table, c);
        // In use by the table but reached from no entry. Clusters marked bad are not counted.
        if (value != 0 && value != kBadMark && w.owner[c] < 0) ++v->lostClusters;
    }
    return 0;
}

int CheckImageFile(const char* path, CheckedVolume* v)
{
    std::vector<uint8_t> file;
    std::FILE* f = std::fopen(path, "rb");
    if (f != nullptr) {
        uint8_t buffer[4096];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) file.insert(file.end(), buffer, buffer + n);
        std::fclose(f);
    }
    return CheckImageBytes(file, v);
}

// Joins the flags of all entries whose path is not in except. Paths must match exactly, so entries
// below an excepted folder still count.
unsigned CheckProblems(const CheckedVolume& v, const std::vector<std::string>& except)
{
    unsigned all = 0;
    for (const CheckedEntry& e : v.entries) {
        bool skipped = false;
        for (const std::string& path : except) skipped |= e.path == path;
        if (!skipped) all |= e.problems;
    }
    return all;
}

// The first cluster of the folder that holds path, 0 for the root, -1 when it is not there.
static int ParentCluster(const CheckedVolume& v, const std::string& path)
{
    // "/A.BIN" is cut at 0 and lies in the root; "/SUB/A.BIN" is cut at 4, and "/SUB" is looked
    // up.
    size_t cut = path.rfind('/');
    if (cut == 0 || cut == std::string::npos) return 0;
    const CheckedEntry* parent = FindChecked(v, path.substr(0, cut));
    return parent != nullptr ? parent->firstCluster : -1;
}

unsigned CheckMoveProblems(const CheckedVolume& v, const std::string& from, const std::string& to)
{
    const CheckedEntry* old = FindChecked(v, from);
    const CheckedEntry* now = FindChecked(v, to);
    int newParent = ParentCluster(v, to);
    unsigned all = 0;
    for (const CheckedEntry& e : v.entries) {
        unsigned problems = e.problems;
        // A moved folder's ".." is pointed at the new parent while the old
        // entry's drop may not be on the disk yet: under its old name it may
        // name the new parent. Under the new name it names it already.
        bool dotDot = std::memcmp(e.name11, "..         ", 11) == 0;
        // Forgives only the bad-dot flag, and only while the entry is found under its old path
        // alone. A missing new folder gives -1, which no ".." can name.
        if (old != nullptr && now == nullptr && dotDot && e.path == from + "/.." && e.firstCluster == newParent)
            problems &= ~static_cast<unsigned>(kCheckBadDot);
        all |= problems;
    }
    return all;
}

// Returns the first entry with that path, or nullptr. The pointer goes into v.entries, so it holds
// only until that list changes.
const CheckedEntry* FindChecked(const CheckedVolume& v, const std::string& path)
{
    for (const CheckedEntry& e : v.entries)
        if (e.path == path) return &e;
    return nullptr;
}

std::vector<uint8_t> CheckedFileData(const CheckedVolume& v, const CheckedEntry& e)
{
    std::vector<uint8_t> data;
    uint8_t cluster[kClusterBytes];
    for (int c : e.chain) {
        if (data.size() >= e.size) break;
        ReadClusterLike(v, c, cluster);
        // The last cluster is cut to the size: 1500 bytes take 1024 and then 476. A chain too
        // short for the size gives fewer bytes than e.size.
        size_t part = e.size - data.size() < static_cast<size_t>(kClusterBytes) ? e.size - data.size() : kClusterBytes;
        data.insert(data.end(), cluster, cluster + part);
    }
    return data;
}

std::string DescribeProblems(unsigned problems)
{
    // Ordered by bit: name i belongs to flag 1 << i, so a new flag needs its name at that place
    // and a higher loop limit.
    static const char* const kNames[] = {"shared", "loop", "bad link", "bad first cluster", "too short", "too long",
                                         "bad dot entry"};
    std::string out;
    for (int bit = 0; bit < 7; ++bit) {
        if (!(problems & (1u << bit))) continue;
        if (!out.empty()) out += ", ";
        out += kNames[bit];
    }
    return out.empty() ? "none" : out;
}

// One line per finding, so an empty string means that nothing was found.
std::string DescribeCheck(const CheckedVolume& v)
{
    if (!v.readable) return "records do not form an image\n";
    std::string out;
    for (const CheckedEntry& e : v.entries)
        if (e.problems) out += e.path + ": " + DescribeProblems(e.problems) + "\n";
    if (v.lostClusters) out += std::to_string(v.lostClusters) + " lost clusters\n";
    if (v.tableCopyDifferences) out += std::to_string(v.tableCopyDifferences) + " table bytes differ between the copies\n";
    if (v.orphanLongNameSlots) out += std::to_string(v.orphanLongNameSlots) + " orphan long-name slots\n";
    if (v.directoriesNotEntered) out += std::to_string(v.directoriesNotEntered) + " directories too deep\n";
    return out;
}
