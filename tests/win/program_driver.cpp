// Drives the program's real window from the test thread.
#include "program_driver.h"

#include <commctrl.h>

#include <cstdlib>

#include "ui/ui.h"

namespace {

// Null while there is no program to wait for; WaitForProgramEnd closes the handle and clears it.
HANDLE ProgramThread = nullptr;
DWORD ProgramThreadId = 0;
int ProgramStarts = 0;
int ShowCommand = SW_SHOWNORMAL;
// Owns the characters that ArgumentVector, and through it __argv, points to, so it must stay
// unchanged while the program runs.
std::vector<std::string> ArgumentTexts;
std::vector<char*> ArgumentVector;

// A hook on the program's thread sees every message it takes from its queue,
// which tells the test when earlier posted messages and keys have been handled.
HHOOK MessageHook = nullptr;
UINT SyncMessage = 0;
HANDLE SyncEvent = nullptr;
HANDLE KeyUpEvent = nullptr;
// Set by the test thread and read by the hook on the program's thread, as is PendingFunction.
volatile WORD AwaitedKeyUp = 0;
UINT RunMessage = 0;
void (*volatile PendingFunction)() = nullptr;

LRESULT CALLBACK GetMessageHook(int code, WPARAM wParam, LPARAM lParam)
{
    const MSG* message = reinterpret_cast<const MSG*>(lParam);
    // A message can be peeked at before it is removed; counting only removals keeps one message
    // from signalling twice.
    if (code == HC_ACTION && wParam == PM_REMOVE) {
        if (message->message == SyncMessage) SetEvent(SyncEvent);
        if (message->message == RunMessage && PendingFunction != nullptr) {
            PendingFunction();
            // Cleared before the event is set. The other way round, the test thread could wake,
            // store its next function and have it wiped here.
            PendingFunction = nullptr;
            SetEvent(SyncEvent);
        }
        if (message->message == WM_KEYUP && message->wParam == AwaitedKeyUp) SetEvent(KeyUpEvent);
    }
    return CallNextHookEx(MessageHook, code, wParam, lParam);
}

// The program's return value becomes the thread's exit code, which WaitForProgramEnd passes on.
DWORD WINAPI ProgramThreadMain(void*)
{
    return static_cast<DWORD>(ZobrelMain(GetModuleHandleA(nullptr), ShowCommand));
}

bool WaitUntil(bool (*condition)(), DWORD timeoutMs)
{
    for (DWORD waited = 0; waited < timeoutMs; waited += 10) {
        if (condition()) return true;
        Sleep(10);
    }
    // One last look, for a condition that came true during the final sleep.
    return condition();
}

HWND FoundDialog;
std::string WantedTitle;

BOOL CALLBACK FindDialog(HWND window, LPARAM)
{
    char className[64];
    GetClassNameA(window, className, sizeof className);
    // "#32770" is the system's class for dialog boxes, message boxes included. Returning TRUE
    // continues the enumeration, FALSE ends it at the first match.
    if (std::string(className) != "#32770" || !IsWindowVisible(window)) return TRUE;
    if (!WantedTitle.empty() && WindowText(window) != WantedTitle) return TRUE;
    FoundDialog = window;
    return FALSE;
}

HWND FindProgramDialog(const std::string& title)
{
    // The callback writes FoundDialog only on a match, so a result of the previous search has to
    // be cleared. An empty title accepts any visible dialog.
    FoundDialog = nullptr;
    WantedTitle = title;
    EnumThreadWindows(ProgramThreadId, FindDialog, 0);
    return FoundDialog;
}

HWND Header()
{
    return reinterpret_cast<HWND>(SendMessageA(FileList, LVM_GETHEADER, 0, 0));
}

void PostAndSync(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    // The sync message queues up behind this one, so its arrival shows that this one has been
    // taken. If handling it opens a dialog, the dialog's own loop takes the sync message and the
    // wait still ends.
    PostMessageA(window, message, wParam, lParam);
    SyncWithProgram();
}

}  // namespace

