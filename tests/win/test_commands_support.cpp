// Host files, the common dialogs answered through their windows, and shell-style drops.
#include "test_commands_support.h"

#include <commctrl.h>
#include <commdlg.h>
#include <dlgs.h>
#include <shlobj.h>
#include <shellapi.h>

#include <cstring>

#include "program_driver.h"
#include "ui/texts.h"
#include "ui/ui.h"
#include "volume/directory.h"
#include "ui/one_volume.h"

// The file name box of the Open dialog (the combo box of the explorer style, else the edit).
HWND FileNameBox(HWND dialog)
{
    HWND box = GetDlgItem(dialog, cmb13);
    return box != nullptr ? box : GetDlgItem(dialog, edt1);
}

// The folder the dialog shows.
std::string DialogFolder(HWND dialog)
{
    // Starts empty, so a dialog that does not answer yields an empty string. The pointer can be
    // sent as it is because the dialog belongs to this process.
    char folder[MAX_PATH] = "";
    SendMessageA(dialog, CDM_GETFOLDERPATH, sizeof folder, reinterpret_cast<LPARAM>(folder));
    return folder;
}

// A folder without its trailing backslash (a drive root keeps it).
std::string WithoutSlash(std::string folder)
{
    // "C:\disks\" becomes "C:\disks", while "C:\" has just three characters and is left alone;
    // without its backslash it would mean the drive's current folder.
    if (folder.size() > 3 && folder.back() == '\\') folder.pop_back();
    return folder;
}

namespace {

// Type text into the name box and press Open; wait until the dialog shows folder or closes.
void TypeAndOpen(HWND dialog, const std::string& text)
{
    // Neither call waits for a change of folder or for the dialog to close; the caller does that
    // afterwards.
    SetWindowTextA(FileNameBox(dialog), text.c_str());
    SendMessageA(GetDlgItem(dialog, IDOK), BM_CLICK, 0, 0);
}

// The parameter already carries the wanted text, so a match is reported through the thread's
// last-error value. Returning FALSE ends the enumeration at the first match.
BOOL CALLBACK FindChildText(HWND child, LPARAM wanted)
{
    char text[256] = "";
    GetWindowTextA(child, text, sizeof text);
    if (std::strcmp(text, reinterpret_cast<const char*>(wanted)) == 0) {
        SetLastError(0xC0DE);
        return FALSE;
    }
    return TRUE;
}

bool HasChildWithText(HWND window, const char* text)
{
    // Cleared first, so a value left by an earlier search is not taken for a match.
    SetLastError(0);
    EnumChildWindows(window, FindChildText, reinterpret_cast<LPARAM>(text));
    return GetLastError() == 0xC0DE;
}

// Enumeration also reaches children of children, so the tree is found however deep the chooser
// nests it. The first tree view ends the search.
BOOL CALLBACK FindTreeView(HWND child, LPARAM found)
{
    char className[64] = "";
    GetClassNameA(child, className, sizeof className);
    if (std::strcmp(className, WC_TREEVIEWA) != 0) return TRUE;
    *reinterpret_cast<HWND*>(found) = child;
    return FALSE;
}

// The text of the item selected in the folder chooser's tree.
std::string ChooserSelection(HWND dialog)
{
    HWND tree = nullptr;
    EnumChildWindows(dialog, FindTreeView, reinterpret_cast<LPARAM>(&tree));
    // An empty text, for no tree or no selected item, lets the caller simply try again while the
    // chooser is still filling.
    if (tree == nullptr) return "";
    auto item = reinterpret_cast<HTREEITEM>(SendMessageA(tree, TVM_GETNEXTITEM, TVGN_CARET, 0));
    if (item == nullptr) return "";
    char text[MAX_PATH] = "";
    TVITEMA data = {};
    data.mask = TVIF_TEXT;
    data.hItem = item;
    data.pszText = text;
    data.cchTextMax = sizeof text;
    SendMessageA(tree, TVM_GETITEMA, 0, reinterpret_cast<LPARAM>(&data));
    return text;
}

}  // namespace

