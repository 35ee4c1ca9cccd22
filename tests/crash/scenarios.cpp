// Scenario volumes and operations for the fault and crash sweeps, and the core-side listing.
#include "crash/scenarios.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>

#include "volume/delete.h"
#include "volume/directory.h"
#include "volume/entry_edit.h"
#include "volume/folders.h"
#include "volume/fat.h"
#include "volume/move.h"
#include "volume/names.h"
#include "volume/transfer.h"
#include "volume/tree.h"
#include "volume/add_entry.h"
#include "volume/delete.h"
#include "volume/entry_edit.h"
#include "volume/extract.h"
#include "volume/folders.h"
#include "volume/move.h"
#include "volume/names.h"
#include "volume/path.h"
#include "volume/transfer.h"
#include "volume/tree.h"
#include "volume/volume.h"

namespace fx = fixture;

namespace {

// One fixed stamp for the entries built here, so the clock has no part in what a scenario's image
// holds.
constexpr uint16_t kDate = fx::DosDate(2001, 2, 3);
constexpr uint16_t kTime = fx::DosTime(4, 5, 6);

// Root: a label, a deleted file whose freed clusters (2 and 3, the lowest)
// still hold its bytes, three files, one with a long name, and two
// subdirectories: SUB with three files, FULL with all 32 slots in use.
fx::Volume BaseVolume(bool filled)
{
    // The order of the calls below is the layout: slots and clusters are handed out as entries are
    // added, and the scenario tables and split volumes rely on where they fall. An entry added in
    // the middle moves those after it.
    fx::Volume v;
    fx::FormatVolume(&v);
    fx::Placed p;
    fx::AddVolumeLabel(&v, "ZOBREL     ", kDate, kTime, &p);
    fx::Placed stale;
    // Added first so that it gets the two lowest clusters, and marked deleted only at the end:
    // were it freed earlier, a later file could take its slot or clusters and the stale bytes
    // would be gone.
    fx::AddFile(&v, 0, "STALE   DAT", fx::kAttrArchive, kDate, kTime, fx::PatternBytes(1, 2048), &stale);
    fx::AddFile(&v, 0, "KEEP    TXT", fx::kAttrArchive, kDate, kTime, fx::PatternBytes(2, 1500), &p);
    fx::AddFile(&v, 0, "OLD     BIN", fx::kAttrArchive, kDate, kTime, fx::PatternBytes(3, 3000), &p);
    // Long-name slots stand directly before the short entry they belong to, so this call must come
    // right before the AddFile of the same short name. An entry placed in between would cut the
    // name off from its file.
    fx::AddLongName(&v, 0, "Long file name.txt", "LONGFI~1TXT", &p);
    fx::AddFile(&v, 0, "LONGFI~1TXT", fx::kAttrArchive, kDate, kTime, fx::PatternBytes(4, 700), &p);
    fx::Placed sub;
    fx::AddDirectory(&v, 0, "SUB        ", kDate, kTime, &sub);
    fx::AddFile(&v, sub.firstCluster, "A       TXT", fx::kAttrArchive, kDate, kTime, fx::PatternBytes(5, 10), &p);
    fx::AddFile(&v, sub.firstCluster, "B       BIN", fx::kAttrArchive, kDate, kTime, fx::PatternBytes(6, 2100), &p);
    fx::AddLongName(&v, sub.firstCluster, "another long name", "ANOTHE~1   ", &p);
    // A file of no bytes, so replacing it has no old cluster chain to free.
    fx::AddFile(&v, sub.firstCluster, "ANOTHE~1   ", fx::kAttrArchive, kDate, kTime, {}, &p);
    fx::Placed full;
    fx::AddDirectory(&v, 0, "FULL       ", kDate, kTime, &full);
    // Starts at 2 because "." and ".." hold a subdirectory's first two slots. F02 to F31 are 30
    // files, which with those two make 32, so one more entry forces the folder to grow by a
    // cluster.
    for (int i = 2; i < fx::kSlotsPerCluster; ++i) {
        // One letter, two digits, five spaces and TXT make the 11 stored characters, and the
        // terminator fills the twelfth byte.
        char name[12];
        std::snprintf(name, sizeof name, "F%02d     TXT", i);
        // Only F05, F10, F15, F20, F25 and F30 hold data, one cluster each. Scenarios that replace
        // or move files here pick from these, so there is content to compare.
        size_t size = i % 5 == 0 ? 300 : 0;
        fx::AddFile(&v, full.firstCluster, name, fx::kAttrArchive, kDate, kTime,
                    fx::PatternBytes(static_cast<uint32_t>(100 + i), size), &p);
    }
    // A folder with nothing but its dot entries: the one the remove-folder scenario takes away,
    // and a roomy target for moving SUB.
    fx::Placed empty;
    fx::AddDirectory(&v, 0, "EMPTY      ", kDate, kTime, &empty);
    fx::MarkDeleted(&v, 0, stale.slot, true);
    // Its 2048 bytes are just what the deleted file held, so it takes up the two freed low
    // clusters and the next allocation has to go higher. It must come after MarkDeleted for that.
    if (filled) fx::AddFile(&v, 0, "FILL    DAT", fx::kAttrArchive, kDate, kTime, fx::PatternBytes(8, 2048), &p);
    return v;
}

// Root: an empty folder with a long name, and a folder with a long name
// holding files with long names and a subfolder with a long name and a file.
void AddLongNamedFolders(fx::Volume* v)
{
    fx::Placed p, tree, inner;
    fx::AddLongName(v, 0, "Empty long folder", "EMPTYL~1   ", &p);
    fx::AddDirectory(v, 0, "EMPTYL~1   ", kDate, kTime, &p);
    fx::AddLongName(v, 0, "Long folder tree", "LONGFO~1   ", &p);
    fx::AddDirectory(v, 0, "LONGFO~1   ", kDate, kTime, &tree);
    // The files below go into the new folder by its first cluster, while the calls above used 0,
    // which stands for the root.
    const int at = tree.firstCluster;
    fx::AddLongName(v, at, "First long file.txt", "FIRSTL~1TXT", &p);
    fx::AddFile(v, at, "FIRSTL~1TXT", fx::kAttrArchive, kDate, kTime, fx::PatternBytes(21, 1800), &p);
    fx::AddFile(v, at, "PLAIN   BIN", fx::kAttrArchive, kDate, kTime, fx::PatternBytes(22, 600), &p);
    fx::AddLongName(v, at, "Second long file name.bin", "SECOND~1BIN", &p);
    fx::AddFile(v, at, "SECOND~1BIN", fx::kAttrArchive, kDate, kTime, fx::PatternBytes(23, 2100), &p);
    fx::AddLongName(v, at, "Inner long folder", "INNERL~1   ", &p);
    fx::AddDirectory(v, at, "INNERL~1   ", kDate, kTime, &inner);
    fx::AddLongName(v, inner.firstCluster, "Deep long file.dat", "DEEPLO~1DAT", &p);
    fx::AddFile(v, inner.firstCluster, "DEEPLO~1DAT", fx::kAttrArchive, kDate, kTime, fx::PatternBytes(24, 900), &p);
}

// Fills the root's first sector but for its last slot with empty files.
void FillFirstRootSector(fx::Volume* v)
{
    // The loop has no bound of its own: it ends when the fifteenth slot is taken, which relies on
    // the files landing in rising slots.
    for (int i = 0;; ++i) {
        // Index 14, the fifteenth of the sector's 16 slots. A first byte of 0 means a slot never
        // used, so once it is set just index 15 stays free, and a long name with its entry cannot
        // fit in this sector. The pointer is fetched anew in each round, after the last file was
        // added.
        const uint8_t* slot15 = fx::SectorBytes(*v, fx::kRootSector) + 14 * fx::kSlotBytes;
        if (slot15[0] != 0) break;
        char name[16];
        std::snprintf(name, sizeof name, "PAD%02d   TXT", i % 100);
        fx::Placed p;
        // Empty files take slots but no clusters, so the free space stays as BaseVolume left it.
        fx::AddFile(v, 0, name, fx::kAttrArchive, kDate, kTime, {}, &p);
    }
}

// Takes every free cluster but two with one large file.
void FillAllButTwo(fx::Volume* v)
{
    int free = 0;
    // A FAT value of 0 marks a free cluster, and the comparison adds 1 for each one found.
    for (int c = fx::kFirstCluster; c <= fx::kLastCluster; ++c) free += fx::GetFat(*v, 0, c) == 0;
    fx::Placed p;
    // With two clusters left, replacing OLD.BIN (3000 bytes, 3 clusters of 1024) by 4000 bytes
    // needs 4 clusters: more than the 2 free ones, yet fewer than the 5 there are once the old
    // file's own are counted in.
    fx::AddFile(v, 0, "BIG     DAT", fx::kAttrArchive, kDate, kTime,
                fx::PatternBytes(9, static_cast<size_t>(free - 2) * fx::kClusterSize), &p);
}

// Slot of a root entry in the fixture volume, -1 when absent.
int RootSlotOf(const fx::Volume& v, const char* name11)
{
    // Looks at all root slots without stopping at an unused one. Slot 18, for example, is in the
    // root's second sector at byte 2 * 32. A deleted entry does not match, as its first byte has
    // been overwritten.
    for (int i = 0; i < fx::kRootSlots; ++i) {
        const uint8_t* slot = fx::SectorBytes(v, fx::kRootSector + i / 16) + (i % 16) * fx::kSlotBytes;
        if (std::memcmp(slot, name11, 11) == 0) return i;
    }
    return -1;
}

// Zero records of sectors the volume leaves empty, put in front until the
// byte at field of the given root slot starts a 512-byte block of the file.
std::vector<int> SplitSlotOrder(const fx::Volume& v, std::vector<int> order, int slot, int field)
{
    std::vector<int> fillers;
    // Only data sectors that the order does not list qualify, taken from the highest down. Those
    // in the list have bytes of their own, and a second record for one of them would make the
    // image ambiguous.
    for (int sector = fx::kSectorCount - 1; sector >= fx::kFirstDataSector; --sector) {
        bool used = false;
        for (int s : order) used |= s == sector;
        if (!used) fillers.push_back(sector);
    }
    // Offset in the image file of the wanted byte when the given number of filler records goes in
    // front: the whole records before the root sector's, 4 bytes at the head of its record, the
    // slot within the sector, then the field within the slot.
    auto sizeFieldAt = [&](size_t records) {
        long root = 0;
        for (size_t i = 0; i < order.size(); ++i)
            if (order[i] == fx::kRootSector + slot / 16) root = static_cast<long>(records + i);
        return root * fx::kRecordSize + 4 + (slot % 16) * fx::kSlotBytes + field;
    };
    // Each filler moves the root sector's record back by one record size, so the offset's
    // remainder modulo 512 changes step by step until it reaches 0.
    size_t count = 0;
    while (sizeFieldAt(count) % 512 != 0) ++count;
    // The fillers go in front and the given order stays as it was behind them, since the offset
    // was worked out from positions in that order.
    std::vector<int> padded(fillers.begin(), fillers.begin() + static_cast<long>(count));
    padded.insert(padded.end(), order.begin(), order.end());
    (void)v;
    return padded;
}

// Names in stored form, 8 bytes of name and 3 of extension padded with spaces and without a dot,
// as FindSlot compares them.
const char kRootSub[] = "SUB        ";
// 16 long-name slots and the entry: more than one sector holds.
const char kCrossingName[] =
    "Crossing a sector boundary, a name of two hundred characters that no sector of sixteen slots can hold "
    "together with its entry, so that its long-name slots must begin in one sector and end in the next.bin";
const char kRootFull[] = "FULL       ";

// Slot of a live entry in the folder now loaded, by its 11 stored bytes, or -1 when absent. It
// does not look below that folder, so the right one must be loaded first. Case and padding have to
// match: "old.bin" finds nothing, "OLD     BIN" does.
int FindSlot(Volume* vol, const char* name11)
{
    for (int i = 0; i < vol->folder.entryCount; ++i) {
        DirEntry e = ReadDirEntry(&vol->folder, i);
        // A first byte of 0x00 ends a FAT directory: no slot after it is in use. 0xE5 marks just
        // one deleted slot, and live entries may follow it, so the scan goes on.
        if (e.name[0] == 0x00) break;
        if (e.name[0] == 0xE5) continue;
        if (std::memcmp(e.name, name11, 8) == 0 && std::memcmp(e.extension, name11 + 8, 3) == 0) return i;
    }
    return -1;
}

// Turns the padded stored form into the form used in listing paths: "OLD     BIN" becomes
// "OLD.BIN", and "SUB        " becomes "SUB" with no dot. Name11Of goes the other way.
std::string StoredName(const DirEntry& e)
{
    std::string name(reinterpret_cast<const char*>(e.name), 8);
    std::string extension(reinterpret_cast<const char*>(e.extension), 3);
    while (!name.empty() && name.back() == ' ') name.pop_back();
    while (!extension.empty() && extension.back() == ' ') extension.pop_back();
    return extension.empty() ? name : name + "." + extension;
}

// A file's bytes read the way extraction reads them: along its chain, up to its size.
std::vector<uint8_t> ReadFileData(Volume* vol, const DirEntry& e)
{
    // A chain that ends before the size is reached gives fewer bytes than the entry promises. That
    // is kept as it is, so a broken chain shows up as a difference when listings are compared.
    std::vector<uint8_t> data;
    uint8_t cluster[kClusterSize];
    ChainWalk walk;
    // An empty file starts at 0 and never touches the FAT. Otherwise the walk ends when the chain
    // does or when enough bytes are gathered, so clusters chained beyond the size are not read.
    for (int c = e.size > 0 ? ChainStart(vol, &walk, e.firstCluster) : 0; c != 0 && data.size() < e.size;
         c = ChainNext(vol, &walk)) {
        // The result of ReadCluster is not looked at. Clearing first means that bytes it leaves
        // unwritten count as zeros and not as the content of the cluster before.
        std::memset(cluster, 0, sizeof cluster);
        ReadCluster(vol, c, cluster);
        // The last cluster counts only up to the file's size: 1500 bytes are 1024 from the first
        // cluster and 476 from the second.
        size_t part = e.size - data.size() < sizeof cluster ? e.size - data.size() : sizeof cluster;
        data.insert(data.end(), cluster, cluster + part);
    }
    return data;
}

// The long name of the entry in slot as UTF-8, "" when it has none.
std::string LongNameText(Volume* vol, int slot)
{
    uint16_t units[kMaxLongNameUnits];
    size_t count = 0;
    int first = 0;
    // Any failure to gather the name counts as having none, so a long name that is cut off from
    // its entry shows in a comparison as a changed name.
    if (GatherLongName(&vol->folder, slot, units, &count, &first) != kVolumeOk) return "";
    // UTF-8 needs at most 3 bytes for each UTF-16 unit, so 4 for each and one for the terminator
    // is enough for the longest name.
    char text[4 * kMaxLongNameUnits + 1];
    Utf16ToUtf8(units, count, text, sizeof text);
    return text;
}

// Appends the entries of the loaded folder to out, then goes down into its subfolders. The volume
// has one loaded folder, which the recursion replaces, so subfolders are noted during the scan and
// entered after it, and this folder is loaded again after each one.
void ListDirectory(Volume* vol, const std::string& path, int depth, std::vector<bool>* entered, std::vector<ListedEntry>* out)
{
    int here = vol->folder.firstCluster;
    std::vector<std::pair<int, std::string>> below;
    for (int i = 0; i < vol->folder.entryCount; ++i) {
        DirEntry e = ReadDirEntry(&vol->folder, i);
        if (e.name[0] == 0x00) break;
        if (e.name[0] == 0xE5) continue;
        bool directory = (e.attribute & kAttrDirectory) != 0;
        // Long-name slots carry the label bit as part of their attribute value, so this passes
        // over them as well as the label itself.
        if (!directory && (e.attribute & kAttrVolumeLabel)) continue;
        // The dot entries lead back to this folder and its parent. Following them would list the
        // same files again under longer paths.
        if (directory && (IsDotEntry(e) || IsDotDotEntry(e))) continue;
        ListedEntry item{path + "/" + StoredName(e), e.attribute, e.size, {}, LongNameText(vol, i)};
        if (!directory) item.data = ReadFileData(vol, e);
        // A folder is entered once for each first cluster, so two entries sharing a chain, or a
        // folder that leads back to itself, cannot make the walk run on. The entry itself is still
        // listed. IsDataCluster comes first because the cluster number indexes the vector.
        if (directory && IsDataCluster(e.firstCluster) && !(*entered)[e.firstCluster]) {
            (*entered)[e.firstCluster] = true;
            below.push_back({i, item.path});
        }
        out->push_back(item);
    }
    // A second limit beside the entered marks: folders at depth 16 still have their entries
    // listed, but nothing below them is.
    if (depth >= 16) return;
    for (const auto& d : below) {
        // A folder that cannot be entered keeps its own line in the listing and lacks its content,
        // which a comparison then reports as gone.
        if ((EnterDirectory(&vol->folder, d.first) == kVolumeOk ? 1 : 0) != 1) continue;
        ListDirectory(vol, d.second, depth + 1, entered, out);
        // The remaining slot numbers in below belong to this folder, so it has to be loaded again
        // before the next one is used.
        LoadDirectory(&vol->folder, here);
    }
}

// "NAME.EXT" as the 11 stored bytes.
void Name11Of(const std::string& shown, uint8_t name11[11])
{
    // Spaces first, so whatever the name and extension leave over is padded as stored entries are:
    // "C.BIN" becomes "C       BIN".
    std::memset(name11, ' ', 11);
    size_t dot = shown.find('.');
    std::string name = shown.substr(0, dot);
    std::string extension = dot == std::string::npos ? "" : shown.substr(dot + 1);
    // Longer parts are cut to 8 and 3 bytes. Letters are not changed to upper case, so paths in
    // the tables must already have the stored case.
    std::memcpy(name11, name.data(), name.size() < 8 ? name.size() : 8);
    std::memcpy(name11 + 8, extension.data(), extension.size() < 3 ? extension.size() : 3);
}

// Where a move scenario puts its entry: the target folder's first cluster
// and the new name. 0 ok, 1 the folder is none the scenarios reach.
int MoveTarget(Volume* vol, const Scenario& s, int* cluster, uint8_t name11[11])
{
    // The scenario must have a movedTo, and its own folder must already be loaded. "/SUB/OLD.BIN"
    // splits into folder "/SUB" and name "OLD.BIN"; "/RENAMED.TXT" gives an empty folder, which is
    // the root.
    std::string to = s.movedTo;
    size_t cut = to.rfind('/');
    std::string folder = to.substr(0, cut);
    Name11Of(to.substr(cut + 1), name11);
    std::string here;
    // Spells the scenario's starting folder as movedTo would, "/SUB" for "SUB        ", so the two
    // can be compared as text. It stays empty for the root.
    if (s.directory != nullptr) {
        DirEntry e{};
        std::memcpy(e.name, s.directory, 8);
        std::memcpy(e.extension, s.directory + 8, 3);
        here = "/" + StoredName(e);
    }
    // Source and target folder are the same, so this is a rename, and the loaded folder already
    // knows its cluster.
    if (folder == here) {
        *cluster = vol->folder.firstCluster;
        return 0;
    }
    // Cluster 0 stands for the root, which has no cluster chain of its own in this format.
    if (folder.empty()) {
        *cluster = 0;
        return 0;
    }
    // FindSlot searches just the loaded folder, so a named target can be looked up only from the
    // root and only one level down. From SUB, the targets that work are SUB itself and the root.
    if (!here.empty() || folder.find('/', 1) != std::string::npos) return 1;
    uint8_t folder11[11];
    Name11Of(folder.substr(1), folder11);
    int slot = FindSlot(vol, reinterpret_cast<const char*>(folder11));
    if (slot < 0) return 1;
    *cluster = ReadDirEntry(&vol->folder, slot).firstCluster;
    return 0;
}

// Whether path is top or lies below it.
bool IsBelow(const std::string& path, const std::string& top)
{
    // The character after the prefix must be a slash: "/SUB/A.TXT" lies below "/SUB", but
    // "/SUBWAY" does not, though it begins the same.
    return path == top || (path.size() > top.size() && path.compare(0, top.size(), top) == 0 && path[top.size()] == '/');
}

// Leaves out the path and the long name, which a move may change. CompareMoveListings checks the
// long name on its own against the one expected.
bool SameEntry(const ListedEntry& a, const ListedEntry& b)
{
    return a.attribute == b.attribute && a.size == b.size && a.data == b.data;
}

}  // namespace

