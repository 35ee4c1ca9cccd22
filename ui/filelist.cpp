// The file list: filling, cell texts, sorting, notifications, and the status line.
#include "ui/ui.h"

#include <commctrl.h>
#include <cstdlib>
#include <cstring>
#include <new>

#include "volume/entry_text.h"
#include "ui/one_volume.h"

bool ShowExtensions = true;
bool SortWithExtension = false;
int SortColumn = -1;
int SortDirection[kListColumnCount] = {0, 0, 0, 0, 0};
bool ImageLoaded = false;

// What the comparison knows of each row during one sort, by entry index. Built
// once before LVM_SORTITEMS: rows move while the list sorts, so neither row
// positions nor a search per comparison can be trusted (or afforded) then.
struct SortRowInfo {
    bool found;                  // some row stores this entry index
    char text[kCellTextSize];    // that row's text in the sort column
};
static SortRowInfo* SortRowsByEntry = nullptr;
static int SortRowsByEntryCount = 0;

static bool DirectoryShown()
{
    return CurrentDirectory.DirectoryBuffer != nullptr;
}

static int RowCount()
{
    return static_cast<int>(SendMessageA(FileList, LVM_GETITEMCOUNT, 0, 0));
}

static void SetRowState(int row, UINT state, UINT mask)
{
    LVITEMA item = {};
    item.state = state;
    item.stateMask = mask;
    SendMessageA(FileList, LVM_SETITEMSTATE, row, reinterpret_cast<LPARAM>(&item));
}

static void SetCellText(int row, int column, char* text)
{
    LVITEMA item = {};
    item.mask = LVIF_TEXT;
    item.iItem = row;
    item.iSubItem = column;
    item.pszText = text;
    SendMessageA(FileList, LVM_SETITEMA, 0, reinterpret_cast<LPARAM>(&item));
}

/* The display name of an entry under the present ShowExtensions. */
void FormatDisplayName(const DirEntry& entry, char out[13])
{
    FormatDisplayName(entry, ShowExtensions, out);
}

/* Rebuild all rows from the current directory, in slot order. */
void FillList()
{
    if (!DirectoryShown()) return;
    // One repaint for the whole fill instead of one for every row.
    SendMessageA(FileList, WM_SETREDRAW, FALSE, 0);
    SendMessageA(FileList, LVM_DELETEALLITEMS, 0, 0);
    for (int& direction : SortDirection) direction = 0;
    int rows = 0;
    for (int i = 0; i < CurrentDirectory.entryCount; ++i) {
        DirEntry entry = ReadDirEntry(i);
        if (entry.name[0] == kSlotEnd) break;
        if (!IsLiveEntry(entry)) continue;
        EntryCells cells;
        FormatEntryCells(entry, i, ShowExtensions, &cells);
        LVITEMA item = {};
        item.mask = LVIF_TEXT | LVIF_PARAM;
        item.iItem = rows;
        item.pszText = cells.text[kColumnNumber];
        item.lParam = i;
        int row = static_cast<int>(SendMessageA(FileList, LVM_INSERTITEMA, 0, reinterpret_cast<LPARAM>(&item)));
        for (int column = kColumnName; column < kColumnCount; ++column) SetCellText(row, column, cells.text[column]);
        ++rows;
    }
    SendMessageA(FileList, WM_SETREDRAW, TRUE, 0);
    InvalidateRect(FileList, nullptr, TRUE);
}

/* The entry index stored in a row; -1 when there is no such row. */
int RowEntryIndex(int row)
{
    LVITEMA item = {};
    item.mask = LVIF_PARAM;
    item.iItem = row;
    if (!SendMessageA(FileList, LVM_GETITEMA, 0, reinterpret_cast<LPARAM>(&item))) return -1;
    return static_cast<int>(item.lParam);
}

/* Select every file row; directories and volume labels end up deselected. */
void SelectAllFiles()
{
    if (!DirectoryShown()) return;
    int rows = RowCount();
    for (int row = 0; row < rows; ++row) {
        DirEntry entry = ReadDirEntry(RowEntryIndex(row));
        bool file = IsUserFile(entry);
        SetRowState(row, file ? LVIS_SELECTED : 0, LVIS_SELECTED);
    }
}

/* Rewrite the file-name column of every row from its own entry; no re-sort. */
void RefreshNameColumn()
{
    if (!DirectoryShown()) return;
    SendMessageA(FileList, WM_SETREDRAW, FALSE, 0);
    int rows = RowCount();
    for (int row = 0; row < rows; ++row) {
        char name[13];
        FormatDisplayName(ReadDirEntry(RowEntryIndex(row)), name);
        SetCellText(row, kColumnName, name);
    }
    SendMessageA(FileList, WM_SETREDRAW, TRUE, 0);
    InvalidateRect(FileList, nullptr, TRUE);
}

/* Clicks on one column go 1, 2, 1, 2, ...; FillList starts them again at 0. */
void ToggleSortDirection(int column)
{
    if (column < 0 || column >= kListColumnCount) return;
    SortDirection[column] = SortDirection[column] == 1 ? 2 : 1;
}

