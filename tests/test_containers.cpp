// Diskette containers: recognition by content, the D88 sector mapping, the
// store reading and writing every container, and whole containers written.
#include "support.h"

#include <sys/stat.h>
#include <sys/time.h>

#include "image/byte_order.h"
#include "image/containers.h"
#include "volume/geometry.h"

namespace {

// The name must be one that StandardGeometryNamed knows, because its result is dereferenced
// without a check. The tests below pass names such as "720" and "1232".
const VolumeGeometry& Standard(const char* name)
{
    return StandardGeometryNamed(name)->geometry;
}

// A diskette of g's size: a boot sector with g's parameter block, and every
// other unit filled with bytes that tell the unit and the place in it.
Bytes DiskOf(const VolumeGeometry& g)
{
    Bytes disk(static_cast<size_t>(g.totalUnits) * 512);
    // Byte 3 of unit 2 gets 2 * 13 + 3 * 7 + 1 = 48. Neighbouring units differ by 13 at each
    // place, so a unit read from the wrong spot nearby shows up. The pattern comes round again
    // after 256 units.
    for (size_t i = 0; i < disk.size(); ++i) disk[i] = static_cast<uint8_t>(i / 512 * 13 + i % 512 * 7 + 1);
    // The pattern has to go from unit 0 before the boot fields are stored, so that the bytes that
    // none of them cover are zero and not leftovers of the fill.
    std::memset(disk.data(), 0, 512);
    disk[0] = 0xEB;
    disk[1] = 0x3C;
    disk[2] = 0x90;
    std::memcpy(disk.data() + 3, "MSDOS5.0", 8);
    StoreParameterBlock(g, disk.data());
    disk[510] = 0x55;
    disk[511] = 0xAA;
    return disk;
}

// Puts together an FDI file from the numbers as given, with no check that they agree, so callers
// can build broken headers too. The header must be at least 32 bytes, as the last field ends at
// byte 31.
Bytes Fdi(const Bytes& data, uint32_t header, uint32_t sectorSize, uint32_t spt, uint32_t heads, uint32_t cylinders)
{
    Bytes out(header, 0);
    Store32(out.data() + 4, 0x30);
    Store32(out.data() + 8, header);
    Store32(out.data() + 12, static_cast<uint32_t>(data.size()));
    Store32(out.data() + 16, sectorSize);
    Store32(out.data() + 20, spt);
    Store32(out.data() + 24, heads);
    Store32(out.data() + 28, cylinders);
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

// One D88 sector as it lies in a track.
struct D88Sector {
    // These four go into bytes 0 to 3 of the sector's header. TracksOf counts r from 1 and picks n
    // so that a sector holds 128 << n bytes, for example 3 for 1,024. The data length is stored
    // apart from n, so a test can make the two disagree.
    int c, h, r, n;
    Bytes data;
};

// A D88 file put together by hand, tracks in the order given; a track of
// no sectors is left absent (offset 0).
Bytes D88(const std::vector<std::vector<D88Sector>>& tracks, uint8_t media, uint8_t protect = 0, long table = 0x2B0)
{
    // The offset table starts at 0x20 with four bytes a track, so the default 0x2B0 gives (688 -
    // 32) / 4 = 164 slots and 0x2A0 gives 160. There must be no more tracks than slots. The zero
    // fill is what marks a skipped track as absent.
    Bytes out(static_cast<size_t>(table), 0);
    out[0x1A] = protect;
    out[0x1B] = media;
    for (size_t t = 0; t < tracks.size(); ++t) {
        if (tracks[t].empty()) continue;
        // Taken before the track's sectors are appended, so the file's present length is where the
        // track begins. In a default file the first track that has sectors gets 0x2B0.
        Store32(out.data() + 0x20 + 4 * t, static_cast<uint32_t>(out.size()));
        for (const D88Sector& s : tracks[t]) {
            uint8_t h[16] = {};
            h[0] = static_cast<uint8_t>(s.c);
            h[1] = static_cast<uint8_t>(s.h);
            h[2] = static_cast<uint8_t>(s.r);
            h[3] = static_cast<uint8_t>(s.n);
            // Each header repeats the number of sectors in its whole track, followed at byte 14 by
            // the length of its own data. With 16 bytes of header, a track of nine 512-byte
            // sectors takes 9 * 528 = 4,752 bytes.
            Store16(h + 4, static_cast<uint16_t>(tracks[t].size()));
            Store16(h + 14, static_cast<uint16_t>(s.data.size()));
            out.insert(out.end(), h, h + 16);
            out.insert(out.end(), s.data.begin(), s.data.end());
        }
    }
    // The total size is known once the last track is in, so this field is filled at the end. Tests
    // that cut or grow the result have to store it anew if it is to match.
    Store32(out.data() + 0x1C, static_cast<uint32_t>(out.size()));
    return out;
}

// The tracks of a diskette of spt sectors of size bytes, heads heads, with
// each track's sectors in the order rOrder gives.
std::vector<std::vector<D88Sector>> TracksOf(const Bytes& disk, int size, int spt, int heads, const std::vector<int>& rOrder)
{
    std::vector<std::vector<D88Sector>> tracks;
    int n = size == 1024 ? 3 : size == 512 ? 2 : size == 256 ? 1 : 0;
    // Whole tracks alone are counted: 737,280 bytes at 9 sectors of 512 make 160.
    int count = static_cast<int>(disk.size()) / (size * spt);
    for (int t = 0; t < count; ++t) {
        std::vector<D88Sector> track;
        for (int r : rOrder) {
            // The place on the disk comes from r and not from the position in rOrder. With 9
            // sectors a track, track 1 and r 3 give (9 + 2) * 512 = 5,632.
            size_t at = (static_cast<size_t>(t) * spt + r - 1) * size;
            // Tracks run head by head within a cylinder: with two heads, track 3 is cylinder 1
            // head 1. With one head the track number is the cylinder.
            track.push_back({t / heads, t % heads, r, n, Bytes(disk.begin() + at, disk.begin() + at + size)});
        }
        tracks.push_back(track);
    }
    return tracks;
}

// One file and the container it must be taken for; kContainerNone means it has to be refused.
struct RecogniseCase {
    const char* what;
    Bytes file;
    ImageContainer kind;
};

// Joins one whole record for each unit in the order given, duplicates included, and then adds tail
// stray bytes. The fill is the low byte of the unit number, so unit 1440 is filled with 0xA0.
Bytes RecordsOf(std::initializer_list<uint32_t> units, size_t tail = 0)
{
    Bytes out;
    for (uint32_t u : units) {
        Bytes r = Record(u, FilledSector(static_cast<uint8_t>(u)));
        out.insert(out.end(), r.begin(), r.end());
    }
    out.insert(out.end(), tail, 0x11);
    return out;
}

TEST(Containers, RecognisedByContentWithNearMissesRefused)
{
    const VolumeGeometry& g720 = Standard("720");
    Bytes flat = DiskOf(g720);
    Bytes zeros(737280, 0);
    Bytes offByOne = flat;
    offByOne.push_back(0);
    Bytes shortByOne(flat.begin(), flat.end() - 1);
    // 1,428 records of distinct units and a last one cut short: 737,280 bytes.
    Bytes recordsOfFlatSize;
    // 1,429 records of 516 bytes are 737,364 bytes, so the resize below takes 84 off and leaves
    // 432 of the last one. The file is then exactly as long as a flat 720 KB image, and its length
    // alone cannot tell the two apart.
    for (uint32_t u = 0; u < 1429; ++u) {
        Bytes r = Record(u, FilledSector(0xE5));
        recordsOfFlatSize.insert(recordsOfFlatSize.end(), r.begin(), r.end());
    }
    recordsOfFlatSize.resize(737280);
    // A diskette of 800 sectors: no standard size, but its boot sector says so.
    VolumeGeometry odd = Standard("720");
    // The changed geometry has to go through FinishGeometry before DiskOf sizes the disk by it.
    odd.totalSectors = 800;
    ASSERT_EQ(FinishGeometry(&odd).field, kGeometryFieldNone);
    Bytes oddFlat = DiskOf(odd);
    Bytes oddFlatWrongBlock = oddFlat;
    // Offset 19 is the 16-bit sector count of the parameter block. It now says one sector more
    // than the file holds, so the boot sector no longer vouches for the odd size.
    Store16(oddFlatWrongBlock.data() + 19, 801);

    Bytes fdi = Fdi(flat, 4096, 512, 9, 2, 80);
    Bytes fdiSizesApart = fdi;
    // The data size field claims 512 bytes more than follow the header.
    Store32(fdiSizesApart.data() + 12, 737280 + 512);
    Bytes fdiProductApart = fdi;
    // One head makes the product 512 * 9 * 1 * 80 = 368,640, half the data size. Header and data
    // sizes still add up to the file's length, so the geometry is the one thing wrong.
    Store32(fdiProductApart.data() + 24, 1);
    // A header size of 16 with the sizes still adding up to the file's.
    Bytes fdiShortHeader = Fdi(Bytes(flat.begin(), flat.end() - 16), 32, 512, 9, 2, 80);
    // The file is 32 + 737,264 = 737,296 bytes, and the fields now say 16 + 737,280, which is the
    // same sum. The size check passes, and the refusal has to come from a header too short for its
    // own 32 bytes of fields.
    Store32(fdiShortHeader.data() + 8, 16);
    Store32(fdiShortHeader.data() + 12, 737280);
    Bytes fdiReserved = fdi;
    fdiReserved[0] = 1;

    Bytes d88 = D88(TracksOf(flat, 512, 9, 2, {1, 2, 3, 4, 5, 6, 7, 8, 9}), kD88Media2DD);
    Bytes d88SizeApart = d88;
    Store32(d88SizeApart.data() + 0x1C, static_cast<uint32_t>(d88.size() - 1));
    Bytes d88Media = d88;
    d88Media[0x1B] = 0x50;
    Bytes d88CutTrack(d88.begin(), d88.end() - 1);
    // The size field is set to the shortened length, so that it agrees with the file and the case
    // tests the last sector running past the end, not a wrong size field.
    Store32(d88CutTrack.data() + 0x1C, static_cast<uint32_t>(d88CutTrack.size()));
    Bytes d88OldTable = D88(TracksOf(flat, 512, 9, 2, {1, 2, 3, 4, 5, 6, 7, 8, 9}), kD88Media2DD, 0, 0x2A0);
    Bytes d88TableTail = d88;  // unused entries set to the file's end, as some tools do
    // At 9 sectors a track the diskette fills slots 0 to 159, which leaves 160 to 163 of the 164
    // unused.
    for (int t = 160; t < 164; ++t) Store32(d88TableTail.data() + 0x20 + 4 * t, static_cast<uint32_t>(d88.size()));
    Bytes d88SharedTrack = d88;  // a track offset pointing at another track's bytes
    // Slot 1 gets the offset of slot 0, so both tracks claim the same sectors and a write to one
    // would change the other.
    Store32(d88SharedTrack.data() + 0x20 + 4 * 1, Load32(d88.data() + 0x20));

    Bytes cutRecord = RecordsOf({7});
    cutRecord.resize(300);

    const RecogniseCase cases[] = {
        {"empty file", {}, kContainerRecords},
        {"a record image of one record", RecordsOf({0}), kContainerRecords},
        {"a record image of one record cut short", cutRecord, kContainerRecords},
        {"records of units 0, 1439, 5759", RecordsOf({0, 1439, 5759}), kContainerRecords},
        {"a record of unit 5760", RecordsOf({0, 5760}), kContainerNone},
        {"a unit named twice", RecordsOf({3, 3}), kContainerNone},
        {"records of a flat size", recordsOfFlatSize, kContainerRecords},
        {"flat 720 KB", flat, kContainerFlat},
        {"flat 720 KB of zeros", zeros, kContainerFlat},
        {"flat one byte long", offByOne, kContainerNone},
        {"flat one byte short", shortByOne, kContainerNone},
        {"flat 800 sectors its boot sector gives", oddFlat, kContainerFlat},
        {"flat 800 sectors, the boot sector says 801", oddFlatWrongBlock, kContainerNone},
        {"FDI", fdi, kContainerFdi},
        {"FDI whose sizes do not add up", fdiSizesApart, kContainerNone},
        {"FDI whose geometry is not its data size", fdiProductApart, kContainerNone},
        {"FDI whose header is shorter than its fields", fdiShortHeader, kContainerNone},
        {"FDI whose reserved dword is not 0", fdiReserved, kContainerNone},
        {"D88", d88, kContainerD88},
        {"D88 whose size field disagrees", d88SizeApart, kContainerNone},
        {"D88 of an unknown media type", d88Media, kContainerNone},
        {"D88 whose last sector is cut", d88CutTrack, kContainerNone},
        {"D88 with a 160-track table", d88OldTable, kContainerD88},
        {"D88 whose unused tracks name the file's end", d88TableTail, kContainerD88},
        {"D88 whose tracks share bytes", d88SharedTrack, kContainerNone},
    };
    for (const RecogniseCase& c : cases) {
        SCOPED_TRACE(c.what);
        ContainerLayout layout;
        // -7 is neither a place in a file nor the -1 that stands for an absent unit. In the tests
        // that compare with -1, an entry that was left unset therefore fails.
        std::vector<int32_t> offsets(kMaxUnitCount, -7);
        EXPECT_EQ(RecogniseContainer(c.file.data(), static_cast<long>(c.file.size()), &layout, offsets.data()), c.kind);
        EXPECT_EQ(layout.kind, c.kind);
        // The separate check for record images must agree with the full recognition on each case,
        // refused files included.
        EXPECT_EQ(IsRecordImage(c.file.data(), static_cast<long>(c.file.size())), c.kind == kContainerRecords);
        if (c.kind == kContainerFlat || c.kind == kContainerFdi || c.kind == kContainerD88) {
            // Every unit the layout counts maps to bytes in the file.
            int present = 0;
            for (int u = 0; u < kMaxUnitCount; ++u) {
                if (offsets[static_cast<size_t>(u)] < 0) continue;
                ++present;
                // The whole 512 bytes must lie inside the file, not just their first byte; an
                // offset ending exactly at the file's end is allowed.
                EXPECT_LE(offsets[static_cast<size_t>(u)] + 512, static_cast<long>(c.file.size())) << u;
            }
            EXPECT_EQ(present, layout.unitsPresent);
        }
    }
}

// Unit u of the file as the offsets place it.
Bytes UnitAt(const Bytes& file, const std::vector<int32_t>& offsets, int u)
{
    // The unit must be present: a negative offset would put the range before the file's start.
    int32_t at = offsets[static_cast<size_t>(u)];
    return Bytes(file.begin() + at, file.begin() + at + 512);
}

TEST(Containers, D88SectorsArePlacedByTheirIdsNotTheirOrder)
{
    struct Case {
        const char* what;
        const char* geometry;
        int size, spt, heads;
        std::vector<int> rOrder;
        uint8_t media;
    } cases[] = {
        {"720 KB interleaved 1,3,5,7,9,2,4,6,8", "720", 512, 9, 2, {1, 3, 5, 7, 9, 2, 4, 6, 8}, kD88Media2DD},
        {"PC-98 1.23 MB, 1,024-byte sectors backwards", "1232", 1024, 8, 2, {8, 7, 6, 5, 4, 3, 2, 1}, kD88Media2HD},
        {"180 KB single-sided in a 2D file", "180", 512, 9, 1, {2, 1, 4, 3, 6, 5, 8, 7, 9}, kD88Media2D},
        {"1.44 MB in order", "1440", 512, 18, 2, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18}, kD88Media2HD},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const VolumeGeometry& g = Standard(c.geometry);
        Bytes disk = DiskOf(g);
        // The file holds the sectors in rOrder while their headers carry the real numbers. In the
        // interleaved case the second sector of track 0 is r 3, so its bytes belong to unit 2; a
        // reader going by position would hand them out as unit 1.
        Bytes file = D88(TracksOf(disk, c.size, c.spt, c.heads, c.rOrder), c.media);
        ContainerLayout layout;
        std::vector<int32_t> offsets(kMaxUnitCount, -7);
        ASSERT_EQ(RecogniseContainer(file.data(), static_cast<long>(file.size()), &layout, offsets.data()), kContainerD88);
        EXPECT_EQ(layout.sectorSize, c.size);
        EXPECT_EQ(layout.sectorsPerTrack, c.spt);
        EXPECT_EQ(layout.heads, c.heads);
        EXPECT_EQ(layout.diskBytes, disk.size());
        EXPECT_EQ(layout.unitsPresent, g.totalUnits);
        // Compares pointers: the layout must lead to the very entry of the standard table, not
        // just to one with equal numbers.
        EXPECT_EQ(ContainerStandardGeometry(layout), StandardGeometryNamed(c.geometry));
        for (int u = 0; u < g.totalUnits; ++u)
            ASSERT_EQ(UnitAt(file, offsets, u), Bytes(disk.begin() + 512 * u, disk.begin() + 512 * (u + 1))) << "unit " << u;
        // Units past the diskette's end must be marked absent, up to the largest number the map
        // can hold.
        for (int u = g.totalUnits; u < kMaxUnitCount; ++u) ASSERT_EQ(offsets[static_cast<size_t>(u)], -1) << u;
    }
}

TEST(Containers, D88SectorsAbsentSmallOrOddLeaveTheirUnitsAbsent)
{
    const VolumeGeometry& g = Standard("1232");
    Bytes disk = DiskOf(g);
    auto tracks = TracksOf(disk, 1024, 8, 2, {1, 2, 3, 4, 5, 6, 7, 8});
    // A PC-98 track 0 of 26 128-byte sectors (FM) in place of cylinder 0 head 0.
    tracks[0].clear();
    // These sectors are smaller than a 512-byte unit and differ in size from the rest of the disk.
    // All 16 units of the track are expected to be absent, while the layout's sector size stays
    // 1,024.
    for (int r = 1; r <= 26; ++r) tracks[0].push_back({0, 0, r, 0, Bytes(128, 0x77)});
    tracks[3].clear();                                    // cylinder 1 head 1 absent
    tracks[5].erase(tracks[5].begin() + 2);               // cylinder 2 head 1 lacks R 3
    // Index 4 is r 5. Its n still stands for 1,024 bytes, so header and data length contradict
    // each other, and the sector must be left out without the file being refused.
    tracks[6][4].data.resize(1000);                       // a data size field short of 1,024
    Bytes file = D88(tracks, kD88Media2HD);
    ContainerLayout layout;
    std::vector<int32_t> offsets(kMaxUnitCount, -7);
    ASSERT_EQ(RecogniseContainer(file.data(), static_cast<long>(file.size()), &layout, offsets.data()), kContainerD88);
    EXPECT_EQ(layout.sectorSize, 1024);
    std::vector<bool> absent(static_cast<size_t>(g.totalUnits), false);
    // Marks the two units of one 1,024-byte sector. Track 5, r 3 gives (5 * 8 + 2) * 2 = 84, so
    // units 84 and 85; track 6, r 5 gives 104 and 105.
    auto Absent = [&](int track, int r) {
        absent[static_cast<size_t>((track * 8 + r - 1) * 2)] = absent[static_cast<size_t>((track * 8 + r - 1) * 2 + 1)] = true;
    };
    for (int r = 1; r <= 8; ++r) Absent(0, r), Absent(3, r);
    Absent(5, 3);
    Absent(6, tracks[6][4].r);
    int present = 0;
    for (int u = 0; u < g.totalUnits; ++u) {
        if (absent[static_cast<size_t>(u)]) {
            EXPECT_EQ(offsets[static_cast<size_t>(u)], -1) << u;
            continue;
        }
        ++present;
        ASSERT_GE(offsets[static_cast<size_t>(u)], 0) << u;
        EXPECT_EQ(UnitAt(file, offsets, u), Bytes(disk.begin() + 512 * u, disk.begin() + 512 * (u + 1))) << u;
    }
    EXPECT_EQ(layout.unitsPresent, present);
    // The disk size counts what is there, not what the geometry could hold. Two tracks of 16 units
    // and two sectors of 2 are missing, so 2,464 - 36 = 2,428 units remain, or 1,243,136 bytes.
    EXPECT_EQ(layout.diskBytes, static_cast<uint64_t>(present) * 512);
}

class ContainerStoreTest : public TempDirTest {
protected:
    // The image is closed before the base class does its own clean-up. Most tests have closed it
    // by then, so the fixture relies on a second close doing no harm.
    void TearDown() override
    {
        CloseImageFile(&image_);
        TempDirTest::TearDown();
    }
    // Opens path into image_ and gives back OpenImageFile's result, 0 for success. The flag must
    // be set before opening, as it decides whether containers other than record images are
    // accepted. Error output is captured because many of these opens are meant to fail; the result
    // is kept aside so that the capture ends before returning.
    int OpenAny(const std::string& path, bool any = true)
    {
        image_.anyContainer = any;
        ::testing::internal::CaptureStderr();
        int rc = OpenImageFile(&image_, path.c_str());
        ::testing::internal::GetCapturedStderr();
        return rc;
    }
    // Shared by the helper and the tests, which use it again from one loop round to the next and
    // close it in between.
    ImageFile image_;
};

TEST_F(ContainerStoreTest, EveryContainerOfEveryStandardGeometryWrittenAndReadBack)
{
    int count;
    const StandardGeometry* table = StandardGeometries(&count);
    const ImageContainer kinds[] = {kContainerRecords, kContainerFlat, kContainerFdi, kContainerD88};
    for (int i = 0; i < count; ++i) {
        const VolumeGeometry& g = table[i].geometry;
        Bytes disk = DiskOf(g);
        // Records keep only what is present: every third unit is left out.
        std::vector<bool> present(static_cast<size_t>(g.totalUnits), true);
        // Leaves out units 5, 8, 11 and so on. The same list goes to all four kinds, but the
        // checks below expect gaps in the record image alone.
        for (int u = 5; u < g.totalUnits; u += 3) present[static_cast<size_t>(u)] = false;
        for (ImageContainer kind : kinds) {
            SCOPED_TRACE(std::string(table[i].name) + " " + ContainerName(kind));
            std::string path = Path("disk.img");
            ASSERT_EQ(WriteContainerFile(path.c_str(), kind, disk.data(), present, g), 0);
            // The part file used while writing must not be left behind after a success.
            EXPECT_FALSE(std::filesystem::exists(path + ".zobrel-part"));
            ASSERT_EQ(OpenAny(path), 0);
            ASSERT_EQ(ImageContainerKind(&image_), kind);
            EXPECT_STREQ(ImageContainerName(&image_), ContainerName(kind));
            // A record image has no fixed disk size, so it reports 0; the others report the full
            // size.
            EXPECT_EQ(ImageDiskBytes(&image_), kind == kContainerRecords ? 0u : disk.size());
            if (kind != kContainerRecords) {
                EXPECT_EQ(ContainerStandardGeometry(*ImageContainerLayout(&image_)), &table[i]);
            }
            if (kind == kContainerFdi) {
                EXPECT_EQ(Load32(ReadWholeFile(path).data() + 4), g.bytesPerSector == 1024 ? 0x90u : 0x30u);
                // For 720 KB this is 1,440 / (9 * 2) = 80.
                EXPECT_EQ(ImageContainerLayout(&image_)->cylinders, g.totalSectors / (g.sectorsPerTrack * g.heads));
            }
            if (kind == kContainerD88) {
                EXPECT_EQ(ImageContainerLayout(&image_)->d88Media, D88MediaOf(g));
            }
            uint8_t unit[512];
            for (int u = 0; u < g.totalUnits; ++u) {
                bool held = kind != kContainerRecords || present[static_cast<size_t>(u)];
                // A unit left out of a record image must give an error when read, not a sector of
                // zeros.
                ASSERT_EQ(ReadSector(&image_, static_cast<uint32_t>(u), unit), held ? 0 : 1) << u;
                if (held) {
                    ASSERT_EQ(0, std::memcmp(unit, disk.data() + 512 * u, 512)) << u;
                }
            }
            EXPECT_EQ(ReadSector(&image_, static_cast<uint32_t>(g.totalUnits), unit), 1);
            // The bool counts as 1 when the last unit was left out. A 720 KB record image lacks
            // unit 1,439, since 5 + 3 * 478 = 1,439, and so its highest is 1,438; the other kinds
            // report 1,439.
            EXPECT_EQ(ImageHighestUnit(&image_), g.totalUnits - 1 - (kind == kContainerRecords && !present.back()));
            CloseImageFile(&image_);
        }
    }
}

TEST_F(ContainerStoreTest, TheDefaultStoreRefusesEveryOtherContainer)
{
    const VolumeGeometry& g = Standard("720");
    Bytes disk = DiskOf(g);
    std::vector<bool> present(static_cast<size_t>(g.totalUnits), true);
    for (ImageContainer kind : {kContainerFlat, kContainerFdi, kContainerD88}) {
        SCOPED_TRACE(ContainerName(kind));
        std::string path = Path("disk.img");
        ASSERT_EQ(WriteContainerFile(path.c_str(), kind, disk.data(), present, g), 0);
        EXPECT_EQ(OpenAny(path, false), 1);
        long record;
        uint32_t unit;
        EXPECT_EQ(ImageRefusedRecord(&image_, &record, &unit), 1);
        // Without the any-container flag the kind stays at records even though the file was
        // refused, so the kind alone does not tell whether an open succeeded.
        EXPECT_EQ(ImageContainerKind(&image_), kContainerRecords);
        // Asked for, it opens.
        EXPECT_EQ(OpenAny(path, true), 0);
        EXPECT_EQ(ImageContainerKind(&image_), kind);
        CloseImageFile(&image_);
    }
    // As a record image its first four bytes would name unit 0x33333333, far past the highest
    // allowed, and 1,000 bytes are not a whole number of sectors either.
    WriteWholeFile(Path("none.img"), Bytes(1000, 0x33));
    EXPECT_EQ(OpenAny(Path("none.img"), true), 1);
    EXPECT_EQ(ImageContainerKind(&image_), kContainerNone);
    // A file that cannot be opened leaves no finding of an earlier open.
    EXPECT_EQ(OpenAny(Path("disk.img"), true), 0);
    EXPECT_EQ(OpenAny(Path("absent.img"), true), 1);
    EXPECT_EQ(ImageContainerKind(&image_), kContainerRecords);
    EXPECT_EQ(ImageDiskBytes(&image_), 0u);
}

TEST_F(ContainerStoreTest, RecordsNameEveryUnitOfTheLargestDiskette)
{
    // Each file must give the same result with and without the flag. The refused record counts
    // from 0 and is the one where the fault shows: for units 4000, 1, 4000 it is record 2, the
    // second naming, not record 0.
    struct Case {
        const char* what;
        Bytes file;
        int result;
        int highest;
        long refusedRecord;
        uint32_t refusedUnit;
    } cases[] = {
        {"empty", {}, 0, -1, -1, 0},
        {"units 3 and 1440", RecordsOf({3, 1440}), 0, 1440, -1, 0},
        {"unit 5759", RecordsOf({5759, 0}), 0, 5759, -1, 0},
        {"unit 5760", RecordsOf({2, 5760}), 1, -1, 1, 5760},
        {"unit 4000 twice", RecordsOf({4000, 1, 4000}), 1, -1, 2, 4000},
    };
    for (bool any : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (any ? " (any container)" : ""));
            WriteWholeFile(Path("r.sav"), c.file);
            EXPECT_EQ(OpenAny(Path("r.sav"), any), c.result);
            long record = -1;
            uint32_t unit = 0;
            EXPECT_EQ(ImageRefusedRecord(&image_, &record, &unit), c.result);
            if (c.result == 0) {
                EXPECT_EQ(ImageHighestUnit(&image_), c.highest);
                EXPECT_EQ(ImageContainerKind(&image_), kContainerRecords);
            } else {
                EXPECT_EQ(record, c.refusedRecord);
                EXPECT_EQ(unit, c.refusedUnit);
                // With the flag set, a bad record image has been tried as all the kinds and ends
                // as none of them; without it, the kind stays at records.
                EXPECT_EQ(ImageContainerKind(&image_), any ? kContainerNone : kContainerRecords);
            }
            CloseImageFile(&image_);
        }
    }
    // A new record may name any unit of the largest diskette, and no further.
    WriteWholeFile(Path("r.sav"), {});
    ASSERT_EQ(OpenAny(Path("r.sav"), false), 0);
    EXPECT_EQ(WriteSector(&image_, 5759, FilledSector(4).data()), 0);
    EXPECT_EQ(WriteSector(&image_, 5760, FilledSector(4).data()), 1);
    CloseImageFile(&image_);
    // The file holds the one good record and nothing else, so the refused write to unit 5760 left
    // no bytes behind.
    EXPECT_EQ(ReadWholeFile(Path("r.sav")), Record(5759, FilledSector(4)));
}

