// zobrel.exe as a process: its resources, its header and imports, what it
// shows when started with arguments, and its refusal of old Windows versions.
#include <gtest/gtest.h>

#include <windows.h>
#include <commctrl.h>

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "fixture_image.h"
#include "resources/resource.h"
#include "zobrel_version.h"

namespace {

// Tests the built program from outside, as a file and as a running process. The Resources tests
// map it as data and compare menu, accelerators, dialog, icons and manifest with literal
// expectations; others read its version block or its raw bytes. Process tests follow a fixed
// order: Start launches it with its output on a pipe, WaitForWindowOf polls for a visible window,
// messages question and close that window, and Finish collects exit code and error text and
// releases the handles. The program is looked for in the folder of the running test executable.
std::string ProgramFolder()
{
    char self[MAX_PATH];
    GetModuleFileNameA(nullptr, self, sizeof self);
    std::string folder = self;
    // Keeps the trailing backslash, so a file name can be appended directly: for C:\t\tests.exe
    // the last backslash is at 4 and the first 5 characters, C:\t\, remain. Without a backslash,
    // npos + 1 wraps to 0 and the folder is empty.
    return folder.substr(0, folder.rfind('\\') + 1);
}

std::string ProgramPath()
{
    return ProgramFolder() + "zobrel.exe";
}

// zobrel.exe loaded as data, to read its resources.
class Resources : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Loaded as a data file, the program's code is not run and its imports are not resolved;
        // only its resources can be reached through the handle.
        module = LoadLibraryExA(ProgramPath().c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
        ASSERT_NE(nullptr, module);
    }
    void TearDown() override { FreeLibrary(module); }
    // Returns a pointer into the mapped module, so it is valid until TearDown frees the module and
    // must not be freed by the caller. For a missing resource the result is null and *size keeps
    // its old value.
    const BYTE* Resource(LPCSTR type, int id, DWORD* size)
    {
        HRSRC found = FindResourceA(module, MAKEINTRESOURCEA(id), type);
        if (found == nullptr) return nullptr;
        *size = SizeofResource(module, found);
        return static_cast<const BYTE*>(LockResource(LoadResource(module, found)));
    }
    HMODULE module = nullptr;
};

// Popup and position count from 0. For a separator the test stops after the separator check, so
// command and checked have no effect there.
struct MenuItemCase {
    int popup;
    int position;
    const char* caption;   // code page 932; null for a separator
    UINT command;
    bool checked;
};

// Indexed by popup position. Some letters are written as hex escapes because an escape swallows
// every hex digit after it: a plain C after \x83 would become part of the number. The texts are
// compared with ANSI menu calls, so the test needs 932 as the active code page.
const char* const kPopupCaptions[] = {
    "\x83t\x83@\x83\x43\x83\x8b(&F)",
    "\x95\xd2\x8fW(&E)",
    "\x83\x63\x81[\x83\x8b(&T)",
    "\x83w\x83\x8b\x83v(&H)",
};

// Twelve rows, the separator included, matching the counts 2, 6, 2 and 2 in the test below. A new
// menu item needs a row here and a higher count there.
const MenuItemCase kMenuItems[] = {
    {0, 0, "\x8aJ\x82\xad(&O)", IDM_OPEN, false},
    {0, 1, "\x8fI\x97\xb9(&X)", IDM_EXIT, false},
    {1, 0, "\x82\xb7\x82\xd7\x82\xc4\x91I\x91\xf0(&A)\tCTRL+A", IDM_SELECT_ALL, false},
    {1, 1, nullptr, 0, false},
    {1, 2, "\x83t\x83@\x83\x43\x83\x8b\x82\xf0\x93]\x91\x97\x82\xb7\x82\xe9(&T)", IDM_TRANSFER, false},
    {1, 3, "\x83t\x83@\x83\x43\x83\x8b\x82\xf0\x8e\xe6\x82\xe8\x8fo\x82\xb7(&X)", IDM_EXTRACT, false},
    {1, 4, "\x83t\x83@\x83\x43\x83\x8b\x82\xf0\x8d\xed\x8f\x9c\x82\xb7\x82\xe9(&D)\tDel", IDM_DELETE, false},
    {1, 5, "\x83\x8d\x83\x93\x83O\x83t\x83@\x83\x43\x83\x8b\x96\xbc\x8d\xed\x8f\x9c(&L)", IDM_DELETE_LFN, false},
    {2, 0, "\x8ag\x92\xa3\x8eq\x82\xe0\x95\x5c\x8e\xa6\x82\xb7\x82\xe9(&E)", IDM_SHOW_EXT, true},
    {2, 1, "\x8ag\x92\xa3\x8eq\x82\xf0\x8a\xdc\x82\xdf\x82\xc4\x83\x5c\x81[\x83g\x82\xb7\x82\xe9(&F)", IDM_SORT_WITH_EXT, false},
    {3, 0, "\x96\xda\x8e\x9f(&C)", IDM_HELP_CONTENTS, false},
    {3, 1, "\x82\xb1\x82\xcc\x83\x5c\x83t\x83g\x82\xc9\x82\xc2\x82\xa2\x82\xc4(&A)", IDM_ABOUT, false},
};

