// Damaged metadata: allocation over two table copies that disagree or lack sectors, the boot sector's layout, and files that are no image.
#include "support.h"

#include "disk/check.h"
#include "disk/disk_copy.h"
#include "image/byte_order.h"
#include "volume/volume.h"

namespace {

// Offsets of the boot sector's parameter block, as the cases change them.
constexpr int kBpbBytesPerSector = 11;
// This field and the media byte are one byte wide; the others are two bytes, low byte first, and
// are changed with Store16. The size given in a GeometryCase must match.
constexpr int kBpbSectorsPerCluster = 13;
constexpr int kBpbReservedSectors = 14;
constexpr int kBpbRootEntries = 17;
constexpr int kBpbTotalSectors16 = 19;
constexpr int kBpbMedia = 21;
constexpr int kBpbSectorsPerTable = 22;

// A table copy's three sectors, by the clusters it allocates (each its own one-cluster chain).
struct TableCopy {
    // Clusters not named here get entry 0, which means free.
    std::vector<int> used;
    // A false entry leaves that sector's record out of the image, whatever used says about the
    // clusters it covers.
    bool present[3];
};

// Packs the whole 12-bit table first and cuts it afterwards, because entries cross the sector
// edges: entry 341 starts in byte 511 and ends in byte 512.
std::array<SectorData, 3> TableSectors(const std::vector<int>& used)
{
    uint8_t table[kFatBytes] = {};
    // Entries 0 and 1 are reserved and stand for no cluster; the low byte of entry 0 repeats the
    // media byte, 0xF9.
    FatSetIn(table, 0, 0xFF9);
    FatSetIn(table, 1, 0xFFF);
    for (int c : used) FatSetIn(table, c, EndOfChain);
    std::array<SectorData, 3> sectors;
    for (int i = 0; i < 3; ++i) std::memcpy(sectors[i].data(), table + 512 * i, 512);
    return sectors;
}

// The image holds table sectors only, 1 to 3 for the first copy and 4 to 6 for the second. It has
// no boot sector and no root directory records, and the tests rely on it opening all the same.
Bytes TwoCopies(const TableCopy& first, const TableCopy& second)
{
    std::vector<std::pair<uint32_t, SectorData>> records;
    std::array<SectorData, 3> a = TableSectors(first.used), b = TableSectors(second.used);
    for (int i = 0; i < 3; ++i)
        if (first.present[i]) records.push_back({static_cast<uint32_t>(kFatFirstSector + i), a[static_cast<size_t>(i)]});
    for (int i = 0; i < 3; ++i)
        if (second.present[i]) records.push_back({static_cast<uint32_t>(kFatSecondCopySector + i), b[static_cast<size_t>(i)]});
    return Records(records);
}

// Both ends are included: Range(2, 5) gives four clusters. With to below from the result is empty.
std::vector<int> Range(int from, int to)
{
    std::vector<int> r;
    for (int c = from; c <= to; ++c) r.push_back(c);
    return r;
}

// Keeps one volume for the tests about allocation. The geometry tests further down use a local
// Volume instead and leave this one alone.
class TableCopiesTest : public TempDirTest {
protected:
    void TearDown() override
    {
        // Closed before the base class tears down the directory the image lies in. Tests that have
        // closed vol_ themselves come here too, so closing twice has to work.
        CloseImage(&vol_);
        TempDirTest::TearDown();
    }
    // Writes the image and opens it. The choice of copies is set after InitVolume and before
    // OpenImage, so that it is in force while the image is opened.
    void Open(const Bytes& image, bool both)
    {
        std::string path = Path("copies.sav");
        WriteWholeFile(path, image);
        InitVolume(&vol_);
        ReadBothTableCopies(&vol_, both);
        ::testing::internal::CaptureStderr();
        ASSERT_EQ(OpenImage(&vol_, path.c_str()), kVolumeOk);
        ::testing::internal::GetCapturedStderr();
    }
    std::vector<int> FreeClusters()
    {
        std::vector<int> free;
        // Each search starts just past the last find, so the list is ascending and has no cluster
        // twice. After cluster 714 the search starts at 715 and must give 0, or the loop would not
        // end.
        for (int c = FindFreeCluster(&vol_); c != 0; c = FindFreeClusterFrom(&vol_, c + 1)) free.push_back(c);
        return free;
    }
    Volume vol_;
};

constexpr bool kAll[3] = {true, true, true};

// Each case states the result three ways, because the first free cluster, the count and the raw
// table entry can go wrong separately.
struct CopiesCase {
    const char* name;
    TableCopy first;
    TableCopy second;
    bool both;                // read as zobrel-cli does, or as the window program's design says
    int firstFree;            // what FindFreeCluster gives
    int freeCount;            // CountFreeClusters, which must agree with the search
    uint16_t entry2;          // FatGet(2): the table follows the first copy where it is present
};

TEST_F(TableCopiesTest, AllocationLeavesAloneWhatEitherCopyHoldsOrNoCopyKnows)
{
    // Counts start from the 713 data clusters. Holes in each: 2, 4, 6 and 3, 5, 7 together hold
    // six, so 8 is the first free and 707 remain. With the first sector absent from both copies, 2
    // to 341 are 340 unknown clusters, and the two held at 400 and 401 leave 371.
    const CopiesCase cases[] = {
        {"copies agree", {Range(2, 5), {true, true, true}}, {Range(2, 5), {true, true, true}}, true, 6, 709, 0xFFF},
        {"the second holds more (a crash after the first freed them)", {Range(2, 3), {true, true, true}},
         {Range(2, 9), {true, true, true}}, true, 10, 705, 0xFFF},
        {"the first holds more (a crash after it allocated)", {Range(2, 9), {true, true, true}},
         {Range(2, 3), {true, true, true}}, true, 10, 705, 0xFFF},
        {"holes in each", {{2, 4, 6}, {true, true, true}}, {{3, 5, 7}, {true, true, true}}, true, 8, 707, 0xFFF},
        {"the first copy's first sector absent: the second speaks for it", {{}, {false, true, true}},
         {Range(2, 20), {true, true, true}}, true, 21, 694, 0xFFF},
        {"the second copy absent: the first alone", {Range(2, 5), {true, true, true}}, {Range(2, 50), {false, false, false}},
         true, 6, 709, 0xFFF},
        {"the first sector absent from both copies: clusters 2-341 unknown", {Range(400, 401), {false, true, true}},
         {Range(400, 401), {false, true, true}}, true, 342, 713 - 340 - 2, 0},
        {"the middle sector absent from both: 341-682 unknown, 341 and 682 straddling", {{}, {true, false, true}},
         {{}, {true, false, true}}, true, 2, 713 - 342, 0},
        {"every table sector absent (an empty image)", {{}, {false, false, false}}, {{}, {false, false, false}}, true, 0, 0, 0},
        // The window program's design: the first copy alone, an absent sector free.
        {"window program: the second copy is never read", {Range(2, 3), {true, true, true}},
         {Range(2, 9), {true, true, true}}, false, 4, 711, 0xFFF},
        {"window program: an absent first-copy sector is free", {{}, {false, true, true}},
         {Range(2, 20), {true, true, true}}, false, 2, 713, 0},
        {"window program: an empty image is all free", {{}, {false, false, false}}, {{}, {false, false, false}}, false, 2,
         713, 0},
    };
    for (const CopiesCase& c : cases) {
        SCOPED_TRACE(c.name);
        Open(TwoCopies(c.first, c.second), c.both);
        EXPECT_EQ(FindFreeCluster(&vol_), c.firstFree);
        EXPECT_EQ(CountFreeClusters(&vol_), c.freeCount);
        // Walks the search over the whole disk, so a count that uses another rule than the search
        // shows up here.
        EXPECT_EQ(static_cast<int>(FreeClusters().size()), c.freeCount);
        // In an unknown sector the entry reads 0, the same as free, though allocation must not
        // touch the cluster. FatGet alone therefore does not tell whether a cluster may be taken.
        EXPECT_EQ(FatGet(&vol_, 2), c.entry2);
        // The next round writes the same path and initialises vol_ again, so the image has to be
        // closed first.
        CloseImage(&vol_);
    }
}

TEST_F(TableCopiesTest, NoClusterEitherCopyHoldsIsEverHandedOut)
{
    // Random copies against the plain rule: free only where every copy present says free.
    uint32_t seed = 12345;
    // The comma operator steps the seed first and then gives 15 of its upper bits. The fixed seed
    // makes each run draw the same tables, so a failing round can be repeated.
    auto next = [&seed] { return seed = seed * 1103515245u + 12345u, (seed >> 16) & 0x7FFF; };
    for (int round = 0; round < 40; ++round) {
        TableCopy first{{}, {true, true, true}}, second{{}, {true, true, true}};
        for (int c = kFirstDataCluster; c <= kLastDataCluster; ++c) {
            // Each copy gets its own draw, about one in three, so rounds mix clusters held by both
            // copies, by one and by none. About four in nine stay free.
            if (next() % 3 == 0) first.used.push_back(c);
            if (next() % 3 == 0) second.used.push_back(c);
        }
        Open(TwoCopies(first, second), true);
        // Indexed by cluster number, with the two reserved entries included, so no offset is
        // needed.
        std::vector<bool> used(kFatEntryCount, false);
        for (int c : first.used) used[static_cast<size_t>(c)] = true;
        for (int c : second.used) used[static_cast<size_t>(c)] = true;
        int expected = 0;
        for (int c = kFirstDataCluster; c <= kLastDataCluster; ++c) expected += used[static_cast<size_t>(c)] ? 0 : 1;
        std::vector<int> free = FreeClusters();
        for (int c : free) ASSERT_FALSE(used[static_cast<size_t>(c)]) << "round " << round << " cluster " << c;
        // The loop above shows that no held cluster was given out; with the list free of repeats,
        // an equal count shows that no free one was missed.
        EXPECT_EQ(static_cast<int>(free.size()), expected) << "round " << round;
        CloseImage(&vol_);
    }
}

TEST_F(TableCopiesTest, ASectorNoCopyHoldsIsNeverWrittenAsFreeSpace)
{
    // Sectors 2 and 5 absent; the first copy is written back, the unknown sector stays absent.
    Open(TwoCopies({{2}, {true, false, true}}, {{2}, {true, false, true}}), true);
    // Leaving out the unknown sector counts as success, not as a failed write.
    ASSERT_EQ(WriteTableCopies(&vol_), 0);
    // A negative map entry means the image has no record for that sector. Writing one would turn
    // unknown clusters into entries that read as free.
    EXPECT_LT(vol_.image.SectorMap[2], 0);
    EXPECT_LT(vol_.image.SectorMap[5], 0);
    EXPECT_GE(vol_.image.SectorMap[1], 0);
    EXPECT_GE(vol_.image.SectorMap[4], 0);
    CloseImage(&vol_);
    // Opened again, the clusters it covers are still held.
    InitVolume(&vol_);
    ReadBothTableCopies(&vol_, true);
    ::testing::internal::CaptureStderr();
    ASSERT_EQ(OpenImage(&vol_, Path("copies.sav").c_str()), kVolumeOk);
    ::testing::internal::GetCapturedStderr();
    // The absent sectors cover clusters 341 to 682. Cluster 341 has only half its entry in the
    // sector that is present, so it counts as unknown and the search goes on to 683.
    EXPECT_EQ(FindFreeClusterFrom(&vol_, 341), 683);
}

// The counterpart of the test above: here one copy does know the missing sector, so writing must
// add a record for it to the first copy.
TEST_F(TableCopiesTest, AFirstCopySectorTakenFromTheSecondIsWrittenBack)
{
    Open(TwoCopies({{}, {false, true, true}}, {Range(2, 20), {true, true, true}}), true);
    ASSERT_EQ(WriteTableCopies(&vol_), 0);
    // Read while the volume is still open, so the table must have reached the file without waiting
    // for CloseImage.
    Bytes image = ReadWholeFile(Path("copies.sav"));
    ASSERT_GE(vol_.image.SectorMap[1], 0);
    // A record is 516 bytes, a 4-byte sector number and 512 bytes of data, and SectorMap gives its
    // place in the file. Entries 2 to 20 end at byte 31, well inside this one sector.
    const uint8_t* written = image.data() + 516 * vol_.image.SectorMap[1] + 4;
    for (int c = 2; c <= 20; ++c) EXPECT_EQ(FatGetFrom(written, c), EndOfChain) << c;
}

// ---- the boot sector's geometry ----------------------------------------------

struct GeometryCase {
    const char* name;
    int offset;             // a byte changed in a fresh boot sector, -1 none
    int size;               // 1 or 2 bytes
    uint32_t value;
    bool present;           // false: no record of sector 0 at all
    GeometryField refused;  // kGeometryFieldNone: the image opens
    uint32_t found;         // what the refusal names
    GeometrySource source;  // where an opened image's geometry came from
    int rootEntries;        // the root it then has
    int firstDataUnit;      // and where its data begins
};

// The image's own boot sector places everything; one that makes no sense is
// refused rather than read at guessed places; without one, a record image
// reads as the 720 KB diskette but takes no change.
TEST_F(TableCopiesTest, TheBootSectorGivesTheGeometryOrTheImageIsRefused)
{
    // Data begins after the reserved sectors, two tables and the root: 1 + 2 * 3 + 7 = 14, as 112
    // entries of 32 bytes fill 7 sectors. With 224 entries it is 21, with 9 sectors a table 26.
    // Three table sectors hold 1,024 entries, too few for 1,426 clusters or for the 1,433 of a
    // 2,880-sector disk.
    const GeometryCase cases[] = {
        {"a fresh format", -1, 1, 0, true, kGeometryFieldNone, 0, kGeometryFromBootSector, 112, 14},
        {"224 root entries", kBpbRootEntries, 2, 224, true, kGeometryFieldNone, 0, kGeometryFromBootSector, 224, 21},
        {"9 sectors a table", kBpbSectorsPerTable, 2, 9, true, kGeometryFieldNone, 0, kGeometryFromBootSector, 112, 26},
        {"4 reserved sectors", kBpbReservedSectors, 2, 4, true, kGeometryFieldNone, 0, kGeometryFromBootSector, 112, 17},
        {"media F0", kBpbMedia, 1, 0xF0, true, kGeometryFieldNone, 0, kGeometryFromBootSector, 112, 14},
        {"one sector a cluster: 1,426 clusters in 3 table sectors", kBpbSectorsPerCluster, 1, 1, true,
         kGeometrySectorsPerTable, 3, kGeometryFromBootSector, 0, 0},
        {"2880 sectors in 3 table sectors", kBpbTotalSectors16, 2, 2880, true, kGeometrySectorsPerTable, 3,
         kGeometryFromBootSector, 0, 0},
        {"1024-byte sectors: 112 entries are 3.5 sectors", kBpbBytesPerSector, 2, 1024, true, kGeometryRootEntries, 112,
         kGeometryFromBootSector, 0, 0},
        {"media F7", kBpbMedia, 1, 0xF7, true, kGeometryMediaByte, 0xF7, kGeometryFromBootSector, 0, 0},
        {"no record of sector 0", -1, 1, 0, false, kGeometryFieldNone, 0, kGeometryFromFallback, 112, 14},
    };
    for (const GeometryCase& c : cases) {
        SCOPED_TRACE(c.name);
        DiskCopy disk;
        // Formatted anew for each case, so that exactly one field differs from a good boot sector.
        FormatDisk(&disk, Geometry720K(), nullptr, 1, 0, 0);
        uint8_t* boot = disk.bytes.data();
        // An offset of -1 means no change and must not be used as an index.
        if (c.offset >= 0 && c.size == 1) boot[c.offset] = static_cast<uint8_t>(c.value);
        if (c.offset >= 0 && c.size == 2) Store16(boot + c.offset, static_cast<uint16_t>(c.value));
        // Only the state is changed; RecordsForPresent then writes no record for the sector,
        // whatever its bytes hold.
        if (!c.present) disk.state[0] = kSectorAbsent;
        std::string path = Path("geometry.sav");
        WriteWholeFile(path, RecordsForPresent(disk));
        Volume vol;
        InitVolume(&vol);
        // Must come between InitVolume and OpenImage: the geometry is settled during the open.
        SettleGeometryOnOpen(&vol, true, nullptr);
        VolumeResult opened = OpenImage(&vol, path.c_str());
        EXPECT_EQ(vol.geometryRefused.field, c.refused);
        GeometryFinding why;
        // A refused image has no geometry to compare, so the case ends once the field and the
        // value found are checked.
        if (c.refused != kGeometryFieldNone) {
            EXPECT_EQ(opened, kVolumeImageBad);
            EXPECT_EQ(vol.geometryRefused.found, c.found);
            continue;
        }
        ASSERT_EQ(opened, kVolumeOk);
        EXPECT_EQ(vol.geometrySource, c.source);
        EXPECT_EQ(vol.geometry.rootEntries, c.rootEntries);
        EXPECT_EQ(vol.geometry.firstDataUnit, c.firstDataUnit);
        // The loaded root must have the size the geometry says, not the usual 112 slots.
        EXPECT_EQ(vol.folder.entryCount, c.rootEntries);
        // Only a geometry the boot sector gave is one to write by.
        EXPECT_EQ(CheckGeometryWritable(&vol, &why) == kVolumeOk, c.source == kGeometryFromBootSector);
        CloseImage(&vol);
    }
}

TEST_F(TableCopiesTest, ABootSectorOfZerosIsNone)
{
    DiskCopy disk;
    FormatDisk(&disk, Geometry720K(), nullptr, 1, 0, 0);
    // Clears sector 0 alone. Its record stays in the image, unlike the case above where the record
    // is missing, yet both must end in the fallback geometry.
    std::memset(disk.bytes.data(), 0, kSectorSize);
    std::string path = Path("zeros.sav");
    WriteWholeFile(path, RecordsForPresent(disk));
    Volume vol;
    InitVolume(&vol);
    SettleGeometryOnOpen(&vol, true, nullptr);
    ASSERT_EQ(OpenImage(&vol, path.c_str()), kVolumeOk);
    EXPECT_EQ(vol.geometrySource, kGeometryFromFallback);
    GeometryFinding why;
    // Opening for reading works, but the check before a change refuses and names the missing boot
    // sector as the reason.
    EXPECT_EQ(CheckGeometryWritable(&vol, &why), kVolumeImageBad);
    EXPECT_EQ(why.field, kGeometryNoBootSector);
    CloseImage(&vol);
}

// Without the setting (the window program), every image is the 720 KB diskette.
TEST_F(TableCopiesTest, WithoutSettlingEveryImageIsTheFixedDiskette)
{
    DiskCopy disk;
    FormatDisk(&disk, Geometry720K(), nullptr, 1, 0, 0);
    // The same change that gives a root of 224 entries in the geometry test. Here
    // SettleGeometryOnOpen is not called, so the boot sector has no say.
    Store16(disk.bytes.data() + kBpbRootEntries, 224);
    std::string path = Path("fixed.sav");
    WriteWholeFile(path, RecordsForPresent(disk));
    Volume vol;
    InitVolume(&vol);
    ASSERT_EQ(OpenImage(&vol, path.c_str()), kVolumeOk);
    EXPECT_EQ(vol.geometry.rootEntries, 112);
    EXPECT_EQ(vol.geometry.totalUnits, 1440);
    CloseImage(&vol);
}

// ---- files that are no image --------------------------------------------------

struct KindCase {
    const char* name;
    Bytes content;
    ImageFileKind kind;
    ImageFileFacts facts;     // compared for every kind but kImageFileRecords
};

// The sectors follow one another without record headers: 1,440 times 512 is 737,280 bytes.
Bytes FlatDiskette()
{
    DiskCopy disk;
    FormatDisk(&disk, Geometry720K(), nullptr, 7, 0, 0);
    return disk.bytes;
}

// The same disk as FlatDiskette, but in records, so the two differ in the form of the file and not
// in what it holds.
Bytes RecordImage()
{
    DiskCopy disk;
    FormatDisk(&disk, Geometry720K(), nullptr, 7, 0, 0);
    return RecordsForPresent(disk);
}

TEST_F(TableCopiesTest, CheckKnowsWhatIsNoSectorRecordImage)
{
    Bytes random(5000);
    uint32_t seed = 99;
    // Takes the top byte of each new seed. The seed is fixed, so the stray-record count expected
    // below holds on every run.
    for (uint8_t& b : random) b = static_cast<uint8_t>((seed = seed * 1664525u + 1013904223u) >> 24);
    std::string textString = "Dear diary,\nToday the disk image was a letter.\n";
    Bytes text(textString.begin(), textString.end());
    Bytes flatOther = FlatDiskette();
    Store16(flatOther.data() + kBpbRootEntries, 224);
    // Grown with zeros to 2,880 sectors of 512 bytes; this flat image must be recognised as one,
    // but not as the 720 KB diskette.
    flatOther.resize(1474560, 0);
    Bytes oneBadRecord = RecordImage();
    oneBadRecord[516] = 0x9F;  // the second record names sector 0x..9F01 or so: outside the disk
    // With 0x9F before it and 0x01 after it, the sector number lies far above 1,439 whichever byte
    // comes first.
    oneBadRecord[517] = 0x86;
    oneBadRecord[518] = 0x01;
    Bytes twice = RecordImage();
    Bytes again = RecordImage();
    // Inserts from a second vector, since a vector may not be given a range of its own elements to
    // insert.
    twice.insert(twice.end(), again.begin(), again.end());
    // A partial record at the end counts as one: 5,000 bytes are nine records of 516 and 356 bytes
    // more, so 10, and the 47 bytes of text make 1. In both files every record is a stray, which
    // is what sets them apart from an image with one bad record.
    const KindCase cases[] = {
        {"a record image", RecordImage(), kImageFileRecords, {}},
        {"a record image with one bad record", oneBadRecord, kImageFileRecords, {}},
        {"a record image with every sector twice", twice, kImageFileRecords, {}},
        {"a flat 720 KB diskette", FlatDiskette(), kImageFileFlat, {737280, true, 0, 0}},
        {"a flat 1.44 MB diskette", flatOther, kImageFileFlat, {1474560, false, 0, 0}},
        {"an empty file", {}, kImageFileEmpty, {0, false, 0, 0}},
        {"text", text, kImageFileNoImage, {static_cast<long>(text.size()), false, 1, 1}},
        {"random bytes", random, kImageFileNoImage, {5000, false, 10, 10}},
    };
    for (const KindCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = Path("kind.sav");
        WriteWholeFile(path, c.content);
        DiskCopy disk;
        DiskFileWhy unread;
        // Reading has to succeed even for text or an empty file; the verdict comes from
        // RecogniseImageFile, which takes the disk read here together with the path.
        ASSERT_EQ(ReadDamagedRecordImage(path.c_str(), &disk, &unread), kVolumeOk);
        ImageFileFacts facts;
        EXPECT_EQ(RecogniseImageFile(path.c_str(), disk, &facts), c.kind);
        // Record images carry no expected facts in the table, so only their kind is compared.
        if (c.kind != kImageFileRecords) {
            EXPECT_EQ(facts.size, c.facts.size);
            EXPECT_EQ(facts.diskette, c.facts.diskette);
            EXPECT_EQ(facts.strayRecords, c.facts.strayRecords);
            EXPECT_EQ(facts.records, c.facts.records);
        }
    }
}

}  // namespace
