// The open volume: its image, table and folders; cluster input and output;
// open, flush and close.
#include "volume/volume.h"

#include <cstring>
#include <new>
#include <vector>

#include "image/diagnostics.h"

/* Read every unit of a data cluster. 0 ok, 1 absent, short or out of range. */
VolumeResult ReadCluster(Volume* vol, int cluster, uint8_t* destination)
{
    const VolumeGeometry& g = vol->geometry;
    // Clusters 0 and 1 would map onto the root directory: they hold no data.
    if (!IsDataCluster(g, cluster)) return kVolumeWriteFailed;
    for (int i = 0; i < g.unitsPerCluster; ++i)
        if (ReadSector(&vol->image, ClusterFirstUnit(g, cluster) + i, destination + kUnitSize * i) != 0)
            return kVolumeWriteFailed;
    return kVolumeOk;
}

/* One sector, zeros when the image has no record of it. 0 ok, 1 the read failed. */
VolumeResult ReadSectorOrZeros(Volume* vol, uint32_t sector, uint8_t* bytes)
{
    if (sector >= static_cast<uint32_t>(kMaxUnitCount) || vol->image.SectorMap[sector] < 0) {
        std::memset(bytes, 0, kSectorSize);
        return kVolumeOk;
    }
    return ReadSector(&vol->image, sector, bytes) == 0 ? kVolumeOk : kVolumeWriteFailed;
}

/* Write every unit of a data cluster, appending absent ones. 0 ok, 1 failed. */
VolumeResult WriteCluster(Volume* vol, int cluster, const uint8_t* source)
{
    const VolumeGeometry& g = vol->geometry;
    if (!IsDataCluster(g, cluster)) return kVolumeWriteFailed;
    for (int i = 0; i < g.unitsPerCluster; ++i)
        if (WriteSector(&vol->image, ClusterFirstUnit(g, cluster) + i, source + kUnitSize * i) != 0)
            return kVolumeWriteFailed;
    return kVolumeOk;
}

VolumeResult WriteFailure(Volume* vol)
{
    if (vol->image.changedElsewhere) return kVolumeChangedElsewhere;
    if (vol->image.readOnly) return kVolumeReadOnly;
    return kVolumeWriteFailed;
}

bool VolumeIsOpen(Volume* vol)
{
    return vol->table != nullptr && vol->image.handle != nullptr;
}

uint64_t VolumeChangeCount(const Volume* vol)
{
    return vol->image.changes;
}

static VolumeResult OpenVolume(Volume* vol, const char* path, bool readOnly);

/* Open an image: sector map, allocation table, root directory. */
VolumeResult OpenImage(Volume* vol, const char* path)
{
    return OpenVolume(vol, path, false);
}

/* The same for reading only: nothing can be written to the image. */
VolumeResult OpenImageReadOnly(Volume* vol, const char* path)
{
    return OpenVolume(vol, path, true);
}

void InitVolume(Volume* vol)
{
    vol->folder.volume = vol;
}

void ReadBothTableCopies(Volume* vol, bool on)
{
    vol->bothTableCopies = on;
}

void SettleGeometryOnOpen(Volume* vol, bool on, const VolumeGeometry* named)
{
    vol->settleGeometry = on;
    vol->geometryNamed = named != nullptr;
    if (named != nullptr) vol->namedGeometry = *named;
}

static void HoldCluster(Volume* vol, int cluster)
{
    vol->heldClusters[cluster / 8] |= static_cast<uint8_t>(1u << (cluster % 8));
    vol->anyHeld = true;
}

