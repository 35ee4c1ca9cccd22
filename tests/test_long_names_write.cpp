// Entries that keep their names: long-name slots written in front of the
// entry in a free run, a subdirectory grown for them, replacement by long
// name, folders, and host files named by long names.
#include "support.h"

#include "volume/delete.h"
#include "volume/entry_edit.h"
#include "volume/extract.h"
#include "volume/folders.h"
#include "volume/move.h"
#include "volume/path.h"
#include "volume/transfer.h"

namespace {

const char kLongName[] = "A long file name.txt";  // 20 units: two long-name slots

class LongNameWriteTest : public TempDirTest {
protected:
    std::string HostFile(const std::string& name, size_t count)
    {
        Bytes data(count);
        for (size_t i = 0; i < count; ++i) data[i] = static_cast<uint8_t>(i * 13 + 5);
        std::string path = Path(name);
        WriteWholeFile(path, data);
        return path;
    }
    void Reopen(const std::string& path)
    {
        CloseImage(&vol);
        ::testing::internal::CaptureStderr();
        ASSERT_EQ(OpenImage(&vol, path.c_str()), kVolumeOk);
        ::testing::internal::GetCapturedStderr();
    }
    // The slot that carries name as its long name in the current directory, -1 none.
    int SlotWithLongName(const std::string& name)
    {
        for (int slot : ShownSlots(&vol.folder)) {
            std::string longName;
            if (LongNameOf(&vol.folder, slot, &longName) == 0 && longName == name) return slot;
        }
        return -1;
    }
};

TEST_F(LongNameWriteTest, TheRunTakesTheFirstFreeSlotsThatHoldIt)
{
    struct Case {
        const char* what;
        std::vector<int> live;     // root slots that hold files
        std::vector<int> deleted;  // root slots marked deleted
        int entrySlot;             // where the 8.3 entry lands (its two long-name slots before it)
    } cases[] = {
        {"empty root", {}, {}, 2},
        {"a deleted run in the middle", {0, 4}, {1, 2, 3}, 3},
        {"a deleted run too short", {0, 3}, {1, 2}, 6},
        {"deleted slots just before the end", {0}, {1, 2}, 3},
        // The run goes inside one sector, so that it comes alive in one write;
        // the end slot left in front of it is marked deleted.
        {"not across a sector boundary", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14}, {}, 18},
        {"deleted slots across a boundary, room past it", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 17},
         {14, 15, 16}, 20},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FlatVolume v;
        for (int i : c.live) {
            char name[12];
            std::snprintf(name, sizeof name, "F%-7dTXT", i);
            v.RootSlot(i, Slot(name, 0x20, 0, 0));
        }
        for (int i : c.deleted) v.RootSlot(i, Slot("\xE5OLD    TXT", 0x20, 0, 0));
        std::string image = OpenVolume(v.Image());
        std::string host = HostFile(kLongName, 1500);
        ASSERT_EQ(TransferInNamed(&vol.folder, host.c_str(), true), kVolumeOk);
        Reopen(image);
        EXPECT_EQ(SlotWithLongName(kLongName), c.entrySlot);
        DirEntry e = ReadDirEntry(&vol.folder, c.entrySlot);
        EXPECT_EQ(0, std::memcmp(e.name, "ALONGF~1TXT", 11));
        EXPECT_EQ(e.size, 1500u);
        // Every file that was there is there still, and the directory ends after the run.
        for (int i : c.live) EXPECT_EQ(ReadDirEntry(&vol.folder, i).attribute, 0x20) << i;
        int last = std::max(c.entrySlot, c.live.empty() ? 0 : c.live.back());
        EXPECT_EQ(ReadDirEntry(&vol.folder, last + 1).name[0], 0) << "no end mark after the last entry";
        for (int i = 0; i < c.entrySlot - 2; ++i) EXPECT_NE(ReadDirEntry(&vol.folder, i).name[0], 0) << "an end mark in front at " << i;
        EXPECT_EQ(SlotNamed(&vol.folder, "a LONG file NAME.TXT"), c.entrySlot);
        CloseImage(&vol);
    }
}

