// Start-up, the main window with its list and status bar, and the message loop.
#include "ui/ui.h"

#include <commctrl.h>
#include <objbase.h>
#include <cstdlib>
#include <new>

#include "resources/resource.h"
#include "ui/texts.h"
#include "volume/fat.h"
#include "ui/one_volume.h"

HINSTANCE AppInstance = nullptr;
int WindowsMajorVersion = 0;
HWND MainWindow = nullptr;
HWND FileList = nullptr;
HWND StatusBar = nullptr;
LayeredAttributesProc LayeredAttributesEntry = nullptr;
char* LastImageDir = nullptr;
char* LastTransferDir = nullptr;

static const int kColumnWidths[kListColumnCount] = {70, 120, 60, 80, 150};

static void ReleaseFolderBuffers()
{
    delete[] LastImageDir;
    LastImageDir = nullptr;
    delete[] LastTransferDir;
    LastTransferDir = nullptr;
}

static char* NewFolderBuffer()
{
    char* buffer = new (std::nothrow) char[kPathBufferSize];
    if (buffer != nullptr) buffer[0] = '\0';
    return buffer;
}

/* Everything WinMain does; returns the exit code. */
int ZobrelMain(HINSTANCE instance, int showCommand)
{
    WindowsMajorVersion = LOBYTE(LOWORD(GetVersion()));
    if (WindowsMajorVersion < 5) {
        MessageBoxA(nullptr, kOldWindowsText, kOldWindowsTitle, MB_OK);
        return 0;
    }
    CoInitialize(nullptr);
    INITCOMMONCONTROLSEX controls = {8, ICC_LISTVIEW_CLASSES};
    InitCommonControlsEx(&controls);
    AppInstance = instance;

    LastImageDir = NewFolderBuffer();
    if (LastImageDir == nullptr) return 0;
    if (RegisterMainWindowClass(instance) == 0 || !CreateMainWindow(instance, showCommand)) {
        ReleaseFolderBuffers();
        return 0;
    }
    // Allocated only now, after a command-line image has been opened.
    LastTransferDir = NewFolderBuffer();
    if (LastTransferDir == nullptr) {
        ReleaseFolderBuffers();
        return 0;
    }

    HACCEL accelerators = LoadAcceleratorsA(instance, MAKEINTRESOURCEA(IDR_ACCEL));
    MSG message = {};
    while (GetMessageA(&message, nullptr, 0, 0) > 0) {
        // Offered to the main window whatever has the focus, so the keys work in the list too.
        if (!TranslateAcceleratorA(MainWindow, accelerators, &message)) {
            TranslateMessage(&message);
            DispatchMessageA(&message);
        }
    }
    ReleaseFolderBuffers();
    return static_cast<int>(message.wParam);
}

/* Register "zobrel_class"; the class atom, 0 on failure. */
ATOM RegisterMainWindowClass(HINSTANCE instance)
{
    WNDCLASSEXA wc = {};
    wc.cbSize = sizeof wc;
    wc.style = CS_HREDRAW | CS_VREDRAW;
    wc.lpfnWndProc = MainWindowProc;
    wc.hInstance = instance;
    wc.hIcon = LoadIconA(instance, MAKEINTRESOURCEA(IDI_APP));
    wc.hCursor = LoadCursorA(nullptr, IDC_ARROW);
    wc.hbrBackground = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
    wc.lpszMenuName = MAKEINTRESOURCEA(IDR_MAINMENU);
    wc.lpszClassName = kWindowClassName;
    wc.hIconSm = static_cast<HICON>(LoadImageA(instance, MAKEINTRESOURCEA(IDI_APP), IMAGE_ICON, 16, 16, 0));
    return RegisterClassExA(&wc);
}

/* Create and show the main window; 1 when it exists, 0 when not. */
int CreateMainWindow(HINSTANCE instance, int showCommand)
{
    HWND window = CreateWindowExA(0, kWindowClassName, kProgramTitle, WS_OVERLAPPEDWINDOW, CW_USEDEFAULT,
                                  CW_USEDEFAULT, 520, 400, nullptr, nullptr, instance, nullptr);
    if (window == nullptr) return 0;
    ShowWindow(window, showCommand);
    UpdateWindow(window);
    DragAcceptFiles(window, TRUE);
    return 1;
}