// Fields are given by position, and names come in two spellings that must agree: the stored 11
// bytes used to find an entry, and the path as ListWithCore shows it. "B       BIN" in kRootSub
// goes with "/SUB/B.BIN". A new row has to fit what BaseVolume lays out.
const std::vector<Scenario>& ChangingScenarios()
{
    // Built at the first call and kept for the whole run, so the returned reference and pointers
    // to its elements stay valid.
    static const std::vector<Scenario> scenarios = {
        {"copy a new file into the root", kScenarioTransfer, kVolumeWhole, nullptr, "new.bin", 2500, nullptr,
         "/NEW.BIN", false},
        {"replace a same-name file", kScenarioTransfer, kVolumeWhole, nullptr, "old.bin", 2500, nullptr, "/OLD.BIN", false},
        {"replace a same-name file by a smaller one", kScenarioTransfer, kVolumeWhole, nullptr, "old.bin", 1500,
         nullptr, "/OLD.BIN", false},
        {"replace a file whose entry a host sector boundary splits", kScenarioTransfer, kVolumeSplitSlot, nullptr,
         "old.bin", 2500, nullptr, "/OLD.BIN", false},
        {"replace a file on a disk with room only in its clusters", kScenarioTransfer, kVolumeTight, nullptr,
         "old.bin", 4000, nullptr, "/OLD.BIN", true},
        {"copy into a subdirectory", kScenarioTransfer, kVolumeWhole, kRootSub, "new.bin", 1500, nullptr,
         "/SUB/NEW.BIN", false},
        {"grow a full subdirectory", kScenarioTransfer, kVolumeWhole, kRootFull, "new.bin", 1500, nullptr,
         "/FULL/NEW.BIN", false},
        {"grow a full subdirectory into a higher cluster", kScenarioTransfer, kVolumeFilled, kRootFull, "new.bin",
         1500, nullptr, "/FULL/NEW.BIN", false},
        {"replace an empty file in a subdirectory", kScenarioTransfer, kVolumeWhole, kRootSub, "anothe~1", 1500,
         nullptr, "/SUB/ANOTHE~1", false},
        {"replace a file whose entry lies late in its sector", kScenarioTransfer, kVolumeWhole, kRootFull, "f15.txt",
         1500, nullptr, "/FULL/F15.TXT", false},
        {"copy an empty file", kScenarioTransfer, kVolumeWhole, nullptr, "empty.txt", 0, nullptr, "/EMPTY.TXT", false},
        {"copy into a sparse image", kScenarioTransfer, kVolumeSparse, nullptr, "new.bin", 2500, nullptr,
         "/NEW.BIN", false},
        {"delete a file", kScenarioDelete, kVolumeWhole, nullptr, nullptr, 0, "OLD     BIN", "/OLD.BIN", false},
        {"delete a file in a subdirectory", kScenarioDelete, kVolumeWhole, kRootSub, nullptr, 0, "B       BIN",
         "/SUB/B.BIN", false},
        {"make a folder in the root", kScenarioMakeFolder, kVolumeWhole, nullptr, nullptr, 0, "NEWDIR     ", "/NEWDIR",
         false},
        {"make a folder in a full subdirectory, growing it", kScenarioMakeFolder, kVolumeWhole, kRootFull, nullptr, 0,
         "NEWDIR     ", "/FULL/NEWDIR", false},
        {"remove an empty folder", kScenarioRemoveFolder, kVolumeWhole, nullptr, nullptr, 0, "EMPTY      ", "/EMPTY",
         false},
        {"set attributes of a file", kScenarioAttributes, kVolumeWhole, kRootSub, nullptr, 0, "B       BIN",
         "/SUB/B.BIN", false},
        {"set the volume label", kScenarioLabel, kVolumeWhole, nullptr, nullptr, 0, nullptr, "", false},
        {"rename a file in the root, dropping its long name", kScenarioMove, kVolumeWhole, nullptr, nullptr, 0,
         "LONGFI~1TXT", "/LONGFI~1.TXT", false, "/RENAMED.TXT"},
        {"rename a file in a subdirectory", kScenarioMove, kVolumeWhole, kRootSub, nullptr, 0, "B       BIN",
         "/SUB/B.BIN", false, "/SUB/C.BIN"},
        {"move a file from the root into a subdirectory", kScenarioMove, kVolumeWhole, nullptr, nullptr, 0,
         "OLD     BIN", "/OLD.BIN", false, "/SUB/OLD.BIN"},
        {"move a file out of a subdirectory into the root, renaming it", kScenarioMove, kVolumeWhole, kRootSub,
         nullptr, 0, "B       BIN", "/SUB/B.BIN", false, "/OUT.BIN"},
        {"move a folder with its files into another folder", kScenarioMove, kVolumeWhole, nullptr, nullptr, 0,
         "SUB        ", "/SUB", false, "/EMPTY/SUB"},
        {"move a file into a full subdirectory, growing it", kScenarioMove, kVolumeWhole, nullptr, nullptr, 0,
         "OLD     BIN", "/OLD.BIN", false, "/FULL/OLD.BIN"},
        {"move a long-named file into a subdirectory, keeping its long name", kScenarioMove, kVolumeWhole, nullptr,
         nullptr, 0, "LONGFI~1TXT", "/LONGFI~1.TXT", false, "/SUB/LONGFI~1.TXT", ""},
        {"rename a file in a subdirectory to a long name", kScenarioMove, kVolumeWhole, kRootSub, nullptr, 0,
         "B       BIN", "/SUB/B.BIN", false, "/SUB/RENAME~1.BIN", "Renamed file.bin"},
        {"copy a file keeping its long name into the root", kScenarioTransfer, kVolumeWhole, nullptr,
         "A new file.bin", 2500, nullptr, "/ANEWFI~1.BIN", false, nullptr, "A new file.bin"},
        {"copy a file keeping its long name into a full subdirectory, growing it", kScenarioTransfer, kVolumeWhole,
         kRootFull, "A new file.bin", 1500, nullptr, "/FULL/ANEWFI~1.BIN", false, nullptr, "A new file.bin"},
        {"replace a long-named file by its long name where a host sector boundary splits its entry",
         kScenarioTransfer, kVolumeSplitLongSlot, nullptr, "Long file name.txt", 2500, nullptr, "/LONGFI~1.TXT", false,
         nullptr, "Long file name.txt"},
        {"make a folder with a long name", kScenarioMakeFolder, kVolumeWhole, kRootSub, nullptr, 0, nullptr,
         "/SUB/NEWFOL~1", false, nullptr, "New folder"},
        {"remove long names in the root", kScenarioDeleteLongNames, kVolumeWhole, nullptr, nullptr, 0, nullptr, "", false},
        {"remove long names in a subdirectory", kScenarioDeleteLongNames, kVolumeWhole, kRootSub, nullptr, 0,
         nullptr, "", false},
    };
    return scenarios;
}

