// The containers of a diskette: recognised by their bytes, written whole.
#include "image/containers.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "host/host.h"
#include "image/byte_order.h"
#include "image/image_file.h"

namespace {

// Tells from a file's bytes which diskette container it is, and builds and writes such containers
// from a plain disk image. RecogniseContainer tries FDI, D88, sector records and flat in that
// order, fills a ContainerLayout and, for all but records, a table giving the file offset of each
// unit, or -1 where the file holds none. In the other direction WriteContainerFile has
// BuildContainer lay out the whole file in memory, then writes it under a temporary name and
// renames it. The header fields BuildContainer stores are the ones the recognisers check, so the
// two sides must change together.
constexpr int kFdiFieldsSize = 32;

// Accepts a file only when the header's sizes and geometry agree with each other and with the file
// length. The layout is written after the last check, so a refusal leaves it untouched.
bool RecogniseFdi(const uint8_t* bytes, long length, ContainerLayout* layout)
{
    if (length < kFdiFieldsSize || Load32(bytes) != 0) return false;
    uint32_t header = Load32(bytes + 8), data = Load32(bytes + 12), sectorSize = Load32(bytes + 16);
    uint32_t spt = Load32(bytes + 20), heads = Load32(bytes + 24), cylinders = Load32(bytes + 28);
    if (header < kFdiFieldsSize || header > static_cast<uint32_t>(length)) return false;
    // The sum is taken in 64 bits, since two large 32-bit fields could wrap round to the file
    // length.
    if (static_cast<uint64_t>(header) + data != static_cast<uint64_t>(length)) return false;
    if (sectorSize != 128 && sectorSize != 256 && sectorSize != 512 && sectorSize != 1024) return false;
    if (heads < 1 || heads > 2 || spt < 1 || spt > 255 || cylinders < 1 || cylinders > 255) return false;
    // The geometry must account for the data exactly: 512 * 9 * 2 * 80 gives 737280 bytes, and one
    // cylinder more or less is refused.
    if (static_cast<uint64_t>(sectorSize) * spt * heads * cylinders != data) return false;
    if (data == 0 || data % kUnitSize != 0 || data / kUnitSize > static_cast<uint32_t>(kMaxUnitCount)) return false;
    layout->kind = kContainerFdi;
    layout->diskBytes = data;
    layout->dataOffset = static_cast<long>(header);
    layout->fddType = Load32(bytes + 4);
    layout->sectorSize = static_cast<int>(sectorSize);
    layout->sectorsPerTrack = static_cast<int>(spt);
    layout->heads = static_cast<int>(heads);
    layout->cylinders = static_cast<int>(cylinders);
    layout->unitsPresent = static_cast<int>(data / kUnitSize);
    return true;
}

// One sector as WalkD88 found it. c, h and r are the numbers its header names, which need not
// follow its place in the file.
struct D88Sector {
    long header;  // file offset of its 16-byte header
    int c, h, r, size;
    bool whole;   // its data size field covers its size
};

// Every sector of every track, in file order; false when one does not lie
// whole inside the file.
bool WalkD88(const uint8_t* bytes, long length, long tableEnd, std::vector<D88Sector>* sectors)
{
    // The table starts at 0x20 with four bytes a track, so an end of 0x2A0 gives 160 tracks and
    // 0x2B0 gives 164.
    int tracks = static_cast<int>((tableEnd - 0x20) / 4);
    for (int t = 0; t < tracks; ++t) {
        uint32_t offset = Load32(bytes + 0x20 + 4 * t);
        // A zero entry is a track that is not there. An entry equal to the file length points at
        // no bytes, so it counts as an absent track too.
        if (offset == 0 || offset == static_cast<uint32_t>(length)) continue;
        if (offset < static_cast<uint32_t>(tableEnd) || offset > static_cast<uint32_t>(length)) return false;
        long at = static_cast<long>(offset);
        if (at + kD88SectorHeaderSize > length) return false;
        // The sector count is taken from the track's first sector header alone; the counts in the
        // later headers are not looked at.
        int count = Load16(bytes + at + 4);
        for (int s = 0; s < count; ++s) {
            if (at + kD88SectorHeaderSize > length) return false;
            const uint8_t* h = bytes + at;
            long dataSize = Load16(h + 14);
            if (at + kD88SectorHeaderSize + dataSize > length) return false;
            D88Sector sector;
            sector.header = at;
            sector.c = h[0];
            sector.h = h[1];
            sector.r = h[2];
            // The size code is a power of two above 128: 2 gives 512, 3 gives 1024. A code above 7
            // gives size 0, which keeps the sector from counting as whole and so from being
            // mapped.
            sector.size = h[3] <= 7 ? 128 << h[3] : 0;
            sector.whole = sector.size > 0 && dataSize >= sector.size;
            sectors->push_back(sector);
            // The step uses the stored data size, not the size from the code, because the two may
            // differ and the next header follows the stored bytes.
            at += kD88SectorHeaderSize + dataSize;
            // A walk of a million empty sectors would be no diskette.
            if (sectors->size() > static_cast<size_t>(length / kD88SectorHeaderSize)) return false;
        }
    }
    // Sectors that share bytes (tracks that overlap) would make one write
    // change two units: no diskette.
    std::vector<std::pair<long, long>> spans;
    // Each span runs from the header to just past the data. Once they are sorted, comparing
    // neighbours is enough, and sectors that merely touch pass. Two table entries pointing at the
    // same track give equal spans and are refused.
    for (const D88Sector& s : *sectors) spans.push_back({s.header, s.header + kD88SectorHeaderSize + Load16(bytes + s.header + 14)});
    std::sort(spans.begin(), spans.end());
    for (size_t i = 1; i < spans.size(); ++i)
        if (spans[i].first < spans[i - 1].second) return false;
    return true;
}

// See the rule in containers.h.
void MapD88(const std::vector<D88Sector>& sectors, ContainerLayout* layout, int32_t* offsets)
{
    // Slot n counts the whole sectors of 128 << n bytes, so 512 lands in slot 2. Sizes below a
    // unit are left out, as they could not hold one.
    int counts[8] = {};
    for (const D88Sector& s : sectors)
        if (s.whole && s.size >= kUnitSize && s.size <= 1024 * 16) ++counts[__builtin_ctz(static_cast<unsigned>(s.size)) - 7];
    int size = 0, most = 0;
    // The commonest size becomes the diskette's sector size; on a tie the smaller wins, because a
    // later size must be strictly more frequent.
    for (int n = 0; n < 8; ++n)
        if (counts[n] > most) {
            most = counts[n];
            size = 128 << n;
        }
    layout->sectorSize = size;
    // With no usable sector the layout keeps no mapped units, yet RecogniseD88 still accepts the
    // file.
    if (size == 0) return;
    // Single-sided media have one head; a double-sided media type whose
    // sectors all name head 0 holds a single-sided diskette (160, 180 KB).
    bool second = false;
    for (const D88Sector& s : sectors) second = second || (s.whole && s.size == size && s.h == 1);
    int heads = layout->d88Media == kD88Media1D || layout->d88Media == kD88Media1DD || !second ? 1 : 2;
    int spt = 0, cylinders = 0;
    for (const D88Sector& s : sectors)
        if (s.whole && s.size == size && s.h < heads) {
            // The highest R and C set the geometry, not the number of sectors found, so a missing
            // sector leaves a gap instead of shifting those after it.
            spt = std::max(spt, s.r);
            cylinders = std::max(cylinders, s.c + 1);
        }
    layout->heads = heads;
    layout->sectorsPerTrack = spt;
    layout->cylinders = cylinders;
    int k = size / kUnitSize;
    for (const D88Sector& s : sectors) {
        // R counts from 1. An R of 0 would land on the sector before its track, and at cylinder 0,
        // head 0 on a negative index.
        if (!s.whole || s.size != size || s.h >= heads || s.r < 1) continue;
        // With 2 heads and 9 sectors a track, C 1, H 0, R 3 gives (1 * 2 + 0) * 9 + 3 - 1 = 20.
        // The sector then covers k units from 20 * k on.
        long logical = (static_cast<long>(s.c) * heads + s.h) * spt + s.r - 1;
        long first = logical * k;
        if (first + k > kMaxUnitCount) continue;
        // This relies on the table arriving filled with -1. Units are set k at a time, so testing
        // the first tells for the whole sector.
        if (offsets[first] >= 0) continue;  // the first of a C, H, R named twice
        for (int j = 0; j < k; ++j) offsets[first + j] = static_cast<int32_t>(s.header + kD88SectorHeaderSize + j * kUnitSize);
        // Only mapped sectors are added, so a diskette with gaps has a diskBytes below its full
        // size, and ContainerStandardGeometry compares that figure exactly.
        layout->diskBytes += static_cast<uint64_t>(size);
        layout->unitsPresent += k;
    }
}

// Works on a layout and offset table of its own and copies them out at the end, so a refused file
// changes neither of the caller's. The offsets pointer may be null.
bool RecogniseD88(const uint8_t* bytes, long length, ContainerLayout* layout, int32_t* offsets)
{
    if (length < kD88HeaderSize - 0x10 || length > kMaxContainerFileBytes) return false;
    // The header stores the size of the whole file, so a truncated file, or one with bytes added,
    // is refused.
    if (Load32(bytes + 0x1C) != static_cast<uint32_t>(length)) return false;
    int media = bytes[0x1B];
    if (media != kD88Media2D && media != kD88Media2DD && media != kD88Media2HD && media != kD88Media1D &&
        media != kD88Media1DD)
        return false;
    // The first track's offset tells the table's end.
    uint32_t first = 0;
    // Leading tracks may be absent, so the first entry that is not zero is taken. A table holding
    // only zeros leaves 0, which the next check refuses.
    for (int t = 0; t < 164 && first == 0; ++t) {
        long at = 0x20 + 4 * t;
        if (at + 4 > length) break;
        first = Load32(bytes + at);
    }
    if (first != 0x2A0 && first != 0x2B0) return false;
    if (static_cast<long>(first) > length) return false;
    std::vector<D88Sector> sectors;
    if (!WalkD88(bytes, length, first, &sectors)) return false;
    ContainerLayout found;
    found.kind = kContainerD88;
    // The data is broken up by sector headers, so no single offset leads to it; the unit table
    // does.
    found.dataOffset = -1;
    found.d88Media = media;
    found.writeProtected = bytes[0x1A] != 0;
    std::vector<int32_t> own(kMaxUnitCount, -1);
    MapD88(sectors, &found, own.data());
    *layout = found;
    if (offsets != nullptr) std::copy(own.begin(), own.end(), offsets);
    return true;
}

// A flat file has no header to check, so its length must equal that of a standard geometry or,
// failing that, the size its own boot sector describes.
bool RecogniseFlat(const uint8_t* bytes, long length, ContainerLayout* layout)
{
    if (length <= 0 || length % kUnitSize != 0 || length / kUnitSize > kMaxUnitCount) return false;
    bool fits = false;
    int count;
    const StandardGeometry* table = StandardGeometries(&count);
    for (int i = 0; i < count && !fits; ++i) fits = static_cast<long>(table[i].geometry.totalUnits) * kUnitSize == length;
    VolumeGeometry g;
    if (!fits && BootSectorGeometry(bytes, &g).field == kGeometryFieldNone)
        fits = static_cast<long>(g.totalUnits) * kUnitSize == length;
    if (!fits) return false;
    layout->kind = kContainerFlat;
    layout->diskBytes = static_cast<uint64_t>(length);
    layout->dataOffset = 0;
    layout->unitsPresent = static_cast<int>(length / kUnitSize);
    return true;
}

// Writes kMaxUnitCount entries whatever the diskette's size, so the caller's array must be that
// long.
void FillOffsets(int32_t* offsets, long dataOffset, int units)
{
    for (int u = 0; u < kMaxUnitCount; ++u) offsets[u] = u < units ? static_cast<int32_t>(dataOffset + static_cast<long>(u) * kUnitSize) : -1;
}

}  // namespace

