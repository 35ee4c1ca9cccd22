// The file list: cell texts, the status line, sorting, the display options,
// select all, and entering and leaving directories by mouse and keyboard.
#include <gtest/gtest.h>

#include <windows.h>
#include <commctrl.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "fixture_image.h"
#include "program_driver.h"
#include "resources/resource.h"
#include "test_commands_support.h"
#include "ui/ui.h"

namespace {

// Drives the running program with simulated clicks, keys and menu commands, then compares the
// rows, the status line and globals such as SortColumn, SortDirection and CurrentDirectory with
// fixed expectations. Expected rows are written as entry numbers, the slot index within the
// directory, because row numbers change with sorting. Tests built on FileListTest find the
// standard image open and leave closing to the fixture; the plain ones start and close the program
// themselves, since they need another image, none, or a fresh start per case.
const char kRootStatus[] = "6 Files 2 Directorys Free:728064 Total:732160";
// The label row is in neither count: the root's nine rows are one label, six files and two
// directories. In SUB the "." and ".." entries count as directories, so three are reported. Free
// and total describe the volume and are the same in both places.
const char kSubStatus[] = "1 Files 3 Directorys Free:728064 Total:732160";
// Slots 2 and 3 get no row, so entry and row numbers part after row 1: entry 4 is row 2 and entry
// 6 is row 4.
const std::vector<int> kRootEntries = {0, 1, 4, 5, 6, 7, 8, 9, 10};
const std::vector<int> kSubEntries = {0, 1, 2, 3};
const std::vector<int> kDeepEntries = {0, 1, 2};
const int kSubRow = 4;   // the row of SUB (entry 6) in slot order

class FileListTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        image = MakeImageFile(StandardFixture(), "file-list");
        ASSERT_FALSE(image.empty());
        ASSERT_TRUE(StartProgram({image}));
        ASSERT_TRUE(ImageLoaded);
    }
    void TearDown() override { EXPECT_EQ(0, CloseProgram()); }
    std::string image;
};

struct RowCase {
    int entry;
    const char* cells[5];
};

// In slot order, so the index here equals the row as long as nothing has been sorted. Padding
// blanks of a name are dropped before the dot but kept when there is no extension, as in "A.Z  "
// and "A-      ". 4294967295 is the largest 32-bit size and would show as -1 if treated as signed.
// A zero date shows as 1980/00/00 because the year counts from 1980 and month and day are printed
// as stored.
const RowCase kRootRows[] = {
    {0, {"0", "ZOBREL  ", "    ", "<VOL>", "2020/01/01 00:00:00"}},
    {1, {"1", "README.TXT", ".TXT", "300", "2004/05/06 07:08:10"}},
    {4, {"4", "A.Z  ", ".Z  ", "10", "2010/10/10 10:10:10"}},
    {5, {"5", "A-      ", "    ", "20", "2010/10/09 10:10:10"}},
    {6, {"6", "SUB     ", "    ", "<DIR>", "2001/02/03 04:05:06"}},
    {7, {"7", "BIG.BIN", ".BIN", "4294967295", "2107/12/31 23:59:58"}},
    {8, {"8", "ZERO.DAT", ".DAT", "0", "1980/00/00 00:00:00"}},
    {9, {"9", "\x83\x5C\x83\x74\x83\x67.TXT", ".TXT", "5", "2003/03/03 03:03:04"}},
    {10, {"10", "ODD     ", "    ", "<DIR>", "1999/12/31 23:59:58"}},
};

TEST_F(FileListTest, ShowsEveryVisibleSlotWithItsCells)
{
    // Has to be fatal, as the loop indexes kRootRows by row and a surplus row would read past its
    // end.
    ASSERT_EQ(static_cast<int>(std::size(kRootRows)), RowCount());
    for (int row = 0; row < RowCount(); ++row) {
        const RowCase& expected = kRootRows[row];
        EXPECT_EQ(expected.entry, RowEntry(row)) << "row " << row;
        for (int column = 0; column < 5; ++column)
            EXPECT_EQ(expected.cells[column], CellText(row, column)) << "row " << row << " column " << column;
    }
    EXPECT_EQ(kRootStatus, WindowText(StatusBar));
    // A fresh image shows row 0 focused, nothing selected, and the list has the keyboard.
    EXPECT_TRUE(RowFocused(0));
    EXPECT_TRUE(SelectedRows().empty());
}

