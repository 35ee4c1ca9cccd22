// What the Open, Transfer and folder dialogs are asked for: buffers, flags, owner, filters and
// starting folders, seen by stand-ins for GetOpenFileNameA and SHBrowseForFolderA that cancel.
#include <gtest/gtest.h>

#include <windows.h>
#include <commdlg.h>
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

namespace {

// One call of a file dialog as the stand-in saw it.
struct FileDialogSeen {
    int calls = 0;
    HWND owner = nullptr;
    DWORD flags = 0;
    DWORD bufferSize = 0;
    bool startsEmpty = false;     // the first byte of the buffer is zero
    bool zeroFilled = false;      // every byte of the buffer is zero
    std::string title;
    std::vector<std::string> filter;   // description, pattern, description, ...
    DWORD filterIndex = 0;
    bool hasInitialDir = false;
    std::string initialDir;
};
FileDialogSeen FileDialog;

BOOL WINAPI RecordFileDialog(OPENFILENAMEA* dialog)
{
    FileDialogSeen& seen = FileDialog;
    ++seen.calls;
    seen.owner = dialog->hwndOwner;
    seen.flags = dialog->Flags;
    seen.bufferSize = dialog->nMaxFile;
    seen.startsEmpty = dialog->lpstrFile != nullptr && dialog->lpstrFile[0] == '\0';
    seen.zeroFilled = dialog->lpstrFile != nullptr;
    for (DWORD i = 0; seen.zeroFilled && i < dialog->nMaxFile; ++i) seen.zeroFilled = dialog->lpstrFile[i] == '\0';
    seen.title = dialog->lpstrTitle != nullptr ? dialog->lpstrTitle : "";
    seen.filter.clear();
    for (const char* text = dialog->lpstrFilter; text != nullptr && *text != '\0'; text += std::strlen(text) + 1)
        seen.filter.push_back(text);
    seen.filterIndex = dialog->nFilterIndex;
    seen.hasInitialDir = dialog->lpstrInitialDir != nullptr;
    seen.initialDir = seen.hasInitialDir ? dialog->lpstrInitialDir : "";
    return FALSE;   // as when the user cancels
}

struct FileDialogCase {
    const char* name;
    int command;
    const char* title;
    DWORD flags;
    DWORD bufferSize;
    bool zeroFilled;                     // else only an empty text is asked for
    std::vector<std::string> patterns;   // the second text of every filter pair
    char** folder;                       // the remembered folder it starts in
};

const FileDialogCase kFileDialogCases[] = {
    {"Open", IDM_OPEN, kOpenImageTitle, OFN_FILEMUSTEXIST, 256, false, {"*.SAV", "*.DSK", "*.*"}, &LastImageDir},
    {"Transfer", IDM_TRANSFER, kTransferTitle, OFN_EXPLORER | OFN_ALLOWMULTISELECT | OFN_FILEMUSTEXIST, 10240, true,
     {"*.*"}, &LastTransferDir},
};

TEST(Dialogs, FileDialogsAreAskedForTheirBufferFlagsAndFolder)
{
    std::string image = MakeImageFile(StandardFixture(), "dialog-parameters");
    std::string remembered = TestFolder("dialog-parameters-folder");
    void* original = ReplaceImport("comdlg32.dll", "GetOpenFileNameA", reinterpret_cast<void*>(RecordFileDialog));
    ASSERT_NE(nullptr, original) << "the program does not import GetOpenFileNameA";
    ASSERT_TRUE(StartProgram({image}));
    std::vector<int> rows = RowEntries();
    for (const FileDialogCase& c : kFileDialogCases) {
        // An empty remembered folder leaves the start to the dialog; a set one is passed on.
        for (const std::string& folder : {std::string(), remembered}) {
            SCOPED_TRACE(std::string(c.name) + (folder.empty() ? ", no folder remembered" : ", a folder remembered"));
            std::strcpy(*c.folder, folder.c_str());
            FileDialog = FileDialogSeen();
            PostCommand(c.command);
            SyncWithProgram();
            ASSERT_EQ(1, FileDialog.calls);
            EXPECT_EQ(MainWindow, FileDialog.owner);
            EXPECT_EQ(c.flags, FileDialog.flags);
            EXPECT_EQ(c.bufferSize, FileDialog.bufferSize);
            EXPECT_TRUE(FileDialog.startsEmpty);
            if (c.zeroFilled) {
                EXPECT_TRUE(FileDialog.zeroFilled);
            }
            EXPECT_EQ(c.title, FileDialog.title);
            ASSERT_EQ(2 * c.patterns.size(), FileDialog.filter.size());
            for (size_t i = 0; i < c.patterns.size(); ++i) EXPECT_EQ(c.patterns[i], FileDialog.filter[2 * i + 1]);
            EXPECT_EQ(1u, FileDialog.filterIndex);
            EXPECT_EQ(!folder.empty(), FileDialog.hasInitialDir);
            EXPECT_EQ(folder, FileDialog.initialDir);
            // Cancelled: nothing changes.
            EXPECT_EQ(nullptr, ProgramDialog());
            EXPECT_EQ(folder, *c.folder);
            EXPECT_EQ(rows, RowEntries());
        }
    }
    EXPECT_EQ(0, CloseProgram());
    ReplaceImport("comdlg32.dll", "GetOpenFileNameA", original);
}

// One call of the folder chooser as the stand-in saw it.
struct ChooserSeen {
    int calls = 0;
    BROWSEINFOA info = {};
    std::string title;
};
ChooserSeen Chooser;

LPITEMIDLIST WINAPI RecordFolderChooser(BROWSEINFOA* info)
{
    ++Chooser.calls;
    Chooser.info = *info;
    Chooser.title = info->lpszTitle != nullptr ? info->lpszTitle : "";
    return nullptr;   // as when the user cancels
}

TEST(Dialogs, FolderChooserOffersOnlyFileSystemFoldersFromTheTop)
{
    std::string image = MakeImageFile(StandardFixture(), "chooser-parameters");
    void* original = ReplaceImport("shell32.dll", "SHBrowseForFolderA", reinterpret_cast<void*>(RecordFolderChooser));
    ASSERT_NE(nullptr, original) << "the program does not import SHBrowseForFolderA";
    ASSERT_TRUE(StartProgram({image}));
    SetRowStates({1, 2}, 1);
    std::string previous = LastTransferDir;
    PostCommand(IDM_EXTRACT);
    SyncWithProgram();
    ASSERT_EQ(1, Chooser.calls);
    EXPECT_EQ(MainWindow, Chooser.info.hwndOwner);
    EXPECT_EQ(nullptr, Chooser.info.pidlRoot) << "no root folder: the whole shell namespace";
    EXPECT_EQ(static_cast<UINT>(BIF_RETURNONLYFSDIRS), Chooser.info.ulFlags);
    EXPECT_NE(nullptr, Chooser.info.pszDisplayName);
    EXPECT_EQ(kChooseFolderTitle, Chooser.title);
    // Cancelled: nothing is taken out and the rows stay selected.
    EXPECT_EQ(nullptr, ProgramDialog());
    EXPECT_EQ(previous, LastTransferDir);
    EXPECT_EQ((std::vector<int>{1, 2}), SelectedRows());
    EXPECT_EQ(0, CloseProgram());
    ReplaceImport("shell32.dll", "SHBrowseForFolderA", original);
}

}  // namespace
