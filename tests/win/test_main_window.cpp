// Start-up, the main window and its children, layout, the command line, and closing.
#include <gtest/gtest.h>

#include <windows.h>
#include <commctrl.h>

#include <string>
#include <vector>

#include "fixture_image.h"
#include "program_driver.h"
#include "resources/resource.h"
#include "ui/texts.h"
#include "ui/ui.h"
#include "volume/fat.h"
#include "ui/one_volume.h"

namespace {

// Starts the program, looks at its windows through Win32 calls and at its globals directly, and
// ends it again, expecting exit code 0. The tests cover the state at start, the window class and
// styles, the layering, the layout at several sizes, the first command-line argument and the
// release of the image at the end. Layout and command line run from tables of cases: layout
// resizes one running window, while the command line needs a new start for each case. The
// program's globals remain readable after it has ended, which the closing tests rely on.
TEST(MainWindow, StartsEmptyWithFiveColumns)
{
    ASSERT_TRUE(StartProgram());
    EXPECT_EQ("Zobrel", WindowText(MainWindow));
    char className[64];
    GetClassNameA(MainWindow, className, sizeof className);
    EXPECT_STREQ("zobrel_class", className);
    EXPECT_EQ(0, RowCount());
    EXPECT_EQ("", WindowText(StatusBar));
    EXPECT_FALSE(ImageLoaded);
    // While the program runs without an image this is an empty string; after closing it is null,
    // as ClosingReleasesTheImageAndEndsWithZero checks.
    EXPECT_STREQ("", LastImageDir);
    EXPECT_GE(WindowsMajorVersion, 5);

    const int widths[5] = {70, 120, 60, 80, 150};
    HWND header = reinterpret_cast<HWND>(SendMessageA(FileList, LVM_GETHEADER, 0, 0));
    EXPECT_EQ(5, SendMessageA(header, HDM_GETITEMCOUNT, 0, 0));
    for (int i = 0; i < 5; ++i) {
        char text[64] = "";
        LVCOLUMNA column = {};
        column.mask = LVCF_FMT | LVCF_WIDTH | LVCF_TEXT | LVCF_SUBITEM;
        // The list copies the header text into the caller's buffer, so the pointer and size have
        // to be set before the message is sent.
        column.pszText = text;
        column.cchTextMax = sizeof text;
        ASSERT_TRUE(SendMessageA(FileList, LVM_GETCOLUMNA, i, reinterpret_cast<LPARAM>(&column))) << i;
        EXPECT_STREQ(kColumnHeaders[i], text) << i;
        EXPECT_EQ(widths[i], column.cx) << i;
        EXPECT_EQ(LVCFMT_LEFT, column.fmt & LVCFMT_JUSTIFYMASK) << i;
        EXPECT_EQ(i, column.iSubItem) << i;
    }
    EXPECT_EQ(0, CloseProgram());
}

TEST(MainWindow, ClassAndWindowsAreMadeAsDescribed)
{
    ASSERT_TRUE(StartProgram());
    WNDCLASSEXA wc = {};
    wc.cbSize = sizeof wc;
    ASSERT_TRUE(GetClassInfoExA(AppInstance, "zobrel_class", &wc));
    EXPECT_EQ(static_cast<UINT>(CS_HREDRAW | CS_VREDRAW), wc.style);
    EXPECT_EQ(0, wc.cbClsExtra);
    EXPECT_EQ(0, wc.cbWndExtra);
    EXPECT_EQ(GetStockObject(WHITE_BRUSH), wc.hbrBackground);
    EXPECT_EQ(MAKEINTRESOURCEA(IDR_MAINMENU), wc.lpszMenuName);
    EXPECT_NE(nullptr, wc.hIcon);
    ICONINFO small = {};
    ASSERT_TRUE(GetIconInfo(wc.hIconSm, &small));
    BITMAP mask = {};
    GetObjectA(small.hbmMask, sizeof mask, &mask);
    // The mask is as wide as the icon it belongs to, so this shows that a 16-pixel image serves as
    // the small icon.
    EXPECT_EQ(16, mask.bmWidth);

    RECT frame;
    GetWindowRect(MainWindow, &frame);
    EXPECT_EQ(520, frame.right - frame.left);
    EXPECT_EQ(400, frame.bottom - frame.top);
    EXPECT_EQ(static_cast<LONG>(WS_OVERLAPPEDWINDOW),
              GetWindowLongA(MainWindow, GWL_STYLE) & static_cast<LONG>(WS_OVERLAPPEDWINDOW));
    EXPECT_NE(nullptr, GetMenu(MainWindow));
    EXPECT_TRUE(GetWindowLongA(MainWindow, GWL_EXSTYLE) & WS_EX_ACCEPTFILES);

    EXPECT_EQ(IDC_FILELIST, GetDlgCtrlID(FileList));
    EXPECT_EQ(MainWindow, GetParent(FileList));
    LONG listStyle = GetWindowLongA(FileList, GWL_STYLE);
    EXPECT_EQ(static_cast<LONG>(WS_CHILD | WS_VISIBLE | LVS_REPORT),
              listStyle & static_cast<LONG>(WS_CHILD | WS_VISIBLE | LVS_TYPEMASK));
    // Without LVS_SINGLESEL several rows can be selected at once, which select all needs.
    EXPECT_EQ(0, listStyle & (LVS_EDITLABELS | LVS_SINGLESEL));
    LRESULT extended = SendMessageA(FileList, LVM_GETEXTENDEDLISTVIEWSTYLE, 0, 0);
    // The three bits of 0x31 must be set; other extended styles are not looked at.
    EXPECT_EQ(0x31, extended & 0x31);

    EXPECT_EQ(IDC_STATUSBAR, GetDlgCtrlID(StatusBar));
    char className[64];
    GetClassNameA(StatusBar, className, sizeof className);
    EXPECT_STREQ("msctls_statusbar32", className);
    EXPECT_TRUE(GetWindowLongA(StatusBar, GWL_STYLE) & CCS_BOTTOM);
    EXPECT_EQ(1, SendMessageA(StatusBar, SB_GETPARTS, 0, 0));
    EXPECT_EQ(0, CloseProgram());
}

TEST(MainWindow, IsLayeredAndOpaque)
{
    ASSERT_TRUE(StartProgram());
    ASSERT_NE(nullptr, LayeredAttributesEntry);
    EXPECT_TRUE(GetWindowLongA(MainWindow, GWL_EXSTYLE) & WS_EX_LAYERED);
    // The start values differ from the expected ones, so an untouched alpha or flags would be
    // noticed. Flags equal to LWA_ALPHA alone mean that no colour key is in use.
    COLORREF key = 1;
    BYTE alpha = 0;
    DWORD flags = 0;
    ASSERT_TRUE(GetLayeredWindowAttributes(MainWindow, &key, &alpha, &flags));
    EXPECT_EQ(255, alpha);
    EXPECT_EQ(static_cast<DWORD>(LWA_ALPHA), flags);
    EXPECT_EQ(0, CloseProgram());
}

struct LayoutCase {
    const char* name;
    int width, height;   // of the whole window
};

const LayoutCase kLayoutCases[] = {
    {"as created", 520, 400},
    {"wide and low", 900, 180},
    {"narrow and tall", 200, 700},
    {"lower than the status bar", 300, 40},
};

// The list must cover the client area from its top left corner down to the status bar. With a
// client height of 300 and a bar of 20, its bottom lies at 280; with a height of 10 the difference
// is negative and the list gets height 0.
void ExpectListAboveStatusBar(const char* name)
{
    RECT client, list, status;
    GetClientRect(MainWindow, &client);
    GetWindowRect(FileList, &list);
    GetWindowRect(StatusBar, &status);
    // GetWindowRect gives screen coordinates. A RECT is passed as two points to move both corners
    // into the client area's coordinates.
    MapWindowPoints(nullptr, MainWindow, reinterpret_cast<POINT*>(&list), 2);
    MapWindowPoints(nullptr, MainWindow, reinterpret_cast<POINT*>(&status), 2);
    int expected = client.bottom - (status.bottom - status.top);
    EXPECT_EQ(0, list.left) << name;
    EXPECT_EQ(0, list.top) << name;
    EXPECT_EQ(client.right, list.right) << name;
    EXPECT_EQ(expected > 0 ? expected : 0, list.bottom) << name;
    // With no room left the bar does not begin where the list ends, so the two edges are compared
    // only when there is room.
    if (expected > 0) {
        EXPECT_EQ(status.top, list.bottom) << name;
    }
}

TEST(MainWindow, ListFillsTheClientAreaAboveTheStatusBar)
{
    ASSERT_TRUE(StartProgram());
    for (const LayoutCase& c : kLayoutCases) {
        SetWindowPos(MainWindow, nullptr, 0, 0, c.width, c.height, SWP_NOMOVE | SWP_NOZORDER);
        SyncWithProgram();
        ExpectListAboveStatusBar(c.name);
    }
    // A minimised window has an empty client area, so the list shrinks to nothing; restoring
    // brings back the last size set by the loop.
    ShowWindow(MainWindow, SW_MINIMIZE);
    SyncWithProgram();
    RECT list;
    GetClientRect(FileList, &list);
    EXPECT_EQ(0, list.bottom) << "minimised";
    ShowWindow(MainWindow, SW_RESTORE);
    SyncWithProgram();
    ExpectListAboveStatusBar("restored");
    EXPECT_EQ(0, CloseProgram());
}

// What the first command-line argument leads to.
struct CommandLineCase {
    const char* name;
    std::vector<std::string> arguments;   // "@" stands for the test folder
    bool fromTestFolder;                  // started with the test folder as current directory
    const char* title;                    // "@" stands for the test folder
    bool loaded;
    const char* lastImageDir;             // "@" the test folder, "=" the current directory
};

// The title changes only when the image opens, but the last image folder is set even by a file
// that is missing or is no image. Relative names give the current directory, also with a folder in
// them, apart from the last case: a backslash as second character keeps the folder written in the
// argument.
const CommandLineCase kCommandLineCases[] = {
    {"no argument", {}, false, "Zobrel", false, ""},
    {"absolute path", {"@a.sav"}, false, "@a.sav - Zobrel", true, "@"},
    {"relative path", {"a.sav"}, true, "a.sav - Zobrel", true, "="},
    {"relative path with a folder", {"sub\\..\\a.sav"}, true, "sub\\..\\a.sav - Zobrel", true, "="},
    {"several arguments", {"@a.sav", "@b.sav"}, false, "@a.sav - Zobrel", true, "@"},
    {"no image", {"@bad.sav"}, false, "Zobrel", false, "@"},
    {"missing file", {"@missing.sav"}, false, "Zobrel", false, "@"},
    {"network path", {"\\\\server\\share\\a.sav"}, false, "Zobrel", false, "\\\\server\\share\\"},
    {"one character", {"x"}, true, "Zobrel", false, "="},
    {"drive-relative path", {"C:a.sav"}, true, "C:a.sav - Zobrel", true, "="},  // the temporary folder is on C:
    // "表" is 95 5C: its second byte is no backslash, and the name lies in the current folder.
    {"relative name whose second byte is 0x5C", {"\x95\x5C.sav"}, true, "\x95\x5C.sav - Zobrel", true, "="},
    {"relative path whose second character is a backslash", {"\x95\x5C\\a.sav"}, true,
     "\x95\x5C\\a.sav - Zobrel", true, "\x95\x5C\\"},
};

// Replaces a leading "@" and leaves other text as it is, so titles such as "@a.sav - Zobrel" work
// too. Empty text is ruled out before its first character is compared.
std::string Expand(const std::string& text, const std::string& folder)
{
    return !text.empty() && text[0] == '@' ? folder + text.substr(1) : text;
}

TEST(MainWindow, CommandLineOpensTheFirstArgument)
{
    std::string folder = TestFolder("command-line");
    ASSERT_TRUE(WriteFixtureImage(StandardFixture(), folder + "a.sav"));
    FixtureImage other;
    other.root = {FileSlot("OTHER   TXT", 1)};
    ASSERT_TRUE(WriteFixtureImage(other, folder + "b.sav"));
    FILE* bad = std::fopen((folder + "bad.sav").c_str(), "wb");
    ASSERT_NE(nullptr, bad);
    std::fputs("not an image: the sector number is far too large", bad);
    std::fclose(bad);
    CreateDirectoryA((folder + "sub").c_str(), nullptr);
    ASSERT_EQ(932u, GetACP()) << "the double-byte cases need the Japanese code page";
    ASSERT_TRUE(WriteFixtureImage(StandardFixture(), folder + "\x95\x5C.sav"));
    CreateDirectoryA((folder + "\x95\x5C").c_str(), nullptr);
    ASSERT_TRUE(WriteFixtureImage(StandardFixture(), folder + "\x95\x5C\\a.sav"));

    char elsewhere[MAX_PATH];
    GetTempPathA(sizeof elsewhere, elsewhere);
    for (const CommandLineCase& c : kCommandLineCases) {
        SetCurrentDirectoryA(c.fromTestFolder ? folder.c_str() : elsewhere);
        // Read back from Windows because the expected text is the current directory without an
        // ending backslash, unlike folder, which ends in one.
        char current[MAX_PATH];
        GetCurrentDirectoryA(sizeof current, current);
        std::vector<std::string> arguments;
        for (const std::string& a : c.arguments) arguments.push_back(Expand(a, folder));
        ASSERT_TRUE(StartProgram(arguments)) << c.name;
        EXPECT_EQ(Expand(c.title, folder), WindowText(MainWindow)) << c.name;
        EXPECT_EQ(c.loaded, ImageLoaded) << c.name;
        // The standard image gives nine rows and b.sav would give one, so the count also shows
        // which of several arguments was opened.
        EXPECT_EQ(c.loaded ? 9 : 0, RowCount()) << c.name;
        std::string dir = c.lastImageDir[0] == '=' ? std::string(current) : Expand(c.lastImageDir, folder);
        EXPECT_EQ(dir, LastImageDir) << c.name;
        EXPECT_EQ(0, CloseProgram()) << c.name;
    }
}

TEST(MainWindow, ClosingReleasesTheImageAndEndsWithZero)
{
    std::string image = MakeImageFile(StandardFixture(), "closing");
    std::string before = ReadWholeFile(image);
    ASSERT_TRUE(StartProgram({image}));
    // Makes the check after closing meaningful: the volume was open before.
    ASSERT_TRUE(VolumeIsOpen(TheVolume()));
    EXPECT_EQ(0, CloseProgram());
    EXPECT_FALSE(VolumeIsOpen(TheVolume()));
    EXPECT_EQ(nullptr, CurrentDirectory.DirectoryBuffer);
    EXPECT_FALSE(IsWindow(FileList));
    EXPECT_FALSE(IsWindow(StatusBar));
    EXPECT_EQ(nullptr, LastImageDir);
    EXPECT_EQ(nullptr, LastTransferDir);
    // Closing writes nothing.
    EXPECT_EQ(before, ReadWholeFile(image));
}

TEST(MainWindow, ExitCommandClosesLikeTheCloseBox)
{
    std::string image = MakeImageFile(StandardFixture(), "exit");
    ASSERT_TRUE(StartProgram({image}));
    PostCommand(IDM_EXIT);
    // The command ends the program by itself, so the test waits for the exit code and does not
    // call CloseProgram.
    EXPECT_EQ(0, WaitForProgramEnd());
    EXPECT_FALSE(VolumeIsOpen(TheVolume()));
    EXPECT_FALSE(IsWindow(MainWindow));
}

}  // namespace
