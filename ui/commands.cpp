// The menu and accelerator commands, opening an image, and the remembered folders.
#include "ui/ui.h"

#include <commctrl.h>
#include <commdlg.h>
#include <shlobj.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "host/host.h"
#include "image/image_file.h"
#include "resources/resource.h"
#include "ui/texts.h"
#include "volume/delete.h"
#include "volume/extract.h"
#include "volume/fat.h"
#include "volume/path.h"
#include "volume/transfer.h"
#include "ui/one_volume.h"

constexpr int kTransferBufferSize = 10240;   // the folder and every chosen name

// While an image is open, its lock keeps out every other program that would
// change it; programs that only read it may still come in between changes.
static HostFileLock ImageSessionLock = {-1};
static std::string LoadedImagePath;
// How long a change waits for programs that are reading the image.
constexpr double kLockWaitSeconds = 2;

static void TransferChosenFiles(const char* names, int nameOffset);
static TransferResult TransferPath(const char* path);
static bool AskYesNo(const char* text);
static bool RowHasState(int row, UINT state);
static void SetListRowState(int row, UINT state, UINT mask);

static void ShowWarning(const char* text)
{
    MessageBoxA(MainWindow, text, kErrorTitle, MB_OK | MB_ICONWARNING);
}

static void ShowExtensionsCommand()
{
    ShowExtensions = !ShowExtensions;
    SetMenuCheck(GetMenu(MainWindow), IDM_SHOW_EXT, ShowExtensions);
    RefreshNameColumn();
}

static void SortWithExtensionCommand()
{
    SortWithExtension = !SortWithExtension;
    SetMenuCheck(GetMenu(MainWindow), IDM_SORT_WITH_EXT, SortWithExtension);
    // Before the first column click there is no order to redo.
    if (SortColumn != -1) SortRows(SortColumn);
}

static void SelectAllCommand()
{
    if (!ImageLoaded) return;
    SelectAllFiles();
    UpdateWindow(FileList);
}

/* Dispatch one menu command or accelerator; 0 when handled. */
LRESULT OnCommand(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (LOWORD(wParam)) {
    case IDM_OPEN: OpenCommand(); break;
    case IDM_EXIT: CloseMainWindow(); break;
    case IDM_SHOW_EXT: ShowExtensionsCommand(); break;
    case IDM_SORT_WITH_EXT: SortWithExtensionCommand(); break;
    case IDM_EXTRACT: ExtractCommand(); break;
    case IDM_TRANSFER: TransferCommand(); break;
    case IDM_HELP_CONTENTS: OpenHelpFile(); break;
    case IDM_ABOUT: ShowAboutBox(); break;
    case IDM_SELECT_ALL: SelectAllCommand(); break;
    case IDM_DELETE: DeleteCommand(); break;
    case IDM_DELETE_LFN: DeleteLongNamesCommand(); break;
    case IDM_UP: GoUpCommand(); break;
    default: return DefWindowProcA(window, message, wParam, lParam);
    }
    return 0;
}

/* Set or clear the check mark of a menu item found by its command; other state bits stay. */
void SetMenuCheck(HMENU menu, UINT command, bool checked)
{
    MENUITEMINFOA info = {};
    info.cbSize = sizeof info;
    info.fMask = MIIM_STATE;
    if (!GetMenuItemInfoA(menu, command, FALSE, &info)) return;
    if (checked)
        info.fState |= MFS_CHECKED;
    else
        info.fState &= ~MFS_CHECKED;
    SetMenuItemInfoA(menu, command, FALSE, &info);
}