// Each record opens with its unit number, which must be in range and not seen before. A last
// record with a whole header but cut data still passes, and so does an empty file, since the loop
// never runs.
bool IsRecordImage(const uint8_t* bytes, long length)
{
    std::vector<bool> named(kMaxUnitCount, false);
    for (long at = 0; at + kRecordHeaderSize <= length; at += kRecordSize) {
        uint32_t unit = Load32(bytes + at);
        if (unit >= static_cast<uint32_t>(kMaxUnitCount) || named[unit]) return false;
        named[unit] = true;
    }
    return true;
}

// The order matters: the formats with a header to check come first, and flat, which is known
// mostly by its length, comes last. For a record image or an unknown file unitOffsets is left as
// it was passed in; it may be null.
ImageContainer RecogniseContainer(const uint8_t* bytes, long length, ContainerLayout* layout, int32_t* unitOffsets)
{
    *layout = ContainerLayout();
    if (RecogniseFdi(bytes, length, layout)) {
        if (unitOffsets != nullptr) FillOffsets(unitOffsets, layout->dataOffset, layout->unitsPresent);
        return layout->kind;
    }
    if (RecogniseD88(bytes, length, layout, unitOffsets)) return layout->kind;
    *layout = ContainerLayout();
    if (IsRecordImage(bytes, length)) {
        layout->kind = kContainerRecords;
        return layout->kind;
    }
    if (RecogniseFlat(bytes, length, layout)) {
        if (unitOffsets != nullptr) FillOffsets(unitOffsets, 0, layout->unitsPresent);
        return layout->kind;
    }
    *layout = ContainerLayout();
    return kContainerNone;
}