bool StartProgram(const std::vector<std::string>& arguments)
{
    // A later run in the same process finds the display options as the last run left them.
    if (ProgramRunning()) return false;
    // A window class stays registered until the process ends, so from the second start on the old
    // one is removed before the program registers it again.
    if (ProgramStarts++ > 0) UnregisterClassA("zobrel_class", GetModuleHandleA(nullptr));
    char self[MAX_PATH];
    GetModuleFileNameA(nullptr, self, sizeof self);
    ArgumentTexts.assign(1, self);
    ArgumentTexts.insert(ArgumentTexts.end(), arguments.begin(), arguments.end());
    ArgumentVector.clear();
    // Pointers are collected only after all texts are in place, because growing ArgumentTexts
    // could move them. A null pointer ends the vector, as in a normal argv.
    for (std::string& text : ArgumentTexts) ArgumentVector.push_back(&text[0]);
    ArgumentVector.push_back(nullptr);
    // The program reads its image argument from the process's argument vector.
    __argc = static_cast<int>(ArgumentTexts.size());
    __argv = ArgumentVector.data();

    // Registered numbers are unique in the system, so they cannot be mistaken for the program's
    // own messages.
    SyncMessage = RegisterWindowMessageA("zobrel-test-sync");
    RunMessage = RegisterWindowMessageA("zobrel-test-run");
    // Auto-reset events: each signal releases one wait. They are made once and kept for later
    // starts.
    if (SyncEvent == nullptr) SyncEvent = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    if (KeyUpEvent == nullptr) KeyUpEvent = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    ProgramThread = CreateThread(nullptr, 0, ProgramThreadMain, nullptr, 0, &ProgramThreadId);
    if (ProgramThread == nullptr) return false;
    // The loop runs once the second folder buffer exists.
    if (!WaitUntil([] { return LastTransferDir != nullptr || !ProgramRunning(); }, 20000)) return false;
    // The wait above also ends when the program quits early, for instance over its argument; that
    // is told apart here.
    if (!ProgramRunning()) return false;
    // Needs the thread id, so the hook can only be set now. SyncWithProgram and RunInProgramThread
    // depend on it, because nothing else sets their event.
    MessageHook = SetWindowsHookExA(WH_GETMESSAGE, GetMessageHook, nullptr, ProgramThreadId);
    SetForegroundWindow(MainWindow);
    SyncWithProgram();
    return MessageHook != nullptr;
}

// To be called while no program is running, since these are the program's own globals and its
// thread uses them.
void RestoreInitialDisplayState()
{
    ShowExtensions = true;
    SortWithExtension = false;
    SortColumn = -1;
    for (int& direction : SortDirection) direction = 0;
}

bool ProgramRunning()
{
    // A wait of zero milliseconds only asks: a timeout means the thread has not ended yet.
    return ProgramThread != nullptr && WaitForSingleObject(ProgramThread, 0) == WAIT_TIMEOUT;
}

// Gives -1 when there is no program and also when it has not ended after 20 seconds. In the second
// case the handle is kept, so ProgramRunning stays true and the wait can be repeated.
int WaitForProgramEnd()
{
    if (ProgramThread == nullptr) return -1;
    if (WaitForSingleObject(ProgramThread, 20000) != WAIT_OBJECT_0) return -1;
    DWORD code = 0;
    GetExitCodeThread(ProgramThread, &code);
    if (MessageHook != nullptr) UnhookWindowsHookEx(MessageHook);
    MessageHook = nullptr;
    CloseHandle(ProgramThread);
    ProgramThread = nullptr;
    return static_cast<int>(code);
}

// When the program has already ended by itself, this only collects its exit code and cleans up.
int CloseProgram()
{
    if (ProgramRunning()) PostMessageA(MainWindow, WM_CLOSE, 0, 0);
    return WaitForProgramEnd();
}

void SyncWithProgram()
{
    if (!ProgramRunning()) return;
    // Drops a signal left over from an earlier wait that timed out; otherwise this wait could end
    // too soon.
    ResetEvent(SyncEvent);
    PostThreadMessageA(ProgramThreadId, SyncMessage, 0, 0);
    WaitForSingleObject(SyncEvent, 10000);
}

// Runs the function inside the hook, on the thread that owns the windows, and returns when it has
// finished, however long that takes. The function must not call this or SyncWithProgram, which
// would wait for its own thread.
void RunInProgramThread(void (*function)())
{
    if (!ProgramRunning()) return;
    ResetEvent(SyncEvent);
    PendingFunction = function;
    PostThreadMessageA(ProgramThreadId, RunMessage, 0, 0);
    WaitForSingleObject(SyncEvent, INFINITE);
}

