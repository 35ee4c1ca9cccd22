// Small helpers shared by the unit tests: temporary folders, raw image files.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "image/diagnostics.h"
#include "image/image_file.h"
#include "volume/directory.h"
#include "volume/fat.h"
#include "volume/add_entry.h"
#include "volume/delete.h"
#include "volume/entry_edit.h"
#include "volume/extract.h"
#include "volume/folders.h"
#include "volume/move.h"
#include "volume/names.h"
#include "volume/path.h"
#include "volume/transfer.h"
#include "volume/tree.h"
#include "volume/undo.h"
#include "volume/volume.h"

using Bytes = std::vector<uint8_t>;
using SectorData = std::array<uint8_t, 512>;

// The slot of the entry a name (UTF-8) calls in the folder; -1 when none
// does, or more than one.
inline int SlotNamed(const VolumeFolder* dir, const std::string& name)
{
    int slot = -1;
    return FindEntryByText(dir, name, &slot) == kVolumeOk ? slot : -1;
}

// Loads the folder a path names from dir's folder into dir. kVolumeOk or why not.
inline int EnterFolderPath(VolumeFolder* dir, const std::string& path)
{
    return LoadFolderAt(dir, dir->firstCluster, path);
}

// The entry a path names from dir's folder: dir becomes the folder that
// holds it (the folder named, for slot -1).
inline int ResolveHere(VolumeFolder* dir, const std::string& path, int* slot)
{
    EntryLocation at;
    int found = ResolveEntry(dir->volume, nullptr, dir->firstCluster, path, &at);
    if (found != kVolumeOk) return found;
    if (at.folderCluster != dir->firstCluster) LoadDirectory(dir, at.folderCluster);
    *slot = at.slot;
    return kVolumeOk;
}

// The moves with the target folder given by its first cluster, loaded for
// the one call.
template <typename Move, typename... Rest>
VolumeResult IntoFolderAt(Move move, VolumeFolder* dir, int slot, int targetCluster, Rest... rest)
{
    // A cluster outside the data area is no folder to load.
    if (targetCluster != 0 && !IsDataCluster(targetCluster)) return kVolumeNotFound;
    VolumeFolder target;
    target.volume = dir->volume;
    LoadDirectory(&target, targetCluster);
    VolumeResult result = move(dir, slot, &target, rest...);
    ReleaseDirectory(&target);
    return result;
}
inline VolumeResult MoveEntryTo(VolumeFolder* dir, int slot, int targetCluster, const uint8_t name11[11])
{
    return IntoFolderAt(MoveEntry, dir, slot, targetCluster, name11);
}
inline VolumeResult MoveEntryNamedTo(VolumeFolder* dir, int slot, int targetCluster, const EntryNames* names)
{
    return IntoFolderAt(MoveEntryNamed, dir, slot, targetCluster, names);
}
inline VolumeResult MoveOverFileTo(VolumeFolder* dir, int slot, int targetCluster, int targetSlot)
{
    return IntoFolderAt(MoveOverFile, dir, slot, targetCluster, targetSlot);
}
inline VolumeResult RenameEntryTo(VolumeFolder* dir, int slot, int targetCluster, const char* utf8Name,
                                  const EntryNames* names, bool replace)
{
    return IntoFolderAt(RenameEntry, dir, slot, targetCluster, utf8Name, names, replace);
}

inline SectorData FilledSector(uint8_t value)
{
    SectorData s;
    s.fill(value);
    return s;
}

inline Bytes ReadWholeFile(const std::string& path)
{
    Bytes data;
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return data;
    uint8_t buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) data.insert(data.end(), buffer, buffer + n);
    std::fclose(f);
    return data;
}

inline void WriteWholeFile(const std::string& path, const Bytes& data)
{
    std::FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr) << path;
    if (!data.empty()) {
        ASSERT_EQ(std::fwrite(data.data(), 1, data.size(), f), data.size());
    }
    std::fclose(f);
}

// One record of a sector-record image.
inline Bytes Record(uint32_t sector, const SectorData& data)
{
    Bytes r(516);
    for (int i = 0; i < 4; ++i) r[i] = static_cast<uint8_t>(sector >> (8 * i));
    std::memcpy(r.data() + 4, data.data(), 512);
    return r;
}

inline Bytes Records(const std::vector<std::pair<uint32_t, SectorData>>& sectors)
{
    Bytes image;
    for (const auto& s : sectors) {
        Bytes r = Record(s.first, s.second);
        image.insert(image.end(), r.begin(), r.end());
    }
    return image;
}

