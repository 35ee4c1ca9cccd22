// Damaged chains of the kinds fsck.fat reports, through extraction, deletion, replacement, copying in and navigation.
#include "support.h"

#include <algorithm>

#include "crash/scenarios.h"
#include "crash/volume_check.h"
#include "volume/delete.h"
#include "volume/extract.h"
#include "volume/transfer.h"

namespace {

// Every call of a chain walk reads at most 713 clusters of two sectors and
// writes at most that many, besides the table and a directory.
constexpr long kMostReads = 2 * 713 + 64;
constexpr long kMostWrites = 2 * 713 + 64;

uint8_t ClusterByte(int cluster, int i)
{
    return static_cast<uint8_t>(cluster * 7 + i);
}

// GOOD.TXT (clusters 9 and 10) beside BAD.BIN, whose chain is damaged;
// every data cluster 2..12 holds a pattern that names it.
FlatVolume FileVolume(const std::vector<std::pair<int, uint16_t>>& links, uint16_t first, uint32_t size)
{
    FlatVolume v;
    for (int c = 2; c <= 12; ++c)
        for (int i = 0; i < 1024; ++i) v.ClusterPtr(c)[i] = ClusterByte(c, i);
    v.RootSlot(0, Slot("GOOD    TXT", 0x20, 9, 2000));
    v.SetFat(9, 10);
    v.SetFat(10, 0xFFF);
    v.RootSlot(1, Slot("BAD     BIN", 0x20, first, size));
    for (const auto& l : links) v.SetFat(l.first, l.second);
    return v;
}

struct ChainCase {
    const char* what;
    std::vector<std::pair<int, uint16_t>> links;
    uint16_t first;
    uint32_t size;
    std::vector<int> walk;  // the clusters a walk from the first one visits
    bool intoGood;          // the walk reaches GOOD.TXT's clusters
};

const ChainCase kChainCases[] = {
    {"loop", {{2, 3}, {3, 4}, {4, 2}}, 2, 5000, {2, 3, 4}, false},
    {"self link", {{2, 2}}, 2, 3000, {2}, false},
    {"chain too long for its size", {{2, 3}, {3, 4}, {4, 0xFFF}}, 2, 100, {2, 3, 4}, false},
    {"chain into a free cluster", {{2, 3}}, 2, 3000, {2, 3}, false},
    {"chain into another file's chain", {{2, 10}}, 2, 3000, {2, 10}, true},
    {"link to cluster 1", {{2, 1}}, 2, 3000, {2}, false},
    {"link beyond the table", {{2, 800}}, 2, 3000, {2}, false},
    {"link to a reserved value", {{2, 0xFF0}}, 2, 3000, {2}, false},
    {"bad-cluster mark ends the chain", {{2, 3}, {3, 0xFF7}}, 2, 3000, {2, 3}, false},
    {"first cluster 0 with a size", {}, 0, 500, {}, false},
    {"first cluster 1", {{2, 0xFFF}}, 1, 500, {}, false},
    {"first cluster 715", {}, 715, 500, {}, false},
    {"first cluster 0xFFFF", {}, 0xFFFF, 500, {}, false},
    {"size of 4 GiB on a one-cluster chain", {{2, 0xFFF}}, 2, 0xFFFFFFFFu, {2}, false},
};

class RobustChainTest : public TempDirTest {
protected:
    void SetUp() override
    {
        TempDirTest::SetUp();
        out_ = Path("out");
        std::filesystem::create_directory(out_);
        ShowProgressLines = false;
    }
    void TearDown() override
    {
        ShowProgressLines = true;
        TempDirTest::TearDown();
    }
    std::string HostFile(const std::string& name, size_t size)
    {
        Bytes data(size);
        for (size_t i = 0; i < size; ++i) data[i] = static_cast<uint8_t>(i * 13 + 5);
        WriteWholeFile(Path(name), data);
        return Path(name);
    }
    void Reopen(const std::string& image)
    {
        CloseImage(&vol);
        ASSERT_EQ(OpenImage(&vol, image.c_str()), kVolumeOk);
    }
    // The calls a single operation made stay within one walk of the whole table.
    void ExpectBounded()
    {
        EXPECT_LE(ImageFaultPlan.reads, kMostReads);
        EXPECT_LE(ImageFaultPlan.writes, kMostWrites);
    }
    std::string out_;
};

const ListedEntry* Listed(const std::vector<ListedEntry>& listing, const std::string& path)
{
    for (const ListedEntry& e : listing)
        if (e.path == path) return &e;
    return nullptr;
}

Bytes GoodBytes()
{
    Bytes data;
    for (int c : {9, 10})
        for (int i = 0; i < 1024 && data.size() < 2000; ++i) data.push_back(ClusterByte(c, i));
    return data;
}

TEST_F(RobustChainTest, ExtractionReadsWhatTheWalkReachesUpToTheSize)
{
    for (const ChainCase& c : kChainCases) {
        SCOPED_TRACE(c.what);
        OpenVolume(FileVolume(c.links, c.first, c.size).Image());
        ImageFaultsReset();
        ASSERT_EQ(ExtractEntry(&vol.folder, out_.c_str(), 1), kVolumeOk);
        ExpectBounded();
        Bytes expected;
        for (int cluster : c.walk)
            for (int i = 0; i < 1024 && expected.size() < c.size; ++i) expected.push_back(ClusterByte(cluster, i));
        EXPECT_EQ(ReadWholeFile(out_ + "/BAD.BIN"), expected);
        CloseImage(&vol);
    }
}

TEST_F(RobustChainTest, DeletionFreesWhatTheWalkReachesAndNothingElse)
{
    for (const ChainCase& c : kChainCases) {
        SCOPED_TRACE(c.what);
        std::string image = OpenVolume(FileVolume(c.links, c.first, c.size).Image());
        uint8_t table[kFatBytes];
        std::memcpy(table, vol.table, kFatBytes);
        ImageFaultsReset();
        ASSERT_EQ(DeleteEntry(&vol.folder, 1), kVolumeOk);
        ExpectBounded();
        Reopen(image);
        EXPECT_EQ(ReadDirEntry(&vol.folder, 1).name[0], 0xE5);
        for (int n = 0; n < kFatEntryCount; ++n) {
            bool walked = std::find(c.walk.begin(), c.walk.end(), n) != c.walk.end();
            ASSERT_EQ(FatGet(&vol, n), walked ? 0 : FatGetFrom(table, n)) << "entry " << n;
        }
        CloseImage(&vol);
    }
}

TEST_F(RobustChainTest, ReplacingTheDamagedFileGivesASoundOne)
{
    std::string host = HostFile("bad.bin", 2500);
    for (const ChainCase& c : kChainCases) {
        SCOPED_TRACE(c.what);
        std::string image = OpenVolume(FileVolume(c.links, c.first, c.size).Image());
        ImageFaultsReset();
        ASSERT_EQ(TransferIn(&vol.folder, host.c_str()), kVolumeOk);
        ExpectBounded();
        Reopen(image);
        std::vector<ListedEntry> listing = ListWithCore(&vol);
        const ListedEntry* bad = Listed(listing, "/BAD.BIN");
        ASSERT_NE(bad, nullptr);
        EXPECT_EQ(bad->data, ReadWholeFile(host));
        CheckedVolume checked;
        ASSERT_EQ(CheckImageFile(image.c_str(), &checked), 0);
        const CheckedEntry* replaced = FindChecked(checked, "/BAD.BIN");
        ASSERT_NE(replaced, nullptr);
        // Its clusters may be another file's only where the old chain already ran into that file.
        EXPECT_EQ(replaced->problems & ~kCheckShared, 0u) << DescribeCheck(checked);
        if (!c.intoGood) {
            EXPECT_EQ(replaced->problems, 0u) << DescribeCheck(checked);
            EXPECT_EQ(Listed(listing, "/GOOD.TXT")->data, GoodBytes());
        }
        CloseImage(&vol);
    }
}

TEST_F(RobustChainTest, CopyingInTakesOnlyFreeClusters)
{
    std::string host = HostFile("new.bin", 3000);
    for (const ChainCase& c : kChainCases) {
        SCOPED_TRACE(c.what);
        std::string image = OpenVolume(FileVolume(c.links, c.first, c.size).Image());
        uint8_t table[kFatBytes];
        std::memcpy(table, vol.table, kFatBytes);
        ImageFaultsReset();
        ASSERT_EQ(TransferIn(&vol.folder, host.c_str()), kVolumeOk);
        ExpectBounded();
        Reopen(image);
        DirEntry e = ReadDirEntry(&vol.folder, 2);
        ASSERT_EQ(0, std::memcmp(e.name, "NEW     BIN", 11));
        ChainWalk walk;
        for (int n = ChainStart(&vol, &walk, e.firstCluster); n != 0; n = ChainNext(&vol, &walk))
            EXPECT_EQ(FatGetFrom(table, n), 0) << "cluster " << n << " was in use";
        std::vector<ListedEntry> listing = ListWithCore(&vol);
        EXPECT_EQ(Listed(listing, "/NEW.BIN")->data, ReadWholeFile(host));
        EXPECT_EQ(Listed(listing, "/GOOD.TXT")->data, GoodBytes());
        CloseImage(&vol);
    }
}

// One loop through every data cluster and a size of 4 GiB less one: the
// longest walk there is, and no free cluster.
TEST_F(RobustChainTest, LoopThroughTheWholeTable)
{
    FlatVolume v;
    for (int c = 2; c < 714; ++c) v.SetFat(c, static_cast<uint16_t>(c + 1));
    v.SetFat(714, 2);
    v.RootSlot(0, Slot("ALL     BIN", 0x20, 400, 0xFFFFFFFFu));
    std::string image = OpenVolume(v.Image());
    std::string host = HostFile("all.bin", 10);

    ImageFaultsReset();
    ASSERT_EQ(ExtractEntry(&vol.folder, out_.c_str(), 0), kVolumeOk);
    ExpectBounded();
    EXPECT_EQ(ReadWholeFile(out_ + "/ALL.BIN").size(), 713u * 1024);

    ImageFaultsReset();
    EXPECT_EQ(TransferIn(&vol.folder, Path("all.bin").c_str()), kVolumeOk);  // the old chain's clusters are reused
    ExpectBounded();
    Reopen(image);
    EXPECT_EQ(CountFreeClusters(&vol), 712);
    EXPECT_EQ(ReadDirEntry(&vol.folder, 0).firstCluster, 2);

    CloseImage(&vol);
    image = OpenVolume(v.Image(), "again.sav");
    ImageFaultsReset();
    EXPECT_EQ(TransferIn(&vol.folder, HostFile("new.bin", 10).c_str()), kVolumeNoSpace);
    ImageFaultsReset();
    ASSERT_EQ(DeleteEntry(&vol.folder, 0), kVolumeOk);
    ExpectBounded();
    Reopen(image);
    EXPECT_EQ(CountFreeClusters(&vol), 713);
}

// Two entries of one name in a directory (fsck.fat's duplicate names):
// copying that name in replaces the first and leaves the second its chain.
// Freeing both chains, as a walk over every same-name entry would, left the
// second live on free clusters (found by the operations fuzz target).
TEST_F(RobustChainTest, DuplicateNamesReplaceOnlyTheFirst)
{
    FlatVolume v;
    v.RootSlot(0, Slot("README  TXT", 0x20, 2, 100));
    v.RootSlot(1, Slot("README  TXT", 0x20, 3, 100));
    v.SetFat(2, 0xFFF);
    v.SetFat(3, 0xFFF);
    std::memset(v.ClusterPtr(2), 'a', 1024);
    std::memset(v.ClusterPtr(3), 'b', 1024);
    std::string image = OpenVolume(v.Image());
    std::string host = HostFile("readme.txt", 1500);
    ASSERT_EQ(TransferIn(&vol.folder, host.c_str()), kVolumeOk);
    Reopen(image);
    ASSERT_EQ(ExtractEntry(&vol.folder, out_.c_str(), 0), kVolumeOk);
    EXPECT_EQ(ReadWholeFile(out_ + "/README.TXT"), ReadWholeFile(host));
    ASSERT_EQ(ExtractEntry(&vol.folder, out_.c_str(), 1), kVolumeOk);
    EXPECT_EQ(ReadWholeFile(out_ + "/README.TXT"), Bytes(100, 'b'));
    CloseImage(&vol);
    CheckedVolume checked;
    ASSERT_EQ(CheckImageFile(image.c_str(), &checked), 0);
    EXPECT_EQ(CheckProblems(checked), 0u) << DescribeCheck(checked);
}

// Damaged subdirectories: entering, listing, going up, and every changing
// operation inside them end with a defined result.
struct DirectoryCase {
    const char* what;
    uint16_t first;                                  // SUB's first cluster
    std::vector<std::pair<int, uint16_t>> links;
    uint16_t dotDot;                                 // cluster named by SUB's ".."
    int enters;                                      // EnterDirectory's result for SUB
};

FlatVolume DirectoryVolume(const DirectoryCase& c)
{
    FlatVolume v;
    v.RootSlot(0, Slot("SUB        ", 0x10, c.first, 0));
    v.RootSlot(1, Slot("GOOD    TXT", 0x20, 9, 1000));
    v.SetFat(9, 0xFFF);
    std::memset(v.ClusterPtr(9), 'g', 1000);
    for (const auto& l : c.links) v.SetFat(l.first, l.second);
    // Cluster 20: ".", "..", a file, a long name, the directory itself again; cluster 21 full.
    v.ClusterSlot(20, 0, Slot(".          ", 0x10, 20, 0));
    v.ClusterSlot(20, 1, Slot("..         ", 0x10, c.dotDot, 0));
    v.ClusterSlot(20, 2, Slot("\x41" "a\0.\0t\0x\0t\0", 0x0F, 0, 0));
    v.ClusterSlot(20, 3, Slot("A       TXT", 0x20, 30, 10));
    v.SetFat(30, 0xFFF);
    std::memset(v.ClusterPtr(30), 'a', 10);
    v.ClusterSlot(20, 4, Slot("AGAIN      ", 0x10, 20, 0));
    for (int i = 5; i < 32; ++i) v.ClusterSlot(20, i, Slot("FILL    TXT", 0x20, 0, 0));
    for (int i = 0; i < 32; ++i) v.ClusterSlot(21, i, Slot("MORE    TXT", 0x20, 0, 0));
    return v;
}

const DirectoryCase kDirectoryCases[] = {
    {"chain that loops", 20, {{20, 21}, {21, 20}}, 0, 1},
    {"chain into a free cluster", 20, {{20, 21}}, 0, 1},
    {"chain to a reserved value", 20, {{20, 0xFF2}}, 0, 1},
    {"\"..\" names the directory itself", 20, {{20, 21}, {21, 0xFFF}}, 20, 1},
    {"\"..\" names a file", 20, {{20, 21}, {21, 0xFFF}}, 9, 1},
    {"first cluster beyond the table", 800, {{20, 0xFFF}}, 0, 0},
    {"first cluster 1", 1, {{20, 0xFFF}}, 0, 0},
    {"first cluster 0, the root", 0, {{20, 0xFFF}}, 0, 1},
};

TEST_F(RobustChainTest, DamagedSubdirectoriesThroughEveryOperation)
{
    std::string host = HostFile("new.bin", 1500);
    struct Operation {
        const char* what;
        int (*run)(VolumeFolder* dir, const char* host, const char* out);
        std::vector<int> results;  // the defined results
    };
    const Operation operations[] = {
        {"list", [](VolumeFolder* dir, const char*, const char*) { return DirectoryCounts(dir).files > 0 ? 0 : 1; }, {0, 1}},
        {"go up", [](VolumeFolder* dir, const char*, const char*) { return (GoUp(dir) == kVolumeOk ? 1 : 0); }, {0, 1}},
        {"enter the entry that names the directory itself", [](VolumeFolder* dir, const char*, const char*) { return (EnterDirectory(dir, 4) == kVolumeOk ? 1 : 0); },
         {0, 1}},
        {"extract", [](VolumeFolder* dir, const char*, const char* out) { return (ExtractEntry(dir, out, 3) == kVolumeOk ? 0 : 1); }, {0, 1}},
        {"delete", [](VolumeFolder* dir, const char*, const char*) { return (DeleteEntry(dir, 3) == kVolumeOk ? 1 : 0); }, {0, 1}},
        {"copy in", [](VolumeFolder* dir, const char* h, const char*) { return static_cast<int>(TransferIn(dir, h)); },
         {kVolumeOk, kVolumeNoSpace, kVolumeNoSlot}},
        {"remove long names", [](VolumeFolder* dir, const char*, const char*) { return static_cast<int>(DeleteLongNameEntries(dir)); }, {0}},
    };
    for (const DirectoryCase& c : kDirectoryCases) {
        for (const Operation& op : operations) {
            SCOPED_TRACE(std::string(c.what) + ": " + op.what);
            std::string image = OpenVolume(DirectoryVolume(c).Image());
            ASSERT_EQ((EnterDirectory(&vol.folder, 0) == kVolumeOk ? 1 : 0), c.enters);
            ImageFaultsReset();
            int result = op.run(&vol.folder, host.c_str(), out_.c_str());
            ExpectBounded();
            EXPECT_NE(std::find(op.results.begin(), op.results.end(), result), op.results.end()) << result;
            // Whatever happened inside, the volume opens and GOOD.TXT reads as before.
            Reopen(image);
            std::vector<ListedEntry> listing = ListWithCore(&vol);
            const ListedEntry* good = Listed(listing, "/GOOD.TXT");
            ASSERT_NE(good, nullptr);
            EXPECT_EQ(good->data, Bytes(1000, 'g'));
            CloseImage(&vol);
        }
    }
}

// A subdirectory whose own clusters the table marks free: copying a file in
// (growing the directory too) must not hand those clusters out, or the new
// file and the directory would share them.
struct FreeMarkedDirectoryCase {
    const char* what;
    std::vector<std::pair<int, uint16_t>> links;   // the table besides SUB's first cluster
    uint16_t first;                                // SUB's first cluster
    std::vector<int> clusters;                     // SUB's clusters, all full but the last
    bool full;                                     // the last one full too
};

const FreeMarkedDirectoryCase kFreeMarkedCases[] = {
    {"its only cluster is marked free", {}, 2, {2}, false},
    {"its last cluster is marked free", {{3, 2}}, 3, {3, 2}, false},
    {"full, with its last cluster marked free", {{2, 3}}, 2, {2, 3}, true},
};

TEST_F(RobustChainTest, DirectoryClustersMarkedFreeAreNotHandedOut)
{
    std::string host = HostFile("new.bin", 3000);
    for (const FreeMarkedDirectoryCase& c : kFreeMarkedCases) {
        SCOPED_TRACE(c.what);
        FlatVolume v;
        v.RootSlot(0, Slot("SUB        ", 0x10, c.first, 0));
        for (const auto& l : c.links) v.SetFat(l.first, l.second);
        int slot = 0;
        for (int cluster : c.clusters) {
            int count = c.full || cluster != c.clusters.back() ? 32 : 1;
            for (int i = 0; i < count; ++i, ++slot) {
                std::string name = "F" + std::to_string(100 + slot) + "    TXT";
                v.ClusterSlot(cluster, i, Slot(name.c_str(), 0x20, 0, 0));
            }
        }
        std::string image = OpenVolume(v.Image());
        ASSERT_EQ(EnterDirectory(&vol.folder, 0), kVolumeOk);
        ASSERT_EQ(TransferIn(&vol.folder, host.c_str()), kVolumeOk);

        Reopen(image);
        std::vector<ListedEntry> listing = ListWithCore(&vol);
        const ListedEntry* copied = Listed(listing, "/SUB/NEW.BIN");
        ASSERT_NE(copied, nullptr);
        EXPECT_EQ(copied->data, ReadWholeFile(host));
        for (int i = 0; i < slot; ++i) {
            std::string path = "/SUB/F" + std::to_string(100 + i) + ".TXT";
            EXPECT_NE(Listed(listing, path), nullptr) << path;
        }
        CloseImage(&vol);
    }
}

}  // namespace