const char* ContainerName(ImageContainer kind)
{
    switch (kind) {
    case kContainerRecords: return "sector-record image";
    case kContainerFlat: return "flat image";
    case kContainerFdi: return "FDI image";
    case kContainerD88: return "D88 image";
    default: return "no diskette image";
    }
}

// Chooses the media type by capacity alone: 1200 KB and up is 2HD, 640 and 720 KB are 2DD, 360 KB
// is 2D. The single-sided types are never returned.
int D88MediaOf(const VolumeGeometry& g)
{
    long bytes = static_cast<long>(g.totalUnits) * kUnitSize;
    if (bytes >= 1200L * 1024) return kD88Media2HD;
    if (bytes >= 640L * 1024) return kD88Media2DD;
    return kD88Media2D;
}

const StandardGeometry* ContainerStandardGeometry(const ContainerLayout& layout)
{
    int count;
    const StandardGeometry* table = StandardGeometries(&count);
    // A record image may lack units and states no size, so it is always taken as the 720 geometry.
    if (layout.kind == kContainerRecords) return StandardGeometryNamed("720");
    const StandardGeometry* found = nullptr;
    int matches = 0;
    for (int i = 0; i < count; ++i) {
        const VolumeGeometry& g = table[i].geometry;
        bool fits = static_cast<uint64_t>(g.totalUnits) * kUnitSize == layout.diskBytes;
        if (layout.kind == kContainerFdi)
            fits = fits && g.bytesPerSector == layout.sectorSize && g.sectorsPerTrack == layout.sectorsPerTrack &&
                   g.heads == layout.heads;
        else if (layout.kind == kContainerD88)
            fits = fits && D88MediaOf(g) == (layout.d88Media == kD88Media1D ? kD88Media2D
                                             : layout.d88Media == kD88Media1DD ? kD88Media2DD : layout.d88Media);
        else if (layout.kind != kContainerFlat)
            fits = false;
        if (fits) {
            found = &table[i];
            ++matches;
        }
    }
    // Two geometries that fit equally well leave the choice open, so the answer is null, just as
    // when none fits.
    return matches == 1 ? found : nullptr;
}

