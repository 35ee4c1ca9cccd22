// The record format read from bytes: taken, out-of-range and repeated records, a cut-off tail.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "image/byte_order.h"
#include "image/records.h"

namespace {

// One record: its sector number and how many of its data bytes the file holds.
struct RecordBytes {
    // Unsigned, because one case stores 0xFFFFFFFF; as a signed int that would be -1 and would
    // pass a plain upper-bound check.
    uint32_t sector;
    // Only the last record of a case may hold fewer than 512, since the offsets checked below
    // assume that every earlier record fills kRecordSize bytes.
    int dataBytes;
};

// What one NextRecord call should report.
struct Expected {
    // kVolumeOk for a record taken, kVolumeImageBad for a sector out of range, kVolumeExists for a
    // repeated sector.
    int kind;
    uint32_t sector;
    // Index of the record that first named this sector, or -1 if there is none. For sectors 7, 8,
    // 7, 7 both repeats give 0, so the last one does not point at its nearest twin.
    int firstIndex;
    int dataLength;
};

struct ScanCase {
    const char* what;
    std::vector<RecordBytes> records;
    int tailBytes;   // bytes after the records, too few for a header
    std::vector<Expected> found;
};

std::vector<uint8_t> FileOf(const ScanCase& c)
{
    std::vector<uint8_t> file;
    for (const RecordBytes& r : c.records) {
        uint8_t header[kRecordHeaderSize];
        Store32(header, r.sector);
        file.insert(file.end(), header, header + kRecordHeaderSize);
        // The fill is the low byte of the sector number: 1439 (0x59F) gives 0x9F.
        file.insert(file.end(), static_cast<size_t>(r.dataBytes), static_cast<uint8_t>(r.sector));
    }
    file.insert(file.end(), static_cast<size_t>(c.tailBytes), 0xAA);
    return file;
}

TEST(RecordScan, ReportsEveryRecordAsItIsFound)
{
    const ScanCase cases[] = {
        {"empty file", {}, 0, {}},
        {"three bytes only", {}, 3, {}},
        {"records in any order",
         {{13, 512}, {0, 512}, {1439, 512}},
         0,
         {{kVolumeOk, 13, -1, 512}, {kVolumeOk, 0, -1, 512}, {kVolumeOk, 1439, -1, 512}}},
        {"sector 1440 is past the diskette",
         {{5, 512}, {1440, 512}, {6, 512}},
         0,
         {{kVolumeOk, 5, -1, 512}, {kVolumeImageBad, 1440, -1, 512}, {kVolumeOk, 6, -1, 512}}},
        {"a sector named twice points at the first",
         {{7, 512}, {8, 512}, {7, 512}, {7, 512}},
         0,
         {{kVolumeOk, 7, -1, 512},
          {kVolumeOk, 8, -1, 512},
          {kVolumeExists, 7, 0, 512},
          {kVolumeExists, 7, 0, 512}}},
        {"a sector named after an out-of-range record stays free",
         {{0xFFFFFFFF, 512}, {3, 512}},
         0,
         {{kVolumeImageBad, 0xFFFFFFFF, -1, 512}, {kVolumeOk, 3, -1, 512}}},
        {"a last record cut short", {{2, 512}, {9, 100}}, 0, {{kVolumeOk, 2, -1, 512}, {kVolumeOk, 9, -1, 100}}},
        {"a header with no data", {{4, 0}}, 0, {{kVolumeOk, 4, -1, 0}}},
        {"a cut-off header after the records is ignored", {{4, 512}}, 3, {{kVolumeOk, 4, -1, 512}}},
    };
    for (const ScanCase& c : cases) {
        std::vector<uint8_t> file = FileOf(c);
        RecordScan scan;
        StartRecordScan(&scan, file.data(), static_cast<long>(file.size()), 1440);
        ScannedRecord r;
        for (size_t i = 0; i < c.found.size(); ++i) {
            const Expected& e = c.found[i];
            // An ASSERT, as the fields below mean little once the kind is wrong; it ends the whole
            // test, so later cases do not run.
            ASSERT_EQ(NextRecord(&scan, &r), e.kind) << c.what << ", record " << i;
            EXPECT_EQ(r.index, static_cast<int>(i)) << c.what;
            // Refused and repeated records still take up their place: the third record starts at 2
            // * kRecordSize whatever became of the first two.
            EXPECT_EQ(r.offset, static_cast<long>(i) * kRecordSize) << c.what;
            EXPECT_EQ(r.sector, e.sector) << c.what;
            EXPECT_EQ(r.firstIndex, e.firstIndex) << c.what;
            EXPECT_EQ(r.dataLength, e.dataLength) << c.what;
        }
        // Leftover bytes too few for a header count as the end, not as a bad record, and asking
        // again must give the same answer.
        EXPECT_EQ(NextRecord(&scan, &r), kVolumeNotFound) << c.what;
        EXPECT_EQ(NextRecord(&scan, &r), kVolumeNotFound) << c.what << " (again)";
    }
}

// The store scans for every unit of the largest diskette; the whole-image
// tools for the 720 KB diskette's. The bound is the scan's, not the file's.
TEST(RecordScan, TakesTheUnitsItIsGiven)
{
    struct Case {
        // An exclusive bound: 1440 units take sector 1439 and refuse 1440, and 0 units refuse even
        // sector 0. The 9999 row expects sector 5760 to be refused still, so a larger count does
        // not lift the limit past 5760.
        int units;
        uint32_t sector;
        int kind;
    } cases[] = {
        {1440, 1439, kVolumeOk},   {1440, 1440, kVolumeImageBad}, {5760, 1440, kVolumeOk},
        {5760, 5759, kVolumeOk},   {5760, 5760, kVolumeImageBad}, {9999, 5760, kVolumeImageBad},
        {0, 0, kVolumeImageBad},
    };
    for (const Case& c : cases) {
        // FileOf reads just the records and the tail, so the name and the expected list stay
        // empty.
        ScanCase one = {"", {{c.sector, 512}}, 0, {}};
        std::vector<uint8_t> file = FileOf(one);
        RecordScan scan;
        StartRecordScan(&scan, file.data(), static_cast<long>(file.size()), c.units);
        ScannedRecord r;
        EXPECT_EQ(NextRecord(&scan, &r), c.kind) << c.units << " units, sector " << c.sector;
    }
}

}  // namespace
