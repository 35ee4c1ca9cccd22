// One whole session on a copy of the sample image, through menus, dialogs
// and questions: open, transfer three files into a subdirectory, take them
// out again, delete one, remove the long names, exit. The image and the
// folders stay behind for the checks of session-check.sh.
#include <gtest/gtest.h>

#include <windows.h>
#include <commdlg.h>
#include <dlgs.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "fixture_image.h"
#include "program_driver.h"
#include "resources/resource.h"
#include "test_commands_support.h"
#include "ui/texts.h"
#include "ui/ui.h"
#include "volume/directory.h"
#include "ui/one_volume.h"

namespace {

struct HostFile {
    const char* name;
    const char* shortName;
    size_t size;
    int seed;
};

// Sizes across cluster edges; times in January, outside daylight saving, at even seconds.
const HostFile kHostFiles[] = {
    {"alpha.txt", "ALPHA   TXT", 3000, 11},
    {"beta.bin", "BETA    BIN", 1024, 12},
    {"gamma.dat", "GAMMA   DAT", 1, 13},
};

// The session's folder: ZOBREL_SESSION_DIR (a Windows path ending in a backslash) or a test folder.
std::string SessionFolder()
{
    const char* given = std::getenv("ZOBREL_SESSION_DIR");
    if (given != nullptr && *given != '\0') {
        CreateDirectoryA(given, nullptr);
        return given;
    }
    return TestFolder("session");
}

int RowNamed(const std::string& name11)
{
    for (int row = 0; row < RowCount(); ++row)
        if (RowName(row) == name11) return row;
    return -1;
}

FILETIME LastWrite(const std::string& path)
{
    WIN32_FILE_ATTRIBUTE_DATA data = {};
    GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data);
    return data.ftLastWriteTime;
}

TEST(Session, WholeSessionOnTheSampleImage)
{
    std::string folder = SessionFolder();
    std::string sample = "Z:" ZOBREL_SOURCE_ROOT "/samples/sample.sav";
    for (char& ch : sample)
        if (ch == '/') ch = '\\';
    std::string image = folder + "session.sav";
    ASSERT_TRUE(CopyFileA(sample.c_str(), image.c_str(), FALSE)) << "the sample image is missing";
    SetFileAttributesA(image.c_str(), FILE_ATTRIBUTE_NORMAL);
    std::string host = folder + "host\\";
    std::string out = folder + "out";
    CreateDirectoryA(host.c_str(), nullptr);
    CreateDirectoryA(out.c_str(), nullptr);
    std::vector<std::string> names;
    for (const HostFile& file : kHostFiles) {
        SYSTEMTIME time = {2021, 1, 0, 15, 12, 34, static_cast<WORD>(10 + 2 * file.seed % 40), 0};
        ASSERT_TRUE(WriteHostFile(host + file.name, file.size, file.seed, time));
        names.push_back(file.name);
    }

    ASSERT_TRUE(StartProgram());
    // File > Open, answered through the dialog.
    PostCommand(IDM_OPEN);
    HWND open = WaitForDialog(kOpenImageTitle);
    ASSERT_NE(nullptr, open);
    HWND nameBox = GetDlgItem(open, cmb13) != nullptr ? GetDlgItem(open, cmb13) : GetDlgItem(open, edt1);
    SetWindowTextA(nameBox, image.c_str());
    SendMessageA(GetDlgItem(open, IDOK), BM_CLICK, 0, 0);
    ASSERT_TRUE(WaitForDialogToClose(open));
    ASSERT_TRUE(ImageLoaded);

    // Into SUBDIR, and the three files in.
    int subdir = RowNamed("SUBDIR     ");
    ASSERT_GE(subdir, 0);
    DoubleClickRow(subdir);
    ASSERT_TRUE(CurrentDirectory.inSubdirectory);
    PostCommand(IDM_TRANSFER);
    ASSERT_TRUE(ChooseInTransferDialog(host, names));
    EXPECT_EQ(nullptr, ProgramDialog());
    std::vector<int> copied;
    for (const HostFile& file : kHostFiles) {
        copied.push_back(RowNamed(file.shortName));
        ASSERT_GE(copied.back(), 0) << file.name;
    }

    // Take them out again.
    SetRowStates(copied, copied[0]);
    PostCommand(IDM_EXTRACT);
    ASSERT_TRUE(AnswerFolderChooser(out).shown);
    SyncWithProgram();
    EXPECT_EQ(out, LastTransferDir);
    for (const HostFile& file : kHostFiles) {
        std::string original = host + file.name;
        std::string extracted = out + "\\" + std::string(file.shortName, 0, std::string(file.shortName).find(' ')) +
                                "." + std::string(file.shortName + 8);
        ASSERT_TRUE(FileExists(extracted)) << extracted;
        EXPECT_EQ(ReadWholeFile(original), ReadWholeFile(extracted)) << file.name;
        FILETIME a = LastWrite(original), b = LastWrite(extracted);
        EXPECT_EQ(0, CompareFileTime(&a, &b)) << file.name;
    }

    // Delete beta.bin, then the long names of SUBDIR.
    SetRowStates({RowNamed("BETA    BIN")}, RowNamed("BETA    BIN"));
    PostCommand(IDM_DELETE);
    EXPECT_EQ(kConfirmDeleteText, AnswerMessageBox(IDYES).text);
    SyncWithProgram();
    EXPECT_EQ(-1, RowNamed("BETA    BIN"));
    PostCommand(IDM_DELETE_LFN);
    EXPECT_EQ(kConfirmDeleteLongNamesText, AnswerMessageBox(IDYES).text);
    SyncWithProgram();
    for (int slot = 0; slot < CurrentDirectory.entryCount; ++slot) {
        DirEntry entry = ReadDirEntry(&TheVolume()->folder, slot);
        if (entry.name[0] == 0) break;
        EXPECT_FALSE(entry.name[0] != 0xE5 && entry.attribute == 0x0F) << "long-name slot " << slot;
    }

    PostCommand(IDM_EXIT);
    EXPECT_EQ(0, WaitForProgramEnd());
}

}  // namespace
