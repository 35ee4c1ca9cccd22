// State and routines of the window program: start-up and main window
// (main.cpp), file list and status line (filelist.cpp), commands
// (commands.cpp), help and About (about.cpp), dropped files (dragdrop.cpp).
#pragma once

#include <windows.h>

#include "volume/directory.h"
#include "volume/transfer.h"
#include "ui/one_volume.h"

constexpr int kPathBufferSize = 260;   // 259 characters and the terminating zero
constexpr int kListColumnCount = 5;

// Window state, main.cpp.
typedef BOOL(WINAPI* LayeredAttributesProc)(HWND, COLORREF, BYTE, DWORD);
extern HINSTANCE AppInstance;
extern int WindowsMajorVersion;
extern HWND MainWindow;
extern HWND FileList;
extern HWND StatusBar;
extern LayeredAttributesProc LayeredAttributesEntry;   // null when user32 lacks it
extern char* LastImageDir;       // kPathBufferSize bytes while the program runs
extern char* LastTransferDir;

int ZobrelMain(HINSTANCE instance, int showCommand);   // the body of WinMain
ATOM RegisterMainWindowClass(HINSTANCE instance);
int CreateMainWindow(HINSTANCE instance, int showCommand);
LRESULT CALLBACK MainWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
HWND CreateListAndStatusBar(HWND parent);
void InsertListColumns(HWND list);
void CloseMainWindow();

// Display state and the list, filelist.cpp.
extern bool ShowExtensions;
extern bool SortWithExtension;
extern int SortColumn;
extern int SortDirection[kListColumnCount];
extern bool ImageLoaded;

void FillList();
void FormatDisplayName(const DirEntry& entry, char out[13]);
int RowEntryIndex(int row);
void SelectAllFiles();
void RefreshNameColumn();
void ToggleSortDirection(int column);
void SortRows(int column);
int CALLBACK CompareRows(LPARAM entryA, LPARAM entryB, LPARAM column);
LRESULT OnListNotify(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
void UpdateStatusLine();
void OpenSelectedRow();
void FocusFirstRow();
void RepaintListAndStatus();

// Commands, commands.cpp.
LRESULT OnCommand(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
void SetMenuCheck(HMENU menu, UINT command, bool checked);
void OpenCommand();
void TransferCommand();
void ExtractCommand();
void DeleteCommand();
void DeleteLongNamesCommand();
void GoUpCommand();
void LoadImageFile(const char* path);
void CloseImageSession();
bool BeginImageChange();
void EndImageChange();
void RememberImageDir(const char* path);
void RememberTransferDir(const char* path);
void StoreDriveAndFolder(const char* path, char* out);
void ShowTransferError(TransferResult result);
bool ChooseFolder(HWND owner, char* path);

// Dropped files, dragdrop.cpp.
void HandleDroppedFiles(HDROP drop);

// Help and About, about.cpp.
void OpenHelpFile();
void ShowAboutBox();
INT_PTR CALLBACK AboutDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
