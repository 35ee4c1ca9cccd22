// The allocation table: FAT12 packing, allocation, chains (damaged ones too), cluster I/O, open, flush and close.
#include "support.h"

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Tests that call OpenVolume({}) start from the state checked in the first test below: reserved
// entries in place and 713 clusters free.
class FatTest : public TempDirTest {};

TEST_F(FatTest, EmptyImageOpensWithAFreshTable)
{
    ::testing::internal::CaptureStderr();
    std::string path = Path("empty.sav");
    WriteWholeFile(path, {});
    ASSERT_EQ(OpenImage(&vol, path.c_str()), kVolumeOk);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "Initializing.\nMemory allocating.\nReading disk information.\n");
    // Entries 0 and 1 share these three bytes and read as 0xFF9 and 0xFFF. The zeros behind them
    // mark free clusters.
    EXPECT_EQ(vol.table[0], 0xF9);
    EXPECT_EQ(vol.table[1], 0xFF);
    EXPECT_EQ(vol.table[2], 0xFF);
    for (int i = 3; i < kFatBytes; ++i) ASSERT_EQ(vol.table[i], 0) << i;
    // Data clusters are numbered 2 to 714, which makes 713.
    EXPECT_EQ(CountFreeClusters(&vol), 713);
    EXPECT_EQ(FindFreeCluster(&vol), 2);
    EXPECT_EQ(vol.folder.entryCount, 112);
    EXPECT_FALSE(vol.folder.inSubdirectory);
}

TEST_F(FatTest, OpenFailuresLeaveNothingOpen)
{
    ::testing::internal::CaptureStderr();
    EXPECT_NE(OpenImage(&vol, Path("missing.sav").c_str()), kVolumeOk);
    ::testing::internal::GetCapturedStderr();
    // A failed open must leave null pointers behind: the count and close calls that follow work on
    // this same volume and rely on them.
    EXPECT_EQ(vol.table, nullptr);
    EXPECT_EQ(vol.folder.DirectoryBuffer, nullptr);
    EXPECT_EQ(vol.image.handle, nullptr);
    DirectoryCountValues counts = DirectoryCounts(&vol.folder);
    EXPECT_EQ(counts.freeBytes, 0);
    EXPECT_EQ(counts.totalBytes, 0);
    // Closing has to be harmless both after a failed open and when repeated.
    CloseImage(&vol);
    CloseImage(&vol);
}

TEST_F(FatTest, KnownPackingOfEntriesTwoAndThree)
{
    OpenVolume({});
    // Two 12-bit entries share three bytes. Entry 2 is byte 3 plus the low half of byte 4; entry 3
    // is the high half of byte 4 plus byte 5. So 0x003 and 0xFFF are stored as 03 F0 FF.
    FatSet(&vol, 2, 3);
    FatSet(&vol, 3, 0xFFF);
    EXPECT_EQ(vol.table[3], 0x03);
    EXPECT_EQ(vol.table[4], 0xF0);
    EXPECT_EQ(vol.table[5], 0xFF);
    EXPECT_EQ(ChainLength(&vol, 2), 2);
    FreeChain(&vol, 2);
    EXPECT_EQ(FatGet(&vol, 2), 0);
    EXPECT_EQ(FatGet(&vol, 3), 0);
    // The OR is zero just when the three bytes are, so no stray half of byte 4 may remain.
    EXPECT_EQ(vol.table[3] | vol.table[4] | vol.table[5], 0);
}