TEST_F(LongNameWriteTest, AFullSubdirectoryGrowsForTheRun)
{
    FlatVolume v;
    v.RootSlot(0, Slot("SUB        ", 0x10, 2, 0));
    v.SetFat(2, 0xFFF);
    v.ClusterSlot(2, 0, Slot(".          ", 0x10, 2, 0));
    v.ClusterSlot(2, 1, Slot("..         ", 0x10, 0, 0));
    // 30 files fill the cluster but for one slot: the run cannot fit.
    for (int i = 2; i < 31; ++i) {
        char name[12];
        std::snprintf(name, sizeof name, "F%-7dTXT", i);
        v.ClusterSlot(2, i, Slot(name, 0x20, 0, 0));
    }
    std::string image = OpenVolume(v.Image());
    ASSERT_EQ(EnterDirectory(&vol.folder, 0), kVolumeOk);
    std::string host = HostFile(kLongName, 3000);
    ASSERT_EQ(TransferInNamed(&vol.folder, host.c_str(), true), kVolumeOk);
    Reopen(image);
    ASSERT_EQ(EnterDirectory(&vol.folder, 0), kVolumeOk);
    EXPECT_EQ(vol.folder.entryCount, 64);
    // The run starts the new cluster, inside one sector; the old end slot is deleted.
    EXPECT_EQ(SlotWithLongName(kLongName), 34);
    for (int i = 2; i < 31; ++i) EXPECT_EQ(ReadDirEntry(&vol.folder, i).attribute, 0x20) << i;
    EXPECT_EQ(ReadDirEntry(&vol.folder, 31).name[0], kSlotDeleted);
    EXPECT_EQ(ReadDirEntry(&vol.folder, 35).name[0], 0);
}

TEST_F(LongNameWriteTest, ARootWithoutRoomForTheRunIsLeftAsItWas)
{
    FlatVolume v;
    // Every other slot live: many free slots, no two in a row.
    for (int i = 0; i < 112; i += 2) {
        char name[12];
        std::snprintf(name, sizeof name, "F%-7dTXT", i);
        v.RootSlot(i, Slot(name, 0x20, 0, 0));
        if (i + 1 < 112) v.RootSlot(i + 1, Slot("\xE5OLD    TXT", 0x20, 0, 0));
    }
    std::string image = OpenVolume(v.Image());
    Bytes before = ReadWholeFile(image);
    std::string host = HostFile(kLongName, 100);
    EXPECT_EQ(TransferInNamed(&vol.folder, host.c_str(), true), kVolumeNoSlot);
    CloseImage(&vol);
    EXPECT_EQ(ReadWholeFile(image), before);
}

TEST_F(LongNameWriteTest, TheSameNameReplacesTheFileUnderItsNames)
{
    std::string image = OpenVolume(FlatVolume().Image());
    std::string host = HostFile(kLongName, 1500);
    ASSERT_EQ(TransferInNamed(&vol.folder, host.c_str(), true), kVolumeOk);
    HostFile(kLongName, 2500);
    ASSERT_EQ(TransferInNamed(&vol.folder, host.c_str(), true), kVolumeOk);
    Reopen(image);
    EXPECT_EQ(ShownSlots(&vol.folder).size(), 1u);
    int slot = SlotWithLongName(kLongName);
    ASSERT_GE(slot, 0);
    EXPECT_EQ(ReadDirEntry(&vol.folder, slot).size, 2500u);
    // A plain upper-case 8.3 name stays plain; a host name that differs only in case finds it.
    std::string plain = HostFile("PLAIN.TXT", 10);
    ASSERT_EQ(TransferInNamed(&vol.folder, plain.c_str(), true), kVolumeOk);
    int plainSlot = SlotNamed(&vol.folder, "PLAIN.TXT");
    std::string none;
    EXPECT_NE(LongNameOf(&vol.folder, plainSlot, &none), 0);
    std::string lower = HostFile("plain.txt", 20);
    ASSERT_EQ(TransferInNamed(&vol.folder, lower.c_str(), true), kVolumeOk);
    EXPECT_EQ(ShownSlots(&vol.folder).size(), 2u);
    EXPECT_EQ(ReadDirEntry(&vol.folder, plainSlot).size, 20u);
}

