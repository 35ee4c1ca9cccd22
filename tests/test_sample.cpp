// The committed sample image read through the core: listings, file contents, navigation.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fixture/fixture.h"
#include "fixture/sample_volume.h"
#include "image/image_file.h"
#include "volume/directory.h"
#include "volume/fat.h"
#include "volume/folders.h"
#include "volume/volume.h"

namespace fx = fixture;

namespace {

// The path comes from ZOBREL_SOURCE_DIR when that variable is set and not empty, else from the
// path compiled in as ZOBREL_SAMPLE_PATH, else from a relative path.
std::string SamplePath()
{
    const char* source = std::getenv("ZOBREL_SOURCE_DIR");
    if (source != nullptr && *source != 0) return std::string(source) + "/samples/sample.sav";
#ifdef ZOBREL_SAMPLE_PATH
    return ZOBREL_SAMPLE_PATH;
#else
    // This last resort is found only when the tests run from the directory that holds samples.
    return "samples/sample.sav";
#endif
}

// The core opens images for update, so it gets a copy, never the committed file.
bool OpenSampleCopy(Volume& vol)
{
    std::vector<uint8_t> bytes;
    // Both early returns leave before OpenImage, so a false result from here means vol was not
    // opened.
    if (fx::ReadWholeFile(SamplePath().c_str(), &bytes) != fx::kFileOk) return false;
    // One copy per test, since CTest may run the tests side by side.
    std::string copy = ::testing::TempDir() + "zobrel_sample_" +
                       ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".sav";
    if (fx::WriteWholeFile(copy.c_str(), bytes) != fx::kFileOk) return false;
    return OpenImage(&vol, copy.c_str()) == kVolumeOk;
}

// The explicit lengths keep the padding spaces, so names to compare against must be spelled with
// all 11 characters and no dot: "SUBDIR     ", not "SUBDIR".
std::string Name11(const DirEntry& e)
{
    return std::string(reinterpret_cast<const char*>(e.name), 8) + std::string(reinterpret_cast<const char*>(e.extension), 3);
}

// The slot is kept beside the entry because skipped slots make list positions and slot numbers
// differ, and EnterDirectory and ReadDirEntry take slot numbers.
struct Listed {
    int slot;
    DirEntry entry;
};

/* The current directory as a list shows it: end marker, deleted and long-name slots honoured. */
std::vector<Listed> ListCurrent(Volume& vol)
{
    std::vector<Listed> list;
    for (int i = 0; i < vol.folder.entryCount; ++i) {
        DirEntry e = ReadDirEntry(&vol.folder, i);
        if (e.name[0] == kSlotEnd) break;
        // The attribute is compared whole, not bit by bit, so a volume label, which shares a bit
        // with the long-name mark, stays in the list.
        if (e.name[0] == kSlotDeleted || e.attribute == kAttrLongName) continue;
        list.push_back(Listed{i, e});
    }
    return list;
}

// Deleted entries and long-name pieces cannot match, since the search runs over ListCurrent. Gives
// -1 when no listed entry has the name.
int SlotNamed(Volume& vol, const char* name11)
{
    for (const Listed& l : ListCurrent(vol))
        if (Name11(l.entry) == name11) return l.slot;
    return -1;
}

/* Entries the description leaves in one directory, in slot order. */
std::vector<fx::SampleItem> LiveItems(int directory)
{
    std::vector<fx::SampleItem> live;
    for (const fx::SampleItem& item : fx::SampleItems()) {
        if (item.directory != directory) continue;
        // Steps apply in order: a delete removes the first earlier item of that name, and a file
        // made again under the same name afterwards stays. The loop must stop after erase, which
        // invalidates the iterator.
        if (item.step == fx::kSampleDelete) {
            for (auto it = live.begin(); it != live.end(); ++it) {
                if (it->name11 == item.name11) {
                    live.erase(it);
                    break;
                }
            }
        } else if (item.step != fx::kSampleLongName) {
            // Long-name pieces are left out because ListCurrent skips them too; ExpectDirectory
            // pairs the two lists by position.
            live.push_back(item);
        }
    }
    return live;
}

/* Reads a file through its chain; the chain must have just enough clusters. */
void ExpectContents(Volume& vol, const DirEntry& e, const std::vector<uint8_t>& expected)
{
    SCOPED_TRACE(Name11(e));
    ASSERT_EQ(e.size, expected.size());
    // Rounds up to whole clusters: with 1,024-byte clusters, 1,025 bytes need 2. An empty file
    // needs 0 and must have no first cluster.
    size_t clusters = (expected.size() + kClusterSize - 1) / kClusterSize;
    if (clusters == 0) {
        EXPECT_EQ(e.firstCluster, 0);
        return;
    }
    std::vector<uint8_t> data;
    uint8_t buffer[kClusterSize];
    ChainWalk walk;
    int last = 0;
    // The walk gives 0 at the end mark and also at a link it cannot follow, so the last cluster is
    // remembered and its table entry checked below.
    for (int c = ChainStart(&vol, &walk, e.firstCluster); c != 0; c = ChainNext(&vol, &walk)) {
        ASSERT_EQ(ReadCluster(&vol, c, buffer), 0) << "cluster " << c;
        data.insert(data.end(), buffer, buffer + kClusterSize);
        last = c;
    }
    // Checked before the data is trimmed: resize would otherwise hide a chain that is too long, or
    // pad one that is too short with zeros.
    ASSERT_EQ(data.size(), clusters * kClusterSize);
    EXPECT_EQ(FatGet(&vol, last), EndOfChain) << "the chain ends on a mark, not on a bad link";
    data.resize(expected.size());
    EXPECT_TRUE(data == expected);
}

/* Compares the current directory with the description, reading every file. */
void ExpectDirectory(Volume& vol, int directory, int self, int parent)
{
    std::vector<Listed> listed = ListCurrent(vol);
    std::vector<fx::SampleItem> items = LiveItems(directory);
    size_t at = 0;
    // A subdirectory opens with its two dot entries, which the description does not list. The
    // parent is given as 0 when it is the root.
    if (directory != fx::kSampleRoot) {
        ASSERT_GE(listed.size(), 2u);
        EXPECT_TRUE(IsDotEntry(listed[0].entry));
        EXPECT_EQ(listed[0].entry.firstCluster, self);
        EXPECT_TRUE(IsDotDotEntry(listed[1].entry));
        EXPECT_EQ(listed[1].entry.firstCluster, parent);
        at = 2;
    }
    // Equal counts here keep the index in the loop below within the list.
    ASSERT_EQ(listed.size(), at + items.size());
    for (const fx::SampleItem& item : items) {
        const DirEntry& e = listed[at++].entry;
        SCOPED_TRACE(item.name11);
        EXPECT_EQ(Name11(e), item.name11);
        EXPECT_EQ(e.attribute, item.attribute);
        EXPECT_EQ(e.date, item.date);
        EXPECT_EQ(e.time, item.time);
        if (item.step == fx::kSampleFile) {
            ExpectContents(vol, e, fx::PatternBytes(item.seed, item.size));
        } else {
            EXPECT_EQ(e.size, 0u);
        }
    }
}

// Compares byte for byte, so the maker must give the same bytes on every run, and a change to it
// needs the committed file made again.
TEST(SampleImage, IsWhatItsMakerWritesNow)
{
    std::vector<uint8_t> committed;
    ASSERT_EQ(fx::ReadWholeFile(SamplePath().c_str(), &committed), fx::kFileOk) << SamplePath();
    std::vector<uint8_t> fresh;
    ASSERT_EQ(fx::BuildSampleRecords(&fresh), fx::kOk);
    EXPECT_TRUE(committed == fresh) << "samples/sample.sav is out of date: run bash scripts/make-sample";
}

TEST(SampleImage, EveryDirectoryListsAndReadsBackAsDescribed)
{
    Volume vol;
    InitVolume(&vol);
    ASSERT_TRUE(OpenSampleCopy(vol)) << SamplePath();
    {
        SCOPED_TRACE("root");
        ExpectDirectory(vol, fx::kSampleRoot, 0, 0);
    }
    int subdirSlot = SlotNamed(vol, "SUBDIR     ");
    ASSERT_GE(subdirSlot, 0);
    // Read before entering: afterwards vol.folder holds the new directory, and this slot number
    // would mean another entry.
    int subdir = ReadDirEntry(&vol.folder, subdirSlot).firstCluster;
    ASSERT_EQ(EnterDirectory(&vol.folder, subdirSlot), kVolumeOk);
    {
        SCOPED_TRACE("SUBDIR");
        ExpectDirectory(vol, fx::kSampleSubdir, subdir, 0);
    }
    int nestedSlot = SlotNamed(vol, "NESTED     ");
    ASSERT_GE(nestedSlot, 0);
    int nested = ReadDirEntry(&vol.folder, nestedSlot).firstCluster;
    ASSERT_EQ(EnterDirectory(&vol.folder, nestedSlot), kVolumeOk);
    {
        SCOPED_TRACE("SUBDIR/NESTED");
        ExpectDirectory(vol, fx::kSampleNested, nested, subdir);
    }
    CloseImage(&vol);
}

// The sample is there to show these cases; a remade sample must keep them.
TEST(SampleImage, HoldsTheCasesItIsMeantToShow)
{
    Volume vol;
    InitVolume(&vol);
    std::vector<uint8_t> file;
    ASSERT_EQ(fx::ReadWholeFile(SamplePath().c_str(), &file), fx::kFileOk);
    fx::Volume flat;
    std::vector<int> order;
    ASSERT_EQ(fx::ParseRecords(file, &flat, &order), fx::kFileOk);
    EXPECT_LT(order.size(), 1440u) << "some sectors are absent";
    EXPECT_FALSE(std::is_sorted(order.begin(), order.end())) << "records out of sector order";

    ASSERT_TRUE(OpenSampleCopy(vol));
    // Works out the address at each call, so after EnterDirectory the same lambda reads the slots
    // of SUBDIR.
    auto slot = [&vol](int i) { return vol.folder.DirectoryBuffer + i * kSlotSize; };

    DirEntry label = ReadDirEntry(&vol.folder, 0);
    EXPECT_EQ(Name11(label), "ZOBREL SAMP");
    EXPECT_EQ(label.attribute, kAttrVolumeLabel);
    EXPECT_EQ(slot(3)[0], kSlotDeleted);
    // Deleting overwrites only the first byte of the name; the other ten must still be there.
    EXPECT_EQ(std::memcmp(slot(3) + 1, "LDFILE TMP", 10), 0);

    const uint8_t japanese[11] = {0x93, 0xFA, 0x96, 0x7B, 0x8C, 0xEA, 0x20, 0x20, 'T', 'X', 'T'};
    EXPECT_EQ(std::memcmp(slot(7), japanese, 11), 0);
    // A name that really begins with 0xE5 is stored with 0x05 in its place, since 0xE5 marks a
    // deleted slot.
    EXPECT_EQ(slot(8)[0], kSlotKanjiE5);

    // Long name in slots 9 and 10, last piece first, checksum of slot 11's name.
    const uint8_t ordinals[2] = {0x42, 0x01};
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(slot(9 + i)[kSlotAttribute], kAttrLongName);
        // 0x42 is piece 2 with the bit 0x40 that marks the last piece; 0x01 is piece 1, next to
        // the short entry.
        EXPECT_EQ(slot(9 + i)[0], ordinals[i]);
        EXPECT_EQ(slot(9 + i)[13], fx::LongNameChecksum(slot(11)));
    }
    EXPECT_EQ(Name11(ReadDirEntry(&vol.folder, 11)), "LONGFI~1TXT");