/* Close any open image, open the one at path and show it; ImageLoaded tells the outcome. */
void LoadImageFile(const char* path)
{
    CloseImageSession();
    // A file that cannot be opened for the lock fails in OpenImage, with its message.
    if (HostLockFileForSession(path, kLockWaitSeconds, &ImageSessionLock) == kVolumeInUse) {
        std::fprintf(stderr, "zobrel: %s: the image is in use by another program\n", path);
        ImageLoaded = false;
        return;
    }
    if (OpenImage(path) != 0) {
        // Title, rows and status line keep showing what they showed.
        HostUnlockFile(&ImageSessionLock);
        ImageLoaded = false;
        return;
    }
    LoadedImagePath = path;
    std::string title(std::strlen(path) + std::strlen(kTitleFormat) + 1, '\0');
    int length = std::snprintf(&title[0], title.size(), kTitleFormat, path);
    title.resize(length > 0 ? static_cast<size_t>(length) : 0);
    SetWindowTextA(MainWindow, title.c_str());
    UpdateStatusLine();
    FillList();
    ImageLoaded = true;
    FocusFirstRow();
    SetFocus(FileList);
    RepaintListAndStatus();
}

/* Close the image and let other programs change it again. */
void CloseImageSession()
{
    CloseImage();
    HostUnlockFile(&ImageSessionLock);
}

/* Before a command changes the image: readers wait until it is done. False
   when they did not leave in time; the command then changes nothing. */
bool BeginImageChange()
{
    return HostLockForChanges(&ImageSessionLock, true, kLockWaitSeconds) != kVolumeInUse;
}

// Another program changed the image behind this one: read it anew and show
// the same folder again, or the deepest one still there.
static void ReloadImage()
{
    std::string shown = CurrentFolderPath();
    CloseImage();
    if (OpenImage(LoadedImagePath.c_str()) != 0) {
        ImageLoaded = false;
        return;
    }
    EnterDeepestFolder(shown);
    UpdateStatusLine();
    FillList();
    FocusFirstRow();
    RepaintListAndStatus();
}

/* After a command changed the image: readers may come in again. */
void EndImageChange()
{
    ImageOperationDone();
    HostLockForChanges(&ImageSessionLock, false, kLockWaitSeconds);
    if (ImageChangedElsewhere()) ReloadImage();
}

/* File > Open: choose an image and load it; its folder is remembered even when it fails. */
void OpenCommand()
{
    char path[256] = "";
    OPENFILENAMEA dialog = {};
    dialog.lStructSize = sizeof dialog;
    dialog.hwndOwner = MainWindow;
    dialog.lpstrFilter = kOpenImageFilter;
    dialog.nFilterIndex = 1;
    dialog.lpstrFile = path;
    dialog.nMaxFile = sizeof path;
    dialog.lpstrInitialDir = LastImageDir[0] != '\0' ? LastImageDir : nullptr;
    dialog.lpstrTitle = kOpenImageTitle;
    dialog.Flags = OFN_FILEMUSTEXIST;
    if (!GetOpenFileNameA(&dialog)) return;
    LoadImageFile(path);
    RememberImageDir(path);
}

/* Drive and folder of path (up to its last separator) into out, kPathBufferSize bytes. */
void StoreDriveAndFolder(const char* path, char* out)
{
    size_t driveLength = (path[0] != '\0' && path[1] == ':') ? 2 : 0;
    size_t end = driveLength;
    // A trail byte of a double-byte character may equal '\\': step over whole characters.
    for (size_t i = driveLength; path[i] != '\0'; ++i) {
        if (IsDBCSLeadByte(static_cast<BYTE>(path[i])) && path[i + 1] != '\0') {
            ++i;
            continue;
        }
        if (path[i] == '\\' || path[i] == '/') end = i + 1;
    }
    if (end >= static_cast<size_t>(kPathBufferSize)) end = kPathBufferSize - 1;
    std::memcpy(out, path, end);
    out[end] = '\0';
}

void RememberImageDir(const char* path)
{
    StoreDriveAndFolder(path, LastImageDir);
}

void RememberTransferDir(const char* path)
{
    StoreDriveAndFolder(path, LastTransferDir);
}

