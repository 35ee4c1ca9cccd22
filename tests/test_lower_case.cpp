// Lower-case flags (slot byte 12) and the volume label, as shown, matched, extracted and kept by writes.
#include "support.h"

#include <filesystem>
#include <set>

#include "fixture/fixture.h"
#include "volume/entry_edit.h"
#include "volume/entry_text.h"
#include "volume/extract.h"
#include "volume/folders.h"
#include "volume/move.h"
#include "volume/names.h"
#include "volume/path.h"
#include "volume/transfer.h"
#include "volume/tree.h"

namespace fx = fixture;

namespace {

const uint16_t kDate = fx::DosDate(2021, 3, 4), kTime = fx::DosTime(5, 6, 8);

// The names of a host folder, exactly as the host holds them.
std::set<std::string> HostNames(const std::string& folder)
{
    std::set<std::string> names;
    for (const auto& item : std::filesystem::directory_iterator(folder)) names.insert(item.path().filename().string());
    return names;
}

int SlotOfStored(Volume& vol, const char* name11)
{
    for (int slot : ShownSlots(&vol.folder)) {
        DirEntry e = ReadDirEntry(&vol.folder, slot);
        if (std::memcmp(e.name, name11, 8) == 0 && std::memcmp(e.extension, name11 + 8, 3) == 0) return slot;
    }
    return -1;
}

class LowerCaseTest : public TempDirTest {
protected:
    // Adds a file and sets its byte 12.
    void AddFlagged(fx::Volume* v, int folder, const char* name11, uint8_t flags, fx::Placed* p = nullptr)
    {
        fx::Placed placed;
        ASSERT_EQ(fx::AddFile(v, folder, name11, fx::kAttrArchive, kDate, kTime, fx::PatternBytes(7, 100), &placed),
                  fx::kOk);
        fx::SlotBytes(v, folder, placed.slot)[12] = flags;
        if (p) *p = placed;
    }
    void Open(const fx::Volume& v)
    {
        std::string path = Path("lc.sav");
        ASSERT_EQ(fx::WriteSav(v, fx::UsedSectors(v), path.c_str()), fx::kFileOk);
        ::testing::internal::CaptureStderr();
        ASSERT_EQ(OpenImage(&vol, path.c_str()), kVolumeOk);
        ::testing::internal::GetCapturedStderr();
    }
    std::string HostFile(const std::string& name, size_t size)
    {
        std::string folder = Path("host");
        std::filesystem::create_directories(folder);
        std::string path = folder + "/" + name;
        WriteWholeFile(path, Bytes(size, 0x5A));
        return path;
    }
};

struct ShownCase {
    const char* what;
    const char* name11;
    uint8_t flags;
    const char* shown;     // ShownName, code page 932
    const char* cellExt;   // the extension cell as the command line shows it
    const char* hostName;  // the host name a copy out takes (UTF-8)
};

const ShownCase kShownCases[] = {
    {"both flags", "README  TXT", 0x18, "readme.txt", ".txt", "readme.txt"},
    {"extension flag", "NOTES   TXT", 0x10, "NOTES.txt", ".txt", "NOTES.txt"},
    {"base flag", "MAIN    C  ", 0x08, "main.C", ".C  ", "main.C"},
    {"base flag, no extension", "MAKEFILE   ", 0x08, "makefile", "    ", "makefile"},
    {"no flags", "UPPER   TXT", 0x00, "UPPER.TXT", ".TXT", "UPPER.TXT"},
    {"other bits of byte 12 are no flags", "OTHER   TXT", 0x07, "OTHER.TXT", ".TXT", "OTHER.TXT"},
    // ア is 83 41 and イ 83 43: their second bytes are the codes of 'A' and 'C'.
    {"Japanese base", "\x83\x41\x83\x43    TXT", 0x18, "\x83\x41\x83\x43.txt", ".txt", "アイ.txt"},
    // 薔薇 is E5 4B E5 4E, stored with 05 first; 4B and 4E are 'K' and 'N'.
    {"Japanese base stored with 05", "\x05\x4B\xE5\x4E    TXT", 0x08, "\xE5\x4B\xE5\x4E.TXT", ".TXT", "薔薇.TXT"},
};

// Root: every case of kShownCases, the label WORK DISK, the folder SRC
// (shown as src) holding UTIL.H (shown as util.h).
class ShownNameTest : public LowerCaseTest {
protected:
    void SetUp() override
    {
        LowerCaseTest::SetUp();
        fx::Volume v;
        fx::FormatVolume(&v);
        fx::Placed p;
        ASSERT_EQ(fx::AddVolumeLabel(&v, "WORK DISK  ", kDate, kTime, &p), fx::kOk);
        // Flags on a label change nothing: a label is its 11 bytes.
        fx::SlotBytes(&v, 0, p.slot)[12] = 0x18;
        for (const ShownCase& c : kShownCases) AddFlagged(&v, 0, c.name11, c.flags);
        ASSERT_EQ(fx::AddDirectory(&v, 0, "SRC        ", kDate, kTime, &p), fx::kOk);
        fx::SlotBytes(&v, 0, p.slot)[12] = 0x08;
        src_ = p.firstCluster;
        AddFlagged(&v, src_, "UTIL    H  ", 0x18);
        Open(v);
    }
    int src_ = 0;
};

TEST_F(ShownNameTest, NamesShowWithTheirFlagsAndTheWindowKeepsTheStoredBytes)
{
    for (const ShownCase& c : kShownCases) {
        SCOPED_TRACE(c.what);
        int slot = SlotOfStored(vol, c.name11);
        ASSERT_GE(slot, 0);
        DirEntry e = ReadDirEntry(&vol.folder, slot);
        EXPECT_EQ(e.caseFlags, c.flags);
        EXPECT_EQ(ShownName(e), c.shown);
        EntryCells shown, window;
        FormatShownCells(e, slot, &shown);
        FormatEntryCells(e, slot, true, &window);
        EXPECT_STREQ(shown.text[kColumnName], c.shown);
        EXPECT_STREQ(shown.text[kColumnExtension], c.cellExt);
        for (int column : {kColumnNumber, kColumnSize, kColumnStamp})
            EXPECT_STREQ(shown.text[column], window.text[column]);
        // The window shows and extracts the stored upper-case bytes, as before.
        char display[13];
        FormatDisplayName(e, true, display);
        if (c.flags == 0) {
            EXPECT_STREQ(display, c.shown);
        }
        for (const char* p = display; *p; ++p) EXPECT_FALSE(*p >= 'a' && *p <= 'z') << display;
        char host[64];
        ASSERT_EQ(HostNameForSlot(&vol.folder, slot, true, host, sizeof host), kVolumeOk);
        EXPECT_STREQ(host, c.hostName);
        ASSERT_EQ(HostNameForSlot(&vol.folder, slot, false, host, sizeof host), kVolumeOk);
        char stored[64];
        ASSERT_EQ(HostNameForEntry(e, stored, sizeof stored), kVolumeOk);
        EXPECT_STREQ(host, stored);
    }
}

TEST_F(ShownNameTest, TheLabelIsItsElevenBytesTrimmed)
{
    int slot = SlotOfStored(vol, "WORK DISK  ");
    ASSERT_GE(slot, 0);
    DirEntry e = ReadDirEntry(&vol.folder, slot);
    EXPECT_EQ(ShownName(e), "WORK DISK");
    EntryCells cells;
    FormatShownCells(e, slot, &cells);
    EXPECT_STREQ(cells.text[kColumnName], "WORK DISK");
    EXPECT_STREQ(cells.text[kColumnExtension], "    ");
    EXPECT_STREQ(cells.text[kColumnSize], "<VOL>");
    // The window's display is unchanged: name up to the space, then the extension bytes.
    char display[13];
    FormatDisplayName(e, true, display);
    EXPECT_STREQ(display, "WORK.K  ");
    // The label is no entry a path names, by its shown text or otherwise.
    int found = -1;
    EXPECT_EQ(FindEntryByText(&vol.folder, "work disk", &found), kVolumeNotFound);

    std::string label;
    EXPECT_EQ(ShownVolumeLabel(&vol.folder, &label), 0);
    EXPECT_EQ(label, "WORK DISK");
    ASSERT_EQ(EnterFolderPath(&vol.folder, "src"), kVolumeOk);
    EXPECT_EQ(ShownVolumeLabel(&vol.folder, &label), 0) << "from a subdirectory";
    EXPECT_EQ(label, "WORK DISK");
    EXPECT_EQ(vol.folder.firstCluster, src_) << "the subdirectory is current again";
}

TEST_F(ShownNameTest, PathsMatchEitherCaseAndKeepDoubleByteCharacters)
{
    struct Case {
        const char* path;
        const char* stored;  // the 11 bytes of the entry found
    };
    const Case cases[] = {
        {"readme.txt", "README  TXT"},
        {"README.TXT", "README  TXT"},
        {"Notes.Txt", "NOTES   TXT"},
        {"makefile", "MAKEFILE   "},
        {"アイ.txt", "\x83\x41\x83\x43    TXT"},
        {"アイ.TXT", "\x83\x41\x83\x43    TXT"},
        {"薔薇.txt", "\x05\x4B\xE5\x4E    TXT"},
        {"src/util.h", "UTIL    H  "},
        {"/SRC/UTIL.H", "UTIL    H  "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        LoadDirectory(&vol.folder, 0);
        int slot = -1;
        ASSERT_EQ(ResolveHere(&vol.folder, c.path, &slot), kVolumeOk);
        DirEntry e = ReadDirEntry(&vol.folder, slot);
        EXPECT_EQ(std::memcmp(e.name, c.stored, 8), 0);
        EXPECT_EQ(std::memcmp(e.extension, c.stored + 8, 3), 0);
    }
    // A double-byte character lowered byte by byte would be another one.
    LoadDirectory(&vol.folder, 0);
    int slot = -1;
    EXPECT_EQ(FindEntryByText(&vol.folder, "\xe3\x82\x83\xe3\x83\x81.txt", &slot), kVolumeNotFound);  // ゃチ.txt
}

TEST_F(ShownNameTest, CopiesOutTakeTheShownNames)
{
    std::string out = Path("out");
    std::filesystem::create_directories(out + "/one");
    std::filesystem::create_directories(out + "/window");
    ASSERT_EQ(ExtractEntryNamed(&vol.folder, (out + "/one").c_str(), SlotOfStored(vol, "README  TXT"), true), 0);
    ASSERT_EQ(ExtractEntryNamed(&vol.folder, (out + "/one").c_str(), SlotOfStored(vol, "\x83\x41\x83\x43    TXT"), true), 0);
    EXPECT_EQ(HostNames(out + "/one"), (std::set<std::string>{"readme.txt", "アイ.txt"}));
    ASSERT_EQ(ExtractEntry(&vol.folder, (out + "/window").c_str(), SlotOfStored(vol, "README  TXT")), kVolumeOk);
    EXPECT_EQ(HostNames(out + "/window"), std::set<std::string>{"README.TXT"});

    std::string failed;
    ASSERT_EQ(GetTree(&vol.folder, out.c_str(), SlotOfStored(vol, "SRC        "), &failed, true), kVolumeOk) << failed;
    EXPECT_EQ(HostNames(out + "/src"), std::set<std::string>{"util.h"});
}

// What a write leaves in byte 12: the flags go with a changed name and with
// a reused slot, and stay with a name that stays.
TEST_F(LowerCaseTest, WritesKeepTheFlagsOnlyWithTheNameTheyBelongTo)
{
    enum Operation {
        kRename, kRenameToOwnName, kMoveKeepingName, kReplace, kReplacePlain, kNewFile, kNewFolder, kMoveIntoReused
    };
    struct Case {
        const char* what;
        Operation operation;
        uint8_t reusedFlags;  // byte 12 of the deleted slots a new entry may take
        const char* path;     // the written entry afterwards
        const char* shown;    // its ShownName
    };
    const Case cases[] = {
        {"renamed to another 8.3 name", kRename, 0x18, "NEW.TXT", "NEW.TXT"},
        {"given its own name in upper case", kRenameToOwnName, 0x18, "README.TXT", "README.TXT"},
        {"moved into a slot without flags, keeping its name", kMoveKeepingName, 0x00, "SUB/README.TXT", "readme.txt"},
        {"replaced by a copy in", kReplace, 0x00, "README.TXT", "readme.txt"},
        {"replaced by a copy in under its 8.3 name", kReplacePlain, 0x00, "README.TXT", "readme.txt"},
        {"a new file in a slot that held a flagged entry", kNewFile, 0x18, "FRESH.TXT", "FRESH.TXT"},
        {"a new folder in such a slot", kNewFolder, 0x18, "NEWDIR", "NEWDIR"},
        {"a file moved into such a slot", kMoveIntoReused, 0x18, "SUB/PLAIN.TXT", "PLAIN.TXT"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CloseImage(&vol);
        // Root: README.TXT (flags 18), PLAIN.TXT, the folder SUB whose first
        // slot after "." and ".." is a deleted one, and a deleted slot in the
        // root ahead of the free ones; both deleted slots with reusedFlags.
        fx::Volume v;
        fx::FormatVolume(&v);
        fx::Placed p;
        AddFlagged(&v, 0, "README  TXT", 0x18);
        AddFlagged(&v, 0, "PLAIN   TXT", 0x00);
        ASSERT_EQ(fx::AddDirectory(&v, 0, "SUB        ", kDate, kTime, &p), fx::kOk);
        int sub = p.firstCluster;
        AddFlagged(&v, sub, "OLD     TXT", c.reusedFlags, &p);
        ASSERT_EQ(fx::MarkDeleted(&v, sub, p.slot, true), fx::kOk);
        AddFlagged(&v, 0, "GONE    TXT", c.reusedFlags, &p);
        ASSERT_EQ(fx::MarkDeleted(&v, 0, p.slot, true), fx::kOk);
        Open(v);

        int readme = SlotOfStored(vol, "README  TXT");
        EntryNames names;
        switch (c.operation) {
        case kRename:
            ASSERT_EQ(MoveEntryTo(&vol.folder, readme, 0, reinterpret_cast<const uint8_t*>("NEW     TXT")), kVolumeOk);
            break;
        case kRenameToOwnName:
            ASSERT_EQ(MakeEntryNames("README.TXT", 10, &names), kVolumeOk);
            ASSERT_EQ(MoveEntryNamedTo(&vol.folder, readme, 0, &names), kVolumeOk);
            break;
        case kMoveKeepingName:
            ASSERT_EQ(MoveEntryNamedTo(&vol.folder, readme, sub, nullptr), kVolumeOk);
            break;
        case kReplace:
            ASSERT_EQ(TransferInNamed(&vol.folder, HostFile("readme.txt", 3000).c_str(), true), kVolumeOk);
            break;
        case kReplacePlain:
            ASSERT_EQ(TransferInNamed(&vol.folder, HostFile("README.TXT", 3000).c_str(), false), kVolumeOk);
            break;
        case kNewFile:
            ASSERT_EQ(TransferInNamed(&vol.folder, HostFile("FRESH.TXT", 10).c_str(), true), kVolumeOk);
            break;
        case kNewFolder:
            ASSERT_EQ(MakeEntryNames("NEWDIR", 6, &names), kVolumeOk);
            ASSERT_EQ(MakeDirectoryNamed(&vol.folder, names), kVolumeOk);
            break;
        case kMoveIntoReused:
            ASSERT_EQ(MoveEntryNamedTo(&vol.folder, SlotOfStored(vol, "PLAIN   TXT"), sub, nullptr), kVolumeOk);
            break;
        }
        // Read back from the image, not from memory.
        CloseImage(&vol);
        ::testing::internal::CaptureStderr();
        ASSERT_EQ(OpenImage(&vol, Path("lc.sav").c_str()), kVolumeOk);
        ::testing::internal::GetCapturedStderr();
        int slot = -1;
        ASSERT_EQ(ResolveHere(&vol.folder, c.path, &slot), kVolumeOk);
        EXPECT_EQ(ShownName(ReadDirEntry(&vol.folder, slot)), c.shown);
        if (c.operation == kReplace || c.operation == kReplacePlain) {
            EXPECT_EQ(ReadDirEntry(&vol.folder, slot).size, 3000u);
        }
        if (c.operation == kNewFile || c.operation == kNewFolder) {
            EXPECT_EQ(slot, 3) << "the deleted slot is reused";
        }
    }
}

TEST_F(LowerCaseTest, TheVolumeLabelFromTheRootOrTheBootSector)
{
    struct Case {
        const char* what;
        const char* entry;  // the root's label entry, null for none
        const char* boot;   // the boot sector's field
        int result;
        const char* label;
    };
    const Case cases[] = {
        {"root entry with an inner space", "WORK DISK  ", "NO NAME    ", 0, "WORK DISK"},
        {"root entry wins over the boot sector", "ROOT       ", "BOOT       ", 0, "ROOT"},
        {"boot sector alone", nullptr, "BOOT LABEL ", 0, "BOOT LABEL"},
        {"NO NAME is none", nullptr, "NO NAME    ", 1, ""},
        {"blanks are none", nullptr, "           ", 1, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CloseImage(&vol);
        fx::Volume v;
        fx::FormatVolume(&v);
        fx::Placed p;
        if (c.entry) {
            ASSERT_EQ(fx::AddVolumeLabel(&v, c.entry, kDate, kTime, &p), fx::kOk);
        }
        std::memcpy(fx::SectorBytes(&v, 0) + 43, c.boot, 11);
        Open(v);
        std::string label = "unset";
        EXPECT_EQ(ShownVolumeLabel(&vol.folder, &label), c.result);
        EXPECT_EQ(label, c.label);
    }
}

}  // namespace
