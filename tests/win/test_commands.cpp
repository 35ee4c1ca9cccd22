// Menu commands: the warnings of the image commands, opening an image from
// the Open dialog and through LoadImageFile, and the remembered folders.
#include <gtest/gtest.h>

#include <windows.h>
#include <commctrl.h>
#include <commdlg.h>
#include <dlgs.h>

#include <string>
#include <vector>

#include "fixture_image.h"
#include "program_driver.h"
#include "test_commands_support.h"
#include "resources/resource.h"
#include "ui/texts.h"
#include "ui/ui.h"
#include "volume/fat.h"
#include "ui/one_volume.h"

namespace {

// Each test runs the real program in a thread of the test process, drives it with commands, keys
// and clicks, then compares its windows and its own globals with what is expected. Commands that
// open a modal window are posted and answered by the next calls, while RunCommand serves those
// that finish at once. Some tests call program functions such as LoadImageFile directly, so they
// check the function without its dialog. Tests that walk a table name the case in their failure
// messages, and each test closes the program at its end, expecting exit code 0.
struct WarningCase {
    const char* name;
    bool withImage;
    bool selectRow;
    int command;
    const char* text;
};

// Two conditions are covered: with no image loaded, four commands give the same text; with an
// image but nothing selected, extract and delete each have a text of their own.
const WarningCase kWarningCases[] = {
    {"transfer without an image", false, false, IDM_TRANSFER, kLoadImageFirstText},
    {"extract without an image", false, false, IDM_EXTRACT, kLoadImageFirstText},
    {"delete without an image", false, false, IDM_DELETE, kLoadImageFirstText},
    {"delete long names without an image", false, false, IDM_DELETE_LFN, kLoadImageFirstText},
    {"extract with nothing selected", true, false, IDM_EXTRACT, kNameExtractTargetText},
    {"delete with nothing selected", true, false, IDM_DELETE, kSelectFilesFirstText},
};

TEST(Commands, ImageCommandsWarnWhenTheyCannotRun)
{
    // One image file serves the whole table, because the commands are expected to stop at their
    // warning and leave it as it was.
    std::string image = MakeImageFile(StandardFixture(), "warnings");
    for (const WarningCase& c : kWarningCases) {
        // Both branches spell out the vector type, since a bare braced list cannot be an operand
        // of the conditional operator.
        ASSERT_TRUE(StartProgram(c.withImage ? std::vector<std::string>{image} : std::vector<std::string>{}));
        // Posted, because the box is modal: a call that waited for the command to finish would
        // never reach the answer on the next line.
        PostCommand(c.command);
        MessageBoxSeen box = AnswerMessageBox(IDOK);
        ASSERT_TRUE(box.shown) << c.name;
        EXPECT_EQ(kErrorTitle, box.title) << c.name;
        EXPECT_EQ(c.text, box.text) << c.name;
        // Loading a system icon with a null instance gives a shared handle, so comparing handles
        // is enough to identify the icon.
        EXPECT_EQ(LoadIconA(nullptr, IDI_WARNING), box.icon) << c.name;
        EXPECT_EQ(std::vector<int>{IDOK}, box.buttons) << c.name;
        EXPECT_EQ(nullptr, ProgramDialog()) << c.name;
        EXPECT_EQ(0, CloseProgram()) << c.name;
    }
}

TEST(Commands, DeleteKeyReachesItsCommandFromTheList)
{
    ASSERT_TRUE(StartProgram());
    ClickRow(0);   // no rows: a click on the empty list gives it the focus
    // Keys go to the focused window, so without this check a lost focus would look like a missing
    // accelerator.
    ASSERT_EQ(FileList, ProgramFocus());
    ASSERT_TRUE(PressKey(VK_DELETE)) << "the key never arrived";
    MessageBoxSeen box = AnswerMessageBox(IDOK);
    EXPECT_EQ(kLoadImageFirstText, box.text);
    EXPECT_EQ(0, CloseProgram());
}

TEST(Commands, MenuChecksFollowTheOptions)
{
    ASSERT_TRUE(StartProgram());
    HMENU menu = GetMenu(MainWindow);
    // GetMenuState returns -1 for an id the menu lacks, which has all bits set and so reads as
    // checked.
    auto checked = [&](UINT id) { return (GetMenuState(menu, id, MF_BYCOMMAND) & MF_CHECKED) != 0; };
    EXPECT_TRUE(checked(IDM_SHOW_EXT));
    EXPECT_FALSE(checked(IDM_SORT_WITH_EXT));
    // Two rounds switch each option away from its initial state and back, so both directions are
    // seen.
    for (int round = 0; round < 2; ++round) {
        RunCommand(IDM_SHOW_EXT);
        RunCommand(IDM_SORT_WITH_EXT);
        EXPECT_EQ(ShowExtensions, checked(IDM_SHOW_EXT));
        EXPECT_EQ(SortWithExtension, checked(IDM_SORT_WITH_EXT));
        // Comparing flag and check mark would also succeed if neither moved; this fixes the value
        // itself: true after round 0, false after round 1.
        EXPECT_EQ(round == 0, SortWithExtension);
        // Only the check mark changes: the item stays enabled.
        EXPECT_FALSE(GetMenuState(menu, IDM_SHOW_EXT, MF_BYCOMMAND) & (MF_GRAYED | MF_DISABLED));
    }
    EXPECT_EQ(0, CloseProgram());
}

TEST(Commands, FailedLoadKeepsWhatIsShownAndUnloads)
{
    std::string image = MakeImageFile(StandardFixture(), "failed-load");
    ASSERT_TRUE(StartProgram({image}));
    // Title, status and rows are copied before the failing load, to compare with what the window
    // shows afterwards.
    std::string title = WindowText(MainWindow);
    std::string status = WindowText(StatusBar);
    std::vector<int> rows = RowEntries();
    LoadImageFile((TestFolder("failed-load") + "missing.sav").c_str());
    // The earlier image is closed even though its title and rows stay on screen; ImageLoaded is
    // what tells the two states apart.
    EXPECT_FALSE(ImageLoaded);
    EXPECT_FALSE(VolumeIsOpen(TheVolume()));
    EXPECT_EQ(title, WindowText(MainWindow));
    EXPECT_EQ(status, WindowText(StatusBar));
    EXPECT_EQ(rows, RowEntries());

    // With no image loaded the list no longer reacts: no directory is entered
    // or left, and Select all leaves the selection as the click made it.
    ClickRow(4);
    DoubleClickRow(4);
    ASSERT_TRUE(PressKey(VK_BACK));
    EXPECT_EQ(rows, RowEntries());
    RunCommand(IDM_SELECT_ALL);
    EXPECT_EQ(std::vector<int>{4}, SelectedRows());
    PostCommand(IDM_TRANSFER);
    EXPECT_EQ(kLoadImageFirstText, AnswerMessageBox(IDOK).text);

    // A good load after the failed one shows that the program recovers without a restart.
    LoadImageFile(image.c_str());
    EXPECT_TRUE(ImageLoaded);
    EXPECT_EQ(image + " - Zobrel", WindowText(MainWindow));
    EXPECT_EQ(0, CloseProgram());
}

TEST(Commands, LoadingAnotherImageShowsItsRoot)
{
    // Both images lie in the same test folder, so they need different file names.
    std::string first = MakeImageFile(StandardFixture(), "load-twice", "first.sav");
    FixtureImage other;
    // Names are given as the slot stores them, eight characters and three, padded with blanks and
    // without a dot.
    other.root = {FileSlot("ONE     TXT", 1), FileSlot("TWO     TXT", 2)};
    std::string second = MakeImageFile(other, "load-twice", "second.sav");
    ASSERT_TRUE(StartProgram({first}));
    // RowOfEntry turns the directory's entry index into a row, since the two numbers need not
    // agree.
    DoubleClickRow(RowOfEntry(6));
    // Without being in a subdirectory first, seeing the root after the second load would prove
    // nothing.
    ASSERT_TRUE(CurrentDirectory.inSubdirectory);
    LoadImageFile(second.c_str());
    EXPECT_EQ((std::vector<int>{0, 1}), RowEntries());
    EXPECT_EQ(second + " - Zobrel", WindowText(MainWindow));
    // Total less Free is 732160 - 730112 = 2048 in use on the second image, so the figures cannot
    // come from the first.
    EXPECT_EQ("2 Files 0 Directorys Free:730112 Total:732160", WindowText(StatusBar));
    EXPECT_TRUE(RowFocused(0));
    EXPECT_EQ(FileList, ProgramFocus());
    EXPECT_EQ(0, CloseProgram());
}

// Works on a dialog the caller has already found, and returns no result: callers judge the outcome
// from the program's state.
void ChooseInOpenDialog(HWND dialog, const std::string& path)
{
    SetWindowTextA(FileNameBox(dialog), path.c_str());
    SendMessageA(GetDlgItem(dialog, IDOK), BM_CLICK, 0, 0);
    WaitForDialogToClose(dialog);
}

TEST(Commands, OpenDialogOffersImagesAndRemembersTheirFolder)
{
    std::string folder = TestFolder("open-dialog");
    std::string image = MakeImageFile(StandardFixture(), "open-dialog", "disk.sav");
    std::string bad = folder + "broken.dsk";
    FILE* file = std::fopen(bad.c_str(), "wb");
    std::fputs("no records here", file);
    std::fclose(file);
    ASSERT_TRUE(StartProgram());

    PostCommand(IDM_OPEN);
    HWND dialog = WaitForDialog(kOpenImageTitle);
    ASSERT_NE(nullptr, dialog);
    HWND types = GetDlgItem(dialog, cmb1);
    ASSERT_EQ(3, SendMessageA(types, CB_GETCOUNT, 0, 0));
    EXPECT_EQ(0, SendMessageA(types, CB_GETCURSEL, 0, 0));
    char first[128] = "";
    SendMessageA(types, CB_GETLBTEXT, 0, reinterpret_cast<LPARAM>(first));
    // The filter is a row of zero-ended strings, so std::string takes only the first one, the
    // description shown for the first type.
    EXPECT_EQ(std::string(kOpenImageFilter), first);
    // Cancelled: nothing changes.
    SendMessageA(GetDlgItem(dialog, IDCANCEL), BM_CLICK, 0, 0);
    ASSERT_TRUE(WaitForDialogToClose(dialog));
    EXPECT_STREQ("", LastImageDir);
    EXPECT_FALSE(ImageLoaded);

    PostCommand(IDM_OPEN);
    dialog = WaitForDialog(kOpenImageTitle);
    ASSERT_NE(nullptr, dialog);
    ChooseInOpenDialog(dialog, image);
    EXPECT_TRUE(ImageLoaded);
    EXPECT_EQ(image + " - Zobrel", WindowText(MainWindow));
    EXPECT_EQ(folder, LastImageDir);
    EXPECT_EQ(9, RowCount());

    // The next dialog starts in that folder; a file that is no image still moves it.
    SetCurrentDirectoryA("C:\\");
    PostCommand(IDM_OPEN);
    dialog = WaitForDialog(kOpenImageTitle);
    ASSERT_NE(nullptr, dialog);
    // Compared without closing backslashes, because the dialog may report the folder in either
    // form.
    EXPECT_EQ(WithoutSlash(folder), WithoutSlash(DialogFolder(dialog)));
    // A second folder is needed here: in the first one, a remembered folder that never moved would
    // go unnoticed.
    std::string otherFolder = TestFolder("open-dialog-other");
    std::string broken = otherFolder + "broken.sav";
    file = std::fopen(broken.c_str(), "wb");
    std::fputs("no records here", file);
    std::fclose(file);
    ChooseInOpenDialog(dialog, broken);
    EXPECT_EQ(nullptr, ProgramDialog()) << "a failed open shows no message";
    EXPECT_FALSE(ImageLoaded);
    EXPECT_EQ(image + " - Zobrel", WindowText(MainWindow));
    EXPECT_EQ(otherFolder, LastImageDir);
    EXPECT_EQ(0, CloseProgram());
}

struct FolderCase {
    const char* name;
    const char* path;
    const char* folder;
};

// The folder runs up to and including the last separator, or the drive's colon when there is none.
// In code page 932, 0x95 and 0x83 are lead bytes, so a 0x5C after them is half a character. A
// plain search for the last backslash byte would cut the eighth path inside its file name and take
// the whole ninth path as a folder.
const FolderCase kFolderCases[] = {
    {"drive and folders", "C:\\disks\\a.sav", "C:\\disks\\"},
    {"drive root", "C:\\a.sav", "C:\\"},
    {"network path", "\\\\server\\share\\a.sav", "\\\\server\\share\\"},
    {"forward slashes", "C:/disks/sub/a.sav", "C:/disks/sub/"},
    {"mixed separators", "D:\\disks/a.sav", "D:\\disks/"},
    {"name only", "a.sav", ""},
    {"drive without folder", "C:a.sav", "C:"},
    {"relative folder", "disks\\a.sav", "disks\\"},
    {"trail byte 0x5C is no separator", "C:\\\x95\x5C\\\x83\x5C\x83\x74\x83\x67.sav", "C:\\\x95\x5C\\"},
    {"name ending in such a character", "C:\\disks\\\x95\x5C", "C:\\disks\\"},
    {"empty", "", ""},
};

TEST(Commands, RememberedFoldersAreDriveAndFolder)
{
    ASSERT_TRUE(StartProgram());
    // Under another code page those lead bytes would mean something else, and the two double-byte
    // cases would fail for no fault of the program.
    ASSERT_EQ(932u, GetACP()) << "the cases need the Japanese code page";
    for (const FolderCase& c : kFolderCases) {
        // Both functions run through the same table because they must split paths alike. The order
        // helps too: the empty path follows a case that left a folder, so it must clear the old
        // value.
        RememberImageDir(c.path);
        EXPECT_STREQ(c.folder, LastImageDir) << c.name;
        RememberTransferDir(c.path);
        EXPECT_STREQ(c.folder, LastTransferDir) << c.name;
    }
    // A folder longer than the buffer is cut to 259 characters.
    std::string deep = "C:\\" + std::string(300, 'd') + "\\a.sav";
    RememberImageDir(deep.c_str());
    // The whole folder would be 3 + 300 + 1 = 304 characters; what stays is "C:\" and 256 letters,
    // without the closing backslash.
    EXPECT_EQ(deep.substr(0, 259), LastImageDir);
    EXPECT_EQ(0, CloseProgram());
}

}  // namespace