// The table from both copies, after the first was read into vol->table:
// a sector absent from the first copy is taken from the second, an entry
// the first copy holds free takes the second copy's value, and the clusters
// allocation must leave alone are marked.
static void TakeBothTableCopies(Volume* vol)
{
    const VolumeGeometry& g = vol->geometry;
    uint8_t second[kMaxFatBytes] = {};
    bool inFirst[kMaxFatBytes / kUnitSize], inSecond[kMaxFatBytes / kUnitSize];
    uint32_t secondCopy = static_cast<uint32_t>(g.firstFatUnit + g.fatUnits);
    for (int i = 0; i < g.fatUnits; ++i) {
        uint32_t unit = static_cast<uint32_t>(g.firstFatUnit + i);
        inFirst[i] = vol->image.SectorMap[unit] >= 0;
        inSecond[i] = vol->image.SectorMap[secondCopy + i] >= 0 &&
                      ReadSector(&vol->image, secondCopy + i, second + kUnitSize * i) == 0;
        if (!inFirst[i] && inSecond[i]) std::memcpy(vol->table + kUnitSize * i, second + kUnitSize * i, kUnitSize);
        vol->tableSectorUnknown[i] = !inFirst[i] && !inSecond[i];
    }
    // Two whole copies alike, as nearly always: nothing to take or hold.
    bool whole = true;
    for (int i = 0; i < g.fatUnits; ++i) whole = whole && inFirst[i] && inSecond[i];
    if (whole && std::memcmp(vol->table, second, static_cast<size_t>(g.fatBytes)) == 0) return;
    for (int c = 2; c <= g.lastCluster; ++c) {
        // An entry's 12 bits may lie in two units: both must be known.
        int low = c * 3 / 2 / kUnitSize, high = (c * 3 / 2 + 1) / kUnitSize;
        if (vol->tableSectorUnknown[low] || vol->tableSectorUnknown[high])
            HoldCluster(vol, c);
        else if (FatGet(vol, c) == 0 && inSecond[low] && inSecond[high] && FatGetIn(second, g, c) != 0) {
            // The second copy's link is kept: the next table written holds
            // the cluster in both copies, and a chain the first copy lost
            // part of (a damaged sector) reads whole.
            FatSet(vol, c, FatGetIn(second, g, c));
            HoldCluster(vol, c);
        }
    }
}

// The media byte of a table that starts at unit: its first entry, when the
// two bytes after it are the FF FF every table starts with; -1 otherwise.
static int MediaByteAt(Volume* vol, uint32_t unit)
{
    uint8_t bytes[kUnitSize];
    if (vol->image.SectorMap[unit] < 0 || ReadSector(&vol->image, unit, bytes) != 0) return -1;
    bool media = bytes[0] == 0xF0 || bytes[0] >= 0xF8;
    return media && bytes[1] == 0xFF && bytes[2] == 0xFF ? bytes[0] : -1;
}

// The geometry of the open image into vol->geometry. The first table starts
// at unit 1 on a diskette of 512-byte sectors and at unit 2 on one of
// 1,024-byte sectors: a media byte found at unit 2 only settles a geometry
// of those.
static GeometryFinding SettleVolumeGeometry(Volume* vol)
{
    vol->geometrySource = kGeometryFromFallback;
    if (!vol->settleGeometry) {
        vol->geometry = Geometry720K();
        return GeometryFinding();
    }
    uint8_t boot[kUnitSize];
    bool bootPresent = vol->image.SectorMap[0] >= 0 && ReadSector(&vol->image, 0, boot) == 0;
    bool zeros = true;
    for (int i = 0; bootPresent && i < kUnitSize; ++i) zeros = zeros && boot[i] == 0;
    const uint8_t* bootSector = bootPresent && !zeros ? boot : nullptr;
    // The container's own diskette where nothing else settles it (a record
    // image's is the 720 KB one), and the size it gives.
    const StandardGeometry* ownDiskette = ContainerStandardGeometry(*ImageContainerLayout(&vol->image));
    const VolumeGeometry* fallback = ownDiskette != nullptr ? &ownDiskette->geometry : nullptr;
    uint64_t diskBytes = ImageDiskBytes(&vol->image);
    VolumeGeometry own;
    GeometrySource source;
    GeometryFinding f = SettleGeometry(bootSector, MediaByteAt(vol, 1), diskBytes, fallback, &own, &source);
    if (f.field == kGeometryUnsettled) {
        int media = MediaByteAt(vol, 2);
        VolumeGeometry wide;
        GeometryFinding g = SettleGeometry(nullptr, media, diskBytes, nullptr, &wide, &source);
        if (media >= 0 && g.field == kGeometryFieldNone && wide.firstFatUnit == 2) {
            f = g;
            own = wide;
        }
    }
    if (vol->geometryNamed) {
        // The user's geometry; the image's own where its boot sector agrees.
        bool agrees = f.field == kGeometryFieldNone && source == kGeometryFromBootSector &&
                      SameGeometry(own, vol->namedGeometry);
        vol->geometry = vol->namedGeometry;
        vol->geometrySource = agrees ? kGeometryFromBootSector : kGeometryFromUser;
        return GeometryFinding();
    }
    if (f.field != kGeometryFieldNone) return f;
    // A flat or FDI file holds every unit of its diskette: a boot sector that
    // gives more would have writes fail half-way through a change.
    ImageContainer kind = ImageContainerKind(&vol->image);
    if ((kind == kContainerFlat || kind == kContainerFdi) &&
        static_cast<uint64_t>(own.totalUnits) * kUnitSize > diskBytes) {
        f.field = kGeometryLargerThanImage;
        f.found = static_cast<uint32_t>(own.totalSectors);
        return f;
    }
    vol->geometry = own;
    vol->geometrySource = source;
    return f;
}

