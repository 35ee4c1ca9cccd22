// Edit > Take out, Delete and Delete long names through their dialogs and
// questions, the accelerators from the list, and File > Exit.
#include <gtest/gtest.h>

#include <windows.h>
#include <commctrl.h>
#include <shlobj.h>

#include <cstring>
#include <string>
#include <vector>

#include "fixture_image.h"
#include "program_driver.h"
#include "resources/resource.h"
#include "test_commands_support.h"
#include "ui/texts.h"
#include "ui/ui.h"
#include "volume/directory.h"
#include "volume/fat.h"
#include "ui/one_volume.h"

namespace {

// The tests put an image on disk, start the program on it, set selection and focus, send a command
// and answer its question or folder chooser from the test thread. Results are then compared in the
// list, in the open volume and in files on the host. Rows are followed by their entry index, which
// still names the same file after rows above it have gone. A command goes on working after its
// dialog closes, so SyncWithProgram comes before the results are read. Tests that delete make a
// new image for each case, since a deletion changes the file.
int FocusedRow()
{
    for (int row = 0; row < RowCount(); ++row)
        if (RowFocused(row)) return row;
    return -1;
}

// Ten rows in slot order: files F0 to F9, except row 7, a directory.
FixtureImage TenRowFixture()
{
    // The ten slots have no gaps, so at the start row number and entry index are equal. The delete
    // table depends on this: it uses the same numbers for rows to select and for entries expected
    // to remain.
    FixtureImage image;
    for (int i = 0; i < 10; ++i) {
        // "F3", six blanks and "TXT" make the 11 characters of a slot name.
        std::string name = "F" + std::to_string(i) + "      TXT";
        image.root.push_back(i == 7 ? DirSlot("DIR7       ", 2) : FileSlot(name, 0));
    }
    // The directory's own entry points back to 2, the number given to DIR7, and its parent entry
    // holds 0, which stands for the root in FAT.
    image.directories = {{2, 1, {DotSlot(2), DotDotSlot(0)}}};
    return image;
}

// The expected focus is a former row, not a position, so a case states which file ends up under
// the focus.
struct DeleteCase {
    const char* name;
    std::vector<int> selected;
    int focused;                 // -1: no row has the focused state
    bool byKey;                  // Delete key to the list, else the menu command
    int answer;
    std::vector<int> remaining;  // the former rows, top to bottom
    int focusedAfter;            // a former row, -1 for none
    std::vector<int> stillSelected;
};

// The focus keeps its position, limited to the last row. In the first case position 5 of the
// remaining 0, 1, 4, 6, 7, 8, 9 is former row 8. With 9 deleted, position 9 no longer exists and
// the last row, 8, gets it. Without a focus the first deleted position counts: 3 in the fourth
// case, now former row 4. A directory is passed over and stays selected.
const DeleteCase kDeleteCases[] = {
    {"rows 2, 3 and 5 with the focus on 5", {2, 3, 5}, 5, false, IDYES, {0, 1, 4, 6, 7, 8, 9}, 8, {}},
    {"the same from the Delete key", {2, 3, 5}, 5, true, IDYES, {0, 1, 4, 6, 7, 8, 9}, 8, {}},
    {"the focused last row deleted", {9}, 9, false, IDYES, {0, 1, 2, 3, 4, 5, 6, 7, 8}, 8, {}},
    {"no focus: the first deleted position", {3, 6}, -1, false, IDYES, {0, 1, 2, 4, 5, 7, 8, 9}, 4, {}},
    {"no focus, last rows deleted", {8, 9}, -1, false, IDYES, {0, 1, 2, 3, 4, 5, 6, 7}, 7, {}},
    {"a directory and a file", {6, 7}, 0, false, IDYES, {0, 1, 2, 3, 4, 5, 7, 8, 9}, 0, {7}},
    {"answered No", {1, 2}, 2, false, IDNO, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, 2, {1, 2}},
};

TEST(Delete, RemovesTheSelectedFilesAndKeepsTheFocusPosition)
{
    for (const DeleteCase& c : kDeleteCases) {
        std::string image = MakeImageFile(TenRowFixture(), "delete");
        ASSERT_TRUE(StartProgram({image})) << c.name;
        std::string status = WindowText(StatusBar);
        SetRowStates(c.selected, c.focused);
        if (c.byKey) {
            // Only the key needs the focus on the list; the menu command goes straight to the
            // program.
            SetFocus(FileList);
            ASSERT_TRUE(PressKey(VK_DELETE)) << c.name;
        } else {
            PostCommand(IDM_DELETE);
        }
        // Read before the answer, because answering closes the box. With No as the default, a
        // stray Enter deletes nothing.
        EXPECT_EQ(IDNO, MessageBoxDefaultButton()) << c.name;
        MessageBoxSeen box = AnswerMessageBox(c.answer);
        EXPECT_EQ(kConfirmTitle, box.title) << c.name;
        EXPECT_EQ(kConfirmDeleteText, box.text) << c.name;
        EXPECT_EQ(LoadIconA(nullptr, IDI_QUESTION), box.icon) << c.name;
        EXPECT_EQ((std::vector<int>{IDYES, IDNO}), box.buttons) << c.name;
        // Deleting and refilling happen after the box has closed; without this wait the old rows
        // could still be read.
        SyncWithProgram();
        EXPECT_EQ(nullptr, ProgramDialog()) << c.name;

        EXPECT_EQ(c.remaining, RowEntries()) << c.name;
        int focused = FocusedRow();
        // The row is turned into its entry index, which equals the former row, so it can be
        // compared with the table.
        EXPECT_EQ(c.focusedAfter, focused < 0 ? -1 : RowEntry(focused)) << c.name;
        std::vector<int> selected;
        for (int row : SelectedRows()) selected.push_back(RowEntry(row));
        EXPECT_EQ(c.stillSelected, selected) << c.name;
        EXPECT_EQ(FileList, ProgramFocus()) << c.name;
        // The image holds what the list shows, and the status line counts it.
        EXPECT_EQ(c.remaining.size(), DirectoryNames().size()) << c.name;
        // Ten rows remain only in the case answered No, where the status line must be untouched;
        // any deletion has to change it.
        if (c.remaining.size() == 10) EXPECT_EQ(status, WindowText(StatusBar)) << c.name;
        else EXPECT_NE(status, WindowText(StatusBar)) << c.name;
        EXPECT_EQ(0, CloseProgram()) << c.name;
        // What was deleted stays deleted when the image is read again.
        ASSERT_EQ(kVolumeOk, OpenImage(TheVolume(), image.c_str())) << c.name;
        EXPECT_EQ(c.remaining.size(), DirectoryNames().size()) << c.name;
        // The test opened the same volume object that the program uses, so it is closed again
        // before the next case starts the program.
        CloseImage(TheVolume());
    }
}

TEST(Delete, LongNamesGoOnlyWhenAnsweredYes)
{
    for (int answer : {IDNO, IDYES}) {
        std::string image = MakeImageFile(StandardFixture(), "delete-long-names");
        ASSERT_TRUE(StartProgram({image}));
        std::vector<int> rows = RowEntries();
        // Chosen so that both effects can be seen: a refill drops the selection of row 2, and the
        // focus has to travel from row 4 to row 0.
        SetRowStates({2}, 4);
        PostCommand(IDM_DELETE_LFN);
        EXPECT_EQ(IDNO, MessageBoxDefaultButton());
        MessageBoxSeen box = AnswerMessageBox(answer);
        EXPECT_EQ(kConfirmTitle, box.title);
        EXPECT_EQ(kConfirmDeleteLongNamesText, box.text);
        EXPECT_EQ(LoadIconA(nullptr, IDI_QUESTION), box.icon);
        EXPECT_EQ((std::vector<int>{IDYES, IDNO}), box.buttons);
        SyncWithProgram();
        // Slot 3 of the fixture is its long-name entry.
        DirEntry slot = ReadDirEntry(&TheVolume()->folder, 3);
        // In a FAT directory 0xE5 as the first name byte marks a deleted slot, and attribute 0x0F
        // marks a long-name entry.
        if (answer == IDYES) {
            EXPECT_EQ(0xE5, slot.name[0]);
            EXPECT_TRUE(SelectedRows().empty()) << "the list was refilled";
        } else {
            EXPECT_EQ(0x0F, slot.attribute);
            EXPECT_EQ(std::vector<int>{2}, SelectedRows());
        }
        // Long-name slots have no row of their own, and deleting marks them in place, so the entry
        // indexes of the files stay the same.
        EXPECT_EQ(rows, RowEntries());
        EXPECT_TRUE(RowFocused(0)) << "either answer moves the focus to row 0";
        EXPECT_EQ(FileList, ProgramFocus());
        EXPECT_EQ(0, CloseProgram());
    }
}

std::string SampleCopy(const std::string& folder)
{
    // The pieces are joined at compile time, so ZOBREL_SOURCE_ROOT has to be a string literal.
    std::string sample = "Z:" ZOBREL_SOURCE_ROOT "/samples/sample.sav";
    for (char& ch : sample)
        if (ch == '/') ch = '\\';
    std::string copy = TestFolder(folder) + "sample.sav";
    // FALSE lets the copy replace one left by an earlier run. An empty result reports failure,
    // which callers check before starting the program.
    if (!CopyFileA(sample.c_str(), copy.c_str(), FALSE)) return "";
    // CopyFile carries the attributes over, so a read-only sample would otherwise give a read-only
    // copy.
    SetFileAttributesA(copy.c_str(), FILE_ATTRIBUTE_NORMAL);
    return copy;
}

// The host file's last-write time as a DOS date and time in local time.
bool HostDosTime(const std::string& path, WORD* date, WORD* time)
{
    WIN32_FIND_DATAA found;
    HANDLE find = FindFirstFileA(path.c_str(), &found);
    if (find == INVALID_HANDLE_VALUE) return false;
    // The search handle can go at once, since the data has already been copied into found.
    FindClose(find);
    FILETIME local;
    FileTimeToLocalFileTime(&found.ftLastWriteTime, &local);
    // DOS times have steps of two seconds and begin in 1980; a time that cannot be expressed makes
    // the function return false.
    return FileTimeToDosDateTime(&local, date, time) != 0;
}

TEST(Extract, ChosenFolderGetsTheSelectedFilesAndIsRemembered)
{
    std::string image = SampleCopy("extract");
    ASSERT_FALSE(image.empty()) << "the sample image is missing";
    std::string target = TestFolder("extract-target");
    target.pop_back();   // the chooser returns a folder without a closing backslash
    ASSERT_TRUE(StartProgram({image}));

    // Every file row of the root, and the directories with them.
    RunCommand(IDM_SELECT_ALL);
    std::vector<int> files = SelectedRows();
    // Guards the loop further down, which would check nothing if the selection were empty.
    ASSERT_GE(files.size(), 5u);
    // Copied into a string, because LastTransferDir itself changes when a folder is chosen.
    std::string previous = LastTransferDir;

    // Cancelled: nothing is written, nothing changes.
    PostCommand(IDM_EXTRACT);
    FolderChooserSeen seen = AnswerFolderChooser("");
    ASSERT_TRUE(seen.shown);
    EXPECT_TRUE(seen.titleShown);
    EXPECT_EQ(files, SelectedRows());
    EXPECT_EQ(previous, LastTransferDir);

    PostCommand(IDM_EXTRACT);
    seen = AnswerFolderChooser(target);
    ASSERT_TRUE(seen.shown);
    EXPECT_TRUE(seen.selected) << "the chooser never showed " << target;
    // Files are written after the chooser closes, so the test waits before looking at the folder.
    SyncWithProgram();
    EXPECT_EQ(nullptr, ProgramDialog()) << "extraction reports nothing";
    // The folder is remembered as the chooser gave it, without a closing backslash, unlike the
    // folders RememberTransferDir cuts from a path.
    EXPECT_EQ(target, LastTransferDir);
    EXPECT_TRUE(SelectedRows().empty());
    for (int row : files) {
        DirEntry entry = ReadDirEntry(&TheVolume()->folder, RowEntry(row));
        // Room for eight characters, a dot, three more and the ending zero.
        char name[13];
        FormatDisplayName(entry, name);
        std::string path = target + "\\" + name;
        WIN32_FILE_ATTRIBUTE_DATA data;
        ASSERT_TRUE(GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data)) << path;
        // The low half is enough, because a FAT entry stores its size in 32 bits.
        EXPECT_EQ(entry.size, data.nFileSizeLow) << path;
        WORD date = 0, time = 0;
        ASSERT_TRUE(HostDosTime(path, &date, &time));
        EXPECT_EQ(entry.date, date) << path;
        EXPECT_EQ(entry.time, time) << path;
    }
    EXPECT_EQ(0, CloseProgram());
}

