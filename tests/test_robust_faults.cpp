// Failing image reads and writes, swept over every call of every changing operation.
#include "support.h"

#include "crash/scenarios.h"
#include "crash/volume_check.h"

namespace {

struct FaultMode {
    const char* what;
    bool reads;         // the k-th read fails, else the k-th write
    bool sticky;        // and every one after it
    long partialBytes;  // a failing write still stores this many bytes
};

const FaultMode kModes[] = {
    {"write fails once", false, false, 0},
    {"writes fail from then on", false, true, 0},
    {"write stores 300 bytes and fails", false, false, 300},
    {"writes store 300 bytes and fail from then on", false, true, 300},
    {"read fails once", true, false, 0},
    {"reads fail from then on", true, true, 0},
};

class RobustFaultTest : public TempDirTest {
protected:
    void SetUp() override
    {
        TempDirTest::SetUp();
        ShowProgressLines = false;
    }
    void TearDown() override
    {
        ShowProgressLines = true;
        TempDirTest::TearDown();
    }
    // Opens the scenario's volume afresh and enters its directory.
    std::string Start(const Scenario& s)
    {
        std::string image = Path("fault.sav");
        WriteWholeFile(image, ScenarioImage(s));
        EXPECT_EQ(OpenImage(&vol, image.c_str()), kVolumeOk);
        EXPECT_EQ(EnterScenarioDirectory(&vol, s), 0);
        return image;
    }
};

// What the volume holds in memory: the table and the current directory.
struct MemoryState {
    Bytes table;
    Bytes directory;
    int firstCluster;
};

MemoryState InMemory(Volume& vol)
{
    MemoryState m;
    m.table.assign(vol.table, vol.table + kFatBytes);
    m.directory.assign(vol.folder.DirectoryBuffer,
                       vol.folder.DirectoryBuffer + vol.folder.entryCount * kSlotSize);
    m.firstCluster = vol.folder.firstCluster;
    return m;
}

// For every changing operation and every read and write it makes: when that
// call fails (once, from then on, or storing part of its bytes) the operation
// reports a failure, the volume in memory is as before, and the image,
// reopened, lists and reads every other file as before. A fault that passes
// leaves the operation undone on the image too; when the writes keep failing
// the undo cannot reach the image, and the changed entry may be there as
// before, gone or new, with clusters lost, but no entry is damaged; a moved
// entry may stand under its old path, its new one or both.
TEST_F(RobustFaultTest, EveryFailingCallFailsTheOperationAndSparesTheRest)
{
    for (const Scenario& s : ChangingScenarios()) {
        SCOPED_TRACE(s.what);
        std::string host = WriteScenarioHostFile(s, dir_);

        Start(s);
        CloseImage(&vol);
        CheckedVolume before;
        ASSERT_EQ(CheckImageFile(Path("fault.sav").c_str(), &before), 0);
        ASSERT_EQ(CheckProblems(before), 0u) << DescribeCheck(before);
        ASSERT_EQ(OpenImage(&vol, Path("fault.sav").c_str()), kVolumeOk);
        std::vector<ListedEntry> listedAtStart = ListWithCore(&vol);
        ASSERT_FALSE(listedAtStart.empty());
        CloseImage(&vol);

        // A clean run counts the calls.
        Start(s);
        ImageFaultsReset();
        int clean = RunScenario(&vol, s, host);
        long reads = ImageFaultPlan.reads;
        long writes = ImageFaultPlan.writes;
        ImageFaultsReset();
        ASSERT_TRUE(ScenarioSucceeded(s, clean)) << clean;
        ASSERT_GT(writes, 0);
        CloseImage(&vol);

        for (const FaultMode& mode : kModes) {
            long calls = mode.reads ? reads : writes;
            for (long k = 1; k <= calls; ++k) {
                SCOPED_TRACE(std::string(mode.what) + ", call " + std::to_string(k) + " of " + std::to_string(calls));
                std::string image = Start(s);
                MemoryState memory = InMemory(vol);
                ImageFaultsReset();
                if (mode.reads)
                    ImageFaultPlan.failReadAt = k;
                else
                    ImageFaultPlan.failWriteAt = k;
                ImageFaultPlan.sticky = mode.sticky;
                ImageFaultPlan.partialBytes = mode.partialBytes;
                int result = RunScenario(&vol, s, host);
                ImageFaultsReset();

                EXPECT_FALSE(ScenarioSucceeded(s, result)) << "result " << result;
                MemoryState now = InMemory(vol);
                EXPECT_EQ(now.table, memory.table);
                EXPECT_EQ(now.directory, memory.directory);
                EXPECT_EQ(now.firstCluster, memory.firstCluster);
                CloseImage(&vol);

                CheckedVolume after;
                ASSERT_EQ(CheckImageFile(image.c_str(), &after), 0);
                ASSERT_TRUE(after.readable);
                ASSERT_EQ(OpenImage(&vol, image.c_str()), kVolumeOk);
                std::vector<ListedEntry> listed = ListWithCore(&vol);
                CloseImage(&vol);
                bool lasting = mode.sticky && !mode.reads;
                std::vector<ListedEntry> listedBefore = listedAtStart;
                if (lasting) {
                    ForgetRemovedLongNames(s, &listed);
                    ForgetRemovedLongNames(s, &listedBefore);
                }
                if (!lasting) {
                    EXPECT_EQ(CompareListings(listedBefore, listed, {}), "");
                    EXPECT_EQ(CheckProblems(after), 0u) << DescribeCheck(after);
                    EXPECT_EQ(after.lostClusters, before.lostClusters);
                    EXPECT_LE(after.tableCopyDifferences, before.tableCopyDifferences);
                } else if (s.kind == kScenarioMove) {
                    std::string state;
                    EXPECT_EQ(CompareMoveListings(s, listedBefore, listed, &state), "") << state;
                    EXPECT_EQ(CheckMoveProblems(after, s.target, s.movedTo), 0u) << DescribeCheck(after);
                } else {
                    EXPECT_EQ(CompareListings(listedBefore, listed, {s.target}), "");
                    EXPECT_EQ(CheckProblems(after), 0u) << DescribeCheck(after);
                }
            }
        }
    }
}

// The judge of a move's crash states on volumes made by hand. Root: KEEP.TXT
// (cluster 2), SUB (3) holding A.TXT (4), and OTHER (5). SUB moves into
// OTHER, or KEEP.TXT does; each state is what a crash could leave, or not.
FlatVolume MoveJudgeVolume()
{
    FlatVolume v;
    v.RootSlot(0, Slot("KEEP    TXT", 0x20, 2, 100));
    v.RootSlot(1, Slot("SUB        ", 0x10, 3, 0));
    v.RootSlot(2, Slot("OTHER      ", 0x10, 5, 0));
    v.ClusterSlot(3, 0, Slot(".          ", 0x10, 3, 0));
    v.ClusterSlot(3, 1, Slot("..         ", 0x10, 0, 0));
    v.ClusterSlot(3, 2, Slot("A       TXT", 0x20, 4, 50));
    v.ClusterSlot(5, 0, Slot(".          ", 0x10, 5, 0));
    v.ClusterSlot(5, 1, Slot("..         ", 0x10, 0, 0));
    for (int c = 2; c <= 5; ++c) v.SetFat(c, 0xFFF);
    std::memset(v.ClusterPtr(2), 0x22, 100);
    std::memset(v.ClusterPtr(4), 0x44, 50);
    return v;
}

struct MoveJudgeCase {
    const char* what;
    bool folder;                  // SUB moves, else KEEP.TXT
    bool oldEntry, newEntry;      // which names the state has
    uint16_t dotDot;              // SUB's ".." in the state
    void (*damage)(FlatVolume*);  // a further change, or nullptr
    bool listingAccepted;
    unsigned problems;            // what the check still finds
};

void ChangeFileBelow(FlatVolume* v) { v->ClusterPtr(4)[0] = 0x45; }
void KeepOnTheMovedChain(FlatVolume* v) { v->RootSlot(0, Slot("KEEP    TXT", 0x20, 3, 100)); }
void ShortenNewFile(FlatVolume* v) { v->ClusterSlot(5, 2, Slot("KEEP    TXT", 0x20, 2, 99)); }
void StrayFileInside(FlatVolume* v)
{
    v->ClusterSlot(3, 3, Slot("B       TXT", 0x20, 6, 10));
    v->SetFat(6, 0xFFF);
}

// A move drops the old entry before the new one comes alive: under both
// names one chain is named twice, which no crash may leave; under neither,
// the chain is lost clusters for a moment. The folder's ".." is written
// after the old entry's drop and before the new entry lives, with no
// barrier between the first two: under its old name it may name the new
// parent, under its new name it must.
const MoveJudgeCase kMoveJudgeCases[] = {
    {"folder under its old name", true, true, false, 0, nullptr, true, 0},
    {"folder under its new name", true, false, true, 5, nullptr, true, 0},
    {"folder under its old name, \"..\" moved", true, true, false, 5, nullptr, true, 0},
    {"folder under both names, \"..\" not yet moved", true, true, true, 0, nullptr, false, kCheckShared},
    {"folder under both names, \"..\" moved", true, true, true, 5, nullptr, false, kCheckShared | kCheckBadDot},
    {"folder under its new name, \"..\" left behind", true, false, true, 0, nullptr, true, kCheckBadDot},
    {"folder under both names, \"..\" naming a file", true, true, true, 2, nullptr, false,
     kCheckShared | kCheckBadDot},
    {"folder under its old name, \"..\" naming a file", true, true, false, 2, nullptr, true, kCheckBadDot},
    {"folder under neither name", true, false, false, 0, nullptr, true, 0},
    {"folder under both names, a file in it changed", true, true, true, 5, ChangeFileBelow, false,
     kCheckShared | kCheckBadDot},
    {"folder under both names, a file appeared in it", true, true, true, 5, StrayFileInside, false,
     kCheckShared | kCheckBadDot},
    {"folder under both names, another file on its chain", true, true, true, 5, KeepOnTheMovedChain, false,
     kCheckShared | kCheckBadDot},
    {"folder under its old name, another file on its chain", true, true, false, 0, KeepOnTheMovedChain, false,
     kCheckShared},
    {"file under both names", false, true, true, 0, nullptr, false, kCheckShared},
    {"file under neither name", false, false, false, 0, nullptr, true, 0},
    {"file under its new name, shorter", false, false, true, 0, ShortenNewFile, false, 0},
};

TEST_F(RobustFaultTest, MoveJudgeTakesTheOldOrTheNewNameAndNothingElse)
{
    Scenario folderMove{"", kScenarioMove, kVolumeWhole, nullptr, nullptr, 0, "SUB        ", "/SUB", false,
                        "/OTHER/SUB"};
    Scenario fileMove{"", kScenarioMove, kVolumeWhole, nullptr, nullptr, 0, "KEEP    TXT", "/KEEP.TXT", false,
                      "/OTHER/KEEP.TXT"};
    OpenVolume(MoveJudgeVolume().Image(), "before.sav");
    std::vector<ListedEntry> before = ListWithCore(&vol);
    CloseImage(&vol);
    for (const MoveJudgeCase& c : kMoveJudgeCases) {
        SCOPED_TRACE(c.what);
        const Scenario& s = c.folder ? folderMove : fileMove;
        FlatVolume v = MoveJudgeVolume();
        auto moving = c.folder ? Slot("SUB        ", 0x10, 3, 0) : Slot("KEEP    TXT", 0x20, 2, 100);
        if (!c.oldEntry) moving[0] = 0xE5;
        v.RootSlot(c.folder ? 1 : 0, moving);
        if (c.newEntry) v.ClusterSlot(5, 2, c.folder ? Slot("SUB        ", 0x10, 3, 0) : Slot("KEEP    TXT", 0x20, 2, 100));
        v.ClusterSlot(3, 1, Slot("..         ", 0x10, c.dotDot, 0));
        if (c.damage != nullptr) c.damage(&v);

        std::string image = OpenVolume(v.Image(), "after.sav");
        std::string state;
        std::string differences = CompareMoveListings(s, before, ListWithCore(&vol), &state);
        CloseImage(&vol);
        EXPECT_EQ(differences.empty(), c.listingAccepted) << differences;
        CheckedVolume after;
        ASSERT_EQ(CheckImageFile(image.c_str(), &after), 0);
        EXPECT_EQ(CheckMoveProblems(after, s.target, s.movedTo), c.problems) << DescribeCheck(after);
        // Outside a move the same states are no excuse.
        if (c.oldEntry && c.newEntry) {
            EXPECT_NE(CheckProblems(after), 0u);
        }
    }
}

}  // namespace
