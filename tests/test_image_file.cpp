// The sector-record image file: opening and the sector map, sector reads and writes, failed appends.
#include "support.h"

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Fixture for tests on a single image file. The tests work on the inherited vol.image, and path_
// keeps the name of the file behind it, so that a test can read the raw bytes back and compare
// them with what the image reports.
class ImageFileTest : public TempDirTest {
protected:
    // Opens raw bytes as the image file; returns the result and the standard error text.
    int Open(const Bytes& content, std::string* errors = nullptr)
    {
        // Each call uses the same name and overwrites the file, so a test that loops over cases
        // closes the image before it calls Open again.
        path_ = Path("image.sav");
        WriteWholeFile(path_, content);
        ::testing::internal::CaptureStderr();
        int rc = OpenImageFile(&vol.image, path_.c_str());
        // The capture ends before the result is judged, on failure as on success. Google Test
        // allows one standard error capture at a time, so one left running would abort the next.
        std::string text = ::testing::internal::GetCapturedStderr();
        if (errors) *errors = text;
        return rc;
    }
    void TearDown() override
    {
        // This also runs after tests that have closed the image themselves, so it relies on a
        // second close doing nothing. It comes before the base class's teardown, while the
        // fixture's directory is still in use.
        CloseImageFile(&vol.image);
        TempDirTest::TearDown();
    }
    std::string path_;
};

struct OpenCase {
    const char* what;
    Bytes content;
    int result;
    // For a refused file this is the number of records accepted before the bad one: sector 2
    // followed by 5760 gives 1.
    int records;                                       // NextRecordIndex after the scan
    // Looked at when the open succeeds; -1 stands for a sector without a record. The refused cases
    // leave it empty.
    std::vector<std::pair<uint32_t, int32_t>> mapped;  // sector -> record index
    const char* errors;
};

