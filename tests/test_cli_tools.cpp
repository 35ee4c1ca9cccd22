// zobrel-cli new, export, import and check: the fresh format, reading and making record images, the check against fsck.fat.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "disk/check.h"
#include "disk/disk_copy.h"
#include "disk/repair.h"
#include "cli/session.h"
#include "host/host.h"
#include "volume/fat.h"
#include "fixture/fixture.h"
#include "fixture/sample_volume.h"

namespace fx = fixture;

namespace {

// The name is appended directly, so TempDir() is relied on to end in a path separator. Names are
// fixed, which lets a later case of a loop overwrite the file of an earlier one; it also means
// that two runs at the same time need different temporary directories.
std::string TempPath(const std::string& name)
{
    return ::testing::TempDir() + "zobrel_tools_" + name;
}

// Reads two bytes, low byte first: 3E 7C gives 0x7C3E. The caller must see to it that at + 1 lies
// inside the vector, because nothing here checks it.
uint16_t Le16(const std::vector<uint8_t>& b, size_t at)
{
    return static_cast<uint16_t>(b[at] | (b[at + 1] << 8));
}

// ---- the fresh format --------------------------------------------------------

struct ByteRun {
    // Printed when the comparison fails; the table has many rows and one shared EXPECT, so this
    // text is what tells them apart.
    const char* what;
    // Counted from the start of the disk, not of a sector: the root directory, sector 7, begins at
    // 3584.
    size_t offset;
    // Its length also decides how many bytes of the disk are compared.
    std::vector<uint8_t> bytes;
};

// The terminating zero is left out, so a text can be compared with a fixed-width field that has
// none. A zero byte inside the text would end it early, so such runs are spelled out as byte lists
// instead.
std::vector<uint8_t> Text(const char* s)
{
    return std::vector<uint8_t>(s, s + std::strlen(s));
}

TEST(FreshFormat, HoldsTheParameterBlockTablesAndLabel)
{
    DiskCopy disk;
    // Eleven bytes padded with spaces and no terminator, the form in which FAT stores a label both
    // in the boot sector and in a root slot.
    const uint8_t label[11] = {'W', 'O', 'R', 'K', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
    // The serial, date and time have different values, so that an exchange of two of them shows
    // below. The serial is looked for as 78 56 34 12, the time 6000 as 00 60 at byte 22 of the
    // label slot, and the date 2A6E as 6E 2A right after it.
    FormatDisk(&disk, Geometry720K(), label, 0x12345678, 0x2A6E, 0x6000);
    // Numbers are stored low byte first, so 1440 (0x05A0) appears as A0 05. The first table starts
    // at sector 1, the second at 1 + 3 = 4 (byte 2048) and the root at 1 + 2 * 3 = 7 (byte 3584).
    // FAT12 packs two entries into three bytes: F9 FF FF holds FF9 for entry 0 and FFF for entry
    // 1, and the 00 after them begins the free entry of cluster 2.
    const ByteRun runs[] = {
        {"jump to the boot code", 0, {0xEB, 0x3C, 0x90}},
        {"512 bytes/sector, 2 sectors/cluster, 1 reserved, 2 tables, 112 root entries",
         11, {0x00, 0x02, 0x02, 0x01, 0x00, 0x02, 0x70, 0x00}},
        {"1440 sectors, media F9, 3 sectors/table, 9 sectors/track, 2 heads", 19,
         {0xA0, 0x05, 0xF9, 0x03, 0x00, 0x09, 0x00, 0x02, 0x00}},
        {"no hidden sectors, no 32-bit count", 28, {0, 0, 0, 0, 0, 0, 0, 0}},
        {"extended signature and serial", 38, {0x29, 0x78, 0x56, 0x34, 0x12}},
        {"label in the boot sector", 43, Text("WORK       ")},
        {"file system type", 54, Text("FAT12   ")},
        {"boot signature", 510, {0x55, 0xAA}},
        {"first table", 512, {0xF9, 0xFF, 0xFF, 0x00}},
        {"second table", 2048, {0xF9, 0xFF, 0xFF, 0x00}},
        {"label slot: name and attribute", 3584, Text("WORK       \x08")},
        {"label slot: time, date, no cluster, no size", 3584 + 22, {0x00, 0x60, 0x6E, 0x2A, 0, 0, 0, 0, 0, 0}},
        {"second root slot is the end", 3584 + 32, {0x00}},
    };
    for (const ByteRun& run : runs) {
        // Cuts exactly as many bytes as the row expects; vector equality would otherwise fail on
        // the length alone.
        std::vector<uint8_t> got(disk.bytes.begin() + run.offset, disk.bytes.begin() + run.offset + run.bytes.size());
        EXPECT_EQ(got, run.bytes) << run.what;
    }
    VolumeGeometry g;
    EXPECT_EQ(BootSectorGeometry(disk.bytes.data(), &g).field, kGeometryFieldNone);
    // Compares addresses: both calls must lead to the same entry of the table of standard
    // diskettes, not merely to equal numbers.
    EXPECT_EQ(StandardGeometryOf(g), StandardGeometryNamed("720"));
    // The 14 sectors in front of the data area are 1 reserved, 2 * 3 for the tables and 112 * 32 /
    // 512 = 7 for the root. A fresh format marks these as present and leaves the whole data area
    // absent, so an image made from it stays small.
    for (int s = 0; s < 1440; ++s) EXPECT_EQ(disk.state[s], s < 14 ? kSectorPresent : kSectorAbsent) << s;

    CheckReport report;
    CheckDisk(disk, &report);
    // The streamed message is evaluated only when the expectation fails, so findings[0] is not
    // touched while the list is empty.
    EXPECT_TRUE(report.findings.empty()) << CheckFindingMessage(report.findings[0]);
}

// The code at the jump target loads SI with the message and prints up to its zero byte.
TEST(FreshFormat, BootCodeShowsTheNotASystemDiskMessage)
{
    DiskCopy disk;
    // No label is given here; the last two expectations depend on that.
    FormatDisk(&disk, Geometry720K(), nullptr, 0, 0, 0);
    const std::vector<uint8_t>& b = disk.bytes;
    // EB is a short jump whose distance counts from the end of the two-byte instruction: 2 + 0x3C
    // = 0x3E, the first byte behind the parameter block.
    size_t code = 2 + b[1];
    ASSERT_EQ(code, 0x3Eu);
    const uint8_t loadSi = 0xBE;
    // Takes the first BE byte at or after the jump target as the instruction that loads SI with a
    // 16-bit value. Code placed in front of it that holds a BE byte for another reason would
    // mislead this search.
    auto load = std::find(b.begin() + static_cast<long>(code), b.begin() + 510, loadSi);
    ASSERT_NE(load, b.begin() + 510);
    // The BIOS loads the boot sector at address 7C00, so subtracting that turns the address in SI
    // into an offset in the sector. An address below 7C00 wraps to a huge size_t and is caught by
    // the assertion that follows.
    size_t message = Le16(b, static_cast<size_t>(load - b.begin()) + 1) - 0x7C00;
    ASSERT_LT(message, 510u);
    // The string is built up to the first zero byte, as the boot code prints it. The length check
    // below then proves that this zero comes before the signature at 510; without one, the text
    // would run through 55 AA and be too long.
    std::string text(reinterpret_cast<const char*>(b.data() + message));
    EXPECT_NE(text.find("not a system disk"), std::string::npos) << text;
    EXPECT_LT(message + text.size(), 510u);
    // Teletype output (int 10), key wait (int 16) and the next boot device (int 19).
    for (uint8_t call : {0x10, 0x16, 0x19}) {
        // CD followed by the number is the INT instruction. The search stops where the message
        // starts, so bytes of the text cannot pass for code.
        const uint8_t instruction[2] = {0xCD, call};
        EXPECT_NE(std::search(b.begin() + code, b.begin() + static_cast<long>(message), instruction, instruction + 2),
                  b.begin() + static_cast<long>(message))
            << "int " << std::hex << int(call);
    }
    // Without a label the boot sector still needs its eleven bytes filled, and the customary
    // filler is NO NAME.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(b.data() + 43), 11), "NO NAME    ");
    // A zero first byte marks the end of the directory, so the root is empty from its first slot
    // on.
    EXPECT_EQ(b[3584], 0) << "no label slot without a label";
}

// One text given to MakeLabel. A row with a null label11 expects kVolumeBadName and the named
// fault; in the other rows the fault is not compared.
struct LabelCase {
    const char* what;
    const char* text;
    const char* label11;  // null when refused
    DiskFault fault;      // why, when refused
};

TEST(FreshFormat, MakesLabels)
{
    // Eleven and twelve bytes stand on either side of the limit, and a space is allowed inside a
    // label but not in front of it. Each refused text breaks a single rule, so the order in which
    // MakeLabel tests its rules does not matter here.
    const LabelCase cases[] = {
        {"upper-cased and padded", "Work", "WORK       ", kDiskFaultNone},
        {"eleven bytes fill the field", "ABCDEFGHIJK", "ABCDEFGHIJK", kDiskFaultNone},
        {"inner spaces kept", "MY DISK", "MY DISK    ", kDiskFaultNone},
        {"twelve bytes are too many", "ABCDEFGHIJKL", nullptr, kDiskFaultLabelTooLong},
        {"empty", "", nullptr, kDiskFaultLabelEmpty},
        {"leading space", " DISK", nullptr, kDiskFaultLabelLeadingSpace},
        {"star", "A*B", nullptr, kDiskFaultLabelCharacter},
        {"question mark", "WHY?", nullptr, kDiskFaultLabelCharacter},
        {"slash", "A/B", nullptr, kDiskFaultLabelCharacter},
        {"backslash", "A\\B", nullptr, kDiskFaultLabelCharacter},
        {"control byte", "A\tB", nullptr, kDiskFaultLabelCharacter},
    };
    for (const LabelCase& c : cases) {
        uint8_t label[11];
        // Starts as no fault, so a refusal that forgets to give its reason fails the comparison:
        // every refused row names a fault.
        DiskFault why = kDiskFaultNone;
        int rc = MakeLabel(c.text, label, &why);
        if (c.label11 == nullptr) {
            EXPECT_EQ(rc, kVolumeBadName) << c.what;
            EXPECT_EQ(why, c.fault) << c.what;
        } else {
            // Must stop the test on failure, because label has no defined content until MakeLabel
            // succeeds.
            ASSERT_EQ(rc, kVolumeOk) << c.what << ": " << why;
            // The length is passed because label carries no terminator.
            EXPECT_EQ(std::string(reinterpret_cast<char*>(label), 11), c.label11) << c.what;
        }
    }
}

// One changed field of the boot sector and how two functions judge it. BootSectorGeometry reports
// a block that contradicts itself, BootSectorNotStandard a consistent one that fits no standard
// diskette. No row of the table expects both, which is why they can share the value in found.
struct LayoutCase {
    const char* what;
    size_t offset;
    std::vector<uint8_t> bytes;
    GeometryField nonsense;     // what makes no sense, kGeometryFieldNone when the block does
    GeometryField notStandard;  // a sensible block's first field that is no standard diskette's
    uint32_t found;             // the value of either
    // Compared only when notStandard is set; the other rows hold 0 as a filler.
    long wanted;                // notStandard: the standard diskette's value
};

// A 720 KB boot sector with one field changed: a block that makes no sense,
// or a sensible one of no standard diskette, named by its field.
TEST(FreshFormat, BootSectorOfNoStandardDisketteNamesTheField)
{
    const GeometryField none = kGeometryFieldNone;
    // The field reported is often not the one changed. With 1024-byte sectors the root takes 112 *
    // 32 = 3584 bytes, three and a half sectors, so the root entries are named. With one sector
    // per cluster there are 1426 clusters, whose 12-bit entries need about 2142 bytes, more than
    // the 3 * 512 = 1536 of a table, so the sectors per table are named. Four sectors per cluster
    // only lower the need, and that block stays consistent.
    const LayoutCase cases[] = {
        {"1024-byte sectors: the root is no whole sectors", 11, {0x00, 0x04}, kGeometryRootEntries, none, 112, 0},
        {"one sector per cluster: the tables are too small", 13, {1}, kGeometrySectorsPerTable, none, 3, 0},
        {"four sectors per cluster", 13, {4}, none, kGeometrySectorsPerCluster, 4, 2},
        {"two reserved sectors", 14, {2, 0}, none, kGeometryReservedSectors, 2, 1},
        {"one table", 16, {1}, kGeometryTableCount, none, 1, 0},
        {"224 root entries", 17, {0xE0, 0x00}, none, kGeometryRootEntries, 224, 112},
        {"2880 sectors: the tables are too small", 19, {0x40, 0x0B}, kGeometrySectorsPerTable, none, 3, 0},
        {"1280 sectors", 19, {0x00, 0x05}, none, kGeometryTotalSectors, 1280, 1440},
        {"media F0", 21, {0xF0}, none, kGeometryMediaByte, 0xF0, 0xF9},
        {"nine sectors per table", 22, {9, 0}, none, kGeometrySectorsPerTable, 9, 3},
        {"no count in either field", 19, {0, 0}, kGeometryTotalSectors, none, 0, 0},
        {"other tracks and heads do not matter", 24, {18, 0, 1, 0}, none, none, 0, 0},
    };
    for (const LayoutCase& c : cases) {
        DiskCopy disk;
        // Formatted afresh for every row, so that each block differs from a good one in one field
        // alone.
        FormatDisk(&disk, Geometry720K(), nullptr, 0, 0, 0);
        std::copy(c.bytes.begin(), c.bytes.end(), disk.bytes.begin() + c.offset);
        VolumeGeometry g;
        GeometryFinding finding = BootSectorGeometry(disk.bytes.data(), &g);
        EXPECT_EQ(finding.field, c.nonsense) << c.what;
        // Start at -1, a value no row expects, so that results left unset are noticed where they
        // are compared.
        long found = -1, wanted = -1;
        // Called for blocks that make no sense too: for those it must report no field, leaving the
        // complaint to BootSectorGeometry.
        EXPECT_EQ(BootSectorNotStandard(disk.bytes.data(), &found, &wanted), c.notStandard) << c.what;
        if (c.nonsense != kGeometryFieldNone) {
            EXPECT_EQ(finding.found, c.found) << c.what;
        }
        if (c.notStandard != kGeometryFieldNone) {
            EXPECT_EQ(found, static_cast<long>(c.found)) << c.what;
            EXPECT_EQ(wanted, c.wanted) << c.what;
        }
    }
    DiskCopy disk;
    FormatDisk(&disk, Geometry720K(), nullptr, 0, 0, 0);
    // Clears the 16-bit count at offset 19; FAT then takes the count from the 32-bit field at
    // offset 32. Only its two low bytes need writing, since a fresh format leaves all four at
    // zero: A0 05 00 00 is 1440.
    disk.bytes[19] = disk.bytes[20] = 0;
    disk.bytes[32] = 0xA0;
    disk.bytes[33] = 0x05;
    long found = 0, wanted = 0;
    EXPECT_EQ(BootSectorNotStandard(disk.bytes.data(), &found, &wanted), kGeometryFieldNone) << "1440 in the 32-bit field";
}

// ---- record images -------------------------------------------------------------

std::vector<uint8_t> RecordBytes(uint32_t sector, uint8_t fill, size_t dataBytes = 512)
{
    // A record is a four-byte sector number, low byte first, followed by the sector's 512 bytes,
    // 516 in all. Sector 1440 begins A0 05 00 00. Fewer data bytes make the record cut short that
    // an interrupted write would leave at the end of a file.
    std::vector<uint8_t> r = {static_cast<uint8_t>(sector), static_cast<uint8_t>(sector >> 8),
                              static_cast<uint8_t>(sector >> 16), static_cast<uint8_t>(sector >> 24)};
    r.insert(r.end(), dataBytes, fill);
    return r;
}

// Joins the parts without padding. Records are found by their place on a grid of 516 bytes, so a
// part of another length belongs at the end; anywhere else it would shift all that follows.
std::vector<uint8_t> Join(const std::vector<std::vector<uint8_t>>& parts)
{
    std::vector<uint8_t> all;
    for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

// The states and the record count are looked at only when the file is accepted; a refused row
// leaves them empty.
struct ReadCase {
    const char* what;
    std::vector<uint8_t> file;
    int result;
    std::vector<std::pair<int, uint8_t>> states;  // sector, expected state
    int records;
};

TEST(RecordImage, ReadsAsTheImageStoreDoes)
{
    // Whether a tail counts depends on its length. Two bytes cannot even hold a sector number and
    // are passed over, while 4 + 100 bytes name a sector and count as a record in the state
    // kSectorShort. The empty file must still give a disk of 1440 sectors, since the state of 1439
    // is read. A repeated sector is refused even when both records hold the same data.
    const ReadCase cases[] = {
        {"empty file", {}, kVolumeOk, {{0, kSectorAbsent}, {1439, kSectorAbsent}}, 0},
        {"records in any order", Join({RecordBytes(100, 1), RecordBytes(0, 2)}), kVolumeOk,
         {{100, kSectorPresent}, {0, kSectorPresent}, {1, kSectorAbsent}}, 2},
        {"two stray bytes after the last record", Join({RecordBytes(5, 1), {0xAA, 0xBB}}), kVolumeOk,
         {{5, kSectorPresent}}, 1},
        {"last record cut short", Join({RecordBytes(5, 1), RecordBytes(6, 2, 100)}), kVolumeOk,
         {{5, kSectorPresent}, {6, kSectorShort}}, 2},
        {"sector 1440", RecordBytes(1440, 0), kVolumeImageBad, {}, 0},
        {"sector FFFFFFFF", RecordBytes(0xFFFFFFFF, 0), kVolumeImageBad, {}, 0},
        {"a sector twice, same data", Join({RecordBytes(7, 3), RecordBytes(7, 3)}), kVolumeImageBad, {}, 0},
    };
    for (const ReadCase& c : cases) {
        std::string path = TempPath("read.sav");
        ASSERT_EQ(fx::WriteWholeFile(path.c_str(), c.file), fx::kFileOk);
        DiskCopy disk;
        DiskFileWhy why;
        EXPECT_EQ(ReadRecordImage(path.c_str(), &disk, &why), c.result) << c.what;
        if (c.result != kVolumeOk) {
            EXPECT_EQ(why.fault, kDiskFaultBadRecord) << c.what;
            // After a refusal the content of disk is not defined by this test, so nothing more is
            // compared.
            continue;
        }
        EXPECT_EQ(disk.records, c.records) << c.what;
        for (const auto& s : c.states) EXPECT_EQ(disk.state[s.first], s.second) << c.what << ", sector " << s.first;
        std::remove(path.c_str());
    }
    DiskCopy disk;
    DiskFileWhy why;
    // A file that cannot be found is a failure of the host, kept apart from kVolumeImageBad, which
    // speaks of the content.
    EXPECT_EQ(ReadRecordImage(TempPath("missing.sav").c_str(), &disk, &why), kVolumeHostFailed);
    EXPECT_EQ(why.fault, kDiskFaultNoSuchFile);
}

TEST(RecordImage, ShortLastRecordKeepsItsBytesAndZeroFillsTheRest)
{
    std::string path = TempPath("short.sav");
    // The short record comes last: only there can the reader tell that it is cut.
    ASSERT_EQ(fx::WriteWholeFile(path.c_str(), Join({RecordBytes(20, 0x11), RecordBytes(21, 0x22, 100)})), fx::kFileOk);
    DiskCopy disk;
    DiskFileWhy why;
    ASSERT_EQ(ReadRecordImage(path.c_str(), &disk, &why), kVolumeOk);
    EXPECT_EQ(disk.bytes[20 * 512 + 511], 0x11);
    // Byte 99 is the last of the hundred that the file holds and byte 100 the first it lacks, so
    // the border is tested from both sides.
    EXPECT_EQ(disk.bytes[21 * 512 + 99], 0x22);
    EXPECT_EQ(disk.bytes[21 * 512 + 100], 0x00);
    std::remove(path.c_str());
}

// Sector numbers of a record file, in file order.
std::vector<int> RecordSectors(const std::vector<uint8_t>& file)
{
    std::vector<int> sectors;
    // The bound takes whole records only, so a short tail is left out and no read goes beyond the
    // end.
    for (size_t at = 0; at + 516 <= file.size(); at += 516)
        sectors.push_back(file[at] | (file[at + 1] << 8) | (file[at + 2] << 16) | (file[at + 3] << 24));
    return sectors;
}

TEST(RecordImage, ImportKeepsNonZeroSectorsAndWholeAllocatedClusters)
{
    fx::Volume v;
    fx::FormatVolume(&v);
    // Cluster 2: data in its first sector only; cluster 3: allocated but all zero;
    // cluster 10: free but not zero; every other sector of the data area is zero and free.
    fx::SetFat(&v, 2, 3);
    // Ends the chain of clusters 2 and 3. Both are now allocated, although cluster 3 holds nothing
    // but zeros.
    fx::SetFat(&v, 3, fx::kEndOfChain);
    fx::SectorBytes(&v, 14)[0] = 0x41;
    // Cluster 10 starts at sector 14 + 2 * (10 - 2) = 30, so this is its second sector, 31. The
    // last byte is used so that a scan which stops early would take the sector for empty.
    fx::SectorBytes(&v, 14 + 2 * 8 + 1)[511] = 0x42;
    DiskCopy disk;
    // Only the bytes are filled in: RecordsForFlat has to choose the sectors from the content and
    // the table, as a flat image has no notion of absent ones.
    disk.bytes = v.bytes;
    // Expected besides the system area are 14-17, both clusters of the chain whole, and 31. Sector
    // 30 is left out: it is zero, and its cluster is free, so the rule of whole clusters does not
    // reach it.
    std::vector<uint8_t> records = RecordsForFlat(disk);
    // The system area always (sectors 0-13, zero table and root sectors too).
    EXPECT_EQ(RecordSectors(records), (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 31}));
    // Makes sure that the slices of the loop below stay inside the vector.
    ASSERT_EQ(records.size() % 516, 0u);
    for (size_t at = 0; at < records.size(); at += 516) {
        int s = RecordSectors(std::vector<uint8_t>(records.begin() + at, records.begin() + at + 516))[0];
        EXPECT_TRUE(std::equal(records.begin() + at + 4, records.begin() + at + 516, v.bytes.begin() + 512 * s))
            << "data of sector " << s;
    }
}

// ---- the check -----------------------------------------------------------------

constexpr uint16_t kDate = fx::DosDate(1999, 9, 9);
// FAT counts seconds in steps of two, so an even second is stored without loss.
constexpr uint16_t kTime = fx::DosTime(9, 9, 8);

// The volume every damage starts from:
//   /A.BIN 3000 bytes in clusters 2-4, /B.TXT 1500 bytes in 5-6,
//   /SUB in 7 holding C.DAT (5000 bytes, 8-12), /"Long name.txt" = LONGNA~1.TXT 100 bytes in 13.
fx::Volume BaseVolume()
{
    fx::Volume v;
    fx::FormatVolume(&v);
    // Overwritten by every call. The two checks of firstCluster are enough to show that the
    // clusters were handed out in the documented order, on which the numbers in the damage table
    // depend.
    fx::Placed p;
    // Clusters hold 1024 bytes: 3000 bytes take three of them and 1500 take two. Changing a size
    // or the order of these calls moves all later files and with them the clusters and sectors
    // named by the damage cases.
    EXPECT_EQ(fx::AddFile(&v, 0, "A       BIN", fx::kAttrArchive, kDate, kTime, fx::PatternBytes(1, 3000), &p), fx::kOk);
    EXPECT_EQ(fx::AddFile(&v, 0, "B       TXT", fx::kAttrArchive, kDate, kTime, fx::PatternBytes(2, 1500), &p), fx::kOk);
    EXPECT_EQ(fx::AddDirectory(&v, 0, "SUB        ", kDate, kTime, &p), fx::kOk);
    EXPECT_EQ(p.firstCluster, 7);
    // A directory is named by its first cluster, with 0 standing for the root, so this file goes
    // into SUB.
    EXPECT_EQ(fx::AddFile(&v, 7, "C       DAT", fx::kAttrArchive, kDate, kTime, fx::PatternBytes(3, 5000), &p), fx::kOk);
    // The long name has to be added right before its 8.3 entry, since FAT ties the two together by
    // position and checksum. Its 13 characters fit one slot, which puts the 8.3 entry in slot 4
    // and leaves slot 5 as the first free one.
    EXPECT_EQ(fx::AddLongName(&v, 0, "Long name.txt", "LONGNA~1TXT", &p), fx::kOk);
    EXPECT_EQ(fx::AddFile(&v, 0, "LONGNA~1TXT", fx::kAttrArchive, kDate, kTime, fx::PatternBytes(4, 100), &p), fx::kOk);
    EXPECT_EQ(p.firstCluster, 13);
    return v;
}

// Root slots of the base volume.
enum { kSlotA = 0, kSlotB = 1, kSlotSub = 2, kSlotLong = 3, kSlotShort = 4 };

// Points into the volume's own bytes, so writing through it changes the volume. Slots beyond the
// five named ones may be used as well; several damages make an entry in slot 5.
uint8_t* Root(fx::Volume* v, int slot)
{
    return fx::SlotBytes(v, 0, slot);
}

// Changes the directory entry alone. The allocation table keeps the old chain, so a damage that
// redirects an entry also leaves lost clusters unless it frees them itself.
void SetCluster(uint8_t* slot, uint16_t c)
{
    slot[26] = static_cast<uint8_t>(c);
    slot[27] = static_cast<uint8_t>(c >> 8);
}

// Four bytes from offset 28, low byte first: 9000 (0x2328) becomes 28 23 00 00.
void SetSize(uint8_t* slot, uint32_t size)
{
    for (int i = 0; i < 4; ++i) slot[28 + i] = static_cast<uint8_t>(size >> (8 * i));
}

// What identifies a finding in these tests. The wording is left out, so messages can change
// without touching the table.
struct Expected {
    // Comes first in the comparison, so sets of these are sorted by kind, then by path, then by
    // cluster.
    CheckKind kind;
    std::string path;
    // Most often the cluster where the trouble shows or the chain starts; 0 where none applies and
    // -1 for a finding on the boot sector.
    int cluster;
};

// The order that std::set needs. A field left out here would make two different findings count as
// one, and the set would silently drop the second.
bool operator<(const Expected& a, const Expected& b)
{
    return std::tie(a.kind, a.path, a.cluster) < std::tie(b.kind, b.path, b.cluster);
}

// Comparing two sets for equality uses this. Being derived from the order above, it cannot
// disagree with it.
bool operator==(const Expected& a, const Expected& b)
{
    return !(a < b) && !(b < a);
}

// One way to spoil the base volume. An empty expected list means that the change is harmless, and
// the repair test reads it that way too: nothing to repair.
struct DamageCase {
    const char* what;
    // A plain function pointer, so the lambdas in the table cannot capture anything and must reach
    // all they change through v.
    void (*damage)(fx::Volume* v);
    // Damage that the bytes cannot express: the sector simply has no record. Sector s of the data
    // area belongs to cluster (s - 14) / 2 + 2, so 17 lies in cluster 3 and 26 in cluster 8.
    std::vector<int> absent;  // sectors left out of the record image
    std::vector<Expected> expected;
};

// Shared by the check, the repair and the comparison with fsck.fat, so a new row is run through
// all three. Built on the first call and kept to the end of the program.
const std::vector<DamageCase>& DamageCases()
{
    // One damage often causes several findings, and all of them must be listed. Linking cluster 3
    // to 800 leaves A.BIN with clusters 2 and 3, 2048 bytes for a size of 3000, so the size is
    // reported besides the link, and cluster 4, which nothing reaches now, is lost. Lost clusters
    // are reported once per chain under its first cluster, a ring under its lowest. B.TXT gets the
    // size 3000 where it shares A.BIN's start, so that no size finding joins the cross link.
    static const std::vector<DamageCase> cases = {
        {"undamaged", [](fx::Volume*) {}, {}, {}},
        {"root sectors and free clusters absent", [](fx::Volume*) {}, {9, 10, 11, 12, 13, 40, 41}, {}},
        {"second table copy differs in one entry", [](fx::Volume* v) { fx::SetFatCopy(v, 1, 20, 0xFFF); }, {},
         {{kCheckTableCopies, "", 20}}},
        {"second table copy absent", [](fx::Volume*) {}, {4}, {{kCheckTableCopies, "", 0}}},
        {"reserved entries changed", [](fx::Volume* v) { fx::SetFat(v, 0, 0xFF0), fx::SetFat(v, 1, 0xF00); }, {},
         {{kCheckReservedEntry, "", 0}, {kCheckReservedEntry, "", 1}}},
        {"chain loops back to its start", [](fx::Volume* v) { fx::SetFat(v, 4, 2); }, {},
         {{kCheckChainLoop, "/A.BIN", 2}}},
        {"chain links beyond the table", [](fx::Volume* v) { fx::SetFat(v, 3, 800); }, {},
         {{kCheckChainOutside, "/A.BIN", 3}, {kCheckSize, "/A.BIN", 2}, {kCheckLostClusters, "", 4}}},
        {"chain links to a reserved value", [](fx::Volume* v) { fx::SetFat(v, 3, 0xFF2); }, {},
         {{kCheckChainOutside, "/A.BIN", 3}, {kCheckSize, "/A.BIN", 2}, {kCheckLostClusters, "", 4}}},
        {"chain links to cluster 1", [](fx::Volume* v) { fx::SetFat(v, 3, 1); }, {},
         {{kCheckChainOutside, "/A.BIN", 3}, {kCheckSize, "/A.BIN", 2}, {kCheckLostClusters, "", 4}}},
        {"chain runs into a free cluster", [](fx::Volume* v) { fx::SetFat(v, 3, 48); }, {},
         {{kCheckChainFree, "/A.BIN", 48}, {kCheckSize, "/A.BIN", 2}, {kCheckLostClusters, "", 4}}},
        {"chain ends on a bad-cluster mark", [](fx::Volume* v) { fx::SetFat(v, 3, 0xFF7); }, {},
         {{kCheckChainBad, "/A.BIN", 3}, {kCheckSize, "/A.BIN", 2}, {kCheckLostClusters, "", 4}}},
        {"chain runs into another file's chain", [](fx::Volume* v) { fx::SetFat(v, 6, 3); }, {},
         {{kCheckCrossLink, "/B.TXT", 3}, {kCheckSize, "/B.TXT", 5}}},
        {"two files start at one cluster", [](fx::Volume* v) { SetCluster(Root(v, kSlotB), 2), SetSize(Root(v, kSlotB), 3000); }, {},
         {{kCheckCrossLink, "/B.TXT", 2}, {kCheckLostClusters, "", 5}}},
        {"lost chain and lost cluster",
         [](fx::Volume* v) { fx::SetFat(v, 40, 41), fx::SetFat(v, 41, 0xFFF), fx::SetFat(v, 50, 0xFFF); }, {},
         {{kCheckLostClusters, "", 40}, {kCheckLostClusters, "", 50}}},
        {"lost ring", [](fx::Volume* v) { fx::SetFat(v, 60, 61), fx::SetFat(v, 61, 60); }, {},
         {{kCheckLostClusters, "", 60}}},
        {"size beyond the chain", [](fx::Volume* v) { SetSize(Root(v, kSlotA), 9000); }, {}, {{kCheckSize, "/A.BIN", 2}}},
        {"size 0 with a chain", [](fx::Volume* v) { SetSize(Root(v, kSlotA), 0); }, {}, {{kCheckSize, "/A.BIN", 2}}},
        {"size without a chain", [](fx::Volume* v) { SetCluster(Root(v, kSlotA), 0), fx::SetFat(v, 2, 0), fx::SetFat(v, 3, 0), fx::SetFat(v, 4, 0); },
         {}, {{kCheckSize, "/A.BIN", 0}}},
        {"directory with a size", [](fx::Volume* v) { SetSize(Root(v, kSlotSub), 1024); }, {},
         {{kCheckDirectorySize, "/SUB", 7}}},
        {"'.' entry missing",
         [](fx::Volume* v) { std::memcpy(fx::SlotBytes(v, 7, 0), "X          ", 11); }, {},
         {{kCheckDotEntries, "/SUB", 7}, {kCheckCrossLink, "/SUB/X", 7}}},
        {"'..' entry missing",
         [](fx::Volume* v) { std::memcpy(fx::SlotBytes(v, 7, 1), "Y          ", 11); }, {},
         {{kCheckDotEntries, "/SUB", 7}, {kCheckStartReserved, "/SUB/Y", 0}}},
        {"'.' names another cluster", [](fx::Volume* v) { SetCluster(fx::SlotBytes(v, 7, 0), 9); }, {},
         {{kCheckDotEntries, "/SUB", 9}}},
        {"'..' names another cluster", [](fx::Volume* v) { SetCluster(fx::SlotBytes(v, 7, 1), 9); }, {},
         {{kCheckDotEntries, "/SUB", 9}}},
        {"'.' entry in the root",
         [](fx::Volume* v) { std::memcpy(Root(v, 5), ".          \x10", 12); }, {},
         {{kCheckDotEntries, "/.", 0}}},
        {"subdirectory names its own parent",
         [](fx::Volume* v) { std::memcpy(fx::SlotBytes(v, 7, 3), "LOOP       \x10", 12); SetCluster(fx::SlotBytes(v, 7, 3), 7); }, {},
         {{kCheckCrossLink, "/SUB/LOOP", 7}}},
        {"directory starts in a file's chain", [](fx::Volume* v) { SetCluster(Root(v, kSlotSub), 2); }, {},
         {{kCheckCrossLink, "/SUB", 2}, {kCheckLostClusters, "", 7}, {kCheckLostClusters, "", 8}}},
        {"first cluster free", [](fx::Volume* v) { SetCluster(Root(v, kSlotA), 100); }, {},
         {{kCheckStartFree, "/A.BIN", 100}, {kCheckSize, "/A.BIN", 100}, {kCheckLostClusters, "", 2}}},
        {"directory's first cluster free", [](fx::Volume* v) { fx::SetFat(v, 7, 0); }, {},
         {{kCheckStartFree, "/SUB", 7}, {kCheckLostClusters, "", 8}}},
        {"first cluster 1", [](fx::Volume* v) { SetCluster(Root(v, kSlotA), 1); }, {},
         {{kCheckStartReserved, "/A.BIN", 1}, {kCheckSize, "/A.BIN", 1}, {kCheckLostClusters, "", 2}}},
        {"first cluster beyond 714", [](fx::Volume* v) { SetCluster(Root(v, kSlotA), 900); }, {},
         {{kCheckStartReserved, "/A.BIN", 900}, {kCheckSize, "/A.BIN", 900}, {kCheckLostClusters, "", 2}}},
        {"long name without its 8.3 entry", [](fx::Volume* v) { Root(v, kSlotShort)[0] = 0xE5; }, {},
         {{kCheckLongNameOrphan, "/", 0}, {kCheckLostClusters, "", 13}}},
        {"long name after its 8.3 entry was renamed", [](fx::Volume* v) { Root(v, kSlotShort)[7] = '2'; }, {},
         {{kCheckLongNameChecksum, "/LONGNA~2.TXT", 0}}},
        {"star in a name", [](fx::Volume* v) { Root(v, kSlotA)[1] = '*'; }, {}, {{kCheckBadName, "/A*.BIN", 2}}},
        {"control byte in a name", [](fx::Volume* v) { Root(v, kSlotA)[1] = 0x01; }, {},
         {{kCheckBadName, "/A\\x01.BIN", 2}}},
        {"name begins with a space", [](fx::Volume* v) { std::memcpy(Root(v, kSlotA), " A", 2); }, {},
         {{kCheckBadName, "/ A.BIN", 2}}},
        {"lower-case letters", [](fx::Volume* v) { Root(v, kSlotA)[0] = 'a'; }, {}, {{kCheckBadName, "/a.BIN", 2}}},
        {"0x05 for a leading E5 is allowed", [](fx::Volume* v) { Root(v, kSlotA)[0] = 0x05; }, {}, {}},
        {"double-byte name", [](fx::Volume* v) { std::memcpy(Root(v, kSlotA), "\x83\x74\x83\x40\x83\x43  ", 8); }, {}, {}},
        {"two entries with one name", [](fx::Volume* v) { std::memcpy(Root(v, kSlotB), "A       BIN", 11); }, {},
         {{kCheckDuplicateName, "/A.BIN", 5}}},
        {"label in the root and in the boot sector", [](fx::Volume* v) { fx::AddVolumeLabel(v, "DISK       ", kDate, kTime, nullptr); },
         {}, {}},
        {"root label without one in the boot sector",
         [](fx::Volume* v) {
             fx::AddVolumeLabel(v, "DISK       ", kDate, kTime, nullptr);
             // Must come after AddVolumeLabel, which fills this field as well; in the other order
             // the two labels would agree and nothing would be found.
             std::memcpy(fx::SectorBytes(v, 0) + 43, "NO NAME    ", 11);
         },
         {}, {{kCheckLabel, "/", 0}}},
        {"boot sector label without one in the root",
         [](fx::Volume* v) { std::memcpy(fx::SectorBytes(v, 0) + 43, "DISK       ", 11); }, {}, {{kCheckLabel, "/", 0}}},
        {"boot sector label differs from the root label",
         [](fx::Volume* v) {
             fx::AddVolumeLabel(v, "DISK       ", kDate, kTime, nullptr);
             // Again written second, so that the root keeps DISK while the boot sector says
             // something else.
             std::memcpy(fx::SectorBytes(v, 0) + 43, "OTHER      ", 11);
         },
         {}, {{kCheckLabel, "/", 0}}},
        {"label in a subdirectory", [](fx::Volume* v) { std::memcpy(fx::SlotBytes(v, 7, 3), "DISK       \x08", 12); }, {},
         {{kCheckLabel, "/SUB/DISK", 7}}},
        {"label with a size",
         [](fx::Volume* v) { fx::AddVolumeLabel(v, "DISK       ", kDate, kTime, nullptr), SetSize(Root(v, 5), 127); }, {},
         {{kCheckSlotFields, "/DISK", 0}}},
        {"label with a first cluster",
         [](fx::Volume* v) { fx::AddVolumeLabel(v, "DISK       ", kDate, kTime, nullptr), SetCluster(Root(v, 5), 40); }, {},
         {{kCheckSlotFields, "/DISK", 40}}},
        {"long-name slot with a first cluster", [](fx::Volume* v) { SetCluster(Root(v, kSlotLong), 0x0500); }, {},
         {{kCheckSlotFields, "/", 0}}},
        {"long-name slot with a type byte", [](fx::Volume* v) { Root(v, kSlotLong)[12] = 0x01; }, {},
         {{kCheckSlotFields, "/", 0}}},
        {"8.3 entry with flag 20 in byte 12", [](fx::Volume* v) { Root(v, kSlotA)[12] = 0x28; }, {},
         {{kCheckSlotFields, "/A.BIN", 2}}},
        {"'..' with flag 20 in byte 12", [](fx::Volume* v) { fx::SlotBytes(v, 7, 1)[12] = 0xFF; }, {},
         {{kCheckSlotFields, "/SUB/..", 0}}},
        {"entries past the end mark", [](fx::Volume* v) { Root(v, kSlotSub)[0] = 0x00; }, {},
         {{kCheckSlotFields, "/", 0}, {kCheckLostClusters, "", 7}, {kCheckLostClusters, "", 8}, {kCheckLostClusters, "", 13}}},
        {"lower-case flags in byte 12 are allowed", [](fx::Volume* v) { Root(v, kSlotA)[12] = 0x18; }, {}, {}},
        {"absent sector inside a file", [](fx::Volume*) {}, {17}, {{kCheckAbsentSector, "/A.BIN", 3}}},
        {"absent cluster of a file in a subdirectory", [](fx::Volume*) {}, {26, 27},
         {{kCheckAbsentSector, "/SUB/C.DAT", 8}}},
        {"boot sector with another media byte", [](fx::Volume* v) { fx::SectorBytes(v, 0)[21] = 0xF0; }, {},
         {{kCheckBootSector, "", -1}}},
        {"boot sector without sectors per cluster", [](fx::Volume* v) { fx::SectorBytes(v, 0)[13] = 0; }, {},
         {{kCheckBootSector, "", -1}}},
        {"boot sector absent", [](fx::Volume*) {}, {0}, {{kCheckBootSector, "", -1}}},
    };
    return cases;
}

// Text for failed expectations: one line for each finding, with the kind's name, path, cluster and
// message, enough to write a missing table row from it.
std::string Describe(const std::vector<CheckFinding>& findings)
{
    std::string text;
    for (const CheckFinding& f : findings)
        text += std::string("  ") + kCheckKindNames[f.kind] + " " + f.path + " @" + std::to_string(f.cluster) + ": " +
                CheckFindingMessage(f) + "\n";
    return text;
}

// Writes the case's record image (every used sector but the absent ones, shuffled) and reads it back.
void MakeCaseImage(const DamageCase& c, const std::string& path, DiskCopy* disk)
{
    // A failed assertion in this helper returns from the helper only; the calling test goes on
    // with the disk as it stands. Assertions that return also need a void function, which is why
    // the disk comes back through a pointer.
    fx::Volume v = BaseVolume();
    // The damage is done before the used sectors are collected, so clusters that it allocates can
    // be among them.
    c.damage(&v);
    std::vector<int> sectors;
    for (int s : fx::UsedSectors(v))
        if (std::find(c.absent.begin(), c.absent.end(), s) == c.absent.end()) sectors.push_back(s);
    // Records go out in mixed order, so the reader has to place them by their numbers and not by
    // their position in the file.
    ASSERT_EQ(fx::WriteSav(v, fx::ShuffledOrder(sectors, 7), path.c_str()), fx::kFileOk);
    DiskFileWhy why;
    ASSERT_EQ(ReadRecordImage(path.c_str(), disk, &why), kVolumeOk) << why.fault;
}

TEST(Check, FindsEachDamage)
{
    for (const DamageCase& c : DamageCases()) {
        // Adds the row's name to every failure in the loop body, including those inside
        // MakeCaseImage.
        SCOPED_TRACE(c.what);
        DiskCopy disk;
        std::string path = TempPath("damage.sav");
        MakeCaseImage(c, path, &disk);
        CheckReport report;
        CheckDisk(disk, &report);
        // Sets make the comparison independent of the order in which the check reports.
        std::set<Expected> got, want(c.expected.begin(), c.expected.end());
        for (const CheckFinding& f : report.findings) got.insert(Expected{f.kind, f.path, f.cluster});
        EXPECT_TRUE(got == want) << "found:\n" << Describe(report.findings);
        // The sets hide repetitions, so the sizes are compared separately to catch a finding
        // reported twice.
        EXPECT_EQ(got.size(), report.findings.size()) << "a finding reported twice:\n" << Describe(report.findings);
        std::remove(path.c_str());
    }
}

// Code page 932 second bytes include 5C and 7C, which FAT forbids as single bytes.
TEST(Check, DoubleByteNamesMayHoldBackslashAndBarAsSecondBytes)
{
    fx::Volume v = BaseVolume();
    std::memcpy(Root(&v, kSlotA), "\x83\x5C\x83\x74\x83\x7C  ", 8);  // ソフ and a second byte 7C
    // The padding keeps the field at eight bytes: one letter, a double-byte character and five
    // spaces.
    std::memcpy(Root(&v, kSlotB), "A\x83\x5C     ", 8);
    DiskCopy disk;
    disk.bytes = v.bytes;
    // The volume is copied into the disk directly, without a record image, so the states have to
    // be set by hand. All are present here, to keep findings about absent sectors out of the
    // result.
    disk.state.assign(1440, kSectorPresent);
    CheckReport report;
    CheckDisk(disk, &report);
    EXPECT_TRUE(report.findings.empty()) << Describe(report.findings);
    // A lead byte at the end of the name field cannot take the extension's first byte as its second.
    std::memcpy(Root(&v, kSlotB), "ABCDEFG\x83\\XT", 11);
    // The disk holds a copy of the volume's bytes, so each change to the volume must be copied
    // again before it is checked.
    disk.bytes = v.bytes;
    CheckDisk(disk, &report);
    // The lead byte 83 is the eighth byte of the name and 5C the first of the extension. The check
    // has to treat the two fields separately, and in its own field 5C is a plain backslash, which
    // is forbidden.
    ASSERT_EQ(report.findings.size(), 1u) << Describe(report.findings);
    EXPECT_EQ(report.findings[0].kind, kCheckBadName);
}

// Report text is UTF-8 whatever the name bytes hold.
TEST(Check, ShowsNameBytesAsUtf8OrEscaped)
{
    struct Case {
        const char* what;
        // A std::string and not a pointer, because one row contains a zero byte; that row passes
        // its length explicitly.
        std::string bytes;
        std::string text;
    } cases[] = {
        {"ASCII", "README.TXT", "README.TXT"},
        {"double-byte characters", "\x83\x74\x83\x40\x83\x43", "\u30d5\u30a1\u30a4"},
        {"half-width katakana", "\xB1\xB2", "\uff71\uff72"},
        {"second byte 5C of a double-byte character", "\x83\x5C", "\u30bd"},
        {"lead byte at the end", "AB\x9C", "AB\\x9C"},
        {"lead byte before a space", "\x81 A", "\\x81 A"},
        {"control bytes", std::string("A\x01\x00", 3), "A\\x01\\x00"},
        {"lone backslash", "A\\B", "A\\x5CB"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A double-byte character is converted only when its second byte is valid. 9C at the end
        // of the text and 81 before a space have none and are shown as hexadecimal escapes, while
        // the bytes after them are shown as usual. A backslash of the text itself is escaped too,
        // so it cannot be confused with an escape.
        EXPECT_EQ(ShownImageText(reinterpret_cast<const uint8_t*>(c.bytes.data()), c.bytes.size()), c.text);
    }
    // The label finding shows both labels converted.
    fx::Volume v = BaseVolume();
    // Eleven bytes: three double-byte characters, a lone 9C and four spaces. The root of the base
    // volume has no label, so the two disagree and exactly one finding results.
    std::memcpy(fx::SectorBytes(&v, 0) + 43, "\x83\x65\x83\x58\x83\x67\x9C    ", 11);
    DiskCopy disk;
    disk.bytes = v.bytes;
    disk.state.assign(1440, kSectorPresent);
    CheckReport report;
    CheckDisk(disk, &report);
    ASSERT_EQ(report.findings.size(), 1u) << Describe(report.findings);
    EXPECT_EQ(CheckFindingMessage(report.findings[0]), "the boot sector names the volume '\u30c6\u30b9\u30c8\\x9C    ', the root none");
}

// Every kind of finding and of repair has words of its own: none left
// unsaid ("" is what the words give for a value they do not know), none
// said as another is.
TEST(Check, EveryFindingAndRepairIsSaidInWordsOfItsOwn)
{
    // One set for both loops, so a repair may not share its words with a finding either.
    std::set<std::string> said;
    for (int i = 0; i < kCheckFoundCount; ++i) {
        // Every text and number gets some value, since each message uses a different selection of
        // them. The kind stays the same throughout: the wording must follow from the CheckFound
        // value, and two values with the same text collide in the set.
        CheckFinding f = {kCheckBootSector, "", -1, static_cast<CheckFound>(i), {3, 5, 7, 9}, GeometryFinding(),
                          "/A.TXT", "BOOT       ", "ROOT       ", {}, -1, -1};
        // The default finding names no field, so one is set for the messages that mention the
        // geometry.
        f.geometry.field = kGeometryRootEntries;
        f.geometry.found = 17;
        std::string text = CheckFindingMessage(f);
        EXPECT_NE(text, "") << "finding " << i;
        // insert returns false in second when the text is already there, which is how a repeated
        // wording is detected.
        EXPECT_TRUE(said.insert(text).second) << "finding " << i << ": " << text;
    }
    // A default RepairDone carries the action kRepairNone, the one action that has no words; the
    // loop therefore starts after it.
    EXPECT_EQ(RepairDoneMessage(RepairDone()), "");
    for (int i = kRepairNone + 1; i < kRepairActionCount; ++i) {
        RepairDone done;
        done.action = static_cast<RepairAction>(i);
        // The numbers differ from one another, and together with the name they give every message
        // something to fill in.
        done.value[0] = 3;
        done.value[1] = 5;
        done.value[2] = 1;
        done.name = "NEW     TXT";
        std::string text = RepairDoneMessage(done);
        EXPECT_NE(text, "") << "repair " << i;
        EXPECT_TRUE(said.insert(text).second) << "repair " << i << ": " << text;
    }
}

TEST(Check, SampleVolumeIsClean)
{
    fx::Volume v;
    ASSERT_EQ(fx::BuildSampleVolume(&v), fx::kOk);
    DiskCopy disk;
    disk.bytes = v.bytes;
    // Only the used sectors are marked present, as in an image the driver has written. The check
    // must therefore accept absent sectors as long as no chain needs them.
    disk.state.assign(1440, kSectorAbsent);
    for (int s : fx::UsedSectors(v)) disk.state[s] = kSectorPresent;
    CheckReport report;
    CheckDisk(disk, &report);
    EXPECT_TRUE(report.findings.empty()) << Describe(report.findings);
    // A walk that stopped early would find no damage either, so the counts prove that the files
    // and folders were really visited.
    EXPECT_GT(report.files, 10);
    EXPECT_EQ(report.directories, 2);
}

// Tables filled with one value: every walk must end, whatever the links.
TEST(Check, EndsOnEveryTableOfOneValue)
{
    // Free, two ordinary links, the last cluster (0x2CA = 714) and the first number beyond it
    // (0x2CB = 715), then a reserved value, the bad mark and the end of chain. With 0x003, for
    // example, cluster 3 links to itself and every other cluster leads into it.
    for (uint16_t value : {0x000, 0x002, 0x003, 0x2CA, 0x2CB, 0xFF0, 0xFF7, 0xFFF}) {
        fx::Volume v = BaseVolume();
        // Entries 0 and 1 stay as they were, so the findings come from the clusters alone.
        for (int c = 2; c <= 714; ++c) fx::SetFat(&v, c, value);
        DiskCopy disk;
        disk.bytes = v.bytes;
        disk.state.assign(1440, kSectorPresent);
        CheckReport report;
        CheckDisk(disk, &report);
        // None of the values fits the base volume. Even FFF, which ends each chain after one
        // cluster, leaves A.BIN with 1024 bytes for a size of 3000.
        EXPECT_FALSE(report.findings.empty()) << std::hex << value;
    }
}

// ---- repair ------------------------------------------------------------------

// The bytes of a file of the flat copy, along its chain from the first table copy, cut to its size.
std::vector<uint8_t> FileBytes(const DiskCopy& disk, long slotAt)
{
    const uint8_t* slot = disk.bytes.data() + slotAt;
    int c = slot[26] | slot[27] << 8;
    // The top byte is cast before it is shifted; as an int, a value of 80 or more would be shifted
    // into the sign bit.
    uint32_t size = slot[28] | slot[29] << 8 | slot[30] << 16 | static_cast<uint32_t>(slot[31]) << 24;
    std::vector<uint8_t> out;
    // The range test ends the walk on every value that is no link: free, reserved, bad or end of
    // chain. The step limit ends it on a ring, as no chain can be longer than the 713 clusters
    // 2-714.
    for (int steps = 0; c >= 2 && c <= 714 && steps < 713; ++steps) {
        // Cluster numbers start at 2 and the data area at sector 14, so cluster 7 lies at sector
        // 14 + 2 * 5 = 24.
        const uint8_t* p = disk.bytes.data() + (14 + 2 * (c - 2)) * 512;
        out.insert(out.end(), p, p + 1024);
        c = FatGetFrom(disk.bytes.data() + 512, c);
    }
    // Cuts the slack of the last cluster. A chain too short for the size gives fewer bytes, not
    // padded ones, so a comparison with the full content fails.
    if (out.size() > size) out.resize(size);
    return out;
}

// The root begins at sector 7 and its slots take 32 bytes each: slot 5 is at 3584 + 160 = 3744.
// This holds for the 720 KB layout only.
long RootSlotAt(int slot)
{
    return 7 * 512 + 32 * slot;
}

// Every damage of the table repaired in the flat copy and written to the
// image: check then finds nothing, but on a boot sector of another layout,
// which it cannot set right (an absent one it writes afresh).
TEST(Repair, LeavesEveryDamageClean)
{
    // Salvaging changes what becomes of lost chains; both ways must lead to a clean volume for
    // every row.
    for (bool salvage : {false, true}) {
        for (const DamageCase& c : DamageCases()) {
            SCOPED_TRACE(std::string(c.what) + (salvage ? ", salvaging" : ""));
            DiskCopy disk;
            std::string path = TempPath("repair.sav");
            MakeCaseImage(c, path, &disk);
            std::vector<RepairLine> lines;
            // A boot sector absent gets a fresh one; one of another layout is left as it is.
            bool bootAbsent = disk.state[0] == kSectorAbsent;
            int result = RepairDisk(&disk, salvage, &lines);
            // True for the rows that cannot be repaired: a boot sector that is there but describes
            // another layout. It relies on a boot sector finding being listed first in its row.
            bool boot = !c.expected.empty() && c.expected[0].kind == kCheckBootSector && !bootAbsent;
            // Three outcomes: nothing to do, damage left over that stops the repair, or everything
            // set right.
            int want = c.expected.empty() ? kVolumeOk : boot ? kVolumeImageBad : kVolumeRepaired;
            EXPECT_EQ(result, want);
            for (const RepairLine& l : lines) {
                // A line without an action is allowed for exactly that one finding, and every
                // other line must say what was done.
                EXPECT_EQ(l.done.action == kRepairNone, l.finding.kind == kCheckBootSector && !bootAbsent)
                    << CheckFindingMessage(l.finding);
            }
            DiskFileWhy why;
            // Null stands for no lock held on the image; the locking tests pass one.
            ASSERT_EQ(ReplaceWithRepairedImage(path.c_str(), disk, nullptr, &why), kVolumeOk) << why.fault;
            DiskCopy back;
            ASSERT_EQ(ReadRecordImage(path.c_str(), &back, &why), kVolumeOk) << why.fault;
            // Compares the whole disk, including sectors without a record, so a change made in
            // memory but left out of the image would be noticed.
            EXPECT_TRUE(back.bytes == disk.bytes) << "the image holds what the repair made";
            CheckReport report;
            CheckDisk(back, &report);
            if (!boot) {
                EXPECT_TRUE(report.findings.empty()) << Describe(report.findings);
            }
            std::remove(path.c_str());
        }
    }
}

// A file whose chain runs into another's gets copies of the shared clusters:
// both read back what they read before.
TEST(Repair, CrossLinkedFilesBothKeepTheirBytes)
{
    fx::Volume v = BaseVolume();
    fx::SetFat(&v, 6, 3);   // B.TXT: 5, 6, then A.BIN's 3 and 4
    // The chain 5, 6, 3, 4 holds 4096 bytes and 4000 need all four clusters, so the size agrees
    // with it and the cross link is the only finding.
    SetSize(Root(&v, kSlotB), 4000);
    DiskCopy disk;
    disk.bytes = v.bytes;
    disk.state.assign(1440, kSectorPresent);
    // Read before the repair and from the shared clusters; this is what both files must still give
    // afterwards.
    std::vector<uint8_t> a = FileBytes(disk, RootSlotAt(kSlotA)), b = FileBytes(disk, RootSlotAt(kSlotB));
    // Shows that the chain was followed into A.BIN's clusters; B.TXT's own two hold only 2048
    // bytes.
    ASSERT_EQ(b.size(), 4000u);
    std::vector<RepairLine> lines;
    EXPECT_EQ(RepairDisk(&disk, false, &lines), kVolumeRepaired);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].finding.kind, kCheckCrossLink);
    // The base volume ends at cluster 13, so 14 and 15 are the first free clusters and receive the
    // copies of 3 and 4.
    EXPECT_EQ(RepairDoneMessage(lines[0].done), "the 2 shared clusters copied for this entry, from cluster 14 on");
    EXPECT_TRUE(FileBytes(disk, RootSlotAt(kSlotA)) == a);
    EXPECT_TRUE(FileBytes(disk, RootSlotAt(kSlotB)) == b);
    EXPECT_EQ(FatGetFrom(disk.bytes.data() + 512, 6), 14);

    // Without room for the copies the second chain is cut where it meets the first.
    fx::Volume full = BaseVolume();
    // Marks all the clusters behind the base volume as bad, which makes them neither free nor
    // lost, so the repair finds no room.
    for (int c = 14; c <= 714; ++c) fx::SetFat(&full, c, 0xFF7);
    fx::SetFat(&full, 6, 3);
    disk.bytes = full.bytes;
    EXPECT_EQ(RepairDisk(&disk, false, &lines), kVolumeRepaired);
    // B.TXT keeps 5 and 6, and here its size is still the original 1500, which these two clusters
    // hold.
    EXPECT_EQ(FatGetFrom(disk.bytes.data() + 512, 6), 0xFFF);
    EXPECT_TRUE(FileBytes(disk, RootSlotAt(kSlotA)) == a);
}

// Lost chains are freed, or kept as FILEnnnn.CHK in the root with --salvage.
TEST(Repair, LostChainsFreedOrKeptAsChkFiles)
{
    for (bool salvage : {false, true}) {
        SCOPED_TRACE(salvage ? "salvaging" : "freeing");
        fx::Volume v = BaseVolume();
        // A chain of two clusters and a single one, so that both the plural and the singular of
        // the message are tested.
        fx::SetFat(&v, 40, 41), fx::SetFat(&v, 41, 0xFFF), fx::SetFat(&v, 50, 0xFFF);
        DiskCopy disk;
        disk.bytes = v.bytes;
        disk.state.assign(1440, kSectorPresent);
        std::vector<RepairLine> lines;
        EXPECT_EQ(RepairDisk(&disk, salvage, &lines), kVolumeRepaired);
        ASSERT_EQ(lines.size(), 2u);
        const uint8_t* table = disk.bytes.data() + 512;
        if (!salvage) {
            EXPECT_EQ(RepairDoneMessage(lines[0].done), "2 clusters freed");
            EXPECT_EQ(RepairDoneMessage(lines[1].done), "1 cluster freed");
            for (int c : {40, 41, 50}) EXPECT_EQ(FatGetFrom(table, c), 0) << c;
            continue;
        }
        EXPECT_EQ(RepairDoneMessage(lines[0].done), "kept as /FILE0000.CHK");
        EXPECT_EQ(RepairDoneMessage(lines[1].done), "kept as /FILE0001.CHK");
        // Slots 0-4 are taken by the base volume, so the kept chains get the next two.
        const uint8_t* first = disk.bytes.data() + RootSlotAt(5);
        const uint8_t* second = disk.bytes.data() + RootSlotAt(6);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(first), 11), "FILE0000CHK");
        EXPECT_EQ(first[26], 40);
        // The size is that of the whole chain, 2 * 1024 = 2048 (0x800), since nothing tells how
        // much of it was in use; byte 29 is the second byte of the size and holds 8.
        EXPECT_EQ(first[29], 2048 >> 8);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(second), 11), "FILE0001CHK");
        EXPECT_EQ(second[26], 50);
        EXPECT_EQ(FatGetFrom(table, 41), 0xFFF);
    }
    // A lost chain that runs on into a file's: only its own clusters are taken.
    for (bool salvage : {false, true}) {
        SCOPED_TRACE(salvage ? "salvaging, into a file" : "freeing, into a file");
        fx::Volume v = BaseVolume();
        // Ends in cluster 2 instead of an end mark. Freeing or keeping the whole chain would take
        // A.BIN's clusters with it.
        fx::SetFat(&v, 40, 41), fx::SetFat(&v, 41, 2);
        DiskCopy disk;
        disk.bytes = v.bytes;
        disk.state.assign(1440, kSectorPresent);
        std::vector<uint8_t> a = FileBytes(disk, RootSlotAt(kSlotA));
        std::vector<RepairLine> lines;
        EXPECT_EQ(RepairDisk(&disk, salvage, &lines), kVolumeRepaired);
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(RepairDoneMessage(lines[0].done), salvage ? "kept as /FILE0000.CHK" : "2 clusters freed");
        EXPECT_TRUE(FileBytes(disk, RootSlotAt(kSlotA)) == a);
        // Either way the link to cluster 2 has to go: a kept chain is ended at 41, a freed one has
        // its entry cleared.
        EXPECT_EQ(FatGetFrom(disk.bytes.data() + 512, 41), salvage ? 0xFFF : 0);
    }
}