// A long-named file replaced by its name keeps its long name and alias
// wherever its entry goes: in its own slot, or, where a host sector boundary
// of the image file splits the entry between its first cluster and its size,
// in a free run of its own that takes the long-name slots along.
TEST_F(LongNameWriteTest, ReplacingByTheNameKeepsTheLongName)
{
    struct Case {
        const char* what;
        bool split;           // a 512-byte boundary of the file between the old entry's first cluster and size
        int live;             // files in the root's first slots
        int deleted;          // deleted slots after them, then the long name's two slots and the entry
        bool rootFull;        // every slot after the entry live
        const char* host;     // the host file's name
        int entrySlot;        // where the new entry ends up
        std::vector<int> chain;
    } cases[] = {
        {"entry whole in one host sector: its own slot", false, 0, 1, false, kLongName, 3, {4, 5, 6}},
        {"split entry: the long name moves along to the end", true, 0, 1, false, kLongName, 6, {4, 5, 6}},
        {"split entry: into a deleted run in front", true, 0, 3, false, kLongName, 2, {4, 5, 6}},
        {"split entry found by its alias", true, 0, 1, false, "ALONGF~1.TXT", 6, {4, 5, 6}},
        {"split entry found without case", true, 0, 1, false, "a LONG file NAME.TXT", 6, {4, 5, 6}},
        {"split entry, its long name in the sector before", true, 14, 0, false, kLongName, 19, {4, 5, 6}},
        {"split entry, no free run: the old clusters first, in its own slot", true, 0, 1, true, kLongName, 3,
         {2, 3, 4}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FlatVolume v;
        for (int i = 0; i < c.live; ++i) {
            char name[24];
            std::snprintf(name, sizeof name, "F%-7dTXT", i);
            v.RootSlot(i, Slot(name, 0x20, 0, 0));
        }
        for (int i = c.live; i < c.live + c.deleted; ++i) v.RootSlot(i, Slot("\xE5GONE   TXT", 0x20, 0, 0));
        int old = c.live + c.deleted + 2;
        uint8_t longSlots[kMaxLongNameSlots][32];
        std::vector<uint16_t> units(kLongName, kLongName + std::strlen(kLongName));
        ASSERT_EQ(BuildLongNameSlots(units.data(), units.size(), reinterpret_cast<const uint8_t*>("ALONGF~1TXT"),
                                     longSlots),
                  2);
        for (int k = 0; k < 2; ++k) std::memcpy(v.SectorPtr(7) + 32 * (old - 2 + k), longSlots[k], 32);
        v.RootSlot(old, Slot("ALONGF~1TXT", 0x20, 2, 2048));
        v.SetFat(2, 3);
        v.SetFat(3, 0xFFF);
        std::memset(v.ClusterPtr(2), 'o', 2 * 1024);
        for (int i = old + 1; c.rootFull && i < 112; ++i) {
            char name[24];
            std::snprintf(name, sizeof name, "F%-7dTXT", i);
            v.RootSlot(i, Slot(name, 0x20, 0, 0));
        }
        // Zero records of unused sectors in front, until the old entry's size
        // field starts a 512-byte block of the file (sectors 0-13 lead the rest in order).
        int sector = 7 + old / 16;
        int fillers = 0;
        while (c.split && ((fillers + sector) * 516 + 4 + (old % 16) * 32 + 28) % 512 != 0) ++fillers;
        Bytes image;
        for (int k = 0; k < fillers; ++k) {
            Bytes r = Record(static_cast<uint32_t>(1439 - k), FilledSector(0));
            image.insert(image.end(), r.begin(), r.end());
        }
        Bytes rest = v.Image();
        image.insert(image.end(), rest.begin(), rest.end());
        std::string path = OpenVolume(image);
        ASSERT_EQ(SlotSwitchCanTear(&vol.folder, old), c.split);
        std::string host = HostFile(c.host, 3000);
        ASSERT_EQ(TransferInNamed(&vol.folder, host.c_str(), true), kVolumeOk);
        Reopen(path);
        EXPECT_EQ(SlotNamed(&vol.folder, kLongName), c.entrySlot);
        std::string longName;
        EXPECT_EQ(LongNameOf(&vol.folder, c.entrySlot, &longName), 0);
        EXPECT_EQ(longName, kLongName);
        DirEntry e = ReadDirEntry(&vol.folder, c.entrySlot);
        EXPECT_EQ(0, std::memcmp(e.name, "ALONGF~1TXT", 11));
        EXPECT_EQ(e.size, 3000u);
        std::vector<int> chain;
        ChainWalk walk;
        for (int k = ChainStart(&vol, &walk, e.firstCluster); k != 0; k = ChainNext(&vol, &walk)) chain.push_back(k);
        EXPECT_EQ(chain, c.chain);
        Bytes data;
        EXPECT_EQ(ReadEntryBytes(&vol, e, &data), 0);
        EXPECT_EQ(data, ReadWholeFile(host));
        EXPECT_EQ(CountFreeClusters(&vol), 713 - 3) << "the old chain is released";
        // One entry of that alias, and no long-name slot but the new entry's own.
        for (int i = 0; i < 112; ++i) {
            DirEntry s = ReadDirEntry(&vol.folder, i);
            if (s.name[0] == kSlotEnd) break;
            if (s.name[0] == kSlotDeleted) continue;
            if (s.attribute == kAttrLongName) {
                EXPECT_TRUE(i == c.entrySlot - 2 || i == c.entrySlot - 1) << "long-name slot " << i;
            } else if (std::memcmp(s.name, "ALONGF~1TXT", 11) == 0) {
                EXPECT_EQ(i, c.entrySlot);
            }
        }
        for (int i = 0; i < c.live; ++i) EXPECT_EQ(ReadDirEntry(&vol.folder, i).attribute, 0x20) << i;
        CloseImage(&vol);
    }
}

TEST_F(LongNameWriteTest, NamesThatCannotBeKeptAreRefused)
{
    std::string image = OpenVolume(FlatVolume().Image());
    Bytes before = ReadWholeFile(image);
    struct Case {
        const char* host;
        VolumeResult result;
    } cases[] = {
        {"a*b.txt", kVolumeBadName},
        {"...", kVolumeBadName},
    };
    for (const Case& c : cases) {
        std::string host = HostFile(c.host, 10);
        EXPECT_EQ(TransferInNamed(&vol.folder, host.c_str(), true), c.result) << c.host;
    }
    CloseImage(&vol);
    EXPECT_EQ(ReadWholeFile(image), before);
}

TEST_F(LongNameWriteTest, FoldersTakeLongNamesAndRefuseATakenOne)
{
    std::string image = OpenVolume(FlatVolume().Image());
    EntryNames names;
    ASSERT_EQ(MakeEntryNames("My Documents", 12, &names), kVolumeOk);
    ASSERT_EQ(MakeDirectoryNamed(&vol.folder, names), kVolumeOk);
    EXPECT_EQ(MakeDirectoryNamed(&vol.folder, names), kVolumeExists);
    ASSERT_EQ(MakeEntryNames("MY DOCUMENTS", 12, &names), kVolumeOk);
    EXPECT_EQ(MakeDirectoryNamed(&vol.folder, names), kVolumeExists) << "names match without ASCII case";
    Reopen(image);
    int slot = SlotWithLongName("My Documents");
    ASSERT_GE(slot, 0);
    EXPECT_EQ(0, std::memcmp(ReadDirEntry(&vol.folder, slot).name, "MYDOCU~1   ", 11));
    ASSERT_EQ(EnterFolderPath(&vol.folder, "my documents"), kVolumeOk);
    EXPECT_TRUE(IsDotDotEntry(ReadDirEntry(&vol.folder, 1)));
}

TEST_F(LongNameWriteTest, HostFilesTakeTheLongNameWhenItIsSafe)
{
    // Long names as another program may have left them: a plain one, one
    // with a separator, one that is "..".
    FlatVolume v;
    struct Case {
        std::u16string longName;
        const char* alias;
        const char* host;  // the host name the file gets
    } cases[] = {
        {u"Notes for me.txt", "NOTESF~1TXT", "Notes for me.txt"},
        {u"up/../x", "UPX~1      ", "UPX~1"},
        {u"..", "DOTS~1     ", "DOTS~1"},
    };
    int at = 0;
    uint16_t cluster = 2;
    for (const Case& c : cases) {
        uint8_t slots[kMaxLongNameSlots][32];
        std::vector<uint16_t> units(c.longName.begin(), c.longName.end());
        int n = BuildLongNameSlots(units.data(), units.size(), reinterpret_cast<const uint8_t*>(c.alias), slots);
        ASSERT_GT(n, 0);
        for (int k = 0; k < n; ++k) std::memcpy(v.SectorPtr(7) + 32 * at++, slots[k], 32);
        v.RootSlot(at++, Slot(c.alias, 0x20, cluster, 3));
        v.SetFat(cluster, 0xFFF);
        std::memcpy(v.ClusterPtr(cluster), "abc", 3);
        ++cluster;
    }
    OpenVolume(v.Image());
    std::string out = Path("out");
    ASSERT_EQ(mkdir(out.c_str(), 0755), 0);
    for (int slot : ShownSlots(&vol.folder)) ASSERT_EQ(ExtractEntryNamed(&vol.folder, out.c_str(), slot, true), 0) << slot;
    for (const Case& c : cases) EXPECT_EQ(ReadWholeFile(out + "/" + c.host), Bytes({'a', 'b', 'c'})) << c.host;
    int files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(out)) files += entry.is_regular_file() ? 1 : 0;
    EXPECT_EQ(files, 3);
}

