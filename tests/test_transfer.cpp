// Copying host files in: 8.3 names, slots, replacement, growth, space checks, allocation order and failures.
#include "support.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "fixture/fixture.h"
#include "host/host.h"
#include "volume/entry_edit.h"
#include "volume/folders.h"
#include "volume/path.h"
#include "volume/transfer.h"

namespace {

std::string Hex(const uint8_t* bytes, size_t n)
{
    std::string out;
    char two[3];
    for (size_t i = 0; i < n; ++i) {
        std::snprintf(two, sizeof two, "%02X", bytes[i]);
        out += two;
    }
    return out;
}

struct NameCase {
    const char* what;
    const char* hostName;  // code page 932 bytes
    const char* name;      // expected 8 bytes
    const char* extension; // expected 3 bytes
};

TEST(ShortName, FromHostNames)
{
    const NameCase cases[] = {
        {"lower case", "readme.txt", "README  ", "TXT"},
        {"long name and extension are cut", "LongFileName.html", "LONGFILE", "HTM"},
        {"inner dots stay in the name", "a.b.c", "A.B     ", "C  "},
        {"leading dot", ".profile", "        ", "PRO"},
        {"no dot", "Makefile", "MAKEFILE", "   "},
        {"inner space stays", "my file.txt", "MY FILE ", "TXT"},
        {"trailing dot", "name.", "NAME    ", "   "},
        {"double-byte name", "\x93\xFA\x96\x7B\x8C\xEA.txt", "\x93\xFA\x96\x7B\x8C\xEA  ", "TXT"},
        {"a character is never split", "a\x82\xA0\x82\xA2\x82\xA4\x82\xA6.txt", "A\x82\xA0\x82\xA2\x82\xA4 ", "TXT"},
        {"second byte that looks like a letter keeps its case", "\x83\x61x.t", "\x83\x61X     ", "T  "},
        {"half-width katakana is one byte", "\xB1\xB2\xB3\xB4\xB5\xB6\xB7\xB8\xB9.a", "\xB1\xB2\xB3\xB4\xB5\xB6\xB7\xB8", "A  "},
        {"extension never splits a character", "x.\x93\xFA\x96\x7B", "X       ", "\x93\xFA "},
        {"second byte 0x2E is no dot", "\x81\x2E" "ab", "\x81\x2E" "AB    ", "   "},
        {"leading 0xE5 is stored as 0x05", "\xE5\x40z.doc", "\x05\x40Z     ", "DOC"},
    };
    for (const NameCase& c : cases) {
        SCOPED_TRACE(c.what);
        uint8_t name[8], extension[3];
        MakeShortName(c.hostName, std::strlen(c.hostName), name, extension);
        EXPECT_EQ(Hex(name, 8), Hex(reinterpret_cast<const uint8_t*>(c.name), 8));
        EXPECT_EQ(Hex(extension, 3), Hex(reinterpret_cast<const uint8_t*>(c.extension), 3));
    }
}

class TransferTest : public TempDirTest {
protected:
    // A host file with count deterministic bytes.
    std::string HostFile(const std::string& name, size_t count, uint8_t seed = 1)
    {
        Bytes data(count);
        for (size_t i = 0; i < count; ++i) data[i] = static_cast<uint8_t>(seed + i * 7 + i / 251);
        std::string path = Path(name);
        WriteWholeFile(path, data);
        return path;
    }
    VolumeResult Transfer(const std::string& path)
    {
        ::testing::internal::CaptureStderr();
        VolumeResult r = TransferInNamed(&vol.folder, path.c_str(), false);
        errors_ = ::testing::internal::GetCapturedStderr();
        return r;
    }
    // The bytes of a file's chain as the image holds them, cut to its size.
    Bytes ReadBack(const DirEntry& e)
    {
        Bytes data;
        ChainWalk walk;
        for (int c = ChainStart(&vol, &walk, e.firstCluster); c != 0; c = ChainNext(&vol, &walk)) {
            uint8_t cluster[1024] = {};
            ReadCluster(&vol, c, cluster);
            data.insert(data.end(), cluster, cluster + 1024);
        }
        if (data.size() > e.size) data.resize(e.size);
        return data;
    }
    std::vector<int> Chain(int first)
    {
        std::vector<int> clusters;
        ChainWalk walk;
        for (int c = ChainStart(&vol, &walk, first); c != 0; c = ChainNext(&vol, &walk)) clusters.push_back(c);
        return clusters;
    }
    void Reopen(const std::string& path)
    {
        CloseImage(&vol);
        ::testing::internal::CaptureStderr();
        ASSERT_EQ(OpenImage(&vol, path.c_str()), kVolumeOk);
        ::testing::internal::GetCapturedStderr();
    }
    std::string errors_;
};

TEST_F(TransferTest, CopiesDataStampAndSize)
{
    std::string image = OpenVolume({});
    std::string host = HostFile("data.bin", 2500);
    struct timespec times[2] = {{0, UTIME_OMIT}, {946684800 + 3600 * 13 + 61, 0}};  // 2000-01-01 13:01:01 UTC
    ASSERT_EQ(utimensat(AT_FDCWD, host.c_str(), times, 0), 0);
    ASSERT_EQ(Transfer(host), kVolumeOk);
    Reopen(image);
    DirEntry e = ReadDirEntry(&vol.folder, 0);
    EXPECT_EQ(0, std::memcmp(e.name, "DATA    BIN", 11));
    EXPECT_EQ(e.attribute, 0);
    EXPECT_EQ(e.size, 2500u);
    EXPECT_EQ(e.firstCluster, 2);
    EXPECT_EQ(Chain(2), (std::vector<int>{2, 3, 4}));
    EXPECT_EQ(ReadBack(e), ReadWholeFile(host));
    HostFileInfo info;
    ASSERT_EQ(HostFindFile(host.c_str(), &info), 0);
    EXPECT_EQ(e.date, info.dosDate);
    EXPECT_EQ(e.time, info.dosTime);
    // The last cluster is zero past the end of the data.
    uint8_t last[1024];
    ASSERT_EQ(ReadCluster(&vol, 4, last), 0);
    for (int i = 2500 - 2048; i < 1024; ++i) ASSERT_EQ(last[i], 0) << i;
}

TEST_F(TransferTest, AllocationTakesTheLowestFreeClustersInOrder)
{
    FlatVolume v;
    for (int c = 2; c <= 10; ++c) v.SetFat(c, 0xFFF);
    for (int c : {3, 5, 9}) v.SetFat(c, 0);
    std::string image = OpenVolume(v.Image());
    ASSERT_EQ(Transfer(HostFile("f.bin", 3000)), kVolumeOk);
    DirEntry e = ReadDirEntry(&vol.folder, 0);
    EXPECT_EQ(Chain(e.firstCluster), (std::vector<int>{3, 5, 9}));
    EXPECT_EQ(FatGet(&vol, 9), 0xFFF);
}

TEST_F(TransferTest, EmptyFileTakesASlotButNoCluster)
{
    FlatVolume v;
    for (int c = 2; c <= 714; ++c) v.SetFat(c, 0xFF7);
    OpenVolume(v.Image());
    ASSERT_EQ(Transfer(HostFile("empty.txt", 0)), kVolumeOk);
    DirEntry e = ReadDirEntry(&vol.folder, 0);
    EXPECT_EQ(e.firstCluster, 0);
    EXPECT_EQ(e.size, 0u);
    EXPECT_EQ(ReadDirEntry(&vol.folder, 1).name[0], 0);
}

struct SpaceCase {
    const char* what;
    int freeClusters;
    size_t size;
    VolumeResult result;
};

TEST_F(TransferTest, SpaceCheckIsExact)
{
    const SpaceCase cases[] = {
        {"fills the volume exactly", 3, 3072, kVolumeOk},
        {"one byte too many", 3, 3073, kVolumeNoSpace},
        {"one byte into the last cluster", 1, 1, kVolumeOk},
        {"a whole cluster into the last cluster", 1, 1024, kVolumeOk},
        {"no cluster left", 0, 1, kVolumeNoSpace},
    };
    for (const SpaceCase& c : cases) {
        SCOPED_TRACE(c.what);
        FlatVolume v;
        v.RootSlot(0, Slot("OLD     TXT", 0x20, 0, 0));
        for (int n = 2 + c.freeClusters; n <= 714; ++n) v.SetFat(n, 0xFF7);
        std::string image = OpenVolume(v.Image());
        Bytes before = ReadWholeFile(image);
        EXPECT_EQ(Transfer(HostFile("new.bin", c.size)), c.result);
        if (c.result != kVolumeOk) {
            EXPECT_EQ(ReadWholeFile(image), before);
            EXPECT_EQ(CountFreeClusters(&vol), c.freeClusters);
            EXPECT_EQ(ReadDirEntry(&vol.folder, 1).name[0], 0);
        } else {
            EXPECT_EQ(ReadBack(ReadDirEntry(&vol.folder, 1)), ReadWholeFile(Path("new.bin")));
        }
        CloseImage(&vol);
    }
}

TEST_F(TransferTest, SameNameReplacesInItsSlotAndCountsItsClusters)
{
    FlatVolume v;
    v.RootSlot(0, Slot("\xE5GONE   TXT", 0x20, 0, 0));
    v.RootSlot(1, Slot("README  TXT", 0x21, 700, 2048));
    v.SetFat(700, 701);
    v.SetFat(701, 0xFFF);
    for (int n = 2; n <= 714; ++n)
        if (n != 700 && n != 701 && n != 20) v.SetFat(n, 0xFF7);
    std::string image = OpenVolume(v.Image());  // free: cluster 20 only
    // Fits only into the old file's two clusters plus the free one.
    std::string host = HostFile("readme.txt", 3000, 9);
    ASSERT_EQ(Transfer(host), kVolumeOk);
    Reopen(image);
    DirEntry e = ReadDirEntry(&vol.folder, 1);
    EXPECT_EQ(e.size, 3000u);
    EXPECT_EQ(e.attribute, 0);
    EXPECT_EQ(Chain(e.firstCluster), (std::vector<int>{20, 700, 701}));
    EXPECT_EQ(ReadBack(e), ReadWholeFile(host));
    EXPECT_EQ(ReadDirEntry(&vol.folder, 0).name[0], 0xE5);  // the deleted slot before it was not taken
    EXPECT_EQ(ReadDirEntry(&vol.folder, 2).name[0], 0);
}

// Replacing with room to spare: the new data go beside the old file, whose
// clusters stay taken until the entry has turned to the new chain.
TEST_F(TransferTest, ReplacementWithRoomWritesBesideTheOldFile)
{
    struct ReplaceCase {
        const char* what;
        bool splitEntry;  // a 512-byte boundary of the file between the entry's first cluster and size
        bool rootFull;
        int slot;         // where the new entry ends up
        std::vector<int> chain;
    };
    const ReplaceCase cases[] = {
        {"in its own slot", false, false, 1, {4, 5, 6}},
        {"entry split by a host sector: into the first free slot", true, false, 0, {4, 5, 6}},
        {"entry split and no free slot: the old clusters first", true, true, 1, {2, 3, 4}},
    };
    for (const ReplaceCase& c : cases) {
        SCOPED_TRACE(c.what);
        FlatVolume v;
        v.RootSlot(0, Slot("\xE5GONE   TXT", 0x20, 0, 0));
        v.RootSlot(1, Slot("README  TXT", 0x20, 2, 2048));
        v.SetFat(2, 3);
        v.SetFat(3, 0xFFF);
        for (int i = 2; c.rootFull && i < 112; ++i) {
            char name[12];
            std::snprintf(name, sizeof name, "F%03d    TXT", i);
            v.RootSlot(i, Slot(name, 0x20, 0, 0));
        }
        if (c.rootFull) v.RootSlot(0, Slot("F000    TXT", 0x20, 0, 0));
        Bytes image;
        // Zero records of unused sectors in front move the root's sector 7 to
        // record 112, where slot 1's size starts at file offset 516 * 112 + 4 + 60 = 57856 = 113 * 512.
        for (int filler = 0; c.splitEntry && filler < 105; ++filler) {
            Bytes r = Record(static_cast<uint32_t>(1439 - filler), FilledSector(0));
            image.insert(image.end(), r.begin(), r.end());
        }
        Bytes rest = v.Image();
        image.insert(image.end(), rest.begin(), rest.end());
        std::string path = OpenVolume(image);
        std::string host = HostFile("readme.txt", 3000, 5);
        ASSERT_EQ(Transfer(host), kVolumeOk);
        Reopen(path);
        DirEntry e = ReadDirEntry(&vol.folder, c.slot);
        EXPECT_EQ(0, std::memcmp(e.name, "README  TXT", 11));
        EXPECT_EQ(Chain(e.firstCluster), c.chain);
        EXPECT_EQ(ReadBack(e), ReadWholeFile(host));
        int other = c.slot == 0 ? 1 : 0;
        if (!c.rootFull) {
            EXPECT_EQ(ReadDirEntry(&vol.folder, other).name[0], 0xE5);
        }
        EXPECT_EQ(CountFreeClusters(&vol), 713 - 3);
        CloseImage(&vol);
    }
}

TEST_F(TransferTest, SameNameThatDoesNotFitChangesNothing)
{
    FlatVolume v;
    v.RootSlot(0, Slot("README  TXT", 0x20, 700, 1024));
    v.SetFat(700, 0xFFF);
    for (int n = 2; n <= 714; ++n)
        if (n != 700 && n != 20) v.SetFat(n, 0xFF7);
    std::string image = OpenVolume(v.Image());
    Bytes before = ReadWholeFile(image);
    EXPECT_EQ(Transfer(HostFile("readme.txt", 2049)), kVolumeNoSpace);
    EXPECT_EQ(ReadWholeFile(image), before);
    EXPECT_EQ(FatGet(&vol, 700), 0xFFF);
    EXPECT_EQ(ReadDirEntry(&vol.folder, 0).firstCluster, 700);
}

TEST_F(TransferTest, WhichSameNamedEntriesAreTakenOver)
{
    struct SameNameCase {
        const char* what;
        std::array<uint8_t, 32> existing;
        VolumeResult result;
        int slotTaken;        // slot of the new entry, -1 when none
        bool existingStays;
    };
    const SameNameCase cases[] = {
        {"lower-case name written elsewhere is another name", Slot("readme  txt", 0x20, 0, 0), kVolumeOk, 1, true},
        {"empty file is replaced without a table change", Slot("README  TXT", 0x20, 0, 0), kVolumeOk, 0, false},
        {"subdirectory is never replaced", Slot("README  TXT", 0x10, 30, 0), kVolumeIsAFolder, -1, true},
        {"volume label keeps its slot", Slot("README  TXT", 0x08, 0, 0), kVolumeOk, 1, true},
    };
    for (const SameNameCase& c : cases) {
        SCOPED_TRACE(c.what);
        FlatVolume v;
        v.RootSlot(0, c.existing);
        v.SetFat(30, 0xFFF);
        std::string image = OpenVolume(v.Image());
        Bytes before = ReadWholeFile(image);
        uint8_t table[kFatBytes];
        std::memcpy(table, vol.table, kFatBytes);
        EXPECT_EQ(Transfer(HostFile("readme.txt", 0)), c.result);
        EXPECT_EQ(0, std::memcmp(table, vol.table, kFatBytes));
        if (c.result != kVolumeOk) {
            EXPECT_EQ(ReadWholeFile(image), before);
        }
        if (c.slotTaken >= 0) {
            EXPECT_EQ(0, std::memcmp(ReadDirEntry(&vol.folder, c.slotTaken).name, "README  TXT", 11));
        }
        if (c.existingStays) {
            EXPECT_EQ(0, std::memcmp(ReadDirEntry(&vol.folder, 0).name, c.existing.data(), 11));
        }
        CloseImage(&vol);
    }
}

TEST_F(TransferTest, EndOfDirectorySlotMovesOn)
{
    FlatVolume v;
    v.RootSlot(0, Slot("A       TXT", 0x20, 0, 0));
    auto end = Slot("\0STALE  XYZ", 0x33, 0, 77, 1, 2);
    v.RootSlot(1, end);
    OpenVolume(v.Image());
    ASSERT_EQ(Transfer(HostFile("b.txt", 0)), kVolumeOk);
    EXPECT_EQ(0, std::memcmp(ReadDirEntry(&vol.folder, 1).name, "B       TXT", 11));
    // The end slot's bytes 0-11 and 22-31 were copied one slot on.
    const uint8_t* next = vol.folder.DirectoryBuffer + 2 * 32;
    EXPECT_EQ(0, std::memcmp(next, end.data(), 12));
    EXPECT_EQ(0, std::memcmp(next + 22, end.data() + 22, 10));
}

TEST_F(TransferTest, DeletedSlotIsReusedFirstAndKeepsItsMiddleBytes)
{
    FlatVolume v;
    auto deleted = Slot("\xE5OLD    TXT", 0x20, 0, 0);
    for (int i = 12; i < 22; ++i) deleted[i] = static_cast<uint8_t>(i);
    v.RootSlot(0, Slot("A       TXT", 0x20, 0, 0));
    v.RootSlot(1, deleted);
    v.RootSlot(2, Slot("C       TXT", 0x20, 0, 0));
    OpenVolume(v.Image());
    ASSERT_EQ(Transfer(HostFile("b.txt", 0)), kVolumeOk);
    const uint8_t* slot = vol.folder.DirectoryBuffer + 32;
    EXPECT_EQ(0, std::memcmp(slot, "B       TXT", 11));
    EXPECT_EQ(0, std::memcmp(slot + 12, deleted.data() + 12, 10));
    EXPECT_EQ(ReadDirEntry(&vol.folder, 3).name[0], 0);  // no end copy was made
    EXPECT_EQ(vol.folder.DirectoryBuffer[3 * 32 + 11], 0);
}

TEST_F(TransferTest, FullRootHasNoEntryLeft)
{
    FlatVolume v;
    for (int i = 0; i < 112; ++i) {
        char name[12];
        std::snprintf(name, sizeof name, "F%07dTXT", i);
        v.RootSlot(i, Slot(name, 0x20, 0, 0));
    }
    std::string image = OpenVolume(v.Image());
    Bytes before = ReadWholeFile(image);
    EXPECT_EQ(Transfer(HostFile("new.txt", 10)), kVolumeNoSlot);
    EXPECT_EQ(ReadWholeFile(image), before);
    EXPECT_EQ(CountFreeClusters(&vol), 713);
}

FlatVolume FullSubdirectory(int freeClusters)
{
    FlatVolume v;
    v.RootSlot(0, Slot("SUB        ", 0x10, 600, 0));
    v.SetFat(600, 0xFFF);
    v.ClusterSlot(600, 0, Slot(".          ", 0x10, 600, 0));
    v.ClusterSlot(600, 1, Slot("..         ", 0x10, 0, 0));
    for (int i = 2; i < 32; ++i) {
        char name[12];
        std::snprintf(name, sizeof name, "F%07dTXT", i);
        v.ClusterSlot(600, i, Slot(name, 0x20, 0, 0));
    }
    for (int n = 2 + freeClusters; n <= 714; ++n)
        if (n != 600) v.SetFat(n, 0xFF7);
    return v;
}

// NEW.BIN of 2,048 bytes in clusters 2 and 3, every other cluster free.
FlatVolume ReplacedFileVolume()
{
    FlatVolume v;
    v.RootSlot(0, Slot("NEW     BIN", 0x20, 2, 2048));
    v.SetFat(2, 3);
    v.SetFat(3, 0xFFF);
    std::memset(v.ClusterPtr(2), 0x5A, 2048);
    return v;
}

// When the end-of-directory slot is the directory's last slot there is no
// slot after it to carry the mark: the new entry fills it, nothing is copied,
// and the full directory is left without an end mark (and does not grow).
TEST_F(TransferTest, EndOfDirectorySlotThatIsTheLastSlotIsFilledWithoutACopy)
{
    struct LastSlotCase {
        const char* what;
        FlatVolume volume;
        bool enterSubdirectory;
        int lastSlot;
    };
    FlatVolume root;
    for (int i = 0; i < 111; ++i) {
        char name[12];
        std::snprintf(name, sizeof name, "F%07dTXT", i);
        root.RootSlot(i, Slot(name, 0x20, 0, 0));
    }
    FlatVolume sub = FullSubdirectory(20);
    std::memset(sub.ClusterPtr(600) + 31 * 32, 0, 32);
    const LastSlotCase cases[] = {
        {"root slot 111", root, false, 111},
        {"slot 31 of a one-cluster subdirectory", sub, true, 31},
    };
    for (const LastSlotCase& c : cases) {
        SCOPED_TRACE(c.what);
        std::string image = OpenVolume(c.volume.Image());
        if (c.enterSubdirectory) {
            ASSERT_EQ(EnterDirectory(&vol.folder, 0), kVolumeOk);
        }
        int slots = vol.folder.entryCount;
        ASSERT_EQ(Transfer(HostFile("new.bin", 1500)), kVolumeOk);
        EXPECT_EQ(vol.folder.entryCount, slots);
        Reopen(image);
        if (c.enterSubdirectory) {
            ASSERT_EQ(EnterDirectory(&vol.folder, 0), kVolumeOk);
        }
        ASSERT_EQ(vol.folder.entryCount, slots);
        DirEntry e = ReadDirEntry(&vol.folder, c.lastSlot);
        EXPECT_EQ(0, std::memcmp(e.name, "NEW     BIN", 11));
        EXPECT_EQ(ReadBack(e), ReadWholeFile(Path("new.bin")));
        EXPECT_EQ(ReadDirEntry(&vol.folder, c.lastSlot - 1).name[0], 'F');
        for (int i = 0; i < slots; ++i) ASSERT_NE(ReadDirEntry(&vol.folder, i).name[0], 0) << "end mark in slot " << i;
        CloseImage(&vol);
    }
}

TEST_F(TransferTest, FullSubdirectoryGrowsByOneCluster)
{
    std::string image = OpenVolume(FullSubdirectory(3).Image());
    ASSERT_EQ(EnterDirectory(&vol.folder, 0), kVolumeOk);
    ASSERT_EQ(Transfer(HostFile("new.bin", 2048)), kVolumeOk);
    EXPECT_EQ(vol.folder.entryCount, 64);
    EXPECT_EQ(Chain(600), (std::vector<int>{600, 2}));
    Reopen(image);
    ASSERT_EQ(EnterDirectory(&vol.folder, 0), kVolumeOk);
    DirEntry e = ReadDirEntry(&vol.folder, 32);
    EXPECT_EQ(0, std::memcmp(e.name, "NEW     BIN", 11));
    EXPECT_EQ(Chain(e.firstCluster), (std::vector<int>{3, 4}));
    EXPECT_EQ(ReadDirEntry(&vol.folder, 33).name[0], 0);
}

TEST_F(TransferTest, GrowingTakesItsClusterBeforeTheSpaceCheck)
{
    std::string image = OpenVolume(FullSubdirectory(2).Image());
    ASSERT_EQ(EnterDirectory(&vol.folder, 0), kVolumeOk);
    Bytes before = ReadWholeFile(image);
    EXPECT_EQ(Transfer(HostFile("new.bin", 2048)), kVolumeNoSpace);
    // The directory did not keep the cluster it grew by.
    EXPECT_EQ(vol.folder.entryCount, 32);
    EXPECT_EQ(FatGet(&vol, 600), 0xFFF);
    EXPECT_EQ(CountFreeClusters(&vol), 2);
    EXPECT_EQ(ReadWholeFile(image), before);
}

TEST_F(TransferTest, FullSubdirectoryOnAFullVolume)
{
    OpenVolume(FullSubdirectory(0).Image());
    ASSERT_EQ(EnterDirectory(&vol.folder, 0), kVolumeOk);
    EXPECT_EQ(Transfer(HostFile("empty.txt", 0)), kVolumeNoSpace);
    EXPECT_EQ(vol.folder.entryCount, 32);
}

// New records reach the file in the order their sectors are first written:
// the file's clusters first, then a grown directory's new cluster (present
// from then on, so the flush rewrites it in place), and last the flush's
// table copies and directory. An interruption at any point thus leaves at
// most clusters that nothing refers to yet.
TEST_F(TransferTest, RecordsAreAppendedInTheOrderOfWriting)
{
    struct OrderCase {
        const char* what;
        Bytes image;
        bool enterSubdirectory;
        size_t size;
        std::vector<uint32_t> appended;  // sector numbers of the new records, in file order
    };
    const OrderCase cases[] = {
        {"new file into an empty image", {}, false, 2500,
         {14, 15, 16, 17, 18, 19, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13}},
        // Cluster 2 grows the directory, clusters 3 and 4 take the data.
        {"grown subdirectory, second table copy absent", FullSubdirectory(20).Image({4, 5, 6}), true, 1500,
         {16, 17, 18, 19, 14, 15, 4, 5, 6}},
        // The old file keeps clusters 2 and 3 until the entry has turned: the
        // new data go to clusters 4 to 6, and the table with both chains follows.
        {"replacement, second table copy absent", ReplacedFileVolume().Image({4, 5, 6}), false, 3000,
         {18, 19, 20, 21, 22, 23, 4, 5, 6}},
    };
    for (const OrderCase& c : cases) {
        SCOPED_TRACE(c.what);
        std::string image = OpenVolume(c.image);
        if (c.enterSubdirectory) {
            ASSERT_EQ(EnterDirectory(&vol.folder, 0), kVolumeOk);
        }
        size_t kept = c.image.size() / 516;
        ASSERT_EQ(Transfer(HostFile("new.bin", c.size)), kVolumeOk);
        std::vector<uint32_t> order = RecordOrder(ReadWholeFile(image));
        ASSERT_GE(order.size(), kept);
        EXPECT_EQ(std::vector<uint32_t>(order.begin() + static_cast<long>(kept), order.end()), c.appended);
        CloseImage(&vol);
    }
}

TEST_F(TransferTest, HostFilesThatCannotBeCopied)
{
    std::string image = OpenVolume({});
    Bytes before = ReadWholeFile(image);

    EXPECT_EQ(Transfer(Path("missing.txt")), kVolumeNotFound);
    EXPECT_EQ(errors_, "File not found.\n");

    std::filesystem::create_directory(Path("folder"));
    EXPECT_EQ(Transfer(Path("folder")), kVolumeIsAFolder);

    // 4 GiB and more is refused before the space is looked at; just below is too large for the volume.
    std::string huge = Path("huge.bin");
    WriteWholeFile(huge, {});
    ASSERT_EQ(truncate(huge.c_str(), 4294967296LL), 0);
    EXPECT_EQ(Transfer(huge), kVolumeTooLarge);
    ASSERT_EQ(truncate(huge.c_str(), 4294967295LL), 0);
    EXPECT_EQ(Transfer(huge), kVolumeNoSpace);

    std::string locked = HostFile("locked.bin", 10);
    ASSERT_EQ(chmod(locked.c_str(), 0), 0);
    if (geteuid() != 0) {
        EXPECT_EQ(Transfer(locked), kVolumeHostFailed);
    }

    EXPECT_EQ(ReadWholeFile(image), before);
    EXPECT_EQ(ReadDirEntry(&vol.folder, 0).name[0], 0);
    CloseImage(&vol);
    EXPECT_EQ(Transfer(HostFile("late.txt", 1)), kVolumeNotOpen);
}

// What the core's TransferIn gives for the cases the window program tells
// apart (its four results, AsTransferResult, are held in tests/win): a full
// disk, and refusals that are neither a full disk nor a full directory.
TEST_F(TransferTest, TheResultsTheWindowProgramTellsApart)
{
    OpenVolume({});
    std::filesystem::create_directory(Path("folder"));
    std::string huge = Path("huge.bin");
    WriteWholeFile(huge, {});
    ASSERT_EQ(truncate(huge.c_str(), 4294967295LL), 0);
    struct Case {
        std::string path;
        VolumeResult expected;
    };
    const Case cases[] = {
        {HostFile("small.txt", 10), kVolumeOk},
        {Path("missing.txt"), kVolumeNotFound},
        {Path("folder"), kVolumeIsAFolder},
        {huge, kVolumeNoSpace},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(TransferIn(&vol.folder, c.path.c_str()), c.expected);
        ::testing::internal::GetCapturedStderr();
    }
}

// Every image write of a transfer may fail: the result is a failure and the
// volume, in memory and reopened, is as it was.
TEST_F(TransferTest, EveryFailedWriteLeavesTheVolumeAsItWas)
{
    struct SweepCase {
        const char* what;
        FlatVolume volume;
        bool enterSubdirectory;
        const char* hostName;
        size_t size;
    };
    FlatVolume replace;
    replace.RootSlot(0, Slot("KEEP    TXT", 0x20, 2, 1500));
    replace.SetFat(2, 3);
    replace.SetFat(3, 0xFFF);
    std::memset(replace.ClusterPtr(2), 'k', 2048);
    replace.RootSlot(1, Slot("OLD     BIN", 0x20, 4, 3000));
    replace.SetFat(4, 5);
    replace.SetFat(5, 6);
    replace.SetFat(6, 0xFFF);
    std::memset(replace.ClusterPtr(4), 'o', 3072);
    FlatVolume grow = FullSubdirectory(20);
    std::memset(grow.ClusterPtr(2), 0, 1024);
    const SweepCase cases[] = {
        {"new file", replace, false, "new.bin", 2500},
        {"replacement", replace, false, "old.bin", 2500},
        {"growing a subdirectory", grow, true, "new.bin", 1500},
    };
    for (const SweepCase& c : cases) {
        for (bool sticky : {false, true}) {
            for (long k = 1;; ++k) {
                SCOPED_TRACE(std::string(c.what) + (sticky ? ", failing from write " : ", failing write ") +
                             std::to_string(k));
                std::string image = OpenVolume(c.volume.Image(), "sweep.sav");
                if (c.enterSubdirectory) {
                    ASSERT_EQ(EnterDirectory(&vol.folder, 0), kVolumeOk);
                }
                std::string host = HostFile(c.hostName, c.size, 3);
                ImageFaultsReset();
                ImageFaultPlan.failWriteAt = k;
                ImageFaultPlan.sticky = sticky;
                VolumeResult r = Transfer(host);
                long writes = ImageFaultPlan.writes;
                ImageFaultsReset();
                if (writes < k) {  // no write failed: the sweep is complete
                    EXPECT_EQ(r, kVolumeOk);
                    CloseImage(&vol);
                    break;
                }
                EXPECT_EQ(r, kVolumeWriteFailed);
                Reopen(image);
                if (c.enterSubdirectory) {
                    ASSERT_EQ(EnterDirectory(&vol.folder, 0), kVolumeOk);
                }
                // Every file that was there reads back as before; while writes keep
                // failing the undo cannot be written either, and the file being
                // replaced may be lost, never another one.
                FlatVolume expected = c.volume;
                for (int slot = 0; slot < vol.folder.entryCount; ++slot) {
                    DirEntry e = ReadDirEntry(&vol.folder, slot);
                    if (e.name[0] == 0) break;
                    if (e.name[0] == 0xE5 || (e.attribute & kAttrDirectory)) continue;
                    bool replaced = std::memcmp(e.name, "OLD     BIN", 11) == 0 && std::string(c.hostName) == "old.bin";
                    bool added = std::memcmp(e.name, "NEW     BIN", 11) == 0;
                    if (sticky && (replaced || added)) continue;
                    const uint8_t* original = expected.ClusterPtr(e.firstCluster);
                    EXPECT_EQ(ReadBack(e), Bytes(original, original + e.size)) << "slot " << slot;
                }
                if (!sticky) {
                    for (int s = 1; s < 1440; ++s) {
                        uint8_t sector[512] = {};
                        ReadSector(&vol.image, static_cast<uint32_t>(s), sector);
                        // Data clusters that are free may hold the copy's leftovers.
                        if (s >= 14 && FatGet(&vol, 2 + (s - 14) / 2) == 0) continue;
                        ASSERT_EQ(0, std::memcmp(sector, expected.SectorPtr(s), 512)) << "sector " << s;
                    }
                }
                CloseImage(&vol);
            }
        }
    }
}

}  // namespace