TEST_F(Resources, MenuHasItsFourPopupsAndTwelveItems)
{
    // This builds a menu from the template alone, so the states checked are those stored in the
    // resource, not those a running program sets later.
    HMENU menu = LoadMenuA(module, MAKEINTRESOURCEA(IDR_MAINMENU));
    ASSERT_NE(nullptr, menu);
    ASSERT_EQ(4, GetMenuItemCount(menu));
    const int counts[4] = {2, 6, 2, 2};
    for (int popup = 0; popup < 4; ++popup) {
        char caption[128] = "";
        GetMenuStringA(menu, popup, caption, sizeof caption, MF_BYPOSITION);
        EXPECT_STREQ(kPopupCaptions[popup], caption) << "popup " << popup;
        // GetMenuItemCount counts separators too: the 6 of the second popup is five commands and
        // one separator.
        EXPECT_EQ(counts[popup], GetMenuItemCount(GetSubMenu(menu, popup))) << "popup " << popup;
    }
    for (const MenuItemCase& c : kMenuItems) {
        HMENU sub = GetSubMenu(menu, c.popup);
        UINT state = GetMenuState(sub, c.position, MF_BYPOSITION);
        if (c.caption == nullptr) {
            EXPECT_TRUE(state & MF_SEPARATOR) << c.popup << "/" << c.position;
            continue;
        }
        char caption[128] = "";
        GetMenuStringA(sub, c.position, caption, sizeof caption, MF_BYPOSITION);
        EXPECT_STREQ(c.caption, caption) << c.popup << "/" << c.position;
        EXPECT_EQ(c.command, GetMenuItemID(sub, c.position)) << c.caption;
        EXPECT_EQ(c.checked, (state & MF_CHECKED) != 0) << c.caption;
        EXPECT_EQ(0u, state & (MF_GRAYED | MF_DISABLED)) << c.caption;
    }
    // A menu that belongs to no window is not released by the system until the process ends;
    // destroying it takes its popups along.
    DestroyMenu(menu);
}

TEST_F(Resources, AcceleratorsAreCtrlABackspaceAndDelete)
{
    HACCEL table = LoadAcceleratorsA(module, MAKEINTRESOURCEA(IDR_ACCEL));
    ASSERT_NE(nullptr, table);
    // Room for more than the three expected entries, so that a fourth one would show in the count
    // instead of being cut off.
    ACCEL entries[8];
    int count = CopyAcceleratorTableA(table, entries, 8);
    ASSERT_EQ(3, count);
    const ACCEL expected[3] = {
        {FVIRTKEY | FCONTROL, 0x41, IDM_SELECT_ALL},
        {FVIRTKEY, VK_BACK, IDM_UP},
        {FVIRTKEY, VK_DELETE, IDM_DELETE},
    };
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(expected[i].fVirt, entries[i].fVirt & ~0x80) << i;   // 0x80 marks the last entry
        EXPECT_EQ(expected[i].key, entries[i].key) << i;
        EXPECT_EQ(expected[i].cmd, entries[i].cmd) << i;
    }
}

// Reading an extended dialog template.
struct TemplateReader {
    // The read position; each read moves it past what was read, so calls must follow the order of
    // the fields. Values are copied out with memcpy because they need not be aligned: in the icon
    // group the first DWORD lies at offset 14.
    const BYTE* p;
    WORD Word() { WORD v; std::memcpy(&v, p, 2); p += 2; return v; }
    DWORD Dword() { DWORD v; std::memcpy(&v, p, 4); p += 4; return v; }
    short Short() { return static_cast<short>(Word()); }
    // Reads up to and including the terminating zero, leaving p on the field after the string.
    std::wstring Text()
    {
        std::wstring text;
        for (WORD c = Word(); c != 0; c = Word()) text += static_cast<wchar_t>(c);
        return text;
    }
    // A name or an ordinal: "" for none, "#n" for an ordinal.
    std::wstring NameOrOrdinal()
    {
        // Only peeks at the first word. If it is neither 0 nor 0xFFFF it is already the first
        // character, and Text() must still find it. The words FFFF 0080 give "#128".
        WORD first;
        std::memcpy(&first, p, 2);
        if (first == 0) { p += 2; return L""; }
        if (first == 0xFFFF) { p += 2; return L"#" + std::to_wstring(Word()); }
        return Text();
    }
    // Alignment counts from the start of the template, not from address zero. At offset 66, for
    // instance, p moves two bytes to 68.
    void AlignDword(const BYTE* start) { while ((p - start) % 4 != 0) ++p; }
};

// Expected values of one dialog control. A null text means that the wording is not fixed and just
// its beginning is checked.
struct ControlCase {
    DWORD id;
    const wchar_t* className;
    const wchar_t* text;
    DWORD style;
    short x, y, cx, cy;
};