static bool BuildSortLookup(int column)
{
    SortRowsByEntryCount = CurrentDirectory.entryCount;
    SortRowsByEntry = new (std::nothrow) SortRowInfo[SortRowsByEntryCount]();
    if (SortRowsByEntry == nullptr) return false;
    int rows = RowCount();
    for (int row = 0; row < rows; ++row) {
        char text[kCellTextSize] = "";
        LVITEMA item = {};
        item.mask = LVIF_TEXT | LVIF_PARAM;
        item.iItem = row;
        item.iSubItem = column;
        item.pszText = text;
        item.cchTextMax = kCellTextSize;
        if (!SendMessageA(FileList, LVM_GETITEMA, 0, reinterpret_cast<LPARAM>(&item))) continue;
        if (item.lParam < 0 || item.lParam >= SortRowsByEntryCount) continue;
        SortRowInfo& info = SortRowsByEntry[item.lParam];
        if (info.found) continue;   // like a search from the top: the first row storing it
        info.found = true;
        std::memcpy(info.text, text, sizeof text);
    }
    return true;
}

static void ReleaseSortLookup()
{
    delete[] SortRowsByEntry;
    SortRowsByEntry = nullptr;
    SortRowsByEntryCount = 0;
}

/* Sort all rows by one column in its present direction. */
void SortRows(int column)
{
    if (!DirectoryShown()) return;
    // Without memory for the lookup the rows keep their order.
    if (BuildSortLookup(column))
        SendMessageA(FileList, LVM_SORTITEMS, column, reinterpret_cast<LPARAM>(CompareRows));
    ReleaseSortLookup();
}

static const SortRowInfo* SortRowOf(LPARAM entry)
{
    if (SortRowsByEntry == nullptr || entry < 0 || entry >= SortRowsByEntryCount) return nullptr;
    return SortRowsByEntry[entry].found ? &SortRowsByEntry[entry] : nullptr;
}

// Volume labels, then directories, then files by size.
static int CompareSizes(const DirEntry& a, const DirEntry& b)
{
    if (a.attribute & kAttrVolumeLabel) return (b.attribute & kAttrVolumeLabel) ? 0 : -1;
    if (b.attribute & kAttrVolumeLabel) return 1;
    if (a.attribute & kAttrDirectory) return (b.attribute & kAttrDirectory) ? 0 : -1;
    if (b.attribute & kAttrDirectory) return 1;
    return a.size < b.size ? -1 : (a.size > b.size ? 1 : 0);
}

/* The sort comparison of two rows by their entry indexes: <0 A first, >0 B first. */
int CALLBACK CompareRows(LPARAM entryA, LPARAM entryB, LPARAM column)
{
    const SortRowInfo* rowA = SortRowOf(entryA);
    const SortRowInfo* rowB = SortRowOf(entryB);
    if (rowA == nullptr) return rowB != nullptr ? -1 : 0;
    if (rowB == nullptr) return 1;

    DirEntry a = ReadDirEntry(static_cast<int>(entryA));
    DirEntry b = ReadDirEntry(static_cast<int>(entryB));
    int result;
    switch (column) {
    case kColumnNumber:
        // B minus A: the first click shows the highest entry number first.
        result = std::atoi(rowB->text) - std::atoi(rowA->text);
        break;
    case kColumnName:
        if (SortWithExtension) {
            char nameA[13], nameB[13];
            FormatDisplayName(a, nameA);
            FormatDisplayName(b, nameB);
            result = std::strcmp(nameA, nameB);
        } else {
            result = std::memcmp(a.name, b.name, sizeof a.name);
        }
        break;
    case kColumnSize:
        result = CompareSizes(a, b);
        break;
    default:
        result = std::strcmp(rowA->text, rowB->text);
        break;
    }
    if (column >= 0 && column < kListColumnCount && SortDirection[column] == 2) result = -result;
    return result;
}

/* Column clicks sort; a double click or Return enters the selected directory. */
LRESULT OnListNotify(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    const NMHDR* header = reinterpret_cast<const NMHDR*>(lParam);
    if (header->hwndFrom == FileList) {
        switch (header->code) {
        case LVN_COLUMNCLICK:
            SortColumn = reinterpret_cast<const NMLISTVIEW*>(lParam)->iSubItem;
            ToggleSortDirection(SortColumn);
            SortRows(SortColumn);
            return 0;
        case NM_DBLCLK:
        case NM_RETURN:
            OpenSelectedRow();
            return 0;
        }
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

/* Recompute the status line; it keeps its text while no image is open. */
void UpdateStatusLine()
{
    if (!DirectoryShown()) return;
    char text[kStatusTextSize];
    FormatStatusLine(DirectoryCounts(), text, sizeof text);
    SetWindowTextA(StatusBar, text);
}

/* Give row 0 the focused state; the selection stays as it is. */
void FocusFirstRow()
{
    SetRowState(0, LVIS_FOCUSED, LVIS_FOCUSED);
}

void RepaintListAndStatus()
{
    UpdateWindow(FileList);
    UpdateWindow(StatusBar);
}

/* Enter the directory of the first selected row. */
void OpenSelectedRow()
{
    if (!ImageLoaded || SendMessageA(FileList, LVM_GETSELECTEDCOUNT, 0, 0) == 0) return;
    int rows = RowCount();
    for (int row = 0; row < rows; ++row) {
        if (!(SendMessageA(FileList, LVM_GETITEMSTATE, row, LVIS_SELECTED) & LVIS_SELECTED)) continue;
        SetRowState(row, 0, LVIS_SELECTED);
        if (EnterDirectory(RowEntryIndex(row)) == 1) FillList();
        break;
    }
    UpdateStatusLine();
    RepaintListAndStatus();
    FocusFirstRow();
    SetFocus(FileList);
}