    // A chain split in two runs by the deleted file's freed clusters.
    DirEntry fivek = ReadDirEntry(&vol.folder, SlotNamed(vol, "FIVEK   DAT"));
    ChainWalk walk;
    bool split = false;
    for (int c = ChainStart(&vol, &walk, fivek.firstCluster), next; c != 0; c = next) {
        next = ChainNext(&vol, &walk);
        // The final 0 is the end of the chain and no gap. In a chain 5, 6, 9 the step from 6 to 9
        // sets the flag.
        if (next != 0 && next != c + 1) split = true;
    }
    EXPECT_TRUE(split);

    ASSERT_EQ(EnterDirectory(&vol.folder, SlotNamed(vol, "SUBDIR     ")), kVolumeOk);
    // Two clusters of 1,024 bytes hold 64 slots of 32 bytes.
    EXPECT_EQ(vol.folder.entryCount, 64);
    // Slot 31 is the last of the first cluster and slot 32 the first of the second, so this long
    // name runs across the cluster edge.
    for (int i = 30; i <= 32; ++i) EXPECT_EQ(slot(i)[kSlotAttribute], kAttrLongName) << "slot " << i;
    EXPECT_EQ(Name11(ReadDirEntry(&vol.folder, 33)), "ALONGE~1DAT");
    EXPECT_EQ(ReadDirEntry(&vol.folder, 36).name[0], kSlotEnd);
    CloseImage(&vol);
}