Bytes Concat(std::initializer_list<Bytes> parts)
{
    Bytes all;
    for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

TEST_F(ImageFileTest, OpenBuildsTheSectorMap)
{
    SectorData a = FilledSector(0xAA);
    // A record starts with its sector number, low byte first: 0x80 + 0x16 * 256 = 128 + 5632 =
    // 5760, one more than the highest number accepted.
    Bytes header5760 = {0x80, 0x16, 0x00, 0x00};
    // The cases fix where a record begins to count. Two stray bytes are less than a 4-byte header
    // and are ignored, while a header with 100 of its 512 data bytes takes a record index. A bad
    // number is refused from its header alone, and a sector may appear once, even if both copies
    // hold the same data.
    const OpenCase cases[] = {
        {"empty file", {}, 0, 0, {{0, -1}, {1439, -1}}, "Initializing.\n"},
        {"two records and two stray bytes", Concat({Record(3, a), Record(9, a), Bytes{1, 2}}), 0, 2,
         {{3, 0}, {9, 1}, {0, -1}}, "Initializing.\n"},
        {"records out of sector order", Concat({Record(100, a), Record(0, a)}), 0, 2, {{100, 0}, {0, 1}},
         "Initializing.\n"},
        {"short last record is counted", Concat({Record(5, a), Bytes{7, 0, 0, 0}, Bytes(100, 0x11)}), 0, 2,
         {{5, 0}, {7, 1}}, "Initializing.\n"},
        {"units past the 720 KB diskette", Concat({Record(2, a), Record(1440, a), Record(5759, a)}), 0, 3,
         {{2, 0}, {1440, 1}, {5759, 2}, {1439, -1}}, "Initializing.\n"},
        {"unit 5760", Concat({Record(2, a), Record(5760, a)}), 1, 1, {},
         "Initializing.\nBad virtual floppy disk file.\n"},
        {"sector 0xFFFFFFFF", Record(0xFFFFFFFFu, a), 1, 0, {}, "Initializing.\nBad virtual floppy disk file.\n"},
        {"same sector twice with the same data", Concat({Record(8, a), Record(8, a)}), 1, 1, {},
         "Initializing.\nBad virtual floppy disk file.\n"},
        {"header 5760 alone", header5760, 1, 0, {}, "Initializing.\nBad virtual floppy disk file.\n"},
    };
    for (const OpenCase& c : cases) {
        SCOPED_TRACE(c.what);
        std::string errors;
        EXPECT_EQ(Open(c.content, &errors), c.result);
        EXPECT_EQ(errors, c.errors);
        EXPECT_EQ(vol.image.NextRecordIndex, c.records);
        if (c.result == 0) {
            EXPECT_NE(vol.image.handle, nullptr);
            // The map goes from sector number to position in the file, so sector 100 stored first
            // has index 0 and sector 0 stored second has index 1.
            for (const auto& m : c.mapped) EXPECT_EQ(vol.image.SectorMap[m.first], m.second) << "sector " << m.first;
        } else {
            EXPECT_EQ(vol.image.handle, nullptr);
        }
        CloseImageFile(&vol.image);
    }
}

TEST_F(ImageFileTest, MissingFileCannotBeOpened)
{
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(OpenImageFile(&vol.image, Path("absent.sav").c_str()), 1);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Initializing.\nCan't open virtual floppy disk file.\n");
    EXPECT_EQ(vol.image.handle, nullptr);
    // Opening must not create the file; a mistyped name would otherwise leave an empty image
    // behind.
    EXPECT_FALSE(std::filesystem::exists(Path("absent.sav")));
}

TEST_F(ImageFileTest, FirstWriteOfAnEmptyImage)
{
    ASSERT_EQ(Open({}), 0);
    uint8_t buffer[512];
    // A sector without a record is an error to read; it does not read as zeros.
    EXPECT_EQ(ReadSector(&vol.image, 0, buffer), 1);
    SectorData data = FilledSector(0x5A);
    EXPECT_EQ(WriteSector(&vol.image, 1439, data.data()), 0);
    Bytes file = ReadWholeFile(path_);
    // The file is read while the image is still open, so a write outside a batch must have reached
    // it by the time WriteSector returns. One record is 4 + 512 = 516 bytes.
    ASSERT_EQ(file.size(), 516u);
    // Sector 1439 is 0x059F, stored low byte first. Although it is the last sector of a 720 KB
    // diskette it gets record 0, because records are placed in order of arrival.
    EXPECT_EQ(Bytes(file.begin(), file.begin() + 4), (Bytes{0x9F, 0x05, 0x00, 0x00}));
    EXPECT_EQ(vol.image.SectorMap[1439], 0);
    EXPECT_EQ(vol.image.NextRecordIndex, 1);
    EXPECT_EQ(ReadSector(&vol.image, 1439, buffer), 0);
    EXPECT_EQ(0, std::memcmp(buffer, data.data(), 512));
}

TEST_F(ImageFileTest, RewritingAPresentSectorStaysInPlace)
{
    ASSERT_EQ(Open(Concat({Record(4, FilledSector(1)), Record(2, FilledSector(2))})), 0);
    SectorData data = FilledSector(9);
    EXPECT_EQ(WriteSector(&vol.image, 4, data.data()), 0);
    Bytes file = ReadWholeFile(path_);
    // Still two records: a second record for sector 4 would be a duplicate, which the next open
    // refuses.
    ASSERT_EQ(file.size(), 2 * 516u);
    EXPECT_EQ(RecordOrder(file), (std::vector<uint32_t>{4, 2}));
    EXPECT_EQ(file[4], 9);
    // The first data byte of record 1, the neighbour, which the rewrite of record 0 must leave
    // alone.
    EXPECT_EQ(file[516 + 4], 2);
}

TEST_F(ImageFileTest, ASectorWriteCanTearOnlyAcrossTheHostBoundaryInItsRecord)
{
    // Record r's data start at 516r + 4: the host boundary falls 508 - 4r
    // bytes into them (r below 127), and record 127's data start on one.
    struct Case {
        const char* what;
        uint32_t sector;
        // An empty list means that the old and new contents are equal, so there is nothing to
        // tear.
        std::vector<int> changed;  // byte offsets in the sector
        // True when changed bytes lie on both sides of the boundary. In record 0, byte 507 is at
        // file offset 511 and byte 508 at 512, so a change to both spans two host sectors. Record
        // 127's data start at 516 * 127 + 4 = 65536 = 128 * 512 and fill exactly one.
        bool canTear;
    } cases[] = {
        {"record 0, bytes before the boundary", 0, {0, 100, 507}, false},
        {"record 0, bytes after the boundary", 0, {508, 511}, false},
        {"record 0, bytes on both sides", 0, {507, 508}, true},
        {"record 1, bytes on both sides", 1, {503, 504}, true},
        {"record 1, bytes at 504 and after", 1, {504, 511}, false},
        {"record 127, data on a host sector", 127, {0, 511}, false},
        {"nothing changed", 1, {}, false},
        {"an absent sector", 200, {0, 511}, false},
    };
    std::vector<std::pair<uint32_t, SectorData>> sectors;
    // Sectors 0 to 127 are stored in order, so sector s is record s and the offsets in the cases
    // hold. Sector 200 stays absent.
    for (uint32_t s = 0; s < 128; ++s) sectors.push_back({s, FilledSector(static_cast<uint8_t>(s))});
    ASSERT_EQ(Open(Records(sectors)), 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SectorData before = FilledSector(static_cast<uint8_t>(c.sector));
        SectorData after = before;
        // Flipping all bits guarantees that the byte differs from the old one, whatever the fill
        // value.
        for (int i : c.changed) after[static_cast<size_t>(i)] ^= 0xFF;
        EXPECT_EQ(SectorWriteCanTear(&vol.image, c.sector, before.data(), after.data()), c.canTear);
    }
}

TEST_F(ImageFileTest, AppendsGoAfterTheLastRecordNotTheFileEnd)
{
    // Two stray bytes after one record: the next record is written over them.
    ASSERT_EQ(Open(Concat({Record(3, FilledSector(1)), Bytes{0xEE, 0xEE}})), 0);
    // The file is 518 bytes long here, but the new record belongs at 516 * 1. Written at the
    // file's end it would start two bytes late, and a later scan would read its header from the
    // wrong place.
    EXPECT_EQ(WriteSector(&vol.image, 6, FilledSector(6).data()), 0);
    Bytes file = ReadWholeFile(path_);
    EXPECT_EQ(file.size(), 2 * 516u);
    EXPECT_EQ(RecordOrder(file), (std::vector<uint32_t>{3, 6}));
}

TEST_F(ImageFileTest, ShortLastRecordIsCompletedInPlace)
{
    // The file is 516 + 4 + 100 = 620 bytes: sector 7 owns record 1, but 412 of its data bytes are
    // missing.
    ASSERT_EQ(Open(Concat({Record(5, FilledSector(1)), Bytes{7, 0, 0, 0}, Bytes(100, 0x11)})), 0);
    uint8_t buffer[512];
    std::memset(buffer, 0x77, sizeof buffer);
    // The sector is in the map, yet its data are incomplete, so the read fails instead of
    // returning 100 good bytes and a remainder of something else.
    EXPECT_EQ(ReadSector(&vol.image, 7, buffer), 1);
    // An append now lands at 516 * 2, beyond the present end of the file.
    EXPECT_EQ(WriteSector(&vol.image, 9, FilledSector(9).data()), 0);
    EXPECT_EQ(ReadWholeFile(path_).size(), 3 * 516u);
    // Sector 7 already has record 1, so this fills in its data at 516 + 4 and adds no record; the
    // order below stays 5, 7, 9.
    EXPECT_EQ(WriteSector(&vol.image, 7, FilledSector(7).data()), 0);
    EXPECT_EQ(ReadSector(&vol.image, 7, buffer), 0);
    // The last byte lies past the 100 that were there before, so it shows that the whole sector
    // was written.
    EXPECT_EQ(buffer[511], 7);
    Bytes file = ReadWholeFile(path_);
    EXPECT_EQ(RecordOrder(file), (std::vector<uint32_t>{5, 7, 9}));
}

TEST_F(ImageFileTest, OutOfRangeAndAbsentSectors)
{
    ASSERT_EQ(Open(Record(0, FilledSector(1))), 0);
    uint8_t buffer[512];
    std::memset(buffer, 0x33, sizeof buffer);
    // 1440 is a number the image accepts but has no record for; 5760 and 0xFFFFFFFF are outside
    // the accepted range. All of them give the same result.
    EXPECT_EQ(ReadSector(&vol.image, 1440, buffer), 1);
    EXPECT_EQ(ReadSector(&vol.image, 5760, buffer), 1);
    EXPECT_EQ(ReadSector(&vol.image, 0xFFFFFFFFu, buffer), 1);
    EXPECT_EQ(ReadSector(&vol.image, 1, buffer), 1);
    // A failed read leaves the caller's buffer as it was.
    EXPECT_EQ(buffer[0], 0x33);
    EXPECT_EQ(WriteSector(&vol.image, 5760, FilledSector(2).data()), 1);
    EXPECT_EQ(WriteSector(&vol.image, 0xFFFFFFFFu, FilledSector(2).data()), 1);
    EXPECT_EQ(ReadWholeFile(path_).size(), 516u);
    // A refused write must not use up a record index, or the next append would leave a gap.
    EXPECT_EQ(vol.image.NextRecordIndex, 1);
}

TEST_F(ImageFileTest, ClosingTwiceIsHarmless)
{
    ASSERT_EQ(Open({}), 0);
    CloseImageFile(&vol.image);
    CloseImageFile(&vol.image);
    EXPECT_EQ(vol.image.handle, nullptr);
    uint8_t buffer[512];
    // After the close the image refuses both reads and writes, instead of using a handle that is
    // gone.
    EXPECT_EQ(ReadSector(&vol.image, 0, buffer), 1);
    EXPECT_EQ(WriteSector(&vol.image, 0, buffer), 1);
}

// A failed append leaves neither a half record nor a map entry behind.
TEST_F(ImageFileTest, FailedAppendIsWithdrawn)
{
    struct FailCase {
        const char* what;
        long failWriteAt;   // 1 = the header, 2 = the data
        // How many bytes of the failing write still reach the file before it reports the error.
        long partialBytes;
    };
    const FailCase cases[] = {
        {"header not written", 1, 0},
        {"header written in part", 1, 2},
        {"data not written", 2, 0},
        {"data written in part", 2, 300},
    };
    Bytes start = Record(3, FilledSector(3));
    for (const FailCase& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(Open(start), 0);
        // The reset comes after the open and before the plan is set, so that write 1 is the header
        // of the append below.
        ImageFaultsReset();
        ImageFaultPlan.failWriteAt = c.failWriteAt;
        ImageFaultPlan.partialBytes = c.partialBytes;
        EXPECT_EQ(WriteSector(&vol.image, 10, FilledSector(10).data()), 1);
        // Clears the fault, so that the later append can succeed.
        ImageFaultsReset();
        EXPECT_EQ(vol.image.SectorMap[10], -1);
        EXPECT_EQ(vol.image.NextRecordIndex, 1);
        // In the last case 4 + 300 bytes had already reached the file, making it 820 bytes long;
        // it must be back at 516.
        EXPECT_EQ(ReadWholeFile(path_), start);
        // The image goes on working: the next append takes the withdrawn place.
        EXPECT_EQ(WriteSector(&vol.image, 11, FilledSector(11).data()), 0);
        CloseImageFile(&vol.image);
        ::testing::internal::CaptureStderr();
        // Opening again rebuilds the map from the file, so the checks below do not rest on what
        // memory still holds.
        ASSERT_EQ(OpenImageFile(&vol.image, path_.c_str()), 0);
        ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(vol.image.SectorMap[10], -1);
        EXPECT_EQ(vol.image.SectorMap[11], 1);
        CloseImageFile(&vol.image);
    }
}

// A read error while the headers are scanned is no end of file: the open
// fails, since a short map would let the next append overwrite a live record.
TEST_F(ImageFileTest, ReadErrorDuringTheScanFailsTheOpen)
{
    Bytes start = Concat({Record(3, FilledSector(3)), Record(5, FilledSector(5)), Record(7, FilledSector(7))});
    // The reads a clean open makes: the file's bytes, then the end of the file.
    path_ = Path("image.sav");
    WriteWholeFile(path_, start);
    ImageFaultsReset();
    ::testing::internal::CaptureStderr();
    ASSERT_EQ(OpenImageFile(&vol.image, path_.c_str()), 0);
    ::testing::internal::GetCapturedStderr();
    // Taken before the close, so that it counts the reads of the open alone.
    long reads = ImageFaultPlan.reads;
    CloseImageFile(&vol.image);
    // With a count of zero the loop below would not run, and the test would pass without checking
    // anything.
    ASSERT_GE(reads, 1);
    // Fails each read of the open in turn. The last one matters too: it would have met the end of
    // the file, and an error there must not pass for that end.
    for (long k = 1; k <= reads; ++k) {
        SCOPED_TRACE(k);
        path_ = Path("image.sav");
        WriteWholeFile(path_, start);
        ImageFaultsReset();
        ImageFaultPlan.failReadAt = k;
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(OpenImageFile(&vol.image, path_.c_str()), 1);
        ::testing::internal::GetCapturedStderr();
        ImageFaultsReset();
        EXPECT_EQ(vol.image.handle, nullptr);
        // The failed open leaves nothing to write through, so sector 9 cannot land on one of the
        // three records.
        EXPECT_EQ(WriteSector(&vol.image, 9, FilledSector(9).data()), 1);
        EXPECT_EQ(ReadWholeFile(path_), start);
    }
}

// Opened for reading only, the image takes no write, in place or appended.
TEST_F(ImageFileTest, ReadOnlyOpenRefusesEveryWrite)
{
    path_ = Path("image.sav");
    Bytes start = Record(3, FilledSector(3));
    WriteWholeFile(path_, start);
    ::testing::internal::CaptureStderr();
    ASSERT_EQ(OpenImageFileReadOnly(&vol.image, path_.c_str()), 0);
    ::testing::internal::GetCapturedStderr();
    uint8_t buffer[512];
    EXPECT_EQ(ReadSector(&vol.image, 3, buffer), 0);
    EXPECT_EQ(buffer[0], 3);
    // Sector 3 has a record, so this would be a rewrite in place; sector 9 on the next line would
    // be an append. The two are refused alike.
    EXPECT_EQ(WriteSector(&vol.image, 3, FilledSector(4).data()), 1);
    EXPECT_EQ(WriteSector(&vol.image, 9, FilledSector(9).data()), 1);
    EXPECT_EQ(vol.image.NextRecordIndex, 1);
    CloseImageFile(&vol.image);
    EXPECT_EQ(ReadWholeFile(path_), start);
}

// A failed in-place write is reported, and reads then give what the file
// holds, the bytes that reached it included: reads come from memory, which
// must not keep bytes the file did not take.
TEST_F(ImageFileTest, FailedInPlaceWriteIsReported)
{
    for (long partial : {0L, 100L}) {
        SCOPED_TRACE(partial);
        ASSERT_EQ(Open(Concat({Record(3, FilledSector(3)), Record(5, FilledSector(5))})), 0);
        ImageFaultsReset();
        // A rewrite in place writes the data without the header, so the first write is already the
        // data.
        ImageFaultPlan.failWriteAt = 1;
        ImageFaultPlan.partialBytes = partial;
        EXPECT_EQ(WriteSector(&vol.image, 3, FilledSector(4).data()), 1);
        ImageFaultsReset();
        // The record was there before the write, so its map entry stays; a failed append loses its
        // entry instead.
        EXPECT_EQ(vol.image.SectorMap[3], 0);
        Bytes file = ReadWholeFile(path_);
        uint8_t buffer[512];
        ASSERT_EQ(ReadSector(&vol.image, 3, buffer), 0);
        EXPECT_EQ(Bytes(buffer, buffer + 512), Bytes(file.begin() + 4, file.begin() + 516));
        // With 100 bytes taken, the sector starts with 100 new bytes and goes on with old ones;
        // with none taken it is all old. Byte 511 is old in both cases.
        EXPECT_EQ(buffer[0], partial > 0 ? 4 : 3);
        EXPECT_EQ(buffer[511], 3);
        EXPECT_EQ(WriteSector(&vol.image, 3, FilledSector(4).data()), 0);
        ASSERT_EQ(ReadSector(&vol.image, 3, buffer), 0);
        EXPECT_EQ(buffer[511], 4);
        // File offset 515 is 4 + 511, the last data byte of record 0.
        EXPECT_EQ(ReadWholeFile(path_)[515], 4);
        CloseImageFile(&vol.image);
    }
}

}  // namespace