// Returns only when the command has been handled, so a command that opens a modal dialog blocks
// the caller until the dialog closes. PostCommand returns at once and leaves the caller free to
// answer it.
void RunCommand(int command)
{
    SendMessageA(MainWindow, WM_COMMAND, MAKEWPARAM(command, 0), 0);
}

void PostCommand(int command)
{
    PostMessageA(MainWindow, WM_COMMAND, MAKEWPARAM(command, 0), 0);
}

// Sends real keyboard input, which goes to the foreground window; hence the window is brought
// forward first. False means the program took no matching key release within 5 seconds.
bool PressKey(WORD key, bool control)
{
    SetForegroundWindow(MainWindow);
    SyncWithProgram();
    std::vector<INPUT> inputs;
    auto add = [&](WORD vk, DWORD flags) {
        INPUT input = {};
        input.type = INPUT_KEYBOARD;
        input.ki.wVk = vk;
        input.ki.wScan = static_cast<WORD>(MapVirtualKeyA(vk, 0));
        input.ki.dwFlags = flags;
        inputs.push_back(input);
    };
    if (control) add(VK_CONTROL, 0);
    add(key, 0);
    add(key, KEYEVENTF_KEYUP);
    if (control) add(VK_CONTROL, KEYEVENTF_KEYUP);
    // The event and the awaited key are prepared before SendInput, since the release may be
    // handled before the call returns.
    ResetEvent(KeyUpEvent);
    AwaitedKeyUp = key;
    SendInput(static_cast<UINT>(inputs.size()), inputs.data(), sizeof(INPUT));
    bool taken = WaitForSingleObject(KeyUpEvent, 5000) == WAIT_OBJECT_0;
    SyncWithProgram();
    return taken;
}

void ClickColumnHeader(int column)
{
    HWND header = Header();
    RECT item;
    SendMessageA(header, HDM_GETITEMRECT, column, reinterpret_cast<LPARAM>(&item));
    LPARAM at = MAKELPARAM((item.left + item.right) / 2, (item.top + item.bottom) / 2);
    PostMessageA(header, WM_LBUTTONDOWN, MK_LBUTTON, at);
    PostAndSync(header, WM_LBUTTONUP, 0, at);
}

// The middle of a row's label, or a point below the header when there is no such row.
static LPARAM RowPoint(int row)
{
    RECT item = {};
    // On input, left says which part of the row is wanted; the message then overwrites it with the
    // coordinate.
    item.left = LVIR_LABEL;
    if (!SendMessageA(FileList, LVM_GETITEMRECT, row, reinterpret_cast<LPARAM>(&item))) {
        RECT header;
        GetWindowRect(Header(), &header);
        // The header lies at the top of the list's own area, so a header 24 pixels high gives the
        // point 20, 44.
        return MAKELPARAM(20, (header.bottom - header.top) + 20);
    }
    return MAKELPARAM(item.left + 5, (item.top + item.bottom) / 2);
}

void ClickRow(int row)
{
    LPARAM at = RowPoint(row);
    PostMessageA(FileList, WM_LBUTTONDOWN, MK_LBUTTON, at);
    PostAndSync(FileList, WM_LBUTTONUP, 0, at);
}

void DoubleClickRow(int row, bool control)
{
    LPARAM at = RowPoint(row);
    WPARAM keys = control ? MK_CONTROL : 0;
    PostMessageA(FileList, WM_LBUTTONDOWN, MK_LBUTTON | keys, at);
    PostMessageA(FileList, WM_LBUTTONUP, keys, at);
    // Windows makes double clicks only from real input, so the whole sequence is posted by hand,
    // with the second press as WM_LBUTTONDBLCLK. Control is only a flag in the messages; the key
    // state does not change.
    PostMessageA(FileList, WM_LBUTTONDBLCLK, MK_LBUTTON | keys, at);
    PostAndSync(FileList, WM_LBUTTONUP, keys, at);
}

HWND WaitForDialog(const std::string& title, DWORD timeoutMs)
{
    // With a timeout of 0 this still looks once.
    for (DWORD waited = 0; waited <= timeoutMs; waited += 10) {
        HWND dialog = FindProgramDialog(title);
        if (dialog != nullptr) return dialog;
        Sleep(10);
    }
    return nullptr;
}

HWND ProgramDialog()
{
    return FindProgramDialog("");
}

bool WaitForDialogToClose(HWND dialog, DWORD timeoutMs)
{
    for (DWORD waited = 0; waited <= timeoutMs; waited += 10) {
        if (!IsWindow(dialog)) {
            // The window is gone, but the code that opened it may still have to finish; the sync
            // waits until the program takes messages again.
            SyncWithProgram();
            return true;
        }
        Sleep(10);
    }
    return false;
}

