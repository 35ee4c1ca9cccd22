// Diskette geometries: the standard table against what mkfs.fat and mformat
// write, the checks of a boot sector's parameter block, the one rule that
// settles a geometry, and the names that new -f takes.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "image/byte_order.h"
#include "volume/geometry.h"

namespace {

using Sector = std::vector<uint8_t>;

// An unknown name is recorded as a failure but still returned as null, since EXPECT does not stop
// the test. Callers that go straight to ->geometry therefore have to pass a name that the table
// holds.
const StandardGeometry* Named(const char* name)
{
    const StandardGeometry* s = StandardGeometryNamed(name);
    EXPECT_NE(s, nullptr) << name;
    return s;
}

// Every field, given and derived.
void ExpectSameGeometry(const VolumeGeometry& a, const VolumeGeometry& b, const std::string& what)
{
    SCOPED_TRACE(what);
    EXPECT_EQ(a.bytesPerSector, b.bytesPerSector);
    EXPECT_EQ(a.sectorsPerCluster, b.sectorsPerCluster);
    EXPECT_EQ(a.reservedSectors, b.reservedSectors);
    EXPECT_EQ(a.fatCount, b.fatCount);
    EXPECT_EQ(a.fatSectors, b.fatSectors);
    EXPECT_EQ(a.rootEntries, b.rootEntries);
    EXPECT_EQ(a.totalSectors, b.totalSectors);
    EXPECT_EQ(a.media, b.media);
    EXPECT_EQ(a.sectorsPerTrack, b.sectorsPerTrack);
    EXPECT_EQ(a.heads, b.heads);
    // From here down the fields are worked out from the ten above. Those with Unit in their name
    // count 512-byte units, not sectors: a 1,024-byte sector is 2 units.
    EXPECT_EQ(a.unitsPerSector, b.unitsPerSector);
    EXPECT_EQ(a.unitsPerCluster, b.unitsPerCluster);
    EXPECT_EQ(a.clusterBytes, b.clusterBytes);
    EXPECT_EQ(a.firstFatUnit, b.firstFatUnit);
    EXPECT_EQ(a.fatUnits, b.fatUnits);
    EXPECT_EQ(a.fatBytes, b.fatBytes);
    EXPECT_EQ(a.rootFirstUnit, b.rootFirstUnit);
    EXPECT_EQ(a.rootUnits, b.rootUnits);
    EXPECT_EQ(a.firstDataUnit, b.firstDataUnit);
    EXPECT_EQ(a.totalUnits, b.totalUnits);
    EXPECT_EQ(a.dataClusters, b.dataClusters);
    EXPECT_EQ(a.lastCluster, b.lastCluster);
}

// A boot sector of g: a jump, the parameter block, the signature.
Sector BootSectorOf(const VolumeGeometry& g)
{
    // Bytes outside the jump, the block and the signature stay 0. Only the given fields of g need
    // to be set, which the tests that fill in a bare VolumeGeometry rely on.
    Sector s(512, 0);
    // EB 3C is a short jump to 2 + 0x3C = 62, the first byte after the parameter block and the
    // extended record; 90 is the no-operation that pads it to three bytes.
    s[0] = 0xEB;
    s[1] = 0x3C;
    s[2] = 0x90;
    StoreParameterBlock(g, s.data());
    s[510] = 0x55;
    s[511] = 0xAA;
    return s;
}

// ---- the peers: mkfs.fat and mformat write, fsck.fat and minfo read ----

std::string FindTool(const char* name)
{
    // The folders are tried in this order and the first hit wins, so a copy in /usr/sbin is taken
    // before one in /usr/local. PATH is not consulted.
    for (const char* folder : {"/usr/sbin/", "/sbin/", "/usr/bin/", "/bin/", "/usr/local/bin/", "/usr/local/sbin/"}) {
        std::string path = std::string(folder) + name;
        if (std::filesystem::exists(path)) return path;
    }
    return "";
}

// Runs the command through the shell and returns its output, standard error included, line by line
// without line ends. `status` gets what pclose returns, which is a wait status: an exit code of 1
// arrives as 256 on Linux. Callers therefore compare it with 0 and with nothing else.
std::vector<std::string> RunLines(const std::string& command, int* status)
{
    std::vector<std::string> lines;
    std::FILE* p = popen((command + " 2>&1").c_str(), "r");
    if (p == nullptr) {
        *status = -1;
        return lines;
    }
    char line[1024];
    while (std::fgets(line, sizeof line, p) != nullptr) {
        std::string s = line;
        while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
        lines.push_back(s);
    }
    *status = pclose(p);
    return lines;
}

std::string Joined(const std::vector<std::string>& lines)
{
    std::string all;
    for (const std::string& l : lines) all += l + "\n";
    return all;
}

// The number that follows `before` on the first line that has one there; -1
// when none does. Hexadecimal with 0x.
long NumberIn(const std::vector<std::string>& lines, const std::string& before)
{
    for (const std::string& l : lines) {
        size_t at = l.find(before);
        if (at == std::string::npos) continue;
        const char* p = l.c_str() + at + before.size();
        while (*p == ' ') ++p;
        char* end = nullptr;
        // Base 0 reads "0xf9" as 249 and "720" as 720; it would also take a leading 0 as octal.
        long n = std::strtol(p, &end, 0);
        if (end == p) continue;
        return n;
    }
    return -1;
}

// The number that starts the first line where `after` follows it; -1 when none does.
long NumberBefore(const std::vector<std::string>& lines, const std::string& after)
{
    for (const std::string& l : lines) {
        size_t at = l.find(after);
        if (at == std::string::npos) continue;
        const char* p = l.c_str();
        while (*p == ' ') ++p;
        char* end = nullptr;
        long n = std::strtol(p, &end, 10);
        // The `find` above only shows that the text is somewhere on the line. This check wants it
        // directly behind the number that opens the line: "  1024 bytes per cluster" gives 1024
        // for " bytes per cluster", and a line with other words in between is passed over.
        if (end != p && l.compare(static_cast<size_t>(end - l.c_str()), after.size(), after) == 0) return n;
    }
    return -1;
}

// A scratch folder, removed afterwards.
class GeometryPeers : public ::testing::Test {
protected:
    // All four tools are required, also for the test that runs fsck.fat alone. GTEST_SKIP returns
    // from SetUp at once, so dir_ stays empty then, and TearDown counts on that.
    void SetUp() override
    {
        mkfs_ = FindTool("mkfs.fat");
        mformat_ = FindTool("mformat");
        minfo_ = FindTool("minfo");
        fsck_ = FindTool("fsck.fat");
        if (mkfs_.empty() || mformat_.empty() || minfo_.empty() || fsck_.empty())
            GTEST_SKIP() << "mkfs.fat, fsck.fat, mformat and minfo are needed (scripts/install-deps)";
        std::string pattern = (std::filesystem::temp_directory_path() / "zobrel-geometry-XXXXXX").string();
        // mkdtemp writes the folder's name over the six X's, so it needs a copy it may change,
        // with its own closing zero.
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back('\0');
        ASSERT_NE(mkdtemp(name.data()), nullptr);
        dir_ = name.data();
    }
    void TearDown() override
    {
        std::error_code ignored;
        // dir_ is empty when a tool was not found or mkdtemp failed, and then there is nothing to
        // remove. The error_code form keeps a failed removal from throwing out of TearDown.
        if (!dir_.empty()) std::filesystem::remove_all(dir_, ignored);
    }