namespace {

// Fixture for tests that gather writes between BeginImageBatch and EndImageBatch. The teardown
// ends the batch before it closes the image, since a failed ASSERT can leave a test in the middle
// of one. It also runs when a test has ended its batch already, or has opened the image in a child
// process alone.
class ImageBatchTest : public TempDirTest {
protected:
    void TearDown() override
    {
        EndImageBatch(&vol.image);
        CloseImageFile(&vol.image);
        TempDirTest::TearDown();
    }
};

// A file-size limit makes the host refuse to grow the file, as a full disk does.
struct FileSizeLimit {
    struct rlimit old;
    void (*oldHandler)(int);
    explicit FileSizeLimit(rlim_t bytes)
    {
        getrlimit(RLIMIT_FSIZE, &old);
        // By default SIGXFSZ kills a process that writes past the limit. Ignored, it lets the
        // write fail with an error that the image code can report.
        oldHandler = signal(SIGXFSZ, SIG_IGN);
        // Lowers the soft limit and keeps the hard one, so that the destructor may raise the soft
        // limit again without privileges.
        struct rlimit small = {bytes, old.rlim_max};
        setrlimit(RLIMIT_FSIZE, &small);
    }
    ~FileSizeLimit()
    {
        // The limit goes up before the old handler returns, so at no moment can the small limit
        // meet a signal that kills. Both settings hold for the whole process, so the object should
        // live no longer than the writes it is meant for.
        setrlimit(RLIMIT_FSIZE, &old);
        signal(SIGXFSZ, oldHandler);
    }
};

TEST_F(ImageBatchTest, BatchedAppendsArriveTogether)
{
    std::string path = Path("batch.sav");
    WriteWholeFile(path, Record(0, FilledSector(1)));
    ::testing::internal::CaptureStderr();
    ASSERT_EQ(OpenImageFile(&vol.image, path.c_str()), 0);
    ::testing::internal::GetCapturedStderr();
    BeginImageBatch(&vol.image);
    for (uint32_t s : {20u, 21u, 22u}) ASSERT_EQ(WriteSector(&vol.image, s, FilledSector(static_cast<uint8_t>(s)).data()), 0);
    uint8_t buffer[512];
    ASSERT_EQ(ReadSector(&vol.image, 21, buffer), 0);  // reading sees what the batch holds
    EXPECT_EQ(buffer[0], 21);
    ASSERT_EQ(EndImageBatch(&vol.image), 0);
    // Sector 0 was in the file before the batch; the batch's records follow it in the order of the
    // WriteSector calls.
    EXPECT_EQ(RecordOrder(ReadWholeFile(path)), (std::vector<uint32_t>{0, 20, 21, 22}));
}

// The file takes a batch's writes in the order they were made, whatever
// gathers them: a process that ends right after its k-th write leaves the
// file with exactly the writes up to the k-th. Here appends, then rewrites
// of two present sectors that follow each other, then an append again.
TEST_F(ImageBatchTest, ACrashLeavesExactlyTheWritesUpToIt)
{
    std::string path = Path("order.sav");
    Bytes start = Records({{3, FilledSector(3)}, {4, FilledSector(4)}});
    struct Write {
        long offset;
        Bytes bytes;
    };
    // Cuts the 4-byte sector number off the front of a whole record; the zero fill behind it is
    // dropped.
    auto header = [](uint32_t sector) {
        Bytes r = Record(sector, FilledSector(0));
        return Bytes(r.begin(), r.begin() + 4);
    };
    auto data = [](uint8_t value) {
        SectorData d = FilledSector(value);
        return Bytes(d.begin(), d.end());
    };
    // The writes the image store makes, in order: 20's header and data at
    // the end, 3's data in place, 4 in place with its header (it follows 3),
    // then 21's header and data.
    Bytes record4 = header(4);
    Bytes c = data(0xC4);
    record4.insert(record4.end(), c.begin(), c.end());
    // Offsets follow from 516-byte records. The file starts with two, so sector 20 becomes record
    // 2 at 1032 and sector 21 record 3 at 1548, each with its data 4 bytes further on. Sector 3's
    // data are at 4 and end at 516, where sector 4's record begins.
    const std::vector<Write> writes = {
        {1032, header(20)}, {1036, data(0xA0)}, {4, data(0xB3)}, {516, record4}, {1548, header(21)}, {1552, data(0xD1)},
    };
    // One round more than there are writes: with k = 7 the crash point is never reached, so the
    // batch ends normally and the file must hold all six.
    for (size_t k = 1; k <= writes.size() + 1; ++k) {
        SCOPED_TRACE(k);
        WriteWholeFile(path, start);
        // The crash ends a real process, so it happens in a child. The parent never opens the
        // image and judges the file alone.
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            std::freopen("/dev/null", "w", stderr);
            // The child leaves through _Exit, which skips exit handlers and destructors, so it
            // does not go on as a second test run. Codes 2 and 3 tell a failed open and a failed
            // batch end apart.
            if (OpenImageFile(&vol.image, path.c_str()) != 0) std::_Exit(2);
            // Reset after the open, so that the count starts with the batch's own writes.
            ImageFaultsReset();
            ImageFaultPlan.crashAfterWrite = static_cast<long>(k);
            BeginImageBatch(&vol.image);
            WriteSector(&vol.image, 20, FilledSector(0xA0).data());
            WriteSector(&vol.image, 3, FilledSector(0xB3).data());
            WriteSector(&vol.image, 4, FilledSector(0xC4).data());
            WriteSector(&vol.image, 21, FilledSector(0xD1).data());
            std::_Exit(EndImageBatch(&vol.image) == 0 ? 0 : 3);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        // A child killed by a signal has no exit code, so this must hold before WEXITSTATUS means
        // anything.
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), k <= writes.size() ? kImageCrashExitCode : 0);
        Bytes expected = start;
        // Replays the first k writes on a copy of the starting file. After k = 1 the file is 1036
        // bytes long, a header without data; after k = 2 it is 1548.
        for (size_t i = 0; i < k && i < writes.size(); ++i) {
            const Write& w = writes[i];
            if (expected.size() < w.offset + w.bytes.size()) expected.resize(w.offset + w.bytes.size());
            std::copy(w.bytes.begin(), w.bytes.end(), expected.begin() + w.offset);
        }
        EXPECT_EQ(ReadWholeFile(path), expected);
    }
}

