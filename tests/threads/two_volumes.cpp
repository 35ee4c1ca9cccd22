// Two images worked on at once, each by a thread of its own through its own
// Volume: copies in and out, deletions and new folders on one volume never
// touch the other or share a buffer with it. Built and run under
// ThreadSanitizer too (scripts/test), which reports any memory the two share.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "cli/session.h"
#include "disk/check.h"
#include "disk/disk_copy.h"
#include "image/diagnostics.h"
#include "volume/delete.h"
#include "volume/entry_edit.h"
#include "volume/extract.h"
#include "volume/folders.h"
#include "volume/names.h"
#include "volume/path.h"
#include "volume/transfer.h"
#include "volume/volume.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes Pattern(uint32_t seed, size_t size)
{
    Bytes bytes(size);
    uint32_t x = seed * 2654435761u + 1;
    for (uint8_t& b : bytes) {
        x = x * 1103515245u + 12345u;
        b = static_cast<uint8_t>(x >> 16);
    }
    return bytes;
}

void WriteFile(const std::string& path, const Bytes& bytes)
{
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return;
    if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
}

Bytes ReadFile(const std::string& path)
{
    Bytes bytes;
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return bytes;
    uint8_t buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) bytes.insert(bytes.end(), buffer, buffer + n);
    std::fclose(f);
    return bytes;
}

// What one thread did to its volume; the first step that went wrong, if any.
struct Work {
    std::string image;
    std::string host;   // a folder of the thread's own
    uint32_t seed;
    int rounds;
    std::string failure;
};

void Fail(Work* w, const std::string& what)
{
    if (w->failure.empty()) w->failure = what;
}

// Round r: puts FILE<r>.BIN (sizes up to some 100 KB, so that the host
// streams' buffers fill), makes DIR<r> and puts a file into it, gets both
// back and compares them, and deletes the file of the round before.
void RunWork(Work* w)
{
    Volume vol;
    InitVolume(&vol);
    if (OpenImage(&vol, w->image.c_str()) != kVolumeOk) return Fail(w, "open");
    VolumeFolder* dir = &vol.folder;
    for (int r = 0; r < w->rounds && w->failure.empty(); ++r) {
        std::string name = "FILE" + std::to_string(r) + ".BIN";
        std::string host = w->host + "/" + name;
        Bytes bytes = Pattern(w->seed * 100 + static_cast<uint32_t>(r), 1000 + 25000 * static_cast<size_t>(r % 5));
        WriteFile(host, bytes);
        if (TransferInNamed(dir, host.c_str(), false) != kVolumeOk) return Fail(w, "put " + name);

        std::string folder = "DIR" + std::to_string(r);
        EntryNames names;
        if (MakeEntryNames(folder.c_str(), folder.size(), &names) != kVolumeOk) return Fail(w, "name " + folder);
        if (MakeDirectoryNamed(dir, names) != kVolumeOk) return Fail(w, "mkdir " + folder);
        if (LoadFolderAt(dir, dir->firstCluster, folder) != kVolumeOk) return Fail(w, "enter " + folder);
        if (TransferInNamed(dir, host.c_str(), false) != kVolumeOk) return Fail(w, "put into " + folder);
        int slot = -1;
        std::string back = w->host + "/back.bin";
        if (FindEntryByText(dir, name, &slot) != kVolumeOk) return Fail(w, "find in " + folder);
        if (ExtractEntryTo(dir, back.c_str(), slot) != kVolumeOk) return Fail(w, "get from " + folder);
        if (ReadFile(back) != bytes) return Fail(w, "the bytes got from " + folder);
        if (GoUp(dir) != kVolumeOk) return Fail(w, "leave " + folder);

        if (FindEntryByText(dir, name, &slot) != kVolumeOk) return Fail(w, "find " + name);
        if (ExtractEntryTo(dir, back.c_str(), slot) != kVolumeOk) return Fail(w, "get " + name);
        if (ReadFile(back) != bytes) return Fail(w, "the bytes got of " + name);
        if (r > 0) {
            std::string before = "FILE" + std::to_string(r - 1) + ".BIN";
            if (FindEntryByText(dir, before, &slot) != kVolumeOk) return Fail(w, "find " + before);
            if (DeleteEntryWithLongName(dir, slot) != kVolumeOk) return Fail(w, "rm " + before);
        }
    }
    CloseImage(&vol);
}

TEST(TwoVolumesOnTwoThreads, EachKeepsItsOwnImageSound)
{
    char pattern[] = "/tmp/zobrel-threads-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    std::string base = pattern;
    ShowProgressLines = false;
    const int kRounds = 12;
    Work works[2];
    for (int i = 0; i < 2; ++i) {
        works[i].image = base + "/v" + std::to_string(i) + ".sav";
        works[i].host = base + "/host" + std::to_string(i);
        works[i].seed = static_cast<uint32_t>(i + 1);
        works[i].rounds = kRounds;
        std::filesystem::create_directory(works[i].host);
        DiskFileWhy why;
        ASSERT_EQ(NewImage(works[i].image.c_str(), kContainerRecords, Geometry720K(), "", false, &why), kVolumeOk) << why.fault;
    }
    std::thread first(RunWork, &works[0]);
    std::thread second(RunWork, &works[1]);
    first.join();
    second.join();

    for (const Work& w : works) {
        SCOPED_TRACE(w.image);
        EXPECT_EQ(w.failure, "");
        // The core's check finds nothing to report.
        DiskCopy disk;
        DiskFileWhy why;
        ASSERT_EQ(ReadRecordImage(w.image.c_str(), &disk, &why), kVolumeOk) << why.fault;
        CheckReport report;
        CheckDisk(disk, &report);
        for (const CheckFinding& f : report.findings) ADD_FAILURE() << f.path << ": " << CheckFindingMessage(f);
        // The last round's file and every folder with its file; nothing of the other thread's.
        EXPECT_EQ(report.directories, kRounds);  // the root not counted
        EXPECT_EQ(report.files, 1 + kRounds);
        Volume vol;
        InitVolume(&vol);
        ASSERT_EQ(OpenImage(&vol, w.image.c_str()), kVolumeOk);
        for (int r = 0; r < kRounds; ++r) {
            std::string name = "FILE" + std::to_string(r) + ".BIN";
            Bytes want = Pattern(w.seed * 100 + static_cast<uint32_t>(r), 1000 + 25000 * static_cast<size_t>(r % 5));
            int slot = -1;
            EXPECT_EQ(FindEntryByText(&vol.folder, name, &slot) == kVolumeOk, r == kRounds - 1) << name;
            std::string folder = "DIR" + std::to_string(r);
            ASSERT_EQ(LoadFolderAt(&vol.folder, vol.folder.firstCluster, folder), kVolumeOk) << folder;
            ASSERT_EQ(FindEntryByText(&vol.folder, name, &slot), kVolumeOk) << folder << "/" << name;
            Bytes got;
            EXPECT_EQ(ReadEntryBytes(&vol, ReadDirEntry(&vol.folder, slot), &got), 0);
            EXPECT_TRUE(got == want) << folder << "/" << name;
            ASSERT_EQ(GoUp(&vol.folder), kVolumeOk);
        }
        CloseImage(&vol);
    }
    std::error_code ignored;
    std::filesystem::remove_all(base, ignored);
}

}  // namespace