TEST_F(Resources, AboutBoxTemplateIsAsDrawn)
{
    DWORD size = 0;
    const BYTE* start = Resource(RT_DIALOG, IDD_ABOUT, &size);
    ASSERT_NE(nullptr, start);
    TemplateReader r{start};
    // Version 1 followed by 0xFFFF marks the extended template format, whose field order all reads
    // below rely on.
    EXPECT_EQ(1, r.Word());
    EXPECT_EQ(0xFFFF, r.Word());
    EXPECT_EQ(0u, r.Dword());                   // help id
    EXPECT_EQ(0u, r.Dword());                   // extended style
    EXPECT_EQ(0x80C800C0u, r.Dword());
    // Read here because the count comes before the position in the template; it is checked just
    // before the loop that depends on it.
    WORD items = r.Word();
    EXPECT_EQ(0, r.Short());
    EXPECT_EQ(0, r.Short());
    EXPECT_EQ(235, r.Short());
    EXPECT_EQ(49, r.Short());
    EXPECT_EQ(L"", r.NameOrOrdinal());          // menu
    EXPECT_EQ(L"", r.NameOrOrdinal());          // class
    EXPECT_EQ(L"Zobrel\u306e\u30d0\u30fc\u30b8\u30e7\u30f3\u60c5\u5831", r.Text());
    EXPECT_EQ(10, r.Word());                    // points
    EXPECT_EQ(400, r.Word());                   // weight
    EXPECT_EQ(0, *r.p++);                       // italic
    EXPECT_EQ(128, *r.p++);                     // SHIFTJIS_CHARSET
    EXPECT_EQ(L"\uff2d\uff33 \uff30\u30b4\u30b7\u30c3\u30af", r.Text());

    const ControlCase controls[] = {
        {IDOK, L"#128", L"OK", 0x50010001, 178, 28, 50, 14},
        {IDC_SUPPORT, L"#128", L"Support", 0x50010000, 178, 7, 50, 14},
        {0xFFFFFFFF, L"#130", L"" ZOBREL_ABOUT_TEXT, 0x50020000, 42, 7, 77, 8},
        {0xFFFFFFFF, L"#130", nullptr, 0x50020000, 42, 23, 120, 9},
        {0xFFFFFFFF, L"#130", L"#104", 0x50000003, 13, 10, 9, 10},
    };
    // The loop reads one item for each row of the table, so a different count has to stop the test
    // before it reads beyond the items.
    ASSERT_EQ(5, items);
    for (const ControlCase& c : controls) {
        // Each item starts on a DWORD boundary, while the strings before it can end on any even
        // offset. Without this step every field of the item would be read from the wrong place.
        r.AlignDword(start);
        EXPECT_EQ(0u, r.Dword()) << c.style;    // help id
        EXPECT_EQ(0u, r.Dword()) << c.style;    // extended style
        EXPECT_EQ(c.style, r.Dword());
        EXPECT_EQ(c.x, r.Short());
        EXPECT_EQ(c.y, r.Short());
        EXPECT_EQ(c.cx, r.Short());
        EXPECT_EQ(c.cy, r.Short());
        EXPECT_EQ(c.id, r.Dword());
        EXPECT_EQ(c.className, r.NameOrOrdinal());
        // An ordinal is possible here too: the last control names its icon by number and comes
        // back as "#104".
        std::wstring text = r.NameOrOrdinal();
        if (c.text != nullptr)
            EXPECT_EQ(c.text, text);
        else
            EXPECT_EQ(0u, text.find(L"Copyright")) << "the copyright line";
        EXPECT_EQ(0, r.Word());                 // no creation data
    }
    // The reads must have stayed inside the resource. Less than the full size is accepted, since
    // padding may follow the last item.
    EXPECT_LE(static_cast<DWORD>(r.p - start), size);
}

TEST_F(Resources, IconGroupHoldsTwoSixteenColourImages)
{
    DWORD size = 0;
    const BYTE* group = Resource(RT_GROUP_ICON, IDI_APP, &size);
    ASSERT_NE(nullptr, group);
    // The icon group is a packed row of little-endian fields as well, so the template reader
    // serves here too: first a reserved word, the type and the number of images.
    TemplateReader r{group};
    EXPECT_EQ(0, r.Word());
    EXPECT_EQ(1, r.Word());
    ASSERT_EQ(2, r.Word());
    const int sizes[2] = {16, 32};
    // This size is the edge length in pixels and hides the DWORD of the same name outside the
    // loop.
    for (int size : sizes) {
        EXPECT_EQ(size, *r.p++);                // width
        EXPECT_EQ(size, *r.p++);                // height
        EXPECT_EQ(16, *r.p++);                  // colours
        r.p++;
        EXPECT_EQ(1, r.Word());                 // planes
        EXPECT_EQ(4, r.Word());                 // bits per pixel
        r.Dword();
        // The group holds just a directory; the pixels of each image are a separate RT_ICON
        // resource under this id.
        WORD id = r.Word();
        DWORD imageSize = 0;
        const BYTE* image = Resource(RT_ICON, id, &imageSize);
        ASSERT_NE(nullptr, image) << size;
        BITMAPINFOHEADER header;
        std::memcpy(&header, image, sizeof header);
        EXPECT_EQ(size, header.biWidth);
        // For the 16 pixel image the stored height is therefore 32, for the 32 pixel image 64.
        EXPECT_EQ(2 * size, header.biHeight);   // colour bitmap and mask
        EXPECT_EQ(4, header.biBitCount);
    }
}