namespace {

// The check a change of the volume asks first: chains that cross. Root: the
// label, A.TXT (2 -> 3), B.TXT (4), SUB (5) holding C.BIN (6) and INNER (7);
// besides them slots that name taken clusters and must not count: a deleted
// entry, a long-name slot, "." and "..", an entry past the end mark, and a
// first cluster beyond the table.
FlatVolume ChainsVolume()
{
    FlatVolume v;
    v.RootSlot(0, Slot("ZOBREL     ", 0x08, 0, 0));
    v.RootSlot(1, Slot("A       TXT", 0x20, 2, 2000));
    v.RootSlot(2, Slot("\xE5OLD    TXT", 0x20, 2, 2000));
    std::array<uint8_t, 32> longPart = Slot("\x41" "b\0.\0t\0x\0t\0", 0x0F, 0, 0);
    longPart[26] = 4;  // a long-name slot's cluster field, which is no cluster
    v.RootSlot(3, longPart);
    v.RootSlot(4, Slot("B       TXT", 0x20, 4, 10));
    v.RootSlot(5, Slot("SUB        ", 0x10, 5, 0));
    v.RootSlot(6, Slot("FAR     BIN", 0x20, 900, 10));
    v.RootSlot(8, Slot("AFTER   END", 0x20, 2, 10));  // slot 7 is the end mark
    v.SetFat(2, 3), v.SetFat(3, 0xFFF), v.SetFat(4, 0xFFF);
    v.ClusterSlot(5, 0, Slot(".          ", 0x10, 5, 0));
    v.ClusterSlot(5, 1, Slot("..         ", 0x10, 0, 0));
    v.ClusterSlot(5, 2, Slot("C       BIN", 0x20, 6, 100));
    v.ClusterSlot(5, 3, Slot("INNER      ", 0x10, 7, 0));
    v.SetFat(5, 0xFFF), v.SetFat(6, 0xFFF), v.SetFat(7, 0xFFF);
    v.ClusterSlot(7, 0, Slot(".          ", 0x10, 7, 0));
    v.ClusterSlot(7, 1, Slot("..         ", 0x10, 5, 0));
    return v;
}

struct CrossingCase {
    const char* what;
    void (*change)(FlatVolume*);
    int crossed;  // the first cluster met twice, 0 for chains apart
};

const CrossingCase kCrossingCases[] = {
    {"chains apart, the slots that name no chain passed over", [](FlatVolume*) {}, 0},
    {"two files on one chain", [](FlatVolume* v) { v->RootSlot(4, Slot("B       TXT", 0x20, 2, 10)); }, 2},
    {"a chain run into another's", [](FlatVolume* v) { v->SetFat(4, 3); }, 3},
    {"a chain that loops", [](FlatVolume* v) { v->SetFat(3, 2); }, 2},
    {"a file of a subfolder on a root file's chain",
     [](FlatVolume* v) { v->ClusterSlot(5, 2, Slot("C       BIN", 0x20, 3, 100)); }, 3},
    {"a file's chain run into a folder's", [](FlatVolume* v) { v->SetFat(4, 5); }, 5},
    {"a folder holding its own parent",
     [](FlatVolume* v) { v->ClusterSlot(7, 2, Slot("BACK       ", 0x10, 5, 0)); }, 5},
    {"a folder's chain that loops", [](FlatVolume* v) { v->SetFat(7, 7); }, 7},
    {"a folder grown by a cluster another file holds",
     [](FlatVolume* v) { v->SetFat(7, 6); }, 6},
    {"a folder's second cluster read, its first holding no end mark",
     [](FlatVolume* v) {
         for (int i = 2; i < 32; ++i) v->ClusterSlot(7, i, Slot("\xE5GONE   BIN", 0x20, 0, 0));
         v->SetFat(7, 8), v->SetFat(8, 0xFFF);
         v->ClusterSlot(8, 0, Slot("D       BIN", 0x20, 4, 10));
     },
     4},
    {"a folder's clusters after its end mark passed over",
     [](FlatVolume* v) {
         v->SetFat(7, 8), v->SetFat(8, 0xFFF);
         v->ClusterSlot(8, 0, Slot("D       BIN", 0x20, 4, 10));
     },
     0},
};

TEST_F(RobustChainTest, ChangesAskWhetherChainsStandApart)
{
    for (const CrossingCase& c : kCrossingCases) {
        SCOPED_TRACE(c.what);
        FlatVolume v = ChainsVolume();
        c.change(&v);
        CloseImage(&vol);
        OpenVolume(v.Image());
        int cluster = -1;
        EXPECT_EQ(CheckChainsApart(&vol, &cluster), c.crossed != 0 ? kVolumeChainsCross : kVolumeOk);
        EXPECT_EQ(cluster, c.crossed);
        // The check of the consistency sweeps, written apart, agrees.
        CheckedVolume checked;
        ASSERT_EQ(CheckImageBytes(v.Image(), &checked), 0);
        EXPECT_EQ((CheckProblems(checked) & (kCheckShared | kCheckLoop)) != 0, c.crossed != 0)
            << DescribeCheck(checked);
    }
}

}  // namespace
