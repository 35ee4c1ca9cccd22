// Copying entries out: host names and their refusals, data along the chain, time stamps, host write failures.
#include "support.h"

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <ctime>

#include "host/host.h"
#include "volume/extract.h"

namespace {

// The output folder lies beside the image inside the test's own directory, so a file written
// outside out_ shows up in a listing of dir_.
class ExtractTest : public TempDirTest {
protected:
    void SetUp() override
    {
        // The base set-up comes first because out_ is created inside the directory it prepares.
        TempDirTest::SetUp();
        out_ = Path("out");
        std::filesystem::create_directory(out_);
    }
    std::vector<std::string> FolderContents(const std::string& folder)
    {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
        // directory_iterator gives no fixed order, so the names are sorted before they are
        // compared with a literal list.
        std::sort(names.begin(), names.end());
        return names;
    }
    std::string out_;
};

// The i / 1024 term tells clusters apart. 1024 * 13 is a multiple of 256, so i * 13 alone would
// repeat identically in each cluster and a wrong or swapped cluster would go unnoticed. With seed
// 7, byte 0 is 7 and byte 1024 is 8.
Bytes Pattern(size_t count, uint8_t seed)
{
    Bytes data(count);
    for (size_t i = 0; i < count; ++i) data[i] = static_cast<uint8_t>(seed + i * 13 + i / 1024);
    return data;
}

struct NameCase {
    const char* what;
    const char* name11;
    const char* hostName;  // nullptr: refused
};

TEST_F(ExtractTest, HostNamesAndRefusals)
{
    // Refusal depends on characters, not on raw bytes: 0x5C after the lead byte 0x83 is half of a
    // Shift-JIS character and passes, while 0x5C on its own is a backslash and is refused. The
    // stored 0x05 has to become 0xE5 before decoding, since it is then the lead byte of a pair
    // with 0x40.
    const NameCase cases[] = {
        {"name and extension", "README  TXT", "README.TXT"},
        {"no extension, no dot", "MAKEFILE   ", "MAKEFILE"},
        {"name stops at its first space", "MY FILE TXT", "MY.TXT"},
        {"one-letter extension", "A       T  ", "A.T"},
        {"all-space name", "        PRO", ".PRO"},
        {"double-byte name", "\x93\xFA\x96\x7B\x8C\xEA  TXT", "日本語.TXT"},
        {"second byte 0x5C stays part of the character", "\x83\x5C      TXT", "ソ.TXT"},
        {"stored 0x05 comes out as 0xE5", "\x05\x40      TXT", "蕁.TXT"},
        {"dot entry", ".          ", nullptr},
        {"dot-dot entry", "..         ", nullptr},
        {"nothing at all", "           ", nullptr},
        {"slash", "A/B     TXT", nullptr},
        {"single-byte backslash", "A\\B     TXT", nullptr},
        {"colon", "C:X     TXT", nullptr},
        {"control byte", "A\x01      TXT", nullptr},
        {"slash in the extension", "A       /X ", nullptr},
        {"dot dot slash", "../X    TXT", nullptr},
    };
    FlatVolume v;
    // Case i sits in root slot i, so the same index picks the entry to extract below. The entries
    // have size 0 and first cluster 0, which leaves the name as the one thing under test.
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i)
        v.RootSlot(static_cast<int>(i), Slot(cases[i].name11, 0x20, 0, 0, (20 << 9) | (1 << 5) | 1, 0));
    OpenVolume(v.Image());
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        const NameCase& c = cases[i];
        SCOPED_TRACE(c.what);
        int rc = (ExtractEntry(&vol.folder, out_.c_str(), static_cast<int>(i)) == kVolumeOk ? 0 : 1);
        if (c.hostName == nullptr) {
            EXPECT_EQ(rc, 1);
        } else {
            EXPECT_EQ(rc, 0);
            EXPECT_TRUE(std::filesystem::is_regular_file(out_ + "/" + c.hostName)) << c.hostName;
        }
    }
    // Nothing ever landed outside the chosen folder.
    std::vector<std::string> top = FolderContents(dir_);
    // v.sav is the image itself; together with out it must be the whole content of the test
    // directory.
    EXPECT_EQ(top, (std::vector<std::string>{"out", "v.sav"}));
    size_t landed = FolderContents(out_).size();
    // Eight cases carry a host name. An equal count shows that the refused ones left no file
    // behind, not even an empty one.
    EXPECT_EQ(landed, 8u);
}

// links holds pairs of table entry and value, set before the image is built; first is the cluster
// stored in the directory entry and need not be a valid one.
struct DataCase {
    const char* what;
    uint32_t size;
    uint16_t first;
    std::vector<std::pair<int, uint16_t>> links;
    size_t expectedBytes;   // bytes that come out: the size, or the whole clusters of a short chain
};

