// The core's shortcuts for speed give what the plain ways give: image writes without seeks, the free-cluster scan by pairs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "image/diagnostics.h"
#include "image/image_file.h"
#include "volume/fat.h"
#include "volume/volume.h"

namespace {

std::string TempPath(const std::string& name)
{
    return ::testing::TempDir() + "zobrel_store_" + name;
}

std::vector<uint8_t> FileBytes(const std::string& path)
{
    std::vector<uint8_t> bytes;
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return bytes;
    int c;
    while ((c = std::fgetc(f)) != EOF) bytes.push_back(static_cast<uint8_t>(c));
    std::fclose(f);
    return bytes;
}

void PutFile(const std::string& path, const std::vector<uint8_t>& bytes)
{
    std::FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    if (!bytes.empty()) {
        ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
    }
    std::fclose(f);
}

std::vector<uint8_t> Record(uint32_t sector, uint8_t fill, size_t data = 512)
{
    std::vector<uint8_t> r = {static_cast<uint8_t>(sector), static_cast<uint8_t>(sector >> 8), 0, 0};
    r.insert(r.end(), data, fill);
    return r;
}

// One step: write sector s filled with a byte (fill 0 reads it instead).
struct Step {
    uint32_t sector;
    uint8_t fill;
};

struct StoreCase {
    const char* what;
    std::vector<uint8_t> start;  // the file before opening
    std::vector<Step> steps;
};

// What the file must hold afterwards: records rewritten in place, new ones at 516 x index.
std::vector<uint8_t> Expected(std::vector<uint8_t> file, const std::vector<Step>& steps)
{
    std::map<uint32_t, size_t> index;
    size_t count = 0;
    for (size_t at = 0; at + 4 <= file.size(); at += 516) index[file[at] | (file[at + 1] << 8)] = count++;
    for (const Step& s : steps) {
        if (s.fill == 0) continue;
        auto it = index.find(s.sector);
        size_t k = it != index.end() ? it->second : (index[s.sector] = count++);
        if (file.size() < 516 * (k + 1)) file.resize(516 * (k + 1), 0);
        std::vector<uint8_t> r = Record(s.sector, s.fill);
        std::copy(r.begin(), r.end(), file.begin() + static_cast<long>(516 * k));
    }
    return file;
}

TEST(ImageStoreShortcuts, WritesLandWhereSeekingWouldPutThem)
{
    std::vector<uint8_t> shortLast = Record(3, 0x33);
    std::vector<uint8_t> cut = Record(4, 0x44, 100);
    shortLast.insert(shortLast.end(), cut.begin(), cut.end());
    std::vector<uint8_t> stray = Record(3, 0x33);
    stray.push_back(0xEE);
    stray.push_back(0xEE);
    const StoreCase cases[] = {
        {"appends one after the other", {}, {{10, 1}, {11, 2}, {12, 3}, {13, 4}}},
        {"appends between in-place writes", Record(5, 0x55), {{10, 1}, {5, 2}, {11, 3}, {5, 4}, {12, 5}}},
        {"appends after reads", Record(5, 0x55), {{10, 1}, {5, 0}, {11, 2}, {10, 0}, {12, 3}}},
        {"an in-place write of the last record, then an append", Record(5, 0x55), {{5, 1}, {6, 2}, {5, 3}, {7, 4}}},
        {"stray bytes after the last record", stray, {{9, 1}, {10, 2}}},
        {"a short last record completed, then appends", shortLast, {{4, 1}, {9, 2}, {4, 3}, {10, 4}}},
        {"appends past a short last record, then completing it", shortLast, {{9, 1}, {4, 2}, {10, 3}}},
    };
    for (const StoreCase& c : cases) {
        SCOPED_TRACE(c.what);
        ImageFile image;
        std::string path = TempPath("shortcuts.sav");
        PutFile(path, c.start);
        ShowProgressLines = false;
        ASSERT_EQ(OpenImageFile(&image, path.c_str()), 0);
        for (const Step& s : c.steps) {
            uint8_t data[512];
            if (s.fill == 0) {
                ASSERT_EQ(ReadSector(&image, s.sector, data), 0);
                continue;
            }
            std::fill(data, data + 512, s.fill);
            ASSERT_EQ(WriteSector(&image, s.sector, data), 0);
        }
        CloseImageFile(&image);
        EXPECT_EQ(FileBytes(path), Expected(c.start, c.steps));
        std::remove(path.c_str());
    }
}

#ifdef ZOBREL_FAULT_INJECTION
// A failed append cuts the file back to the length it had, also when the
// length came from earlier writes rather than from a look at the file.
TEST(ImageStoreShortcuts, FailedAppendCutsBackToTheLengthBeforeIt)
{
    std::vector<uint8_t> start = Record(3, 0x33);
    std::vector<uint8_t> cut = Record(4, 0x44, 100);
    start.insert(start.end(), cut.begin(), cut.end());
    const std::vector<Step> before = {{9, 1}, {4, 2}, {10, 3}};
    for (long partial : {0L, 2L, 300L}) {
        SCOPED_TRACE(partial);
        ImageFile image;
        std::string path = TempPath("cutback.sav");
        PutFile(path, start);
        ShowProgressLines = false;
        ASSERT_EQ(OpenImageFile(&image, path.c_str()), 0);
        uint8_t data[512];
        for (const Step& s : before) {
            std::fill(data, data + 512, s.fill);
            ASSERT_EQ(WriteSector(&image, s.sector, data), 0);
        }
        for (long k = 1; k <= 2; ++k) {  // the header, then the data
            ImageFaultsReset();
            ImageFaultPlan.failWriteAt = k;
            ImageFaultPlan.partialBytes = partial;
            std::fill(data, data + 512, 0x77);
            EXPECT_EQ(WriteSector(&image, 11, data), 1);
            ImageFaultsReset();
            EXPECT_EQ(FileBytes(path), Expected(start, before)) << "write " << k;
        }
        std::fill(data, data + 512, 0x78);
        ASSERT_EQ(WriteSector(&image, 12, data), 0);
        CloseImageFile(&image);
        std::vector<Step> all = before;
        all.push_back({12, 0x78});
        EXPECT_EQ(FileBytes(path), Expected(start, all));
        std::remove(path.c_str());
    }
}
#endif

// Tables with few free entries in every position, odd and even, next to
// neighbours whose shared half byte is zero or not.
TEST(FreeClusterScan, FindsTheLowestFreeEntryAsFatGetSeesIt)
{
    Volume vol;
    InitVolume(&vol);
    uint8_t table[kFatBytes];
    vol.table = table;
    uint32_t noise = 12345;
    auto next = [&noise]() { return noise = noise * 1103515245u + 12345u; };
    for (int round = 0; round < 3000; ++round) {
        for (uint8_t& b : table) b = 0xFF;
        // Used entries whose shared half byte with the neighbour is zero.
        for (int c = 2; c <= 714; ++c)
            if (next() % 3 == 0) FatSet(&vol, c, (next() & 1) ? 0xF00 : 0x00F);
        int frees = round % 4;  // 0 to 3 free entries
        for (int k = 0; k < frees; ++k) FatSet(&vol, 2 + static_cast<int>(next() % 713), 0);
        if (round < 713 * 2) {  // every single position, alone, first
            for (int c = 2; c <= 714; ++c) FatSet(&vol, c, 0xFFF);
            if (round < 713) FatSet(&vol, 2 + round, 0);
        }
        int want = 0;
        for (int c = 714; c >= 2; --c)
            if (FatGet(&vol, c) == 0) want = c;
        ASSERT_EQ(FindFreeCluster(&vol), want) << "round " << round;
        // From every starting point, odd and even, and from below and past the data clusters.
        int from = static_cast<int>(next() % 716);
        int wantFrom = 0;
        for (int c = 714; c >= std::max(from, 2); --c)
            if (FatGet(&vol, c) == 0) wantFrom = c;
        ASSERT_EQ(FindFreeClusterFrom(&vol, from), wantFrom) << "round " << round << " from " << from;
    }
    for (int c = 2; c <= 714; ++c) FatSet(&vol, c, 0xFF7);
    // The bytes of a 715th entry, past the table's end, are no free cluster.
    table[1072] &= 0x0F;
    table[1073] = 0;
    EXPECT_EQ(FindFreeCluster(&vol), 0) << "bad-cluster marks are not free";
    vol.table = nullptr;
    EXPECT_EQ(FindFreeCluster(&vol), 0);
}

}  // namespace