// Builds the volume, changes it as the scenario's volume kind asks, then chooses which sectors get
// a record and in what order. The split kinds must come after the shuffle, because the padding
// depends on where the root sector ends up.
std::vector<uint8_t> ScenarioImage(const Scenario& s)
{
    fx::Volume v = BaseVolume(s.volume == kVolumeFilled);
    if (s.volume == kVolumeTight) FillAllButTwo(&v);
    if (s.volume == kVolumeLongNames) AddLongNamedFolders(&v);
    if (s.volume == kVolumeNearlyFullSector) FillFirstRootSector(&v);
    std::vector<int> sectors = fx::DefaultSectors(v);
    // Leaves out the records of sectors 4 to 6 and 8 to 13, nine in all, so the operation meets
    // sectors for which the image has no record.
    if (s.volume == kVolumeSparse) {
        std::vector<int> kept;
        for (int sector : sectors)
            if (!(sector >= 4 && sector <= 6) && !(sector >= 8 && sector <= 13)) kept.push_back(sector);
        sectors = kept;
    }
    std::vector<int> order = fx::ShuffledOrder(sectors, 6);
    // Byte 28 of a FAT entry begins its four-byte size, right after the start cluster in bytes 26
    // and 27. With the boundary there, one host sector write can carry the new cluster without the
    // new size, or the reverse.
    if (s.volume == kVolumeSplitSlot) order = SplitSlotOrder(v, order, RootSlotOf(v, "OLD     BIN"), 28);
    // The boundary after the name's fourth byte: "OLD " and "    BIN" apart.
    if (s.volume == kVolumeSplitName) order = SplitSlotOrder(v, order, RootSlotOf(v, "OLD     BIN"), 4);
    // Same cut for the long-named file. Its long-name slots lie before its entry and so on the
    // near side of the boundary, apart from the size.
    if (s.volume == kVolumeSplitLongSlot) order = SplitSlotOrder(v, order, RootSlotOf(v, "LONGFI~1TXT"), 28);
    std::vector<uint8_t> bytes;
    fx::MakeRecords(v, order, &bytes);
    return bytes;
}

