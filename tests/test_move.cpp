// Renaming and moving files and folders: where the entry ends up, refusals, undo on a failed write.
#include "support.h"

#include "crash/scenarios.h"

#include "volume/move.h"
#include "volume/path.h"

namespace {

// Root: a long-name slot in front of FILE.TXT, SUB, OTHER and the label.
// SUB (cluster 5) holds A.TXT and DEEP (7); OTHER (6) holds B.TXT.
// fullRoot fills the root's other slots; fullDisk fills OTHER's 32 slots
// and marks every free cluster bad.
FlatVolume MoveVolume(bool fullRoot = false, bool fullDisk = false)
{
    FlatVolume v;
    v.RootSlot(0, Slot("\x41LONGNAMEX", 0x0F, 0, 0));
    v.RootSlot(1, Slot("FILE    TXT", 0x20, 2, 100, 0x2A21, 0x1234));
    v.RootSlot(2, Slot("SUB        ", 0x10, 5, 0));
    v.RootSlot(3, Slot("OTHER      ", 0x10, 6, 0));
    v.RootSlot(4, Slot("MY DISK    ", 0x08, 0, 0));
    for (int i = 5; fullRoot && i < 112; ++i) {
        char name[12];
        std::snprintf(name, sizeof name, "R%03d    TXT", i);
        v.RootSlot(i, Slot(name, 0x20, 0, 0));
    }
    v.ClusterSlot(5, 0, Slot(".          ", 0x10, 5, 0));
    v.ClusterSlot(5, 1, Slot("..         ", 0x10, 0, 0));
    v.ClusterSlot(5, 2, Slot("A       TXT", 0x21, 3, 10));
    v.ClusterSlot(5, 3, Slot("DEEP       ", 0x10, 7, 0));
    v.ClusterSlot(6, 0, Slot(".          ", 0x10, 6, 0));
    v.ClusterSlot(6, 1, Slot("..         ", 0x10, 0, 0));
    v.ClusterSlot(6, 2, Slot("B       TXT", 0x20, 4, 20));
    for (int i = 3; fullDisk && i < 32; ++i) {
        char name[12];
        std::snprintf(name, sizeof name, "O%03d    TXT", i);
        v.ClusterSlot(6, i, Slot(name, 0x20, 0, 0));
    }
    v.ClusterSlot(7, 0, Slot(".          ", 0x10, 7, 0));
    v.ClusterSlot(7, 1, Slot("..         ", 0x10, 5, 0));
    v.ClusterSlot(7, 2, Slot("INNER   TXT", 0x20, 0, 0));
    // A deleted slot in each folder's second sector: every directory sector
    // is in the image, so that writing a directory back adds no record.
    for (int c = 5; c <= 7; ++c)
        if (!(fullDisk && c == 6)) v.ClusterSlot(c, 16, Slot("\xE5UNUSED TXT", 0x20, 0, 0));
    for (int c = 2; c <= 7; ++c) v.SetFat(c, 0xFFF);
    for (int c = 8; fullDisk && c <= 714; ++c) v.SetFat(c, 0xFF7);
    std::memset(v.ClusterPtr(2), 0x11, 100);
    std::memset(v.ClusterPtr(3), 0x33, 10);
    std::memset(v.ClusterPtr(4), 0x44, 20);
    return v;
}

// Enters a "/"-separated path from the root ("" stays in the root).
void EnterFromRoot(Volume& vol, const std::string& path)
{
    LoadDirectory(&vol.folder, 0);
    std::string part;
    for (size_t i = 0; i <= path.size(); ++i) {
        if (i == path.size() || path[i] == '/') {
            if (!part.empty()) {
                ASSERT_EQ(EnterFolderPath(&vol.folder, part), kVolumeOk) << part;
            }
            part.clear();
        } else {
            part += path[i];
        }
    }
}

class MoveTest : public TempDirTest {
protected:
    void Reopen(const std::string& path)
    {
        CloseImage(&vol);
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(OpenImage(&vol, path.c_str()), kVolumeOk);
        ::testing::internal::GetCapturedStderr();
    }
};

struct MoveCase {
    const char* what;
    const char* from;      // folder holding the entry, "" for the root
    const char* name;      // its shown name
    uint16_t target;       // first cluster of the target folder
    const char* name11;    // the new name as stored
    const char* toFolder;  // the target folder's path
    const char* newName;   // the shown new name
    int dotDot;            // a moved folder's ".." afterwards, -1 for a file
};

TEST_F(MoveTest, EntryEndsUpUnderItsNewPathAndNoLongerUnderItsOld)
{
    const MoveCase cases[] = {
        {"rename in the root", "", "FILE.TXT", 0, "RENAMED TXT", "", "RENAMED.TXT", -1},
        {"rename in a subdirectory", "SUB", "A.TXT", 5, "Z       DAT", "SUB", "Z.DAT", -1},
        {"rename a folder", "SUB", "DEEP", 5, "LOW        ", "SUB", "LOW", 5},
        {"file across folders", "SUB", "A.TXT", 6, "A       TXT", "OTHER", "A.TXT", -1},
        {"file from the root into a folder", "", "FILE.TXT", 5, "MOVED   TXT", "SUB", "MOVED.TXT", -1},
        {"file into the root", "SUB", "A.TXT", 0, "A       TXT", "", "A.TXT", -1},
        {"folder across folders", "SUB", "DEEP", 6, "DEEP       ", "OTHER", "DEEP", 6},
        {"folder into the root", "SUB", "DEEP", 0, "DEEP       ", "", "DEEP", 0},
        {"folder with its contents into a sibling", "", "SUB", 6, "SUB        ", "OTHER", "SUB", 6},
    };
    for (const MoveCase& c : cases) {
        SCOPED_TRACE(c.what);
        std::string image = OpenVolume(MoveVolume().Image());
        EnterFromRoot(vol, c.from);
        int slot = SlotNamed(&vol.folder, c.name);
        ASSERT_GE(slot, 0);
        DirEntry was = ReadDirEntry(&vol.folder, slot);
        int source = vol.folder.firstCluster;
        ASSERT_EQ(MoveEntryTo(&vol.folder, slot, c.target, reinterpret_cast<const uint8_t*>(c.name11)), kVolumeOk);
        EXPECT_EQ(vol.folder.firstCluster, source);
        EXPECT_LT(SlotNamed(&vol.folder, c.name), 0);

        Reopen(image);
        EnterFromRoot(vol, c.from);
        EXPECT_LT(SlotNamed(&vol.folder, c.name), 0);
        EnterFromRoot(vol, c.toFolder);
        int now = SlotNamed(&vol.folder, c.newName);
        ASSERT_GE(now, 0);
        DirEntry is = ReadDirEntry(&vol.folder, now);
        EXPECT_EQ(is.firstCluster, was.firstCluster);
        EXPECT_EQ(is.size, was.size);
        EXPECT_EQ(is.attribute, was.attribute);
        EXPECT_EQ(is.date, was.date);
        EXPECT_EQ(is.time, was.time);
        if (c.dotDot >= 0) {
            ASSERT_EQ(EnterDirectory(&vol.folder, now), kVolumeOk);
            EXPECT_EQ(ReadDirEntry(&vol.folder, 1).firstCluster, c.dotDot);
            EXPECT_GE(SlotNamed(&vol.folder, c.name == std::string("SUB") ? "DEEP" : "INNER.TXT"), 0);
        }
        LoadDirectory(&vol.folder, 0);
        EXPECT_EQ(ReadDirEntry(&vol.folder, 0).name[0], std::string(c.name) == "FILE.TXT" ? 0xE5 : 0x41)
            << "FILE.TXT's long-name slot goes with it";
        CloseImage(&vol);
    }
}

struct RefusedCase {
    const char* what;
    bool fullRoot;
    bool fullDisk;
    const char* from;
    int slot;            // the entry's slot in its folder
    uint16_t target;
    const char* name11;
    VolumeResult result;
};

TEST_F(MoveTest, RefusedOrEmptyMovesLeaveTheImageAsItWas)
{
    const RefusedCase cases[] = {
        {"a folder into itself", false, false, "", 2, 5, "SUB        ", kVolumeIntoItself},
        {"a folder below itself", false, false, "", 2, 7, "SUB        ", kVolumeIntoItself},
        {"a name taken in the target", false, false, "", 1, 6, "B       TXT", kVolumeExists},
        {"a name taken in place", false, false, "", 1, 0, "OTHER      ", kVolumeExists},
        {"the root full", true, false, "SUB", 2, 0, "A       TXT", kVolumeNoSlot},
        {"the target full and the disk too", false, true, "SUB", 2, 6, "A       TXT", kVolumeNoSpace},
        {"\"..\"", false, false, "SUB", 1, 6, "..         ", kVolumeRefused},
        {"\".\"", false, false, "SUB", 0, 6, ".          ", kVolumeRefused},
        {"the volume label", false, false, "", 4, 5, "MY DISK    ", kVolumeRefused},
        {"a free slot", false, false, "", 9, 5, "GONE       ", kVolumeNotFound},
        {"the same name", false, false, "SUB", 2, 5, "A       TXT", kVolumeOk},
    };
    for (const RefusedCase& c : cases) {
        SCOPED_TRACE(c.what);
        std::string image = OpenVolume(MoveVolume(c.fullRoot, c.fullDisk).Image());
        Bytes before = ReadWholeFile(image);
        EnterFromRoot(vol, c.from);
        Bytes directory(vol.folder.DirectoryBuffer, vol.folder.DirectoryBuffer + vol.folder.entryCount * 32);
        Bytes table(vol.table, vol.table + kFatBytes);
        EXPECT_EQ(MoveEntryTo(&vol.folder, c.slot, c.target, reinterpret_cast<const uint8_t*>(c.name11)), c.result);
        EXPECT_EQ(Bytes(vol.folder.DirectoryBuffer, vol.folder.DirectoryBuffer + vol.folder.entryCount * 32),
                  directory);
        EXPECT_EQ(Bytes(vol.table, vol.table + kFatBytes), table);
        CloseImage(&vol);
        EXPECT_EQ(ReadWholeFile(image), before);
    }
}

// Each write of a move failing once: the move fails, and the image and the
// volume in memory are byte for byte as before.
TEST_F(MoveTest, AFailedWriteLeavesTheImageAsItWas)
{
    const MoveCase cases[] = {
        {"rename with a long name", "", "FILE.TXT", 0, "RENAMED TXT", "", "", -1},
        {"file across folders", "SUB", "A.TXT", 6, "A       TXT", "", "", -1},
        {"folder across folders", "SUB", "DEEP", 6, "DEEP       ", "", "", 6},
    };
    for (const MoveCase& c : cases) {
        std::string image = OpenVolume(MoveVolume().Image());
        Bytes original = ReadWholeFile(image);
        EnterFromRoot(vol, c.from);
        ImageFaultsReset();
        ASSERT_EQ(MoveEntryTo(&vol.folder, SlotNamed(&vol.folder, c.name), c.target, reinterpret_cast<const uint8_t*>(c.name11)), kVolumeOk);
        long writes = ImageFaultPlan.writes;
        ImageFaultsReset();
        CloseImage(&vol);
        ASSERT_GT(writes, 0);
        for (long k = 1; k <= writes; ++k) {
            SCOPED_TRACE(std::string(c.what) + ", write " + std::to_string(k));
            WriteWholeFile(image, original);
            Reopen(image);
            EnterFromRoot(vol, c.from);
            Bytes directory(vol.folder.DirectoryBuffer,
                            vol.folder.DirectoryBuffer + vol.folder.entryCount * 32);
            Bytes table(vol.table, vol.table + kFatBytes);
            ImageFaultPlan.failWriteAt = k;
            EXPECT_EQ(MoveEntryTo(&vol.folder, SlotNamed(&vol.folder, c.name), c.target, reinterpret_cast<const uint8_t*>(c.name11)),
                      kVolumeWriteFailed);
            ImageFaultsReset();
            EXPECT_EQ(Bytes(vol.folder.DirectoryBuffer,
                            vol.folder.DirectoryBuffer + vol.folder.entryCount * 32),
                      directory);
            EXPECT_EQ(Bytes(vol.table, vol.table + kFatBytes), table);
            CloseImage(&vol);
            EXPECT_EQ(ReadWholeFile(image), original);
        }
    }
}

// A file moved over another, as POSIX rename replaces: the target keeps its
// name and reads the moved bytes, the moved entry is gone, the replaced
// file's cluster is free; every failed write leaves the image as it was.
TEST_F(MoveTest, ARenameThatATornWriteCouldGarbleGoesToANewSlot)
{
    // The scenario volumes of the crash sweep: OLD.BIN's name within one host
    // sector of the image file, and split by a host sector boundary.
    struct Case {
        const char* what;
        ScenarioVolume volume;
        bool inPlace;
    } cases[] = {
        {"the name within one host sector", kVolumeWhole, true},
        {"a host sector boundary inside the name", kVolumeSplitName, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Scenario s{c.what, kScenarioMove, c.volume, nullptr, nullptr, 0, nullptr, "", false};
        std::string path = Path("rename.sav");
        WriteWholeFile(path, ScenarioImage(s));
        Reopen(path);
        int slot = SlotNamed(&vol.folder, "OLD.BIN");
        ASSERT_GE(slot, 0);
        DirEntry was = ReadDirEntry(&vol.folder, slot);
        const uint8_t name11[] = "NEWNAME BIN";
        ASSERT_EQ(MoveEntryTo(&vol.folder, slot, 0, name11), kVolumeOk);
        Reopen(path);
        int now = SlotNamed(&vol.folder, "NEWNAME.BIN");
        ASSERT_GE(now, 0);
        EXPECT_EQ(now == slot, c.inPlace);
        EXPECT_EQ(SlotNamed(&vol.folder, "OLD.BIN"), -1);
        if (!c.inPlace) {
            EXPECT_EQ(ReadDirEntry(&vol.folder, slot).name[0], kSlotDeleted);
        }
        DirEntry is = ReadDirEntry(&vol.folder, now);
        EXPECT_EQ(is.firstCluster, was.firstCluster);
        EXPECT_EQ(is.size, was.size);
        CloseImage(&vol);
    }
}

TEST_F(MoveTest, AFileMovedOverAnotherTakesItsPlace)
{
    struct OverCase {
        const char* what;
        const char* from;    // folder holding the moved file
        const char* name;
        const char* toFolder;
        const char* target;  // the file replaced
        uint16_t targetCluster;
    } cases[] = {
        {"across folders", "SUB", "A.TXT", "OTHER", "B.TXT", 6},
        {"within the root", "", "FILE.TXT", "", "FILE.TXT", 0},
        {"from the root into a folder", "", "FILE.TXT", "OTHER", "B.TXT", 6},
    };
    for (const OverCase& c : cases) {
        SCOPED_TRACE(c.what);
        std::string image = OpenVolume(MoveVolume().Image());
        Bytes original = ReadWholeFile(image);
        EnterFromRoot(vol, c.toFolder);
        int targetSlot = SlotNamed(&vol.folder, c.target);
        ASSERT_GE(targetSlot, 0);
        EnterFromRoot(vol, c.from);
        int slot = SlotNamed(&vol.folder, c.name);
        DirEntry moved = ReadDirEntry(&vol.folder, slot);
        int freeBefore = CountFreeClusters(&vol);
        ImageFaultsReset();
        ASSERT_EQ(MoveOverFileTo(&vol.folder, slot, c.targetCluster, targetSlot), kVolumeOk);
        long writes = ImageFaultPlan.writes;
        ImageFaultsReset();
        Reopen(image);
        EnterFromRoot(vol, c.toFolder);
        DirEntry now = ReadDirEntry(&vol.folder, SlotNamed(&vol.folder, c.target));
        EXPECT_EQ(now.firstCluster, moved.firstCluster);
        EXPECT_EQ(now.size, moved.size);
        bool itself = std::string(c.from) == c.toFolder && std::string(c.name) == c.target;
        EnterFromRoot(vol, c.from);
        if (!itself) {
            EXPECT_LT(SlotNamed(&vol.folder, c.name), 0) << "the moved entry is still there";
            EXPECT_EQ(CountFreeClusters(&vol), freeBefore + 1) << "the replaced file's cluster is not free";
        }
        CloseImage(&vol);
        for (long k = 1; k <= writes; ++k) {
            SCOPED_TRACE("write " + std::to_string(k));
            WriteWholeFile(image, original);
            Reopen(image);
            EnterFromRoot(vol, c.from);
            ImageFaultPlan.failWriteAt = k;
            EXPECT_EQ(MoveOverFileTo(&vol.folder, SlotNamed(&vol.folder, c.name), c.targetCluster, targetSlot), kVolumeWriteFailed);
            ImageFaultsReset();
            CloseImage(&vol);
            EXPECT_EQ(ReadWholeFile(image), original);
        }
    }
}

}  // namespace

namespace {

struct RenameCase {
    const char* what;
    const char* from;        // folder holding the entry, "" for the root
    const char* name;        // its shown name
    uint16_t target;         // first cluster of the target folder
    const char* typed;       // the new name as typed
    bool replace;
    VolumeResult result;
    const char* toFolder;    // where the new name then leads to the moved entry (on success)
    int freed;               // clusters a replaced file gave back
};

}  // namespace

// The one rename of the core: what an entry of the new name does to it, as
// POSIX rename has it with replace, and as mv has it without.
TEST_F(MoveTest, RenameEntryReplacesAsPosixRenameDoes)
{
    const RenameCase cases[] = {
        {"a file replaces a file", "SUB", "A.TXT", 6, "B.TXT", true, kVolumeOk, "OTHER", 1},
        {"without replace the file there stays", "SUB", "A.TXT", 6, "b.txt", false, kVolumeExists, nullptr, 0},
        {"a folder does not replace a file", "", "SUB", 6, "B.TXT", true, kVolumeNotAFolder, nullptr, 0},
        {"a file does not replace a folder", "", "FILE.TXT", 5, "deep", true, kVolumeIsAFolder, nullptr, 0},
        {"a folder does not replace one that holds entries", "", "OTHER", 5, "DEEP", true, kVolumeNotEmpty, nullptr, 0},
        {"another case of its own name is a rename", "", "FILE.TXT", 0, "File.txt", true, kVolumeOk, "", 0},
        {"a new name is a plain move", "", "FILE.TXT", 6, "New name.txt", true, kVolumeOk, "OTHER", 0},
    };
    for (const RenameCase& c : cases) {
        SCOPED_TRACE(c.what);
        std::string image = OpenVolume(MoveVolume().Image());
        Bytes before = ReadWholeFile(image);
        EnterFromRoot(vol, c.from);
        int slot = SlotNamed(&vol.folder, c.name);
        ASSERT_GE(slot, 0);
        DirEntry moved = ReadDirEntry(&vol.folder, slot);
        EntryNames names;
        ASSERT_EQ(MakeEntryNames(c.typed, std::strlen(c.typed), &names), kVolumeOk);
        int freeBefore = CountFreeClusters(&vol);
        EXPECT_EQ(RenameEntryTo(&vol.folder, slot, c.target, c.typed, &names, c.replace), c.result);
        if (c.result != kVolumeOk) {
            EXPECT_EQ(ReadWholeFile(image), before);
            continue;
        }
        Reopen(image);
        EnterFromRoot(vol, c.toFolder);
        int now = -1;
        ASSERT_EQ(FindEntryByText(&vol.folder, c.typed, &now), kVolumeOk);
        EXPECT_EQ(ReadDirEntry(&vol.folder, now).firstCluster, moved.firstCluster);
        EXPECT_EQ(ReadDirEntry(&vol.folder, now).size, moved.size);
        // A replaced file's cluster is free again; nothing else changed hands.
        EXPECT_EQ(CountFreeClusters(&vol), freeBefore + c.freed);
    }
}
