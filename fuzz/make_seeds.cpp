// Writes the seed corpora of the three fuzz targets into FOLDER/image_file,
// FOLDER/volume and FOLDER/operations: the sample image, volumes built with
// the test fixture library (sound ones and ones with the damage fsck.fat
// knows), odd record files, and (for the image target) the mixed volume as
// flat, FDI and D88 files. Images made by mkfs.fat and mtools are added
// by fuzz/peer-seeds. Usage: make_seeds FOLDER
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "fixture/fixture.h"
#include "fixture/sample_volume.h"

namespace fx = fixture;

namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint16_t kDate = fx::DosDate(1999, 12, 31);
constexpr uint16_t kTime = fx::DosTime(23, 59, 58);

Bytes Records(const fx::Volume& v, const std::vector<int>& order)
{
    Bytes out;
    fx::MakeRecords(v, order, &out);
    return out;
}

void Put32(Bytes* b, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i) (*b)[at + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (8 * i));
}

// The 720 KB diskette in an FDI file: a 4,096-byte header, then its bytes.
Bytes FdiOf(const Bytes& flat)
{
    Bytes out(4096, 0);
    const uint32_t fields[] = {0, 0x30, 4096, static_cast<uint32_t>(flat.size()), 512, 9, 2, 80};
    for (size_t i = 0; i < 8; ++i) Put32(&out, 4 * i, fields[i]);
    out.insert(out.end(), flat.begin(), flat.end());
    return out;
}

// The 720 KB diskette in a D88 file (2DD), each track's sectors in the
// order R 1, 3, 5, 7, 9, 2, 4, 6, 8; protect sets the write-protect flag.
Bytes D88Of(const Bytes& flat, uint8_t protect)
{
    Bytes out(0x2B0, 0);
    out[0x1A] = protect;
    out[0x1B] = 0x10;
    const int order[] = {1, 3, 5, 7, 9, 2, 4, 6, 8};
    for (int t = 0; t < 160; ++t) {
        Put32(&out, 0x20 + 4 * static_cast<size_t>(t), static_cast<uint32_t>(out.size()));
        for (int r : order) {
            uint8_t h[16] = {static_cast<uint8_t>(t / 2), static_cast<uint8_t>(t % 2), static_cast<uint8_t>(r), 2, 9};
            h[15] = 2;  // data size 512
            out.insert(out.end(), h, h + 16);
            size_t at = (static_cast<size_t>(t) * 9 + static_cast<size_t>(r) - 1) * 512;
            out.insert(out.end(), flat.begin() + static_cast<long>(at), flat.begin() + static_cast<long>(at) + 512);
        }
    }
    Put32(&out, 0x1C, static_cast<uint32_t>(out.size()));
    return out;
}

void Save(const std::string& path, const Bytes& bytes)
{
    if (fx::WriteWholeFile(path.c_str(), bytes) != fx::kFileOk) std::fprintf(stderr, "make_seeds: cannot write %s\n", path.c_str());
}

// A sound volume with a bit of everything: label, files of several sizes,
// long names, a deleted file, nested subdirectories and a full one.
fx::Volume Mixed()
{
    fx::Volume v;
    fx::FormatVolume(&v);
    fx::Placed p, sub, deep, full;
    fx::AddVolumeLabel(&v, "SEEDS      ", kDate, kTime, &p);
    fx::AddFile(&v, 0, "README  TXT", fx::kAttrArchive, kDate, kTime, fx::PatternBytes(1, 700), &p);
    fx::AddFile(&v, 0, "GONE    TMP", fx::kAttrArchive, kDate, kTime, fx::PatternBytes(2, 2048), &p);
    fx::MarkDeleted(&v, 0, p.slot, true);
    fx::AddLongName(&v, 0, "A long file name.html", "ALONGF~1HTM", &p);
    fx::AddFile(&v, 0, "ALONGF~1HTM", fx::kAttrArchive, kDate, kTime, fx::PatternBytes(3, 3000), &p);
    fx::AddFile(&v, 0, "EMPTY      ", fx::kAttrReadOnly, kDate, kTime, {}, &p);
    fx::AddDirectory(&v, 0, "SUB        ", kDate, kTime, &sub);
    fx::AddFile(&v, sub.firstCluster, "A       TXT", fx::kAttrArchive, kDate, kTime, fx::PatternBytes(4, 10), &p);
    fx::AddDirectory(&v, sub.firstCluster, "DEEP       ", kDate, kTime, &deep);
    fx::AddFile(&v, deep.firstCluster, "\x83\x5C     TXT", fx::kAttrArchive, kDate, kTime, fx::PatternBytes(5, 1025), &p);
    fx::AddDirectory(&v, 0, "FULL       ", kDate, kTime, &full);
    for (int i = 2; i < fx::kSlotsPerCluster; ++i) {
        char name[12];
        std::snprintf(name, sizeof name, "F%02d     TXT", i);
        fx::AddFile(&v, full.firstCluster, name, fx::kAttrArchive, kDate, kTime, fx::PatternBytes(10 + i, i % 3 ? 0 : 100), &p);
    }
    return v;
}

struct Damage {
    const char* name;
    int entry;
    uint16_t value;
};