namespace {

// The host refuses to let the image grow part-way through a copy, as a full
// disk does: the copy fails and the image keeps what it held.
TEST_F(TransferTest, ImageThatCannotGrowKeepsItsFiles)
{
    FlatVolume v;
    v.RootSlot(0, Slot("KEEP    TXT", 0x20, 2, 1024));
    v.SetFat(2, 0xFFF);
    std::memset(v.ClusterPtr(2), 'k', 1024);
    std::string image = OpenVolume(v.Image());
    Bytes before = ReadWholeFile(image);
    std::string host = HostFile("big.bin", 20000);
    struct rlimit old;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    void (*oldHandler)(int) = signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = {static_cast<rlim_t>(before.size() + 6000), old.rlim_max};
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    VolumeResult r = Transfer(host);
    setrlimit(RLIMIT_FSIZE, &old);
    signal(SIGXFSZ, oldHandler);
    EXPECT_EQ(r, kVolumeWriteFailed);
    EXPECT_EQ(ReadWholeFile(image), before);
    Reopen(image);
    EXPECT_EQ(ReadDirEntry(&vol.folder, 1).name[0], 0);
    EXPECT_EQ(ReadBack(ReadDirEntry(&vol.folder, 0)), Bytes(1024, 'k'));
    EXPECT_EQ(CountFreeClusters(&vol), 712);
}

}  // namespace