    // Runs a peer's command line, IMG standing for a fresh image path; the
    // image's first 512 bytes.
    Sector Make(const std::string& command)
    {
        std::string image = dir_ + "/f.img";
        // Each call writes to the same path. With the image of the case before still there, a
        // command that wrote nothing would be judged by the old file.
        std::filesystem::remove(image);
        std::string line = command;
        size_t at = line.find("IMG");
        if (at != std::string::npos) line.replace(at, 3, "'" + image + "'");
        // rfind with position 0 matches at the start of the line alone, so only the tool's name is
        // swapped for the path FindTool gave. 8 and 7 are the lengths of the two names.
        if (line.rfind("mkfs.fat", 0) == 0) line.replace(0, 8, mkfs_);
        else if (line.rfind("mformat", 0) == 0) line.replace(0, 7, mformat_);
        int status = 0;
        // LC_ALL=C keeps the tools' messages untranslated. MTOOLS_SKIP_CHECK=1 turns off most of
        // the sanity checks mtools makes on a boot sector, which unusual layouts could fail.
        std::vector<std::string> out = RunLines("MTOOLS_SKIP_CHECK=1 LC_ALL=C " + line, &status);
        EXPECT_EQ(status, 0) << line << "\n" << Joined(out);
        Sector boot(512, 0);
        std::FILE* f = std::fopen(image.c_str(), "rb");
        if (f == nullptr) {
            ADD_FAILURE() << line << " made no image";
            return boot;
        }
        EXPECT_EQ(std::fread(boot.data(), 1, boot.size(), f), boot.size());
        std::fclose(f);
        return boot;
    }
    std::string Image() const { return dir_ + "/f.img"; }
    // `bytes` must be at least the 512 of `boot`, which is copied over the start. A failed ASSERT
    // here leaves only this function, so the caller goes on and has to check its own fopen.
    void WriteImage(const Sector& boot, long bytes)
    {
        std::FILE* f = std::fopen(Image().c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::vector<uint8_t> all(static_cast<size_t>(bytes), 0);
        std::memcpy(all.data(), boot.data(), boot.size());
        ASSERT_EQ(std::fwrite(all.data(), 1, all.size(), f), all.size());
        std::fclose(f);
    }

    // What fsck.fat -v -n says of the image: where the tables, the root and
    // the data start, and how many clusters; status 0 when it found nothing.
    std::vector<std::string> Fsck(int* status)
    {
        // -n keeps fsck.fat from writing to the image; -v makes it print the layout that the tests
        // read numbers from.
        return RunLines("LC_ALL=C '" + fsck_ + "' -v -n '" + Image() + "'", status);
    }
    std::vector<std::string> Minfo(int* status)
    {
        return RunLines("MTOOLS_SKIP_CHECK=1 LC_ALL=C '" + minfo_ + "' -i '" + Image() + "' ::", status);
    }

    std::string dir_;
    std::string mkfs_, mformat_, minfo_, fsck_;
};

// A peer's command and the standard geometry its image must be (null: none,
// with why). The standard ones come first, each made the way DOS makes it.
struct PeerCase {
    // Starts with mkfs.fat or mformat and holds the word IMG; Make fills in both.
    const char* command;
    const char* standard;  // a name of StandardGeometryNamed, or null
    const char* why;
};

// Two tests read this table: one makes each image, the other demands a row for each standard
// geometry, so a new geometry needs a command here. For PC-98 2HD, -S 3 means 128 << 3 =
// 1,024-byte sectors, and 77 x 2 x 8 x 1,024 is 1,261,568 bytes, the 1,232 KB given to mkfs.fat.
// In the edge rows, 1,030 sectors less 8 for boot, tables and root leave 1,022 clusters, whose
// 1,024 entries of 12 bits take 1,536 bytes or 3 sectors.
const PeerCase kPeerCases[] = {
    // Each standard diskette, as the peers write it.
    {"mformat -C -f 160 -i IMG ::", "160", ""},
    {"mformat -C -f 180 -i IMG ::", "180", ""},
    {"mformat -C -f 320 -i IMG ::", "320", ""},
    {"mformat -C -f 360 -i IMG ::", "360", ""},
    {"mkfs.fat -C IMG 360", "360", ""},
    {"mformat -C -t 80 -h 2 -s 8 -i IMG ::", "pc98-2dd", ""},
    {"mformat -C -f 720 -i IMG ::", "720", ""},
    {"mkfs.fat -C IMG 720", "720", ""},
    {"mformat -C -f 1200 -i IMG ::", "1200", ""},
    {"mkfs.fat -C IMG 1200", "1200", ""},
    {"mkfs.fat -C -S 1024 -s 1 -r 192 -M 0xFE -g 2/8 IMG 1232", "pc98-2hd", ""},
    {"mformat -C -t 77 -h 2 -s 8 -S 3 -c 1 -r 6 -m 0xFE -i IMG ::", "pc98-2hd", ""},
    {"mformat -C -f 1440 -i IMG ::", "1440", ""},
    {"mkfs.fat -C IMG 1440", "1440", ""},
    {"mformat -C -t 80 -h 2 -s 21 -c 4 -r 1 -i IMG ::", "dmf", ""},
    {"mformat -C -f 2880 -i IMG ::", "2880", ""},
    // What the peers write by default where that is no standard diskette:
    // still read from the boot sector, with the tables where fsck.fat finds them.
    {"mkfs.fat -C IMG 2880", nullptr, "mkfs.fat gives 2.88 MB 224 root entries; DOS gives 240"},
    {"mkfs.fat -C IMG 160", nullptr, "mkfs.fat knows no 160 KB diskette: 4-sector clusters, 512 root entries, F8"},
    {"mkfs.fat -C IMG 180", nullptr, "mkfs.fat knows no 180 KB diskette"},
    {"mkfs.fat -C IMG 320", nullptr, "mkfs.fat knows no 320 KB diskette"},
    {"mkfs.fat -C IMG 640", nullptr, "mkfs.fat knows no PC-98 2DD diskette"},
    {"mkfs.fat -C -S 1024 IMG 1232", nullptr, "mkfs.fat knows no PC-98 2HD diskette"},
    {"mformat -C -t 77 -h 2 -s 8 -S 3 -i IMG ::", nullptr, "mformat's own 1,024-byte layout: 448 root entries, F0"},
    {"mformat -C -t 80 -h 2 -s 21 -i IMG ::", nullptr, "mformat's own 21-sector layout: 1-sector clusters, 224 root entries"},
    {"mkfs.fat -C IMG 1680", nullptr, "mkfs.fat knows no DMF diskette"},
    // Edges of FAT12: tables exactly full, and the most clusters it holds.
    {"mformat -C -T 1030 -h 2 -s 10 -c 1 -r 1 -L 3 -i IMG ::", nullptr, "1,024 entries fill 3 sectors to the byte"},
    {"mkfs.fat -C -F 12 -s 1 -r 16 -f 2 -g 2/10 IMG 515", nullptr, "1,024 entries fill 3 sectors to the byte"},
    {"mformat -C -T 4110 -h 2 -s 10 -c 1 -r 1 -L 12 -i IMG ::", nullptr, "4,084 clusters, FAT12's most"},
    {"mformat -C -T 1232 -h 2 -s 8 -S 3 -c 1 -r 1 -L 3 -i IMG ::", nullptr, "1,024-byte sectors, root of one sector"},
    {"mformat -C -f 1440 -c 64 -i IMG ::", nullptr, "32 KB clusters"},
};

TEST_F(GeometryPeers, EveryImageThePeersWriteIsReadWhereFsckReadsIt)
{
    for (const PeerCase& c : kPeerCases) {
        SCOPED_TRACE(c.command);
        // A peer writes the image, BootSectorGeometry reads its first sector, and fsck.fat and
        // minfo then read the same file, which Make leaves in place for them.
        Sector boot = Make(c.command);
        VolumeGeometry g;
        GeometryFinding f = BootSectorGeometry(boot.data(), &g);
        ASSERT_EQ(f.field, kGeometryFieldNone) << "found " << f.found;

        const StandardGeometry* of = StandardGeometryOf(g);
        if (c.standard != nullptr) {
            const StandardGeometry* want = Named(c.standard);
            ASSERT_NE(want, nullptr);
            EXPECT_EQ(of, want) << (of ? of->name : "none");
            ExpectSameGeometry(g, want->geometry, want->name);
        } else {
            EXPECT_EQ(of, nullptr) << c.why << ": taken for " << of->name;
        }

        int status = 0;
        std::vector<std::string> fsck = Fsck(&status);
        std::string said = Joined(fsck);
        EXPECT_EQ(status, 0) << said;
        // fsck.fat prints byte positions while g holds units: with the 720 KB layout the first
        // table is at unit 1, byte 512, and the root at unit 7, byte 3,584.
        EXPECT_EQ(NumberIn(fsck, "First FAT starts at byte"), static_cast<long>(g.firstFatUnit) * kUnitSize) << said;
        EXPECT_EQ(NumberBefore(fsck, " bytes per FAT"), g.fatBytes) << said;
        EXPECT_EQ(NumberIn(fsck, "Root directory starts at byte"), static_cast<long>(g.rootFirstUnit) * kUnitSize)
            << said;
        EXPECT_EQ(NumberBefore(fsck, " root directory entries"), g.rootEntries) << said;
        EXPECT_EQ(NumberIn(fsck, "Data area starts at byte"), static_cast<long>(g.firstDataUnit) * kUnitSize) << said;
        EXPECT_EQ(NumberBefore(fsck, " data clusters"), g.dataClusters) << said;
        EXPECT_EQ(NumberBefore(fsck, " bytes per cluster"), g.clusterBytes) << said;
        EXPECT_EQ(NumberBefore(fsck, " sectors total"), g.totalSectors) << said;
        EXPECT_NE(said.find("12 bit entries"), std::string::npos) << said;
        // The data clusters end where the image does.
        EXPECT_GE(static_cast<long>(std::filesystem::file_size(Image())),
                  static_cast<long>(g.firstDataUnit + g.dataClusters * g.unitsPerCluster) * kUnitSize);

        // fsck.fat gave the places worked out from the block; minfo gives the block's own fields,
        // so together they check what was read and what was derived from it.
        std::vector<std::string> minfo = Minfo(&status);
        said = Joined(minfo);
        EXPECT_EQ(status, 0) << said;
        EXPECT_EQ(NumberIn(minfo, "sector size:"), g.bytesPerSector) << said;
        EXPECT_EQ(NumberIn(minfo, "cluster size:"), g.sectorsPerCluster) << said;
        EXPECT_EQ(NumberIn(minfo, "reserved (boot) sectors:"), g.reservedSectors) << said;
        EXPECT_EQ(NumberIn(minfo, "fats:"), g.fatCount) << said;
        EXPECT_EQ(NumberIn(minfo, "max available root directory slots:"), g.rootEntries) << said;
        EXPECT_EQ(NumberIn(minfo, "small size:"), g.totalSectors) << said;
        EXPECT_EQ(NumberIn(minfo, "media descriptor byte:"), g.media) << said;
        EXPECT_EQ(NumberIn(minfo, "sectors per fat:"), g.fatSectors) << said;
        EXPECT_EQ(NumberIn(minfo, "sectors per track:"), g.sectorsPerTrack) << said;
        EXPECT_EQ(NumberIn(minfo, "heads:"), g.heads) << said;
    }
}

// A plain TEST outside the GeometryPeers fixture, so it runs even where the peers' tools are not
// installed and those tests are skipped.
TEST(StandardGeometryTable, EachHasAPeerCase)
{
    int count = 0;
    const StandardGeometry* table = StandardGeometries(&count);
    for (int i = 0; i < count; ++i) {
        bool made = false;
        for (const PeerCase& c : kPeerCases)
            made = made || (c.standard != nullptr && StandardGeometryNamed(c.standard) == &table[i]);
        EXPECT_TRUE(made) << table[i].name << " is made by no peer in kPeerCases";
    }
}

// Where FAT12 ends: fsck.fat reads a boot sector built here as FAT12 exactly
// when BootSectorGeometry takes it.
struct EdgeCase {
    const char* name;
    int sectorsPerCluster, fatSectors, rootEntries, totalSectors;
    GeometryField field;
};

TEST_F(GeometryPeers, FsckAgreesWhereFat12Ends)
{
    // The first number of each total is what lies before the data: 1 boot sector, two tables and 1
    // root sector, so 1 + 24 + 1 = 26, 1 + 6 + 1 = 8 and 1 + 2 + 1 = 4. The second is the cluster
    // count. One table sector has 4,096 bits: 339 clusters and the 2 reserved entries take 341 x
    // 12 = 4,092, while 340 clusters take 4,104.
    const EdgeCase cases[] = {
        {"4,084 clusters", 1, 12, 16, 26 + 4084, kGeometryFieldNone},
        {"4,085 clusters: FAT16", 1, 12, 16, 26 + 4085, kGeometryTooManyClusters},
        {"1,022 clusters fill 3 sectors", 1, 3, 16, 8 + 1022, kGeometryFieldNone},
        {"1,023 clusters overfill 3 sectors", 1, 3, 16, 8 + 1023, kGeometrySectorsPerTable},
        {"339 clusters fill 1 sector but a half byte", 1, 1, 16, 4 + 339, kGeometryFieldNone},
        {"340 clusters overfill 1 sector", 1, 1, 16, 4 + 340, kGeometrySectorsPerTable},
    };
    for (const EdgeCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Just the fields that go into the block are set. FinishGeometry is not run on them, so
        // the sector can carry a layout that would be refused.
        VolumeGeometry want;
        want.bytesPerSector = 512;
        want.sectorsPerCluster = c.sectorsPerCluster;
        want.reservedSectors = 1;
        want.fatCount = 2;
        want.fatSectors = c.fatSectors;
        want.rootEntries = c.rootEntries;
        want.totalSectors = c.totalSectors;
        want.media = 0xF8;
        want.sectorsPerTrack = 10;
        want.heads = 2;
        Sector boot = BootSectorOf(want);
        VolumeGeometry g;
        EXPECT_EQ(BootSectorGeometry(boot.data(), &g).field, c.field);
        // The extended block with a label and a type, as formatters write it,
        // so that fsck.fat finds nothing else to say.
        boot[38] = 0x29;
        // 19 bytes: the 11 of the label at 43 and the 8 of the type at 54. The type is only text;
        // whether a volume counts as FAT12 follows from its number of clusters.
        std::memcpy(boot.data() + 43, "NO NAME    FAT12   ", 19);
        // The tables' first entries hold the media byte, as a formatter leaves them.
        WriteImage(boot, static_cast<long>(c.totalSectors) * 512);
        std::FILE* f = std::fopen(Image().c_str(), "r+b");
        ASSERT_NE(f, nullptr);
        for (int copy = 0; copy < 2; ++copy) {
            // Read as 12-bit entries these bytes are 0xFF8, the media byte filled up with ones,
            // and 0xFFF.
            const uint8_t first[3] = {0xF8, 0xFF, 0xFF};
            std::fseek(f, (1 + copy * c.fatSectors) * 512L, SEEK_SET);
            std::fwrite(first, 1, 3, f);
        }
        std::fclose(f);
        int status = 0;
        std::vector<std::string> fsck = Fsck(&status);
        // Both halves are needed: 4,085 clusters can be a sound FAT16 volume with status 0, and a
        // table too small for its clusters can still be called 12-bit.
        bool fat12 = status == 0 && Joined(fsck).find("12 bit entries") != std::string::npos;
        EXPECT_EQ(fat12, c.field == kGeometryFieldNone) << Joined(fsck);
    }
}

// ---- parameter blocks that make no sense ----

struct NonsenseCase {
    const char* name;
    const char* base;                      // the standard diskette changed
    std::function<void(uint8_t*)> change;  // one field made wrong
    GeometryField field;
    // The value read from the field; for too many clusters it is the count worked out from the
    // block, and with no boot sector it is 0.
    uint32_t found;
};

void Put16(uint8_t* s, int at, int v)
{
    Store16(s + at, static_cast<uint16_t>(v));
}

TEST(BootSectorGeometry, RefusesNonsenseNamingTheField)
{
    // The offsets are those of the parameter block: 11 bytes per sector, 13 sectors per cluster,
    // 14 reserved sectors, 16 tables, 17 root entries, 19 the 16-bit total, 21 media, 22 sectors
    // per table, 32 the 32-bit total. Limits by number: 128 x 512 is a 64 KB cluster, past 32 KB;
    // 17 root entries are 544 bytes, no whole number of sectors; the 720 KB data starts at sector
    // 14, so a total of 15 leaves 1 sector where a cluster takes 2.
    const NonsenseCase cases[] = {
        {"256-byte sectors", "720", [](uint8_t* s) { Put16(s, 11, 256); }, kGeometryBytesPerSector, 256},
        {"2,048-byte sectors", "720", [](uint8_t* s) { Put16(s, 11, 2048); }, kGeometryBytesPerSector, 2048},
        {"513-byte sectors", "720", [](uint8_t* s) { Put16(s, 11, 513); }, kGeometryBytesPerSector, 513},
        {"0 sectors per cluster", "720", [](uint8_t* s) { s[13] = 0; }, kGeometrySectorsPerCluster, 0},
        {"3 sectors per cluster", "720", [](uint8_t* s) { s[13] = 3; }, kGeometrySectorsPerCluster, 3},
        {"64 KB clusters of 512", "720", [](uint8_t* s) { s[13] = 128; }, kGeometrySectorsPerCluster, 128},
        {"128 KB clusters of 1,024", "pc98-2hd", [](uint8_t* s) { s[13] = 128; }, kGeometrySectorsPerCluster, 128},
        {"64 KB clusters of 1,024", "pc98-2hd", [](uint8_t* s) { s[13] = 64; }, kGeometrySectorsPerCluster, 64},
        {"0 reserved sectors", "720", [](uint8_t* s) { Put16(s, 14, 0); }, kGeometryReservedSectors, 0},
        {"1 table", "720", [](uint8_t* s) { s[16] = 1; }, kGeometryTableCount, 1},
        {"3 tables", "720", [](uint8_t* s) { s[16] = 3; }, kGeometryTableCount, 3},
        {"0 root entries", "720", [](uint8_t* s) { Put16(s, 17, 0); }, kGeometryRootEntries, 0},
        {"17 root entries", "720", [](uint8_t* s) { Put16(s, 17, 17); }, kGeometryRootEntries, 17},
        {"half a 1,024-byte root sector", "pc98-2hd", [](uint8_t* s) { Put16(s, 17, 16); }, kGeometryRootEntries, 16},
        {"media F7", "720", [](uint8_t* s) { s[21] = 0xF7; }, kGeometryMediaByte, 0xF7},
        {"media F1", "1440", [](uint8_t* s) { s[21] = 0xF1; }, kGeometryMediaByte, 0xF1},
        {"media 00", "720", [](uint8_t* s) { s[21] = 0x00; }, kGeometryMediaByte, 0x00},
        {"0 sectors per table", "720", [](uint8_t* s) { Put16(s, 22, 0); }, kGeometrySectorsPerTable, 0},
        {"a table of 1 sector for 715 clusters", "720", [](uint8_t* s) { Put16(s, 22, 1); },
         kGeometrySectorsPerTable, 1},
        {"1.44 MB with tables of 4 sectors", "1440", [](uint8_t* s) { Put16(s, 22, 4); }, kGeometrySectorsPerTable, 4},
        {"tables of 13 sectors of 512", "1440", [](uint8_t* s) { Put16(s, 22, 13); }, kGeometrySectorsPerTable, 13},
        {"tables of 7 sectors of 1,024", "pc98-2hd", [](uint8_t* s) { Put16(s, 22, 7); }, kGeometrySectorsPerTable,
         7},
        {"total sectors ending with the root", "720", [](uint8_t* s) { Put16(s, 19, 14); }, kGeometryTotalSectors,
         14},
        {"total sectors short of one cluster", "720", [](uint8_t* s) { Put16(s, 19, 15); }, kGeometryTotalSectors,
         15},
        {"total sectors inside the tables", "720", [](uint8_t* s) { Put16(s, 19, 3); }, kGeometryTotalSectors, 3},
        {"5,761 units", "2880", [](uint8_t* s) { Put16(s, 19, 5761); }, kGeometryTotalSectors, 5761},
        {"2,881 sectors of 1,024", "pc98-2hd", [](uint8_t* s) { Put16(s, 19, 2881); }, kGeometryTotalSectors, 2881},
        {"a 32-bit total past 5,760", "720",
         [](uint8_t* s) {
             // A 16-bit total of 0 is what makes the 32-bit one at byte 32 count; 70,000 would not
             // fit in 16 bits.
             Put16(s, 19, 0);
             Store32(s + 32, 70000);
         },
         kGeometryTotalSectors, 70000},
        {"a 32-bit total of 2^32-1", "720",
         [](uint8_t* s) {
             Put16(s, 19, 0);
             // As a signed int this total would be -1, so `found` is compared as the full 32-bit
             // unsigned value.
             Store32(s + 32, 0xFFFFFFFFu);
         },
         kGeometryTotalSectors, 0xFFFFFFFFu},
        {"256-byte sectors and a 32-bit total past 5,760", "720",
         [](uint8_t* s) {
             // Two fields are out of range here; bytes per sector must be the one reported, since
             // the total can only be judged once the sector size is known.
             Put16(s, 11, 256);
             Put16(s, 19, 0);
             Store32(s + 32, 70000);
         },
         kGeometryBytesPerSector, 256},
        {"both totals 0", "720", [](uint8_t* s) { Put16(s, 19, 0); }, kGeometryTotalSectors, 0},
        {"4,085 clusters", "1440",
         [](uint8_t* s) {
             // 1 boot sector, 2 x 12 table sectors and 1 root sector make 26, and clusters are 1
             // sector, so 4,085 clusters are left. Tables of 12 sectors hold 4,096 entries, enough
             // for them, so the count is the only thing out of range.
             s[13] = 1;
             Put16(s, 17, 16);
             Put16(s, 22, 12);
             Put16(s, 19, 26 + 4085);
         },
         kGeometryTooManyClusters, 4085},
        {"2.88 MB in 1-sector clusters", "2880", [](uint8_t* s) { s[13] = 1; }, kGeometryTooManyClusters, 5760 - 1 - 18 - 15},
        {"no jump", "720", [](uint8_t* s) { s[0] = 0x00; }, kGeometryNoBootSector, 0},
        {"a jump of another kind", "720", [](uint8_t* s) { s[0] = 0xEA; }, kGeometryNoBootSector, 0},
        {"a jump and no parameter block", "720", [](uint8_t* s) { std::memset(s + 11, 0, 25); },
         kGeometryNoBootSector, 0},
        {"a jump and 0 bytes per sector", "720", [](uint8_t* s) { Put16(s, 11, 0); }, kGeometryNoBootSector, 0},
        {"all zeros", "720", [](uint8_t* s) { std::memset(s, 0, 512); }, kGeometryNoBootSector, 0},
    };
    for (const NonsenseCase& c : cases) {
        SCOPED_TRACE(c.name);
        const StandardGeometry* base = Named(c.base);
        ASSERT_NE(base, nullptr);
        Sector boot = BootSectorOf(base->geometry);
        c.change(boot.data());
        VolumeGeometry g;
        GeometryFinding f = BootSectorGeometry(boot.data(), &g);
        // A block can break several rules, so the order of the checks counts. The 2.88 MB row has
        // tables of 9 sectors, 3,072 entries, for 5,726 clusters, yet the cluster count has to be
        // named and not the table.
        EXPECT_EQ(f.field, c.field);
        EXPECT_EQ(f.found, c.found);
    }
}

TEST(BootSectorGeometry, TakesWhatDosTakes)
{
    struct Case {
        const char* name;
        const char* base;
        std::function<void(uint8_t*)> change;
        const char* standard;  // what it still is, or null
    };
    // None of these rows may be refused. Those with null are valid layouts that are no standard
    // diskette: 64 x 512 is exactly the 32 KB a cluster may have, and a table of 5 sectors where 3
    // would do is allowed.
    const Case cases[] = {
        {"as stored", "720", [](uint8_t*) {}, "720"},
        {"a near jump", "720", [](uint8_t* s) { s[0] = 0xE9; }, "720"},
        {"no signature", "1440", [](uint8_t* s) { s[510] = s[511] = 0; }, "1440"},
        {"the total in 32 bits", "720",
         [](uint8_t* s) {
             Put16(s, 19, 0);
             Store32(s + 32, 1440);
         },
         "720"},
        {"a 32-bit total beside a 16-bit one", "720", [](uint8_t* s) { Store32(s + 32, 70000); }, "720"},
        {"hidden sectors", "720", [](uint8_t* s) { Store32(s + 28, 9); }, "720"},
        {"other tracks and heads", "1440",
         [](uint8_t* s) {
             // Sectors per track and heads describe the drive, not where anything lies in the
             // volume, so other values still leave it the 1440 diskette.
             Put16(s, 24, 32);
             Put16(s, 26, 64);
         },
         "1440"},
        {"media F8", "720", [](uint8_t* s) { s[21] = 0xF8; }, nullptr},
        {"2 reserved sectors", "720", [](uint8_t* s) { Put16(s, 14, 2); }, nullptr},
        {"32 KB clusters", "1440", [](uint8_t* s) { s[13] = 64; }, nullptr},
        {"32 KB clusters of 1,024", "pc98-2hd", [](uint8_t* s) { s[13] = 32; }, nullptr},
        {"a table larger than needed", "720", [](uint8_t* s) { Put16(s, 22, 5); }, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Sector boot = BootSectorOf(Named(c.base)->geometry);
        c.change(boot.data());
        VolumeGeometry g;
        GeometryFinding f = BootSectorGeometry(boot.data(), &g);
        ASSERT_EQ(f.field, kGeometryFieldNone) << f.found;
        EXPECT_EQ(StandardGeometryOf(g), c.standard ? Named(c.standard) : nullptr);
    }
}

// A model of the FAT12 layout rules, written from the format's description
// rather than from FinishGeometry: the field it must name for a block, or
// none. Swept over every mix of a few values of each field.
GeometryField ModelField(int bps, int spc, int reserved, int fatSectors, int root, int total)
{
    // The order of the returns is part of the model: for a block with several faults, the first
    // one met here is the field BootSectorGeometry must name.
    if (bps != 512 && bps != 1024) return kGeometryBytesPerSector;
    bool power = spc == 1 || spc == 2 || spc == 4 || spc == 8 || spc == 16 || spc == 32 || spc == 64;
    if (!power || bps * spc > 32 * 1024) return kGeometrySectorsPerCluster;
    if (reserved == 0) return kGeometryReservedSectors;
    // Entries are 32 bytes and must fill whole sectors: 16 of them fill one of 512 but half of one
    // of 1,024.
    if (root == 0 || (root * 32) % bps != 0) return kGeometryRootEntries;
    // 6,144 bytes are 4,096 entries of 12 bits, all that 12-bit numbers can address: 12 sectors of
    // 512 or 6 of 1,024.
    if (fatSectors == 0 || fatSectors * bps > 6144) return kGeometrySectorsPerTable;
    // Sectors ahead of the data; for 720 KB that is 1 + 2 x 3 + 112 x 32 / 512 = 14.
    int before = reserved + 2 * fatSectors + root * 32 / bps;
    // The limit is in 512-byte units, so a volume of 1,024-byte sectors may have 2,880 of them.
    if (total <= before || total * (bps / 512) > 5760) return kGeometryTotalSectors;
    int clusters = (total - before) / spc;
    // Reached when `total` is past the root but by less than one cluster, as with 1 sector left
    // and 2 per cluster.
    if (clusters == 0) return kGeometryTotalSectors;
    if (clusters >= 4085) return kGeometryTooManyClusters;
    // Entries 0 and 1 belong to no cluster, hence the 2. Counting in bits keeps the half byte that
    // an odd number of entries ends in: 341 entries are 4,092 bits and fit in a 512-byte table.
    long bits = 12L * (clusters + 2);
    if (bits > 8L * fatSectors * bps) return kGeometrySectorsPerTable;
    return kGeometryFieldNone;
}

TEST(BootSectorGeometry, AgreesWithAModelOfTheLayout)
{
    int accepted = 0, refused = 0;
    for (int bps : {512, 1024})
        for (int spc : {1, 2, 4, 32, 64})
            for (int reserved : {0, 1, 3})
                for (int fatSectors : {0, 1, 2, 3, 6, 7, 9, 12})
                    for (int root : {16, 32, 112, 240, 512})
                        for (int total : {8, 30, 343, 344, 720, 1031, 1440, 2400, 2464, 2880, 4110, 4111, 5760, 5761}) {
                            // The loops make 16,800 blocks, and several totals sit on either side
                            // of a limit. With 512-byte sectors, 1 reserved sector, tables of 1
                            // and 16 root entries, 4 sectors come before the data, so in 1-sector
                            // clusters totals 343 and 344 give 339 and 340 clusters, the last that
                            // fit and the first that do not.
                            VolumeGeometry want;
                            want.bytesPerSector = bps;
                            want.sectorsPerCluster = spc;
                            want.reservedSectors = reserved;
                            want.fatCount = 2;
                            want.fatSectors = fatSectors;
                            want.rootEntries = root;
                            want.totalSectors = total;
                            want.media = 0xF0;
                            Sector boot = BootSectorOf(want);
                            VolumeGeometry g;
                            GeometryField field = BootSectorGeometry(boot.data(), &g).field;
                            GeometryField model = ModelField(bps, spc, reserved, fatSectors, root, total);
                            ASSERT_EQ(field, model) << bps << " bytes, " << spc << " per cluster, " << reserved
                                                    << " reserved, tables of " << fatSectors << ", " << root
                                                    << " root entries, " << total << " sectors";
                            if (field != kGeometryFieldNone) {
                                ++refused;
                                continue;
                            }
                            ++accepted;
                            // Where each part starts, in 512-byte units.
                            int u = bps / 512;
                            EXPECT_EQ(g.rootFirstUnit, (reserved + 2 * fatSectors) * u);
                            EXPECT_EQ(g.firstDataUnit * 512, g.rootFirstUnit * 512 + root * 32);
                            EXPECT_EQ(g.dataClusters, (total * u - g.firstDataUnit) / (spc * u));
                            EXPECT_EQ(g.lastCluster, g.dataClusters + 1);
                            EXPECT_LE(g.firstDataUnit + g.dataClusters * g.unitsPerCluster, g.totalUnits);
                        }
    // The sweep reaches both sides of the rules.
    EXPECT_GT(accepted, 100);
    EXPECT_GT(refused, 100);
}

// Known answer: the 720 KB block, bytes 11 to 35.
TEST(GeometryParameterBlock, Writes720KAsDosDoes)
{
    // The fill of 0xAA makes each byte tell whether it was written: none of the 25 expected values
    // is 0xAA, so the zeros of the hidden sectors and the 32-bit total must have been stored too.
    Sector s(512, 0xAA);
    StoreParameterBlock(Geometry720K(), s.data());
    // Low byte first: 00 02 is 512, 70 00 is 112 root entries, A0 05 is 1,440 sectors; F9 is the
    // media byte and 03 00 the sectors per table.
    const uint8_t want[25] = {0x00, 0x02, 0x02, 0x01, 0x00, 0x02, 0x70, 0x00, 0xA0, 0x05, 0xF9, 0x03, 0x00,
                              0x09, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
    for (int i = 0; i < 25; ++i) EXPECT_EQ(s[11 + i], want[i]) << "byte " << 11 + i;
    for (int i = 0; i < 512; ++i)
        if (i < 11 || i > 35) {
            EXPECT_EQ(s[i], 0xAA) << "byte " << i << " is not the block's";
        }
}

TEST(GeometryParameterBlock, RoundTripsEveryStandardGeometry)
{
    int count = 0;
    const StandardGeometry* table = StandardGeometries(&count);
    for (int i = 0; i < count; ++i) {
        Sector boot = BootSectorOf(table[i].geometry);
        VolumeGeometry g;
        GeometryFinding f = BootSectorGeometry(boot.data(), &g);
        EXPECT_EQ(f.field, kGeometryFieldNone) << table[i].name << " " << f.found;
        EXPECT_EQ(StandardGeometryOf(g), &table[i]) << table[i].name;
        ExpectSameGeometry(g, table[i].geometry, table[i].name);
    }
}

TEST(StandardGeometryTable, AreFinishedSaneAndInSizeOrder)
{
    int count = 0;
    const StandardGeometry* table = StandardGeometries(&count);
    // Adding a geometry means changing this number, and kPeerCases needs a row for it.
    ASSERT_EQ(count, 11);
    for (int i = 0; i < count; ++i) {
        SCOPED_TRACE(table[i].name);
        VolumeGeometry again = table[i].geometry;
        // Finishing a copy again must change nothing, which shows that the table's derived fields
        // agree with its given ones.
        EXPECT_EQ(FinishGeometry(&again).field, kGeometryFieldNone);
        ExpectSameGeometry(again, table[i].geometry, "finished again");
        EXPECT_GT(table[i].geometry.totalUnits, 0);
        // Cylinders whole: the size is tracks of the drive.
        const VolumeGeometry& g = table[i].geometry;
        // 1,440 sectors at 9 per track and 2 heads are 80 whole cylinders.
        EXPECT_EQ(g.totalSectors % (g.sectorsPerTrack * g.heads), 0);
        if (i > 0) {
            // Strictly rising, so no two have the same size. SettlesEveryStandardByMediaAndSize
            // depends on this when it expects another media byte to settle nothing.
            EXPECT_GT(g.totalUnits, table[i - 1].geometry.totalUnits);
        }
    }
}

// ---- the one rule: boot sector, else media byte and size, else the fallback ----

enum BootKind { kNoSector, kZeroSector, kBoot1440, kBootNonsense, kJumpNoBlock };

struct SettleCase {
    const char* name;
    BootKind boot;
    // -1 when there is no media byte.
    int media;
    // 0 when the size is not known.
    uint64_t diskBytes;
    bool fallback720;
    GeometryField field;
    // When unsettled, the media byte that could not decide, or 0x100 if there was none.
    uint32_t found;
    const char* standard;  // the geometry settled on
    // Compared only where `standard` is set; the rows that expect a refusal just fill it with
    // kGeometryFromBootSector.
    GeometrySource source;
};

TEST(SettleGeometry, FollowsTheOneRule)
{
    // The order that the rows pin down: a boot sector decides by itself, even when its block is
    // refused. Without one, a media byte settles the geometry if a single standard diskette has it
    // and the size, when known, agrees; F9, F0 and FE are shared and need the size, 737,280 for
    // 720 KB and 1,228,800 for 1.2 MB. The fallback comes last, and only if the media byte is
    // absent or the fallback's own F9. A contradiction, such as FF with 368,640 bytes, is not
    // passed on to it.
    const SettleCase cases[] = {
        // The boot sector wins over every other hint, and is never guessed past.
        {"boot sector over media and size", kBoot1440, 0xF9, 737280, true, kGeometryFieldNone, 0, "1440",
         kGeometryFromBootSector},
        {"boot sector alone", kBoot1440, -1, 0, false, kGeometryFieldNone, 0, "1440", kGeometryFromBootSector},
        {"nonsense refused, media and fallback there", kBootNonsense, 0xF9, 737280, true, kGeometryRootEntries, 17,
         nullptr, kGeometryFromBootSector},
        // No boot sector: a media byte only one standard diskette has.
        {"FF", kZeroSector, 0xFF, 0, false, kGeometryFieldNone, 0, "320", kGeometryFromMedia},
        {"FD", kZeroSector, 0xFD, 0, false, kGeometryFieldNone, 0, "360", kGeometryFromMedia},
        {"FC", kZeroSector, 0xFC, 0, false, kGeometryFieldNone, 0, "180", kGeometryFromMedia},
        {"FB", kNoSector, 0xFB, 0, false, kGeometryFieldNone, 0, "640", kGeometryFromMedia},
        {"FD with its size", kZeroSector, 0xFD, 368640, false, kGeometryFieldNone, 0, "360", kGeometryFromMedia},
        {"FD over the fallback", kZeroSector, 0xFD, 0, true, kGeometryFieldNone, 0, "360", kGeometryFromMedia},
        {"a jump without a block", kJumpNoBlock, 0xFC, 0, false, kGeometryFieldNone, 0, "180", kGeometryFromMedia},
        {"FF with another size", kZeroSector, 0xFF, 368640, false, kGeometryUnsettled, 0xFF, nullptr,
         kGeometryFromBootSector},
        {"FF with another size, fallback there", kZeroSector, 0xFF, 737280, true, kGeometryUnsettled, 0xFF, nullptr,
         kGeometryFromBootSector},
        // A media byte several share: the size settles it.
        {"F9 of 720 KB", kZeroSector, 0xF9, 737280, false, kGeometryFieldNone, 0, "720", kGeometryFromMedia},
        {"F9 of 1.2 MB", kZeroSector, 0xF9, 1228800, false, kGeometryFieldNone, 0, "1200", kGeometryFromMedia},
        {"F9 of 1.2 MB, fallback there", kZeroSector, 0xF9, 1228800, true, kGeometryFieldNone, 0, "1200",
         kGeometryFromMedia},
        {"F9 of 720 KB, fallback there", kZeroSector, 0xF9, 737280, true, kGeometryFieldNone, 0, "720",
         kGeometryFromMedia},
        {"F9 without a size", kZeroSector, 0xF9, 0, false, kGeometryUnsettled, 0xF9, nullptr, kGeometryFromBootSector},
        {"F9 of no standard size", kZeroSector, 0xF9, 1474560, false, kGeometryUnsettled, 0xF9, nullptr,
         kGeometryFromBootSector},
        {"F0 of 1.44 MB", kZeroSector, 0xF0, 1474560, false, kGeometryFieldNone, 0, "1440", kGeometryFromMedia},
        {"F0 of DMF", kZeroSector, 0xF0, 1720320, false, kGeometryFieldNone, 0, "dmf", kGeometryFromMedia},
        {"F0 of 2.88 MB", kZeroSector, 0xF0, 2949120, false, kGeometryFieldNone, 0, "2880", kGeometryFromMedia},
        {"F0 without a size", kZeroSector, 0xF0, 0, false, kGeometryUnsettled, 0xF0, nullptr, kGeometryFromBootSector},
        {"F0 of 720 KB", kZeroSector, 0xF0, 737280, false, kGeometryUnsettled, 0xF0, nullptr, kGeometryFromBootSector},
        {"FE of 160 KB", kZeroSector, 0xFE, 163840, false, kGeometryFieldNone, 0, "160", kGeometryFromMedia},
        {"FE of PC-98 2HD", kZeroSector, 0xFE, 1261568, false, kGeometryFieldNone, 0, "pc98-2hd",
         kGeometryFromMedia},
        {"FE without a size", kZeroSector, 0xFE, 0, false, kGeometryUnsettled, 0xFE, nullptr, kGeometryFromBootSector},
        // The container's fallback: when the media byte is absent or its own.
        {"F9 without a size, fallback there", kZeroSector, 0xF9, 0, true, kGeometryFieldNone, 0, "720",
         kGeometryFromFallback},
        {"no media byte, fallback there", kNoSector, -1, 0, true, kGeometryFieldNone, 0, "720",
         kGeometryFromFallback},
        {"no media byte, its size, fallback there", kZeroSector, -1, 737280, true, kGeometryFieldNone, 0, "720",
         kGeometryFromFallback},
        {"no media byte, another size", kZeroSector, -1, 1474560, true, kGeometryUnsettled, 0x100, nullptr,
         kGeometryFromBootSector},
        {"no media byte, no fallback", kNoSector, -1, 0, false, kGeometryUnsettled, 0x100, nullptr,
         kGeometryFromBootSector},
        {"F0 without a size, fallback there", kZeroSector, 0xF0, 0, true, kGeometryUnsettled, 0xF0, nullptr,
         kGeometryFromBootSector},
        {"F8, fallback there", kZeroSector, 0xF8, 0, true, kGeometryUnsettled, 0xF8, nullptr, kGeometryFromBootSector},
        {"a blank table, fallback there", kZeroSector, 0x00, 0, true, kGeometryUnsettled, 0x00, nullptr,
         kGeometryFromBootSector},
    };
    for (const SettleCase& c : cases) {
        SCOPED_TRACE(c.name);
        Sector boot(512, 0);
        if (c.boot == kBoot1440 || c.boot == kBootNonsense) boot = BootSectorOf(Named("1440")->geometry);
        if (c.boot == kBootNonsense) Put16(boot.data(), 17, 17);
        if (c.boot == kJumpNoBlock) {
            boot[0] = 0xEB;
            boot[1] = 0xFE;
            boot[2] = 0x90;
        }
        VolumeGeometry g;
        g.totalSectors = 12345;  // left over from before: must not survive
        // No row expects kGeometryFromUser, so a SettleGeometry that left `source` alone would
        // fail the rows that have a standard.
        GeometrySource source = kGeometryFromUser;
        GeometryFinding f = SettleGeometry(c.boot == kNoSector ? nullptr : boot.data(), c.media, c.diskBytes,
                                           c.fallback720 ? &Geometry720K() : nullptr, &g, &source);
        EXPECT_EQ(f.field, c.field);
        EXPECT_EQ(f.found, c.found);
        if (c.standard != nullptr) {
            ExpectSameGeometry(g, Named(c.standard)->geometry, c.standard);
            EXPECT_EQ(source, c.source);
        }
        if (c.field == kGeometryUnsettled) {
            EXPECT_EQ(g.totalSectors, 0);
        }
    }
}

// Every standard diskette's media byte and size settle it, and only it.
TEST(GeometryFromMedia, SettlesEveryStandardByMediaAndSize)
{
    int count = 0;
    const StandardGeometry* table = StandardGeometries(&count);
    for (int i = 0; i < count; ++i) {
        const VolumeGeometry& g = table[i].geometry;
        uint64_t bytes = static_cast<uint64_t>(g.totalUnits) * kUnitSize;
        EXPECT_EQ(GeometryFromMedia(g.media, bytes), &table[i]) << table[i].name;
        EXPECT_EQ(GeometryFromMedia(g.media, bytes + kUnitSize), nullptr) << table[i].name;
        // No two standard diskettes are one size, so another media byte
        // with this size settles nothing.
        for (int media = 0; media < 256; ++media) {
            if (media != g.media) {
                EXPECT_EQ(GeometryFromMedia(media, bytes), nullptr) << table[i].name << " by " << media;
            }
        }
    }
}

// ---- the names new -f takes ----

TEST(StandardGeometryNamed, EveryWordInAnyCaseNamesItsOwn)
{
    int count = 0;
    const StandardGeometry* table = StandardGeometries(&count);
    std::set<std::string> seen;
    for (int i = 0; i < count; ++i) {
        std::string words = table[i].sizeNames;
        size_t at = 0;
        int n = 0;
        while (at < words.size()) {
            size_t end = words.find(' ', at);
            if (end == std::string::npos) end = words.size();
            std::string word = words.substr(at, end - at);
            at = end + 1;
            if (word.empty()) continue;
            ++n;
            // `seen` spans the whole table, so a word listed for two diskettes fails here; a
            // lookup by name could return just one of them.
            EXPECT_TRUE(seen.insert(word).second) << word << " names two diskettes";
            std::string upper = word, mixed = word;
            for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
            // Raises the first, third, fifth letter and so on: "dmf" becomes "DmF".
            for (size_t k = 0; k < mixed.size(); k += 2)
                mixed[k] = static_cast<char>(std::toupper(static_cast<unsigned char>(mixed[k])));
            EXPECT_EQ(StandardGeometryNamed(word.c_str()), &table[i]) << word;
            EXPECT_EQ(StandardGeometryNamed(upper.c_str()), &table[i]) << upper;
            EXPECT_EQ(StandardGeometryNamed(mixed.c_str()), &table[i]) << mixed;
        }
        EXPECT_GT(n, 0) << table[i].name;
    }
}

TEST(StandardGeometryNamed, NamesAsUsersWriteThem)
{
    // A name has to be one whole word of sizeNames: "14" and "144" are only parts of one, and "720
    // 720k" is text that could stand in such a list but spans two words. Blanks around a word are
    // not trimmed. The full title, such as "1.44 MB", is not taken either.
    const struct {
        const char* name;
        const char* standard;  // StandardGeometries' name, or null
    } cases[] = {
        {"PC98-2HD", "PC-98 2HD 1.23 MB"},
        {"pc98-2dd", "PC-98 2DD 640 KB"},
        {"DMF", "DMF 1.68 MB"},
        {"1.44M", "1.44 MB"},
        {"1440K", "1.44 MB"},
        {"720", "720 KB"},
        {"2.88", "2.88 MB"},
        {"1.2", "1.2 MB"},
        {"14", nullptr},
        {"144", nullptr},
        {"1440x", nullptr},
        {"1440kb", nullptr},
        {"", nullptr},
        {" 1440", nullptr},
        {"1440 ", nullptr},
        {"720 720k", nullptr},
        {"720k 1440", nullptr},
        {"k", nullptr},
        {"pc98", nullptr},
        {"1.44 MB", nullptr},
        {"PC-98 2HD", nullptr},
    };
    for (const auto& c : cases) {
        const StandardGeometry* s = StandardGeometryNamed(c.name);
        if (c.standard == nullptr) {
            EXPECT_EQ(s, nullptr) << "\"" << c.name << "\" named " << s->name;
        } else {
            ASSERT_NE(s, nullptr) << c.name;
            EXPECT_STREQ(s->name, c.standard) << c.name;
        }
    }
}

TEST(Geometry720K, IsTheWindowProgramsLayout)
{
    const VolumeGeometry& g = Geometry720K();
    // The addresses must match: Geometry720K is the table's own entry and not a copy with the same
    // values.
    EXPECT_EQ(&g, &Named("720k")->geometry);
    // Tables in sectors 1-3 and 4-6, root 7-13, data from 14, clusters 2 to 714.
    EXPECT_EQ(g.firstFatUnit, 1);
    EXPECT_EQ(g.fatUnits, 3);
    EXPECT_EQ(g.rootFirstUnit, 7);
    EXPECT_EQ(g.rootUnits, 7);
    EXPECT_EQ(g.firstDataUnit, 14);
    // (1,440 - 14) / 2 = 713 clusters, numbered from 2, so the last is 714.
    EXPECT_EQ(g.lastCluster, 714);
    EXPECT_EQ(g.clusterBytes, 1024);
}

}  // namespace
