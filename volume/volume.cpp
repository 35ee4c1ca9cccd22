// The open volume: its image, table and folders; cluster input and output;
// open, flush and close.
#include "volume/volume.h"

#include <cstring>
#include <new>

#include "image/diagnostics.h"

/* Read both sectors of a data cluster. 0 ok, 1 absent, short or out of range. */
VolumeResult ReadCluster(Volume* vol, int cluster, uint8_t* destination)
{
    // Clusters 0 and 1 would map onto the root directory: they hold no data.
    if (!IsDataCluster(cluster)) return kVolumeWriteFailed;
    for (int i = 0; i < 2; ++i)
        if (ReadSector(&vol->image, ClusterFirstSector(cluster) + i, destination + 512 * i) != 0) return kVolumeWriteFailed;
    return kVolumeOk;
}

/* One sector, zeros when the image has no record of it. 0 ok, 1 the read failed. */
VolumeResult ReadSectorOrZeros(Volume* vol, uint32_t sector, uint8_t* bytes)
{
    if (vol->image.SectorMap[sector] < 0) {
        std::memset(bytes, 0, kSectorSize);
        return kVolumeOk;
    }
    return ReadSector(&vol->image, sector, bytes) == 0 ? kVolumeOk : kVolumeWriteFailed;
}

/* Write both sectors of a data cluster, appending absent ones. 0 ok, 1 failed. */
VolumeResult WriteCluster(Volume* vol, int cluster, const uint8_t* source)
{
    if (!IsDataCluster(cluster)) return kVolumeWriteFailed;
    for (int i = 0; i < 2; ++i)
        if (WriteSector(&vol->image, ClusterFirstSector(cluster) + i, source + 512 * i) != 0) return kVolumeWriteFailed;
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
    uint8_t second[kFatBytes] = {};
    bool inFirst[kFatSectors], inSecond[kFatSectors];
    for (int i = 0; i < kFatSectors; ++i) {
        inFirst[i] = vol->image.SectorMap[kFatFirstSector + i] >= 0;
        inSecond[i] = vol->image.SectorMap[kFatSecondCopySector + i] >= 0 &&
                      ReadSector(&vol->image, static_cast<uint32_t>(kFatSecondCopySector + i), second + 512 * i) == 0;
        if (!inFirst[i] && inSecond[i]) std::memcpy(vol->table + 512 * i, second + 512 * i, 512);
        vol->tableSectorUnknown[i] = !inFirst[i] && !inSecond[i];
    }
    // Two whole copies alike, as nearly always: nothing to take or hold.
    bool whole = true;
    for (int i = 0; i < kFatSectors; ++i) whole = whole && inFirst[i] && inSecond[i];
    if (whole && std::memcmp(vol->table, second, kFatBytes) == 0) return;
    for (int c = kFirstDataCluster; c <= kLastDataCluster; ++c) {
        // An entry's 12 bits may lie in two sectors: both must be known.
        int low = c * 3 / 2 / 512, high = (c * 3 / 2 + 1) / 512;
        if (vol->tableSectorUnknown[low] || vol->tableSectorUnknown[high])
            HoldCluster(vol, c);
        else if (FatGet(vol, c) == 0 && inSecond[low] && inSecond[high] && FatGetFrom(second, c) != 0) {
            // The second copy's link is kept: the next table written holds
            // the cluster in both copies, and a chain the first copy lost
            // part of (a damaged sector) reads whole.
            FatSet(vol, c, FatGetFrom(second, c));
            HoldCluster(vol, c);
        }
    }
}

static VolumeResult OpenVolume(Volume* vol, const char* path, bool readOnly)
{
    CloseImage(vol);
    vol->folder.volume = vol;
    vol->geometry = Geometry720K();
    vol->folder.firstCluster = 0;
    vol->folder.inSubdirectory = false;
    vol->folder.entryCount = kRootEntryCount;
    std::memset(vol->heldClusters, 0, sizeof vol->heldClusters);
    vol->anyHeld = false;
    for (bool& unknown : vol->tableSectorUnknown) unknown = false;

    if ((readOnly ? OpenImageFileReadOnly(&vol->image, path) : OpenImageFile(&vol->image, path)) != 0) {
        vol->folder.entryCount = 0;
        long record;
        uint32_t sector;
        return ImageRefusedRecord(&vol->image, &record, &sector) ? kVolumeImageBad : kVolumeHostFailed;
    }
    // The store takes units of every diskette; this volume's are fewer.
    if (ImageHighestUnit(&vol->image) >= vol->geometry.totalUnits) {
        CloseImageFile(&vol->image);
        vol->folder.entryCount = 0;
        return kVolumeImageBad;
    }
    ReportProgress("Memory allocating.\n");
    vol->table = new (std::nothrow) uint8_t[kFatBytes]();
    if (vol->table == nullptr) {
        ReportError("No enough memory.\n");
        CloseImageFile(&vol->image);
        vol->folder.entryCount = 0;
        return kVolumeNoMemory;
    }
    vol->folder.DirectoryBuffer = new (std::nothrow) uint8_t[kRootEntryCount * kSlotSize]();
    if (vol->folder.DirectoryBuffer == nullptr) {
        ReportError("No enough memory.\n");
        delete[] vol->table;
        vol->table = nullptr;
        CloseImageFile(&vol->image);
        vol->folder.entryCount = 0;
        return kVolumeNoMemory;
    }
    ReportProgress("Reading disk information.\n");
    // Absent sectors leave their bytes zero: free clusters, end of directory.
    for (int i = 0; i < kFatSectors; ++i)
        ReadSector(&vol->image, static_cast<uint32_t>(kFatFirstSector + i), vol->table + 512 * i);
    if (vol->bothTableCopies) TakeBothTableCopies(vol);
    FatSet(vol, 0, 0xFF9);  // media descriptor F9 of this layout
    FatSet(vol, 1, 0xFFF);
    std::memcpy(vol->tableOnImage, vol->table, kFatBytes);
    // Clusters held for the second copy are allocated there: the first table
    // written frees them, so it waits behind a barrier like any that does.
    vol->tableOnImageKnown = !vol->anyHeld;
    for (int i = 0; i < kRootSectors; ++i)
        ReadSector(&vol->image, static_cast<uint32_t>(kRootFirstSector + i), vol->folder.DirectoryBuffer + 512 * i);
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
    for (int c = kFirstDataCluster; c <= kLastDataCluster; ++c) {
        uint16_t was = FatGetFrom(vol->tableOnImage, c);
        if (was != 0 && FatGet(vol, c) != was) return true;
    }
    return false;
}