HRESULT WINAPI NoShellAllocator(IMalloc** allocator)
{
    *allocator = nullptr;
    // Both signs of failure are given, a null pointer and an error code, so the caller notices
    // whichever it tests.
    return E_OUTOFMEMORY;
}

TEST(Extract, WithoutTheShellAllocatorNothingIsWritten)
{
    std::string image = SampleCopy("extract-no-allocator");
    ASSERT_FALSE(image.empty()) << "the sample image is missing";
    std::string target = TestFolder("extract-no-allocator-target");
    target.pop_back();
    ASSERT_TRUE(StartProgram({image}));
    RunCommand(IDM_SELECT_ALL);
    std::vector<int> files = SelectedRows();
    ASSERT_FALSE(files.empty());
    std::string previous = LastTransferDir;

    // The program runs inside the test's own executable, so changing that module's import slot
    // redirects the program's calls too.
    void* original = ReplaceImport("shell32.dll", "SHGetMalloc", reinterpret_cast<void*>(NoShellAllocator));
    ASSERT_NE(nullptr, original) << "the program does not import SHGetMalloc";
    PostCommand(IDM_EXTRACT);
    // The folder is really chosen here, so the failure comes after the answer and not from a
    // cancelled dialog.
    EXPECT_TRUE(AnswerFolderChooser(target).selected);
    MessageBoxSeen box = AnswerMessageBox(IDOK);
    // Put back before the checks, so that a failing one cannot leave the replacement in place and
    // shutdown runs with the real function.
    ReplaceImport("shell32.dll", "SHGetMalloc", original);

    EXPECT_EQ(kShellAllocatorErrorText, box.text);
    EXPECT_EQ(kShellAllocatorErrorTitle, box.title);
    EXPECT_EQ(nullptr, box.icon);
    EXPECT_EQ(std::vector<int>{IDOK}, box.buttons);
    SyncWithProgram();
    EXPECT_EQ(previous, LastTransferDir);
    EXPECT_EQ(files, SelectedRows()) << "the command ends before any row";
    WIN32_FIND_DATAA found;
    HANDLE find = FindFirstFileA((target + "\\*.*").c_str(), &found);
    int written = 0;
    if (find != INVALID_HANDLE_VALUE) {
        do {
            // Leaves out the "." and ".." entries that a search of a folder returns.
            if (found.cFileName[0] != '.') ++written;
        } while (FindNextFileA(find, &found));
        FindClose(find);
    }
    EXPECT_EQ(0, written);
    EXPECT_EQ(0, CloseProgram());
}

