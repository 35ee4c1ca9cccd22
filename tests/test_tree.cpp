// Removing whole folder trees: nested trees, damaged trees that loop or nest without end, failures midway.
#include "support.h"

#include <algorithm>
#include <cstring>

#include "crash/volume_check.h"
#include "volume/folders.h"
#include "volume/move.h"
#include "volume/path.h"
#include "volume/tree.h"

namespace {

// A folder's "." and ".." in its first cluster.
void DotEntries(FlatVolume* v, int cluster, int parent)
{
    // A "." entry names the folder's own cluster and ".." its parent's, with 0 standing for the
    // root: DotEntries(&v, 3, 0) makes OUTER a child of the root.
    v->ClusterSlot(cluster, 0, Slot(".          ", 0x10, static_cast<uint16_t>(cluster), 0));
    v->ClusterSlot(cluster, 1, Slot("..         ", 0x10, static_cast<uint16_t>(parent), 0));
}

// A file of one cluster whose bytes all hold its cluster number.
void OneClusterFile(FlatVolume* v, int parent, int slot, const char* name11, int cluster)
{
    auto s = Slot(name11, 0x20, static_cast<uint16_t>(cluster), 700);
    // The FAT12 root directory has no cluster number, so parent 0 selects the root's own slots
    // instead of a cluster's.
    if (parent == 0)
        v->RootSlot(slot, s);
    else
        v->ClusterSlot(parent, slot, s);
    v->SetFat(cluster, 0xFFF);
    // The fill covers the whole 1024-byte cluster, more than the 700 bytes the entry claims, so a
    // single end mark in the table is enough and the data tells which cluster it was read from.
    std::memset(v->ClusterPtr(cluster), cluster, 1024);
}

// Root: KEEP.TXT (2) and OUTER (3); OUTER holds TOP (4), the tree:
//   TOP: A.TXT (5), SUB (6), B.TXT (7-8, two clusters), a long-name slot, EMPTY (9)
//   TOP/SUB: C.TXT (10), DEEP (11)
//   TOP/SUB/DEEP: D.TXT (12)
FlatVolume NestedTree()
{
    FlatVolume v;
    OneClusterFile(&v, 0, 0, "KEEP    TXT", 2);
    v.RootSlot(1, Slot("OUTER      ", 0x10, 3, 0));
    v.SetFat(3, 0xFFF);
    DotEntries(&v, 3, 0);
    v.ClusterSlot(3, 2, Slot("TOP        ", 0x10, 4, 0));
    v.SetFat(4, 0xFFF);
    DotEntries(&v, 4, 3);
    OneClusterFile(&v, 4, 2, "A       TXT", 5);
    v.ClusterSlot(4, 3, Slot("SUB        ", 0x10, 6, 0));
    v.SetFat(6, 0xFFF);
    // Attribute 0x0F marks a piece of a long name, neither file nor folder, so a walk has to pass
    // over it.
    auto longName = Slot("\x41l\0o\0n\0g\0\0\0", 0x0F, 0, 0);
    v.ClusterSlot(4, 4, longName);
    // 1500 bytes need two clusters of 1024, hence the chain 7, 8, end. Freeing only the first
    // cluster would leave 8 in use.
    v.ClusterSlot(4, 5, Slot("B       TXT", 0x20, 7, 1500));
    v.SetFat(7, 8);
    v.SetFat(8, 0xFFF);
    v.ClusterSlot(4, 6, Slot("EMPTY      ", 0x10, 9, 0));
    v.SetFat(9, 0xFFF);
    DotEntries(&v, 9, 4);
    DotEntries(&v, 6, 4);
    OneClusterFile(&v, 6, 2, "C       TXT", 10);
    v.ClusterSlot(6, 3, Slot("DEEP       ", 0x10, 11, 0));
    v.SetFat(11, 0xFFF);
    DotEntries(&v, 11, 6);
    OneClusterFile(&v, 11, 2, "D       TXT", 12);
    return v;
}

class TreeTest : public TempDirTest {};

// Judges the removal twice: through the folder that is still open, which must end where it began,
// at cluster 3, and after closing, by checking the image file afresh.
TEST_F(TreeTest, NestedTreeGoesWholeAndTheRestStays)
{
    std::string image = OpenVolume(NestedTree().Image());
    ASSERT_EQ(EnterFolderPath(&vol.folder, "OUTER"), kVolumeOk);
    int outer = vol.folder.firstCluster;
    std::string failed;
    ASSERT_EQ(RemoveTree(&vol.folder, SlotNamed(&vol.folder, "TOP"), &failed), kVolumeOk) << failed;
    EXPECT_EQ(vol.folder.firstCluster, outer);
    EXPECT_LT(SlotNamed(&vol.folder, "TOP"), 0);
    EXPECT_TRUE(DirectoryIsEmpty(&vol, outer));
    CloseImage(&vol);

    CheckedVolume after;
    ASSERT_EQ(CheckImageFile(image.c_str(), &after), 0);
    EXPECT_EQ(CheckProblems(after), 0u) << DescribeCheck(after);
    // Dropping entries without freeing their chains would show here as lost clusters.
    EXPECT_EQ(after.lostClusters, 0) << DescribeCheck(after);
    EXPECT_EQ(after.tableCopyDifferences, 0);
    ASSERT_EQ(OpenImage(&vol, image.c_str()), kVolumeOk);
    // TOP's tree filled clusters 4 to 12, and a table value of 0 means free. KEEP.TXT in 2 and
    // OUTER in 3 must keep their end marks.
    for (int c = 4; c <= 12; ++c) EXPECT_EQ(FatGet(&vol, c), 0) << "cluster " << c;
    EXPECT_EQ(FatGet(&vol, 2), 0xFFF);
    EXPECT_EQ(FatGet(&vol, 3), 0xFFF);
    ASSERT_NE(FindChecked(after, "/KEEP.TXT"), nullptr);
    EXPECT_EQ(CheckedFileData(after, *FindChecked(after, "/KEEP.TXT")), Bytes(700, 2));
}

// A line of folders NEXT in NEXT ..., depth of them, the top one TOP in the root at cluster 2.
FlatVolume FolderLine(int depth)
{
    FlatVolume v;
    v.RootSlot(0, Slot("TOP        ", 0x10, 2, 0));
    // Folder i sits in cluster 2 + i at depth i + 1. For depth 3, TOP is cluster 2, its NEXT is 3
    // and the last is 4, which gets no NEXT of its own.
    for (int i = 0; i < depth; ++i) {
        int cluster = 2 + i;
        v.SetFat(cluster, 0xFFF);
        DotEntries(&v, cluster, i == 0 ? 0 : cluster - 1);
        if (i + 1 < depth) v.ClusterSlot(cluster, 2, Slot("NEXT       ", 0x10, static_cast<uint16_t>(cluster + 1), 0));
    }
    return v;
}

// A new folder lies one level below the one it goes into. A parent at kTreeDepthLimit - 1
// therefore gives a folder exactly at the limit, which is allowed, while a parent at the limit is
// refused.
TEST_F(TreeTest, NoFolderIsMadeDeeperThanTheWalksReach)
{
    uint8_t name11[11];
    std::memcpy(name11, "NEW        ", 11);
    struct Case {
        const char* what;
        int depth;  // of the folder the new one goes into
        VolumeResult result;
    };
    const Case cases[] = {
        {"into the root", 0, kVolumeOk},
        {"one below the limit", kTreeDepthLimit - 1, kVolumeOk},
        {"at the limit", kTreeDepthLimit, kVolumeTooDeep},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // FolderLine(0) would still list TOP in the root but leave cluster 2 without a folder, so
        // at least one is built. The root case just enters none of them.
        std::string image = OpenVolume(FolderLine(std::max(c.depth, 1)).Image(), "make" + std::to_string(c.depth) + ".sav");
        for (int i = 0; i < c.depth; ++i) ASSERT_EQ(EnterFolderPath(&vol.folder, i == 0 ? "TOP" : "NEXT"), kVolumeOk);
        EXPECT_EQ(FolderDepth(vol.folder.volume, vol.folder.firstCluster), c.depth);
        Bytes before = ReadWholeFile(image);
        EXPECT_EQ(MakeDirectory(&vol.folder, name11), c.result);
        CloseImage(&vol);
        if (c.result != kVolumeOk) {
            // A refusal has to come before anything is written: the file must match byte for byte.
            EXPECT_EQ(ReadWholeFile(image), before);
        }
    }
}

TEST_F(TreeTest, AFolderMovesOnlyWhereItsTreeStaysWithinTheLimit)
{
    // TOP is a line of kTreeDepthLimit - 1 folders; a second tree in the root, two high, moves into it.
    FlatVolume v = FolderLine(kTreeDepthLimit - 1);
    // The line fills clusters 2 to kTreeDepthLimit, so PAIR takes the first cluster after it and
    // INNER the next.
    int pair = 2 + kTreeDepthLimit - 1;
    v.RootSlot(1, Slot("PAIR       ", 0x10, static_cast<uint16_t>(pair), 0));
    v.SetFat(pair, 0xFFF);
    DotEntries(&v, pair, 0);
    v.ClusterSlot(pair, 2, Slot("INNER      ", 0x10, static_cast<uint16_t>(pair + 1), 0));
    v.SetFat(pair + 1, 0xFFF);
    DotEntries(&v, pair + 1, pair);
    v.RootSlot(2, Slot("FILE    TXT", 0x20, 0, 0));
    OpenVolume(v.Image());
    int deepest = 2 + kTreeDepthLimit - 2;  // at depth kTreeDepthLimit - 1
    TreeSurvey survey;
    // Height counts the folder itself: PAIR with INNER gives 2, and TOP's line gives
    // kTreeDepthLimit - 1.
    ASSERT_EQ(SurveyTree(&vol.folder, 1, 0, &survey), kVolumeOk);
    EXPECT_EQ(survey.height, 2);
    ASSERT_EQ(SurveyTree(&vol.folder, 0, 0, &survey), kVolumeOk);
    EXPECT_EQ(survey.height, kTreeDepthLimit - 1);
    // The target's depth plus the moved tree's height decides. Two levels below depth
    // kTreeDepthLimit - 1 would end one past the limit; one folder further up they end exactly on
    // it.
    EXPECT_EQ(CheckFolderMove(&vol.folder, 1, deepest), kVolumeTooDeep);
    EXPECT_EQ(CheckFolderMove(&vol.folder, 1, deepest - 1), kVolumeOk);
    EXPECT_EQ(CheckFolderMove(&vol.folder, 2, deepest), kVolumeOk);  // a file
    // Slot 0 is TOP, and deepest lies inside it, so the move would cut the line off from the root
    // as a loop. This result wins although the height would not fit either.
    EXPECT_EQ(CheckFolderMove(&vol.folder, 0, deepest), kVolumeIntoItself);
    // The move itself has to obey the same rule as the check: PAIR stays in the root when refused,
    // and leaves it once the target is one level higher.
    EXPECT_EQ(RenameEntryTo(&vol.folder, 1, deepest, nullptr, nullptr, false), kVolumeTooDeep);
    EXPECT_GE(SlotNamed(&vol.folder, "PAIR"), 0);
    EXPECT_EQ(RenameEntryTo(&vol.folder, 1, deepest - 1, nullptr, nullptr, false), kVolumeOk);
    EXPECT_LT(SlotNamed(&vol.folder, "PAIR"), 0);
    CloseImage(&vol);
}

TEST_F(TreeTest, SurveyNamesTheFirstFlaggedEntryAndChangesNothing)
{
    FlatVolume v = NestedTree();
    // 0x21 is the archive bit 0x20 plus the read-only bit 0x01; cluster and size stay as
    // NestedTree set them.
    v.ClusterSlot(6, 2, Slot("C       TXT", 0x21, 10, 700));  // TOP/SUB/C.TXT read-only
    std::string image = OpenVolume(v.Image());
    ASSERT_EQ(EnterFolderPath(&vol.folder, "OUTER"), kVolumeOk);
    Bytes before = ReadWholeFile(image);
    TreeSurvey survey;
    ASSERT_EQ(SurveyTree(&vol.folder, SlotNamed(&vol.folder, "TOP"), kAttrReadOnly | kAttrHidden, &survey), kVolumeOk);
    // The path starts at the surveyed folder, so OUTER is not part of it. The height of 3 comes
    // from TOP, SUB and DEEP.
    EXPECT_EQ(survey.flagged, "TOP/SUB/C.TXT");
    EXPECT_EQ(survey.height, 3);
    EXPECT_EQ(vol.folder.firstCluster, 3);
    // The same survey is used again, so the path found before must be cleared when nothing
    // matches.
    ASSERT_EQ(SurveyTree(&vol.folder, SlotNamed(&vol.folder, "TOP"), kAttrSystem, &survey), kVolumeOk);
    EXPECT_EQ(survey.flagged, "");
    CloseImage(&vol);
    EXPECT_EQ(ReadWholeFile(image), before);
}

// Notice is a plain function with no parameter for test state, so the notices gather here, and a
// test has to clear the vector before it counts on it.
std::vector<std::string> Noticed;
void Notice(const std::string& image, const std::string& host) { Noticed.push_back(host.empty() ? image : image + " " + host); }

TEST_F(TreeTest, RemovalTellsEachFileAndFolderOnceItIsGone)
{
    OpenVolume(NestedTree().Image());
    ASSERT_EQ(EnterFolderPath(&vol.folder, "OUTER"), kVolumeOk);
    Noticed.clear();
    ASSERT_EQ(RemoveTree(&vol.folder, SlotNamed(&vol.folder, "TOP"), nullptr, Notice), kVolumeOk);
    // Entries go in slot order and a folder follows its contents: D.TXT, then DEEP, then SUB, and
    // only then B.TXT. A trailing slash tells folders from files, and the long-name slot gives no
    // notice.
    const std::vector<std::string> want = {"TOP/A.TXT", "TOP/SUB/C.TXT", "TOP/SUB/DEEP/D.TXT", "TOP/SUB/DEEP/",
                                           "TOP/SUB/", "TOP/B.TXT", "TOP/EMPTY/", "TOP/"};
    EXPECT_EQ(Noticed, want);
}

TEST_F(TreeTest, RefusesWhatIsNoFolder)
{
    OpenVolume(NestedTree().Image());
    struct Case {
        const char* what;
        int slot;
    };
    // The root holds KEEP.TXT in slot 0 and OUTER in slot 1, so slot 5 is free; 500 and -1 have to
    // be turned down by range.
    const Case cases[] = {{"a file", 0}, {"a free slot", 5}, {"beyond the directory", 500}, {"negative", -1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(RemoveTree(&vol.folder, c.slot, nullptr), kVolumeNotAFolder);
    }
    ASSERT_EQ(EnterFolderPath(&vol.folder, "OUTER"), kVolumeOk);
    // Both dot entries carry the folder attribute 0x10, so the attribute alone cannot rule them
    // out. Here "." leads to OUTER itself and ".." to the root.
    EXPECT_EQ(RemoveTree(&vol.folder, 0, nullptr), kVolumeNotAFolder);  // "."
    EXPECT_EQ(RemoveTree(&vol.folder, 1, nullptr), kVolumeNotAFolder);  // ".."
}

// A loop has to end as kVolumeImageBad, while a line without a loop that runs past the limit ends
// as kVolumeTooDeep. In both cases TOP stays.
TEST_F(TreeTest, DamagedTreesEndAndKeepTheFolderThatHoldsThem)
{
    struct Case {
        const char* what;
        int depth;          // folders nested in a line, cluster 2 the top
        int backTo;         // the deepest folder also names this cluster as a subfolder, 0 none
        VolumeResult result;
    };
    const Case cases[] = {
        {"a folder names itself", 1, 2, kVolumeImageBad},
        {"a subfolder names its grandparent", 3, 2, kVolumeImageBad},
        {"a subfolder names its parent", 4, 4, kVolumeImageBad},
        {"nested deeper than the limit", kTreeDepthLimit + 5, 0, kVolumeTooDeep},
        {"nested right to the limit", kTreeDepthLimit, 0, kVolumeOk},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FlatVolume v;
        v.RootSlot(0, Slot("TOP        ", 0x10, 2, 0));
        for (int i = 0; i < c.depth; ++i) {
            int cluster = 2 + i;
            v.SetFat(cluster, 0xFFF);
            DotEntries(&v, cluster, i == 0 ? 0 : cluster - 1);
            if (i + 1 < c.depth) v.ClusterSlot(cluster, 2, Slot("NEXT       ", 0x10, static_cast<uint16_t>(cluster + 1), 0));
        }
        int deepest = 2 + c.depth - 1;
        // The deepest folder has no NEXT, so its slot 2 is free for BACK. With depth 4 and backTo
        // 4 the folders fill clusters 2 to 5, and 5 names its parent 4.
        if (c.backTo != 0) v.ClusterSlot(deepest, 2, Slot("BACK       ", 0x10, static_cast<uint16_t>(c.backTo), 0));
        // The index comes from the address of c, which works only because c is a reference into
        // cases and not a copy.
        OpenVolume(v.Image(), std::string("loop") + std::to_string(&c - cases) + ".sav");
        std::string failed;
        EXPECT_EQ(RemoveTree(&vol.folder, 0, &failed), c.result);
        EXPECT_EQ(vol.folder.firstCluster, 0);
        bool gone = c.result == kVolumeOk;
        EXPECT_EQ(SlotNamed(&vol.folder, "TOP") < 0, gone);
        // Entry and cluster must agree: a TOP still listed while cluster 2 is free would point at
        // space open to reuse.
        EXPECT_EQ(FatGet(&vol, 2) == 0, gone);
        if (!gone) {
            EXPECT_FALSE(failed.empty());
        }
        CloseImage(&vol);
    }
}

TEST_F(TreeTest, FailureMidwayLeavesEveryFileNotYetRemovedWhole)
{
    // Writes of an undisturbed removal, to sweep over.
    OpenVolume(NestedTree().Image(), "count.sav");
    ASSERT_EQ(EnterFolderPath(&vol.folder, "OUTER"), kVolumeOk);
    // Counting starts after opening and entering, so write 1 is the first one RemoveTree makes.
    // The sweep below resets at the same point to make k mean the same write.
    ImageFaultsReset();
    ASSERT_EQ(RemoveTree(&vol.folder, 2, nullptr), kVolumeOk);
    long writes = ImageFaultPlan.writes;
    CloseImage(&vol);
    ASSERT_GT(writes, 4);

    const char* kFiles[] = {"/OUTER/TOP/A.TXT", "/OUTER/TOP/B.TXT", "/OUTER/TOP/SUB/C.TXT", "/OUTER/TOP/SUB/DEEP/D.TXT"};
    CheckedVolume before;
    FlatVolume fresh = NestedTree();
    ASSERT_EQ(CheckImageBytes(fresh.Image(), &before), 0);
    // Counts the runs that end with one to three of the four files left; without any, the sweep
    // would not have shown a removal cut off between files.
    int stoppedMidway = 0;
    for (long k = 1; k <= writes; ++k) {
        SCOPED_TRACE("write " + std::to_string(k) + " of " + std::to_string(writes));
        std::string image = OpenVolume(fresh.Image(), "k" + std::to_string(k) + ".sav");
        ASSERT_EQ(EnterFolderPath(&vol.folder, "OUTER"), kVolumeOk);
        ImageFaultsReset();
        ImageFaultPlan.failWriteAt = k;
        VolumeResult result = RemoveTree(&vol.folder, 2, nullptr);
        // The fault is lifted before closing, so it strikes the removal alone and the later steps
        // run undisturbed.
        ImageFaultsReset();
        EXPECT_EQ(result, kVolumeWriteFailed);
        EXPECT_EQ(vol.folder.firstCluster, 3);
        CloseImage(&vol);

        CheckedVolume after;
        ASSERT_EQ(CheckImageFile(image.c_str(), &after), 0);
        EXPECT_EQ(CheckProblems(after), 0u) << DescribeCheck(after);
        EXPECT_EQ(after.tableCopyDifferences, 0) << DescribeCheck(after);
        int left = 0;
        for (const char* file : kFiles) {
            const CheckedEntry* now = FindChecked(after, file);
            // A missing file was already removed, which is fine. One still listed must have all
            // its bytes, so no chain may be cut while its entry stands.
            if (now == nullptr) continue;
            ++left;
            EXPECT_EQ(CheckedFileData(after, *now), CheckedFileData(before, *FindChecked(before, file))) << file;
        }
        if (left > 0 && left < 4) ++stoppedMidway;

        // What the failure left is removed by a second run.
        ASSERT_EQ(OpenImage(&vol, image.c_str()), kVolumeOk);
        ASSERT_EQ(EnterFolderPath(&vol.folder, "OUTER"), kVolumeOk);
        int top = SlotNamed(&vol.folder, "TOP");
        // TOP must still be listed even when the very last write failed, or a second run would
        // have nothing to start from.
        ASSERT_GE(top, 0);
        EXPECT_EQ(RemoveTree(&vol.folder, top, nullptr), kVolumeOk);
        EXPECT_TRUE(DirectoryIsEmpty(&vol, 3));
        CloseImage(&vol);
    }
    EXPECT_GT(stoppedMidway, 0);
}

}  // namespace