// The first record (in file order) that names a unit beyond the geometry; false when none does.
static bool RecordBeyondGeometry(Volume* vol)
{
    // Other containers map units to places of their own, not records.
    if (ImageContainerKind(&vol->image) != kContainerRecords) return false;
    int32_t first = -1;
    uint32_t unit = 0;
    for (int u = vol->geometry.totalUnits; u < kMaxUnitCount; ++u) {
        int32_t record = vol->image.SectorMap[u];
        if (record >= 0 && (first < 0 || record < first)) {
            first = record;
            unit = static_cast<uint32_t>(u);
        }
    }
    if (first < 0) return false;
    vol->image.RefusedRecord = first;
    vol->image.RefusedSector = unit;
    return true;
}

static VolumeResult OpenVolume(Volume* vol, const char* path, bool readOnly)
{
    CloseImage(vol);
    vol->folder.volume = vol;
    vol->geometry = Geometry720K();
    vol->geometryRefused = GeometryFinding();
    vol->folder.firstCluster = 0;
    vol->folder.inSubdirectory = false;
    vol->folder.entryCount = 0;
    std::memset(vol->heldClusters, 0, sizeof vol->heldClusters);
    vol->anyHeld = false;
    for (bool& unknown : vol->tableSectorUnknown) unknown = false;

    vol->image.anyContainer = vol->settleGeometry;
    if ((readOnly ? OpenImageFileReadOnly(&vol->image, path) : OpenImageFile(&vol->image, path)) != 0) {
        long record;
        uint32_t sector;
        return ImageRefusedRecord(&vol->image, &record, &sector) ? kVolumeImageBad : kVolumeHostFailed;
    }
    vol->geometryRefused = SettleVolumeGeometry(vol);
    if (vol->geometryRefused.field != kGeometryFieldNone || RecordBeyondGeometry(vol)) {
        // As the store says of a record outside the disk it takes.
        ReportError("Bad virtual floppy disk file.\n");
        CloseImageFile(&vol->image);
        return kVolumeImageBad;
    }
    const VolumeGeometry& g = vol->geometry;
    vol->folder.entryCount = g.rootEntries;
    ReportProgress("Memory allocating.\n");
    vol->table = new (std::nothrow) uint8_t[kMaxFatBytes]();
    if (vol->table == nullptr) {
        ReportError("No enough memory.\n");
        CloseImageFile(&vol->image);
        vol->folder.entryCount = 0;
        return kVolumeNoMemory;
    }
    vol->folder.DirectoryBuffer = new (std::nothrow) uint8_t[static_cast<size_t>(g.rootEntries) * kSlotSize]();
    if (vol->folder.DirectoryBuffer == nullptr) {
        ReportError("No enough memory.\n");
        delete[] vol->table;
        vol->table = nullptr;
        CloseImageFile(&vol->image);
        vol->folder.entryCount = 0;
        return kVolumeNoMemory;
    }
    ReportProgress("Reading disk information.\n");
    // Absent units leave their bytes zero: free clusters, end of directory.
    for (int i = 0; i < g.fatUnits; ++i)
        ReadSector(&vol->image, static_cast<uint32_t>(g.firstFatUnit + i), vol->table + kUnitSize * i);
    if (vol->bothTableCopies) TakeBothTableCopies(vol);
    FatSet(vol, 0, static_cast<uint16_t>(0xF00 | g.media));  // the media byte, then FF
    FatSet(vol, 1, 0xFFF);
    std::memcpy(vol->tableOnImage, vol->table, kMaxFatBytes);
    // Clusters held for the second copy are allocated there: the first table
    // written frees them, so it waits behind a barrier like any that does.
    vol->tableOnImageKnown = !vol->anyHeld;
    for (int i = 0; i < g.rootUnits; ++i)
        ReadSector(&vol->image, static_cast<uint32_t>(g.rootFirstUnit + i), vol->folder.DirectoryBuffer + kUnitSize * i);
    return kVolumeOk;
}