// Every entry takes every kind of value without touching its neighbours,
// the entries whose bytes straddle a sector edge included.
TEST_F(FatTest, EverySetEntryKeepsItsNeighbours)
{
    OpenVolume({});
    const uint16_t values[] = {0, 1, 2, 0x555, 0xAAA, 714, 0xFF6, 0xFF7, 0xFF8, 0xFFF};
    // Gives each entry a value that can be worked out again from its number, so a damaged
    // neighbour is noticed. Entry 341 begins at byte 511 and entry 682 at byte 1023, so both span
    // two sectors.
    for (int n = 2; n <= 714; ++n)
        FatSet(&vol, n, static_cast<uint16_t>((n * 37) & 0xFFF));
    for (int n = 2; n <= 714; ++n) {
        for (uint16_t v : values) {
            FatSet(&vol, n, v);
            ASSERT_EQ(FatGet(&vol, n), v) << "entry " << n;
            // Entry 1 is reserved and does not hold the pattern, so entry 2 has no left neighbour
            // to compare; likewise 714 has none on its right.
            if (n > 2) {
                ASSERT_EQ(FatGet(&vol, n - 1), ((n - 1) * 37) & 0xFFF) << "left of " << n;
            }
            if (n < 714) {
                ASSERT_EQ(FatGet(&vol, n + 1), ((n + 1) * 37) & 0xFFF) << "right of " << n;
            }
        }
        // Puts the pattern back, because the next round checks this entry as its left neighbour.
        FatSet(&vol, n, static_cast<uint16_t>((n * 37) & 0xFFF));
    }
    EXPECT_EQ(FatGet(&vol, 0), 0xFF9);
    EXPECT_EQ(FatGet(&vol, 1), 0xFFF);
    FatSet(&vol, 5, 0x1ABC);  // only the low 12 bits are kept
    EXPECT_EQ(FatGet(&vol, 5), 0xABC);
}

TEST_F(FatTest, AllocationIsFirstFitAndBadClustersCountAsUsed)
{
    OpenVolume({});
    for (int n = 2; n <= 714; ++n) FatSet(&vol, n, 0xFF7);
    // 0 can stand for "none free" because cluster numbers begin at 2.
    EXPECT_EQ(FindFreeCluster(&vol), 0);
    EXPECT_EQ(CountFreeClusters(&vol), 0);
    FatSet(&vol, 700, 0);
    FatSet(&vol, 9, 0);
    // Entry 700 was freed first, yet 9 is found: the lowest free number wins.
    EXPECT_EQ(FindFreeCluster(&vol), 9);
    EXPECT_EQ(CountFreeClusters(&vol), 2);
}

// The clusters a file of each size takes, as the allocator takes them: a
// file written in leaves that many fewer free.
TEST_F(FatTest, ClustersForSizeIsWhatAFileTakes)
{
    // Sizes round up to whole clusters of 1024 bytes: 1025 needs 2, and 5000 needs 5. Size 0 takes
    // no cluster at all.
    const struct {
        uint64_t size;
        int64_t clusters;
    } cases[] = {
        {0, 0}, {1, 1}, {1023, 1}, {1024, 1}, {1025, 2}, {2048, 2}, {5000, 5},
        {kLargestFileSize - 1, kDataClusterCount}, {kLargestFileSize, kDataClusterCount},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ClustersForSize(c.size), c.clusters) << c.size;
        OpenVolume({});
        std::vector<uint8_t> bytes(static_cast<size_t>(c.size), 0x5A);
        // For size 0 the vector is empty and data() may be null, so the transfer has to accept
        // that pointer with a count of 0.
        ASSERT_EQ(TransferInBytes(&vol.folder, "F.BIN", bytes.data(), bytes.size(), 0, 0), kVolumeOk) << c.size;
        // The volume was opened empty, so whatever is no longer free belongs to this one file.
        EXPECT_EQ(kDataClusterCount - CountFreeClusters(&vol), c.clusters) << c.size;
        CloseImage(&vol);
    }
    // Past what the volume holds, and past what a 32-bit size holds.
    EXPECT_EQ(ClustersForSize(kLargestFileSize + 1), kDataClusterCount + 1);
    // 2^40 bytes in clusters of 2^10 make 2^30, so neither the argument nor the result may pass
    // through a narrower type on the way.
    EXPECT_EQ(ClustersForSize(uint64_t{1} << 40), int64_t{1} << 30);
    // Rounding up by adding 1023 before the division would wrap round to a tiny number here. The
    // right result is 2^54.
    EXPECT_EQ(ClustersForSize(UINT64_MAX), static_cast<int64_t>(UINT64_MAX / 1024 + 1));
}

// first need not be a valid cluster; length is the number of distinct clusters a walk from it
// visits before it stops.
struct ChainCase {
    const char* what;
    std::vector<std::pair<int, uint16_t>> links;
    int first;
    int length;
    std::vector<int> freed;   // entries FreeChain sets to 0
    std::vector<int> kept;    // entries it must leave alone
};

