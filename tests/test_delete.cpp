// Deleting files and long-name entries: what is freed, what is refused, and failed image writes.
#include "support.h"

#include "volume/delete.h"

namespace {

class DeleteTest : public TempDirTest {
protected:
    // Closes the volume and loads it again from path, so later checks see what reached the image
    // and not what is still in memory. Messages printed to stderr while opening are captured and
    // dropped.
    void Reopen(const std::string& path)
    {
        CloseImage(&vol);
        ::testing::internal::CaptureStderr();
        ASSERT_EQ(OpenImage(&vol, path.c_str()), kVolumeOk);
        ::testing::internal::GetCapturedStderr();
    }
};

// Root: label, a 3-cluster file, an empty file, read-only and hidden files, a subdirectory,
// a file with a long name (two long-name slots before it), a long-name slot with 0x1F.
FlatVolume MixedVolume()
{
    FlatVolume v;
    v.RootSlot(0, Slot("DISK    LBL", 0x08, 0, 0));
    // 3000 bytes need three clusters of 1024, hence the chain 2 -> 3 -> 4, closed by 0xFFF.
    v.RootSlot(1, Slot("THREE   BIN", 0x20, 2, 3000));
    v.SetFat(2, 3);
    v.SetFat(3, 4);
    v.SetFat(4, 0xFFF);
    v.RootSlot(2, Slot("EMPTY   TXT", 0x20, 0, 0));
    v.RootSlot(3, Slot("RDONLY  TXT", 0x21, 5, 10));
    v.SetFat(5, 0xFFF);
    v.RootSlot(4, Slot("HIDDEN  TXT", 0x22, 6, 10));
    v.SetFat(6, 0xFFF);
    v.RootSlot(5, Slot("SUB        ", 0x10, 7, 0));
    v.SetFat(7, 0xFFF);
    v.ClusterSlot(7, 0, Slot(".          ", 0x10, 7, 0));
    v.ClusterSlot(7, 1, Slot("..         ", 0x10, 0, 0));
    // The literal is split because a hex escape takes in the hex digits after it, and "e" is one.
    // Long-name pieces are stored in reverse: 0x42, piece 2 with the last-piece bit 0x40, stands
    // before 0x01.
    v.RootSlot(6, Slot("\x42" "e\0.\0t\0x\0t\0", 0x0F, 0, 0));
    v.RootSlot(7, Slot("\x01" "L\0o\0n\0g\0 \0", 0x0F, 0, 0));
    v.RootSlot(8, Slot("LONGNA~1TXT", 0x20, 8, 5));
    v.SetFat(8, 0xFFF);
    v.RootSlot(9, Slot("\x41" "o\0d\0d\0\0\0\xFF\xFF", 0x1F, 0, 0));
    v.RootSlot(10, Slot("\xE5" "x\0y\0z\0\0\0\xFF\xFF", 0x0F, 0, 0));
    v.RootSlot(11, Slot("\0" "AFTER  END", 0x0F, 0, 0));
    v.RootSlot(12, Slot("\x41" "h\0i\0d\0\0\0\xFF\xFF", 0x0F, 0, 0));
    return v;
}

// result is 1 when DeleteEntry returns kVolumeOk and 0 for a refusal; it is not a status code.
// freedClusters lists the table entries that must be zero after a successful deletion.
struct DeleteCase {
    const char* what;
    int slot;
    int result;
    std::vector<int> freedClusters;
};

TEST_F(DeleteTest, DeleteEntryFreesFilesAndRefusesTheRest)
{
    const DeleteCase cases[] = {
        {"three-cluster file", 1, 1, {2, 3, 4}},
        {"empty file", 2, 1, {}},
        {"read-only file", 3, 1, {5}},
        {"hidden file", 4, 1, {6}},
        {"volume label", 0, 0, {}},
        {"subdirectory", 5, 0, {}},
        {"long-name slot", 6, 0, {}},
        {"already deleted slot", 10, 0, {}},
        {"end of directory", 11, 0, {}},
        {"outside the directory", 500, 0, {}},
    };
    for (const DeleteCase& c : cases) {
        SCOPED_TRACE(c.what);
        std::string image = OpenVolume(MixedVolume().Image());
        Bytes before = ReadWholeFile(image);
        uint8_t slotBefore[32] = {};
        // Slot 500 lies beyond the 112 root slots, so copying from it would read past the buffer.
        // The copy is used only after deletions that succeed.
        if (c.slot < 112) std::memcpy(slotBefore, vol.folder.DirectoryBuffer + 32 * c.slot, 32);
        int freeBefore = DirectoryCounts(&vol.folder).freeBytes;
        EXPECT_EQ((DeleteEntry(&vol.folder, c.slot) == kVolumeOk ? 1 : 0), c.result);
        if (c.result == 0) {
            EXPECT_EQ(ReadWholeFile(image), before);  // nothing flushed
            CloseImage(&vol);
            continue;
        }
        // MixedVolume uses clusters 2 to 8, which leaves 706 of 713 free, or 722944 bytes.
        // Deleting the three-cluster file must raise that by 3072 to 726016.
        EXPECT_EQ(DirectoryCounts(&vol.folder).freeBytes, freeBefore + 1024 * static_cast<int>(c.freedClusters.size()));
        Reopen(image);
        for (int cluster : c.freedClusters) EXPECT_EQ(FatGet(&vol, cluster), 0) << cluster;
        EXPECT_EQ(CountFreeClusters(&vol) * 1024, freeBefore + 1024 * static_cast<int>(c.freedClusters.size()));
        const uint8_t* slot = vol.folder.DirectoryBuffer + 32 * c.slot;
        EXPECT_EQ(slot[0], 0xE5);
        // Deletion overwrites the first name byte alone; the rest of the name, the first cluster
        // and the size stay in the slot.
        EXPECT_EQ(0, std::memcmp(slot + 1, slotBefore + 1, 31));
        CloseImage(&vol);
    }
}

TEST_F(DeleteTest, InSubdirectoryDotEntriesAreRefused)
{
    OpenVolume(MixedVolume().Image());
    ASSERT_EQ(EnterDirectory(&vol.folder, 5), kVolumeOk);
    EXPECT_NE(DeleteEntry(&vol.folder, 0), kVolumeOk);
    EXPECT_NE(DeleteEntry(&vol.folder, 1), kVolumeOk);
    // The "." entry names cluster 7, so deleting it like a file would free the directory's own
    // chain.
    EXPECT_EQ(FatGet(&vol, 7), 0xFFF);
}

TEST_F(DeleteTest, DeletingAFileLeavesItsLongNameUntilTheyAreRemoved)
{
    std::string image = OpenVolume(MixedVolume().Image());
    ASSERT_EQ(DeleteEntry(&vol.folder, 8), kVolumeOk);
    EXPECT_EQ(ReadDirEntry(&vol.folder, 6).name[0], 0x42);
    EXPECT_EQ(ReadDirEntry(&vol.folder, 7).name[0], 0x01);
    // Copied after the file is deleted, so the comparison below isolates the long-name removal,
    // which must not touch the table.
    uint8_t table[kFatBytes];
    std::memcpy(table, vol.table, kFatBytes);
    ASSERT_EQ(DeleteLongNameEntries(&vol.folder), 0);
    Reopen(image);
    EXPECT_EQ(0, std::memcmp(table, vol.table, kFatBytes));
    struct Expect {
        int slot;
        uint8_t firstByte;
    };
    const Expect expected[] = {
        {0, 'D'}, {1, 'T'}, {5, 'S'},
        {6, 0xE5}, {7, 0xE5},     // the long name of the deleted file
        {8, 0xE5},
        {9, 0xE5},                // 0x1F has all four low bits: removed too
        {10, 0xE5},               // already deleted, left alone
        {11, 0x00},               // the end of the directory
        {12, 0x41},               // after the end: not looked at
    };
    for (const Expect& e : expected) EXPECT_EQ(vol.folder.DirectoryBuffer[32 * e.slot], e.firstByte) << e.slot;
    // Only the first byte of a removed long-name slot changes.
    EXPECT_EQ(vol.folder.DirectoryBuffer[32 * 9 + 1], 'o');
    EXPECT_EQ(vol.folder.DirectoryBuffer[32 * 9 + 11], 0x1F);
}

TEST_F(DeleteTest, RemovingLongNamesKeepsEveryFile)
{
    std::string image = OpenVolume(MixedVolume().Image());
    DirectoryCountValues before = DirectoryCounts(&vol.folder);
    ASSERT_EQ(DeleteLongNameEntries(&vol.folder), 0);
    DirectoryCountValues after = DirectoryCounts(&vol.folder);
    EXPECT_EQ(after.files, before.files);
    EXPECT_EQ(after.freeBytes, before.freeBytes);
    EXPECT_EQ(0, std::memcmp(ReadDirEntry(&vol.folder, 8).name, "LONGNA~1TXT", 11));
    // Nothing to remove still flushes.
    CloseImage(&vol);
    // Sectors 1 to 6 are left out of this image, so the flush has to add them and the file grows
    // by 516 bytes for each. That growth shows the flush even though no slot changed.
    std::string plain = OpenVolume(FlatVolume().Image({1, 2, 3, 4, 5, 6}), "plain.sav");
    size_t sizeBefore = ReadWholeFile(plain).size();
    ASSERT_EQ(DeleteLongNameEntries(&vol.folder), 0);
    EXPECT_EQ(ReadWholeFile(plain).size(), sizeBefore + 6 * 516);
}

// A deletion whose image writes fail reports it and leaves the volume as it was.
TEST_F(DeleteTest, FailedWritesAreReportedAndUndone)
{
    // Lambdas without captures convert to plain function pointers, so one loop can run both
    // operations. The first folds its status to 1 or 0, the second passes it through, hence the
    // two failure values.
    struct Operation {
        const char* what;
        int (*run)(VolumeFolder* dir);
        int failure;
    };
    const Operation operations[] = {
        {"delete a file", [](VolumeFolder* dir) { return (DeleteEntry(dir, 1) == kVolumeOk ? 1 : 0); }, 0},
        {"remove long names", [](VolumeFolder* dir) { return static_cast<int>(DeleteLongNameEntries(dir)); }, kVolumeWriteFailed},
    };
    for (const Operation& op : operations) {
        // Six table sectors and seven root sectors (112 slots * 32 bytes / 512) account for 13
        // writes. A k beyond the last write would let the operation succeed and break the check on
        // its result.
        for (long k = 1; k <= 13; ++k) {
            SCOPED_TRACE(std::string(op.what) + ", failing write " + std::to_string(k));
            std::string image = OpenVolume(MixedVolume().Image(), "fault.sav");
            Bytes before = ReadWholeFile(image);
            ImageFaultsReset();
            ImageFaultPlan.failWriteAt = k;
            EXPECT_EQ(op.run(&vol.folder), op.failure);
            ImageFaultsReset();
            // The loaded table and directory must be rolled back along with the file: cluster 2
            // still links to 3, slot 1 starts with 'T' and slot 6 with 0x42.
            EXPECT_EQ(FatGet(&vol, 2), 3);
            EXPECT_EQ(vol.folder.DirectoryBuffer[32], 'T');
            EXPECT_EQ(vol.folder.DirectoryBuffer[32 * 6], 0x42);
            EXPECT_EQ(ReadWholeFile(image), before);
            CloseImage(&vol);
        }
    }
}

}  // namespace