// Derived from the scenario alone, so a caller can work out the expected content again without
// reading the host file. The pattern number differs from those used in the volume, which tells new
// content from old.
std::vector<uint8_t> ScenarioHostBytes(const Scenario& s)
{
    return fx::PatternBytes(77, s.hostSize);
}

// Kept apart from ChangingScenarios, though RunScenario handles both. Copying a tree, removing a
// tree and moving over an existing file occur only here, as do the long-name, nearly full and
// split-name volumes. For a move over a file, movedTo names one that already exists.
const std::vector<Scenario>& CrashOnlyScenarios()
{
    static const std::vector<Scenario> scenarios = {
        {"copy a folder tree into the root", kScenarioPutTree, kVolumeWhole, nullptr, "TREE", 0, nullptr, "/TREE",
         false},
        {"copy a folder tree into a full subdirectory, growing it", kScenarioPutTree, kVolumeWhole, kRootFull, "TREE",
         0, nullptr, "/FULL/TREE", false},
        {"remove a folder with its files", kScenarioRemoveTree, kVolumeWhole, nullptr, nullptr, 0, "SUB        ",
         "/SUB", false},
        {"move a file over another in a subdirectory", kScenarioMoveOver, kVolumeWhole, nullptr, nullptr, 0,
         "OLD     BIN", "/OLD.BIN", false, "/SUB/B.BIN"},
        {"move a file over another in its own folder", kScenarioMoveOver, kVolumeWhole, kRootSub, nullptr, 0,
         "B       BIN", "/SUB/B.BIN", false, "/SUB/ANOTHE~1"},
        {"move a long-named file over another in its own folder's sector", kScenarioMoveOver, kVolumeWhole, nullptr,
         nullptr, 0, "LONGFI~1TXT", "/LONGFI~1.TXT", false, "/OLD.BIN"},
        {"move a file over another in another sector of its folder", kScenarioMoveOver, kVolumeWhole, kRootFull,
         nullptr, 0, "F05     TXT", "/FULL/F05.TXT", false, "/FULL/F20.TXT"},
        {"move a long-named file over a long-named file in a subdirectory", kScenarioMoveOver, kVolumeWhole, nullptr,
         nullptr, 0, "LONGFI~1TXT", "/LONGFI~1.TXT", false, "/SUB/ANOTHE~1"},
        {"move a file over another in its sector, which a host sector boundary splits", kScenarioMoveOver,
         kVolumeSplitName, nullptr, nullptr, 0, "KEEP    TXT", "/KEEP.TXT", false, "/OLD.BIN"},
        // Long names made and removed in one write where they lie in one sector.
        {"remove an empty folder with a long name", kScenarioRemoveFolder, kVolumeLongNames, nullptr, nullptr, 0,
         "EMPTYL~1   ", "/EMPTYL~1", false},
        {"remove a long-named folder with its long-named files", kScenarioRemoveTree, kVolumeLongNames, nullptr,
         nullptr, 0, "LONGFO~1   ", "/LONGFO~1", false},
        {"copy a file keeping its long name into a nearly full root sector", kScenarioTransfer,
         kVolumeNearlyFullSector, nullptr, "A new file.bin", 2500, nullptr, "/ANEWFI~1.BIN", false, nullptr,
         "A new file.bin"},
        {"make a folder with a long name in a nearly full root sector", kScenarioMakeFolder, kVolumeNearlyFullSector,
         nullptr, nullptr, 0, nullptr, "/NEWFOL~1", false, nullptr, "New folder"},
        {"copy a file whose long name needs two sectors' slots", kScenarioTransfer, kVolumeWhole, nullptr,
         kCrossingName, 1200, nullptr, "/CROSSI~1.BIN", false, nullptr, kCrossingName, true},
        {"rename a file in the root to a long name in a nearly full sector", kScenarioMove, kVolumeNearlyFullSector,
         nullptr, nullptr, 0, "OLD     BIN", "/OLD.BIN", false, "/RENAME~1.BIN", "Renamed file.bin"},
        {"rename a file whose name a host sector boundary splits", kScenarioMove, kVolumeSplitName, nullptr, nullptr,
         0, "OLD     BIN", "/OLD.BIN", false, "/NEWNAME.BIN"},
        {"rename a file whose name a host sector boundary splits to a long name", kScenarioMove, kVolumeSplitName,
         nullptr, nullptr, 0, "OLD     BIN", "/OLD.BIN", false, "/RENAME~1.BIN", "Renamed file.bin"},
    };
    return scenarios;
}