/* Release the volume's buffers and close the file; writes nothing but a deferred flush. */
void CloseImage(Volume* vol)
{
    ReleaseDirectory(&vol->folder);
    delete[] vol->table;
    vol->table = nullptr;
    CloseImageFile(&vol->image);
}

// True when the table in memory frees or relinks a cluster that the image's
// table holds allocated. Such a table must not reach the disk before the
// writes that made it safe: the entries that no longer name those clusters,
// a grown folder's new cluster.
static bool TableReleasesClusters(Volume* vol)
{
    if (!vol->tableOnImageKnown) return true;
    for (int c = 2; c <= vol->geometry.lastCluster; ++c) {
        uint16_t was = FatGetIn(vol->tableOnImage, vol->geometry, c);
        if (was != 0 && FatGet(vol, c) != was) return true;
    }
    return false;
}

/* Write both copies of the table (the first, then the second), after a barrier
   when it frees or relinks a cluster. 0 ok, 1 when any write (or the barrier) failed. */
VolumeResult WriteTableCopies(Volume* vol)
{
    if (vol->table == nullptr) return kVolumeWriteFailed;
    if (TableReleasesClusters(vol) && ImageBarrier(&vol->image) != 0) return kVolumeWriteFailed;
    int failed = 0;
    const VolumeGeometry& g = vol->geometry;
    for (int copy : {g.firstFatUnit, g.firstFatUnit + g.fatUnits})
        for (int i = 0; i < g.fatUnits; ++i)
            if (!vol->tableSectorUnknown[i])
                failed |= WriteSector(&vol->image, static_cast<uint32_t>(copy + i), vol->table + kUnitSize * i);
    vol->tableOnImageKnown = failed == 0;
    if (vol->tableOnImageKnown) std::memcpy(vol->tableOnImage, vol->table, kMaxFatBytes);
    return failed ? kVolumeWriteFailed : kVolumeOk;
}

void DeferFlushes(Volume* vol, bool on)
{
    vol->flushesDeferred = on;
}

bool FlushesAreDeferred(Volume* vol)
{
    return vol->flushesDeferred;
}

VolumeResult FlushVolumeUnlessDeferred(VolumeFolder* dir)
{
    Volume* vol = dir->volume;
    if (!vol->flushesDeferred) return FlushVolume(dir);
    vol->flushDue = true;
    vol->deferredFolder = dir;
    return kVolumeOk;
}

VolumeResult FlushDeferred(VolumeFolder* dir)
{
    Volume* vol = dir->volume;
    vol->flushesDeferred = false;
    if (vol->flushDue && vol->deferredFolder != nullptr) dir = vol->deferredFolder;
    vol->deferredFolder = nullptr;
    if (!vol->flushDue || FlushVolume(dir) == kVolumeOk) return kVolumeOk;
    // Part of it may have reached the image; the whole of it once more leaves
    // the two table copies equal if the image takes writes again.
    FlushVolume(dir);
    return kVolumeWriteFailed;
}