// Writes go in place at the unit's bytes, whatever the container; a unit
// the container does not hold takes no write.
TEST_F(ContainerStoreTest, WritesGoInPlaceAndNowhereElse)
{
    const VolumeGeometry& g = Standard("1232");
    Bytes disk = DiskOf(g);
    std::vector<bool> present(static_cast<size_t>(g.totalUnits), true);
    // A D88 whose cylinder 1 head 0 is absent.
    auto tracks = TracksOf(disk, 1024, 8, 2, {1, 4, 7, 2, 5, 8, 3, 6});
    // Track 2 at 16 units a track holds units 32 to 47, and the D88 case below expects writes to
    // 32, 33 and 47 to be refused.
    tracks[2].clear();
    Bytes d88 = D88(tracks, kD88Media2HD);
    Bytes flat;
    ASSERT_EQ(BuildContainer(kContainerFlat, disk.data(), present, g, &flat), 0);
    Bytes fdi;
    ASSERT_EQ(BuildContainer(kContainerFdi, disk.data(), present, g, &fdi), 0);
    struct Case {
        const char* what;
        Bytes file;
        // Null for D88, whose units follow the sector order and have no simple formula.
        long (*offset)(int unit);  // where the unit's bytes lie
        std::vector<uint32_t> refused;
    } cases[] = {
        {"flat", flat, [](int u) { return 512L * u; }, {2464, 2465, 5759}},
        {"FDI", fdi, [](int u) { return 4096L + 512L * u; }, {2464, 5759}},
        {"D88", d88, nullptr, {32, 33, 47, 2464}},
    };
    const uint32_t written[] = {0, 1, 2, 3, 100, 2463};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string path = Path("w.img");
        WriteWholeFile(path, c.file);
        ASSERT_EQ(OpenAny(path), 0);
        // D88: unit u's bytes as the store places them, checked against the file.
        std::vector<long> at(static_cast<size_t>(g.totalUnits));
        for (int u = 0; u < g.totalUnits; ++u) {
            // For D88 the store's own answer is taken over, and the comparison of the whole file
            // at the end relies on it. The units written below avoid the absent track, so no entry
            // of an absent unit is used.
            at[static_cast<size_t>(u)] = c.offset ? c.offset(u) : SectorDataOffset(&image_, static_cast<uint32_t>(u));
            if (c.offset) {
                ASSERT_EQ(SectorDataOffset(&image_, static_cast<uint32_t>(u)), at[static_cast<size_t>(u)]);
            }
        }
        // This copy gets the same 512 bytes as each accepted write. Comparing all of it with the
        // file at the end shows both that the writes landed and that no other byte changed.
        Bytes expected = c.file;
        for (uint32_t u : written) {
            SectorData data = FilledSector(static_cast<uint8_t>(0x40 + u));
            ASSERT_EQ(WriteSector(&image_, u, data.data()), 0) << u;
            std::memcpy(expected.data() + at[u], data.data(), 512);
            uint8_t back[512];
            ASSERT_EQ(ReadSector(&image_, u, back), 0);
            EXPECT_EQ(0, std::memcmp(back, data.data(), 512));
        }
        // 5759 is a valid unit number for the store but lies past this diskette. These containers
        // cannot grow as a record image does, so the write must fail.
        for (uint32_t u : c.refused) EXPECT_EQ(WriteSector(&image_, u, FilledSector(1).data()), 1) << u;
        // A batch of neighbouring units, then a barrier.
        EXPECT_EQ(BeginImageBatch(&image_), 1);
        // Neighbouring units need not be neighbours in the file. In the D88, units 200 to 207 are
        // r 5 to 8 of track 12, which lie at places 5, 8, 3 and 6 of the track, so the batch has
        // to cope with jumps both ways.
        for (uint32_t u = 200; u < 210; ++u) {
            SectorData data = FilledSector(static_cast<uint8_t>(u));
            ASSERT_EQ(WriteSector(&image_, u, data.data()), 0);
            std::memcpy(expected.data() + at[u], data.data(), 512);
        }
        EXPECT_EQ(EndImageBatch(&image_), 0);
        // The counter runs on across images and cases, so the checks compare with its value at
        // this point. The first barrier after the writes adds one, and the second has nothing to
        // flush and must add none.
        long barriers = ImageFaultPlan.barriers;
        EXPECT_EQ(ImageBarrier(&image_), 0);
        EXPECT_EQ(ImageFaultPlan.barriers, barriers + 1);
        EXPECT_EQ(ImageBarrier(&image_), 0);
        EXPECT_EQ(ImageFaultPlan.barriers, barriers + 1) << "nothing written since";
        CloseImageFile(&image_);
        EXPECT_EQ(ReadWholeFile(path), expected);
    }
}