// Paths are relative to the tree's top. The sizes cover the edges with 1024-byte clusters: 1500
// takes two, 1024 fills one exactly, 100 uses part of one, and the empty file takes none. Each
// file with data has its own pattern number, so swapped contents would show.
std::vector<std::pair<std::string, std::vector<uint8_t>>> ScenarioTreeFiles()
{
    return {
        {"A.BIN", fx::PatternBytes(11, 1500)}, {"B.BIN", fx::PatternBytes(12, 2500)},
        {"EMPTY.TXT", {}},                     {"INNER/C.BIN", fx::PatternBytes(13, 3000)},
        {"INNER/D.BIN", fx::PatternBytes(14, 100)}, {"Z.BIN", fx::PatternBytes(15, 1024)},
    };
}

// Returns the path RunScenario needs as its host path: the top folder for a tree, the file for a
// transfer, and "" for the other kinds, which do not read it.
std::string WriteScenarioHostFile(const Scenario& s, const std::string& folder)
{
    if (s.kind == kScenarioPutTree) {
        std::string root = folder + "/" + s.hostName;
        for (const auto& file : ScenarioTreeFiles()) {
            std::string path = root + "/" + file.first;
            // Makes INNER before the first file in it. The call accepts folders that exist
            // already, so it can run for each file.
            std::filesystem::create_directories(std::filesystem::path(path).parent_path());
            fx::WriteWholeFile(path.c_str(), file.second);
        }
        return root;
    }
    if (s.kind != kScenarioTransfer) return "";
    std::string path = folder + "/" + s.hostName;
    fx::WriteWholeFile(path.c_str(), ScenarioHostBytes(s));
    return path;
}