TEST_F(ExtractTest, DataFollowsTheChainUpToTheSize)
{
    // The output ends at the size or at the end of the usable chain, whichever comes first, and a
    // short chain still counts as success. Size 1500 takes 1024 bytes from cluster 2 and 476 from
    // cluster 3. In the loop 2, 3, 2 the walk stops when it meets cluster 2 again, so 2048 bytes
    // come out of the 9000 claimed.
    const DataCase cases[] = {
        {"empty file reads no cluster", 0, 9999, {}, 0},
        {"exact cluster multiple", 2048, 2, {{2, 3}, {3, 0xFFF}}, 2048},
        {"one byte into the second cluster", 1025, 2, {{2, 3}, {3, 0xFFF}}, 1025},
        {"chain longer than the size", 1500, 2, {{2, 3}, {3, 4}, {4, 5}, {5, 0xFFF}}, 1500},
        {"chain shorter than the size", 5000, 2, {{2, 3}, {3, 0xFFF}}, 2048},
        {"chain that loops", 9000, 2, {{2, 3}, {3, 2}}, 2048},
        {"link to a free cluster", 3000, 2, {{2, 0}}, 1024},
        {"first cluster beyond the table", 100, 800, {}, 0},
        {"first cluster 1", 100, 1, {}, 0},
        {"size of 4 GiB less one on one cluster", 0xFFFFFFFFu, 2, {{2, 0xFFF}}, 1024},
    };
    for (const DataCase& c : cases) {
        SCOPED_TRACE(c.what);
        FlatVolume v;
        // The pattern runs through clusters 2 to 6 without a gap, and the valid chains here climb
        // from 2 in steps of one. The expected file is therefore a plain prefix of this data.
        Bytes content = Pattern(5 * 1024, 7);
        std::memcpy(v.ClusterPtr(2), content.data(), content.size());
        for (const auto& l : c.links) v.SetFat(l.first, l.second);
        v.RootSlot(0, Slot("DATA    BIN", 0x20, c.first, c.size));
        OpenVolume(v.Image());
        ASSERT_EQ(ExtractEntry(&vol.folder, out_.c_str(), 0), kVolumeOk);
        // The cases share one output name, so bytes left over from a longer earlier file would
        // also show here.
        Bytes got = ReadWholeFile(out_ + "/DATA.BIN");
        EXPECT_EQ(got, Bytes(content.begin(), content.begin() + static_cast<long>(c.expectedBytes)));
        CloseImage(&vol);
    }
}

TEST_F(ExtractTest, UnreadableClusterGivesZeros)
{
    FlatVolume v;
    v.RootSlot(0, Slot("HOLE    BIN", 0x20, 2, 3000));
    v.SetFat(2, 3);
    v.SetFat(3, 4);
    v.SetFat(4, 0xFFF);
    std::memset(v.ClusterPtr(2), 'a', 1024);
    std::memset(v.ClusterPtr(3), 'b', 1024);
    std::memset(v.ClusterPtr(4), 'c', 1024);
    // Cluster n starts at sector 14 + (n - 2) * 2, so cluster 3 starts at 16. Image() leaves that
    // sector out, while sector 17 with its 'b' bytes stays present.
    int secondClusterFirstSector = 14 + 2;
    OpenVolume(v.Image({secondClusterFirstSector}));
    ASSERT_EQ(ExtractEntry(&vol.folder, out_.c_str(), 0), kVolumeOk);
    Bytes got = ReadWholeFile(out_ + "/HOLE.BIN");
    // The hole keeps its length: data after it stays at its proper offset and the file reaches the
    // full size of the entry.
    ASSERT_EQ(got.size(), 3000u);
    EXPECT_EQ(got[0], 'a');
    EXPECT_EQ(got[1024], 0);
    EXPECT_EQ(got[1535], 0);
    // Byte 1536 is the first one from sector 17, which could be read; it is zero because its
    // partner sector could not.
    EXPECT_EQ(got[1536], 0);  // the cluster is read whole or not at all
    EXPECT_EQ(got[2048], 'c');
}