// Table entries that break Mixed() the ways fsck.fat reports.
const Damage kDamage[] = {
    {"loop", 4, 2},                // README's cluster links back to the start of the table
    {"free-link", 5, 0},           // the long-named file runs into a free cluster
    {"cross-link", 6, 2},          // and into README's chain
    {"bad-link", 5, 800},
    {"reserved-link", 5, 0xFF3},
    {"bad-mark", 5, 0xFF7},
};

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fputs("usage: make_seeds FOLDER\n", stderr);
        return 2;
    }
    std::string folder = argv[1];
    std::vector<std::pair<std::string, Bytes>> volumes;

    Bytes sample;
    if (fx::BuildSampleRecords(&sample) == fx::kOk) volumes.push_back({"sample", sample});
    volumes.push_back({"empty", {}});
    fx::Volume fresh;
    fx::FormatVolume(&fresh);
    volumes.push_back({"fresh", Records(fresh, fx::DefaultSectors(fresh))});
    fx::Volume mixed = Mixed();
    volumes.push_back({"mixed", Records(mixed, fx::DefaultSectors(mixed))});
    volumes.push_back({"mixed-shuffled", Records(mixed, fx::ShuffledOrder(fx::UsedSectors(mixed), 3))});
    std::vector<int> sparse;
    for (int s : fx::DefaultSectors(mixed))
        if (s != 4 && s != 5 && s != 6 && s != 9) sparse.push_back(s);
    volumes.push_back({"mixed-sparse", Records(mixed, sparse)});
    for (const Damage& d : kDamage) {
        fx::Volume damaged = mixed;
        fx::SetFat(&damaged, d.entry, d.value);
        volumes.push_back({std::string("damaged-") + d.name, Records(damaged, fx::DefaultSectors(damaged))});
    }
    fx::Volume copies = mixed;
    fx::SetFatCopy(&copies, 1, 4, 0);
    volumes.push_back({"copies-differ", Records(copies, fx::DefaultSectors(copies))});

    // The image target: a few writes in front (count, then sector low, high, fill).
    const Bytes writes[] = {
        {0},
        {3, 1, 0, 0x11, 200, 0, 0x22, 0x9F, 0x05, 0x33},
        {2, 0xA0, 0x05, 0x44, 14, 0, 0x55},
    };
    for (const auto& v : volumes) {
        for (size_t w = 0; w < sizeof writes / sizeof writes[0]; ++w) {
            Bytes seed = writes[w];
            seed.insert(seed.end(), v.second.begin(), v.second.end());
            Save(folder + "/image_file/" + v.first + "-" + std::to_string(w), seed);
        }
        Save(folder + "/volume/" + v.first, v.second);
    }
    Bytes odd = {0};
    Bytes record(516, 0x5A);
    record[0] = 7;
    record[1] = record[2] = record[3] = 0;
    odd.insert(odd.end(), record.begin(), record.begin() + 300);  // a short last record
    Save(folder + "/image_file/short-record", odd);
    Bytes stray = {1, 7, 0, 0x66};
    stray.insert(stray.end(), record.begin(), record.end());
    stray.push_back(1);
    stray.push_back(2);
    Save(folder + "/image_file/stray-bytes", stray);

    // Other containers, opened by a store that takes them (bit 3 of the
    // first byte): writes inside, at the boundary of the 720 KB diskette,
    // and beyond every diskette.
    const std::pair<const char*, Bytes> containers[] = {
        {"flat", mixed.bytes},
        {"fdi", FdiOf(mixed.bytes)},
        {"d88", D88Of(mixed.bytes, 0)},
        {"d88-protected", D88Of(mixed.bytes, 0x10)},
    };
    const Bytes containerWrites[] = {
        {8},
        {8 + 3, 1, 0, 0x11, 0x9F, 0x05, 0x22, 0xA0, 0x05, 0x33},
        {8 + 2, 0x80, 0x16, 0x44, 14, 0, 0x55},
    };
    for (const auto& c : containers) {
        for (size_t w = 0; w < sizeof containerWrites / sizeof containerWrites[0]; ++w) {
            Bytes seed = containerWrites[w];
            seed.insert(seed.end(), c.second.begin(), c.second.end());
            Save(folder + "/image_file/" + c.first + "-" + std::to_string(w), seed);
        }
    }
    // A record image opened by such a store.
    Bytes anyRecords = {8 + 1, 3, 0, 0x66};
    anyRecords.insert(anyRecords.end(), volumes[0].second.begin(), volumes[0].second.end());
    Save(folder + "/image_file/records-any", anyRecords);

    // The operations target: a program of operations in front (count and pool
    // size, then what and argument pairs, then the name pool).
    const Bytes programs[] = {
        {4, 0, 5, 2, 1, 3, 0, 0, 7},                    // copy 3000 bytes, delete, long names, copy 300000
        {6, 4, 6, 0, 2, 1, 2, 5, 0, 2, 2, 0, 3},        // enter, copy, replace, up, delete, copy
        {5, 4, 9, 0, 5, 0, 6, 1, 35, 6, 3},             // into the full directory: grow, replace, extract
        {3, 1, 1, 1, 225, 2, 6},                        // replace the entries in slots 1 and 225 % 112, delete
        // Two folders from the pool ("NEW.D" and "ab"), one moved into the
        // other, attributes, long names, a label, the tree removed, back up.
        {0x28, 7, 0, 7, 6, 11, 7, 9, 0x51, 14, 0, 10, 6, 12, 3, 15, 0,
         'N', 'E', 'W', '.', 'D', 0, 'a', 'b'},
        {6, 7, 1, 4, 2, 8, 5, 13, 1, 11, 40, 14, 0},    // make D1, enter, remove, read, move, long names
    };
    for (const auto& v : volumes) {
        for (size_t p = 0; p < sizeof programs / sizeof programs[0]; ++p) {
            Bytes seed = programs[p];
            seed.insert(seed.end(), v.second.begin(), v.second.end());
            Save(folder + "/operations/" + v.first + "-" + std::to_string(p), seed);
        }
    }
    return 0;
}
