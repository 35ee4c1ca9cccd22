// The window and other programs at one image: while the window has it open,
// programs that change it are kept out and readers are not; a change made
// behind the window's back by a program that takes no lock is never
// written over.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "fixture_image.h"
#include "host/host.h"
#include "image/image_file.h"
#include "program_driver.h"
#include "test_commands_support.h"
#include "ui/texts.h"
#include "ui/ui.h"
#include "volume/directory.h"
#include "ui/one_volume.h"

namespace {

// SUB (cluster 2) holds ".", ".." and INNER.TXT; its first sector is 14.
FixtureImage SubFixture()
{
    FixtureImage image;
    image.root = {FileSlot("KEEP    TXT", 0), DirSlot("SUB        ", 2)};
    image.directories = {{2, 1, {DotSlot(2), DotDotSlot(0), FileSlot("INNER   TXT", 7)}}};
    return image;
}

// What a program that takes no lock does: a file entry written into slot 3
// of SUB's first sector, through a handle of its own; the time of the last
// write is set a second on, as the clock may not have moved since the
// window's own last write.
bool AddEntryBehind(const std::string& image)
{
    long at = SectorDataOffset(&TheVolume()->image, 14);
    if (at < 0) return false;
    std::FILE* f = std::fopen(image.c_str(), "r+b");
    if (f == nullptr) return false;
    unsigned char entry[32] = {'O', 'T', 'H', 'E', 'R', ' ', ' ', ' ', 'T', 'X', 'T', 0x20};
    bool written = std::fseek(f, at + 3 * 32, SEEK_SET) == 0 && std::fwrite(entry, 1, 32, f) == 32;
    std::fclose(f);
    HANDLE file = CreateFileA(image.c_str(), FILE_WRITE_ATTRIBUTES | GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    FILETIME written_at;
    bool stamped = GetFileTime(file, nullptr, nullptr, &written_at) != 0;
    ULARGE_INTEGER t;
    t.LowPart = written_at.dwLowDateTime;
    t.HighPart = written_at.dwHighDateTime;
    t.QuadPart += 10000000;
    written_at.dwLowDateTime = t.LowPart;
    written_at.dwHighDateTime = t.HighPart;
    stamped = stamped && SetFileTime(file, nullptr, nullptr, &written_at) != 0;
    CloseHandle(file);
    return written && stamped;
}

TEST(ImageSharing, ChangeBehindTheWindowIsNotWrittenOverAndIsShown)
{
    std::string image = MakeImageFile(SubFixture(), "sharing-behind");
    std::string folder = TestFolder("sharing-behind-host");
    ASSERT_TRUE(WriteHostFile(folder + "one.txt", 300, 4));
    ImageLoaded = false;
    RestoreInitialDisplayState();
    ASSERT_TRUE(StartProgram({image}));
    DoubleClickRow(RowOfEntry(1));
    SyncWithProgram();
    ASSERT_EQ(2, CurrentDirectory.firstCluster);

    ASSERT_TRUE(AddEntryBehind(image));
    std::string changed = ReadWholeFile(image);
    HGLOBAL drop = DropFiles({folder + "one.txt"});
    MessageBoxSeen box = AnswerMessageBox(IDOK);
    EXPECT_EQ(kTransferFailedText, box.text);
    SyncWithProgram();
    EXPECT_TRUE(DropReleased(drop));
    EXPECT_EQ(changed, ReadWholeFile(image)) << "the window wrote over the other program's change";
    // The window reads the image anew and stays in SUB, showing the new entry.
    EXPECT_TRUE(ImageLoaded);
    EXPECT_EQ(2, CurrentDirectory.firstCluster);
    std::vector<std::string> expected = {".          ", "..         ", "INNER   TXT", "OTHER   TXT"};
    EXPECT_EQ(expected, DirectoryNames());
    EXPECT_EQ(4, RowCount());

    // From that state on, changes work again.
    drop = DropFiles({folder + "one.txt"});
    SyncWithProgram();
    EXPECT_EQ(nullptr, ProgramDialog());
    EXPECT_TRUE(DropReleased(drop));
    expected.push_back("ONE     TXT");
    EXPECT_EQ(expected, DirectoryNames());
    EXPECT_EQ(0, CloseProgram());
}

TEST(ImageSharing, WindowKeepsOutWritersButNotReaders)
{
    std::string image = MakeImageFile(SubFixture(), "sharing-locks");
    // Another program reading: the window still opens the image.
    HostFileLock reader = {-1};
    ASSERT_EQ(kVolumeOk, HostLockFile(image.c_str(), false, 0, &reader));
    ImageLoaded = false;
    RestoreInitialDisplayState();
    ASSERT_TRUE(StartProgram({image}));
    EXPECT_TRUE(ImageLoaded);
    HostUnlockFile(&reader);

    // While it is open, readers come in and writers and a second window do not.
    EXPECT_EQ(kVolumeOk, HostLockFile(image.c_str(), false, 0, &reader));
    HostUnlockFile(&reader);
    HostFileLock other = {-1};
    EXPECT_EQ(kVolumeInUse, HostLockFile(image.c_str(), true, 0, &other));
    EXPECT_EQ(kVolumeInUse, HostLockFileForSession(image.c_str(), 0, &other));
    EXPECT_EQ(0, CloseProgram());
    // Closed, the image is free for a writer again.
    EXPECT_EQ(kVolumeOk, HostLockFile(image.c_str(), true, 0, &other));

    // A writer holding the image: the window does not open it, as with any
    // image it cannot open, and keeps its title.
    ImageLoaded = false;
    RestoreInitialDisplayState();
    ASSERT_TRUE(StartProgram({image}));
    EXPECT_FALSE(ImageLoaded);
    EXPECT_EQ(std::string::npos, WindowText(MainWindow).find("sharing-locks"));
    HostUnlockFile(&other);
    EXPECT_EQ(0, CloseProgram());
}

}  // namespace