/* The report list and the status bar; returns the list. */
HWND CreateListAndStatusBar(HWND parent)
{
    HWND list = CreateWindowExA(0, WC_LISTVIEWA, "", WS_CHILD | WS_VISIBLE | LVS_REPORT, 0, 0, 0, 0, parent,
                                reinterpret_cast<HMENU>(static_cast<INT_PTR>(IDC_FILELIST)), AppInstance, nullptr);
    LRESULT style = SendMessageA(list, LVM_GETEXTENDEDLISTVIEWSTYLE, 0, 0);
    SendMessageA(list, LVM_SETEXTENDEDLISTVIEWSTYLE, 0,
                 style | LVS_EX_GRIDLINES | LVS_EX_HEADERDRAGDROP | LVS_EX_FULLROWSELECT);
    StatusBar = CreateWindowExA(0, STATUSCLASSNAMEA, nullptr, WS_CHILD | WS_VISIBLE | CCS_BOTTOM, 0, 0, 0, 0,
                                parent, reinterpret_cast<HMENU>(static_cast<INT_PTR>(IDC_STATUSBAR)),
                                AppInstance, nullptr);
    return list;
}

/* The five report columns, in order. */
void InsertListColumns(HWND list)
{
    for (int i = 0; i < kListColumnCount; ++i) {
        LVCOLUMNA column = {};
        column.mask = LVCF_FMT | LVCF_WIDTH | LVCF_TEXT | LVCF_SUBITEM;
        column.fmt = LVCFMT_LEFT;
        column.cx = kColumnWidths[i];
        column.pszText = const_cast<char*>(kColumnHeaders[i]);
        column.iSubItem = i;
        SendMessageA(list, LVM_INSERTCOLUMNA, i, reinterpret_cast<LPARAM>(&column));
    }
}

/* Close the image, then the list and the main window; shared by WM_CLOSE and Exit. */
void CloseMainWindow()
{
    CloseImageSession();
    DestroyWindow(FileList);
    DestroyWindow(MainWindow);
}

// Make the window layered and opaque, so that the About box can dim it.
static void PrepareOpacity(HWND window)
{
    if (WindowsMajorVersion <= 4) return;
    // Kept loaded for the whole run.
    HMODULE user32 = LoadLibraryA("user32.dll");
    FARPROC entry = user32 ? GetProcAddress(user32, "SetLayeredWindowAttributes") : nullptr;
    LayeredAttributesEntry = reinterpret_cast<LayeredAttributesProc>(reinterpret_cast<void*>(entry));
    if (LayeredAttributesEntry == nullptr) return;
    SetWindowLongA(window, GWL_EXSTYLE, GetWindowLongA(window, GWL_EXSTYLE) | WS_EX_LAYERED);
    LayeredAttributesEntry(window, 0, 255, LWA_ALPHA);
}

// True when path holds ":\\" or its second character is a backslash, as drive and UNC paths do.
// Walked by characters: the second byte of a double-byte character may be 0x5C (表 is 95 5C).
static bool PathNamesItsFolder(const char* path)
{
    int character = 0;
    for (const char* at = path; *at != '\0'; ++character) {
        const char* next = at + (IsDBCSLeadByte(static_cast<BYTE>(*at)) && at[1] != '\0' ? 2 : 1);
        if (*at == '\\' && character == 1) return true;
        if (*at == ':' && *next == '\\') return true;
        at = next;
    }
    return false;
}

// The first command-line argument is opened; the rest are ignored.
static void OpenCommandLineImage()
{
    if (__argc < 2) return;
    const char* path = __argv[1];
    LoadImageFile(path);
    // Any other path is taken from the current folder, which is remembered instead.
    if (PathNamesItsFolder(path))
        RememberImageDir(path);
    else
        GetCurrentDirectoryA(kPathBufferSize, LastImageDir);
}

static LRESULT OnCreate(HWND window)
{
    MainWindow = window;
    PrepareOpacity(window);
    FileList = CreateListAndStatusBar(window);
    InsertListColumns(FileList);
    OpenCommandLineImage();
    return 0;
}

// The list fills the client area above the status bar.
static LRESULT OnSize(HWND window, WPARAM wParam, LPARAM lParam)
{
    SendMessageA(StatusBar, WM_SIZE, wParam, lParam);
    RECT status, client;
    GetWindowRect(StatusBar, &status);
    GetClientRect(window, &client);
    int height = (client.bottom - client.top) - (status.bottom - status.top);
    MoveWindow(FileList, 0, 0, client.right - client.left, height > 0 ? height : 0, TRUE);
    return 0;
}

/* The main window: creation, layout and closing here, the rest handed on. */
LRESULT CALLBACK MainWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_CREATE:
        return OnCreate(window);
    case WM_SIZE:
        return OnSize(window, wParam, lParam);
    case WM_CLOSE:
        CloseMainWindow();
        return 0;
    case WM_DESTROY:
        PostQuitMessage(0);
        return 0;
    case WM_COMMAND:
        return OnCommand(window, message, wParam, lParam);
    case WM_NOTIFY:
        return OnListNotify(window, message, wParam, lParam);
    case WM_DROPFILES:
        HandleDroppedFiles(reinterpret_cast<HDROP>(wParam));
        return 0;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}