// Names: forbidden bytes replaced, a taken name given a ~N tail.
TEST(Repair, RenamesToFreeUniqueNames)
{
    fx::Volume v = BaseVolume();
    std::memcpy(Root(&v, kSlotB), "A       BIN", 11);              // a second A.BIN
    // Slot 2 follows the entries '.' and '..', so it is C.DAT. The literal is split after \x01
    // because A is a hexadecimal digit and would otherwise be read as part of the escape.
    std::memcpy(fx::SlotBytes(&v, 7, 2), "C*      \x01" "AT", 11);  // SUB/C*.<01>AT
    DiskCopy disk;
    disk.bytes = v.bytes;
    disk.state.assign(1440, kSectorPresent);
    std::vector<RepairLine> lines;
    EXPECT_EQ(RepairDisk(&disk, false, &lines), kVolumeRepaired) << lines.size();
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(disk.bytes.data() + RootSlotAt(kSlotA)), 11), "A       BIN");
    // The first entry in directory order keeps its name and the later one gives way.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(disk.bytes.data() + RootSlotAt(kSlotB)), 11), "A~1     BIN");
    // The slot is located in the volume, and its distance from the start is then applied to the
    // repaired disk, where the entry has the same place.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(fx::SlotBytes(&v, 7, 2) - v.bytes.data() + disk.bytes.data()), 11),
              "C_      _AT");
}