TEST_F(FatTest, DamagedChainsEndInsideTheTable)
{
    // A walk goes on while the link is a cluster from 2 to 714 that it has not visited yet; other
    // values end it without being followed. For 2, 3, 4, 2 the length is 3. Freeing a chain that
    // runs into another one also frees the shared tail: starting at 2 clears entry 10, and entry 9
    // keeps its link to it.
    const ChainCase cases[] = {
        {"plain chain", {{2, 3}, {3, 4}, {4, 0xFFF}}, 2, 3, {2, 3, 4}, {}},
        {"loop", {{2, 3}, {3, 4}, {4, 2}}, 2, 3, {2, 3, 4}, {}},
        {"self link", {{5, 5}}, 5, 1, {5}, {}},
        {"link to 1", {{2, 3}, {3, 1}}, 2, 2, {2, 3}, {}},
        {"link to 0 (a free cluster)", {{2, 0}}, 2, 1, {2}, {}},
        {"link to 800", {{2, 3}, {3, 800}}, 2, 2, {2, 3}, {}},
        {"link to 0xFF6", {{2, 0xFF6}}, 2, 1, {2}, {}},
        {"bad-cluster mark ends", {{2, 0xFF7}}, 2, 1, {2}, {}},
        {"into another chain", {{2, 10}, {9, 10}, {10, 0xFFF}}, 2, 2, {2, 10}, {9}},
        {"first cluster 1", {{3, 0xFFF}}, 1, 0, {}, {3}},
        {"first cluster 0", {{3, 0xFFF}}, 0, 0, {}, {3}},
        {"first cluster 715", {{3, 0xFFF}}, 715, 0, {}, {3}},
    };
    for (const ChainCase& c : cases) {
        SCOPED_TRACE(c.what);
        OpenVolume({});
        for (const auto& l : c.links) FatSet(&vol, l.first, l.second);
        // The length has to be taken first, since FreeChain clears the links it is counted from.
        EXPECT_EQ(ChainLength(&vol, c.first), c.length);
        FreeChain(&vol, c.first);
        for (int n : c.freed) EXPECT_EQ(FatGet(&vol, n), 0) << "entry " << n;
        for (int n : c.kept) EXPECT_NE(FatGet(&vol, n), 0) << "entry " << n;
        // Links and first clusters of 0 or 1 must not lead FreeChain into the reserved entries.
        EXPECT_EQ(FatGet(&vol, 0), 0xFF9);
        EXPECT_EQ(FatGet(&vol, 1), 0xFFF);
        CloseImage(&vol);
    }
}

TEST_F(FatTest, LongestChainAndItsLoopBack)
{
    OpenVolume({});
    // Links the data clusters into one chain in rising order, the longest the table can hold.
    for (int n = 2; n < 714; ++n) FatSet(&vol, n, static_cast<uint16_t>(n + 1));
    FatSet(&vol, 714, 0xFFF);
    EXPECT_EQ(ChainLength(&vol, 2), 713);
    FatSet(&vol, 714, 2);  // the last cluster leads back to the first
    EXPECT_EQ(ChainLength(&vol, 2), 713);
    // From 400 to 714 there are 315 clusters, and from 2 to 399 another 398, together 713. The
    // walk must stop on meeting its own start again, not on reaching cluster 2.
    EXPECT_EQ(ChainLength(&vol, 400), 713);  // round the loop back to 399
    // The chain is still a closed loop at this point, so freeing has to end without an end mark.
    FreeChain(&vol, 2);
    EXPECT_EQ(CountFreeClusters(&vol), 713);
}