// Returns 0 when built and 1 when the geometry does not suit the container; out may then hold a
// started header and must not be used. disk must hold the whole volume. Only the record form looks
// at the units in present; the others write absent units as they stand in disk.
int BuildContainer(ImageContainer kind, const uint8_t* disk, const std::vector<bool>& present,
                   const VolumeGeometry& g, std::vector<uint8_t>* out)
{
    out->clear();
    int units = g.totalUnits;
    if (units <= 0 || units > kMaxUnitCount || static_cast<int>(present.size()) < units) return 1;
    size_t diskBytes = static_cast<size_t>(units) * kUnitSize;
    switch (kind) {
    case kContainerRecords:
        for (int u = 0; u < units; ++u) {
            // Absent units are left out, so the file gets shorter. Ascending order names no unit
            // twice, as IsRecordImage requires.
            if (!present[static_cast<size_t>(u)]) continue;
            uint8_t header[kRecordHeaderSize];
            Store32(header, static_cast<uint32_t>(u));
            out->insert(out->end(), header, header + kRecordHeaderSize);
            out->insert(out->end(), disk + static_cast<size_t>(u) * kUnitSize, disk + static_cast<size_t>(u + 1) * kUnitSize);
        }
        return 0;
    case kContainerFlat:
        out->assign(disk, disk + diskBytes);
        return 0;
    case kContainerFdi: {
        // The zero fill also supplies the first four bytes, which RecogniseFdi requires to be 0.
        // The pointer h holds only until the insert below, which may move the buffer.
        out->assign(kFdiHeaderSize, 0);
        uint8_t* h = out->data();
        int cylinders = g.sectorsPerTrack * g.heads > 0 ? g.totalSectors / (g.sectorsPerTrack * g.heads) : 0;
        // The header can only describe full cylinders: 1440 sectors at 9 a track and 2 heads make
        // 80, while 1441 would leave one over and fail.
        if (cylinders * g.sectorsPerTrack * g.heads != g.totalSectors) return 1;
        Store32(h + 4, g.bytesPerSector == 1024 ? 0x90 : 0x30);
        Store32(h + 8, kFdiHeaderSize);
        Store32(h + 12, static_cast<uint32_t>(diskBytes));
        Store32(h + 16, static_cast<uint32_t>(g.bytesPerSector));
        Store32(h + 20, static_cast<uint32_t>(g.sectorsPerTrack));
        Store32(h + 24, static_cast<uint32_t>(g.heads));
        Store32(h + 28, static_cast<uint32_t>(cylinders));
        out->insert(out->end(), disk, disk + diskBytes);
        return 0;
    }
    case kContainerD88: {
        int spt = g.sectorsPerTrack, heads = g.heads;
        int tracks = spt * heads > 0 ? g.totalSectors / spt : 0;
        // Tracks must be full, and no more than the 164 entries the table has room for.
        if (tracks * spt != g.totalSectors || tracks > 164 || heads < 1 || heads > 2) return 1;
        int n = g.bytesPerSector == 1024 ? 3 : 2;
        out->assign(kD88HeaderSize, 0);
        (*out)[0x1B] = static_cast<uint8_t>(D88MediaOf(g));
        for (int t = 0; t < tracks; ++t) {
            // The size before the track is appended is the track's offset. data() is fetched anew
            // each time because the inserts may move the buffer.
            Store32(out->data() + 0x20 + 4 * t, static_cast<uint32_t>(out->size()));
            for (int r = 1; r <= spt; ++r) {
                uint8_t h[kD88SectorHeaderSize] = {};
                // Tracks alternate between the heads: with 2 heads, track 5 is cylinder 2, head 1.
                h[0] = static_cast<uint8_t>(t / heads);
                h[1] = static_cast<uint8_t>(t % heads);
                h[2] = static_cast<uint8_t>(r);
                h[3] = static_cast<uint8_t>(n);
                Store16(h + 4, static_cast<uint16_t>(spt));
                Store16(h + 14, static_cast<uint16_t>(g.bytesPerSector));
                out->insert(out->end(), h, h + kD88SectorHeaderSize);
                // Sectors count from 1 in the header but from 0 in the disk: track 3, R 2 at 9 a
                // track is sector 3 * 9 + 2 - 1 = 28.
                const uint8_t* data = disk + (static_cast<size_t>(t) * spt + r - 1) * g.bytesPerSector;
                out->insert(out->end(), data, data + g.bytesPerSector);
            }
        }
        // The total is known only after the last track, and RecogniseD88 refuses a file whose
        // length differs from it.
        Store32(out->data() + 0x1C, static_cast<uint32_t>(out->size()));
        return 0;
    }
    default:
        return 1;
    }
}

