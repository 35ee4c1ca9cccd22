// Fuzz target: the image store. The input's first byte gives a number of
// unit writes (0 to 7, its low three bits) and, in bit 3, whether the store
// may open flat, FDI and D88 files too; each write is described by the next
// 3 bytes (unit number low and high byte, fill byte); the rest is the file.
// A record image's opening must agree with a plain reading of the records;
// every unit read must give the record's bytes or fail; writes in place and
// appends must keep the file and the unit map in step, and the result must
// open again. Another container must map its units to distinct bytes inside
// the file, read them from there, write there and nowhere else, refuse the
// units it lacks without a byte changed, and open again as it was.
#include <cstring>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "image/containers.h"
#include "image/image_file.h"

namespace {

// The image as its records say it should be read.
struct Model {
    bool valid;
    std::vector<uint8_t> file;
    int32_t map[kMaxUnitCount];
    int32_t records;
};

uint32_t Load32(const uint8_t* p)
{
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

void Scan(Model* m)
{
    for (int s = 0; s < kMaxUnitCount; ++s) m->map[s] = -1;
    m->records = 0;
    m->valid = true;
    for (size_t at = 0; at + kRecordHeaderSize <= m->file.size(); at += kRecordSize) {
        uint32_t sector = Load32(m->file.data() + at);
        if (sector >= static_cast<uint32_t>(kMaxUnitCount) || m->map[sector] != -1) {
            m->valid = false;
            return;
        }
        m->map[sector] = m->records++;
    }
}

// What a read of sector s must give: 0 and the bytes, or 1.
int Expected(const Model& m, uint32_t s, uint8_t* out)
{
    if (s >= static_cast<uint32_t>(kMaxUnitCount) || m.map[s] < 0) return 1;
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
    for (int s = 0; s < kMaxUnitCount; ++s)
        if (image->SectorMap[s] != m.map[s]) FuzzFail("sector map", when);
}

void CheckReads(ImageFile* image, const Model& m, const char* when)
{
    static const uint32_t kOutside[] = {5760, 5761, 0xFFFF, 0x80000000u, 0xFFFFFFFFu};
    uint8_t got[kSectorSize], want[kSectorSize];
    for (uint32_t s = 0; s < static_cast<uint32_t>(kMaxUnitCount) + 5; ++s) {
        uint32_t sector = s < static_cast<uint32_t>(kMaxUnitCount) ? s : kOutside[s - kMaxUnitCount];
        std::memset(got, 0xA5, sizeof got);
        int expected = Expected(m, sector, want);
        int rc = ReadSector(image, sector, got);
        if (rc != expected) FuzzFail("read result", when);
        if (rc == 0 && std::memcmp(got, want, kSectorSize) != 0) FuzzFail("read bytes", when);
        if (rc != 0 && (sector >= static_cast<uint32_t>(kMaxUnitCount) || m.map[sector] < 0)) {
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

// A flat, FDI or D88 file: units at distinct places inside the file, read
// and written there only.
void InPlaceContainer(ImageFile* image, std::vector<uint8_t> file, bool records, const uint8_t* plan, size_t writes,
                      const std::string& path)
{
    ImageContainer kind = ImageContainerKind(image);
    if (kind == kContainerFlat && (file.size() % kSectorSize != 0 || records)) FuzzFail("a record image opened as flat");
    std::vector<int32_t> offsets(image->SectorMap, image->SectorMap + kMaxUnitCount);
    std::vector<uint8_t> owner(file.size(), 0);
    int present = 0;
    uint8_t got[kSectorSize];
    for (int u = 0; u < kMaxUnitCount; ++u) {
        int32_t at = offsets[static_cast<size_t>(u)];
        if (at < 0) {
            if (ReadSector(image, static_cast<uint32_t>(u), got) != 1) FuzzFail("an absent unit read");
            continue;
        }
        ++present;
        if (static_cast<size_t>(at) + kSectorSize > file.size()) FuzzFail("a unit beyond the file's end");
        for (int b = 0; b < kSectorSize; ++b)
            if (owner[static_cast<size_t>(at + b)]++ != 0) FuzzFail("two units share a byte");
        if (ReadSector(image, static_cast<uint32_t>(u), got) != 0 || std::memcmp(got, file.data() + at, kSectorSize) != 0)
            FuzzFail("a unit does not read its bytes");
    }
    if (present != ImageContainerLayout(image)->unitsPresent) FuzzFail("units present");
    bool readOnly = ImageContainerLayout(image)->writeProtected;
    for (size_t i = 0; i < writes; ++i) {
        uint32_t unit = plan[3 * i] | (plan[3 * i + 1] << 8);
        uint8_t source[kSectorSize];
        for (int b = 0; b < kSectorSize; ++b) source[b] = static_cast<uint8_t>(plan[3 * i + 2] + b);
        int rc = WriteSector(image, unit, source);
        bool held = unit < static_cast<uint32_t>(kMaxUnitCount) && offsets[unit] >= 0;
        if (rc != (held && !readOnly ? 0 : 1)) FuzzFail("a write's result");
        if (rc == 0) std::memcpy(file.data() + offsets[unit], source, kSectorSize);
    }
    ContainerLayout layout = *ImageContainerLayout(image);
    CloseImageFile(image);
    if (FileBytes(path) != file) FuzzFail("the file differs from the units written");
    if (OpenImageFile(image, path.c_str()) != 0) FuzzFail("the written container does not open again");
    // The writes may change what the file is (a D88's header lies in no
    // unit, but a flat file's boot sector does): the same container, or for
    // flat any the bytes now make.
    if (kind != kContainerFlat) {
        if (ImageContainerKind(image) != kind) FuzzFail("the container changed");
        for (int u = 0; u < kMaxUnitCount; ++u)
            if (image->SectorMap[u] != offsets[static_cast<size_t>(u)]) FuzzFail("the unit map changed");
        if (ImageContainerLayout(image)->diskBytes != layout.diskBytes) FuzzFail("the disk size changed");
    }
    CloseImageFile(image);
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
    bool any = (data[0] & 8) != 0;
    if (size < 1 + 3 * writes) return 0;
    const uint8_t* plan = data + 1;
    static Model m;
    m.file.assign(data + 1 + 3 * writes, data + size);
    Scan(&m);
    std::string path = FuzzWriteFile("image.sav", m.file.data(), m.file.size());

    static ImageFile file;  // large: kept between inputs, each opened anew
    ImageFile* image = &file;
    image->anyContainer = any;
    int rc = OpenImageFile(image, path.c_str());
    if (any && rc == 0 && ImageContainerKind(image) != kContainerRecords) {
        InPlaceContainer(image, m.file, m.valid, plan, writes, path);
        return 0;
    }
    if (any && rc != 0 && ImageContainerKind(image) != kContainerNone) FuzzFail("a refused file named a container");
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
        if (sector >= static_cast<uint32_t>(kMaxUnitCount)) {
            if (rc != 1) FuzzFail("a write beyond unit 5759 passed");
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
