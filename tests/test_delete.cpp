// Deleting files and long-name entries: what is freed, what is refused, and failed image writes.
#include "support.h"

#include "volume/delete.h"
#include "volume/one_volume.h"

namespace {

class DeleteTest : public TempDirTest {
protected:
    void Reopen(const std::string& path)
    {
        CloseImage();
        ::testing::internal::CaptureStderr();
        ASSERT_EQ(OpenImage(path.c_str()), 0);
        ::testing::internal::GetCapturedStderr();
    }
};

// Root: label, a 3-cluster file, an empty file, read-only and hidden files, a subdirectory,
// a file with a long name (two long-name slots before it), a long-name slot with 0x1F.
FlatVolume MixedVolume()
{
    FlatVolume v;
    v.RootSlot(0, Slot("DISK    LBL", 0x08, 0, 0));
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
        if (c.slot < 112) std::memcpy(slotBefore, CurrentDirectory.DirectoryBuffer + 32 * c.slot, 32);
        int freeBefore = DirectoryCounts().freeBytes;
        EXPECT_EQ(DeleteEntry(c.slot), c.result);
        if (c.result == 0) {
            EXPECT_EQ(ReadWholeFile(image), before);  // nothing flushed
            CloseImage();
            continue;
        }
        EXPECT_EQ(DirectoryCounts().freeBytes, freeBefore + 1024 * static_cast<int>(c.freedClusters.size()));
        Reopen(image);
        for (int cluster : c.freedClusters) EXPECT_EQ(FatGet(cluster), 0) << cluster;
        EXPECT_EQ(CountFreeClusters() * 1024, freeBefore + 1024 * static_cast<int>(c.freedClusters.size()));
        const uint8_t* slot = CurrentDirectory.DirectoryBuffer + 32 * c.slot;
        EXPECT_EQ(slot[0], 0xE5);
        EXPECT_EQ(0, std::memcmp(slot + 1, slotBefore + 1, 31));
        CloseImage();
    }
}

TEST_F(DeleteTest, InSubdirectoryDotEntriesAreRefused)
{
    OpenVolume(MixedVolume().Image());
    ASSERT_EQ(EnterDirectory(5), 1);
    EXPECT_EQ(DeleteEntry(0), 0);
    EXPECT_EQ(DeleteEntry(1), 0);
    EXPECT_EQ(FatGet(7), 0xFFF);
}

TEST_F(DeleteTest, DeletingAFileLeavesItsLongNameUntilTheyAreRemoved)
{
    std::string image = OpenVolume(MixedVolume().Image());
    ASSERT_EQ(DeleteEntry(8), 1);
    EXPECT_EQ(ReadDirEntry(6).name[0], 0x42);
    EXPECT_EQ(ReadDirEntry(7).name[0], 0x01);
    uint8_t table[kFatBytes];
    std::memcpy(table, AllocationTable, kFatBytes);
    ASSERT_EQ(DeleteLongNameEntries(), 0);
    Reopen(image);
    EXPECT_EQ(0, std::memcmp(table, AllocationTable, kFatBytes));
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
    for (const Expect& e : expected) EXPECT_EQ(CurrentDirectory.DirectoryBuffer[32 * e.slot], e.firstByte) << e.slot;
    // Only the first byte of a removed long-name slot changes.
    EXPECT_EQ(CurrentDirectory.DirectoryBuffer[32 * 9 + 1], 'o');
    EXPECT_EQ(CurrentDirectory.DirectoryBuffer[32 * 9 + 11], 0x1F);
}

TEST_F(DeleteTest, RemovingLongNamesKeepsEveryFile)
{
    std::string image = OpenVolume(MixedVolume().Image());
    DirectoryCountValues before = DirectoryCounts();
    ASSERT_EQ(DeleteLongNameEntries(), 0);
    DirectoryCountValues after = DirectoryCounts();
    EXPECT_EQ(after.files, before.files);
    EXPECT_EQ(after.freeBytes, before.freeBytes);
    EXPECT_EQ(0, std::memcmp(ReadDirEntry(8).name, "LONGNA~1TXT", 11));
    // Nothing to remove still flushes.
    CloseImage();
    std::string plain = OpenVolume(FlatVolume().Image({1, 2, 3, 4, 5, 6}), "plain.sav");
    size_t sizeBefore = ReadWholeFile(plain).size();
    ASSERT_EQ(DeleteLongNameEntries(), 0);
    EXPECT_EQ(ReadWholeFile(plain).size(), sizeBefore + 6 * 516);
}

// A deletion whose image writes fail reports it and leaves the volume as it was.
TEST_F(DeleteTest, FailedWritesAreReportedAndUndone)
{
    struct Operation {
        const char* what;
        int (*run)();
        int failure;
    };
    const Operation operations[] = {
        {"delete a file", [] { return DeleteEntry(1); }, 0},
        {"remove long names", [] { return static_cast<int>(DeleteLongNameEntries()); }, kVolumeWriteFailed},
    };
    for (const Operation& op : operations) {
        for (long k = 1; k <= 13; ++k) {
            SCOPED_TRACE(std::string(op.what) + ", failing write " + std::to_string(k));
            std::string image = OpenVolume(MixedVolume().Image(), "fault.sav");
            Bytes before = ReadWholeFile(image);
            ImageFaultsReset();
            ImageFaultPlan.failWriteAt = k;
            EXPECT_EQ(op.run(), op.failure);
            ImageFaultsReset();
            EXPECT_EQ(FatGet(2), 3);
            EXPECT_EQ(CurrentDirectory.DirectoryBuffer[32], 'T');
            EXPECT_EQ(CurrentDirectory.DirectoryBuffer[32 * 6], 0x42);
            EXPECT_EQ(ReadWholeFile(image), before);
            CloseImage();
        }
    }
}

}  // namespace
