// Files dropped on the main window as the shell drops them (WM_DROPFILES
// with a DROPFILES block): an image opened, or host files copied in.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

#include "fixture_image.h"
#include "program_driver.h"
#include "test_commands_support.h"
#include "ui/texts.h"
#include "ui/ui.h"
#include "volume/fat.h"
#include "ui/one_volume.h"

namespace {

enum StartImage { NoImage, RoomyImage, TightImage, FullRootImage };

struct DropCase {
    const char* name;
    StartImage start;
    std::vector<std::string> dropped;   // file names in the host folder
    const char* message;                // the one message expected, or null
    const char* opened;                 // the file that becomes the image, or null
    std::vector<std::string> copied;    // 8.3 names added to the image's root
};

// Host folder: disk.SAV (an image), other.sav (another image), disk.DSK (an
// image under .DSK), broken.sav (no image), and plain files.
const DropCase kDropCases[] = {
    {"an image in upper case", NoImage, {"disk.SAV"}, nullptr, "disk.SAV", {}},
    {"a .DSK image is not opened", NoImage, {"disk.DSK"}, nullptr, nullptr, {}},
    {"only the first file counts", NoImage, {"one.txt", "disk.SAV"}, nullptr, nullptr, {}},
    {"the first of two images", NoImage, {"other.sav", "disk.SAV"}, nullptr, "other.sav", {}},
    {"a damaged image", NoImage, {"broken.sav"}, nullptr, nullptr, {}},
    {"an image dropped on an image is copied", RoomyImage, {"disk.SAV"}, nullptr, nullptr, {"DISK    SAV"}},
    {"three files in the shell's order", RoomyImage, {"two.txt", "big.bin", "one.txt"}, nullptr, nullptr,
     {"TWO     TXT", "BIG     BIN", "ONE     TXT"}},
    {"five files, the second does not fit", TightImage, {"one.txt", "big.bin", "two.txt", "three.txt", "four.txt"},
     kDiskFullText, nullptr, {"ONE     TXT"}},
    {"root full: one message, no file copied", FullRootImage, {"one.txt", "two.txt", "three.txt"}, kNoDirEntryText,
     nullptr, {}},
};

FixtureImage RootWith(bool tight)
{
    FixtureImage image;
    image.root = {FileSlot("KEEP    TXT", 0)};
    // Two free clusters are left on the tight one.
    if (tight)
        for (int cluster = 4; cluster <= 714; ++cluster) image.usedClusters.push_back(cluster);
    return image;
}

FixtureImage StartFixture(StartImage start)
{
    return start == FullRootImage ? FullRootFixture() : RootWith(start == TightImage);
}

std::string MakeHostFolder()
{
    std::string folder = TestFolder("drop-host");
    FixtureImage other;
    other.root = {FileSlot("OTHER   TXT", 0)};
    WriteFixtureImage(StandardFixture(), folder + "disk.SAV");
    WriteFixtureImage(StandardFixture(), folder + "disk.DSK");
    WriteFixtureImage(other, folder + "other.sav");
    WriteHostFile(folder + "broken.sav", 700, 9);
    for (const char* name : {"one.txt", "two.txt", "three.txt", "four.txt"}) WriteHostFile(folder + name, 300, 4);
    WriteHostFile(folder + "big.bin", 5000, 5);
    return folder;
}

TEST(DragDrop, DroppedFilesOpenOrCopyAsTheWindowStands)
{
    std::string folder = MakeHostFolder();
    for (const DropCase& c : kDropCases) {
        std::vector<std::string> arguments;
        std::string image;
        if (c.start != NoImage) {
            image = MakeImageFile(StartFixture(c.start), "drop-image");
            arguments.push_back(image);
        }
        // As a new process starts: the earlier run's image flag stays in this one.
        ImageLoaded = false;
        RestoreInitialDisplayState();
        ASSERT_TRUE(StartProgram(arguments)) << c.name;
        std::string title = WindowText(MainWindow);
        std::string status = WindowText(StatusBar);
        std::vector<int> rows = RowEntries();
        std::string imageDir = LastImageDir;
        std::vector<std::string> names;
        if (c.start != NoImage) names = DirectoryNames();

        std::vector<std::string> paths;
        for (const std::string& name : c.dropped) paths.push_back(folder + name);
        HGLOBAL drop = DropFiles(paths);
        if (c.message != nullptr) {
            MessageBoxSeen box = AnswerMessageBox(IDOK);
            EXPECT_EQ(c.message, box.text) << c.name;
            EXPECT_EQ(kErrorTitle, box.title) << c.name;
            EXPECT_EQ(LoadIconA(nullptr, IDI_WARNING), box.icon) << c.name;
        }
        SyncWithProgram();
        EXPECT_EQ(nullptr, ProgramDialog()) << c.name;
        EXPECT_TRUE(DropReleased(drop)) << c.name;
        // A drop never moves the remembered folders.
        EXPECT_EQ(imageDir, LastImageDir) << c.name;
        EXPECT_STREQ("", LastTransferDir) << c.name;

        if (c.opened != nullptr) {
            EXPECT_TRUE(ImageLoaded) << c.name;
            EXPECT_EQ(folder + c.opened + " - Zobrel", WindowText(MainWindow)) << c.name;
            EXPECT_EQ(DirectoryNames().size(), static_cast<size_t>(RowCount())) << c.name;
        } else if (c.start == NoImage) {
            EXPECT_FALSE(ImageLoaded) << c.name;
            EXPECT_EQ(title, WindowText(MainWindow)) << c.name;
            EXPECT_EQ(status, WindowText(StatusBar)) << c.name;
            EXPECT_EQ(rows, RowEntries()) << c.name;
        } else {
            names.insert(names.end(), c.copied.begin(), c.copied.end());
            EXPECT_EQ(names, DirectoryNames()) << c.name;
            EXPECT_EQ(names.size(), static_cast<size_t>(RowCount())) << c.name << ": the list is refilled";
            if (c.copied.empty()) EXPECT_EQ(status, WindowText(StatusBar)) << c.name;
            else EXPECT_NE(status, WindowText(StatusBar)) << c.name;
            EXPECT_EQ(title, WindowText(MainWindow)) << c.name;
        }
        EXPECT_EQ(0, CloseProgram()) << c.name;
    }
}

TEST(DragDrop, DroppedImageReplacesAFailedLoad)
{
    // After a failed load no image is open, so a dropped image opens again.
    std::string folder = MakeHostFolder();
    std::string image = MakeImageFile(RootWith(false), "drop-after-failure");
    ASSERT_TRUE(StartProgram({image}));
    LoadImageFile((folder + "broken.sav").c_str());
    ASSERT_FALSE(ImageLoaded);
    HGLOBAL drop = DropFiles({folder + "other.sav"});
    SyncWithProgram();
    EXPECT_TRUE(DropReleased(drop));
    EXPECT_TRUE(ImageLoaded);
    EXPECT_EQ(folder + "other.sav - Zobrel", WindowText(MainWindow));
    EXPECT_EQ((std::vector<std::string>{"OTHER   TXT"}), DirectoryNames());
    EXPECT_EQ(0, CloseProgram());
}

TEST(DragDrop, PathsTooLongForTheBufferAreNotCutShort)
{
    // Cut to the buffer's 259 characters, the dropped path would name this file.
    std::string folder = TestFolder("drop-long");
    std::string cutShort = folder + std::string(259 - folder.size() - 4, 'n') + ".sav";
    ASSERT_EQ(259u, cutShort.size());
    WriteFixtureImage(StandardFixture(), cutShort);
    WriteHostFile(folder + "one.txt", 300, 4);
    WriteHostFile(folder + "two.txt", 300, 4);
    std::string tooLong = cutShort + "x";

    // With no image: not opened as one.
    ImageLoaded = false;
    RestoreInitialDisplayState();
    ASSERT_TRUE(StartProgram({}));
    HGLOBAL drop = DropFiles({tooLong});
    SyncWithProgram();
    EXPECT_TRUE(DropReleased(drop));
    EXPECT_FALSE(ImageLoaded);
    EXPECT_EQ(nullptr, ProgramDialog());
    EXPECT_EQ(0, CloseProgram());

    // With an image: a failed transfer that stops the drop.
    std::string image = MakeImageFile(RootWith(false), "drop-long-image");
    ASSERT_TRUE(StartProgram({image}));
    std::vector<std::string> names = DirectoryNames();
    drop = DropFiles({folder + "one.txt", tooLong, folder + "two.txt"});
    MessageBoxSeen box = AnswerMessageBox(IDOK);
    EXPECT_EQ(kTransferFailedText, box.text);
    SyncWithProgram();
    EXPECT_TRUE(DropReleased(drop));
    names.push_back("ONE     TXT");
    EXPECT_EQ(names, DirectoryNames());
    EXPECT_EQ(names.size(), static_cast<size_t>(RowCount()));
    EXPECT_EQ(0, CloseProgram());
}

}  // namespace