// ---- agreement with fsck.fat ---------------------------------------------------

std::string ShellQuote(const std::string& s)
{
    std::string out = "'";
    // Inside single quotes the shell takes everything literally but the quote itself. So a quote
    // closes the string, adds an escaped quote and opens it again: it's becomes 'it'\''s'.
    for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// Runs a command and returns its output, error output included, without line ends. The status is
// what pclose gives, so callers only compare it with zero. It is left alone when the command could
// not be started, so callers set it beforehand.
std::vector<std::string> RunLines(const std::string& command, int* status)
{
    std::vector<std::string> lines;
    std::FILE* p = popen((command + " 2>&1").c_str(), "r");
    if (p == nullptr) return lines;
    char line[1024];
    // A line longer than the buffer arrives in pieces, each of which becomes an entry of its own.
    while (std::fgets(line, sizeof line, p) != nullptr) {
        std::string s = line;
        while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
        lines.push_back(s);
    }
    *status = pclose(p);
    return lines;
}

std::string FindFsck()
{
    // The sbin directories are often missing from an ordinary user's PATH, so they are tried by
    // name first.
    for (const char* candidate : {"/usr/sbin/fsck.fat", "/sbin/fsck.fat", "/usr/bin/fsck.fat"}) {
        std::FILE* f = std::fopen(candidate, "rb");
        if (f != nullptr) {
            std::fclose(f);
            return candidate;
        }
    }
    // Leaves the search to the shell. If that fails as well, the caller sees a failure or a
    // message it cannot match.
    return "fsck.fat";
}

// One problem as fsck.fat words it, and the kinds of finding that cover it.
struct FsckPattern {
    const char* pattern;
    // The first kind has a second use: kCheckCrossLink in first place marks the line that concerns
    // two files. The list may not be empty, and the order of its first element matters.
    std::vector<CheckKind> kinds;
    bool usesPath;  // the problem concerns the path line printed before it
};

// All patterns are tried on every line, and where two match, the later one decides the kinds. Most
// are anchored with optional leading spaces, because fsck.fat indents the lines that belong to a
// path.
const FsckPattern kFsckPatterns[] = {
    {"^FATs differ", {kCheckTableCopies}, false},
    {"^Cluster [0-9]+ out of range", {kCheckChainOutside}, false},
    {"^ *Circular cluster chain", {kCheckChainLoop}, true},
    // A label's first cluster is taken for a file's by fsck.fat.
    {"^ *Contains a free cluster", {kCheckChainFree, kCheckStartFree, kCheckSlotFields}, true},
    {"^ *Bad start cluster", {kCheckStartReserved, kCheckSlotFields}, true},
    {"^ *Start cluster beyond limit", {kCheckStartReserved, kCheckSlotFields}, true},
    {"^ *share clusters", {kCheckCrossLink}, true},
    // fsck.fat models its repair: a file cut at a cluster it shares is reported by its new size.
    {"^ *File size is", {kCheckSize, kCheckCrossLink, kCheckSlotFields}, true},
    {"^ *Directory has non-zero size", {kCheckDirectorySize}, true},
    {"^ *(Expected a valid|Invalid) '\\.\\.?' entry", {kCheckDotEntries}, false},
    {"^ *Start does point to", {kCheckDotEntries, kCheckCrossLink, kCheckStartReserved}, true},
    {"^Orphaned long file name", {kCheckLongNameOrphan}, false},
    {"^Wrong checksum for long file name", {kCheckLongNameChecksum}, false},
    {"^ *Bad short file name", {kCheckBadName, kCheckDotEntries, kCheckSlotFields}, true},
    {"^ *Is a dot with no 8.3 name flag", {kCheckSlotFields}, true},
    {"^(Start cluster|Reserved) field in VFAT long filename slot is not 0", {kCheckSlotFields}, false},
    {"^ *Duplicate directory entry", {kCheckDuplicateName}, true},
    {"^(Volume label .* different|Label in boot sector|There is no label in boot sector)", {kCheckLabel}, false},
    {"^Reclaimed [0-9]+ unused cluster", {kCheckLostClusters}, false},
};

// What fsck.fat says besides problems: its banner, the boot sector listing, progress and the repairs it would make.
const char* const kFsckNoise[] = {
    "^fsck\\.fat ",
    "^Checking ",
    "^Leaving filesystem unchanged",
    "^ *(Auto-|Renamed to|Truncating|Using first FAT|Moving entry|Not auto-correcting|\\(Short name|First  |Second  |Setting to EOF)",
    "^$",
    "^\\S+: [0-9]+ files, [0-9]+/[0-9]+ clusters$",
};

// One line of fsck.fat's output that needs an answer from the check.
struct FsckProblem {
    std::string line;
    std::vector<CheckKind> kinds;  // empty: not understood, any finding covers it
    // May hold two paths joined by a bar, either of which is accepted.
    std::string path;              // empty when fsck.fat names none
};

// Walks through the output with the last path seen as its state. A path line is followed by the
// problems that concern it, so the order of the lines carries meaning and none may be dropped
// before this point.
std::vector<FsckProblem> FsckProblems(const std::vector<std::string>& lines)
{
    std::vector<FsckProblem> problems;
    std::string path, previousPath;
    std::map<std::string, std::string> renamed;
    // With -v the boot sector listing comes first; it ends with the sector count.
    size_t start = 0;
    // Continues to the last such line; when there is none, start stays 0 and everything is read.
    for (size_t i = 0; i < lines.size(); ++i)
        if (std::regex_search(lines[i], std::regex("sectors total$"))) start = i + 1;
    for (size_t i = start; i < lines.size(); ++i) {
        const std::string& line = lines[i];
        if (!line.empty() && line[0] == '/') {
            // Kept for problems between two files, whose paths come on successive lines, the first
            // ending in "and".
            previousPath = path;
            path = std::regex_replace(line, std::regex(" +and$"), "");
            // Turns a name that fsck.fat has made up back into the one on the disk, which is the
            // name the check reports.
            if (renamed.count(path)) path = renamed[path];
            continue;
        }
        std::smatch rename;
        // The new name comes without its folder, so the folder is taken from the current path:
        // /SUB/ and the new name together form the key.
        if (std::regex_search(line, rename, std::regex("^ *Renamed to (\\S+)"))) {
            // Later lines name the entry by the name fsck.fat would give it.
            renamed[path.substr(0, path.rfind('/') + 1) + rename[1].str()] = path;
            continue;
        }
        bool noise = false;
        for (const char* n : kFsckNoise) noise = noise || std::regex_search(line, std::regex(n));
        if (noise) continue;
        // Starts without kinds. A line that matches no pattern stays in the list, so unknown
        // wording is not lost but has to be matched by at least one finding.
        FsckProblem problem{line, {}, ""};
        for (const FsckPattern& p : kFsckPatterns) {
            if (!std::regex_search(line, std::regex(p.pattern))) continue;
            problem.kinds = p.kinds;
            if (p.usesPath) problem.path = path;
            // "share clusters" names two files; either may carry the finding.
            if (p.kinds[0] == kCheckCrossLink) problem.path += "|" + previousPath;
        }
        problems.push_back(problem);
    }
    return problems;
}

// fsck.fat drops control bytes from the names it prints; check shows them escaped (\x01).
std::string Printable(const std::string& s)
{
    std::string out;
    // Removes the escapes for 00 to 1F and then any raw control bytes, which brings both spellings
    // to the same text: /A\x01.BIN becomes /A.BIN. Escapes of higher bytes are kept.
    for (char c : std::regex_replace(s, std::regex("\\\\x[01][0-9A-F]"), ""))
        if (static_cast<unsigned char>(c) >= 0x20) out += c;
    return out;
}

// True when some finding has one of the problem's kinds and, if the problem names a path, that
// path too. It works in one direction: findings that fsck.fat does not report are no failure.
bool Covers(const CheckReport& report, const FsckProblem& problem)
{
    if (problem.kinds.empty()) return !report.findings.empty();
    for (const CheckFinding& f : report.findings) {
        if (std::find(problem.kinds.begin(), problem.kinds.end(), f.kind) == problem.kinds.end()) continue;
        if (problem.path.empty()) return true;
        // The bars at both ends make whole paths match, so that /A is not found in /AB, and they
        // split a pair of paths without further parsing.
        std::string paths = "|" + Printable(problem.path) + "|";
        if (paths.find("|" + Printable(f.path) + "|") != std::string::npos) return true;
    }
    return false;
}

TEST(Check, ReportsEveryProblemFsckFatReports)
{
    // The environment comes first, so a built test program can be pointed at another zobrel-cli.
    const char* cli = std::getenv("ZOBREL_CLI");
#ifdef ZOBREL_CLI_PATH
    if (cli == nullptr) cli = ZOBREL_CLI_PATH;
#endif
    ASSERT_NE(cli, nullptr) << "ZOBREL_CLI names the zobrel-cli program";
    std::string fsck = FindFsck();
    int checked = 0;
    for (const DamageCase& c : DamageCases()) {
        SCOPED_TRACE(c.what);
        std::string sav = TempPath("fsck.sav"), flat = TempPath("fsck.img");
        DiskCopy disk;
        MakeCaseImage(c, sav, &disk);
        int status = 0;
        // fsck.fat needs a flat image, so the record image goes through the real export command,
        // which is thereby tested as well.
        RunLines(ShellQuote(cli) + " export " + ShellQuote(sav) + " " + ShellQuote(flat), &status);
        ASSERT_EQ(status, 0) << "export";
        // With -n nothing is written to the image, and -v adds the boot sector listing that
        // FsckProblems skips.
        std::vector<std::string> lines = RunLines(ShellQuote(fsck) + " -n -v " + ShellQuote(flat), &status);
        ASSERT_FALSE(lines.empty()) << "fsck.fat did not run (scripts/install-deps installs dosfstools)";
        std::vector<FsckProblem> problems = FsckProblems(lines);
        // fsck.fat exits 1 on what it could not examine, without a problem line of its own.
        if (status != 0 && problems.empty()) problems.push_back(FsckProblem{lines.back(), {}, ""});
        CheckReport report;
        // Works on the disk read from the record image, not on the flat file, so that absent
        // sectors are still known.
        CheckDisk(disk, &report);
        for (const FsckProblem& p : problems) {
            EXPECT_TRUE(Covers(report, p)) << "fsck.fat: " << p.line << (p.path.empty() ? "" : " (" + p.path + ")")
                                           << "\ncheck:\n" << Describe(report.findings);
        }
        // Counts the damages on which the two were really compared; rows where fsck.fat is silent
        // prove nothing.
        if (!problems.empty()) ++checked;
        std::remove(sav.c_str());
        std::remove(flat.c_str());
    }
    // The comparison means something only when fsck.fat found most of the damage too.
    EXPECT_GE(checked, static_cast<int>(DamageCases().size()) / 2);
}

// ---- damaged record files ------------------------------------------------------

struct BadRecordCase {
    const char* what;
    std::vector<uint8_t> file;
    std::vector<std::tuple<int, long, uint32_t, int>> bad;  // index, offset, sector, first index
    std::vector<int> order;                                 // sectors of the records taken
    // The place in the file of a last record that is cut short, counting bad records too, or -1.
    int shortIndex;
    int refusedRecord;                                      // ReadRecordImage's why: the record, -1 none,
    uint32_t refusedSector;                                 // and the sector it names
};

// Every good record is taken (of a sector named twice, the first); the bad
// ones are listed with their place, and the strict reader names the first.
TEST(RecordImage, DamagedFileKeepsEveryGoodRecord)
{
    // Indexes count every record of the file, so offsets are index * 516 and record 2 starts at
    // 1032. In the last row the short record has index 3 although only two records are taken. The
    // fourth number of a bad record is the index of the earlier one with the same sector, or -1
    // when the number itself is out of range.
    const BadRecordCase cases[] = {
        {"sector 99999 between good records", Join({RecordBytes(3, 1), RecordBytes(99999, 2), RecordBytes(4, 3)}),
         {{1, 516, 99999, -1}}, {3, 4}, -1, 1, 99999},
        {"sector 1440", Join({RecordBytes(1440, 2), RecordBytes(4, 3)}), {{0, 0, 1440, -1}}, {4}, -1, 0, 1440},
        {"a sector twice: the first taken", Join({RecordBytes(7, 1), RecordBytes(8, 2), RecordBytes(7, 9)}),
         {{2, 1032, 7, 0}}, {7, 8}, -1, 2, 7},
        {"a short last record is taken, not bad", Join({RecordBytes(5, 1), RecordBytes(6, 2, 100)}), {}, {5, 6}, 1, -1, 0},
        {"all three", Join({RecordBytes(99999, 0), RecordBytes(5, 1), RecordBytes(5, 4), RecordBytes(6, 2, 7)}),
         {{0, 0, 99999, -1}, {2, 1032, 5, 1}}, {5, 6}, 3, 0, 99999},
    };
    for (const BadRecordCase& c : cases) {
        SCOPED_TRACE(c.what);
        std::string path = TempPath("bad_records.sav");
        ASSERT_EQ(fx::WriteWholeFile(path.c_str(), c.file), fx::kFileOk);
        DiskCopy disk;
        DiskFileWhy why;
        // Bad records do not make this reader fail; it returns success and lists them.
        ASSERT_EQ(ReadDamagedRecordImage(path.c_str(), &disk, &why), kVolumeOk) << why.fault;
        ASSERT_EQ(disk.badRecords.size(), c.bad.size());
        for (size_t i = 0; i < c.bad.size(); ++i) {
            EXPECT_EQ(disk.badRecords[i].index, std::get<0>(c.bad[i]));
            EXPECT_EQ(disk.badRecords[i].offset, std::get<1>(c.bad[i]));
            EXPECT_EQ(disk.badRecords[i].sector, std::get<2>(c.bad[i]));
            EXPECT_EQ(disk.badRecords[i].firstIndex, std::get<3>(c.bad[i]));
        }
        EXPECT_EQ(disk.order, c.order);
        EXPECT_EQ(disk.shortIndex, c.shortIndex);
        // The first record of a sector named twice gives its bytes.
        for (int s : c.order) EXPECT_NE(disk.bytes[static_cast<size_t>(s) * 512], 9);
        // Reuses disk, so everything about the first reading has to be compared before this call.
        int strict = ReadRecordImage(path.c_str(), &disk, &why);
        EXPECT_EQ(strict, c.refusedRecord < 0 ? kVolumeOk : kVolumeImageBad);
        if (c.refusedRecord >= 0) {
            EXPECT_EQ(why.fault, kDiskFaultBadRecord);
            EXPECT_EQ(why.record, c.refusedRecord);
            EXPECT_EQ(why.sector, c.refusedSector);
        }
        std::remove(path.c_str());
    }
}

// check names every bad record and a short last record by index and byte offset.
TEST(Check, NamesEveryBadRecord)
{
    fx::Volume v = BaseVolume();
    std::string path = TempPath("bad_check.sav");
    std::vector<int> sectors = fx::UsedSectors(v);
    // Written in ascending order this time, so that record i holds sectors[i] and the indexes in
    // the messages can be foretold.
    ASSERT_EQ(fx::WriteSav(v, sectors, path.c_str()), fx::kFileOk);
    std::vector<uint8_t> file;
    fx::ReadWholeFile(path.c_str(), &file);
    size_t records = file.size() / 516;
    // The record put in at index 2 moves the later ones up by one. The repeated sector at the end
    // therefore has the index records + 1 and the short one records + 2.
    std::vector<uint8_t> damaged = Join({std::vector<uint8_t>(file.begin(), file.begin() + 2 * 516), RecordBytes(99999, 0),
                                         std::vector<uint8_t>(file.begin() + 2 * 516, file.end()),
                                         RecordBytes(static_cast<uint32_t>(sectors[0]), 0xEE), RecordBytes(1439, 0, 10)});
    ASSERT_EQ(fx::WriteWholeFile(path.c_str(), damaged), fx::kFileOk);
    DiskCopy disk;
    DiskFileWhy why;
    ASSERT_EQ(ReadDamagedRecordImage(path.c_str(), &disk, &why), kVolumeOk);
    CheckReport report;
    CheckDisk(disk, &report);
    std::vector<std::string> lines;
    for (const CheckFinding& f : report.findings)
        lines.push_back(std::string(kCheckKindNames[f.kind]) + ": " + CheckFindingMessage(f));
    long duplicate = static_cast<long>(records) + 1, tail = duplicate + 1;
    std::vector<std::string> want = {
        "bad-record: record 2 at byte offset 1032 names sector 99999, outside 0-1439",
        "bad-record: record " + std::to_string(duplicate) + " at byte offset " + std::to_string(duplicate * 516) +
            " names sector " + std::to_string(sectors[0]) + " again (record 0 names it first)",
        "short-record: record " + std::to_string(tail) + " at byte offset " + std::to_string(tail * 516) +
            ", of sector 1439, is cut short at the end of the image",
    };
    EXPECT_EQ(lines, want) << Describe(report.findings);
    std::remove(path.c_str());
}

// The salvage: every good record in its place in the file's order, the bad
// ones left out (saying which record of a sector was kept), a short tail
// made whole; one rename, so the image reads as a valid record file after.
TEST(Repair, SalvagesTheGoodRecordsInOneRename)
{
    std::string path = TempPath("salvage.sav");
    std::vector<uint8_t> file = Join({RecordBytes(0, 0), RecordBytes(1, 0), RecordBytes(99999, 0x11), RecordBytes(200, 0x22),
                                      RecordBytes(200, 0x33), RecordBytes(201, 0x44, 300)});
    // A volume's system sectors, so that the check after it finds the records only.
    fx::Volume v = BaseVolume();
    std::vector<int> sectors = fx::UsedSectors(v);
    ASSERT_EQ(fx::WriteSav(v, sectors, path.c_str()), fx::kFileOk);
    std::vector<uint8_t> good;
    fx::ReadWholeFile(path.c_str(), &good);
    // The good records stay untouched at the front, and the three damaged ones follow, one of each
    // sort: a number out of range, a repeated sector and a short tail.
    file = Join({good, RecordBytes(99999, 0x11), RecordBytes(static_cast<uint32_t>(sectors[1]), 0x33),
                 RecordBytes(1439, 0x44, 300)});
    ASSERT_EQ(fx::WriteWholeFile(path.c_str(), file), fx::kFileOk);
    DiskCopy disk;
    DiskFileWhy why;
    ASSERT_EQ(ReadDamagedRecordImage(path.c_str(), &disk, &why), kVolumeOk);
    std::vector<RepairLine> lines;
    ASSERT_EQ(RepairDisk(&disk, false, &lines), kVolumeRepaired);
    std::vector<std::string> done;
    for (const RepairLine& l : lines)
        done.push_back(std::string(kCheckKindNames[l.finding.kind]) + ": " + RepairDoneMessage(l.done));
    // The repeated sector is sectors[1], first named by record 1; the message has to give that
    // index and not the sector number.
    std::vector<std::string> want = {"bad-record: left out", "bad-record: left out; the sector's first record, record 1, kept",
                                     "short-record: the sector written whole (absent bytes as zeros)"};
    EXPECT_EQ(done, want);
    ASSERT_EQ(ReplaceWithRepairedImage(path.c_str(), disk, nullptr, &why), kVolumeOk) << why.fault;
    std::vector<uint8_t> after;
    fx::ReadWholeFile(path.c_str(), &after);
    std::vector<uint8_t> tail = RecordBytes(1439, 0x44, 300);
    // Completes the expected tail to 4 + 512 bytes with zeros, as the repair must write it.
    tail.resize(516, 0);
    EXPECT_TRUE(after == Join({good, tail})) << "the good records in their order, the tail made whole";
    // The new file is first written under this name and then renamed over the image, so nothing
    // may be left of it.
    EXPECT_NE(access((path + ".zobrel-repair").c_str(), F_OK), 0) << "the new file is left beside the image";
    DiskCopy back;
    // The strict reader refuses any bad record, so its success shows that none is left.
    ASSERT_EQ(ReadRecordImage(path.c_str(), &back, &why), kVolumeOk) << why.fault;
    CheckReport report;
    CheckDisk(back, &report);
    EXPECT_TRUE(report.findings.empty()) << Describe(report.findings);
    std::remove(path.c_str());
}

// A new file that cannot be made leaves the image as it was.
TEST(Repair, ReplacementThatFailsLeavesTheImage)
{
    std::string path = TempPath("unreplaced.sav");
    fx::Volume v = BaseVolume();
    ASSERT_EQ(fx::WriteSav(v, fx::UsedSectors(v), path.c_str()), fx::kFileOk);
    std::vector<uint8_t> was;
    fx::ReadWholeFile(path.c_str(), &was);
    std::string part = path + ".zobrel-repair";
    // A directory of that name cannot be opened as a file for writing, which makes the very first
    // step of the replacement fail.
    ASSERT_EQ(mkdir(part.c_str(), 0700), 0);  // in the way of the new file
    DiskCopy disk;
    DiskFileWhy why;
    ASSERT_EQ(ReadDamagedRecordImage(path.c_str(), &disk, &why), kVolumeOk);
    // A real change, so that the replacement has something to write and the comparison below can
    // tell the old image from a new one.
    disk.bytes[7 * 512] = 'X';
    EXPECT_EQ(ReplaceWithRepairedImage(path.c_str(), disk, nullptr, &why), kVolumeWriteFailed);
    EXPECT_EQ(why.fault, kDiskFaultCannotCreateBeside);
    EXPECT_NE(why.path.find(".zobrel-repair"), std::string::npos) << why.path;
    std::vector<uint8_t> is;
    fx::ReadWholeFile(path.c_str(), &is);
    EXPECT_TRUE(is == was);
    rmdir(part.c_str());
    std::remove(path.c_str());
}

// Another program waiting for the image while the repair replaces it gets
// the lock only once the repair ends, and then on the new file: not on the
// old one, which no name leads to any more.
TEST(Repair, ReplacementKeepsWaitingProgramsOut)
{
    std::string path = TempPath("locked.sav");
    fx::Volume v = BaseVolume();
    ASSERT_EQ(fx::WriteSav(v, fx::UsedSectors(v), path.c_str()), fx::kFileOk);
    // A handle of -1 means that no lock is held.
    HostFileLock held = {-1};
    // Taken before the other program starts, so that it is certain to find the file locked.
    ASSERT_EQ(HostLockFile(path.c_str(), true, 0, &held), kVolumeOk);
    for (bool exclusive : {true, false}) {
        SCOPED_TRACE(exclusive ? "a changing program waits" : "a reading program waits");
        // Written by the other thread and read by this one while both run, hence atomic; waiter is
        // read only after the join.
        std::atomic<bool> got(false);
        HostFileLock waiter = {-1};
        std::thread other([&] {
            HostLockFile(path.c_str(), exclusive, 10, &waiter);
            got = true;
        });
        usleep(100 * 1000);  // the other program has opened the old file and waits
        DiskCopy disk;
        DiskFileWhy why;
        ASSERT_EQ(ReadDamagedRecordImage(path.c_str(), &disk, &why), kVolumeOk);
        disk.bytes[7 * 512 + 5 * 32] ^= 1;  // a change to write
        // Handing over the lock lets the replacement move it to the new file; a lock belongs to
        // the open file, not to its name, and would otherwise stay behind on the old one.
        ASSERT_EQ(ReplaceWithRepairedImage(path.c_str(), disk, &held, &why), kVolumeOk) << why.fault;
        // Leaves the other program time to get in wrongly, if the replacement had let go of the
        // lock at any moment.
        usleep(300 * 1000);
        EXPECT_FALSE(got) << "the other program got in while the repair still ran";
        struct stat named, locked;
        // The inode shows which file a name or a handle leads to. After a rename the name leads to
        // the new inode while a handle opened earlier still holds the old one.
        ASSERT_EQ(stat(path.c_str(), &named), 0);
        ASSERT_EQ(fstat(static_cast<int>(held.handle), &locked), 0);
        EXPECT_EQ(named.st_ino, locked.st_ino) << "the repair's lock is not on the new file";
        HostUnlockFile(&held);
        other.join();
        ASSERT_TRUE(got);
        ASSERT_GE(waiter.handle, 0);
        ASSERT_EQ(fstat(static_cast<int>(waiter.handle), &locked), 0);
        // The waiting program opened the old file before the rename, so it passes only if it
        // noticed the exchange and opened the name again.
        EXPECT_EQ(named.st_ino, locked.st_ino) << "the other program's lock is on the old file";
        // The other program now holds it; the next round's repair waits for it.
        held = waiter;
        if (!exclusive) {
            // The second round ends with a shared lock. It is given back and an exclusive one
            // taken on the path, which shows that nothing holds the new file any longer.
            HostUnlockFile(&held);
            ASSERT_EQ(HostLockFile(path.c_str(), true, 0, &held), kVolumeOk);
        }
    }
    HostUnlockFile(&held);
    std::remove(path.c_str());
}

// ---- folders the table lost ----------------------------------------------------

struct FolderCase {
    const char* what;
    void (*damage)(fx::Volume*);
    bool kept;          // the folder stays, with C.DAT in it
    bool bKeepsBytes;   // B.TXT reads as before
};

// SUB (cluster 7, holding C.DAT in 8-12) after B.TXT (5-6) in the root.
const FolderCase kFolderCases[] = {
    {"first cluster free in the table", [](fx::Volume* v) { fx::SetFat(v, 7, 0); }, true, true},
    {"first cluster claimed by a file before it", [](fx::Volume* v) { fx::SetFat(v, 6, 7); }, true, true},
    {"first cluster claimed by a file inside it", [](fx::Volume* v) { fx::SetFat(v, 12, 7); }, true, true},
    {"first cluster also a file's first", [](fx::Volume* v) { SetCluster(Root(v, kSlotB), 7); }, true, false},
    {"chain cut short: first cluster's entry reserved", [](fx::Volume* v) { fx::SetFat(v, 7, 0xFF6); }, true, true},
    {"first cluster free, and it no longer holds the folder",
     [](fx::Volume* v) {
         fx::SetFat(v, 7, 0);
         // Overwrites the dot of the '.' entry. With the table entry free as well, nothing is left
         // to show that the cluster held a folder, and the entry must be dropped.
         fx::ClusterBytes(v, 7)[0] = 'X';
     },
     false, true},
};

TEST(Repair, KeepsFoldersWhoseClusterStillHoldsThem)
{
    // SUB's cluster 7 lies at sector 24, and C.DAT is in its slot 2, behind '.' and '..'. Both
    // offsets are fixed, so the test also demands that a kept folder stays in its place.
    const long subSlot = RootSlotAt(kSlotSub), cSlot = (14 + 2 * 5) * 512 + 2 * 32;
    for (const FolderCase& c : kFolderCases) {
        SCOPED_TRACE(c.what);
        fx::Volume v = BaseVolume();
        c.damage(&v);
        DiskCopy disk;
        disk.bytes = v.bytes;
        disk.state.assign(1440, kSectorPresent);
        std::vector<RepairLine> lines;
        EXPECT_EQ(RepairDisk(&disk, false, &lines), kVolumeRepaired);
        std::string said;
        for (const RepairLine& l : lines)
            said += std::string(kCheckKindNames[l.finding.kind]) + ": " + RepairDoneMessage(l.done) + "\n";
        CheckReport report;
        CheckDisk(disk, &report);
        EXPECT_TRUE(report.findings.empty()) << Describe(report.findings);
        // E5 in the first byte marks a deleted entry.
        bool live = disk.bytes[static_cast<size_t>(subSlot)] != 0xE5;
        EXPECT_EQ(live, c.kept) << said;
        if (c.kept) {
            EXPECT_EQ(disk.bytes[static_cast<size_t>(subSlot) + 26], 7);
            EXPECT_TRUE(FileBytes(disk, cSlot) == fx::PatternBytes(3, 5000)) << "C.DAT\n" << said;
        }
        // Compared with a flag and not simply expected: where B.TXT starts at the folder's
        // cluster, the folder wins and B.TXT has to lose its old content.
        EXPECT_EQ(FileBytes(disk, RootSlotAt(kSlotB)) == fx::PatternBytes(2, 1500), c.bKeepsBytes) << said;
        // A.BIN takes part in none of the damages, so it must come through all of them unchanged.
        EXPECT_TRUE(FileBytes(disk, RootSlotAt(kSlotA)) == fx::PatternBytes(1, 3000)) << said;
    }
}

}  // namespace

