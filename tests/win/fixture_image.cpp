// Builds sector-record images (516-byte records: sector number, 512 bytes) for the tests.
#include "fixture_image.h"

#include <windows.h>

#include <cstdio>
#include <cstring>
#include <map>

namespace {

constexpr int kSector = 512;
// 112 slots of 32 bytes are 3584 bytes, exactly the seven sectors that WriteFixtureImage copies
// for the root.
constexpr int kRootSlots = 112;

// Low byte first, as the disk format wants it: 0x5A21 is stored as 21 5A.
void Store16(uint8_t* p, uint16_t v)
{
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

void Store32(uint8_t* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// Copies 11 name bytes without looking at the length, so the name must have at least that many.
// Bytes 12 to 21 stay zero.
void EncodeSlot(const FixtureSlot& slot, uint8_t* p)
{
    std::memset(p, 0, 32);
    std::memcpy(p, slot.name.data(), 11);
    p[11] = slot.attribute;
    Store16(p + 22, slot.time);
    Store16(p + 24, slot.date);
    Store16(p + 26, slot.cluster);
    Store32(p + 28, slot.size);
}

// FAT12: two entries share three bytes, low bits first.
void SetFat(uint8_t* fat, int cluster, uint16_t value)
{
    // Cluster 2 with value 0x345 puts 45 in byte 3 and 3 in the low half of byte 4. Cluster 3 with
    // 0x678 puts 8 in the high half of byte 4 and 67 in byte 5. The masks keep the neighbour's
    // half; the value must fit in 12 bits.
    int offset = cluster * 3 / 2;
    if (cluster % 2 == 0) {
        fat[offset] = static_cast<uint8_t>(value);
        fat[offset + 1] = static_cast<uint8_t>((fat[offset + 1] & 0xF0) | (value >> 8));
    } else {
        fat[offset] = static_cast<uint8_t>((fat[offset] & 0x0F) | ((value & 0x0F) << 4));
        fat[offset + 1] = static_cast<uint8_t>(value >> 4);
    }
}

}  // namespace

// Years since 1980 from bit 9, the month from bit 5, the day below: 1 January 2025 is 45 << 9 | 1
// << 5 | 1 = 0x5A21. The seven year bits reach to 2107.
uint16_t DosDate(int year, int month, int day)
{
    return static_cast<uint16_t>(((year - 1980) << 9) | (month << 5) | day);
}

// Seconds are kept in steps of two, so an odd second is rounded down: 59 is stored as 29 and reads
// back as 58.
uint16_t DosTime(int hour, int minute, int second)
{
    return static_cast<uint16_t>((hour << 11) | (minute << 5) | (second / 2));
}

// The start cluster is 0 and no data is written, so the size is only what the slot claims. That is
// how a fixture can hold a file of 4294967295 bytes.
FixtureSlot FileSlot(const std::string& name11, uint32_t size, uint16_t date, uint16_t time)
{
    return FixtureSlot{name11, 0x20, date, time, 0, size};
}

// The cluster has to be the `first` of a FixtureDirectory in the same image for the slot to lead
// to contents.
FixtureSlot DirSlot(const std::string& name11, uint16_t cluster)
{
    return FixtureSlot{name11, 0x10, DosDate(2001, 2, 3), DosTime(4, 5, 6), cluster, 0};
}

FixtureSlot DotSlot(uint16_t cluster)
{
    return DirSlot(".          ", cluster);
}

// A parent cluster of 0 stands for the root directory, which has no cluster number of its own.
FixtureSlot DotDotSlot(uint16_t parentCluster)
{
    return DirSlot("..         ", parentCluster);
}

// Sectors gather in an ordered map and are written by rising number; those never touched get no
// record. The layout is boot sector 0, table copies at 1 to 3 and 4 to 6, root at 7 to 13,
// clusters from 14.
bool WriteFixtureImage(const FixtureImage& image, const std::string& path)
{
    std::map<uint32_t, std::vector<uint8_t>> sectors;
    auto sector = [&](uint32_t n) -> uint8_t* {
        // The first use of a number creates a zeroed sector. Later insertions do not move it, so
        // returned pointers stay valid.
        std::vector<uint8_t>& s = sectors[n];
        if (s.empty()) s.assign(kSector, 0);
        return s.data();
    };
    // 1536 bytes hold 1024 entries of 12 bits, so cluster numbers must stay below 1024.
    uint8_t fat[3 * kSector] = {};
    // Entries 0 and 1 belong to no cluster; together they give the table's opening bytes F9 FF FF.
    SetFat(fat, 0, 0xFF9);
    SetFat(fat, 1, 0xFFF);

    uint8_t* boot = sector(0);
    boot[510] = 0x55;
    boot[511] = 0xAA;
    std::vector<uint8_t> root(kRootSlots * 32, 0);
    // Slots past the 112th are dropped. Unused ones stay zero, and a zero first byte ends the
    // directory.
    for (size_t i = 0; i < image.root.size() && i < kRootSlots; ++i) EncodeSlot(image.root[i], &root[i * 32]);
    for (int i = 0; i < 7; ++i) std::memcpy(sector(7 + i), &root[i * kSector], kSector);

    for (const FixtureDirectory& dir : image.directories) {
        std::vector<uint8_t> bytes(static_cast<size_t>(dir.clusters) * 1024, 0);
        for (size_t i = 0; i < dir.slots.size() && i < bytes.size() / 32; ++i) EncodeSlot(dir.slots[i], &bytes[i * 32]);
        for (int c = 0; c < dir.clusters; ++c) {
            int cluster = dir.first + c;
            // Links each cluster to the next and ends the chain with 0xFFF: first 2 with three
            // clusters gives 2 to 3, 3 to 4, 4 to the end.
            SetFat(fat, cluster, c + 1 < dir.clusters ? static_cast<uint16_t>(cluster + 1) : 0xFFF);
            // Numbering starts at cluster 2 and a cluster is two sectors, so cluster 2 is sectors
            // 14 and 15, cluster 3 is 16 and 17.
            for (int half = 0; half < 2; ++half)
                std::memcpy(sector(14 + 2 * (cluster - 2) + half), &bytes[c * 1024 + half * kSector], kSector);
        }
    }
    for (int cluster : image.usedClusters) SetFat(fat, cluster, 0xFFF);
    // Has to follow the last SetFat call, since both copies are taken from the finished table.
    for (int copy = 0; copy < 2; ++copy)
        for (int i = 0; i < 3; ++i) std::memcpy(sector(1 + 3 * copy + i), fat + i * kSector, kSector);

    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) return false;
    bool ok = true;
    for (const auto& [number, data] : sectors) {
        uint8_t header[4];
        Store32(header, number);
        // After one failed write the rest are skipped, but the loop still ends normally and the
        // file gets closed.
        ok = ok && std::fwrite(header, 1, 4, file) == 4 && std::fwrite(data.data(), 1, kSector, file) == kSector;
    }
    // fclose stands first so that it runs even when a write has failed; an error while flushing
    // also counts as failure.
    return std::fclose(file) == 0 && ok;
}

// Root slots of the standard image, by slot number:
//   0 volume label ZOBREL        6 SUB directory (cluster 2)
//   1 README.TXT, 300 bytes      7 BIG.BIN, 4294967295 bytes
//   2 deleted slot               8 ZERO.DAT, 0 bytes, date and time 0
//   3 long-name slot (0x0F)      9 a code page 932 name (ソフト.TXT), 5 bytes
//   4 A.Z, 10 bytes             10 ODD, directory and volume-label bits
//   5 A-, 20 bytes              11 end of directory; 12 HIDDEN.TXT after it
// SUB (cluster 2) holds ".", "..", INNER.TXT and DEEP (cluster 3), which
// holds ".", ".." and LEAF.TXT.
FixtureImage StandardFixture()
{
    FixtureImage image;
    FixtureSlot label = FileSlot("ZOBREL     ", 0, DosDate(2020, 1, 1), DosTime(0, 0, 0));
    label.attribute = 0x08;
    FixtureSlot deleted = FileSlot("\xE5OST    TXT", 1);
    // The length is given because the name contains zero bytes, which would otherwise end the
    // string after A.
    FixtureSlot longName{std::string("A\0B\0C\0D\0E\0F", 11), 0x0F, 0, 0, 0, 0xFFFFFFFF};
    FixtureSlot odd = FileSlot("ODD        ", 0, DosDate(1999, 12, 31), DosTime(23, 59, 58));
    odd.attribute = 0x18;
    // The position in this list is the slot number, so an insertion shifts every later slot.
    image.root = {
        label,
        FileSlot("README  TXT", 300, DosDate(2004, 5, 6), DosTime(7, 8, 10)),
        deleted,
        longName,
        FileSlot("A       Z  ", 10, DosDate(2010, 10, 10), DosTime(10, 10, 10)),
        FileSlot("A-         ", 20, DosDate(2010, 10, 9), DosTime(10, 10, 10)),
        DirSlot("SUB        ", 2),
        FileSlot("BIG     BIN", 0xFFFFFFFFu, DosDate(2107, 12, 31), DosTime(23, 59, 58)),
        FileSlot("ZERO    DAT", 0, 0, 0),
        FileSlot("\x83\x5C\x83\x74\x83\x67  TXT", 5, DosDate(2003, 3, 3), DosTime(3, 3, 4)),
        odd,
        FileSlot(std::string(11, '\0'), 0),
        FileSlot("HIDDEN  TXT", 1),
    };
    image.directories = {
        {2, 1, {DotSlot(2), DotDotSlot(0), FileSlot("INNER   TXT", 7), DirSlot("DEEP       ", 3)}},
        {3, 1, {DotSlot(3), DotDotSlot(2), FileSlot("LEAF    TXT", 9)}},
    };
    return image;
}

FixtureImage FullRootFixture()
{
    FixtureImage image;
    for (int slot = 0; slot < kRootSlots; ++slot) {
        char name[12];
        // F007, four spaces and TXT make 11 characters, which with the terminator fill the buffer
        // exactly.
        std::snprintf(name, sizeof name, "F%03d    TXT", slot);
        image.root.push_back(FileSlot(name, 0));
    }
    return image;
}

std::string TestFolder(const std::string& name)
{
    char temp[MAX_PATH];
    GetTempPathA(sizeof temp, temp);
    std::string folder = std::string(temp) + "zobrel-tests\\";
    // CreateDirectoryA makes one level at a time, so the parent comes first. Results are ignored
    // because the folder may exist from an earlier run, with its files.
    CreateDirectoryA(folder.c_str(), nullptr);
    folder += name + "\\";
    CreateDirectoryA(folder.c_str(), nullptr);
    return folder;
}

// A file that cannot be opened gives an empty string, just like an empty file.
std::string ReadWholeFile(const std::string& path)
{
    std::string bytes;
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) return bytes;
    char chunk[4096];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, file)) > 0) bytes.append(chunk, n);
    std::fclose(file);
    return bytes;
}

std::string MakeImageFile(const FixtureImage& image, const std::string& folder, const std::string& file)
{
    std::string path = TestFolder(folder) + file;
    return WriteFixtureImage(image, path) ? path : std::string();
}