namespace {

// A file copied in from memory: the same image, byte for byte, as the same
// bytes copied in from a host file of that name, whatever the case.
class TransferBytesTest : public TransferTest {
protected:
    // The image after name, holding size bytes, goes in through a host file
    // (fromBytes false) or from memory, into the root or its first
    // subdirectory, the image's writes failing from the k-th (0: none).
    Bytes CopiedImage(const FlatVolume& volume, bool subdirectory, const std::string& name, size_t size,
                      bool fromBytes, long failFrom, VolumeResult* result, long* writes)
    {
        std::string image = OpenVolume(volume.Image(), fromBytes ? "bytes.sav" : "host.sav");
        if (subdirectory) {
            EXPECT_EQ(EnterDirectory(&vol.folder, 0), kVolumeOk);
        }
        std::string host = HostFile(name, size, 5);
        // Stamped 2001-02-03 04:05:06 local time, as a host file's entry would be.
        uint16_t date = static_cast<uint16_t>(((2001 - 1980) << 9) | (2 << 5) | 3);
        uint16_t time = static_cast<uint16_t>((4 << 11) | (5 << 5) | 3);
        int64_t when = HostDosStampToUnixTime(date, time);
        struct timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(when), 0}};
        EXPECT_EQ(utimensat(AT_FDCWD, host.c_str(), times, 0), 0);
        Bytes data = ReadWholeFile(host);
        ImageFaultsReset();
        ImageFaultPlan.failWriteAt = failFrom;
        ImageFaultPlan.sticky = true;
        ::testing::internal::CaptureStderr();
        *result = fromBytes ? TransferInBytes(&vol.folder, name.c_str(), data.data(), data.size(), date, time)
                            : TransferInNamed(&vol.folder, host.c_str(), true);
        ::testing::internal::GetCapturedStderr();
        *writes = ImageFaultPlan.writes;
        ImageFaultsReset();
        CloseImage(&vol);
        std::remove(host.c_str());
        return ReadWholeFile(image);
    }
};