// A name starting with a zero byte ends a FAT directory, so LATE.TXT in the slot behind it must
// give no row and must not be counted.
TEST(FileList, EmptyDirectoryShowsNoRows)
{
    FixtureImage empty;
    empty.root = {FileSlot(std::string(11, '\0'), 0), FileSlot("LATE    TXT", 3)};
    std::string image = MakeImageFile(empty, "empty-root");
    ASSERT_TRUE(StartProgram({image}));
    EXPECT_EQ(0, RowCount());
    EXPECT_EQ("0 Files 0 Directorys Free:730112 Total:732160", WindowText(StatusBar));
    EXPECT_EQ(0, CloseProgram());
}

// A step of a sorting scenario.
enum Step { ClickNumber, ClickName, ClickExtension, ClickSize, ClickStamp, ToggleShowExt, ToggleSortExt, EnterSub, GoBack };

struct SortCase {
    const char* name;
    std::vector<Step> steps;
    // Expected entries from the top, in groups whose members compare equal
    // (their order among themselves is free).
    std::vector<std::vector<int>> groups;
};

// The number column starts with the highest first, the other columns with the lowest, and further
// clicks alternate. Names compare as unsigned bytes: a blank (0x20) sorts below "-" (0x2D), which
// sorts below "." (0x2E). So "A" padded with blanks comes before "A-" on bare names, but "A-"
// comes before "A.Z" once the extension takes part. Entry 9 starts with byte 0x83 and so follows
// "Z" (0x5A). The size 4294967295 has to be compared unsigned to come last.
const SortCase kSortCases[] = {
    {"number, first click: highest first", {ClickNumber}, {{10}, {9}, {8}, {7}, {6}, {5}, {4}, {1}, {0}}},
    {"number, second click: lowest first", {ClickNumber, ClickNumber}, {{0}, {1}, {4}, {5}, {6}, {7}, {8}, {9}, {10}}},
    {"number, third click: highest first", {ClickNumber, ClickNumber, ClickNumber},
     {{10}, {9}, {8}, {7}, {6}, {5}, {4}, {1}, {0}}},
    {"each column keeps its own direction", {ClickNumber, ClickName, ClickNumber},
     {{0}, {1}, {4}, {5}, {6}, {7}, {8}, {9}, {10}}},
    {"name: stored bytes, code page 932 last", {ClickName}, {{4}, {5}, {7}, {10}, {1}, {6}, {8}, {0}, {9}}},
    {"name, second click", {ClickName, ClickName}, {{9}, {0}, {8}, {6}, {1}, {10}, {7}, {5}, {4}}},
    {"name with extension: A- before A.Z", {ToggleSortExt, ClickName}, {{5}, {4}, {7}, {10}, {1}, {6}, {8}, {0}, {9}}},
    {"turning sort-with-extension on re-sorts", {ClickName, ToggleSortExt}, {{5}, {4}, {7}, {10}, {1}, {6}, {8}, {0}, {9}}},
    {"re-sort keeps the reversed direction", {ClickName, ClickName, ToggleSortExt},
     {{9}, {0}, {8}, {6}, {1}, {10}, {7}, {4}, {5}}},
    {"without extensions shown the option changes nothing", {ToggleShowExt, ToggleSortExt, ClickName},
     {{4}, {5}, {7}, {10}, {1}, {6}, {8}, {0}, {9}}},
    {"sort-with-extension before any click keeps slot order", {ToggleSortExt}, {{0}, {1}, {4}, {5}, {6}, {7}, {8}, {9}, {10}}},
    {"extension: none first", {ClickExtension}, {{0, 5, 6, 10}, {7}, {8}, {1, 9}, {4}}},
    {"size: labels, directories, files by size", {ClickSize}, {{0, 10}, {6}, {8}, {9}, {4}, {5}, {1}, {7}}},
    {"size, second click reverses the groups", {ClickSize, ClickSize}, {{7}, {1}, {5}, {4}, {9}, {8}, {6}, {0, 10}}},
    {"time stamp: oldest first", {ClickStamp}, {{8}, {10}, {6}, {9}, {1}, {5}, {4}, {0}, {7}}},
    {"a refill starts the directions again", {ClickNumber, EnterSub, GoBack, ClickNumber},
     {{10}, {9}, {8}, {7}, {6}, {5}, {4}, {1}, {0}}},
    {"in a subdirectory the first click is the first order", {ClickNumber, ClickNumber, EnterSub, ClickNumber},
     {{3}, {2}, {1}, {0}}},
    // After a refill the column's direction is 0, which sorts like a first click and stays 0.
    {"sort-with-extension after a refill sorts in the first-click order",
     {ClickName, ClickName, EnterSub, GoBack, ToggleSortExt}, {{5}, {4}, {7}, {10}, {1}, {6}, {8}, {0}, {9}}},
    {"and the next click on the column gives the same order",
     {ClickName, ClickName, EnterSub, GoBack, ToggleSortExt, ClickName}, {{5}, {4}, {7}, {10}, {1}, {6}, {8}, {0}, {9}}},
};