/* Write both table copies, then the current directory. 0 ok, 1 when any write failed. */
VolumeResult FlushVolume(VolumeFolder* dir)
{
    Volume* vol = dir->volume;
    if (vol->table == nullptr) return kVolumeWriteFailed;
    int failed = 0;
    // The sectors go out together; a failure still shows in the result.
    int ownBatch = BeginImageBatch(&vol->image);
    // Changes whose flush was deferred: deleted entries leave the image, and
    // new ones reach it still marked free, before the table changes.
    if (vol->flushDue) failed |= WriteDirectoryHoldingBack(dir);
    vol->flushDue = false;
    vol->deferredFolder = nullptr;
    // Every write is attempted even after one has failed.
    failed |= WriteTableCopies(vol);
    // New entries come alive only once their data and the table are on the
    // disk; without that barrier they stay held back.
    if (HasPendingFreeMarks(dir) && ImageBarrier(&vol->image) != 0)
        failed = 1;
    else
        failed |= WriteDirectoryBack(dir);
    // The directory is on the image as memory has it: nothing is held back any more.
    ClearPendingFreeMarks(dir);
    if (ownBatch) failed |= EndImageBatch(&vol->image);
    return failed ? kVolumeWriteFailed : kVolumeOk;
}

VolumeResult CheckGeometryWritable(Volume* vol, GeometryFinding* finding)
{
    *finding = GeometryFinding();
    if (vol->geometrySource == kGeometryFromBootSector) return kVolumeOk;
    finding->field = kGeometryNoBootSector;
    return kVolumeImageBad;
}

// Marks the chain from first in seen; the first cluster met marked already, 0 when none.
static int MarkChain(Volume* vol, uint8_t* seen, int first)
{
    // Each step marks a cluster, so a chain ends within the volume's clusters.
    for (int c = first; IsDataCluster(vol->geometry, c); c = FatGet(vol, c)) {
        uint8_t bit = static_cast<uint8_t>(1u << (c % 8));
        if (seen[c / 8] & bit) return c;
        seen[c / 8] |= bit;
    }
    return 0;
}

VolumeResult CheckChainsApart(Volume* vol, int* cluster)
{
    *cluster = 0;
    if (!VolumeIsOpen(vol)) return kVolumeNotOpen;
    const VolumeGeometry& g = vol->geometry;
    uint8_t seen[(kMaxFatEntries + 7) / 8] = {};
    // Folders to read, by first cluster (0 the root); each is marked before
    // it is queued, so none comes twice and the queue never overflows.
    std::vector<int> queue(static_cast<size_t>(g.dataClusters) + 1);
    int queued = 1, next = 0;
    uint8_t sector[kUnitSize];
    while (next < queued) {
        int folder = queue[static_cast<size_t>(next++)];
        int c = folder;
        int sectorInCluster = 0, rootSector = 0;
        bool ended = false;
        while (!ended) {
            uint32_t at;
            if (folder == 0) {
                if (rootSector >= g.rootUnits) break;
                at = static_cast<uint32_t>(g.rootFirstUnit + rootSector++);
            } else {
                if (sectorInCluster == g.unitsPerCluster) {
                    // The folder's chain was marked whole when its entry was met:
                    // its own clusters are followed as the table links them, once.
                    int link = FatGet(vol, c);
                    if (!IsDataCluster(g, link)) break;
                    c = link;
                    sectorInCluster = 0;
                }
                at = ClusterFirstUnit(g, c) + static_cast<uint32_t>(sectorInCluster++);
            }
            if (ReadSectorOrZeros(vol, at, sector) != kVolumeOk) continue;
            for (int i = 0; i < kSlotsPerSector && !ended; ++i) {
                const uint8_t* slot = sector + i * kSlotSize;
                uint8_t attribute = slot[kSlotAttribute];
                if (slot[0] == kSlotEnd) ended = true;
                if (ended || slot[0] == kSlotDeleted || slot[0] == '.' || attribute == kAttrLongName ||
                    (attribute & kAttrVolumeLabel))
                    continue;
                int first = slot[kSlotCluster] | (slot[kSlotCluster + 1] << 8);
                int met = MarkChain(vol, seen, first);
                if (met != 0) {
                    *cluster = met;
                    return kVolumeChainsCross;
                }
                if ((attribute & kAttrDirectory) && IsDataCluster(g, first)) queue[static_cast<size_t>(queued++)] = first;
            }
        }
    }
    return kVolumeOk;
}