/* Edit > Transfer: copy one or more host files into the current directory. */
void TransferCommand()
{
    if (!ImageLoaded) {
        ShowWarning(kLoadImageFirstText);
        return;
    }
    char* names = static_cast<char*>(std::calloc(kTransferBufferSize, 1));
    if (names == nullptr) return;
    OPENFILENAMEA dialog = {};
    dialog.lStructSize = sizeof dialog;
    dialog.hwndOwner = MainWindow;
    dialog.lpstrFilter = kTransferFilter;
    dialog.nFilterIndex = 1;
    dialog.lpstrFile = names;
    dialog.nMaxFile = kTransferBufferSize;
    dialog.lpstrInitialDir = LastTransferDir[0] != '\0' ? LastTransferDir : nullptr;
    dialog.lpstrTitle = kTransferTitle;
    dialog.Flags = OFN_EXPLORER | OFN_ALLOWMULTISELECT | OFN_FILEMUSTEXIST;
    if (!GetOpenFileNameA(&dialog)) {
        std::free(names);
        return;
    }
    if (BeginImageChange()) {
        TransferChosenFiles(names, dialog.nFileOffset);
        EndImageChange();
    } else {
        ShowTransferError(TransferFailed);
    }
    UpdateStatusLine();
    FillList();
    RepaintListAndStatus();
    std::free(names);
}

/* The message for a TransferResult other than TransferOk. */
void ShowTransferError(TransferResult result)
{
    switch (result) {
    case TransferNoSpace: ShowWarning(kDiskFullText); break;
    case TransferNoDirEntry: ShowWarning(kNoDirEntryText); break;
    default: ShowWarning(kTransferFailedText); break;
    }
}

/* Edit > Take out: copy the selected entries into a chosen host folder. */
void ExtractCommand()
{
    if (!ImageLoaded) {
        ShowWarning(kLoadImageFirstText);
        return;
    }
    if (SendMessageA(FileList, LVM_GETSELECTEDCOUNT, 0, 0) == 0) {
        ShowWarning(kNameExtractTargetText);
        return;
    }
    char folder[kPathBufferSize] = "";
    if (!ChooseFolder(MainWindow, folder)) return;
    std::memcpy(LastTransferDir, folder, kPathBufferSize);
    int rows = static_cast<int>(SendMessageA(FileList, LVM_GETITEMCOUNT, 0, 0));
    for (int row = 0; row < rows; ++row) {
        // A failed entry is not reported and does not stop the others.
        if (RowHasState(row, LVIS_SELECTED)) ExtractEntry(folder, RowEntryIndex(row));
        SetListRowState(row, 0, LVIS_SELECTED);
    }
    RepaintListAndStatus();
}

/* The shell's folder chooser; true with a file-system folder in path (kPathBufferSize bytes). */
bool ChooseFolder(HWND owner, char* path)
{
    char displayName[MAX_PATH] = "";
    BROWSEINFOA info = {};
    info.hwndOwner = owner;
    info.pszDisplayName = displayName;
    info.lpszTitle = kChooseFolderTitle;
    info.ulFlags = BIF_RETURNONLYFSDIRS;
    LPITEMIDLIST item = SHBrowseForFolderA(&info);
    if (item == nullptr) return false;
    IMalloc* allocator = nullptr;
    if (FAILED(SHGetMalloc(&allocator)) || allocator == nullptr) {
        MessageBoxA(owner, kShellAllocatorErrorText, kShellAllocatorErrorTitle, MB_OK);
        CoTaskMemFree(item);
        return false;
    }
    path[0] = '\0';
    // An empty folder would send the files into the current directory instead.
    bool converted = SHGetPathFromIDListA(item, path) && path[0] != '\0';
    allocator->Free(item);
    allocator->Release();
    return converted;
}