TEST(Accelerators, KeysToTheListReachTheirCommands)
{
    std::string image = MakeImageFile(TenRowFixture(), "accelerators");
    ASSERT_TRUE(StartProgram({image}));
    ClickRow(0);
    ASSERT_EQ(FileList, ProgramFocus());

    // Ctrl+A: every file row, not the directory.
    ASSERT_TRUE(PressKey('A', true));
    EXPECT_EQ((std::vector<int>{0, 1, 2, 3, 4, 5, 6, 8, 9}), SelectedRows());

    // Backspace leaves a subdirectory.
    DoubleClickRow(7);
    // Without this, Backspace in the root would pass the next check while doing nothing.
    ASSERT_TRUE(CurrentDirectory.inSubdirectory);
    ASSERT_TRUE(PressKey(VK_BACK));
    EXPECT_FALSE(CurrentDirectory.inSubdirectory);
    EXPECT_EQ(10, RowCount());
    EXPECT_TRUE(RowFocused(0));

    // Delete asks first.
    SetRowStates({1}, 1);
    ASSERT_TRUE(PressKey(VK_DELETE));
    EXPECT_EQ(kConfirmDeleteText, AnswerMessageBox(IDNO).text);
    // The question was answered No, so the key alone must not have removed a row.
    EXPECT_EQ(10, RowCount());
    EXPECT_EQ(0, CloseProgram());
}

TEST(Exit, EndsTheProgramWithoutAQuestion)
{
    std::string image = MakeImageFile(TenRowFixture(), "exit");
    std::string before = ReadWholeFile(image);
    ASSERT_TRUE(StartProgram({image}));
    PostCommand(IDM_EXIT);
    // The program has to end by itself, so the test waits instead of sending WM_CLOSE. A question
    // at exit would hold the loop open and give -1.
    EXPECT_EQ(0, WaitForProgramEnd());
    EXPECT_FALSE(VolumeIsOpen(TheVolume()));
    EXPECT_EQ(before, ReadWholeFile(image)) << "nothing is left to write at exit";
}

}  // namespace
