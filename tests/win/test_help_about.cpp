// Help > Contents opens the help file beside the program; Help > About shows
// its box over a translucent main window.
#include <gtest/gtest.h>


#include <string>

#include "fixture_image.h"
#include "program_driver.h"
#include "resources/resource.h"
#include "ui/ui.h"

namespace {

// The shell hands .html files and web addresses to zobrel_shell_recorder.exe,
// which writes what it was asked to open into a log file.
class ShellTest : public ::testing::Test {
protected:
    // Registers the recorder for .html files and for http and https addresses. The log carries the
    // running test's name and is deleted first, so a line found later does not come from another
    // test or an earlier run.
    void SetUp() override
    {
        char self[MAX_PATH];
        GetModuleFileNameA(nullptr, self, sizeof self);
        programFolder = self;
        // Cuts the path behind its last backslash, which stays, so file names can be appended
        // directly.
        programFolder.resize(programFolder.rfind('\\') + 1);
        log = TestFolder("shell") + ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".log";
        DeleteFileA(log.c_str());
        // The shell replaces %1 with the file or address to open; the quotes keep paths with
        // blanks in one argument.
        std::string command = "\"" + programFolder + "zobrel_shell_recorder.exe\" \"" + log + "\" \"%1\"";
        ASSERT_TRUE(SetClassKey(".html", "", "ZobrelTest.htmlfile"));
        ASSERT_TRUE(SetClassKey("ZobrelTest.htmlfile\\shell\\open\\command", "", command));
        for (const char* scheme : {"http", "https"}) {
            std::string key = scheme;
            // Windows takes a class key for an address scheme only when it has a URL Protocol
            // value; its data may be empty.
            ASSERT_TRUE(SetClassKey(key, "URL Protocol", ""));
            ASSERT_TRUE(SetClassKey(key + "\\shell\\open\\command", "", command));
        }
    }

    static bool SetClassKey(const std::string& key, const char* value, const std::string& data)
    {
        HKEY handle;
        if (RegCreateKeyExA(HKEY_CLASSES_ROOT, key.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, &handle,
                            nullptr) != ERROR_SUCCESS)
            return false;
        // REG_SZ data is counted with its terminating zero, hence size() + 1.
        LONG result = RegSetValueExA(handle, value, 0, REG_SZ, reinterpret_cast<const BYTE*>(data.c_str()),
                                     static_cast<DWORD>(data.size() + 1));
        RegCloseKey(handle);
        return result == ERROR_SUCCESS;
    }

    // The recorded line, once the recorder has written it.
    std::string Recorded()
    {
        // Waits up to about ten seconds, 1000 rounds of 10 ms. A line break at the end tells that
        // the line is complete; it is cut off, and an empty string means time ran out.
        for (int i = 0; i < 1000; ++i) {
            std::string text = ReadWholeFile(log);
            if (!text.empty() && text.back() == '\n') return text.substr(0, text.size() - 1);
            Sleep(10);
        }
        return "";
    }

    std::string programFolder;
    std::string log;
};

TEST_F(ShellTest, ContentsOpensTheHelpFileBesideTheProgram)
{
    // A current directory elsewhere makes the test fail if the help file is looked up there and
    // not beside the program.
    SetCurrentDirectoryA(TestFolder("elsewhere").c_str());
    ASSERT_TRUE(StartProgram());
    RunCommand(IDM_HELP_CONTENTS);
    std::string opened = Recorded();
    EXPECT_EQ(0, lstrcmpiA((programFolder + "Zobrelhelp.html").c_str(), opened.c_str())) << opened;
    EXPECT_EQ(nullptr, ProgramDialog());
    EXPECT_EQ(0, CloseProgram());
}

// Alpha stays 0 if the query fails, which matches neither 192 nor 255 in the test below.
BYTE MainWindowAlpha()
{
    BYTE alpha = 0;
    GetLayeredWindowAttributes(MainWindow, nullptr, &alpha, nullptr);
    return alpha;
}

TEST_F(ShellTest, AboutBoxDimsTheWindowAndOnlyOkClosesIt)
{
    ASSERT_TRUE(StartProgram());
    // Posted, because the box is modal and a sent command would not return before it closed.
    PostCommand(IDM_ABOUT);
    HWND box = WaitForDialog("Zobrel\x82\xcc\x83\x6f\x81\x5b\x83\x57\x83\x87\x83\x93\x8f\xee\x95\xf1");
    ASSERT_NE(nullptr, box);
    EXPECT_EQ(192, MainWindowAlpha());
    EXPECT_EQ(MainWindow, GetWindow(box, GW_OWNER));
    EXPECT_FALSE(IsWindowEnabled(MainWindow));

    EXPECT_EQ("OK", WindowText(GetDlgItem(box, IDOK)));
    EXPECT_EQ("Support", WindowText(GetDlgItem(box, IDC_SUPPORT)));
    // The box's client area begins at the top left corner of the main window's.
    POINT boxCorner = {0, 0}, mainCorner = {0, 0};
    ClientToScreen(box, &boxCorner);
    ClientToScreen(MainWindow, &mainCorner);
    EXPECT_EQ(mainCorner.x, boxCorner.x);
    EXPECT_EQ(mainCorner.y, boxCorner.y);

    // Escape and the close box are ignored.
    PostMessageA(box, WM_KEYDOWN, VK_ESCAPE, 0);
    PostMessageA(box, WM_SYSCOMMAND, SC_CLOSE, 0);
    SyncWithProgram();
    EXPECT_TRUE(IsWindow(box));

    SendMessageA(GetDlgItem(box, IDC_SUPPORT), BM_CLICK, 0, 0);
    std::string opened = Recorded();
    // Position 0 means the address starts with http, which covers https as well.
    EXPECT_EQ(0u, opened.find("http")) << opened;
    EXPECT_TRUE(IsWindow(box));
    EXPECT_EQ(192, MainWindowAlpha());

    SendMessageA(GetDlgItem(box, IDOK), BM_CLICK, 0, 0);
    ASSERT_TRUE(WaitForDialogToClose(box));
    EXPECT_EQ(255, MainWindowAlpha());
    EXPECT_TRUE(IsWindowEnabled(MainWindow));
    EXPECT_EQ(0, CloseProgram());
}

}  // namespace