TEST_F(LongNameWriteTest, MovesKeepOrGiveLongNames)
{
    FlatVolume v;
    v.RootSlot(0, Slot("SUB        ", 0x10, 2, 0));
    v.SetFat(2, 0xFFF);
    v.ClusterSlot(2, 0, Slot(".          ", 0x10, 2, 0));
    v.ClusterSlot(2, 1, Slot("..         ", 0x10, 0, 0));
    std::string image = OpenVolume(v.Image());
    std::string host = HostFile(kLongName, 700);
    ASSERT_EQ(TransferInNamed(&vol.folder, host.c_str(), true), kVolumeOk);
    int slot = SlotWithLongName(kLongName);
    ASSERT_GE(slot, 0);
    // Into SUB under its own names: the long name goes with it.
    ASSERT_EQ(MoveEntryNamedTo(&vol.folder, slot, 2, nullptr), kVolumeOk);
    EXPECT_EQ(SlotWithLongName(kLongName), -1);
    EXPECT_EQ(ShownSlots(&vol.folder).size(), 1u) << "the old entry and its long-name slots are gone";
    ASSERT_EQ(EnterDirectory(&vol.folder, 0), kVolumeOk);
    slot = SlotWithLongName(kLongName);
    ASSERT_GE(slot, 0);
    // A rename within SUB to another long name.
    EntryNames names;
    ASSERT_EQ(MakeEntryNames("Another name.txt", 16, &names), kVolumeOk);
    ASSERT_EQ(MoveEntryNamedTo(&vol.folder, slot, 2, &names), kVolumeOk);
    Reopen(image);
    ASSERT_EQ(EnterDirectory(&vol.folder, 0), kVolumeOk);
    EXPECT_EQ(SlotWithLongName(kLongName), -1);
    slot = SlotWithLongName("Another name.txt");
    ASSERT_GE(slot, 0);
    EXPECT_EQ(ReadDirEntry(&vol.folder, slot).size, 700u);
    EXPECT_EQ(ShownSlots(&vol.folder).size(), 3u);  // ".", ".." and the file
}