void RunStep(Step step)
{
    switch (step) {
    case ClickNumber: case ClickName: case ClickExtension: case ClickSize: case ClickStamp:
        // The first five Step values are 0 to 4 in column order, so ClickSize is 3 and clicks the
        // size column. Another value placed before or among them would shift the clicks.
        ClickColumnHeader(static_cast<int>(step));
        break;
    case ToggleShowExt: RunCommand(IDM_SHOW_EXT); break;
    case ToggleSortExt: RunCommand(IDM_SORT_WITH_EXT); break;
    // SUB is found by its entry number because an earlier click in the same scenario may have
    // moved its row.
    case EnterSub: DoubleClickRow(RowOfEntry(6)); break;
    case GoBack: ASSERT_TRUE(PressKey(VK_BACK)); break;
    }
}

// Walks the rows from the top, taking as many rows per group as the group has members and
// comparing both sides sorted, so ties may come in either order. For {0, 10}, {6}, {8} the first
// group covers rows 0 and 1, the second row 2, the third row 3.
void ExpectGroups(const std::vector<std::vector<int>>& groups, const char* name)
{
    std::vector<int> rows = RowEntries();
    size_t at = 0;
    for (const std::vector<int>& group : groups) {
        // Checked before the iterators are formed, since a range past the end of rows would be
        // undefined.
        ASSERT_LE(at + group.size(), rows.size()) << name;
        std::vector<int> got(rows.begin() + at, rows.begin() + at + group.size());
        std::vector<int> want = group;
        std::sort(got.begin(), got.end());
        std::sort(want.begin(), want.end());
        EXPECT_EQ(want, got) << name << ", rows from " << at;
        at += group.size();
    }
    // The loop alone would miss rows left over after the last group.
    EXPECT_EQ(at, rows.size()) << name;
}

TEST(FileList, SortsByEveryColumnInBothDirections)
{
    std::string image = MakeImageFile(StandardFixture(), "sorting");
    for (const SortCase& c : kSortCases) {
        // Each scenario begins from the display state of a new process.
        RestoreInitialDisplayState();
        ASSERT_TRUE(StartProgram({image})) << c.name;
        for (Step step : c.steps) RunStep(step);
        ExpectGroups(c.groups, c.name);
        // Every row still shows its own entry.
        for (int row = 0; row < RowCount(); ++row)
            EXPECT_EQ(std::to_string(RowEntry(row)), CellText(row, 0)) << c.name;
        EXPECT_EQ(0, CloseProgram()) << c.name;
    }
}

// A direction is 0 until its column is clicked, then goes to 1 and 2 with the next clicks,
// independently of the other columns. Entering SUB refills the list, which sets the five
// directions back to 0.
TEST_F(FileListTest, ClicksStepTheDirectionOfTheClickedColumn)
{
    EXPECT_EQ(-1, SortColumn);
    ClickColumnHeader(3);
    EXPECT_EQ(3, SortColumn);
    EXPECT_EQ(1, SortDirection[3]);
    ClickColumnHeader(3);
    EXPECT_EQ(2, SortDirection[3]);
    ClickColumnHeader(1);
    EXPECT_EQ(1, SortColumn);
    EXPECT_EQ(1, SortDirection[1]);
    EXPECT_EQ(2, SortDirection[3]);
    RunCommand(IDM_SHOW_EXT);   // no refill: the directions stay
    EXPECT_EQ(2, SortDirection[3]);
    DoubleClickRow(RowOfEntry(6));
    ASSERT_EQ(kSubEntries, RowEntries());
    for (int column = 0; column < 5; ++column) EXPECT_EQ(0, SortDirection[column]) << column;
    // The column outlives the refill although its direction does not, so a later
    // sort-with-extension toggle still has a column to sort by.
    EXPECT_EQ(1, SortColumn);
}