// Call with the root loaded and before RunScenario, which works on the loaded folder. Returns 0
// when the folder is entered or the scenario stays in the root, 1 when the folder is absent or
// cannot be entered.
int EnterScenarioDirectory(Volume* vol, const Scenario& s)
{
    if (s.directory == nullptr) return 0;
    int slot = FindSlot(vol, s.directory);
    return slot >= 0 && EnterDirectory(&vol->folder, slot) == kVolumeOk ? 0 : 1;
}

// The folder a move goes to, loaded by the sweep apart from the faults it
// makes: those are the operation's own reads and writes.
static void LoadTarget(Volume* vol, int cluster, VolumeFolder* target)
{
#ifdef ZOBREL_FAULT_INJECTION
    // The plan is put aside for the load and set again right after it, so a planned fault strikes
    // the operation and not this preparation.
    ImageFaults plan = ImageFaultPlan;
    ImageFaultsReset();
#endif
    // Set before the load, because LoadDirectory is given nothing but the folder and has to find
    // its volume through it.
    target->volume = vol;
    LoadDirectory(target, cluster);
#ifdef ZOBREL_FAULT_INJECTION
    ImageFaultPlan = plan;
#endif
}

// Expects the scenario's folder to be loaded. What counts as success differs between kinds, so the
// result has to go through ScenarioSucceeded. A result of -1 also stands for a scenario that could
// not be prepared.
int RunScenario(Volume* vol, const Scenario& s, const std::string& hostPath)
{
    switch (s.kind) {
    case kScenarioTransfer:
        return TransferInNamed(&vol->folder, hostPath.c_str(), s.longName != nullptr);
    case kScenarioDelete:
        // The status is turned into 1 for success and 0 for failure, the reverse of the other
        // kinds, where 0 or kVolumeOk means success.
        return (DeleteEntry(&vol->folder, FindSlot(vol, s.deleteName)) == kVolumeOk ? 1 : 0);
    case kScenarioPutTree:
        return PutTree(&vol->folder, hostPath.c_str(), nullptr, false);
    case kScenarioRemoveTree:
        return RemoveTree(&vol->folder, FindSlot(vol, s.deleteName), nullptr);
    case kScenarioMoveOver: {
        int cluster = 0;
        uint8_t name11[11];
        if (MoveTarget(vol, s, &cluster, name11) != 0) return -1;
        int here = vol->folder.firstCluster;
        // The slot of the file to be replaced can be found only while its folder is the loaded
        // one, so the target is loaded here for the search and the starting folder again after it.
        // Without the second load the source would be searched for in the wrong folder.
        LoadDirectory(&vol->folder, cluster);
        int targetSlot = FindSlot(vol, reinterpret_cast<const char*>(name11));
        LoadDirectory(&vol->folder, here);
        VolumeFolder target;
        // The operation gets the target as a folder object of its own, apart from the volume's
        // loaded one, even when both are the same directory.
        LoadTarget(vol, cluster, &target);
        int moved = MoveOverFile(&vol->folder, FindSlot(vol, s.deleteName), &target, targetSlot);
        ReleaseDirectory(&target);
        return moved;
    }
    case kScenarioDeleteLongNames:
        return DeleteLongNameEntries(&vol->folder);
    case kScenarioMakeFolder: {
        // For this kind deleteName holds the name of the folder to make, not of one to delete. It
        // is null in the long-name rows, which therefore go through MakeEntryNames.
        if (s.longName == nullptr) return MakeDirectory(&vol->folder, reinterpret_cast<const uint8_t*>(s.deleteName));
        EntryNames names;
        if (MakeEntryNames(s.longName, std::strlen(s.longName), &names) != kVolumeOk) return -1;
        return MakeDirectoryNamed(&vol->folder, names);
    }
    case kScenarioRemoveFolder:
        return RemoveDirectory(&vol->folder, FindSlot(vol, s.deleteName));
    case kScenarioAttributes:
        return SetEntryAttributes(&vol->folder, FindSlot(vol, s.deleteName), kAttrReadOnly | kAttrHidden, kAttrArchive);
    case kScenarioLabel:
        return SetVolumeLabel(&vol->folder, reinterpret_cast<const uint8_t*>("NEW LABEL  "));
    case kScenarioMove: {
        int cluster = 0;
        uint8_t name11[11];
        // Done before the target is loaded, so leaving early here has nothing to release.
        if (MoveTarget(vol, s, &cluster, name11) != 0) return -1;
        VolumeFolder target;
        LoadTarget(vol, cluster, &target);
        EntryNames names;
        // Stays -1 when the long name cannot be turned into entry names. The code still runs on to
        // release the target.
        int moved = -1;
        // longName chooses among three moves: null gives the entry the plain name from movedTo and
        // no long name, "" keeps the names it has, and any text becomes its new long name. With
        // text, name11 is not used, so movedTo must spell the short name that MakeEntryNames
        // arrives at, such as RENAME~1.BIN.
        if (s.longName == nullptr)
            moved = MoveEntry(&vol->folder, FindSlot(vol, s.deleteName), &target, name11);
        else if (*s.longName == '\0')
            moved = MoveEntryNamed(&vol->folder, FindSlot(vol, s.deleteName), &target, nullptr);
        else if (MakeEntryNames(s.longName, std::strlen(s.longName), &names) == kVolumeOk)
            moved = MoveEntryNamed(&vol->folder, FindSlot(vol, s.deleteName), &target, &names);
        ReleaseDirectory(&target);
        return moved;
    }
    }
    return -1;
}