TEST(SampleImage, CountsAndFreeSpace)
{
    Volume vol;
    InitVolume(&vol);
    // Clusters in use: the live files' own, two for SUBDIR and one for NESTED.
    int used = 3;
    for (int dir = 0; dir < fx::kSampleDirectories; ++dir)
        for (const fx::SampleItem& item : LiveItems(dir))
            if (item.step == fx::kSampleFile) used += static_cast<int>((item.size + kClusterSize - 1) / kClusterSize);
    // The data clusters are 2 to 714, which makes 713. Free space belongs to the whole disk, so
    // every row expects the same figure.
    const int freeBytes = (713 - used) * kClusterSize;

    // The rows must stay in this order, each directory lying inside the one before. The directory
    // counts include the dot entries: SUBDIR has its two and NESTED, which makes 3.
    struct {
        const char* where;
        const char* enter;  // entered from the previous row's directory, null for the root
        int files;
        int directories;
    } rows[] = {
        {"root", nullptr, 10, 1},
        {"SUBDIR", "SUBDIR     ", 30, 3},
        {"NESTED", "NESTED     ", 2, 2},
    };
    ASSERT_TRUE(OpenSampleCopy(vol));
    for (const auto& row : rows) {
        SCOPED_TRACE(row.where);
        if (row.enter != nullptr) {
            ASSERT_EQ(EnterDirectory(&vol.folder, SlotNamed(vol, row.enter)), kVolumeOk);
        }
        DirectoryCountValues counts = DirectoryCounts(&vol.folder);
        EXPECT_EQ(counts.files, row.files);
        EXPECT_EQ(counts.directories, row.directories);
        EXPECT_EQ(counts.freeBytes, freeBytes);
        EXPECT_EQ(counts.totalBytes, 732160);
    }
    CloseImage(&vol);
}