TEST_F(ExtractTest, FoldersWithAndWithoutSeparatorAndOverwriting)
{
    FlatVolume v;
    v.RootSlot(0, Slot("A       TXT", 0x20, 2, 3));
    v.SetFat(2, 0xFFF);
    std::memcpy(v.ClusterPtr(2), "abc", 3);
    OpenVolume(v.Image());
    // A longer file already under the target name must be replaced, not overlaid: 3 bytes have to
    // remain, not 5000.
    WriteWholeFile(out_ + "/A.TXT", Bytes(5000, 'z'));
    ASSERT_EQ(ExtractEntry(&vol.folder, (out_ + "/").c_str(), 0), kVolumeOk);
    EXPECT_EQ(ReadWholeFile(out_ + "/A.TXT"), (Bytes{'a', 'b', 'c'}));
    ASSERT_EQ(ExtractEntry(&vol.folder, out_.c_str(), 0), kVolumeOk);
    EXPECT_EQ(FolderContents(out_), (std::vector<std::string>{"A.TXT"}));
}

TEST_F(ExtractTest, Refusals)
{
    FlatVolume v;
    v.RootSlot(0, Slot("A       TXT", 0x20, 0, 0));
    OpenVolume(v.Image());
    EXPECT_NE(ExtractEntry(&vol.folder, Path("no-such-folder").c_str(), 0), kVolumeOk);
    // This path must be refused as it is, not cut to fit and written somewhere else.
    std::string longFolder = out_ + "/" + std::string(4090, 'x');
    EXPECT_NE(ExtractEntry(&vol.folder, longFolder.c_str(), 0), kVolumeOk);
    CloseImage(&vol);
    // A folder whose volume has been closed must lead to an error return, since its buffers are
    // gone.
    EXPECT_NE(ExtractEntry(&vol.folder, out_.c_str(), 0), kVolumeOk);
    EXPECT_TRUE(FolderContents(out_).empty());
}

// The stamp is local standard time: compare with the host's own reading.
TEST_F(ExtractTest, StampBecomesTheLastWriteTime)
{
    const uint16_t date = (20 << 9) | (1 << 5) | 1;  // 2000/01/01
    const uint16_t time = (12 << 11) | (34 << 5) | 28;  // 12:34:56
    FlatVolume v;
    v.RootSlot(0, Slot("STAMP   TXT", 0x20, 0, 0, date, time));
    v.RootSlot(1, Slot("BADDATE TXT", 0x20, 0, 0, (20 << 9) | (13 << 5) | 1, 0));
    OpenVolume(v.Image());
    ASSERT_EQ(ExtractEntry(&vol.folder, out_.c_str(), 0), kVolumeOk);
    HostFileInfo info;
    // HostFindFile gives the time back in the packed form of the directory entry, so the check
    // covers the whole round trip. The even second matters, as that form cannot hold odd ones.
    ASSERT_EQ(HostFindFile((out_ + "/STAMP.TXT").c_str(), &info), 0);
    EXPECT_EQ(info.dosDate, date);
    EXPECT_EQ(info.dosTime, time);

    std::time_t before = std::time(nullptr);
    ASSERT_EQ(ExtractEntry(&vol.folder, out_.c_str(), 1), kVolumeOk);
    struct stat st;
    ASSERT_EQ(stat((out_ + "/BADDATE.TXT").c_str(), &st), 0);
    // A month 13 rolled over into January 2001 would fail here. The two seconds allow for a file
    // system with coarse time stamps.
    EXPECT_GE(st.st_mtime, before - 2);  // an impossible month leaves the time of the copy
}

TEST_F(ExtractTest, HostWriteFailureRemovesTheShortFile)
{
    FlatVolume v;
    v.RootSlot(0, Slot("BIG     BIN", 0x20, 2, 5000));
    // Links 2 to 3, 3 to 4 and so on up to 6: five clusters, or 5120 bytes, enough for the 5000 of
    // the entry.
    for (int c = 2; c < 6; ++c) v.SetFat(c, static_cast<uint16_t>(c + 1));
    v.SetFat(6, 0xFFF);
    OpenVolume(v.Image());
    // A file-size limit makes the host refuse the writes, like a full disk.
    struct rlimit old;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    // The default action of SIGXFSZ ends the process. Ignored, it lets the write past the limit
    // return an error to the code under test.
    void (*oldHandler)(int) = signal(SIGXFSZ, SIG_IGN);
    // The hard limit is kept as it was, because an unprivileged process could not raise it again
    // afterwards.
    struct rlimit small = {2000, old.rlim_max};
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    int rc = (ExtractEntry(&vol.folder, out_.c_str(), 0) == kVolumeOk ? 0 : 1);
    // The limit and the handler belong to the whole process, so both are put back before a check
    // can fail or print.
    setrlimit(RLIMIT_FSIZE, &old);
    signal(SIGXFSZ, oldHandler);
    EXPECT_EQ(rc, 1);
    EXPECT_FALSE(std::filesystem::exists(out_ + "/BIG.BIN"));
}

}  // namespace