// Reads a RunScenario result by its kind. The same number can mean opposite things: 0 is a failed
// delete but a successful folder creation.
bool ScenarioSucceeded(const Scenario& s, int result)
{
    switch (s.kind) {
    case kScenarioTransfer:
        return result == kVolumeOk;
    case kScenarioDelete:
        return result == 1;
    case kScenarioDeleteLongNames:
    case kScenarioMakeFolder:
    case kScenarioRemoveFolder:
    case kScenarioAttributes:
    case kScenarioLabel:
        return result == 0;
    case kScenarioMove:
        return result == kVolumeOk;
    case kScenarioPutTree:
    case kScenarioRemoveTree:
        return result == kVolumeOk;
    case kScenarioMoveOver:
        return result == kVolumeOk;
    }
    return false;
}

// Loads the root before and after, so the walk does not depend on the folder the caller had
// loaded. That folder is not restored; after this call the root is loaded.
std::vector<ListedEntry> ListWithCore(Volume* vol)
{
    std::vector<ListedEntry> out;
    // Indexed by cluster number, with one mark for each FAT entry, and shared by the whole walk so
    // that a folder entered on one branch is not entered again on another.
    std::vector<bool> entered(kFatEntryCount, false);
    LoadDirectory(&vol->folder, 0);
    ListDirectory(vol, "", 0, &entered, &out);
    LoadDirectory(&vol->folder, 0);
    return out;
}

