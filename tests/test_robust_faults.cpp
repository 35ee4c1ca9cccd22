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
        EXPECT_EQ(OpenImage(image.c_str()), 0);
        EXPECT_EQ(EnterScenarioDirectory(s), 0);
        return image;
    }
};

// What the volume holds in memory: the table and the current directory.
struct MemoryState {
    Bytes table;
    Bytes directory;
    int firstCluster;
};

MemoryState InMemory()
{
    MemoryState m;
    m.table.assign(AllocationTable, AllocationTable + kFatBytes);
    m.directory.assign(CurrentDirectory.DirectoryBuffer,
                       CurrentDirectory.DirectoryBuffer + CurrentDirectory.entryCount * kSlotSize);
    m.firstCluster = CurrentDirectory.firstCluster;
    return m;
}

// For every changing operation and every read and write it makes: when that
// call fails (once, from then on, or storing part of its bytes) the operation
// reports a failure, the volume in memory is as before, and the image,
// reopened, lists and reads every other file as before. A fault that passes
// leaves the operation undone on the image too; when the writes keep failing
// the undo cannot reach the image, and the changed entry may be there as
// before, gone or new, with clusters lost, but no entry is damaged.
TEST_F(RobustFaultTest, EveryFailingCallFailsTheOperationAndSparesTheRest)
{
    for (const Scenario& s : ChangingScenarios()) {
        SCOPED_TRACE(s.what);
        std::string host = WriteScenarioHostFile(s, dir_);

        Start(s);
        CloseImage();
        CheckedVolume before;
        ASSERT_EQ(CheckImageFile(Path("fault.sav").c_str(), &before), 0);
        ASSERT_EQ(CheckProblems(before), 0u) << DescribeCheck(before);
        ASSERT_EQ(OpenImage(Path("fault.sav").c_str()), 0);
        std::vector<ListedEntry> listedBefore = ListWithCore();
        ASSERT_FALSE(listedBefore.empty());
        CloseImage();

        // A clean run counts the calls.
        Start(s);
        ImageFaultsReset();
        int clean = RunScenario(s, host);
        long reads = ImageFaultPlan.reads;
        long writes = ImageFaultPlan.writes;
        ImageFaultsReset();
        ASSERT_TRUE(ScenarioSucceeded(s, clean)) << clean;
        ASSERT_GT(writes, 0);
        CloseImage();

        for (const FaultMode& mode : kModes) {
            long calls = mode.reads ? reads : writes;
            for (long k = 1; k <= calls; ++k) {
                SCOPED_TRACE(std::string(mode.what) + ", call " + std::to_string(k) + " of " + std::to_string(calls));
                std::string image = Start(s);
                MemoryState memory = InMemory();
                ImageFaultsReset();
                if (mode.reads)
                    ImageFaultPlan.failReadAt = k;
                else
                    ImageFaultPlan.failWriteAt = k;
                ImageFaultPlan.sticky = mode.sticky;
                ImageFaultPlan.partialBytes = mode.partialBytes;
                int result = RunScenario(s, host);
                ImageFaultsReset();

                EXPECT_FALSE(ScenarioSucceeded(s, result)) << "result " << result;
                MemoryState now = InMemory();
                EXPECT_EQ(now.table, memory.table);
                EXPECT_EQ(now.directory, memory.directory);
                EXPECT_EQ(now.firstCluster, memory.firstCluster);
                CloseImage();

                CheckedVolume after;
                ASSERT_EQ(CheckImageFile(image.c_str(), &after), 0);
                ASSERT_TRUE(after.readable);
                ASSERT_EQ(OpenImage(image.c_str()), 0);
                std::vector<ListedEntry> listed = ListWithCore();
                CloseImage();
                bool lasting = mode.sticky && !mode.reads;
                if (!lasting) {
                    EXPECT_EQ(CompareListings(listedBefore, listed, {}), "");
                    EXPECT_EQ(CheckProblems(after), 0u) << DescribeCheck(after);
                    EXPECT_EQ(after.lostClusters, before.lostClusters);
                    EXPECT_LE(after.tableCopyDifferences, before.tableCopyDifferences);
                } else {
                    EXPECT_EQ(CompareListings(listedBefore, listed, {s.target}), "");
                    EXPECT_EQ(CheckProblems(after), 0u) << DescribeCheck(after);
                }
            }
        }
    }
}

}  // namespace
