// Edit > Transfer through the real Transfer dialog: one or several files,
// failures part way, cancels, and the remembered folder.
#include <gtest/gtest.h>

#include <windows.h>
#include <commdlg.h>
#include <dlgs.h>

#include <cstring>
#include <string>
#include <vector>

#include "fixture_image.h"
#include "program_driver.h"
#include "resources/resource.h"
#include "test_commands_support.h"
#include "ui/one_volume.h"
#include "ui/texts.h"
#include "ui/ui.h"

namespace {

// Two free clusters (2048 bytes): room for one small file, never for big.bin.
FixtureImage TightFixture()
{
    FixtureImage image;
    image.root = {FileSlot("KEEP    TXT", 0)};
    for (int cluster = 4; cluster <= 714; ++cluster) image.usedClusters.push_back(cluster);
    return image;
}

// One file and all the room of an empty diskette.
FixtureImage RoomyFixture()
{
    FixtureImage image;
    image.root = {FileSlot("KEEP    TXT", 0)};
    return image;
}

// Host files of the tests: small.txt (1000 bytes), tiny.txt (100), big.bin (5000).
std::string HostFolder(const std::string& name)
{
    std::string folder = TestFolder(name);
    WriteHostFile(folder + "small.txt", 1000, 1);
    WriteHostFile(folder + "tiny.txt", 100, 2);
    WriteHostFile(folder + "big.bin", 5000, 3);
    return folder;
}

std::string Without(std::string folder)
{
    if (folder.size() > 3 && folder.back() == '\\') folder.pop_back();
    return folder;
}

// The window program's TransferIn keeps its four results: every reason the
// core gives for a refusal but a full disk or directory is TransferFailed.
TEST(Transfer, TheWindowProgramsResultsStayFour)
{
    EXPECT_EQ(AsTransferResult(kVolumeOk), TransferOk);
    EXPECT_EQ(AsTransferResult(kVolumeNoSpace), TransferNoSpace);
    EXPECT_EQ(AsTransferResult(kVolumeNoSlot), TransferNoDirEntry);
    for (int r = kVolumeWriteFailed; r <= kVolumeNoMemory; ++r) {
        if (r == kVolumeNoSpace || r == kVolumeNoSlot) continue;
        EXPECT_EQ(AsTransferResult(static_cast<VolumeResult>(r)), TransferFailed) << r;
    }
}

TEST(Transfer, DialogShowsItsTitleAndFilterAndCopiesOneFile)
{
    std::string image = MakeImageFile(RoomyFixture(), "transfer-one");
    std::string folder = HostFolder("transfer-one-host");
    ASSERT_TRUE(StartProgram({image}));

    PostCommand(IDM_TRANSFER);
    HWND dialog = WaitForDialog(kTransferTitle);
    ASSERT_NE(nullptr, dialog);
    HWND types = GetDlgItem(dialog, cmb1);
    ASSERT_EQ(1, SendMessageA(types, CB_GETCOUNT, 0, 0));
    char first[128] = "";
    SendMessageA(types, CB_GETLBTEXT, 0, reinterpret_cast<LPARAM>(first));
    EXPECT_STREQ(kTransferFilter, first);
    ASSERT_TRUE(ChooseInTransferDialog(folder, {"small.txt"}));

    EXPECT_EQ(nullptr, ProgramDialog()) << "a transfer that works shows nothing";
    int row = RowCount() - 1;
    EXPECT_EQ("SMALL   TXT", RowName(row));
    EXPECT_EQ("1000", CellText(row, 3));
    EXPECT_EQ(folder, LastTransferDir);
    EXPECT_NE(std::string::npos, WindowText(StatusBar).find("Files"));

    // The next dialog opens in that folder; cancelling it changes nothing.
    std::vector<int> rows = RowEntries();
    std::string status = WindowText(StatusBar);
    SetCurrentDirectoryA("C:\\");
    PostCommand(IDM_TRANSFER);
    EXPECT_EQ(Without(folder), Without(TransferDialogStartFolder()));
    EXPECT_EQ(rows, RowEntries());
    EXPECT_EQ(status, WindowText(StatusBar));
    EXPECT_EQ(folder, LastTransferDir);
    EXPECT_EQ(0, CloseProgram());
}

TEST(Transfer, ThreeChosenFilesGoInInTheirOrder)
{
    std::string image = MakeImageFile(RoomyFixture(), "transfer-three");
    std::string folder = HostFolder("transfer-three-host");
    ASSERT_TRUE(StartProgram({image}));
    int before = RowCount();
    PostCommand(IDM_TRANSFER);
    ASSERT_TRUE(ChooseInTransferDialog(folder, {"tiny.txt", "big.bin", "small.txt"}));
    EXPECT_EQ(nullptr, ProgramDialog());
    ASSERT_EQ(before + 3, RowCount());
    // New entries take the free slots in the order the files were copied.
    std::vector<std::string> names = DirectoryNames();
    std::vector<std::string> last(names.end() - 3, names.end());
    EXPECT_EQ((std::vector<std::string>{"TINY    TXT", "BIG     BIN", "SMALL   TXT"}), last);
    EXPECT_EQ(folder, LastTransferDir);
    EXPECT_EQ(0, CloseProgram());
}

struct FailureCase {
    const char* name;
    std::vector<std::string> chosen;   // empty: the dialog is cancelled
    const char* message;               // null: none expected
    std::vector<std::string> copied;   // 8.3 names in the image afterwards, besides those it had
    bool remembered;                   // LastTransferDir moved to the host folder
    bool fullRoot;                     // all 112 root slots in use, else TightFixture
};

const FailureCase kFailureCases[] = {
    {"single file that fits", {"small.txt"}, nullptr, {"SMALL   TXT"}, true, false},
    {"single file that does not fit", {"big.bin"}, kDiskFullText, {}, true, false},
    {"several, the first does not fit", {"big.bin", "small.txt"}, kDiskFullText, {}, false, false},
    {"three, the second does not fit", {"small.txt", "big.bin", "tiny.txt"}, kDiskFullText, {"SMALL   TXT"}, true,
     false},
    {"cancelled", {}, nullptr, {}, false, false},
    {"single file, root full", {"tiny.txt"}, kNoDirEntryText, {}, true, true},
    {"several, root full", {"tiny.txt", "small.txt"}, kNoDirEntryText, {}, false, true},
};

// The 8.3 names of a fixture's root, as DirectoryNames gives them.
std::vector<std::string> RootNames(const FixtureImage& image)
{
    std::vector<std::string> names;
    for (const FixtureSlot& slot : image.root) names.push_back(slot.name);
    return names;
}

TEST(Transfer, FailuresStopAtTheFirstFileAndFolderFollowsTheRules)
{
    std::string folder = HostFolder("transfer-fail-host");
    std::string previous = TestFolder("transfer-fail-previous");
    for (const FailureCase& c : kFailureCases) {
        FixtureImage fixture = c.fullRoot ? FullRootFixture() : TightFixture();
        std::string image = MakeImageFile(fixture, "transfer-fail");
        ASSERT_TRUE(StartProgram({image})) << c.name;
        std::strcpy(LastTransferDir, previous.c_str());
        std::string status = WindowText(StatusBar);
        PostCommand(IDM_TRANSFER);
        std::string start;
        if (c.chosen.empty()) {
            start = TransferDialogStartFolder();
        } else {
            ASSERT_TRUE(ChooseInTransferDialog(folder, c.chosen, &start)) << c.name;
        }
        EXPECT_EQ(Without(previous), Without(start)) << c.name;
        if (c.message != nullptr) {
            MessageBoxSeen box = AnswerMessageBox(IDOK);
            EXPECT_EQ(c.message, box.text) << c.name;
            EXPECT_EQ(kErrorTitle, box.title) << c.name;
            EXPECT_EQ(LoadIconA(nullptr, IDI_WARNING), box.icon) << c.name;
            EXPECT_EQ(std::vector<int>{IDOK}, box.buttons) << c.name;
        }
        SyncWithProgram();
        EXPECT_EQ(nullptr, ProgramDialog()) << c.name << ": one message at most";
        std::vector<std::string> expected = RootNames(fixture);
        expected.insert(expected.end(), c.copied.begin(), c.copied.end());
        EXPECT_EQ(expected, DirectoryNames()) << c.name;
        // The list is refilled whenever the dialog returned a choice.
        std::vector<std::string> rows;
        for (int row = 0; row < RowCount(); ++row) rows.push_back(RowName(row));
        EXPECT_EQ(expected, rows) << c.name;
        if (c.copied.empty()) EXPECT_EQ(status, WindowText(StatusBar)) << c.name;
        else EXPECT_NE(status, WindowText(StatusBar)) << c.name;
        EXPECT_EQ(c.remembered ? folder : previous, LastTransferDir) << c.name;
        EXPECT_EQ(0, CloseProgram()) << c.name;
    }
}

// What the stand-in for the Transfer dialog returns: the buffer's text and the name offset.
std::string DialogAnswer;
WORD DialogNameOffset;

BOOL WINAPI AnswerWithoutDialog(OPENFILENAMEA* dialog)
{
    if (DialogAnswer.size() + 1 > dialog->nMaxFile) return FALSE;
    std::memcpy(dialog->lpstrFile, DialogAnswer.c_str(), DialogAnswer.size() + 1);
    dialog->nFileOffset = DialogNameOffset;
    return TRUE;
}

// Paths the 260-byte path buffer cannot hold: cut short, they would name cutShort.
TEST(Transfer, PathsTooLongForTheBufferFailInsteadOfNamingAnotherFile)
{
    std::string folder = HostFolder("transfer-long-host");
    std::string cutShortName(259 - folder.size(), 'n');
    ASSERT_TRUE(WriteHostFile(folder + cutShortName, 10, 4));
    std::string tooLongName = cutShortName + "x";
    std::string bare = Without(folder);
    struct Case {
        const char* name;
        std::string answer;
        size_t nameOffset;
        std::vector<std::string> copied;
    } cases[] = {
        {"three names, the second too long", bare + '\0' + "small.txt" + '\0' + tooLongName + '\0' + "tiny.txt" + '\0',
         bare.size() + 1, {"KEEP    TXT", "SMALL   TXT"}},
        {"one path too long", folder + tooLongName, folder.size(), {"KEEP    TXT"}},
    };
    void* original = ReplaceImport("comdlg32.dll", "GetOpenFileNameA", reinterpret_cast<void*>(AnswerWithoutDialog));
    ASSERT_NE(nullptr, original) << "the program does not import GetOpenFileNameA";
    for (const Case& c : cases) {
        DialogAnswer = c.answer;
        DialogNameOffset = static_cast<WORD>(c.nameOffset);
        std::string image = MakeImageFile(RoomyFixture(), "transfer-long");
        ASSERT_TRUE(StartProgram({image})) << c.name;
        PostCommand(IDM_TRANSFER);
        MessageBoxSeen box = AnswerMessageBox(IDOK);
        EXPECT_EQ(kTransferFailedText, box.text) << c.name;
        SyncWithProgram();
        EXPECT_EQ(nullptr, ProgramDialog()) << c.name;
        EXPECT_EQ(c.copied, DirectoryNames()) << c.name;
        EXPECT_EQ(folder, LastTransferDir) << c.name;
        EXPECT_EQ(0, CloseProgram()) << c.name;
    }
    ReplaceImport("comdlg32.dll", "GetOpenFileNameA", original);
}

}  // namespace