TEST_F(FatTest, ClusterReads)
{
    FlatVolume v;
    // Sectors 1438 and 1439 are cluster 714, the last one: 14 + 712 * 2 = 1438. Different fill
    // bytes show that both halves arrive in the right order.
    std::memset(v.SectorPtr(1438), 0x38, 512);
    std::memset(v.SectorPtr(1439), 0x39, 512);
    std::memset(v.ClusterPtr(5), 0x55, 512);           // second sector of cluster 5 absent
    OpenVolume(v.Image());
    uint8_t buffer[1024];

    EXPECT_EQ(ReadCluster(&vol, 714, buffer), 0);
    EXPECT_EQ(buffer[0], 0x38);
    EXPECT_EQ(buffer[1023], 0x39);

    std::memset(buffer, 0xCC, sizeof buffer);
    // A cluster number outside 2 to 714 is turned down before the buffer is touched.
    for (int outside : {0, 1, 715, -1}) {
        EXPECT_EQ(ReadCluster(&vol, outside, buffer), 1) << outside;
        EXPECT_EQ(buffer[0], 0xCC) << outside;
    }

    // A failed read can still change the buffer: the first sector was copied before the second
    // turned out to be absent. After a result of 1 a caller must not count on either the old or
    // the new content.
    EXPECT_EQ(ReadCluster(&vol, 5, buffer), 1);
    EXPECT_EQ(buffer[0], 0x55);
    EXPECT_EQ(buffer[511], 0x55);
    EXPECT_EQ(buffer[512], 0xCC);
}

TEST_F(FatTest, ClusterWriteAppendsLowerSectorFirst)
{
    std::string path = OpenVolume({});
    uint8_t data[1024];
    std::memset(data, 0x44, sizeof data);
    EXPECT_EQ(WriteCluster(&vol, 3, data), 0);
    // Cluster 3 covers sectors 16 and 17, and the records must stand in the file in that order.
    EXPECT_EQ(RecordOrder(ReadWholeFile(path)), (std::vector<uint32_t>{16, 17}));
    for (int outside : {0, 1, 715}) EXPECT_EQ(WriteCluster(&vol, outside, data), 1) << outside;
    // A record takes 516 bytes, of which 512 are sector data. Two records mean that the refused
    // writes appended nothing.
    EXPECT_EQ(ReadWholeFile(path).size(), 2 * 516u);
}

TEST_F(FatTest, FlushWritesTableCopiesThenDirectory)
{
    struct FlushCase {
        const char* what;
        std::vector<int> present;           // sectors in the image before the flush
        std::vector<uint32_t> appended;     // records the flush adds, in order
    };
    // Sectors 1-3 and 4-6 are the two table copies; 7-13 are the root directory, 112 entries of 32
    // bytes. A sector already in the image is rewritten in its place, so just the absent ones add
    // records.
    const FlushCase cases[] = {
        {"empty image", {}, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13}},
        {"first copy present", {1, 2, 3}, {4, 5, 6, 7, 8, 9, 10, 11, 12, 13}},
        {"everything present", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13}, {}},
    };
    for (const FlushCase& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::pair<uint32_t, SectorData>> records;
        for (int s : c.present) records.push_back({static_cast<uint32_t>(s), FilledSector(0)});
        std::string path = OpenVolume(Records(records));
        EXPECT_EQ(FlushVolume(&vol.folder), 0);
        std::vector<uint32_t> order = RecordOrder(ReadWholeFile(path));
        // The records that were there before the flush stay in front, so skipping that many leaves
        // the new ones.
        std::vector<uint32_t> added(order.begin() + static_cast<long>(c.present.size()), order.end());
        EXPECT_EQ(added, c.appended);
        CloseImage(&vol);
    }
}

TEST_F(FatTest, FlushRepairsTheReservedEntriesInBothCopies)
{
    FlatVolume v;
    // Damages the media byte, which becomes F0 instead of F9. The flush has to put the reserved
    // bytes back while keeping entry 2, whose 0xFFF is the FF 0F that follows them.
    v.SetFat(0, 0xFF0);
    v.SetFat(2, 0xFFF);
    std::string path = OpenVolume(v.Image());
    ASSERT_EQ(FlushVolume(&vol.folder), 0);
    CloseImage(&vol);
    Bytes file = ReadWholeFile(path);
    for (uint32_t s : {1u, 4u}) {
        // The offset holds as long as record s is sector s, which the next check confirms before
        // the bytes are read.
        const uint8_t* data = file.data() + 516 * s + 4;  // sectors stored in sector order
        ASSERT_EQ(RecordOrder(file)[s], s);
        EXPECT_EQ(Bytes(data, data + 5), (Bytes{0xF9, 0xFF, 0xFF, 0xFF, 0x0F})) << "sector " << s;
    }
}

