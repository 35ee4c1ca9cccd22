// Help > Contents and Help > About.
#include "ui/ui.h"

#include <shellapi.h>
#include <cstring>

#include "resources/resource.h"
#include "ui/texts.h"

#ifndef ZOBREL_SUPPORT_URL
#define ZOBREL_SUPPORT_URL "https://zobrel.example.org/support/"
#endif

static const BYTE kOpaque = 255;
static const BYTE kDimmed = 192;

/* Open Zobrelhelp.html beside the executable with the shell. */
void OpenHelpFile()
{
    HMODULE module = GetModuleHandleA(nullptr);
    if (module == nullptr) return;
    char program[kPathBufferSize];
    DWORD length = GetModuleFileNameA(module, program, sizeof program);
    if (length == 0 || length >= sizeof program) return;
    char help[kPathBufferSize];
    StoreDriveAndFolder(program, help);
    // A help path that the buffer cannot hold is not opened in a cut form.
    if (std::strlen(help) + std::strlen(kHelpFileName) >= sizeof help) return;
    std::strcat(help, kHelpFileName);
    ShellExecuteA(nullptr, "open", help, nullptr, nullptr, SW_SHOWNORMAL);
}

static void SetMainWindowAlpha(BYTE alpha)
{
    if (WindowsMajorVersion > 4 && LayeredAttributesEntry != nullptr)
        LayeredAttributesEntry(MainWindow, 0, alpha, LWA_ALPHA);
}

/* Help > About: the modal box over a translucent main window. */
void ShowAboutBox()
{
    SetMainWindowAlpha(kDimmed);
    DialogBoxParamA(AppInstance, MAKEINTRESOURCEA(IDD_ABOUT), MainWindow, AboutDialogProc, 0);
    SetMainWindowAlpha(kOpaque);
}

/* Only OK closes the box; Escape and the close box (IDCANCEL) are ignored. */
INT_PTR CALLBACK AboutDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM)
{
    if (message != WM_COMMAND) return 0;
    switch (LOWORD(wParam)) {
    case IDOK:
        EndDialog(dialog, 1);
        break;
    case IDC_SUPPORT:
        ShellExecuteA(nullptr, nullptr, ZOBREL_SUPPORT_URL, nullptr, nullptr, SW_SHOW);
        break;
    }
    return 0;
}