/* Edit > Delete: delete the selected files; directories and labels stay. */
void DeleteCommand()
{
    if (!ImageLoaded) {
        ShowWarning(kLoadImageFirstText);
        return;
    }
    if (SendMessageA(FileList, LVM_GETSELECTEDCOUNT, 0, 0) == 0) {
        ShowWarning(kSelectFilesFirstText);
        return;
    }
    if (!AskYesNo(kConfirmDeleteText) || !BeginImageChange()) {
        SetFocus(FileList);
        return;
    }
    int rows = static_cast<int>(SendMessageA(FileList, LVM_GETITEMCOUNT, 0, 0));
    int focused = -1;
    for (int row = 0; row < rows && focused < 0; ++row)
        if (RowHasState(row, LVIS_FOCUSED)) focused = row;
    // From the last row up, so that the positions still to visit stay valid.
    int topDeleted = -1;
    for (int row = rows - 1; row >= 0; --row) {
        if (!RowHasState(row, LVIS_SELECTED)) continue;
        if (DeleteEntry(RowEntryIndex(row)) != 1) continue;
        SendMessageA(FileList, LVM_DELETEITEM, row, 0);
        topDeleted = row;
    }
    EndImageChange();
    UpdateStatusLine();
    int target = focused >= 0 ? focused : topDeleted;
    rows = static_cast<int>(SendMessageA(FileList, LVM_GETITEMCOUNT, 0, 0));
    if (target >= 0 && rows > 0) {
        if (target >= rows) target = rows - 1;
        SetListRowState(target, LVIS_FOCUSED, LVIS_FOCUSED);
    }
    RepaintListAndStatus();
    SetFocus(FileList);
}

/* Edit > Delete long names: remove every long-name entry of the current directory. */
void DeleteLongNamesCommand()
{
    if (!ImageLoaded) {
        ShowWarning(kLoadImageFirstText);
        return;
    }
    if (AskYesNo(kConfirmDeleteLongNamesText) && BeginImageChange()) {
        DeleteLongNameEntries();
        EndImageChange();
        UpdateStatusLine();
        FillList();
        RepaintListAndStatus();
    }
    FocusFirstRow();
    SetFocus(FileList);
}

/* Backspace: back to the parent directory; nothing at all in the root. */
void GoUpCommand()
{
    if (!ImageLoaded) return;
    if (GoUp() != 1) return;
    FillList();
    UpdateStatusLine();
    RepaintListAndStatus();
    FocusFirstRow();
    SetFocus(FileList);
}

/* Transfer what the Transfer dialog returned: one full path, or a folder and its names. */
static void TransferChosenFiles(const char* names, int nameOffset)
{
    if (nameOffset == 0) return;
    if (names[nameOffset - 1] != '\0') {
        TransferResult result = TransferPath(names);
        if (result != TransferOk) ShowTransferError(result);
        // Even a failed single file moves the next dialog to its folder.
        RememberTransferDir(names);
        return;
    }
    char path[kPathBufferSize];
    for (const char* name = names + nameOffset; *name != '\0'; name += std::strlen(name) + 1) {
        // The buffer takes 259 characters; a longer path cannot name the file.
        if (std::strlen(names) + 1 + std::strlen(name) >= static_cast<size_t>(kPathBufferSize)) {
            ShowTransferError(TransferFailed);
            return;
        }
        std::snprintf(path, sizeof path, "%s\\%s", names, name);
        TransferResult result = TransferIn(path);
        if (result != TransferOk) {
            ShowTransferError(result);
            return;
        }
        RememberTransferDir(path);
    }
}

/* TransferIn for a single chosen path, refused when it does not fit the path buffer. */
static TransferResult TransferPath(const char* path)
{
    if (std::strlen(path) >= static_cast<size_t>(kPathBufferSize)) return TransferFailed;
    return TransferIn(path);
}

/* The Delete questions: true only for Yes; No is the default button. */
static bool AskYesNo(const char* text)
{
    return MessageBoxA(MainWindow, text, kConfirmTitle, MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2) == IDYES;
}

static bool RowHasState(int row, UINT state)
{
    return (SendMessageA(FileList, LVM_GETITEMSTATE, row, state) & state) != 0;
}

static void SetListRowState(int row, UINT state, UINT mask)
{
    LVITEMA item = {};
    item.stateMask = mask;
    item.state = state;
    SendMessageA(FileList, LVM_SETITEMSTATE, row, reinterpret_cast<LPARAM>(&item));
}