std::string VersionString(const std::vector<BYTE>& block, const std::string& name)
{
    char* value = nullptr;
    UINT length = 0;
    // The eight hex digits name the string table by language and code page, 0411 and 04B0. They
    // must agree with the translation pair that the version block test checks.
    std::string path = "\\StringFileInfo\\041104B0\\" + name;
    // The value found is a pointer into the block; returning it as std::string makes a copy that
    // outlives the block.
    if (!VerQueryValueA(block.data(), path.c_str(), reinterpret_cast<void**>(&value), &length)) return "<none>";
    return value;
}

// The version block's four numbers from project()'s version as the About box
// shows it: the major number, the two digits of the minor one, the patch
// number (1.11 is 1,1,1,0; 2.05.3 would be 2,0,5,3).
TEST(Program, VersionBlockNumbersFollowTheShownVersion)
{
    unsigned major = 0, patch = 0;
    char minor[8] = {};
    // The minor number is read as text so that a leading zero survives: "2.05.3" gives "05", which
    // a numeric read would turn into 5. For "1.11" two fields are read and patch stays 0.
    int fields = std::sscanf(ZOBREL_VERSION_TEXT, "%u.%7[0-9].%u", &major, minor, &patch);
    ASSERT_GE(fields, 2) << ZOBREL_VERSION_TEXT;
    ASSERT_EQ(2u, std::strlen(minor)) << ZOBREL_VERSION_TEXT;
    unsigned tens = minor[0] - '0', units = minor[1] - '0';
    // Each DWORD packs two numbers, the first in the high word. 1.11 gives 0x00010001 here and
    // 0x00010000 below; 2.05.3 gives 0x00020000 and 0x00050003.
    EXPECT_EQ((major << 16) | tens, static_cast<unsigned>(ZOBREL_FILE_VERSION_MS));
    EXPECT_EQ((units << 16) | patch, static_cast<unsigned>(ZOBREL_FILE_VERSION_LS));
    char text[64];
    std::snprintf(text, sizeof text, "%u, %u, %u, %u", major, tens, units, patch);
    EXPECT_STREQ(text, ZOBREL_FILE_VERSION_TEXT);
    EXPECT_EQ(std::string("Zobrel Version ") + ZOBREL_VERSION_TEXT, ZOBREL_ABOUT_TEXT);
}

TEST(Program, VersionBlockNamesTheProjectVersion)
{
    std::string path = ProgramPath();
    DWORD size = GetFileVersionInfoSizeA(path.c_str(), nullptr);
    ASSERT_GT(size, 0u);
    std::vector<BYTE> block(size);
    ASSERT_TRUE(GetFileVersionInfoA(path.c_str(), 0, size, block.data()));
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    // The path "\" asks for the fixed part of the block. The pointer returned leads into the
    // vector, which must stay alive and unchanged while it is used.
    ASSERT_TRUE(VerQueryValueA(block.data(), "\\", reinterpret_cast<void**>(&fixed), &length));
    EXPECT_EQ(ZOBREL_FILE_VERSION_MS, fixed->dwFileVersionMS);
    EXPECT_EQ(ZOBREL_FILE_VERSION_LS, fixed->dwFileVersionLS);
    EXPECT_EQ(ZOBREL_FILE_VERSION_MS, fixed->dwProductVersionMS);
    EXPECT_EQ(ZOBREL_FILE_VERSION_LS, fixed->dwProductVersionLS);
    // The mask says which flag bits are valid; with all of them valid, the zero below means that
    // no debug, prerelease or similar mark is set.
    EXPECT_EQ(0x3Fu, fixed->dwFileFlagsMask);
    EXPECT_EQ(0u, fixed->dwFileFlags);
    EXPECT_EQ(static_cast<DWORD>(VOS__WINDOWS32), fixed->dwFileOS);
    EXPECT_EQ(static_cast<DWORD>(VFT_APP), fixed->dwFileType);
    EXPECT_EQ(0u, fixed->dwFileSubtype);
    WORD* translation = nullptr;
    ASSERT_TRUE(VerQueryValueA(block.data(), "\\VarFileInfo\\Translation", reinterpret_cast<void**>(&translation),
                               &length));
    // Four bytes are exactly one pair of language and code page.
    ASSERT_EQ(4u, length);
    EXPECT_EQ(0x0411, translation[0]);
    EXPECT_EQ(0x04B0, translation[1]);
    const char* const expected[][2] = {
        {"FileDescription", "Zobrel"}, {"FileVersion", ZOBREL_FILE_VERSION_TEXT},   {"InternalName", "zobrel"},
        {"OriginalFilename", "zobrel.exe"}, {"ProductName", "Zobrel"}, {"ProductVersion", ZOBREL_FILE_VERSION_TEXT},
    };
    for (const auto& entry : expected) EXPECT_EQ(entry[1], VersionString(block, entry[0])) << entry[0];
    EXPECT_EQ(0u, VersionString(block, "LegalCopyright").find("Copyright"));
}

