// Fuzz target: the sector-record image file. The input's first byte gives a
// number of sector writes (0 to 7), each described by the next 3 bytes
// (sector number low and high byte, fill byte); the rest is the image file.
// Opening must agree with a plain reading of the records; every sector read
// must give the record's bytes or fail; writes in place and appends must keep
// the file and the sector map in step, and the result must open again.
#include <cstring>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "image/image_file.h"

namespace {

// The image as its records say it should be read.
struct Model {
    bool valid;
    std::vector<uint8_t> file;
    int32_t map[kSectorCount];
    int32_t records;
};

uint32_t Load32(const uint8_t* p)
{
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

void Scan(Model* m)
{
    for (int s = 0; s < kSectorCount; ++s) m->map[s] = -1;
    m->records = 0;
    m->valid = true;
    for (size_t at = 0; at + kRecordHeaderSize <= m->file.size(); at += kRecordSize) {
        uint32_t sector = Load32(m->file.data() + at);
        if (sector >= static_cast<uint32_t>(kSectorCount) || m->map[sector] != -1) {
            m->valid = false;
            return;
        }
        m->map[sector] = m->records++;
    }
}

// What a read of sector s must give: 0 and the bytes, or 1.
int Expected(const Model& m, uint32_t s, uint8_t* out)
{
    if (s >= static_cast<uint32_t>(kSectorCount) || m.map[s] < 0) return 1;
    size_t at = static_cast<size_t>(m.map[s]) * kRecordSize + kRecordHeaderSize;
    if (at + kSectorSize > m.file.size()) return 1;
    std::memcpy(out, m.file.data() + at, kSectorSize);
    return 0;
}

void Put(Model* m, size_t at, const uint8_t* bytes, size_t count)
{
    if (m->file.size() < at + count) m->file.resize(at + count, 0);
    std::memcpy(m->file.data() + at, bytes, count);
}

void CheckMap(const ImageFile* image, const Model& m, const char* when)
{
    if (image->NextRecordIndex != m.records) FuzzFail("record count", when);
    for (int s = 0; s < kSectorCount; ++s)
        if (image->SectorMap[s] != m.map[s]) FuzzFail("sector map", when);
}

void CheckReads(ImageFile* image, const Model& m, const char* when)
{
    static const uint32_t kOutside[] = {1440, 1441, 0xFFFF, 0x80000000u, 0xFFFFFFFFu};
    uint8_t got[kSectorSize], want[kSectorSize];
    for (uint32_t s = 0; s < static_cast<uint32_t>(kSectorCount) + 5; ++s) {
        uint32_t sector = s < static_cast<uint32_t>(kSectorCount) ? s : kOutside[s - kSectorCount];
        std::memset(got, 0xA5, sizeof got);
        int expected = Expected(m, sector, want);
        int rc = ReadSector(image, sector, got);
        if (rc != expected) FuzzFail("read result", when);
        if (rc == 0 && std::memcmp(got, want, kSectorSize) != 0) FuzzFail("read bytes", when);
        if (rc != 0 && (sector >= static_cast<uint32_t>(kSectorCount) || m.map[sector] < 0)) {
            for (uint8_t b : got)
                if (b != 0xA5) FuzzFail("a failed read touched its destination", when);
        }
    }
}

std::vector<uint8_t> FileBytes(const std::string& path)
{
    std::vector<uint8_t> bytes;
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return bytes;
    uint8_t buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) bytes.insert(bytes.end(), buffer, buffer + n);
    std::fclose(f);
    return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    FuzzQuiet();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) return 0;
    size_t writes = data[0] % 8;
    if (size < 1 + 3 * writes) return 0;
    const uint8_t* plan = data + 1;
    static Model m;
    m.file.assign(data + 1 + 3 * writes, data + size);
    Scan(&m);
    std::string path = FuzzWriteFile("image.sav", m.file.data(), m.file.size());

    ImageFile file;  // each input on an image of its own
    ImageFile* image = &file;
    int rc = OpenImageFile(image, path.c_str());
    if (!m.valid) {
        if (rc != 1 || image->handle != nullptr) FuzzFail("a bad image opened");
        return 0;
    }
    if (rc != 0) FuzzFail("a good image did not open");
    CheckMap(image, m, "after opening");
    CheckReads(image, m, "after opening");

    for (size_t i = 0; i < writes; ++i) {
        uint32_t sector = plan[3 * i] | (plan[3 * i + 1] << 8);
        uint8_t source[kSectorSize];
        for (int b = 0; b < kSectorSize; ++b) source[b] = static_cast<uint8_t>(plan[3 * i + 2] + b);
        rc = WriteSector(image, sector, source);
        if (sector >= static_cast<uint32_t>(kSectorCount)) {
            if (rc != 1) FuzzFail("a write beyond sector 1439 passed");
            continue;
        }
        if (rc != 0) FuzzFail("a sector write failed");
        if (m.map[sector] >= 0) {
            Put(&m, static_cast<size_t>(m.map[sector]) * kRecordSize + kRecordHeaderSize, source, kSectorSize);
        } else {
            uint8_t header[kRecordHeaderSize] = {static_cast<uint8_t>(sector), static_cast<uint8_t>(sector >> 8), 0, 0};
            size_t at = static_cast<size_t>(m.records) * kRecordSize;
            Put(&m, at, header, sizeof header);
            Put(&m, at + kRecordHeaderSize, source, kSectorSize);
            m.map[sector] = m.records++;
        }
        uint8_t back[kSectorSize];
        if (ReadSector(image, sector, back) != 0 || std::memcmp(back, source, kSectorSize) != 0)
            FuzzFail("a written sector does not read back");
    }
    CheckMap(image, m, "after writing");
    CloseImageFile(image);

    // Stray bytes past the last record stay where no append reached them.
    if (FileBytes(path) != m.file) FuzzFail("the file differs from its records");
    Scan(&m);
    if (OpenImageFile(image, path.c_str()) != 0) FuzzFail("the written image does not open again");
    CheckMap(image, m, "after reopening");
    CheckReads(image, m, "after reopening");
    CloseImageFile(image);
    return 0;
}