// Records what the box shows, then presses the given button. Without a box in time, it returns the
// initial MessageBoxSeen.
MessageBoxSeen AnswerMessageBox(int button, DWORD timeoutMs)
{
    MessageBoxSeen seen;
    HWND box = WaitForDialog("", timeoutMs);
    if (box == nullptr) return seen;
    seen.shown = true;
    seen.title = WindowText(box);
    // The text and icon controls of a message box: 0xFFFF, and 20 (Windows) or 0x440 (Wine).
    seen.text = WindowText(GetDlgItem(box, 0xFFFF));
    for (int id : {20, 0x440}) {
        HWND icon = GetDlgItem(box, id);
        if (icon != nullptr && IsWindowVisible(icon) && seen.icon == nullptr)
            seen.icon = reinterpret_cast<HICON>(SendMessageA(icon, STM_GETICON, 0, 0));
    }
    // Buttons are listed in the order of these ids, not by their place on the screen.
    for (int id : {IDOK, IDCANCEL, IDABORT, IDRETRY, IDIGNORE, IDYES, IDNO}) {
        HWND b = GetDlgItem(box, id);
        if (b != nullptr && IsWindowVisible(b)) seen.buttons.push_back(id);
    }
    HWND pressed = GetDlgItem(box, button);
    if (pressed != nullptr) SendMessageA(pressed, BM_CLICK, 0, 0);
    // Waits for the box to go, so that a following call does not find the same one again.
    WaitForDialogToClose(box);
    return seen;
}

// Text longer than 1023 characters is cut.
std::string WindowText(HWND window)
{
    char text[1024] = "";
    GetWindowTextA(window, text, sizeof text);
    return text;
}

int RowCount()
{
    return static_cast<int>(SendMessageA(FileList, LVM_GETITEMCOUNT, 0, 0));
}

std::string CellText(int row, int column)
{
    char text[64] = "";
    LVITEMA item = {};
    item.mask = LVIF_TEXT;
    item.iItem = row;
    item.iSubItem = column;
    item.pszText = text;
    item.cchTextMax = sizeof text;
    SendMessageA(FileList, LVM_GETITEMA, 0, reinterpret_cast<LPARAM>(&item));
    return text;
}

// The lParam the program stored with the row, which stays with it when sorting moves the row; -1
// when there is no such row.
int RowEntry(int row)
{
    LVITEMA item = {};
    item.mask = LVIF_PARAM;
    item.iItem = row;
    if (!SendMessageA(FileList, LVM_GETITEMA, 0, reinterpret_cast<LPARAM>(&item))) return -1;
    return static_cast<int>(item.lParam);
}

std::vector<int> RowEntries()
{
    std::vector<int> entries;
    for (int row = 0, rows = RowCount(); row < rows; ++row) entries.push_back(RowEntry(row));
    return entries;
}

std::vector<std::string> ColumnTexts(int column)
{
    std::vector<std::string> texts;
    for (int row = 0, rows = RowCount(); row < rows; ++row) texts.push_back(CellText(row, column));
    return texts;
}

bool RowSelected(int row)
{
    return (SendMessageA(FileList, LVM_GETITEMSTATE, row, LVIS_SELECTED) & LVIS_SELECTED) != 0;
}

bool RowFocused(int row)
{
    return (SendMessageA(FileList, LVM_GETITEMSTATE, row, LVIS_FOCUSED) & LVIS_FOCUSED) != 0;
}

std::vector<int> SelectedRows()
{
    std::vector<int> rows;
    for (int row = 0, count = RowCount(); row < count; ++row)
        if (RowSelected(row)) rows.push_back(row);
    return rows;
}

// The reverse of RowEntry, found by asking row after row; -1 when no row carries the entry.
int RowOfEntry(int entry)
{
    for (int row = 0, count = RowCount(); row < count; ++row)
        if (RowEntry(row) == entry) return row;
    return -1;
}

// GetFocus would answer only for the calling thread, so the program's thread is asked by id. The
// zeroed structure makes the result null if the call fails.
HWND ProgramFocus()
{
    GUITHREADINFO info = {};
    info.cbSize = sizeof info;
    GetGUIThreadInfo(ProgramThreadId, &info);
    return info.hwndFocus;
}