TEST_F(FileListTest, ColumnDraggedElsewhereStillSortsByItsOwnIndex)
{
    int order[5] = {4, 3, 2, 1, 0};
    SendMessageA(FileList, LVM_SETCOLUMNORDERARRAY, 5, reinterpret_cast<LPARAM>(order));
    SyncWithProgram();
    ClickColumnHeader(0);   // header items keep their index; only the display order changed
    EXPECT_EQ(0, SortColumn);
    // A first click on the number column puts the highest entry on top, which is 10.
    EXPECT_EQ(10, RowEntry(0));
}

// The eight stored name bytes with their padding, as the name cell shows them while extensions are
// hidden: README.TXT then reads "README  ". An entry missing from the map gives an empty string.
std::string StoredName(int entry)
{
    std::map<int, std::string> names = {{0, "ZOBREL  "}, {1, "README  "}, {4, "A       "}, {5, "A-      "},
                                        {6, "SUB     "}, {7, "BIG     "}, {8, "ZERO    "},
                                        {9, "\x83\x5C\x83\x74\x83\x67  "}, {10, "ODD     "}};
    return names[entry];
}

TEST_F(FileListTest, ShowExtensionsRewritesEveryNameWithoutResorting)
{
    // With the rows in time order, row 0 is ZERO.DAT (entry 8), so a rewrite that took the row
    // number for the entry would put wrong names here.
    ClickColumnHeader(4);
    std::vector<int> sorted = RowEntries();
    RunCommand(IDM_SHOW_EXT);
    EXPECT_FALSE(ShowExtensions);
    EXPECT_EQ(sorted, RowEntries());
    for (int row = 0; row < RowCount(); ++row)
        EXPECT_EQ(StoredName(RowEntry(row)), CellText(row, 1)) << "row " << row;
    RunCommand(IDM_SHOW_EXT);
    EXPECT_TRUE(ShowExtensions);
    for (int row = 0; row < RowCount(); ++row) {
        const RowCase* expected = std::find_if(std::begin(kRootRows), std::end(kRootRows),
                                               [&](const RowCase& r) { return r.entry == RowEntry(row); });
        EXPECT_EQ(expected->cells[1], CellText(row, 1)) << "row " << row;
    }
}

// The label (0) and the directories SUB (6) and ODD (10) must stay out, so six of the nine rows
// end up selected.
TEST_F(FileListTest, SelectAllSelectsExactlyTheFilesAfterASort)
{
    ClickColumnHeader(3);
    ClickRow(0);   // a label row selected by hand is deselected again
    ASSERT_EQ(FileList, ProgramFocus());
    ASSERT_TRUE(PressKey('A', true));
    std::vector<int> selected;
    for (int row : SelectedRows()) selected.push_back(RowEntry(row));
    std::sort(selected.begin(), selected.end());
    EXPECT_EQ((std::vector<int>{1, 4, 5, 7, 8, 9}), selected);
}

TEST_F(FileListTest, DoubleClickOnAFileOnlyMovesTheFocus)
{
    // Row 2 is A.Z, a file: nothing opens, its row loses the selection and the focus returns to
    // row 0.
    DoubleClickRow(2);
    EXPECT_EQ(kRootEntries, RowEntries());
    EXPECT_FALSE(RowSelected(2));
    EXPECT_TRUE(RowFocused(0));
    EXPECT_EQ(FileList, ProgramFocus());
    EXPECT_FALSE(CurrentDirectory.inSubdirectory);
}