TEST_F(TransferBytesTest, WritesWhatTheHostFileCopyWrites)
{
    FlatVolume plain;
    plain.RootSlot(0, Slot("KEEP    TXT", 0x20, 2, 1500));
    plain.SetFat(2, 3);
    plain.SetFat(3, 0xFFF);
    std::memset(plain.ClusterPtr(2), 'k', 2048);
    plain.RootSlot(1, Slot("OLD     BIN", 0x20, 4, 3000));
    plain.SetFat(4, 5);
    plain.SetFat(5, 6);
    plain.SetFat(6, 0xFFF);
    std::memset(plain.ClusterPtr(4), 'o', 3072);
    FlatVolume tight = plain;  // free: clusters 7 and 8 only
    for (int n = 9; n <= 714; ++n) tight.SetFat(n, 0xFF7);
    FlatVolume grow = FullSubdirectory(20);
    std::memset(grow.ClusterPtr(2), 0, 1024);
    struct BytesCase {
        const char* what;
        const FlatVolume* volume;
        bool subdirectory;
        const char* name;
        size_t size;
        VolumeResult result;
    };
    const BytesCase cases[] = {
        {"a new 8.3 name", &plain, false, "NEW.BIN", 2500, kVolumeOk},
        {"a new long name", &plain, false, "A long name.data", 2500, kVolumeOk},
        {"no bytes", &plain, false, "EMPTY.TXT", 0, kVolumeOk},
        {"whole clusters", &plain, false, "two.bin", 2048, kVolumeOk},
        {"trailing dots and spaces dropped", &plain, false, "trail. .", 10, kVolumeOk},
        {"replaced, found by another case", &plain, false, "old.bin", 2500, kVolumeOk},
        {"replaced in the old file's clusters", &tight, false, "OLD.BIN", 4000, kVolumeOk},
        {"a full subdirectory grows", &grow, true, "Grown file.txt", 1500, kVolumeOk},
        {"more than the disk holds", &tight, false, "BIG.BIN", 6000, kVolumeNoSpace},
        {"a name FAT forbids", &plain, false, "a*b", 10, kVolumeBadName},
    };
    for (const BytesCase& c : cases) {
        SCOPED_TRACE(c.what);
        VolumeResult fromHost, fromBytes;
        long writes;
        Bytes host = CopiedImage(*c.volume, c.subdirectory, c.name, c.size, false, 0, &fromHost, &writes);
        Bytes bytes = CopiedImage(*c.volume, c.subdirectory, c.name, c.size, true, 0, &fromBytes, &writes);
        EXPECT_EQ(fromHost, c.result);
        EXPECT_EQ(fromBytes, c.result);
        EXPECT_TRUE(host == bytes) << "the images differ";
    }
}