TEST_F(ContainerStoreTest, AWriteProtectedD88OpensReadOnly)
{
    const VolumeGeometry& g = Standard("720");
    Bytes disk = DiskOf(g);
    Bytes file = D88(TracksOf(disk, 512, 9, 2, {1, 2, 3, 4, 5, 6, 7, 8, 9}), kD88Media2DD, 0x10);
    WriteWholeFile(Path("p.d88"), file);
    ASSERT_EQ(OpenAny(Path("p.d88")), 0);
    EXPECT_TRUE(ImageContainerLayout(&image_)->writeProtected);
    uint8_t unit[512];
    EXPECT_EQ(ReadSector(&image_, 9, unit), 0);
    // Opening and reading succeed, so the protection must show at the write, which also has to
    // leave the file's bytes as they were.
    EXPECT_EQ(WriteSector(&image_, 9, FilledSector(1).data()), 1);
    CloseImageFile(&image_);
    EXPECT_EQ(ReadWholeFile(Path("p.d88")), file);
}

TEST_F(ContainerStoreTest, AFlatImageChangedElsewhereRefusesWrites)
{
    const VolumeGeometry& g = Standard("1440");
    Bytes disk = DiskOf(g);
    std::vector<bool> present(static_cast<size_t>(g.totalUnits), true);
    for (ImageContainer kind : {kContainerFlat, kContainerFdi, kContainerD88}) {
        SCOPED_TRACE(ContainerName(kind));
        std::string path = Path("c.img");
        ASSERT_EQ(WriteContainerFile(path.c_str(), kind, disk.data(), present, g), 0);
        ASSERT_EQ(OpenAny(path), 0);
        ASSERT_EQ(WriteSector(&image_, 1, FilledSector(1).data()), 0);
        ImageOperationDone(&image_);
        // Another program writes the file: a new time stamp.
        Bytes other = ReadWholeFile(path);
        // One byte changes and the length stays the same, so the file's size cannot give the
        // change away.
        other[600] ^= 0xFF;
        WriteWholeFile(path, other);
        // A fixed time far from the present makes the stamp differ for certain, even if both
        // writes fall within one tick of the file system's clock.
        struct timeval later[2] = {{2000000000, 0}, {2000000000, 0}};
        ASSERT_EQ(utimes(path.c_str(), later), 0);
        EXPECT_EQ(WriteSector(&image_, 2, FilledSector(2).data()), 1);
        EXPECT_TRUE(ImageChangedElsewhere(&image_));
        CloseImageFile(&image_);
        // The file must still be as the other program left it: the refused write may not have put
        // any part of unit 2 over it.
        EXPECT_EQ(ReadWholeFile(path), other);
    }
}