TEST_F(Resources, ManifestRunsAsInvokerWithClassicControls)
{
    DWORD size = 0;
    const BYTE* manifest = Resource(MAKEINTRESOURCEA(24), 1, &size);
    ASSERT_NE(nullptr, manifest);
    // Built with an explicit size because resource data need not end in a zero.
    std::string text(reinterpret_cast<const char*>(manifest), size);
    EXPECT_NE(std::string::npos, text.find("level=\"asInvoker\""));
    EXPECT_NE(std::string::npos, text.find("uiAccess=\"false\""));
    // Naming Common-Controls as a dependency is how a program asks for the themed version 6
    // controls; without it the classic ones are loaded.
    EXPECT_EQ(std::string::npos, text.find("Common-Controls"));
    EXPECT_EQ(std::string::npos, text.find("dependency"));
}

// The PE header and the import table, read from the file.
TEST(Program, HeaderNamesWindows2000AndImportsOnlySystemLibraries)
{
    // The raw file is read instead of a loaded module, so addresses in the headers are not yet
    // offsets into these bytes and must go through offsetOf below.
    std::string bytes = ReadWholeFile(ProgramPath());
    ASSERT_GT(bytes.size(), 1024u);
    const BYTE* base = reinterpret_cast<const BYTE*>(bytes.data());
    const IMAGE_DOS_HEADER* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    // The headers are read in their 64-bit layout; the optional header and its data directories
    // lie differently in a 32-bit program.
    const IMAGE_NT_HEADERS64* nt = reinterpret_cast<const IMAGE_NT_HEADERS64*>(base + dos->e_lfanew);
    ASSERT_EQ(static_cast<DWORD>(IMAGE_NT_SIGNATURE), nt->Signature);
    const IMAGE_OPTIONAL_HEADER64& optional = nt->OptionalHeader;
    EXPECT_EQ(IMAGE_SUBSYSTEM_WINDOWS_GUI, optional.Subsystem);
    EXPECT_EQ(5, optional.MajorOperatingSystemVersion);
    EXPECT_EQ(0, optional.MinorOperatingSystemVersion);
    EXPECT_EQ(5, optional.MajorSubsystemVersion);
    EXPECT_EQ(0, optional.MinorSubsystemVersion);

    // Map a relative address to a file offset through the section table.
    const IMAGE_SECTION_HEADER* sections = IMAGE_FIRST_SECTION(nt);
    // A section at address 0x3000 stored at file offset 0x1400 turns 0x3010 into 0x1410. 0 stands
    // for "in no section", which is unambiguous because the file starts with the DOS header.
    auto offsetOf = [&](DWORD rva) -> size_t {
        for (int i = 0; i < nt->FileHeader.NumberOfSections; ++i) {
            const IMAGE_SECTION_HEADER& s = sections[i];
            // The limit is the size stored in the file; addresses beyond it exist in memory only
            // and have no offset.
            if (rva >= s.VirtualAddress && rva < s.VirtualAddress + s.SizeOfRawData)
                return rva - s.VirtualAddress + s.PointerToRawData;
        }
        return 0;
    };
    DWORD importRva = optional.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT].VirtualAddress;
    size_t at = offsetOf(importRva);
    ASSERT_NE(0u, at);
    std::vector<std::string> libraries;
    // The import table carries no count: a descriptor filled with zeros ends it, recognised here
    // by its empty Name field.
    for (const IMAGE_IMPORT_DESCRIPTOR* d = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(base + at); d->Name != 0;
         ++d) {
        std::string name(reinterpret_cast<const char*>(base + offsetOf(d->Name)));
        // Import names may be spelled in either case. The cast to unsigned char is needed because
        // tolower is undefined for negative values.
        for (char& c : name) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
        libraries.push_back(name);
    }
    // The libraries the program may depend on. A newly imported DLL, such as a compiler's own
    // runtime, fails the test until it is added here.
    const std::vector<std::string> system = {"kernel32.dll", "user32.dll", "gdi32.dll", "comctl32.dll",
                                             "comdlg32.dll", "shell32.dll", "ole32.dll", "msvcrt.dll",
                                             "advapi32.dll"};
    EXPECT_FALSE(libraries.empty());
    for (const std::string& name : libraries)
        EXPECT_NE(system.end(), std::find(system.begin(), system.end(), name)) << name << " is no system library";
}

