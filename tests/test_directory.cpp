// Directory slots, loading with absent sectors, counts, entering and leaving, and growing a subdirectory.
#include "support.h"

namespace {

class DirectoryTest : public TempDirTest {};

// Packed FAT date: years since 1980 from bit 9, month from bit 5, day in the low five bits. 21, 3
// and 14 give 0x2A6E.
const uint16_t kDate = (21 << 9) | (3 << 5) | 14;   // 2001/03/14
// Packed FAT time: hours from bit 11, minutes from bit 5, then seconds halved, so 21 stands for 42
// seconds. The value is 0x6CB5.
const uint16_t kTime = (13 << 11) | (37 << 5) | 21;  // 13:37:42

TEST_F(DirectoryTest, SlotDecodesAndEncodesUnchanged)
{
    FlatVolume v;
    auto slot = Slot("README  TXT", 0x20, 5, 700, kDate, kTime);
    // Gives bytes 12 to 21 the values 0xAC to 0xB5, so the 32-byte comparison at the end fails if
    // writing the entry back clears or moves them.
    for (int i = 12; i < 22; ++i) slot[i] = static_cast<uint8_t>(0xA0 + i);
    v.RootSlot(0, slot);
    OpenVolume(v.Image());
    DirEntry e = ReadDirEntry(&vol.folder, 0);
    EXPECT_EQ(0, std::memcmp(e.name, "README  ", 8));
    EXPECT_EQ(0, std::memcmp(e.extension, "TXT", 3));
    EXPECT_EQ(e.attribute, 0x20);
    EXPECT_EQ(e.date, kDate);
    EXPECT_EQ(e.time, kTime);
    EXPECT_EQ(e.firstCluster, 5);
    EXPECT_EQ(e.size, 700u);
    WriteDirEntry(&vol.folder, e, 0);
    EXPECT_EQ(0, std::memcmp(vol.folder.DirectoryBuffer, slot.data(), 32));
}

TEST_F(DirectoryTest, WritingKeepsBytesTwelveToTwentyOne)
{
    FlatVolume v;
    auto longName = Slot("\x41" "a\0b\0c\0d\0e", 0x0F, 0, 0xFFFFFFFF);
    longName[13] = 0x5C;  // checksum byte of a long-name entry
    v.RootSlot(3, longName);
    OpenVolume(v.Image());
    DirEntry e = ReadDirEntry(&vol.folder, 3);
    std::memcpy(e.name, "NEW     ", 8);
    std::memcpy(e.extension, "BIN", 3);
    e.attribute = 0;
    WriteDirEntry(&vol.folder, e, 3);
    const uint8_t* p = vol.folder.DirectoryBuffer + 3 * 32;
    EXPECT_EQ(0, std::memcmp(p, "NEW     BIN", 11));
    // The slot has turned from a long-name slot into a plain file, yet bytes 12 to 21, with 0x5C
    // at 13, must be those of the old slot.
    EXPECT_EQ(0, std::memcmp(p + 12, longName.data() + 12, 10));
}

TEST_F(DirectoryTest, SlotsOutsideTheBufferAreEndMarkers)
{
    FlatVolume v;
    v.RootSlot(111, Slot("LAST    TXT", 0, 0, 1));
    OpenVolume(v.Image());
    EXPECT_EQ(ReadDirEntry(&vol.folder, 111).size, 1u);
    // One past the end, below zero and far beyond. A read gives a first name byte of 0, the end
    // marker, so a scan that runs over the edge stops there.
    for (int outside : {112, -1, 100000}) {
        DirEntry e = ReadDirEntry(&vol.folder, outside);
        EXPECT_EQ(e.name[0], 0) << outside;
        e.name[0] = 'X';
        WriteDirEntry(&vol.folder, e, outside);  // must not write anywhere
    }
}

TEST_F(DirectoryTest, AbsentRootSectorReadsAsEndOfDirectory)
{
    FlatVolume v;
    for (int i = 0; i < 20; ++i) {
        char name[12];
        std::snprintf(name, sizeof name, "FILE%04dTXT", i);
        v.RootSlot(i, Slot(name, 0x20, 0, 0));
    }
    // The files fill slots 0 to 19, and a 512-byte sector holds 16 slots, so the last four are
    // lost with sector 8. Its zeros read as an end marker at slot 16, and the count stops at 16
    // files.
    OpenVolume(v.Image({8}));  // slots 16 to 31 lie in sector 8
    EXPECT_EQ(ReadDirEntry(&vol.folder, 15).name[0], 'F');
    EXPECT_EQ(ReadDirEntry(&vol.folder, 16).name[0], 0);
    EXPECT_EQ(ReadDirEntry(&vol.folder, 32).name[0], 0);
    EXPECT_EQ(DirectoryCounts(&vol.folder).files, 16);
}

struct CountCase {
    const char* what;
    std::vector<std::array<uint8_t, 32>> slots;
    int files;
    int directories;
};

TEST_F(DirectoryTest, CountsFollowTheScanningRules)
{
    auto deleted = Slot("\xE5OLD    TXT", 0x20, 0, 0);
    // A scan passes over 0xE5 and long-name slots, leaves out labels and stops at a first byte of
    // 0: in the end-marker case five files count and G in slot 6 does not. Attribute 0x27
    // (read-only, hidden, system, archive) still makes a file.
    const CountCase cases[] = {
        {"empty", {}, 0, 0},
        {"files, subdirectory, label",
         {Slot("VOLUME  LBL", 0x08, 0, 0), Slot("A       TXT", 0x20, 0, 0), Slot("SUB        ", 0x10, 0, 0),
          Slot("HIDDEN  SYS", 0x27, 0, 0)},
         2, 1},
        {"long-name and deleted slots are not counted",
         {Slot("Ab\0c\0d\0e\0f\0", 0x0F, 0, 0), deleted, Slot("B       TXT", 0, 0, 0)}, 1, 0},
        {"end marker hides later slots",
         {Slot("A       TXT", 0, 0, 0), Slot("B       TXT", 0, 0, 0), Slot("C       TXT", 0, 0, 0),
          Slot("D       TXT", 0, 0, 0), Slot("E       TXT", 0, 0, 0), Slot("\0          ", 0, 0, 0),
          Slot("G       TXT", 0, 0, 0)},
         5, 0},
        {"directory and label bits together count as a directory", {Slot("ODD        ", 0x18, 0, 0)}, 0, 1},
    };
    for (const CountCase& c : cases) {
        SCOPED_TRACE(c.what);
        FlatVolume v;
        for (size_t i = 0; i < c.slots.size(); ++i) v.RootSlot(static_cast<int>(i), c.slots[i]);
        OpenVolume(v.Image());
        DirectoryCountValues counts = DirectoryCounts(&vol.folder);
        EXPECT_EQ(counts.files, c.files);
        EXPECT_EQ(counts.directories, c.directories);
        // No case sets a table entry, so the 713 data clusters stay free: 713 * 1024 = 730112. The
        // total below is 715 * 1024, two clusters more.
        EXPECT_EQ(counts.freeBytes, 730112);
        EXPECT_EQ(counts.totalBytes, 732160);
        CloseImage(&vol);
    }
}

// Root: SUB (cluster 10) -> INNER (cluster 12). SUB: deleted slot 0, "." slot 1, ".." slot 2.
FlatVolume TwoLevelVolume()
{
    FlatVolume v;
    v.RootSlot(0, Slot("DISK    LBL", 0x08, 0, 0));
    v.RootSlot(1, Slot("FILE    TXT", 0x20, 0, 0));
    v.RootSlot(2, Slot("SUB        ", 0x10, 10, 0));
    v.SetFat(10, 0xFFF);
    // The deleted slot pushes "." and ".." to slots 1 and 2, so going up works only if ".." is
    // found by name and not at a fixed position.
    v.ClusterSlot(10, 0, Slot("\xE5GONE   TXT", 0x20, 0, 0));
    v.ClusterSlot(10, 1, Slot(".          ", 0x10, 10, 0));
    v.ClusterSlot(10, 2, Slot("..         ", 0x10, 0, 0));
    v.ClusterSlot(10, 3, Slot("A       TXT", 0x20, 0, 0));
    v.ClusterSlot(10, 4, Slot("Bl\0o\0n\0g\0n\0", 0x0F, 0, 0));
    v.ClusterSlot(10, 5, Slot("B       TXT", 0x20, 0, 0));
    v.ClusterSlot(10, 6, Slot("INNER      ", 0x10, 12, 0));
    v.SetFat(12, 0xFFF);
    v.ClusterSlot(12, 0, Slot(".          ", 0x10, 12, 0));
    v.ClusterSlot(12, 1, Slot("..         ", 0x10, 10, 0));
    return v;
}

TEST_F(DirectoryTest, EnterAndGoUp)
{
    OpenVolume(TwoLevelVolume().Image());
    EXPECT_NE(GoUp(&vol.folder), kVolumeOk);                 // the root has no ".."
    EXPECT_FALSE(vol.folder.inSubdirectory);
    EXPECT_NE(EnterDirectory(&vol.folder, 1), kVolumeOk);      // a file
    EXPECT_NE(EnterDirectory(&vol.folder, 0), kVolumeOk);      // a volume label
    EXPECT_EQ(vol.folder.entryCount, 112);

    ASSERT_EQ(EnterDirectory(&vol.folder, 2), kVolumeOk);
    EXPECT_TRUE(vol.folder.inSubdirectory);
    EXPECT_EQ(vol.folder.firstCluster, 10);
    // One cluster of 1024 bytes holds 32 slots of 32 bytes.
    EXPECT_EQ(vol.folder.entryCount, 32);
    DirectoryCountValues counts = DirectoryCounts(&vol.folder);
    EXPECT_EQ(counts.files, 2);
    // The dot entries count as directories too: ".", ".." and INNER make 3.
    EXPECT_EQ(counts.directories, 3);
    EXPECT_NE(EnterDirectory(&vol.folder, 1), kVolumeOk);      // "." changes nothing
    EXPECT_EQ(vol.folder.firstCluster, 10);

    ASSERT_EQ(EnterDirectory(&vol.folder, 6), kVolumeOk);
    EXPECT_EQ(vol.folder.firstCluster, 12);
    ASSERT_EQ(GoUp(&vol.folder), kVolumeOk);
    EXPECT_EQ(vol.folder.firstCluster, 10);
    ASSERT_EQ(GoUp(&vol.folder), kVolumeOk);                 // ".." in slot 2, after a deleted slot 0
    EXPECT_FALSE(vol.folder.inSubdirectory);
    EXPECT_EQ(vol.folder.firstCluster, 0);
    EXPECT_EQ(vol.folder.entryCount, 112);
    // Finding SUB in slot 2 again shows that the root's slots were loaded back, not just the state
    // fields.
    EXPECT_EQ(ReadDirEntry(&vol.folder, 2).firstCluster, 10);
}

TEST_F(DirectoryTest, EnteringDamagedDirectories)
{
    FlatVolume v;
    v.RootSlot(0, Slot("FAR        ", 0x10, 800, 0));   // beyond the table
    v.RootSlot(1, Slot("ONE        ", 0x10, 1, 0));     // a reserved entry
    // The chain returns to 20, so loading has to stop at the first repeated cluster; 20 and 21
    // then give 64 slots. Without that stop, entering would not end.
    v.RootSlot(2, Slot("LOOP       ", 0x10, 20, 0));    // 20 -> 21 -> 20
    v.SetFat(20, 21);
    v.SetFat(21, 20);
    v.ClusterSlot(20, 0, Slot("..         ", 0x10, 0, 0));
    v.RootSlot(3, Slot("HOLE       ", 0x10, 30, 0));    // 30 -> 31, cluster 31 absent
    v.SetFat(30, 31);
    v.SetFat(31, 0xFFF);
    // With all 32 slots of cluster 30 in use there is no end marker in it, so the scan runs on
    // into cluster 31 and stops at its first zero slot, after 32 files.
    for (int i = 0; i < 32; ++i) v.ClusterSlot(30, i, Slot("X       TXT", 0, 0, 0));
    OpenVolume(v.Image());

    EXPECT_NE(EnterDirectory(&vol.folder, 0), kVolumeOk);
    EXPECT_NE(EnterDirectory(&vol.folder, 1), kVolumeOk);
    EXPECT_EQ(vol.folder.entryCount, 112);

    ASSERT_EQ(EnterDirectory(&vol.folder, 2), kVolumeOk);
    EXPECT_EQ(vol.folder.entryCount, 64);
    ASSERT_EQ(GoUp(&vol.folder), kVolumeOk);

    ASSERT_EQ(EnterDirectory(&vol.folder, 3), kVolumeOk);
    EXPECT_EQ(vol.folder.entryCount, 64);
    EXPECT_EQ(ReadDirEntry(&vol.folder, 31).name[0], 'X');
    EXPECT_EQ(ReadDirEntry(&vol.folder, 32).name[0], 0);  // the absent cluster reads as zeros
    EXPECT_EQ(DirectoryCounts(&vol.folder).files, 32);
}

// A ".." whose first cluster names no data cluster cannot be followed; going
// up then lands in the root instead of refusing, which would leave no way out.
TEST_F(DirectoryTest, GoUpThroughADotDotOutsideTheDataAreaReachesTheRoot)
{
    struct ParentCase {
        const char* what;
        uint16_t parent;
    };
    // Data clusters run from 2 to 714, so 1 and 715 lie just outside either end. 0 is not in the
    // table because it is the regular way to name the root.
    const ParentCase cases[] = {
        {"beyond the table", 800},
        {"reserved entry 1", 1},
        {"one past the last cluster", 715},
        {"end-of-chain value", 0xFFF},
        {"largest value", 0xFFFF},
    };
    for (const ParentCase& c : cases) {
        SCOPED_TRACE(c.what);
        FlatVolume v;
        v.RootSlot(0, Slot("OUTER      ", 0x10, 10, 0));
        v.SetFat(10, 0xFFF);
        v.ClusterSlot(10, 0, Slot(".          ", 0x10, 10, 0));
        v.ClusterSlot(10, 1, Slot("..         ", 0x10, 0, 0));
        v.ClusterSlot(10, 2, Slot("INNER      ", 0x10, 12, 0));
        v.SetFat(12, 0xFFF);
        v.ClusterSlot(12, 0, Slot(".          ", 0x10, 12, 0));
        v.ClusterSlot(12, 1, Slot("..         ", 0x10, c.parent, 0));
        OpenVolume(v.Image());
        ASSERT_EQ(EnterDirectory(&vol.folder, 0), kVolumeOk);
        ASSERT_EQ(EnterDirectory(&vol.folder, 2), kVolumeOk);
        // Starting two levels down tells the fallback apart from a normal step up, which would
        // stop in OUTER at cluster 10.
        ASSERT_EQ(vol.folder.firstCluster, 12);
        EXPECT_EQ(GoUp(&vol.folder), kVolumeOk);
        EXPECT_FALSE(vol.folder.inSubdirectory);
        EXPECT_EQ(vol.folder.firstCluster, 0);
        EXPECT_EQ(vol.folder.entryCount, 112);
        EXPECT_EQ(0, std::memcmp(ReadDirEntry(&vol.folder, 0).name, "OUTER   ", 8));
        EXPECT_NE(GoUp(&vol.folder), kVolumeOk);  // and no further
        CloseImage(&vol);
    }
}

TEST_F(DirectoryTest, ExtendDirectoryLinksTheLowestFreeCluster)
{
    FlatVolume v;
    v.RootSlot(0, Slot("SUB        ", 0x10, 20, 0));
    v.SetFat(20, 0xFFF);
    for (int i = 0; i < 32; ++i) v.ClusterSlot(20, i, Slot("F       TXT", 0, 0, 0));
    OpenVolume(v.Image());
    ASSERT_EQ(EnterDirectory(&vol.folder, 0), kVolumeOk);
    ASSERT_EQ(ExtendDirectory(&vol.folder, 20), kVolumeOk);
    // Only cluster 20 is in use, so 2 is the lowest free one: the chain becomes 20 -> 2, and 2
    // takes the end mark.
    EXPECT_EQ(FatGet(&vol, 20), 2);
    EXPECT_EQ(FatGet(&vol, 2), 0xFFF);
    EXPECT_EQ(vol.folder.entryCount, 64);
    for (int i = 32; i < 64; ++i) {
        // The pointer is read from the folder after the extension, not kept from before it. The
        // new slots must be zero, since stale bytes would read as entries behind the full first
        // cluster.
        const uint8_t* p = vol.folder.DirectoryBuffer + 32 * i;
        for (int b = 0; b < 32; ++b) ASSERT_EQ(p[b], 0) << "slot " << i;
    }
    EXPECT_EQ(ReadDirEntry(&vol.folder, 31).name[0], 'F');
}

TEST_F(DirectoryTest, ExtendDirectoryWithoutAFreeClusterChangesNothing)
{
    FlatVolume v;
    v.RootSlot(0, Slot("SUB        ", 0x10, 20, 0));
    for (int c = 2; c <= 714; ++c) v.SetFat(c, 0xFF7);
    // Has to follow the loop, which also marks cluster 20. 0xFF7 is the bad-cluster mark: it is
    // not zero, so no cluster counts as free, while 20 needs an end mark for SUB to load as one
    // cluster.
    v.SetFat(20, 0xFFF);
    OpenVolume(v.Image());
    ASSERT_EQ(EnterDirectory(&vol.folder, 0), kVolumeOk);
    uint8_t before[kFatBytes];
    std::memcpy(before, vol.table, kFatBytes);
    uint8_t* buffer = vol.folder.DirectoryBuffer;
    EXPECT_EQ(ExtendDirectory(&vol.folder, 20), kVolumeNoSpace);
    EXPECT_EQ(0, std::memcmp(before, vol.table, kFatBytes));
    EXPECT_EQ(vol.folder.DirectoryBuffer, buffer);
    EXPECT_EQ(vol.folder.entryCount, 32);
}

TEST_F(DirectoryTest, RootIsNeverExtended)
{
    OpenVolume({});
    // The refusal has nothing to do with space: 713 clusters are free, and the status is
    // kVolumeNoSlot, not kVolumeNoSpace.
    EXPECT_EQ(ExtendDirectory(&vol.folder, 0), kVolumeNoSlot);
    EXPECT_EQ(vol.folder.entryCount, 112);
    EXPECT_EQ(CountFreeClusters(&vol), 713);
}

TEST_F(DirectoryTest, FlushWritesASubdirectoryAlongItsChain)
{
    FlatVolume v;
    v.RootSlot(0, Slot("SUB        ", 0x10, 40, 0));
    v.SetFat(40, 0xFFF);
    std::string path = OpenVolume(v.Image());
    ASSERT_EQ(EnterDirectory(&vol.folder, 0), kVolumeOk);
    ASSERT_EQ(ExtendDirectory(&vol.folder, 40), kVolumeOk);
    DirEntry e = ReadDirEntry(&vol.folder, 40);
    std::memcpy(e.name, "GROWN   ", 8);
    std::memcpy(e.extension, "TXT", 3);
    // Slot 40 starts at byte 1280, in the second cluster. The extension linked cluster 2, so the
    // chain is 40 -> 2, and a flush that went on to cluster 41 instead would lose this entry.
    WriteDirEntry(&vol.folder, e, 40);
    ASSERT_EQ(FlushVolume(&vol.folder), 0);
    CloseImage(&vol);

    ::testing::internal::CaptureStderr();
    ASSERT_EQ(OpenImage(&vol, path.c_str()), kVolumeOk);
    ::testing::internal::GetCapturedStderr();
    ASSERT_EQ(EnterDirectory(&vol.folder, 0), kVolumeOk);
    EXPECT_EQ(vol.folder.entryCount, 64);
    EXPECT_EQ(0, std::memcmp(ReadDirEntry(&vol.folder, 40).name, "GROWN   ", 8));
}

// Which slots hold an entry, which is the label, and which are the user's files and folders.
TEST(DirectoryEntryKinds, LiveLabelAndUserEntries)
{
    // The flags build on each other: a user entry is live, is no label and is neither "." nor
    // "..", and a file is a user entry without the directory bit. name11 holds name and extension
    // as eleven bytes.
    struct KindCase {
        const char* what;
        const char* name11;
        uint8_t attribute;
        bool live, label, user, file;
    };
    // The long-name row has label true and live false, because its attribute contains the label
    // bit without the directory bit; finding the real label therefore takes a live test as well.
    // 0x05 stands for a name that begins with 0xE5, which would otherwise read as deleted.
    const KindCase cases[] = {
        {"file", "README  TXT", 0x20, true, false, true, true},
        {"folder", "SUB        ", 0x10, true, false, true, false},
        {"hidden system file", "IO      SYS", 0x27, true, false, true, true},
        {"label", "DISK       ", 0x08, true, true, false, false},
        {"label with archive bit", "DISK       ", 0x28, true, true, false, false},
        {"directory bit wins over label bit", "ODD        ", 0x18, true, false, true, false},
        {"dot", ".          ", 0x10, true, false, false, false},
        {"dot dot", "..         ", 0x10, true, false, false, false},
        {"name starting with a dot and more", ".A         ", 0x10, true, false, true, false},
        {"long-name slot", "A\0b\0c\0\0\0\0\0\0", kAttrLongName, false, true, false, false},
        {"deleted file", "\xE5" "EADME  TXT", 0x20, false, false, false, false},
        {"stored 0x05 is a live name", "\x05" "EADME  TXT", 0x20, true, false, true, true},
        {"end of directory", "\0          ", 0x00, false, false, false, false},
    };
    for (const KindCase& c : cases) {
        DirEntry e = {};
        std::memcpy(e.name, c.name11, 8);
        std::memcpy(e.extension, c.name11 + 8, 3);
        e.attribute = c.attribute;
        EXPECT_EQ(IsLiveEntry(e), c.live) << c.what;
        EXPECT_EQ(IsVolumeLabelEntry(e), c.label) << c.what;
        EXPECT_EQ(IsUserEntry(e), c.user) << c.what;
        EXPECT_EQ(IsUserFile(e), c.file) << c.what;
        // The same bytes laid out as a raw slot must get the same answer, which keeps IsLiveSlot
        // and IsLiveEntry in step.
        uint8_t slot[kSlotSize] = {};
        std::memcpy(slot + kSlotName, c.name11, 11);
        slot[kSlotAttribute] = c.attribute;
        EXPECT_EQ(IsLiveSlot(slot), c.live) << c.what;
    }
}

}  // namespace