TEST_F(FatTest, FlushReportsAFailedWriteAndStillWritesTheRest)
{
    FlatVolume v;
    std::string path = OpenVolume(v.Image());
    FatSet(&vol, 2, 0xFFF);
    ImageFaultPlan.failWriteAt = 1;  // sector 1, the first write of the flush
    EXPECT_EQ(FlushVolume(&vol.folder), 1);
    // Six table sectors and seven directory sectors: the first failure must not keep the other
    // twelve from being tried.
    EXPECT_EQ(ImageFaultPlan.writes, 13);
    // The fault plan is shared state, so it is cleared before further image calls can trip over
    // it.
    ImageFaultsReset();
    CloseImage(&vol);
    Bytes file = ReadWholeFile(path);
    // Offset 3 in the sector is table byte 3, the low eight bits of entry 2. It tells the old
    // 0x000 from the new 0xFFF.
    EXPECT_EQ(file[516 * 1 + 4 + 3], 0x00);  // first copy: not written
    EXPECT_EQ(file[516 * 4 + 4 + 3], 0xFF);  // second copy: written
}

// Table bytes 1073 to 1535 and the high half of byte 1072 lie past entry 714:
// no entry owns them, yet they are read with the table and written back
// unchanged to both copies.
TEST_F(FatTest, TableBytesPastTheLastEntrySurviveOpenAndFlush)
{
    auto pastByte = [](int i) { return static_cast<uint8_t>(i * 7 + 3); };  // table byte i, i > 1072
    FlatVolume v;
    // The index runs on from sector 1 through sectors 2 and 3, which lie next to each other in the
    // fixture's memory.
    for (int i = 1073; i < kFatBytes; ++i) v.SectorPtr(1)[i] = pastByte(i);
    v.SectorPtr(1)[1072] = 0xA5;  // entry 714's high bits 5, then the stray half A
    std::memset(v.SectorPtr(6), 0x5A, 512);  // a second copy that disagrees is never read
    std::string path = OpenVolume(v.Image());
    // Entry 714 begins at byte 1071, which is 0 here, and takes its top four bits from the low
    // half of byte 1072.
    EXPECT_EQ(FatGet(&vol, 714), 0x500);
    EXPECT_EQ(vol.table[1072], 0xA5);
    for (int i = 1073; i < kFatBytes; ++i) ASSERT_EQ(vol.table[i], pastByte(i)) << "after opening, byte " << i;

    // 0x123 must turn byte 1071 into 23 and byte 1072 from A5 into A1, leaving the stray A alone.
    // Setting entry 713 next to it, in bytes 1069 and 1070, must not disturb this.
    FatSet(&vol, 714, 0x123);
    FatSet(&vol, 713, 0xFFF);
    FatSet(&vol, 2, 0xFFF);
    ASSERT_EQ(FlushVolume(&vol.folder), 0);
    CloseImage(&vol);

    Bytes file = ReadWholeFile(path);
    std::vector<uint32_t> order = RecordOrder(file);
    // Sectors 3 and 6 are the last of the two copies and hold table bytes 1024 to 1535, hence the
    // 1024 taken off each index.
    for (uint32_t sector : {3u, 6u}) {
        SCOPED_TRACE("sector " + std::to_string(sector));
        ASSERT_EQ(order[sector], sector);  // the fixture stores sectors 0-13 in order
        const uint8_t* data = file.data() + 516 * sector + 4;
        EXPECT_EQ(data[1071 - 1024], 0x23);
        EXPECT_EQ(data[1072 - 1024], 0xA1);
        for (int i = 1073; i < kFatBytes; ++i) ASSERT_EQ(data[i - 1024], pastByte(i)) << "byte " << i;
    }

    ::testing::internal::CaptureStderr();
    // Opening the written file again shows that the stray bytes also survive a full round trip.
    ASSERT_EQ(OpenImage(&vol, path.c_str()), kVolumeOk);
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(FatGet(&vol, 714), 0x123);
    EXPECT_EQ(vol.table[1072], 0xA1);
    for (int i = 1073; i < kFatBytes; ++i) ASSERT_EQ(vol.table[i], pastByte(i)) << "reopened, byte " << i;
}