// ---- every standard diskette ---------------------------------------------------

namespace {

std::string Sha256Of(const std::vector<uint8_t>& bytes)
{
    // Hashed by the sha256sum program, so the bytes have to go through a file.
    std::string path = TempPath("sha.bin");
    EXPECT_EQ(fx::WriteWholeFile(path.c_str(), bytes), fx::kFileOk);
    int status = 0;
    std::vector<std::string> lines = RunLines("sha256sum " + ShellQuote(path), &status);
    std::remove(path.c_str());
    // The hash is the first 64 characters of the line, before the file name. On failure a text is
    // returned that equals no hash, so the comparing test fails with the reason in view.
    return status == 0 && !lines.empty() ? lines[0].substr(0, 64) : "sha256sum failed";
}

}  // namespace

// The 720 KB image new writes, as it wrote it before there were other
// diskettes: the hashes of zobrel-cli new's files at 2000-01-01 12:00 UTC
// (date 2821, time 6000, serial 104C8C40), with the label WORK and without.
TEST(FreshFormat, The720KDisketteIsWhatItWas)
{
    const uint8_t label[11] = {'W', 'O', 'R', 'K', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
    DiskCopy labelled, plain;
    FormatDisk(&labelled, Geometry720K(), label, 0x104C8C40, 0x2821, 0x6000);
    FormatDisk(&plain, Geometry720K(), nullptr, 0x104C8C40, 0x2821, 0x6000);
    // The hash covers the record file, sector numbers included. Any changed byte in the boot
    // sector, tables or root, a different order of records or one record more gives another hash.
    EXPECT_EQ(Sha256Of(RecordsForPresent(labelled)), "7a46b962365bb27cf823f500ef0d53deb882d1931c1fb56df18610ce7d4ad789");
    EXPECT_EQ(Sha256Of(RecordsForPresent(plain)), "f2ce57df6b5f0f292b78599a4f9708a5181aa0869906680b4a754b0449898bbf");
}

// Each standard diskette: formatted clean, read back as the same geometry
// from its records, a record past its last unit a bad record named with the
// geometry's range, and damages found and repaired where the geometry puts
// the tables and clusters.
TEST(Check, EveryStandardDisketteFromItsGeometry)
{
    int count = 0;
    const StandardGeometry* table = StandardGeometries(&count);
    ASSERT_GE(count, 11);
    for (int i = 0; i < count; ++i) {
        // All numbers below are taken from here, so a diskette added to the table is tested
        // without further work.
        const VolumeGeometry& g = table[i].geometry;
        SCOPED_TRACE(table[i].name);
        DiskCopy disk;
        FormatDisk(&disk, g, nullptr, 1, 0, 0);
        ASSERT_EQ(disk.bytes.size(), static_cast<size_t>(g.totalSectors) * g.bytesPerSector);
        CheckReport report;
        CheckDisk(disk, &report);
        EXPECT_TRUE(report.findings.empty()) << Describe(report.findings);
        // First table, 0xF00 + media in entry 0; the second copy right after it.
        size_t second = static_cast<size_t>(g.reservedSectors + g.fatSectors) * g.bytesPerSector;
        EXPECT_EQ(disk.bytes[static_cast<size_t>(g.reservedSectors) * g.bytesPerSector], g.media);
        EXPECT_EQ(disk.bytes[second], g.media);

        // The records of the fresh volume and one past the last unit.
        std::vector<uint8_t> file = RecordsForPresent(disk);
        // Units are numbered from 0, so the count of units is itself the first number out of
        // range.
        std::vector<uint8_t> extra = RecordBytes(static_cast<uint32_t>(g.totalUnits), 0x5A);
        file.insert(file.end(), extra.begin(), extra.end());
        std::string path = TempPath("geometry.sav");
        ASSERT_EQ(fx::WriteWholeFile(path.c_str(), file), fx::kFileOk);
        DiskCopy read;
        DiskFileWhy why;
        ASSERT_EQ(ReadDamagedRecordImage(path.c_str(), &read, &why), kVolumeOk);
        EXPECT_EQ(StandardGeometryOf(read.geometry), &table[i]);
        // A fresh volume has records for the units before the data area only; the bad record is
        // not counted.
        EXPECT_EQ(read.records, g.firstDataUnit);
        ASSERT_EQ(read.badRecords.size(), 1u);
        CheckDisk(read, &report);
        ASSERT_EQ(report.findings.size(), 1u) << Describe(report.findings);
        // The index follows from the same fact: units 0 to firstDataUnit - 1 come first, so the
        // extra record stands at index firstDataUnit. Records are 516 bytes whatever the size of
        // the diskette's sectors.
        EXPECT_EQ(CheckFindingMessage(report.findings[0]),
                  "record " + std::to_string(g.firstDataUnit) + " at byte offset " +
                      std::to_string(g.firstDataUnit * 516) + " names sector " + std::to_string(g.totalUnits) +
                      ", outside 0-" + std::to_string(g.totalUnits - 1));
        std::remove(path.c_str());

        // A lost chain of the last two clusters, a changed entry 0, the last
        // cluster's units absent: found at the geometry's places, repaired clean.
        uint8_t* fat = disk.bytes.data() + static_cast<size_t>(g.firstFatUnit) * 512;
        // The last two clusters are used so that an error in the geometry's upper limit would show
        // as a link outside the table.
        FatSetIn(fat, g, g.lastCluster - 1, static_cast<uint16_t>(g.lastCluster));
        FatSetIn(fat, g, g.lastCluster, 0xFFF);
        // Any value but F00 plus the media byte will do: FF8 is used unless that is the right one,
        // as with media F8, and then FF9.
        FatSetIn(fat, g, 0, 0xFF8 == 0xF00 + g.media ? 0xFF9 : 0xFF8);
        // Both copies get the same damage; otherwise a difference between the tables would be
        // found as well.
        std::memcpy(disk.bytes.data() + second, fat, static_cast<size_t>(g.fatBytes));
        int firstUnit = static_cast<int>(ClusterFirstUnit(g, g.lastCluster - 1));
        // Makes the first cluster of the lost chain present and leaves the second absent, so that
        // the absent one is reported by itself.
        for (int u = firstUnit; u < firstUnit + g.unitsPerCluster; ++u) disk.state[u] = kSectorPresent;
        CheckDisk(disk, &report);
        // The absent sector is reported without a path, because the chain it lies in belongs to no
        // file.
        std::set<Expected> got, want = {{kCheckReservedEntry, "", 0},
                                        {kCheckLostClusters, "", g.lastCluster - 1},
                                        {kCheckAbsentSector, "", g.lastCluster}};
        for (const CheckFinding& f : report.findings) got.insert(Expected{f.kind, f.path, f.cluster});
        EXPECT_TRUE(got == want) << Describe(report.findings);
        for (const CheckFinding& f : report.findings) {
            std::string text = CheckFindingMessage(f);
            if (f.kind == kCheckReservedEntry) {
                char wanted[8];
                std::snprintf(wanted, sizeof wanted, "F%02X", g.media);
                EXPECT_NE(text.find(std::string("not ") + wanted), std::string::npos) << text;
            }
            if (f.kind == kCheckAbsentSector) {
                int last = static_cast<int>(ClusterFirstUnit(g, g.lastCluster));
                // The wording depends on how many units a cluster has: one, a pair joined by
                // "and", or a range. On the 720 KB diskette cluster 714 starts at 14 + 2 * 712 =
                // 1438, which gives "sectors 1438 and 1439 of".
                std::string units = g.unitsPerCluster == 1 ? "sector " + std::to_string(last) + " of"
                                    : g.unitsPerCluster == 2
                                        ? "sectors " + std::to_string(last) + " and " + std::to_string(last + 1) + " of"
                                        : "sectors " + std::to_string(last) + " to " +
                                              std::to_string(last + g.unitsPerCluster - 1) + " of";
                // rfind with position 0 can match only at the start, so this tests that the
                // message begins with the units.
                EXPECT_EQ(text.rfind(units, 0), 0u) << text;
            }
        }
        std::vector<RepairLine> lines;
        // One repair has to deal with all three damages, and the check after it must find nothing.
        EXPECT_EQ(RepairDisk(&disk, false, &lines), kVolumeRepaired);
        CheckDisk(disk, &report);
        EXPECT_TRUE(report.findings.empty()) << Describe(report.findings);
        EXPECT_EQ(FatGetIn(disk.bytes.data() + second, g, 0), 0xF00 + g.media) << "the second copy set too";
    }
}