// The contents are written first, because writing would replace the time set here. Local time is
// converted to UTC for storage; a reader must convert it back to see localTime again.
bool WriteHostFile(const std::string& path, size_t size, int seed, const SYSTEMTIME& localTime)
{
    if (!WriteHostFile(path, size, seed)) return false;
    FILETIME local, utc;
    SystemTimeToFileTime(&localTime, &local);
    LocalFileTimeToFileTime(&local, &utc);
    HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    // The null arguments leave the creation and access times alone.
    bool set = SetFileTime(file, nullptr, nullptr, &utc) != 0;
    CloseHandle(file);
    return set;
}

bool WriteHostFile(const std::string& path, size_t size, int seed)
{
    FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) return false;
    // With seed 2 the file begins 26, 33, 40, and byte 251 is (1757 + 26 + 1) mod 256 = 248. The
    // first term alone repeats every 256 bytes; the division shifts the pattern, so blocks that
    // are swapped or repeated show up in a comparison.
    for (size_t i = 0; i < size; ++i) std::fputc(static_cast<int>((i * 7 + seed * 13 + i / 251) & 0xFF), file);
    // Buffered bytes may be written only now, so a full disk can first show in the result of
    // fclose.
    return std::fclose(file) == 0;
}

bool FileExists(const std::string& path)
{
    // True for a folder as well as for a file.
    return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool ChooseInTransferDialog(const std::string& folder, const std::vector<std::string>& names,
                            std::string* startFolder)
{
    HWND dialog = WaitForDialog(kTransferTitle);
    if (dialog == nullptr) return false;
    // Read before anything is typed, since the next step may move the dialog to another folder.
    if (startFolder != nullptr) *startFolder = DialogFolder(dialog);
    if (WithoutSlash(DialogFolder(dialog)) != WithoutSlash(folder)) {
        // A folder typed into the name box is entered, as when a user types it.
        TypeAndOpen(dialog, folder);
        // Polls for about five seconds, 500 times 10 ms; the check after it tells arrival from
        // running out of time.
        for (int i = 0; i < 500 && WithoutSlash(DialogFolder(dialog)) != WithoutSlash(folder); ++i) Sleep(10);
        if (WithoutSlash(DialogFolder(dialog)) != WithoutSlash(folder)) return false;
    }
    std::string text;
    // One name is typed as it is; several are each put in quotes with a blank between them, the
    // form the dialog takes for multiple files.
    if (names.size() == 1) {
        text = names[0];
    } else {
        for (const std::string& name : names) text += "\"" + name + "\" ";
    }
    TypeAndOpen(dialog, text);
    return WaitForDialogToClose(dialog);
}

bool CancelTransferDialog()
{
    HWND dialog = WaitForDialog(kTransferTitle);
    if (dialog == nullptr) return false;
    SendMessageA(GetDlgItem(dialog, IDCANCEL), BM_CLICK, 0, 0);
    return WaitForDialogToClose(dialog);
}

std::string TransferDialogStartFolder()
{
    HWND dialog = WaitForDialog(kTransferTitle);
    // A text that no folder can have, so a missing dialog is not confused with an empty folder.
    if (dialog == nullptr) return "(no dialog)";
    std::string folder = DialogFolder(dialog);
    SendMessageA(GetDlgItem(dialog, IDCANCEL), BM_CLICK, 0, 0);
    WaitForDialogToClose(dialog);
    return folder;
}

FolderChooserSeen AnswerFolderChooser(const std::string& folder)
{
    FolderChooserSeen seen;
    HWND dialog = WaitForDialog("");
    if (dialog == nullptr) return seen;
    seen.shown = true;
    seen.titleShown = HasChildWithText(dialog, kChooseFolderTitle);
    // An empty folder means Cancel, and selected then stays as the struct set it.
    if (folder.empty()) {
        SendMessageA(GetDlgItem(dialog, IDCANCEL), BM_CLICK, 0, 0);
    } else {
        // The chooser's own message, as its callback would send it. The shell may
        // still be filling or refreshing its tree, which can lose the selection:
        // send it again until the tree shows the folder selected.
        std::string leaf = folder.substr(folder.find_last_of('\\') + 1);
        // Tries for about five seconds, 100 times 50 ms. Tree items show only the last part of a
        // path, hence the comparison with leaf. The folder must come without a closing backslash:
        // leaf would be empty and equal to the result for no selection at all.
        for (int tries = 0; tries < 100; ++tries) {
            SendMessageA(dialog, BFFM_SETSELECTIONA, TRUE, reinterpret_cast<LPARAM>(folder.c_str()));
            if (ChooserSelection(dialog) == leaf) break;
            Sleep(50);
        }
        // Asked once more, because the tree may have lost the selection; OK is pressed either way
        // and the caller judges by selected.
        seen.selected = ChooserSelection(dialog) == leaf;
        SendMessageA(GetDlgItem(dialog, IDOK), BM_CLICK, 0, 0);
    }
    WaitForDialogToClose(dialog);
    return seen;
}

// Gives 0 when no box appears and -1 when style and focus point to different buttons, so neither
// is mistaken for a button id.
int MessageBoxDefaultButton(DWORD timeoutMs)
{
    HWND box = WaitForDialog("", timeoutMs);
    if (box == nullptr) return 0;
    // The default button wears the default push-button style and starts with the focus.
    GUITHREADINFO info = {};
    info.cbSize = sizeof info;
    // Asks about the thread that owns the box, because GetFocus would see only the test thread's
    // own focus.
    GetGUIThreadInfo(GetWindowThreadProcessId(box, nullptr), &info);
    int styled = 0, focused = 0;
    for (int button : {IDOK, IDCANCEL, IDYES, IDNO}) {
        HWND control = GetDlgItem(box, button);
        if (control == nullptr) continue;
        // The low four bits of the style hold the button type; the rest are separate flags.
        if ((GetWindowLongA(control, GWL_STYLE) & 0x0F) == BS_DEFPUSHBUTTON) styled = button;
        if (control == info.hwndFocus) focused = button;
    }
    return styled == focused ? styled : -1;
}

HGLOBAL DropFiles(const std::vector<std::string>& paths)
{
    // The block is a DROPFILES header, each path with its zero, and one more zero to end the list.
    // Paths of 10 and 12 characters need 20 + 1 + 11 + 13 = 45 bytes.
    size_t bytes = sizeof(DROPFILES) + 1;
    for (const std::string& path : paths) bytes += path.size() + 1;
    // Zero-filling supplies the final zero, which the copy loop does not write.
    HGLOBAL drop = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, bytes);
    auto* header = static_cast<DROPFILES*>(GlobalLock(drop));
    header->pFiles = sizeof(DROPFILES);
    header->fWide = FALSE;
    char* names = reinterpret_cast<char*>(header + 1);
    for (const std::string& path : paths) {
        std::memcpy(names, path.c_str(), path.size() + 1);
        names += path.size() + 1;
    }
    GlobalUnlock(drop);
    // From here the receiver is the one to free the block; the returned handle serves only to ask
    // DropReleased about it.
    PostMessageA(MainWindow, WM_DROPFILES, reinterpret_cast<WPARAM>(drop), 0);
    return drop;
}