TEST_F(FileListTest, DoubleClickAndReturnWalkIntoDirectoriesAndBack)
{
    DoubleClickRow(kSubRow);
    EXPECT_EQ(kSubEntries, RowEntries());
    EXPECT_EQ("..      ", CellText(1, 1));
    EXPECT_EQ(kSubStatus, WindowText(StatusBar));
    EXPECT_TRUE(RowFocused(0));
    EXPECT_EQ(FileList, ProgramFocus());

    DoubleClickRow(0);   // "." stays where it is
    EXPECT_EQ(kSubEntries, RowEntries());

    ClickRow(3);         // DEEP, by the keyboard
    ASSERT_TRUE(PressKey(VK_RETURN));
    EXPECT_EQ(kDeepEntries, RowEntries());
    EXPECT_EQ("LEAF.TXT", CellText(2, 1));

    // Backspace leads to the parent, here SUB, and not straight to the root.
    ASSERT_TRUE(PressKey(VK_BACK));
    EXPECT_EQ(kSubEntries, RowEntries());
    EXPECT_TRUE(RowFocused(0));

    DoubleClickRow(1);   // ".." of a first-level subdirectory lists the root
    EXPECT_EQ(kRootEntries, RowEntries());
    EXPECT_EQ(kRootStatus, WindowText(StatusBar));
}

// Several rows selected when Return or a double click comes: only the first from the top counts.
struct SeveralRowsCase {
    const char* name;
    bool sortedByNumber;          // rows in descending entry order, so row and slot order differ
    std::vector<int> selected;    // entries selected beforehand
    int clicked;                  // entry Ctrl+double-clicked (which selects it too), -1 for Return
    // True when SUB is the topmost selected row, even if the double click landed on a file below
    // it.
    bool entersSub;
};

// Slot order: README (1) above SUB (6) above BIG (7); sorted by number: BIG above SUB above README.
const SeveralRowsCase kSeveralRowsCases[] = {
    {"Return, a file above a directory", false, {1, 6}, -1, false},
    {"Return, a directory above a file", false, {6, 7}, -1, true},
    {"Return after a sort, a file above a directory", true, {7, 6}, -1, false},
    {"Return after a sort, a directory above a file of a lower slot", true, {6, 1}, -1, true},
    {"double click on a directory below a selected file", false, {1}, 6, false},
    {"double click on a file below a selected directory", false, {6}, 7, true},
    {"double click after a sort on a directory below a selected file", true, {7}, 6, false},
};

TEST(FileList, SeveralSelectedRowsOpenOnlyTheTopOne)
{
    std::string image = MakeImageFile(StandardFixture(), "several-rows");
    for (const SeveralRowsCase& c : kSeveralRowsCases) {
        SCOPED_TRACE(c.name);
        RestoreInitialDisplayState();
        ASSERT_TRUE(StartProgram({image}));
        if (c.sortedByNumber) ClickColumnHeader(0);
        // Taken after the sort, so a case that opens nothing can prove the order was left alone.
        std::vector<int> rows = RowEntries();
        std::vector<int> selected;
        for (int entry : c.selected) selected.push_back(RowOfEntry(entry));
        SetRowStates(selected, selected.front());
        // SetFocus works only for a window of the calling thread's message queue, so the call has
        // to be made in the program's thread.
        RunInProgramThread([] { SetFocus(FileList); });
        if (c.clicked < 0) {
            ASSERT_TRUE(PressKey(VK_RETURN));
        } else {
            selected.push_back(RowOfEntry(c.clicked));
            DoubleClickRow(RowOfEntry(c.clicked), true);
        }
        // Puts the topmost row first, so that begin() + 1 below drops exactly that one. For Return
        // with README and SUB in slot order the rows are 1 and 4, and row 4 stays selected.
        std::sort(selected.begin(), selected.end());
        if (c.entersSub) {
            EXPECT_EQ(kSubEntries, RowEntries());
            EXPECT_EQ(kSubStatus, WindowText(StatusBar));
        } else {
            // The top row loses its selection; the others keep theirs.
            EXPECT_FALSE(CurrentDirectory.inSubdirectory);
            EXPECT_EQ(rows, RowEntries());
            EXPECT_EQ(std::vector<int>(selected.begin() + 1, selected.end()), SelectedRows());
        }
        EXPECT_TRUE(RowFocused(0));
        EXPECT_EQ(FileList, ProgramFocus());
        EXPECT_EQ(0, CloseProgram());
    }
}