// Blanks the long names of the whole listing, not just of the folder the scenario works in, so
// that their removal is not reported as a change. Other kinds leave the listing as it is.
void ForgetRemovedLongNames(const Scenario& s, std::vector<ListedEntry>* listing)
{
    if (s.kind != kScenarioDeleteLongNames) return;
    for (ListedEntry& e : *listing) e.longName.clear();
}

// Returns one line for each difference and "" when there is none. Ignored paths must be given one
// by one: naming a folder does not cover what lies below it.
std::string CompareListings(const std::vector<ListedEntry>& before, const std::vector<ListedEntry>& after,
                            const std::vector<std::string>& ignore)
{
    auto ignored = [&ignore](const std::string& path) {
        for (const std::string& p : ignore)
            if (p == path) return true;
        return false;
    };
    // The maps point into the two listings instead of copying file contents, so those must stay
    // unchanged meanwhile. Being sorted by path, they also put the report in a fixed order.
    std::map<std::string, const ListedEntry*> was, is;
    for (const ListedEntry& e : before) was[e.path] = &e;
    for (const ListedEntry& e : after) is[e.path] = &e;
    std::string out;
    for (const auto& w : was) {
        if (ignored(w.first)) continue;
        auto found = is.find(w.first);
        if (found == is.end()) {
            out += w.first + " is gone\n";
            continue;
        }
        // Here a is the entry after the operation and b the one before, so the long name in the
        // message is the new one.
        const ListedEntry& a = *found->second;
        const ListedEntry& b = *w.second;
        if (a.attribute != b.attribute || a.size != b.size) out += w.first + " changed its entry\n";
        if (a.data != b.data) out += w.first + " reads differently\n";
        if (a.longName != b.longName) out += w.first + " is under another long name: " + a.longName + "\n";
    }
    // The loop above starts from the old paths and cannot see new ones, so entries present only
    // afterwards need this second pass.
    for (const auto& i : is)
        if (!ignored(i.first) && was.find(i.first) == was.end()) out += i.first + " appeared\n";
    return out;
}

std::string CompareMoveListings(const Scenario& s, const std::vector<ListedEntry>& before,
                                const std::vector<ListedEntry>& after, std::string* state)
{
    const std::string from = s.target;
    const std::string to = s.movedTo;
    // Paths touched by the move, gathered from both listings because the new ones exist only
    // afterwards. CompareListings skips them and checks that the rest of the volume is unchanged;
    // the loops below judge the moving ones by their own rules.
    std::vector<std::string> moving;
    for (const ListedEntry& e : before)
        if (IsBelow(e.path, from)) moving.push_back(e.path);
    for (const ListedEntry& e : after)
        if (IsBelow(e.path, from) || IsBelow(e.path, to)) moving.push_back(e.path);
    std::string out = CompareListings(before, after, moving);

    std::map<std::string, const ListedEntry*> was, is;
    for (const ListedEntry& e : before) was[e.path] = &e;
    for (const ListedEntry& e : after) is[e.path] = &e;
    // Between the drop of the old entry and the new entry's life the moved
    // entry stands under neither name, its chain lost clusters (the caller
    // counts them), and so does everything below it; else each moving entry
    // reads back as before under one name, and under every name it has.
    bool between = is.count(from) == 0 && is.count(to) == 0;
    for (const ListedEntry& e : before) {
        if (!IsBelow(e.path, from)) continue;
        // Swaps the old top for the new one and keeps the rest: moving "/SUB" to "/EMPTY/SUB"
        // takes "/SUB/A.TXT" to "/EMPTY/SUB/A.TXT". For the moved entry itself the rest is empty
        // and the result is the new path.
        std::string moved = to + e.path.substr(from.size());
        auto old = is.find(e.path);
        auto now = is.find(moved);
        if (old == is.end() && now == is.end() && !between) out += e.path + " is lost\n";
        if (old != is.end() && !SameEntry(*old->second, e)) out += e.path + " reads differently\n";
        if (now != is.end() && !SameEntry(*now->second, e)) out += moved + " reads differently\n";
        // Under no third name: the old one with its long name, or the new one
        // with the long name it is given (the moved entry's own names kept
        // with it; below a moved folder nothing is renamed).
        if (old != is.end() && old->second->longName != e.longName)
            out += e.path + " is under another long name: " + old->second->longName + "\n";
        // Entries below a moved folder keep their long names. For the moved entry itself a null
        // longName expects none, "" expects the old one, and any text expects that text, matching
        // the three moves in RunScenario.
        std::string wanted = e.path != from || s.longName == nullptr ? (e.path != from ? e.longName : "")
                             : *s.longName == '\0'                  ? e.longName
                                                                    : s.longName;
        if (now != is.end() && now->second->longName != wanted)
            out += moved + " is under another long name: " + now->second->longName + "\n";
    }
    // Nothing turns up under either name that was not there before.
    for (const ListedEntry& e : after) {
        // Maps a path found afterwards back to the one it must have come from, "/EMPTY/SUB/X" to
        // "/SUB/X". If that was not there before, the move has made something up.
        std::string origin;
        if (IsBelow(e.path, to))
            origin = from + e.path.substr(to.size());
        else if (IsBelow(e.path, from))
            origin = e.path;
        else
            continue;
        if (was.find(origin) == was.end()) out += e.path + " appeared\n";
    }
    // The state goes by the moved entry alone, not by what lies below it. "lost" is no complaint
    // in itself: it also names the allowed moment between dropping the old entry and writing the
    // new one, and the caller decides whether that may stand.
    bool old = is.count(from) > 0;
    bool now = is.count(to) > 0;
    // Never under both: removing either name would free the other's clusters.
    if (old && now && from != to) out += from + " stands under both names\n";
    *state = from == to && old   ? "under its name"
             : old && now        ? "under both names"
             : old               ? "under the old name"
             : now               ? "under the new name"
                                 : "lost";
    return out;
}