// Sector numbers of the records of an image file, in file order.
inline std::vector<uint32_t> RecordOrder(const Bytes& image)
{
    std::vector<uint32_t> order;
    for (size_t at = 0; at + 4 <= image.size(); at += 516)
        order.push_back(image[at] | (image[at + 1] << 8) | (image[at + 2] << 16) |
                        (static_cast<uint32_t>(image[at + 3]) << 24));
    return order;
}

// A fresh folder per test, removed afterwards; the test's volume (vol) is
// closed too.
class TempDirTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        InitVolume(&vol);
        char pattern[] = "/tmp/zobrel-test-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        ShowProgressLines = true;
#ifdef ZOBREL_FAULT_INJECTION
        ImageFaultsReset();
#endif
    }
    void TearDown() override
    {
        CloseImage(&vol);
#ifdef ZOBREL_FAULT_INJECTION
        ImageFaultsReset();
#endif
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }
    std::string Path(const std::string& name) const { return dir_ + "/" + name; }

    // Writes the image and opens it as the volume.
    std::string OpenVolume(const Bytes& image, const std::string& name = "v.sav")
    {
        std::string path = Path(name);
        WriteWholeFile(path, image);
        ::testing::internal::CaptureStderr();
        VolumeResult rc = OpenImage(&vol, path.c_str());
        ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(rc, kVolumeOk);
        return path;
    }

    std::string dir_;
    Volume vol;
};

// A slot's 32 bytes from its readable parts.
inline std::array<uint8_t, 32> Slot(const char* name11, uint8_t attribute, uint16_t cluster, uint32_t size,
                                    uint16_t date = 0, uint16_t time = 0)
{
    std::array<uint8_t, 32> s{};
    std::memcpy(s.data(), name11, 11);
    s[11] = attribute;
    s[22] = static_cast<uint8_t>(time);
    s[23] = static_cast<uint8_t>(time >> 8);
    s[24] = static_cast<uint8_t>(date);
    s[25] = static_cast<uint8_t>(date >> 8);
    s[26] = static_cast<uint8_t>(cluster);
    s[27] = static_cast<uint8_t>(cluster >> 8);
    for (int i = 0; i < 4; ++i) s[28 + i] = static_cast<uint8_t>(size >> (8 * i));
    return s;
}

inline void PutSlot(uint8_t* directory, int index, const std::array<uint8_t, 32>& slot)
{
    std::memcpy(directory + 32 * index, slot.data(), 32);
}

// Table bytes for a 12-bit entry, packed the FAT12 way into a 1536-byte table.
inline void PackEntry(uint8_t* table, int n, uint16_t v)
{
    int o = n * 3 / 2;
    if (n % 2 == 0) {
        table[o] = static_cast<uint8_t>(v);
        table[o + 1] = static_cast<uint8_t>((table[o + 1] & 0xF0) | ((v >> 8) & 0x0F));
    } else {
        table[o] = static_cast<uint8_t>((table[o] & 0x0F) | ((v & 0x0F) << 4));
        table[o + 1] = static_cast<uint8_t>(v >> 4);
    }
}

// A whole volume built in memory as 1440 sectors; which ones become records is chosen at the end.
struct FlatVolume {
    std::vector<uint8_t> bytes = std::vector<uint8_t>(1440 * 512, 0);

    FlatVolume()
    {
        SetFat(0, 0xFF9);
        SetFat(1, 0xFFF);
    }
    uint8_t* SectorPtr(int s) { return bytes.data() + 512 * s; }
    uint8_t* ClusterPtr(int c) { return SectorPtr(14 + 2 * (c - 2)); }
    void SetFat(int n, uint16_t v)
    {
        PackEntry(SectorPtr(1), n, v);
        PackEntry(SectorPtr(4), n, v);
    }
    void RootSlot(int i, const std::array<uint8_t, 32>& s) { PutSlot(SectorPtr(7), i, s); }
    void ClusterSlot(int c, int i, const std::array<uint8_t, 32>& s) { PutSlot(ClusterPtr(c), i, s); }
    // Records for sectors 0..13 and every sector with a non-zero byte, in sector order.
    Bytes Image(const std::vector<int>& absent = {}) const
    {
        Bytes image;
        for (int s = 0; s < 1440; ++s) {
            bool skip = false;
            for (int a : absent) skip |= a == s;
            const uint8_t* p = bytes.data() + 512 * s;
            bool used = s < 14;
            for (int i = 0; i < 512 && !used; ++i) used = p[i] != 0;
            if (skip || !used) continue;
            SectorData d;
            std::memcpy(d.data(), p, 512);
            Bytes r = Record(static_cast<uint32_t>(s), d);
            image.insert(image.end(), r.begin(), r.end());
        }
        return image;
    }
};