// Peers: mkfs.fat makes flat images we recognise; mtools reads ours.
bool HaveTool(const char* name)
{
    // Asks the shell, whose exit status is 0 when the tool is found. The name goes into the
    // command line as it is, so it must be a plain word.
    return std::system((std::string("command -v ") + name + " >/dev/null 2>&1").c_str()) == 0;
}

TEST_F(ContainerStoreTest, FlatImagesOfMkfsFatAreRecognised)
{
    if (!HaveTool("mkfs.fat")) GTEST_SKIP() << "no mkfs.fat";
    struct Case {
        const char* options;
        long bytes;
    } cases[] = {
        {"1440", 1474560},                                   // a standard size
        {"-f 2 -r 112 -s 2 -g 2/9 -M 0xF9 720", 737280},
        {"-f 2 -r 192 -s 1 -S 1024 -g 2/8 -M 0xFE 1232", 1261568},
        {"-f 2 -r 224 -s 1 -g 2/15 -M 0xF9 1200", 1228800},
        {"800", 819200},                                     // its boot sector gives the size
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options);
        std::string path = Path("mkfs.img");
        // mkfs.fat -C creates the file itself and will not do so over an existing one, so the last
        // round's image has to go first.
        std::filesystem::remove(path);
        std::string command = "mkfs.fat -C " + path + " " + c.options + " >/dev/null 2>&1";
        ASSERT_EQ(std::system(command.c_str()), 0);
        Bytes file = ReadWholeFile(path);
        // The size given to mkfs.fat is in blocks of 1,024 bytes, so 800 makes 819,200.
        ASSERT_EQ(static_cast<long>(file.size()), c.bytes);
        ContainerLayout layout;
        // The map of units is optional: with a null pointer just the layout is filled.
        EXPECT_EQ(RecogniseContainer(file.data(), static_cast<long>(file.size()), &layout, nullptr), kContainerFlat);
        EXPECT_EQ(layout.diskBytes, static_cast<uint64_t>(c.bytes));
    }
}