// A started zobrel.exe, watched from this process.
struct Started {
    // Start fills in the process and thread handles and the read end of the pipe; Finish closes
    // all three, so each successful Start needs one Finish.
    PROCESS_INFORMATION process = {};
    HANDLE errorRead = nullptr;
    HWND window = nullptr;
};

// Carries the search through EnumWindows, which hands its callback a single LPARAM: two conditions
// go in, the window found comes out.
struct WindowSearch {
    DWORD processId;
    const char* className;
    HWND found;
};

// Returning TRUE goes on to the next window, FALSE ends the enumeration, so the first match is
// kept.
BOOL CALLBACK FindWindowOfProcess(HWND window, LPARAM data)
{
    WindowSearch* search = reinterpret_cast<WindowSearch*>(data);
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    char className[64] = "";
    GetClassNameA(window, className, sizeof className);
    if (owner != search->processId || std::strcmp(className, search->className) != 0 || !IsWindowVisible(window))
        return TRUE;
    search->found = window;
    return FALSE;
}

// Looks every 20 ms and returns null at the timeout. Because the comparison is <=, a timeout of 0
// still gives one look. Only the sleeps are counted, so the real wait can be somewhat longer.
HWND WaitForWindowOf(DWORD processId, const char* className, DWORD timeoutMs = 10000)
{
    for (DWORD waited = 0; waited <= timeoutMs; waited += 20) {
        WindowSearch search = {processId, className, nullptr};
        EnumWindows(FindWindowOfProcess, reinterpret_cast<LPARAM>(&search));
        if (search.found != nullptr) return search.found;
        Sleep(20);
    }
    return nullptr;
}

