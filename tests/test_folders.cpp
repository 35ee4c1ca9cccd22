// Making and removing folders, attributes, the volume label, a file's bytes.
#include "support.h"

#include "volume/entry_edit.h"
#include "volume/folders.h"
#include "volume/path.h"

namespace {

// The tests lay out a diskette image in memory with FlatVolume, turn it into a file with
// OpenVolume, then work on `vol` through the folder functions. Where a change must have reached
// the disk, Reopen comes before the checks, so that they read the file and not what the open
// volume still holds in memory.
class FolderTest : public TempDirTest {
protected:
    int SlotOf(const char* shown) { return SlotNamed(&vol.folder, shown); }
    std::string Reopen(const std::string& path)
    {
        // The same `vol` is opened again, so it has to be closed first. EXPECT_EQ is used because
        // ASSERT_EQ cannot return from a function that yields a string. Capturing stderr keeps
        // what OpenImage prints out of the test's output.
        CloseImage(&vol);
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(OpenImage(&vol, path.c_str()), kVolumeOk);
        ::testing::internal::GetCapturedStderr();
        return path;
    }
};

TEST_F(FolderTest, NewFolderHoldsDotEntriesAndTakesOneCluster)
{
    FlatVolume v;
    v.RootSlot(0, Slot("SUB        ", 0x10, 5, 0));
    // 0xFFF ends a FAT12 chain, so SUB is one cluster long and has 30 of its 32 slots left for
    // INNER.
    v.SetFat(5, 0xFFF);
    v.ClusterSlot(5, 0, Slot(".          ", 0x10, 5, 0));
    v.ClusterSlot(5, 1, Slot("..         ", 0x10, 0, 0));
    std::string image = OpenVolume(v.Image());
    const uint8_t kTop[] = "TOP        ";
    const uint8_t kInner[] = "INNER      ";
    ASSERT_EQ(MakeDirectory(&vol.folder, kTop), kVolumeOk);
    EXPECT_EQ(MakeDirectory(&vol.folder, kTop), kVolumeExists);
    ASSERT_EQ(EnterDirectory(&vol.folder, 0), kVolumeOk);
    ASSERT_EQ(MakeDirectory(&vol.folder, kInner), kVolumeOk);
    Reopen(image);
    struct Expect {
        const char* parent;  // entered from the root, "" for the root
        const char* name;
        uint16_t dotDot;     // the parent's first cluster
    };
    // A folder whose parent is the root stores 0 in "..", because the root has no cluster number;
    // INNER, made inside SUB, must store SUB's cluster 5.
    const Expect made[] = {{"", "TOP", 0}, {"SUB", "INNER", 5}};
    for (const Expect& m : made) {
        SCOPED_TRACE(m.name);
        LoadDirectory(&vol.folder, 0);
        if (*m.parent) {
            ASSERT_EQ(EnterFolderPath(&vol.folder, m.parent), kVolumeOk);
        }
        int slot = SlotOf(m.name);
        ASSERT_GE(slot, 0);
        DirEntry e = ReadDirEntry(&vol.folder, slot);
        EXPECT_EQ(e.attribute, 0x10);
        EXPECT_EQ(e.size, 0u);
        EXPECT_EQ(FatGet(&vol, e.firstCluster), 0xFFF);
        ASSERT_EQ(EnterDirectory(&vol.folder, slot), kVolumeOk);
        DirEntry dot = ReadDirEntry(&vol.folder, 0), dotDot = ReadDirEntry(&vol.folder, 1);
        EXPECT_TRUE(IsDotEntry(dot));
        EXPECT_EQ(dot.firstCluster, e.firstCluster);
        EXPECT_TRUE(IsDotDotEntry(dotDot));
        EXPECT_EQ(dotDot.firstCluster, m.dotDot);
        // A first name byte of 0 ends a directory. Slot 2 must hold it, or whatever the cluster
        // contained earlier would be listed as files.
        EXPECT_EQ(ReadDirEntry(&vol.folder, 2).name[0], 0);
        EXPECT_EQ(dot.date, e.date);
    }
}

TEST_F(FolderTest, MakingAFolderThatCannotBeMadeChangesNothing)
{
    struct FullCase {
        const char* what;
        bool rootFull;
        VolumeResult result;
    };
    const FullCase cases[] = {
        {"no free cluster", false, kVolumeNoSpace},
        {"root full", true, kVolumeNoSlot},
    };
    for (const FullCase& c : cases) {
        SCOPED_TRACE(c.what);
        FlatVolume v;
        // 0xFF7 is FAT12's mark for a bad cluster, so with 2 to 714 all marked nothing is left to
        // allocate, while the root still has free slots. In the other case the clusters are free
        // and the 112 root slots are used up.
        for (int n = 2; n <= 714; ++n) v.SetFat(n, c.rootFull ? 0 : 0xFF7);
        for (int i = 0; c.rootFull && i < 112; ++i) {
            char name[12];
            std::snprintf(name, sizeof name, "F%03d    TXT", i);
            v.RootSlot(i, Slot(name, 0x20, 0, 0));
        }
        std::string image = OpenVolume(v.Image());
        Bytes before = ReadWholeFile(image);
        const uint8_t kName[] = "NEW        ";
        EXPECT_EQ(MakeDirectory(&vol.folder, kName), c.result);
        // Comparing the whole file shows up a cluster that was claimed, or a table that was
        // written, before the lack of a slot was noticed.
        EXPECT_EQ(ReadWholeFile(image), before);
        EXPECT_LT(SlotOf("NEW"), 0);
        CloseImage(&vol);
    }
}

TEST_F(FolderTest, OnlyEmptyFoldersAreRemovedWithTheirLongNames)
{
    FlatVolume v;
    v.RootSlot(0, Slot("\x41LONGNAMEX", 0x0F, 0, 0));  // a long-name slot in front of EMPTY
    v.RootSlot(1, Slot("EMPTY      ", 0x10, 5, 0));
    v.RootSlot(2, Slot("FULL       ", 0x10, 6, 0));
    v.RootSlot(3, Slot("FILE    TXT", 0x20, 0, 0));
    v.SetFat(5, 0xFFF);
    v.SetFat(6, 0xFFF);
    v.ClusterSlot(5, 0, Slot(".          ", 0x10, 5, 0));
    v.ClusterSlot(5, 1, Slot("..         ", 0x10, 0, 0));
    v.ClusterSlot(5, 2, Slot("\xE5OLD    TXT", 0x20, 0, 0));  // deleted: still empty
    v.ClusterSlot(6, 0, Slot(".          ", 0x10, 6, 0));
    v.ClusterSlot(6, 1, Slot("..         ", 0x10, 0, 0));
    v.ClusterSlot(6, 2, Slot("KEPT    TXT", 0x20, 0, 0));
    std::string image = OpenVolume(v.Image());
    EXPECT_EQ(RemoveDirectory(&vol.folder, SlotOf("FULL")), kVolumeNotEmpty);
    EXPECT_EQ(RemoveDirectory(&vol.folder, SlotOf("FILE.TXT")), kVolumeNotAFolder);
    ASSERT_EQ(EnterDirectory(&vol.folder, SlotOf("EMPTY")), kVolumeOk);
    EXPECT_EQ(RemoveDirectory(&vol.folder, 0), kVolumeNotAFolder);  // "."
    EXPECT_EQ(RemoveDirectory(&vol.folder, 1), kVolumeNotAFolder);  // ".."
    // Slot numbers belong to the loaded folder: slot 1 was ".." a line ago and is EMPTY once the
    // root is loaded again.
    LoadDirectory(&vol.folder, 0);
    ASSERT_EQ(RemoveDirectory(&vol.folder, 1), kVolumeOk);
    Reopen(image);
    // 0xE5 marks a deleted entry. Slot 0 is the long-name slot, which must go with its folder or
    // it would stay behind without an owner.
    EXPECT_EQ(ReadDirEntry(&vol.folder, 0).name[0], 0xE5);
    EXPECT_EQ(ReadDirEntry(&vol.folder, 1).name[0], 0xE5);
    EXPECT_EQ(FatGet(&vol, 5), 0);
    EXPECT_EQ(FatGet(&vol, 6), 0xFFF);
}

// A folder's link count counts its folders: not ".", "..", deleted entries,
// long-name slots, files or the label, and across every cluster of its chain.
TEST_F(FolderTest, SubfoldersAreCountedAcrossTheChain)
{
    FlatVolume v;
    v.RootSlot(0, Slot("DISK       ", 0x08, 0, 0));
    v.RootSlot(1, Slot("SUB        ", 0x10, 5, 0));
    v.RootSlot(2, Slot("\xE5GONE      ", 0x10, 0, 0));
    v.RootSlot(3, Slot("FILE    TXT", 0x20, 0, 0));
    v.RootSlot(4, Slot("OTHER      ", 0x10, 9, 0));
    v.SetFat(5, 6);
    v.SetFat(6, 0xFFF);
    v.SetFat(9, 0xFFF);
    v.ClusterSlot(5, 0, Slot(".          ", 0x10, 5, 0));
    v.ClusterSlot(5, 1, Slot("..         ", 0x10, 0, 0));
    v.ClusterSlot(5, 2, Slot("A          ", 0x10, 10, 0));
    v.ClusterSlot(5, 3, Slot("B       TXT", 0x20, 0, 0));
    // Slots 4 to 31 fill up the 32 entries of cluster 5. Left at 0 they would end the directory
    // there and C in cluster 6 would not be reached. They keep the folder attribute 0x10, so
    // counting by attribute alone would give too many.
    for (int i = 4; i < 32; ++i) v.ClusterSlot(5, i, Slot("\xE5X         ", 0x10, 0, 0));
    v.ClusterSlot(6, 0, Slot("LONGNAME   ", 0x0F, 0, 0));
    v.ClusterSlot(6, 1, Slot("C          ", 0x10, 11, 0));
    v.ClusterSlot(9, 0, Slot(".          ", 0x10, 9, 0));
    v.ClusterSlot(9, 1, Slot("..         ", 0x10, 0, 0));
    OpenVolume(v.Image());
    EXPECT_EQ(CountSubfolders(&vol, 0), 2);  // SUB and OTHER
    EXPECT_EQ(CountSubfolders(&vol, 5), 2);  // A, and C in the second cluster
    EXPECT_EQ(CountSubfolders(&vol, 9), 0);
    EXPECT_EQ(CountSubfolders(&vol, 700), 0);  // not a folder's chain
}

TEST_F(FolderTest, AttributesChangeOnlyTheUserBits)
{
    FlatVolume v;
    v.RootSlot(0, Slot("LABEL      ", 0x08, 0, 0));
    v.RootSlot(1, Slot("FILE    TXT", 0x20, 0, 0));
    v.RootSlot(2, Slot("DIR        ", 0x10, 5, 0));
    v.SetFat(5, 0xFFF);
    std::string image = OpenVolume(v.Image());
    // 0x20 with R 0x01, H 0x02 and S 0x04 added is 0x27; bits 0x08 and 0x10 of the 0xFF asked for
    // must be dropped, or the file would turn into a label or a folder.
    EXPECT_EQ(SetEntryAttributes(&vol.folder, 1, 0xFF, 0), kVolumeOk);      // only R H S A get set
    EXPECT_EQ(SetEntryAttributes(&vol.folder, 2, kAttrHidden, 0xFF & ~kAttrHidden), kVolumeOk);  // the folder bit stays
    EXPECT_EQ(SetEntryAttributes(&vol.folder, 0, kAttrHidden, 0), kVolumeRefused);
    Reopen(image);
    EXPECT_EQ(ReadDirEntry(&vol.folder, 1).attribute, 0x27);
    EXPECT_EQ(ReadDirEntry(&vol.folder, 2).attribute, 0x12);
    EXPECT_EQ(ReadDirEntry(&vol.folder, 0).attribute, 0x08);
}

TEST_F(FolderTest, LabelIsSetInTheRootAndTheBootSector)
{
    struct LabelCase {
        const char* what;
        bool labelEntry;  // the root has a label entry already
        bool bootRecord;  // sector 0 holds an extended boot record
        int labelSlot;
    };
    const LabelCase cases[] = {
        {"entry and boot record", true, true, 1},
        {"no entry: one is made in the first free slot", false, true, 0},
        {"no boot record: sector 0 untouched", true, false, 1},
    };
    for (const LabelCase& c : cases) {
        SCOPED_TRACE(c.what);
        FlatVolume v;
        if (c.labelEntry) v.RootSlot(1, Slot("OLD LABEL  ", 0x08, 0, 0));
        v.RootSlot(c.labelEntry ? 0 : 1, Slot("FILE    TXT", 0x20, 0, 0));
        if (c.bootRecord) {
            // Byte 38 with 0x29 says that the extended boot record is there; its 11-byte label
            // starts at byte 43.
            v.SectorPtr(0)[38] = 0x29;
            std::memcpy(v.SectorPtr(0) + 43, "OLD LABEL  ", 11);
        }
        // A deleted entry in slot 0, ahead of FILE in slot 1, makes slot 0 the first free one,
        // which is where labelSlot expects the new label.
        if (!c.labelEntry) v.RootSlot(0, Slot("\xE5GONE   TXT", 0x20, 0, 0));
        std::string image = OpenVolume(v.Image());
        uint8_t boot[512];
        ASSERT_EQ(ReadSector(&vol.image, 0, boot), 0);
        const uint8_t kLabel[] = "NEW DISK   ";
        ASSERT_EQ(SetVolumeLabel(&vol.folder, kLabel), kVolumeOk);
        Reopen(image);
        uint8_t label[11];
        ASSERT_EQ(ReadVolumeLabel(&vol.folder, label), 0);
        EXPECT_EQ(std::memcmp(label, kLabel, 11), 0);
        EXPECT_EQ(ReadDirEntry(&vol.folder, c.labelSlot).attribute, 0x08);
        uint8_t after[512];
        ASSERT_EQ(ReadSector(&vol.image, 0, after), 0);
        if (c.bootRecord) {
            EXPECT_EQ(std::memcmp(after + 43, kLabel, 11), 0);
        } else {
            EXPECT_EQ(std::memcmp(after, boot, 512), 0);
        }
        CloseImage(&vol);
    }
}

TEST_F(FolderTest, FileBytesFollowTheChainUpToTheSize)
{
    FlatVolume v;
    v.RootSlot(0, Slot("WHOLE   BIN", 0x20, 2, 1500));
    v.RootSlot(1, Slot("SHORT   BIN", 0x20, 4, 3000));  // its chain ends after one cluster
    v.SetFat(2, 3);
    v.SetFat(3, 0xFFF);
    v.SetFat(4, 0xFFF);
    // Clusters 2 and 3 lie next to each other, so 2,048 bytes written from the start of cluster 2
    // fill both.
    for (int i = 0; i < 2048; ++i) v.ClusterPtr(2)[i] = static_cast<uint8_t>(i * 7);
    std::memset(v.ClusterPtr(4), 0x44, 1024);
    OpenVolume(v.Image());
    std::vector<uint8_t> bytes;
    ASSERT_EQ(ReadEntryBytes(&vol, ReadDirEntry(&vol.folder, 0), &bytes), 0);
    ASSERT_EQ(bytes.size(), 1500u);
    for (int i = 0; i < 1500; ++i) ASSERT_EQ(bytes[i], static_cast<uint8_t>(i * 7)) << i;
    // The return value 1 tells that the chain ended before 3,000 bytes were read. The vector still
    // gets the 1,024 there were, in place of the 1,500 from the call before.
    EXPECT_EQ(ReadEntryBytes(&vol, ReadDirEntry(&vol.folder, 1), &bytes), 1);
    EXPECT_EQ(bytes.size(), 1024u);
}

}  // namespace