TEST_F(LongNameWriteTest, AMoveWithoutRoomForTheRunChangesNothing)
{
    FlatVolume v;
    v.RootSlot(0, Slot("FILE    TXT", 0x20, 0, 0));
    // The rest of the root: every other slot live, so no two free slots stand together.
    for (int i = 1; i < 112; ++i) {
        char name[12];
        std::snprintf(name, sizeof name, "F%-7dTXT", i);
        v.RootSlot(i, i % 2 ? Slot("\xE5OLD    TXT", 0x20, 0, 0) : Slot(name, 0x20, 0, 0));
    }
    std::string image = OpenVolume(v.Image());
    Bytes before = ReadWholeFile(image);
    EntryNames names;
    ASSERT_EQ(MakeEntryNames("A much longer name.txt", 22, &names), kVolumeOk);
    EXPECT_EQ(MoveEntryNamedTo(&vol.folder, 0, 0, &names), kVolumeNoSlot);
    CloseImage(&vol);
    EXPECT_EQ(ReadWholeFile(image), before);
}

TEST_F(LongNameWriteTest, DeletingWithTheLongNameLeavesNoSlotOfIt)
{
    // Across a sector boundary: the root's one free run, slots 15 to 17,
    // puts the long name's first slot in the root's first sector.
    FlatVolume v;
    for (int i = 0; i < 112; ++i) {
        char name[12];
        std::snprintf(name, sizeof name, "F%-7dTXT", i);
        v.RootSlot(i, i >= 15 && i <= 17 ? Slot("\xE5OLD    TXT", 0x20, 0, 0) : Slot(name, 0x20, 0, 0));
    }
    std::string image = OpenVolume(v.Image());
    std::string host = HostFile(kLongName, 1500);
    ASSERT_EQ(TransferInNamed(&vol.folder, host.c_str(), true), kVolumeOk);
    int slot = SlotWithLongName(kLongName);
    ASSERT_EQ(slot, 17);
    ASSERT_EQ(DeleteEntryWithLongName(&vol.folder, slot), kVolumeOk);
    Reopen(image);
    for (int i = 15; i <= 17; ++i) EXPECT_EQ(ReadDirEntry(&vol.folder, i).name[0], kSlotDeleted) << i;
    EXPECT_EQ(CountFreeClusters(&vol), 713);
    for (int i = 0; i < 112; ++i) {
        if (i >= 15 && i <= 17) continue;
        EXPECT_EQ(ReadDirEntry(&vol.folder, i).attribute, 0x20) << i;
    }
}

}  // namespace