bool Start(Started* s, const std::string& program, const std::string& arguments, const std::string& folder)
{
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    HANDLE errorWrite = nullptr;
    // Nobody reads the pipe before the process has ended, so its buffer has to hold everything
    // written meanwhile; 1 << 16 asks for 65536 bytes.
    if (!CreatePipe(&s->errorRead, &errorWrite, &inherit, 1 << 16)) return false;
    // The security attributes made both ends inheritable; the child is to get the write end alone.
    SetHandleInformation(s->errorRead, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = errorWrite;
    startup.hStdError = errorWrite;
    // The program path is quoted because it may contain blanks. CreateProcessA wants a writable
    // buffer, which is why the command line is a string of its own.
    std::string commandLine = "\"" + program + "\"" + (arguments.empty() ? "" : " " + arguments);
    bool ok = CreateProcessA(program.c_str(), &commandLine[0], nullptr, nullptr, TRUE, 0, nullptr,
                             folder.empty() ? nullptr : folder.c_str(), &startup, &s->process);
    // The child has its own copy of the write end by now. Keeping this one open would leave the
    // pipe with a writer even after the child has gone.
    CloseHandle(errorWrite);
    return ok;
}

// The exit code once the process has ended, -1 if it did not end in time; the error stream.
int Finish(Started* s, std::string* errorText)
{
    // Remains -1 after a timeout: the 99 given to TerminateProcess is not read back.
    DWORD code = static_cast<DWORD>(-1);
    if (WaitForSingleObject(s->process.hProcess, 20000) == WAIT_OBJECT_0)
        GetExitCodeProcess(s->process.hProcess, &code);
    else
        TerminateProcess(s->process.hProcess, 99);
    // Only what is there: a process that inherited the pipe may still hold it open.
    char chunk[512];
    DWORD available = 0, got = 0;
    // ReadFile would block on an empty pipe that still has a writer, so each read happens only
    // after the peek has seen data. 1200 waiting bytes arrive as 512, 512 and 176.
    while (PeekNamedPipe(s->errorRead, nullptr, 0, nullptr, &available, nullptr) && available > 0 &&
           ReadFile(s->errorRead, chunk, sizeof chunk, &got, nullptr) && got > 0)
        errorText->append(chunk, got);
    // The stream is in text mode: its line ends are CR LF.
    errorText->erase(std::remove(errorText->begin(), errorText->end(), '\r'), errorText->end());
    CloseHandle(s->errorRead);
    CloseHandle(s->process.hThread);
    CloseHandle(s->process.hProcess);
    return static_cast<int>(code);
}

std::string TextOf(HWND window)
{
    char text[512] = "";
    // WM_GETTEXT is sent directly because GetWindowText does not fetch the text of a control in
    // another process. The system carries the buffer across; at most 511 characters fit.
    SendMessageA(window, WM_GETTEXT, sizeof text, reinterpret_cast<LPARAM>(text));
    return text;
}

// A cell of a list view in another process: the item description and the
// text buffer must live in that process.
std::string RemoteCell(HANDLE process, HWND list, int row, int column)
{
    // Item and text share one block, so a single allocation, write and read cover both.
    struct Remote {
        LVITEMA item;
        char text[64];
    };
    BYTE* remote = static_cast<BYTE*>(
        VirtualAllocEx(process, nullptr, sizeof(Remote), MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
    if (remote == nullptr) return "<no memory>";
    Remote local = {};
    local.item.mask = LVIF_TEXT;
    local.item.iItem = row;
    local.item.iSubItem = column;
    // An address in the other process, computed from the remote block; it must not be followed
    // here.
    local.item.pszText = reinterpret_cast<char*>(remote + offsetof(Remote, text));
    local.item.cchTextMax = sizeof local.text;
    WriteProcessMemory(process, remote, &local, sizeof local, nullptr);
    // List view messages are not translated between processes, so the control takes the pointer as
    // its own. SendMessageA returns after the answer is written, and only then is the block read
    // back.
    SendMessageA(list, LVM_GETITEMA, 0, reinterpret_cast<LPARAM>(remote));
    ReadProcessMemory(process, remote, &local, sizeof local, nullptr);
    VirtualFreeEx(process, remote, 0, MEM_RELEASE);
    return local.text;
}

// One start of the program and what it should show. A null nameInRow1 skips that check; an empty
// errorText asks that neither "Can't" nor "Bad" appears.
struct StartCase {
    const char* name;
    const char* arguments;     // "@" stands for the test folder
    bool inTestFolder;         // started with the test folder as current directory
    const char* title;         // "@" stands for the test folder
    int rows;
    const char* status;
    const char* nameInRow1;    // column 1 of row 1, when there are rows
    const char* errorText;     // the diagnostic lines
};

// Must match the status bar letter for letter, spelling included. 732160 less 728064 leaves 4096
// in use.
const char kStandardStatus[] = "6 Files 2 Directorys Free:728064 Total:732160";

// With several arguments the first one counts: b.sav is shown with its single row. The last two
// cases expect an empty window and a normal exit, with the failure reported on the error stream.
const StartCase kStartCases[] = {
    {"no argument", "", false, "Zobrel", 0, "", nullptr, ""},
    {"absolute path", "@a.sav", false, "@a.sav - Zobrel", 9, kStandardStatus, "README.TXT", ""},
    {"quoted path with a blank", "\"@two words.sav\"", false, "@two words.sav - Zobrel", 9, kStandardStatus,
     "README.TXT", ""},
    {"relative path", "a.sav", true, "a.sav - Zobrel", 9, kStandardStatus, "README.TXT", ""},
    {"several arguments", "@b.sav @a.sav", false, "@b.sav - Zobrel", 1, "1 Files 0 Directorys Free:730112 Total:732160",
     nullptr, ""},
    {"no image", "@bad.sav", false, "Zobrel", 0, "", nullptr, "Bad virtual floppy disk file.\n"},
    {"missing file", "@missing.sav", false, "Zobrel", 0, "", nullptr, "Can't open virtual floppy disk file.\n"},
};

std::string Expand(std::string text, const std::string& folder)
{
    // The search resumes behind the inserted folder, so an @ inside the folder's own name is not
    // replaced again, which could otherwise go on forever.
    for (size_t at = text.find('@'); at != std::string::npos; at = text.find('@', at + folder.size()))
        text.replace(at, 1, folder);
    return text;
}

TEST(Program, ShowsTheImageNamedByItsFirstArgument)
{
    std::string folder = TestFolder("program-start");
    ASSERT_TRUE(WriteFixtureImage(StandardFixture(), folder + "a.sav"));
    ASSERT_TRUE(WriteFixtureImage(StandardFixture(), folder + "two words.sav"));
    FixtureImage one;
    one.root = {FileSlot("ONE     TXT", 1)};
    ASSERT_TRUE(WriteFixtureImage(one, folder + "b.sav"));
    // Sector 2000 does not exist on the disk.
    std::string bad("\xD0\x07\0\0", 4);
    // The bytes D0 07 00 00 are 0x7D0, or 2000, in little-endian order. 512 zero bytes follow
    // them.
    bad.resize(516, '\0');
    FILE* file = std::fopen((folder + "bad.sav").c_str(), "wb");
    std::fwrite(bad.data(), 1, bad.size(), file);
    std::fclose(file);
    // Taken before the first start, so that the comparison after the loop covers all cases.
    std::string before = ReadWholeFile(folder + "a.sav");

    for (const StartCase& c : kStartCases) {
        Started s;
        ASSERT_TRUE(Start(&s, ProgramPath(), Expand(c.arguments, folder), c.inTestFolder ? folder : ""))
            << c.name;
        HWND window = WaitForWindowOf(s.process.dwProcessId, "zobrel_class");
        ASSERT_NE(nullptr, window) << c.name;
        // The window can be visible before the program has finished starting up; its contents are
        // checked once it waits for input.
        WaitForInputIdle(s.process.hProcess, 5000);
        HWND list = GetDlgItem(window, IDC_FILELIST);
        HWND status = GetDlgItem(window, IDC_STATUSBAR);
        EXPECT_EQ(Expand(c.title, folder), TextOf(window)) << c.name;
        // The count comes back as the message result and involves no pointer, so no remote memory
        // is needed as it is for a cell.
        EXPECT_EQ(c.rows, SendMessageA(list, LVM_GETITEMCOUNT, 0, 0)) << c.name;
        EXPECT_EQ(c.status, TextOf(status)) << c.name;
        if (c.nameInRow1 != nullptr) {
            EXPECT_EQ(c.nameInRow1, RemoteCell(s.process.hProcess, list, 1, 1)) << c.name;
        }
        // Posted, not sent, so the test does not wait inside the program's close handling; Finish
        // does the waiting, with a time limit.
        PostMessageA(window, WM_CLOSE, 0, 0);
        std::string errorText;
        EXPECT_EQ(0, Finish(&s, &errorText)) << c.name;
        if (c.errorText[0] != '\0') {
            EXPECT_NE(std::string::npos, errorText.find(c.errorText)) << c.name << ": " << errorText;
        } else {
            EXPECT_EQ(std::string::npos, errorText.find("Can't")) << c.name << ": " << errorText;
            EXPECT_EQ(std::string::npos, errorText.find("Bad")) << c.name << ": " << errorText;
        }
    }
    // Showing and closing wrote nothing.
    EXPECT_EQ(before, ReadWholeFile(folder + "a.sav"));
}

bool RunningUnderWine()
{
    // Wine's ntdll exports this function and that of Windows does not.
    return GetProcAddress(GetModuleHandleA("ntdll.dll"), "wine_get_version") != nullptr;
}

// Wine reports Windows NT 4.0 (major version 4) to a program whose name has
// that setting; a copy of zobrel.exe under another name gets it.
TEST(Program, OnWindowsNt4OnlyApologises)
{
    if (!RunningUnderWine()) GTEST_SKIP() << "needs Wine to pose as Windows NT 4.0";
    std::string copy = TestFolder("nt4") + "zobrel_nt4.exe";
    ASSERT_TRUE(CopyFileA(ProgramPath().c_str(), copy.c_str(), FALSE));
    HKEY key;
    // The setting has to be in place before the copy starts. It stays in the registry afterwards
    // but applies to this file name alone, so zobrel.exe in the other tests is unaffected.
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\Wine\\AppDefaults\\zobrel_nt4.exe", 0,
                                             nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr));
    // The 5 bytes are the four characters and their terminating zero, which a REG_SZ value
    // includes.
    RegSetValueExA(key, "Version", 0, REG_SZ, reinterpret_cast<const BYTE*>("nt40"), 5);
    RegCloseKey(key);

    std::string image = MakeImageFile(StandardFixture(), "nt4");
    Started s;
    ASSERT_TRUE(Start(&s, copy, image, ""));
    // #32770 is the window class of dialogs, message boxes among them.
    HWND box = WaitForWindowOf(s.process.dwProcessId, "#32770");
    ASSERT_NE(nullptr, box);
    EXPECT_EQ("\x82\xa8\x98\x6c\x82\xd1", TextOf(box));
    // 0xFFFF is the id a message box gives its text control. The expected bytes are code page 932,
    // as with the menu captions.
    EXPECT_EQ("Windows 2000\x88\xc8\x8d\x7e\x82\xccWindows\x82\xc5\x82\xcc\x82\xdd\n\x93\xae\x8d\xec\x82\xb5\x82\xdc\x82\xb7\x81\x42",
              TextOf(GetDlgItem(box, 0xFFFF)));
    // No owner means that the box does not belong to a main window.
    EXPECT_EQ(nullptr, GetWindow(box, GW_OWNER));
    for (int id : {IDCANCEL, IDYES, IDNO}) {
        HWND button = GetDlgItem(box, id);
        // A button that is missing and one that is merely hidden both count as not offered.
        EXPECT_TRUE(button == nullptr || !IsWindowVisible(button)) << id;
    }
    for (int id : {20, 0x440}) {
        HWND icon = GetDlgItem(box, id);
        // An icon control may exist without showing anything, so it must be present, visible and
        // hold an icon to count.
        bool shown = icon != nullptr && IsWindowVisible(icon) && SendMessageA(icon, STM_GETICON, 0, 0) != 0;
        EXPECT_FALSE(shown) << "an icon is shown";
    }
    // Timeout 0 means a single look, taken while the box is still open: no main window may stand
    // beside it.
    EXPECT_EQ(nullptr, WaitForWindowOf(s.process.dwProcessId, "zobrel_class", 0));
    SendMessageA(GetDlgItem(box, IDOK), BM_CLICK, 0, 0);
    std::string errorText;
    EXPECT_EQ(0, Finish(&s, &errorText));
    // Exact equality, unlike the start cases: an image was named on the command line, and not a
    // single message about it may appear.
    EXPECT_EQ("", errorText) << "no image is opened";
}

}  // namespace