bool DropReleased(HGLOBAL drop)
{
    return GlobalFlags(drop) == GMEM_INVALID_HANDLE;
}

void SetRowStates(const std::vector<int>& selected, int focused)
{
    // State is left at 0 with both bits in the mask, and index -1 addresses every row, so all
    // selection and focus is cleared before the new one is set.
    LVITEMA clear = {};
    clear.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
    SendMessageA(FileList, LVM_SETITEMSTATE, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(&clear));
    for (int row : selected) {
        LVITEMA item = {};
        // The mask names only the bit being set, so each step leaves the other state alone and the
        // focused row is not selected by accident.
        item.stateMask = LVIS_SELECTED;
        item.state = LVIS_SELECTED;
        SendMessageA(FileList, LVM_SETITEMSTATE, row, reinterpret_cast<LPARAM>(&item));
    }
    if (focused >= 0) {
        LVITEMA item = {};
        item.stateMask = LVIS_FOCUSED;
        item.state = LVIS_FOCUSED;
        SendMessageA(FileList, LVM_SETITEMSTATE, focused, reinterpret_cast<LPARAM>(&item));
    }
}

static std::string SlotName(const DirEntry& entry)
{
    // The name fields have no ending zero, so the lengths are given; padding blanks stay in the
    // result.
    return std::string(reinterpret_cast<const char*>(entry.name), 8) +
           std::string(reinterpret_cast<const char*>(entry.extension), 3);
}