/* Write both copies of the table (sectors 1-3, then 4-6), after a barrier when
   it frees or relinks a cluster. 0 ok, 1 when any write (or the barrier) failed. */
VolumeResult WriteTableCopies(Volume* vol)
{
    if (vol->table == nullptr) return kVolumeWriteFailed;
    if (TableReleasesClusters(vol) && ImageBarrier(&vol->image) != 0) return kVolumeWriteFailed;
    int failed = 0;
    for (int copy : {kFatFirstSector, kFatSecondCopySector})
        for (int i = 0; i < kFatSectors; ++i)
            if (!vol->tableSectorUnknown[i])
                failed |= WriteSector(&vol->image, static_cast<uint32_t>(copy + i), vol->table + 512 * i);
    vol->tableOnImageKnown = failed == 0;
    if (vol->tableOnImageKnown) std::memcpy(vol->tableOnImage, vol->table, kFatBytes);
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

/* What the boot sector says of the layout; finding names what does not fit. */
BootLayout ReadBootLayout(Volume* vol, BootLayoutFinding* finding)
{
    *finding = BootLayoutFinding();
    uint8_t boot[kSectorSize];
    if (ReadSectorOrZeros(vol, 0, boot) != 0) {
        finding->field = kBootLayoutUnreadable;
        return kBootLayoutOther;
    }
    bool zeros = true;
    for (uint8_t b : boot) zeros = zeros && b == 0;
    if (zeros) {
        finding->field = kBootLayoutNoBootSector;
        return kBootLayoutAbsent;
    }
    *finding = BootLayoutMismatch(boot);
    return finding->field == kBootLayoutFieldNone ? kBootLayoutFits : kBootLayoutOther;
}

VolumeResult CheckBootLayout(Volume* vol, bool writing, BootLayoutFinding* finding)
{
    BootLayout layout = ReadBootLayout(vol, finding);
    if (layout == kBootLayoutFits || (layout == kBootLayoutAbsent && !writing)) return kVolumeOk;
    return kVolumeImageBad;
}

// Marks the chain from first in seen; the first cluster met marked already, 0 when none.
static int MarkChain(Volume* vol, uint8_t* seen, int first)
{
    // Each step marks a cluster, so a chain ends within the 713 data clusters.
    for (int c = first; IsDataCluster(c); c = FatGet(vol, c)) {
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
    uint8_t seen[(kFatEntryCount + 7) / 8] = {};
    // Folders to read, by first cluster (0 the root); each is marked before
    // it is queued, so none comes twice and the queue never overflows.
    int queue[kDataClusterCount + 1];
    int queued = 1, next = 0;
    queue[0] = 0;
    uint8_t sector[kSectorSize];
    while (next < queued) {
        int folder = queue[next++];
        int c = folder;
        int sectorInCluster = 0, rootSector = 0;
        bool ended = false;
        while (!ended) {
            uint32_t at;
            if (folder == 0) {
                if (rootSector >= kRootSectors) break;
                at = static_cast<uint32_t>(kRootFirstSector + rootSector++);
            } else {
                if (sectorInCluster == 2) {
                    // The folder's chain was marked whole when its entry was met:
                    // its own clusters are followed as the table links them, once.
                    int link = FatGet(vol, c);
                    if (!IsDataCluster(link)) break;
                    c = link;
                    sectorInCluster = 0;
                }
                at = ClusterFirstSector(c) + static_cast<uint32_t>(sectorInCluster++);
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
                if ((attribute & kAttrDirectory) && IsDataCluster(first)) queue[queued++] = first;
            }
        }
    }
    return kVolumeOk;
}
