// Runs the program's own start-up and message loop (ZobrelMain) in a thread
// of the test process and drives it from the test thread the way a user
// would: keys, clicks, menu commands, and answers to its dialogs.
// CTest runs every test in a process of its own, so each test begins with
// the program's initial state; runs within one test share the display options.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

// Start with these command-line arguments after the program's own path.
// True once the main window exists and the message loop runs.
bool StartProgram(const std::vector<std::string>& arguments = {});
// Ask the window to close (WM_CLOSE) and wait for the loop to end: the exit code, -1 if it did not end.
int CloseProgram();
// Wait for the program's thread to end on its own: the exit code, -1 if it did not end.
int WaitForProgramEnd();
bool ProgramRunning();
// Between runs in one process: the display options and sort state as a new
// process starts with them (the first run of each test has them anyway).
void RestoreInitialDisplayState();

// Wait until the program has handled everything sent to it so far.
void SyncWithProgram();
// Call a function in the program's thread, between two of its messages.
void RunInProgramThread(void (*function)());
// A menu command or accelerator id, handled before this returns.
void RunCommand(int command);
// The same, posted, for commands that open a modal window.
void PostCommand(int command);

// Keyboard input through the system's input queue, to the focused window.
// Returns when the program has taken the keys.
bool PressKey(WORD key, bool control = false);

// Mouse clicks posted to the list and its header.
void ClickColumnHeader(int column);
// With control, Control is held: the first click adds the row to the selection instead of replacing it.
void DoubleClickRow(int row, bool control = false);
void ClickRow(int row);

// A visible dialog window (class #32770) of the program, by title, or null after timeoutMs.
HWND WaitForDialog(const std::string& title, DWORD timeoutMs = 5000);
// Any visible dialog window of the program right now, or null.
HWND ProgramDialog();
bool WaitForDialogToClose(HWND dialog, DWORD timeoutMs = 5000);

// A message box as the user sees it, answered with one of its buttons.
struct MessageBoxSeen {
    bool shown = false;
    std::string title;
    std::string text;
    HICON icon = nullptr;               // null when it shows none
    std::vector<int> buttons;           // ids of the visible buttons
};
MessageBoxSeen AnswerMessageBox(int button, DWORD timeoutMs = 5000);

// What the window shows.
std::string WindowText(HWND window);
int RowCount();
std::string CellText(int row, int column);
int RowEntry(int row);
std::vector<int> RowEntries();          // entry index of every row, top to bottom
std::vector<std::string> ColumnTexts(int column);
bool RowSelected(int row);
bool RowFocused(int row);
std::vector<int> SelectedRows();
int RowOfEntry(int entry);              // -1 when no row shows it
HWND ProgramFocus();                    // the window with the program's keyboard focus
