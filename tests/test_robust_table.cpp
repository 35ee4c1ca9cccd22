// Every allocation-table entry through a flush and a reopen, read back by an independent decoder, sector edges included.
#include "support.h"

#include "fixture/fixture.h"

namespace {

class RobustTableTest : public TempDirTest {};

const uint16_t kValues[] = {0, 1, 2, 3, 0x155, 0x2AA, 714, 715, 0x800, 0xFF0, 0xFF6, 0xFF7, 0xFF8, 0xFFF};
constexpr int kValueCount = sizeof kValues / sizeof kValues[0];

// Each round gives every entry 2..714 another value of the spread, so that
// over all rounds each entry takes each value next to neighbours that hold
// different ones; after a flush and a reopen the core and the fixture's own
// decoder must agree on every entry in both copies.
TEST_F(RobustTableTest, EveryEntryTakesEveryValueThroughTheImage)
{
    std::string image = OpenVolume({});
    for (int round = 0; round < kValueCount; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        for (int n = 2; n <= 714; ++n) FatSet(&vol, n, kValues[(n * 5 + round) % kValueCount]);
        ASSERT_EQ(FlushVolume(&vol.folder), 0);
        CloseImage(&vol);
        ::testing::internal::CaptureStderr();
        ASSERT_EQ(OpenImage(&vol, image.c_str()), kVolumeOk);
        ::testing::internal::GetCapturedStderr();
        fixture::Volume v;
        ASSERT_EQ(fixture::ReadSav(image.c_str(), &v, nullptr), fixture::kFileOk);
        for (int n = 2; n <= 714; ++n) {
            uint16_t expected = kValues[(n * 5 + round) % kValueCount];
            ASSERT_EQ(FatGet(&vol, n), expected) << "entry " << n;
            ASSERT_EQ(fixture::GetFat(v, 0, n), expected) << "entry " << n << ", first copy";
            ASSERT_EQ(fixture::GetFat(v, 1, n), expected) << "entry " << n << ", second copy";
        }
        EXPECT_EQ(FatGet(&vol, 0), 0xFF9);
        EXPECT_EQ(FatGet(&vol, 1), 0xFFF);
    }
}

struct EdgeCase {
    const char* what;
    int entry;
    uint16_t value;
    int sector;        // table sector (1-3) and byte of the entry's low part
    int offset;
    uint8_t low;       // that byte, or its half, as the entry leaves it
    uint8_t lowMask;
    int nextSector;    // and of its high part
    int nextOffset;
    uint8_t high;
    uint8_t highMask;
};

// The two entries whose bytes straddle a sector edge, and their neighbours.
TEST_F(RobustTableTest, EntriesAcrossSectorEdgesReachBothSectors)
{
    const EdgeCase cases[] = {
        {"entry 340 ends the first sector", 340, 0xABC, 1, 510, 0xBC, 0xFF, 1, 511, 0x0A, 0x0F},
        {"entry 341 straddles sectors 1 and 2", 341, 0xABC, 1, 511, 0xC0, 0xF0, 2, 0, 0xAB, 0xFF},
        {"entry 342 begins the second sector", 342, 0xABC, 2, 1, 0xBC, 0xFF, 2, 2, 0x0A, 0x0F},
        {"entry 682 straddles sectors 2 and 3", 682, 0x123, 2, 511, 0x23, 0xFF, 3, 0, 0x01, 0x0F},
        {"entry 683 begins in the third sector", 683, 0x123, 3, 0, 0x30, 0xF0, 3, 1, 0x12, 0xFF},
        {"entry 714, the last; the byte after it keeps its zero half", 714, 0x456, 3, 47, 0x56, 0xFF, 3, 48, 0x04, 0xFF},
    };
    for (const EdgeCase& c : cases) {
        SCOPED_TRACE(c.what);
        std::string image = OpenVolume({}, "edge.sav");
        for (int n = 2; n <= 714; ++n) FatSet(&vol, n, 0xFFF);
        FatSet(&vol, c.entry, c.value);
        ASSERT_EQ(FlushVolume(&vol.folder), 0);
        CloseImage(&vol);
        Bytes file = ReadWholeFile(image);
        std::vector<uint32_t> order = RecordOrder(file);
        for (int copy = 0; copy < 2; ++copy) {
            auto byteOf = [&](int sector, int offset) -> uint8_t {
                uint32_t wanted = static_cast<uint32_t>(sector + 3 * copy);
                for (size_t r = 0; r < order.size(); ++r)
                    if (order[r] == wanted) return file[516 * r + 4 + static_cast<size_t>(offset)];
                ADD_FAILURE() << "sector " << wanted << " missing";
                return 0;
            };
            EXPECT_EQ(byteOf(c.sector, c.offset) & c.lowMask, c.low) << "copy " << copy;
            EXPECT_EQ(byteOf(c.nextSector, c.nextOffset) & c.highMask, c.high) << "copy " << copy;
            // The neighbours' halves of the shared bytes stay 0xF.
            EXPECT_EQ(byteOf(c.sector, c.offset) & ~c.lowMask & 0xFF, 0xFF & ~c.lowMask) << "copy " << copy;
            EXPECT_EQ(byteOf(c.nextSector, c.nextOffset) & ~c.highMask & 0xFF, 0xFF & ~c.highMask) << "copy " << copy;
        }
        ::testing::internal::CaptureStderr();
        ASSERT_EQ(OpenImage(&vol, image.c_str()), kVolumeOk);
        ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(FatGet(&vol, c.entry), c.value);
        if (c.entry > 2) {
            EXPECT_EQ(FatGet(&vol, c.entry - 1), 0xFFF);
        }
        if (c.entry < 714) {
            EXPECT_EQ(FatGet(&vol, c.entry + 1), 0xFFF);
        }
        CloseImage(&vol);
    }
}

}  // namespace