// The table comes from sectors 1-3 alone: the second copy is written, never read.
TEST_F(FatTest, SecondTableCopyIsNeverRead)
{
    struct CopyCase {
        const char* what;
        bool firstCopyPresent;
    };
    const CopyCase cases[] = {
        {"only sectors 4-6 present", false},
        {"both copies present and different", true},
    };
    for (const CopyCase& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::pair<uint32_t, SectorData>> records;
        if (c.firstCopyPresent) {
            for (uint32_t s : {1u, 2u, 3u}) records.push_back({s, FilledSector(0)});
        }
        // Fills of 0x41, 0x51 and 0x61 would be plain to see in the table if the second copy were
        // used, even as a substitute for an absent first one.
        for (uint32_t s : {4u, 5u, 6u}) records.push_back({s, FilledSector(static_cast<uint8_t>(0x10 * s + 1))});
        OpenVolume(Records(records));
        // In the second case the first copy holds zeros here, yet the table in memory has the
        // reserved bytes in place after opening.
        EXPECT_EQ(vol.table[0], 0xF9);
        EXPECT_EQ(vol.table[1], 0xFF);
        EXPECT_EQ(vol.table[2], 0xFF);
        for (int i = 3; i < kFatBytes; ++i) ASSERT_EQ(vol.table[i], 0) << i;
        EXPECT_EQ(CountFreeClusters(&vol), 713);
        CloseImage(&vol);
    }
}