TEST_F(ImageBatchTest, BatchThatCannotBeWrittenIsWithdrawnWhole)
{
    std::string path = Path("batch.sav");
    Bytes start = Record(0, FilledSector(1));
    WriteWholeFile(path, start);
    ::testing::internal::CaptureStderr();
    ASSERT_EQ(OpenImageFile(&vol.image, path.c_str()), 0);
    ::testing::internal::GetCapturedStderr();
    {
        // 516 + 1032 = 1548 bytes, room for two of the three records. The inner block ends the
        // limit before the later append.
        FileSizeLimit limit(start.size() + 2 * 516);
        BeginImageBatch(&vol.image);
        // The results are not checked here: the verdict on the batch is the value EndImageBatch
        // returns.
        for (uint32_t s : {20u, 21u, 22u}) WriteSector(&vol.image, s, FilledSector(static_cast<uint8_t>(s)).data());
        EXPECT_EQ(EndImageBatch(&vol.image), 1);
    }
    // Sectors 20 and 21 would have fitted, but they are withdrawn together with 22, since a batch
    // counts as a whole.
    for (int s : {20, 21, 22}) EXPECT_EQ(vol.image.SectorMap[s], -1) << s;
    EXPECT_EQ(vol.image.NextRecordIndex, 1);
    EXPECT_EQ(ReadWholeFile(path), start);
    // The image goes on working.
    ASSERT_EQ(WriteSector(&vol.image, 30, FilledSector(30).data()), 0);
    // Sector 30 takes record 1, the place the withdrawn batch had started at.
    EXPECT_EQ(RecordOrder(ReadWholeFile(path)), (std::vector<uint32_t>{0, 30}));
}

}  // namespace