// A write failing part-way leaves the image as the host-file copy leaves it.
TEST_F(TransferBytesTest, FailedWritesLeaveWhatTheHostFileCopyLeaves)
{
    FlatVolume volume;
    volume.RootSlot(0, Slot("OLD     BIN", 0x20, 2, 3000));
    volume.SetFat(2, 3);
    volume.SetFat(3, 4);
    volume.SetFat(4, 0xFFF);
    std::memset(volume.ClusterPtr(2), 'o', 3072);
    for (const char* name : {"old.bin", "A new long name.bin"}) {
        for (long k = 1;; ++k) {
            SCOPED_TRACE(std::string(name) + ", failing from write " + std::to_string(k));
            VolumeResult fromHost, fromBytes;
            long hostWrites, bytesWrites;
            Bytes host = CopiedImage(volume, false, name, 2500, false, k, &fromHost, &hostWrites);
            Bytes bytes = CopiedImage(volume, false, name, 2500, true, k, &fromBytes, &bytesWrites);
            EXPECT_EQ(fromHost, fromBytes);
            EXPECT_EQ(hostWrites, bytesWrites);
            EXPECT_TRUE(host == bytes) << "the images differ";
            if (hostWrites < k) break;
        }
    }
}

// Which entry a name copied in meets, and whether that is a plain replace:
// only the entry's own name is; its alias, a protected file and a folder are not.
TEST_F(TransferTest, ReplaceKindsOfTheNamesAFileIsCopiedInUnder)
{
    fixture::Volume v;
    fixture::FormatVolume(&v);
    fixture::Placed placed;
    ASSERT_EQ(fixture::AddFile(&v, 0, "README  TXT", fixture::kAttrArchive, fixture::DosDate(2021, 5, 6), 0,
                               fixture::PatternBytes(1, 100), &placed),
              fixture::kOk);
    std::string path = Path("kinds.sav");
    ASSERT_EQ(fixture::WriteSav(v, fixture::UsedSectors(v), path.c_str()), fixture::kFileOk);
    static Volume vol;
    InitVolume(&vol);
    ::testing::internal::CaptureStderr();
    ASSERT_EQ(OpenImage(&vol, path.c_str()), kVolumeOk);
    ::testing::internal::GetCapturedStderr();
    VolumeFolder* dir = &vol.folder;
    const uint8_t bytes[] = {'x'};
    for (const char* name : {"Long File Name.txt", "ro.txt", "hidden.txt", "sys.txt"})
        ASSERT_EQ(TransferInBytes(dir, name, bytes, 1, fixture::DosDate(2022, 1, 1), 0), kVolumeOk) << name;
    const uint8_t sub[11] = {'S', 'U', 'B', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
    ASSERT_EQ(MakeDirectory(dir, sub), kVolumeOk);
    const struct {
        const char* name;
        uint8_t attribute;
    } marks[] = {{"ro.txt", kAttrReadOnly}, {"hidden.txt", kAttrHidden}, {"sys.txt", kAttrSystem}};
    for (const auto& mark : marks) {
        int slot = -1;
        ASSERT_EQ(FindEntryByText(dir, mark.name, &slot), kVolumeOk);
        ASSERT_EQ(SetEntryAttributes(dir, slot, mark.attribute, 0), kVolumeOk);
    }
    const struct {
        const char* what;
        const char* typed;
        int kind;
        const char* found;  // the shown 8.3 name of the entry met, or null
    } cases[] = {
        {"its 8.3 name, no long name", "readme.txt", kVolumeExists, "README.TXT"},
        {"its long name in another case", "LONG FILE NAME.TXT", kVolumeExists, "LONGFI~1.TXT"},
        {"another file's alias", "LONGFI~1.TXT", kVolumeReplaceThroughAlias, "LONGFI~1.TXT"},
        {"the alias in lower case", "longfi~1.txt", kVolumeReplaceThroughAlias, "LONGFI~1.TXT"},
        {"read-only", "RO.TXT", kVolumeReplaceProtected, "RO.TXT"},
        {"hidden", "hidden.txt", kVolumeReplaceProtected, "HIDDEN.TXT"},
        {"system", "sys.txt", kVolumeReplaceProtected, "SYS.TXT"},
        {"a folder", "sub", kVolumeIsAFolder, "SUB"},
        {"trailing dots dropped", "readme.txt..", kVolumeExists, "README.TXT"},
        {"a new name", "other.txt", kVolumeOk, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        int slot = -2;
        EXPECT_EQ(NamedReplaceKind(dir, c.typed, &slot), c.kind);
        if (c.found == nullptr) {
            EXPECT_EQ(slot, -1);
        } else {
            ASSERT_GE(slot, 0);
            EXPECT_EQ(ShownName(ReadDirEntry(dir, slot)), c.found);
        }
    }
    // The refusal names the entry by its full path and long name, and its alias
    // (the command line's words for it: tests/cli/putget.sh).
    int slot = -1;
    ASSERT_EQ(NamedReplaceKind(dir, "LONGFI~1.TXT", &slot), kVolumeReplaceThroughAlias);
    RefusedSource refused = ReplaceRefusal(dir, "LONGFI~1.TXT", kVolumeReplaceThroughAlias, slot, "/");
    EXPECT_EQ(refused.reason, kVolumeReplaceThroughAlias);
    EXPECT_EQ(refused.entryPath, "/Long File Name.txt");
    EXPECT_EQ(refused.alias, "LONGFI~1.TXT");
    CloseImage(&vol);
}

// The stamp and the access date, set apart or together, reach the image in
// the entry's own bytes (22-25, 18-19) and nowhere else of its slot; values
// it already holds write nothing.
TEST_F(TransferTest, EntryDatesReachTheirBytesAlone)
{
    fixture::Volume v;
    fixture::FormatVolume(&v);
    std::string path = Path("dates.sav");
    ASSERT_EQ(fixture::WriteSav(v, fixture::UsedSectors(v), path.c_str()), fixture::kFileOk);
    static Volume vol;
    InitVolume(&vol);
    ::testing::internal::CaptureStderr();
    ASSERT_EQ(OpenImage(&vol, path.c_str()), kVolumeOk);
    ::testing::internal::GetCapturedStderr();
    const uint8_t bytes[] = {'x'};
    ASSERT_EQ(TransferInBytes(&vol.folder, "Dated File.txt", bytes, 1, fixture::DosDate(2022, 1, 1), 0x1234),
              kVolumeOk);
    auto slotBytes = [&](std::string* out) {
        int slot = -1;
        if (FindEntryByText(&vol.folder, "Dated File.txt", &slot) != kVolumeOk) return -1;
        out->assign(reinterpret_cast<const char*>(vol.folder.DirectoryBuffer) + 32 * slot, 32);
        return slot;
    };
    std::string expected;
    ASSERT_GE(slotBytes(&expected), 0);
    const uint16_t stampDate = fixture::DosDate(2001, 9, 9), stampTime = 0x4321, day = fixture::DosDate(2000, 2, 29);
    const struct {
        const char* what;
        bool stamp;
        bool access;
    } cases[] = {
        {"the access date alone", false, true},
        {"the stamp alone", true, false},
        {"both again: nothing changes", true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        int slot = slotBytes(&expected);  // the slot as it is now
        ASSERT_GE(slot, 0);
        // The model: the slot as it was, with the words set where they lie.
        if (c.stamp) {
            expected[22] = static_cast<char>(stampTime & 0xFF);
            expected[23] = static_cast<char>(stampTime >> 8);
            expected[24] = static_cast<char>(stampDate & 0xFF);
            expected[25] = static_cast<char>(stampDate >> 8);
        }
        if (c.access) {
            expected[18] = static_cast<char>(day & 0xFF);
            expected[19] = static_cast<char>(day >> 8);
        }
        std::string now;
        slotBytes(&now);
        bool changes = now != expected;
        uint64_t before = VolumeChangeCount(&vol);
        ASSERT_EQ(SetEntryDates(&vol.folder, slot, c.stamp ? &stampDate : nullptr, c.stamp ? &stampTime : nullptr,
                                c.access ? &day : nullptr),
                  kVolumeOk);
        EXPECT_EQ(VolumeChangeCount(&vol) != before, changes) << "a write exactly when a byte changes";
        // Read back from the image, not the buffer.
        CloseImage(&vol);
        ::testing::internal::CaptureStderr();
        ASSERT_EQ(OpenImage(&vol, path.c_str()), kVolumeOk);
        ::testing::internal::GetCapturedStderr();
        std::string read;
        slot = slotBytes(&read);
        ASSERT_GE(slot, 0);
        EXPECT_EQ(Hex(reinterpret_cast<const uint8_t*>(read.data()), 32),
                  Hex(reinterpret_cast<const uint8_t*>(expected.data()), 32));
        EXPECT_EQ(EntryAccessDate(&vol.folder, slot), day);
    }
    CloseImage(&vol);
}

}  // namespace

// The attribute byte of a file copied in. The command line and the mount
// give the archive bit to each file they make or write, as Linux vfat does,
// a replaced file keeping its read-only, hidden and system bits; the window
// program's Transfer writes its entry with no bit set, as it always has.
TEST_F(TransferTest, ArchiveBitOnFilesTheCommandLineWrites)
{
    enum Way { kWindow, kKept, kShortNames, kFromBytes };
    struct Case {
        const char* what;
        Way way;
        const char* name;
        uint8_t attribute;  // of the entry found by the name afterwards
    } cases[] = {
        {"window, new", kWindow, "NEW.BIN", 0x00},
        {"window, replacing", kWindow, "OLD.BIN", 0x00},
        {"kept names, new", kKept, "new.bin", 0x20},
        {"kept names, replacing", kKept, "old.bin", 0x27},
        {"short names, new", kShortNames, "new file.bin", 0x20},
        {"short names, replacing", kShortNames, "OLD.BIN", 0x27},
        {"from memory (the mount), new", kFromBytes, "new.bin", 0x20},
        {"from memory (the mount), replacing", kFromBytes, "Old.bin", 0x27},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FlatVolume v;
        v.RootSlot(0, Slot("OLD     BIN", 0x07, 2, 10));
        v.SetFat(2, 0xFFF);
        std::string image = OpenVolume(v.Image());
        std::string host = HostFile(c.name, 100);
        CopiedIn copied;
        copied.force = true;  // OLD.BIN is read-only, hidden and system: replaced only when forced
        ::testing::internal::CaptureStderr();
        VolumeResult r = c.way == kWindow       ? TransferInNamed(&vol.folder, host.c_str(), false)
                         : c.way == kKept       ? TransferInNamed(&vol.folder, host.c_str(), true)
                         : c.way == kShortNames ? TransferInOnce(&vol.folder, host.c_str(), false, &copied)
                                                : TransferInBytes(&vol.folder, c.name, ReadWholeFile(host).data(), 100, 0, 0);
        ::testing::internal::GetCapturedStderr();
        ASSERT_EQ(r, kVolumeOk);
        Reopen(image);
        int found = -1;
        for (int slot = 0; slot < 3 && found < 0; ++slot) {
            DirEntry e = ReadDirEntry(&vol.folder, slot);
            if (e.name[0] != kSlotDeleted && e.attribute != kAttrLongName && e.size == 100) found = slot;
        }
        ASSERT_GE(found, 0);
        EXPECT_EQ(ReadDirEntry(&vol.folder, found).attribute, c.attribute);
        CloseImage(&vol);
        std::remove(host.c_str());
    }
}

// put --short-names: a name that is no 8.3 name gets an alias of its own,
// ~1, ~2, ..., and no long name; only a file that goes by the name itself
// is replaced.
TEST_F(TransferTest, ShortNamesMakeAliases)
{
    FlatVolume v;
    v.RootSlot(0, Slot("README  TXT", 0x20, 0, 0));
    std::string image = OpenVolume(v.Image());
    struct Case {
        const char* host;
        const char* name11;  // the entry it lands in
        int files;           // live entries afterwards
    } cases[] = {
        {"longname1.txt", "LONGNA~1TXT", 2},
        {"longname2.txt", "LONGNA~2TXT", 3},
        {"longname1.txt", "LONGNA~3TXT", 4},  // no long name finds the first one again
        {"readme.txt", "README  TXT", 4},     // README.TXT goes by that name: replaced
        {"con.txt", "CON~1   TXT", 5},
        {"caf\xC3\xA9.txt", "CAF_~1  TXT", 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.host);
        std::string host = HostFile(c.host, 10);
        CopiedIn copied;
        ASSERT_EQ(TransferInOnce(&vol.folder, host.c_str(), false, &copied), kVolumeOk);
        EXPECT_TRUE(copied.refused.empty());
        int files = 0, landed = -1;
        for (int slot = 0; slot < 16; ++slot) {
            DirEntry e = ReadDirEntry(&vol.folder, slot);
            if (e.name[0] == kSlotEnd) break;
            if (e.name[0] == kSlotDeleted) continue;
            EXPECT_NE(e.attribute, kAttrLongName) << "a long-name slot at " << slot;
            ++files;
            if (std::memcmp(e.name, c.name11, 11) == 0) landed = slot;
        }
        EXPECT_EQ(files, c.files);
        ASSERT_GE(landed, 0);
        EXPECT_EQ(ReadDirEntry(&vol.folder, landed).size, 10u);
        std::remove(host.c_str());
    }
    CloseImage(&vol);
}
