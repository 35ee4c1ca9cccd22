// Figures for the window program: how long the list takes to fill, to sort
// by each column, and to refresh its names, for directories of growing size;
// and, for comparison, sorting with a list search in every comparison.
// Prints a table; asserts nothing.
#include <windows.h>
#include <commctrl.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fixture_image.h"
#include "program_driver.h"
#include "resources/resource.h"
#include "ui/ui.h"

namespace {

// An odd count, so Median's index 5 / 2 = 2 is the true middle of the sorted values 0 to 4.
const int kRepeats = 5;

// Milliseconds from the performance counter: 25,000,000 counts at 10,000,000 per second give
// 2500.0. The starting point is arbitrary, so only the difference of two calls means anything.
double Now()
{
    LARGE_INTEGER count, frequency;
    QueryPerformanceCounter(&count);
    QueryPerformanceFrequency(&frequency);
    return static_cast<double>(count.QuadPart) * 1000.0 / static_cast<double>(frequency.QuadPart);
}

// Takes a copy, because it sorts. The vector must not be empty; a single value has index 0 and is
// returned unchanged.
double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// A root with one subdirectory of `entries` slots (". " and ".." included).
FixtureImage BigDirectory(int entries)
{
    FixtureImage image;
    image.root = {DirSlot("BIG        ", 2)};
    // A 1024-byte cluster holds 32 slots of 32 bytes, so the count is rounded up: 500 entries need
    // 531 / 32 = 16 clusters. The largest size, 22816, takes 713.
    FixtureDirectory dir{2, (entries + 31) / 32, {DotSlot(2), DotDotSlot(0)}};
    // The fixed start value makes every run of the same build measure the same directory.
    unsigned seed = 12345;
    auto next = [&] { return seed = seed * 1103515245u + 12345u; };
    const char* extensions[] = {"TXT", "BIN", "DAT", "   ", "EXE", "DOC"};
    for (int i = 2; i < entries; ++i) {
        char name[12];
        // The mask leaves 28 bits, at most seven hex digits, so F and the digits fill exactly the
        // 8 name bytes. The extension then replaces the terminator, which is why the slot's string
        // is built with an explicit length of 11.
        std::snprintf(name, sizeof name, "F%07X", (next() >> 8) & 0xFFFFFFF);
        std::memcpy(name + 8, extensions[next() % 6], 3);
        FixtureSlot slot = FileSlot(std::string(name, 11), next() % 700000,
                                    DosDate(1980 + next() % 40, 1 + next() % 12, 1 + next() % 28),
                                    DosTime(next() % 24, next() % 60, next() % 60));
        // About one slot in fifty becomes a directory, so the list holds both kinds.
        if (next() % 50 == 0) slot.attribute = 0x10;
        dir.slots.push_back(slot);
    }
    image.directories = {dir};
    return image;
}

// The comparison as a list search per row would make it: the row of each
// entry found with LVM_FINDITEM, its text read with LVM_GETITEM.
int RowsNotFound = 0;

// LVM_SORTITEMS hands over the items' lParam values, not their rows, so each comparison needs two
// searches, one per side. Searches without a result are counted for the note in the table.
int CALLBACK SearchingCompare(LPARAM a, LPARAM b, LPARAM column)
{
    char textA[32] = "", textB[32] = "";
    for (int k = 0; k < 2; ++k) {
        LVFINDINFOA find = {};
        find.flags = LVFI_PARAM;
        find.lParam = k == 0 ? a : b;
        int row = static_cast<int>(SendMessageA(FileList, LVM_FINDITEMA, -1, reinterpret_cast<LPARAM>(&find)));
        if (row < 0) ++RowsNotFound;
        LVITEMA item = {};
        item.mask = LVIF_TEXT;
        item.iItem = row;
        item.iSubItem = static_cast<int>(column);
        item.pszText = k == 0 ? textA : textB;
        item.cchTextMax = 32;
        SendMessageA(FileList, LVM_GETITEMA, 0, reinterpret_cast<LPARAM>(&item));
    }
    return std::strcmp(textA, textB);
}

void SortBySearching()
{
    // The 4 is handed on to SearchingCompare as its column argument.
    SendMessageA(FileList, LVM_SORTITEMS, 4, reinterpret_cast<LPARAM>(SearchingCompare));
}

void SortByLookup()
{
    // The direction is set here so that the result does not depend on what the timed header clicks
    // left behind.
    SortDirection[4] = 1;
    SortRows(4);
}

void FillOnly() { FillList(); }

// Once only: the searching sort is slow.
double TimeInProgram(void (*function)())
{
    std::vector<double> times;
    for (int i = 0; i < 1; ++i) {
        RunInProgramThread(FillOnly);   // the same starting order each time
        // The clock starts after the refill, so the figure covers the function alone.
        double start = Now();
        RunInProgramThread(function);
        times.push_back(Now() - start);
    }
    return Median(times);
}

double TimeFill()
{
    std::vector<double> times;
    for (int i = 0; i < kRepeats; ++i) {
        double start = Now();
        RunInProgramThread(FillOnly);
        times.push_back(Now() - start);
    }
    return Median(times);
}

// The list is not refilled between clicks, so each sort starts from the order the previous one
// left. The time includes the wait for the program to handle the click.
double TimeClicks(int column)
{
    std::vector<double> times;
    for (int i = 0; i < kRepeats; ++i) {
        double start = Now();
        ClickColumnHeader(column);
        times.push_back(Now() - start);
    }
    return Median(times);
}

// RunCommand returns when the window has handled the command, so no separate wait is needed.
double TimeCommand(int command)
{
    std::vector<double> times;
    for (int i = 0; i < kRepeats; ++i) {
        double start = Now();
        RunCommand(command);
        times.push_back(Now() - start);
    }
    return Median(times);
}

}  // namespace