std::vector<std::string> DirectoryNames()
{
    std::vector<std::string> names;
    for (int slot = 0; slot < CurrentDirectory.entryCount; ++slot) {
        DirEntry entry = ReadDirEntry(&TheVolume()->folder, slot);
        // A zero first byte marks the end of a FAT directory, and slots after it hold nothing
        // valid.
        if (entry.name[0] == 0x00) break;
        // Deleted slots and long-name entries have no row, so skipping them makes the count
        // comparable with the list.
        if (entry.name[0] == 0xE5 || entry.attribute == 0x0F) continue;
        names.push_back(SlotName(entry));
    }
    return names;
}

std::string RowName(int row)
{
    int slot = RowEntry(row);
    return slot < 0 ? std::string() : SlotName(ReadDirEntry(&TheVolume()->folder, slot));
}

// Finds the function by name in the executable's import table and swaps the address its calls go
// through. Calls made by other modules are not affected. Returns the old address, which a second
// call can put back, or null with nothing changed when there is no such import.
void* ReplaceImport(const char* dll, const char* function, void* replacement)
{
    auto* base = reinterpret_cast<BYTE*>(GetModuleHandleA(nullptr));
    auto* dos = reinterpret_cast<IMAGE_DOS_HEADER*>(base);
    auto* nt = reinterpret_cast<IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY& imports = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    auto* descriptor = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(base + imports.VirtualAddress);
    for (; descriptor->Name != 0; ++descriptor) {
        if (_stricmp(reinterpret_cast<char*>(base + descriptor->Name), dll) != 0) continue;
        // Two parallel tables: this one keeps the names, while the loader has overwritten the
        // other with addresses, so they advance together.
        auto* names = reinterpret_cast<IMAGE_THUNK_DATA*>(base + descriptor->OriginalFirstThunk);
        auto* slots = reinterpret_cast<IMAGE_THUNK_DATA*>(base + descriptor->FirstThunk);
        for (; names->u1.AddressOfData != 0; ++names, ++slots) {
            // Imports by ordinal carry no name to compare.
            if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
            auto* byName = reinterpret_cast<IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
            if (std::strcmp(reinterpret_cast<char*>(byName->Name), function) != 0) continue;
            DWORD protection;
            // The page with the addresses may be read-only, so it is opened for this one write and
            // then given back its former protection.
            VirtualProtect(&slots->u1.Function, sizeof slots->u1.Function, PAGE_READWRITE, &protection);
            void* previous = reinterpret_cast<void*>(slots->u1.Function);
            slots->u1.Function = reinterpret_cast<ULONG_PTR>(replacement);
            VirtualProtect(&slots->u1.Function, sizeof slots->u1.Function, protection, &protection);
            return previous;
        }
    }
    return nullptr;
}