// Returns 0 on success and 1 on failure. The image is built before any file is opened, so an
// unsuitable geometry leaves nothing on the disk.
int WriteContainerFile(const char* path, ImageContainer kind, const uint8_t* disk,
                       const std::vector<bool>& present, const VolumeGeometry& g)
{
    std::vector<uint8_t> bytes;
    if (BuildContainer(kind, disk, present, g, &bytes) != 0) return 1;
    // The temporary file lies beside the target, and the target's name is not touched until the
    // new bytes are complete.
    std::string part = std::string(path) + ".zobrel-part";
    std::FILE* f = std::fopen(part.c_str(), "wb");
    if (f == nullptr) return 1;
    bool ok = true;
    // A write may take fewer bytes than asked, so the loop goes on from where it stopped; a result
    // of 0 or less ends it as a failure.
    for (size_t done = 0; ok && done < bytes.size();) {
        long n = HostWriteAt(f, static_cast<long>(done), bytes.data() + done, bytes.size() - done);
        ok = n > 0;
        if (ok) done += static_cast<size_t>(n);
    }
    // The bytes reach the disk before the name does.
    ok = ok && HostSyncStream(f) == 0;
    // fclose stands first so that it runs even after a failed write; its own result counts, since
    // closing can still report a write error.
    ok = std::fclose(f) == 0 && ok;
    if (!ok || HostReplaceFile(part.c_str(), path) != 0) {
        HostRemoveFile(part.c_str());
        return 1;
    }
    return 0;
}
