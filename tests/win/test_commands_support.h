// Helpers of the command, drop and session tests: host files, the common
// dialogs answered through their windows, and drops built like the shell's.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

// Write a host file of size bytes (a pattern from seed) with the given last-write time; true on success.
bool WriteHostFile(const std::string& path, size_t size, int seed, const SYSTEMTIME& localTime);
bool WriteHostFile(const std::string& path, size_t size, int seed = 1);
bool FileExists(const std::string& path);

// The Open dialog's file name box, the folder it shows, and a folder without its trailing backslash.
HWND FileNameBox(HWND dialog);
std::string DialogFolder(HWND dialog);
std::string WithoutSlash(std::string folder);

// The Transfer dialog, answered: open folder, then choose the names in it
// (several as a quoted list, as a user types them). False when it never showed.
// startFolder, when given, receives the folder the dialog opened in.
bool ChooseInTransferDialog(const std::string& folder, const std::vector<std::string>& names,
                            std::string* startFolder = nullptr);
bool CancelTransferDialog();
// The folder that the Transfer dialog starts in, then cancel it.
std::string TransferDialogStartFolder();

// The shell's folder chooser: its title text must show; select folder and press OK (or Cancel when folder is empty).
struct FolderChooserSeen {
    bool shown = false;
    bool titleShown = false;
    bool selected = false;   // the tree showed the folder selected before OK
};
FolderChooserSeen AnswerFolderChooser(const std::string& folder);

// The default button of the visible message box, without answering it; 0 when none shows.
int MessageBoxDefaultButton(DWORD timeoutMs = 5000);

// Point this program's import of dll!function at replacement (to make a system
// call fail); the previous target, or null when the program does not import it.
void* ReplaceImport(const char* dll, const char* function, void* replacement);

// Post WM_DROPFILES with an HDROP as the shell builds it; the handle is returned.
HGLOBAL DropFiles(const std::vector<std::string>& paths);
// True once the program has released the drop handle (DragFinish).
bool DropReleased(HGLOBAL drop);

// Select exactly these rows and give the focused state to focused (-1: no row).
void SetRowStates(const std::vector<int>& selected, int focused);

// The 8.3 names ("NAME    EXT", 11 bytes) of the live, short-name slots of the current directory.
std::vector<std::string> DirectoryNames();
// The 8.3 name of the entry that a row shows.
std::string RowName(int row);