TEST(SampleImage, GoUpClimbsBackToTheRoot)
{
    Volume vol;
    InitVolume(&vol);
    ASSERT_TRUE(OpenSampleCopy(vol));
    int subdirSlot = SlotNamed(vol, "SUBDIR     ");
    int subdir = ReadDirEntry(&vol.folder, subdirSlot).firstCluster;
    ASSERT_EQ(EnterDirectory(&vol.folder, subdirSlot), kVolumeOk);
    ASSERT_EQ(EnterDirectory(&vol.folder, SlotNamed(vol, "NESTED     ")), kVolumeOk);
    EXPECT_EQ(vol.folder.entryCount, 32);

    EXPECT_EQ(GoUp(&vol.folder), kVolumeOk);
    // The first cluster and the slot count together show that SUBDIR itself was loaded again, not
    // just that the path became shorter.
    EXPECT_EQ(vol.folder.firstCluster, subdir);
    EXPECT_EQ(vol.folder.entryCount, 64);
    EXPECT_EQ(GoUp(&vol.folder), kVolumeOk);
    // The root has no cluster of its own, so 0 stands for it; its size is fixed at 112 entries.
    EXPECT_EQ(vol.folder.firstCluster, 0);
    EXPECT_FALSE(vol.folder.inSubdirectory);
    EXPECT_EQ(vol.folder.entryCount, 112);
    // There is nothing above the root: the call must fail and leave the loaded root as it was.
    EXPECT_NE(GoUp(&vol.folder), kVolumeOk);
    EXPECT_EQ(vol.folder.entryCount, 112);
    CloseImage(&vol);
}

}  // namespace