int main()
{
    std::printf("Zobrel window program, medians of %d runs, milliseconds\n\n", kRepeats);
    std::printf("%7s %8s %8s %8s %8s %8s %8s %8s %8s %8s %12s\n", "rows", "enter", "fill", "sort 0", "sort 1",
                "sort 2", "sort 3", "sort 4", "names", "select", "4 searching");
    const int sizes[] = {112, 500, 1000, 2000, 5000, 10000, 22816};
    for (int entries : sizes) {
        std::string path = MakeImageFile(BigDirectory(entries), "bench", "big.sav");
        // The display options are globals that outlive a run of the program; without this, each
        // size would inherit the sorting of the size before.
        RestoreInitialDisplayState();
        if (path.empty() || !StartProgram({path})) {
            std::printf("%7d  could not start\n", entries);
            return 1;
        }
        double start = Now();
        // The image's root has a single slot, BIG, so row 0 is the directory to enter.
        DoubleClickRow(0);
        double enter = Now() - start;
        int rows = RowCount();
        double fill = TimeFill();
        double sorts[5];
        for (int column = 0; column < 5; ++column) sorts[column] = TimeClicks(column);
        double names = TimeCommand(IDM_SHOW_EXT);
        double select = TimeCommand(IDM_SELECT_ALL);
        char searching[32] = "-";
        char searchNote[64] = "";
        if (rows <= 5000) {
            std::vector<int> lookupOrder, searchOrder;
            // The same starting order as TimeInProgram gives the searching sort, so that the two
            // resulting orders can be compared entry by entry.
            RunInProgramThread(FillOnly);
            RunInProgramThread(SortByLookup);
            lookupOrder = RowEntries();
            RowsNotFound = 0;
            double ms = TimeInProgram(SortBySearching);
            searchOrder = RowEntries();
            if (lookupOrder == searchOrder)
                std::snprintf(searching, sizeof searching, "%.1f", ms);
            else
                std::snprintf(searching, sizeof searching, "%.1f*", ms);
            if (RowsNotFound > 0) std::snprintf(searchNote, sizeof searchNote, "  (%d searches found no row)", RowsNotFound);
        }
        std::printf("%7d %8.1f %8.1f %8.1f %8.1f %8.1f %8.1f %8.1f %8.1f %8.1f %12s%s\n", rows, enter, fill,
                    sorts[0], sorts[1], sorts[2], sorts[3], sorts[4], names, select, searching, searchNote);
        std::fflush(stdout);
        // StartProgram refuses to start while a program is running, so the next size depends on
        // this call waiting for the end.
        CloseProgram();
    }
    std::printf("\nenter: double click on the directory until its rows are shown; fill: FillList again;\n"
                "sort N: one click on column N's header; names: the Show-extensions command;\n"
                "4 searching: column 4 sorted with LVM_FINDITEM and LVM_GETITEM in every comparison\n"
                "(up to 5000 rows, one run; * where its order differs from the lookup's).\n"
                "select: the Select-all command.\n");
    return 0;
}