TEST_F(FileListTest, BackspaceInTheRootChangesNothing)
{
    ClickColumnHeader(2);
    std::vector<int> sorted = RowEntries();
    ClickRow(3);
    ASSERT_TRUE(PressKey(VK_BACK));
    EXPECT_EQ(sorted, RowEntries());
    EXPECT_EQ(std::vector<int>{3}, SelectedRows());
    // This is the telling check: a refill would have set the direction back to 0, so 1 shows that
    // the list was not filled again.
    EXPECT_EQ(1, SortDirection[2]);
}

// Header clicks and options still change their state with no image open; the two commands also
// update their menu check marks, while the list and the status line stay empty.
TEST(FileList, WithoutAnImageClicksAndOptionsTouchNoRows)
{
    ASSERT_TRUE(StartProgram());
    ClickColumnHeader(1);
    EXPECT_EQ(1, SortColumn);
    EXPECT_EQ(1, SortDirection[1]);
    RunCommand(IDM_SORT_WITH_EXT);
    RunCommand(IDM_SHOW_EXT);
    EXPECT_TRUE(SortWithExtension);
    EXPECT_FALSE(ShowExtensions);
    HMENU menu = GetMenu(MainWindow);
    EXPECT_TRUE(GetMenuState(menu, IDM_SORT_WITH_EXT, MF_BYCOMMAND) & MF_CHECKED);
    EXPECT_FALSE(GetMenuState(menu, IDM_SHOW_EXT, MF_BYCOMMAND) & MF_CHECKED);
    ASSERT_TRUE(PressKey('A', true));
    ASSERT_TRUE(PressKey(VK_BACK));
    EXPECT_EQ(0, RowCount());
    EXPECT_EQ("", WindowText(StatusBar));
    EXPECT_EQ(0, CloseProgram());
}

}  // namespace

namespace {

// The committed sample image: a code page 932 name, a name stored with 0x05
// for 0xE5, long-name and deleted slots that stay hidden, nested directories.
TEST(SampleImage, ShowsItsDirectoriesAsStored)
{
    if (GetFileAttributesA(ZOBREL_SAMPLE_IMAGE) == INVALID_FILE_ATTRIBUTES) GTEST_SKIP() << "no sample image here";
    ASSERT_TRUE(StartProgram({ZOBREL_SAMPLE_IMAGE}));
    std::vector<std::string> names = ColumnTexts(1);
    auto has = [&](const std::string& name) { return std::find(names.begin(), names.end(), name) != names.end(); };
    EXPECT_TRUE(has("\x93\xfa\x96\x7b\x8c\xea.TXT")) << "the name in code page 932";
    EXPECT_TRUE(has("\xe5\x4b\xe5\x4e.TXT")) << "0x05 in the first byte shows as 0xE5";
    EXPECT_TRUE(has("LONGFI~1.TXT"));
    // A first byte of 0xE5 marks a deleted slot on disk, which is why a real 0xE5 is stored as
    // 0x05. The two look alike once shown, so the stored byte has to decide.
    EXPECT_FALSE(has("\xe5LDFILE.TMP")) << "a deleted slot is shown";
    EXPECT_EQ("<VOL>", CellText(0, 3));
    // No long-name slot is shown: every row's entry is a short name of its own.
    for (int row = 0; row < RowCount(); ++row) EXPECT_EQ(std::to_string(RowEntry(row)), CellText(row, 0));

    int subdir = static_cast<int>(std::find(names.begin(), names.end(), "SUBDIR  ") - names.begin());
    // A missing name makes find return the end, so the index equals the number of names and is
    // stopped here before a row that does not exist is clicked.
    ASSERT_LT(subdir, RowCount());
    DoubleClickRow(subdir);
    names = ColumnTexts(1);
    EXPECT_EQ(".       ", names.at(0));
    EXPECT_EQ("..      ", names.at(1));
    int nested = static_cast<int>(std::find(names.begin(), names.end(), "NESTED  ") - names.begin());
    ASSERT_LT(nested, RowCount());
    DoubleClickRow(nested);
    EXPECT_EQ(4, RowCount()) << "., .. and two files";
    // Two levels up: from NESTED to SUBDIR, then to the root.
    ASSERT_TRUE(PressKey(VK_BACK));
    ASSERT_TRUE(PressKey(VK_BACK));
    EXPECT_FALSE(CurrentDirectory.inSubdirectory);
    EXPECT_EQ(0, CloseProgram());
}

}  // namespace