TEST_F(ContainerStoreTest, MtoolsReadsTheFlatAndFdiImagesWeWrite)
{
    if (!HaveTool("minfo") || !HaveTool("mdir")) GTEST_SKIP() << "no mtools";
    for (const char* name : {"720", "1440", "1232", "360"}) {
        SCOPED_TRACE(name);
        const VolumeGeometry& g = Standard(name);
        Bytes disk = DiskOf(g);
        // Both tables' first entries (media byte, end of chain) and an empty root.
        for (int copy = 0; copy < 2; ++copy) {
            uint8_t* fat = disk.data() + static_cast<size_t>(g.firstFatUnit + copy * g.fatUnits) * 512;
            // The fill pattern of DiskOf would read as nonsense cluster chains, so both tables are
            // cleared, which marks the clusters as free. With media byte 0xF9 the first three
            // bytes F9 FF FF are the 12-bit entries 0xFF9 and 0xFFF.
            std::memset(fat, 0, static_cast<size_t>(g.fatUnits) * 512);
            fat[0] = static_cast<uint8_t>(g.media);
            fat[1] = fat[2] = 0xFF;
        }
        // A directory entry that starts with a zero byte ends the listing, so mdir sees an empty
        // root instead of entries made of the pattern.
        std::memset(disk.data() + static_cast<size_t>(g.rootFirstUnit) * 512, 0, static_cast<size_t>(g.rootUnits) * 512);
        std::vector<bool> present(static_cast<size_t>(g.totalUnits), true);
        ASSERT_EQ(WriteContainerFile(Path("f.img").c_str(), kContainerFlat, disk.data(), present, g), 0);
        ASSERT_EQ(WriteContainerFile(Path("f.fdi").c_str(), kContainerFdi, disk.data(), present, g), 0);
        // In mtools, @@ and a number after the file name give the byte where the disk begins. The
        // FDI header written here is 4,096 bytes long, so mtools steps over it and finds the boot
        // sector.
        for (std::string target : {Path("f.img"), Path("f.fdi") + "@@4096"}) {
            std::string out = Path("minfo.txt");
            // The variable makes mtools skip some of its checks on the boot sector, and :: names
            // the image given with -i. Error output goes to the same file, so a failed comparison
            // below can print what minfo said.
            std::string command = "MTOOLS_SKIP_CHECK=1 minfo -i '" + target + "' :: >" + out + " 2>&1";
            EXPECT_EQ(std::system(command.c_str()), 0) << target;
            Bytes text = ReadWholeFile(out);
            std::string said(text.begin(), text.end());
            EXPECT_NE(said.find("sectors per track: " + std::to_string(g.sectorsPerTrack)), std::string::npos) << said;
            EXPECT_NE(said.find("sector size: " + std::to_string(g.bytesPerSector)), std::string::npos) << said;
            // Listing the root makes mtools go beyond the boot sector; the exit status is what
            // counts here, so the output is dropped.
            command = "MTOOLS_SKIP_CHECK=1 mdir -i '" + target + "' :: >/dev/null 2>&1";
            EXPECT_EQ(std::system(command.c_str()), 0) << target;
        }
    }
}

}  // namespace