// The flush gathers its sectors in the stream's buffer; when only the final
// write-out fails (here the host refuses to let the file grow at all, as a
// full disk does), the appended records are withdrawn, the flush reports the
// failure and the file is as it was. A later flush appends them afresh.
TEST_F(FatTest, FlushThatCannotWriteOutItsBatchFailsAndLeavesTheFile)
{
    // Each case adds one entry to a directory whose last part has no records yet, so the flush
    // must make the file grow.
    struct WriteOutCase {
        const char* what;
        FlatVolume volume;
        std::vector<int> absent;  // sectors missing from the image
        bool enterSubdirectory;
        int slot;                 // the new entry, in the directory's absent last sector
        std::vector<uint32_t> appended;
    };
    FlatVolume root;
    // 96 entries fill sectors 7 to 12 at sixteen a sector, so slot 96 is the first one in sector
    // 13.
    for (int i = 0; i < 96; ++i) {
        char name[12];
        // F, seven digits and TXT make the eleven characters of a stored name; the twelfth byte is
        // for the terminator.
        std::snprintf(name, sizeof name, "F%07dTXT", i);
        root.RootSlot(i, Slot(name, 0x20, 0, 0));
    }
    FlatVolume sub;
    sub.RootSlot(0, Slot("SUB        ", 0x10, 600, 0));
    // A cluster holds 32 entries, so slot 32 is the first one of cluster 601. That cluster gets a
    // link but no content, and its sectors are 14 + 599 * 2 = 1212 and 1213.
    sub.SetFat(600, 601);
    sub.SetFat(601, 0xFFF);
    sub.ClusterSlot(600, 0, Slot(".          ", 0x10, 600, 0));
    sub.ClusterSlot(600, 1, Slot("..         ", 0x10, 0, 0));
    for (int i = 2; i < 32; ++i) {
        char name[12];
        std::snprintf(name, sizeof name, "F%07dTXT", i);
        sub.ClusterSlot(600, i, Slot(name, 0x20, 0, 0));
    }
    const WriteOutCase cases[] = {
        {"last root sector absent", root, {13}, false, 96, {13}},
        {"subdirectory's last cluster absent", sub, {}, true, 32, {1212, 1213}},
    };
    for (const WriteOutCase& c : cases) {
        SCOPED_TRACE(c.what);
        std::string path = Path("writeout.sav");
        WriteWholeFile(path, c.volume.Image(c.absent));
        Bytes before = ReadWholeFile(path);
        ASSERT_FALSE(before.empty());

        // The file-size limit holds for the whole process: a child takes it.
        pid_t child = fork();
        ASSERT_GE(child, 0);
        // The child leaves through _exit, so it neither runs the remaining tests nor writes out
        // buffers inherited from the parent. Its exit code carries the results: bits 1, 2, 4 and 8
        // for the four checks, 64 and above when the case could not be set up.
        if (child == 0) {
            ShowProgressLines = false;
            signal(SIGXFSZ, SIG_IGN);
            if (OpenImage(&vol, path.c_str()) != kVolumeOk) _exit(64);
            if (c.enterSubdirectory && EnterDirectory(&vol.folder, 0) != kVolumeOk) _exit(65);
            DirEntry e = ReadDirEntry(&vol.folder, c.slot);
            // The eleven bytes fill the name and run on into the extension, which has to follow it
            // directly in DirEntry.
            std::memcpy(e.name, "NEW     TXT", 11);
            e.attribute = kAttrArchive;
            WriteDirEntry(&vol.folder, e, c.slot);
            int32_t records = vol.image.NextRecordIndex;
            struct rlimit old;
            getrlimit(RLIMIT_FSIZE, &old);
            // With the limit at the present file size, sectors already stored can still be
            // rewritten, but an appended record cannot reach the file.
            struct rlimit limit = {static_cast<rlim_t>(before.size()), old.rlim_max};
            if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(66);
            int status = 0;
            if (FlushVolume(&vol.folder) == 1) status |= 1;
            // Both checks come before the second flush, which is meant to change the file and the
            // record count.
            if (ReadWholeFile(path) == before) status |= 2;
            if (vol.image.NextRecordIndex == records) status |= 4;
            setrlimit(RLIMIT_FSIZE, &old);
            // The entry is still in memory after the failed flush, so this one must append the
            // withdrawn records with no further edit.
            if (FlushVolume(&vol.folder) == 0) status |= 8;
            CloseImage(&vol);
            _exit(status);
        }
        int waited = 0;
        ASSERT_EQ(waitpid(child, &waited, 0), child);
        ASSERT_TRUE(WIFEXITED(waited)) << "the child ended by signal " << WTERMSIG(waited);
        int status = WEXITSTATUS(waited);
        // The four result bits add up to 15 at most, so a larger code from 64 on can only mean a
        // failed set-up.
        ASSERT_LT(status, 64) << "the child could not set up the case";
        EXPECT_TRUE(status & 1) << "the flush reported success";
        EXPECT_TRUE(status & 2) << "the failed flush changed the file";
        EXPECT_TRUE(status & 4) << "the withdrawn records are still counted";
        EXPECT_TRUE(status & 8) << "the flush after the limit was lifted failed";

        Bytes after = ReadWholeFile(path);
        std::vector<uint32_t> order = RecordOrder(after);
        size_t kept = before.size() / 516;
        ASSERT_GE(order.size(), kept);
        // Records left over from the failed attempt would show here as extra or repeated sectors.
        EXPECT_EQ(std::vector<uint32_t>(order.begin() + static_cast<long>(kept), order.end()), c.appended);
        std::string reopened = OpenVolume(after, "after.sav");
        if (c.enterSubdirectory) {
            ASSERT_EQ(EnterDirectory(&vol.folder, 0), kVolumeOk);
        }
        // The new entry is looked up through a fresh open, so it comes from the file and not from
        // memory.
        EXPECT_EQ(0, std::memcmp(ReadDirEntry(&vol.folder, c.slot).name, "NEW     TXT", 11));
        CloseImage(&vol);
    }
}

TEST_F(FatTest, CloseWritesNothingAndMayRepeat)
{
    std::string path = OpenVolume({});
    // This change exists in memory alone; closing without a flush drops it, and the file stays
    // empty.
    FatSet(&vol, 2, 0xFFF);
    CloseImage(&vol);
    CloseImage(&vol);
    EXPECT_TRUE(ReadWholeFile(path).empty());
    EXPECT_EQ(vol.table, nullptr);
    // With no table loaded, a lookup answers with the end mark, so code following a link stops
    // there.
    EXPECT_EQ(FatGet(&vol, 2), EndOfChain);
    // A flush after closing must report failure, since there is nothing left to write from.
    EXPECT_EQ(FlushVolume(&vol.folder), 1);
}

}  // namespace
