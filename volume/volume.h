// The volume: read this header first. An open image is a Volume value;
// the folders of it that operations work in are VolumeFolder values, each
// knowing its volume. Every operation of the core takes the volume or the
// folder it acts on, so that several images can be open in one program at
// once, each on its own. The table (volume/fat.h), the slots of a folder
// (volume/directory.h) and the operations on entries (volume/transfer.h,
// volume/move.h, volume/delete.h, volume/folders.h, volume/tree.h,
// volume/path.h, ...) all take these values. The window program keeps its
// one volume in ui/one_volume.h, under the names of its design; nothing in
// the core holds a volume of its own.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/result.h"
#include "image/image_file.h"
#include "volume/directory.h"
#include "volume/fat.h"


// Why a write to the volume's image failed: refused (read-only, changed
// by another program) or failed on the host.
VolumeResult WriteFailure(Volume* vol);

// A new entry of a folder whose flush is deferred: every sector of the
// folder written before it shows the entry with its free mark.
struct Volume;

struct PendingFreeMark {
    int slot;
    uint8_t mark;
};

// One folder in memory: the root (firstCluster 0, the geometry's root slots) or a
// subfolder (all the clusters of its chain). Loading another folder into
// the value replaces what it holds, as moving from folder to folder does.
struct VolumeFolder {
    Volume* volume = nullptr;
    uint8_t* DirectoryBuffer = nullptr;   // slot i at 32 * i; null when none is loaded
    int entryCount = 0;                   // slots in the buffer
    int firstCluster = 0;                 // 0 for the root
    bool inSubdirectory = false;
    std::vector<PendingFreeMark> pendingFreeMarks;
};

struct Volume {
    ImageFile image;
    uint8_t* table = nullptr;             // kMaxFatBytes (geometry.fatBytes used), null while no image is open
    // The table as the image last took it whole (read at open, or written
    // by WriteTableCopies); unknown after a write of it failed.
    uint8_t tableOnImage[kMaxFatBytes] = {};
    bool tableOnImageKnown = false;
    bool flushesDeferred = false;
    bool flushDue = false;
    VolumeFolder* deferredFolder = nullptr;     // the folder whose flush is due
    // Where the image's tables, root and clusters lie: the 720 KB diskette's,
    // or, where opens settle the geometry (SettleGeometryOnOpen), the one the
    // image gives (SettleGeometry in volume/geometry.h).
    VolumeGeometry geometry = {};
    GeometrySource geometrySource = kGeometryFromFallback;
    bool settleGeometry = false;                // a setting kept across opens
    bool geometryNamed = false;                 // the user named namedGeometry
    VolumeGeometry namedGeometry = {};
    GeometryFinding geometryRefused;            // why the last open refused the image's geometry
    VolumeFolder folder;                        // the folder operations start in: the root once opened
    // A setting kept across opens (ReadBothTableCopies): the table taken from
    // both copies, with what allocation must leave alone.
    bool bothTableCopies = false;
    // Clusters the table in memory holds free that allocation must still not
    // take (ClusterHeld): the second copy holds them, or a table sector absent
    // from both copies covers them. Set at open; none without bothTableCopies.
    uint8_t heldClusters[(kMaxFatEntries + 7) / 8] = {};
    bool anyHeld = false;
    // Table units of a copy absent from both copies: never written, so that
    // what the image does not know is not made free space.
    bool tableSectorUnknown[kMaxFatBytes / kUnitSize] = {};
};

// A closed volume, its folder pointing back at it.
void InitVolume(Volume* vol);

// Opens an image; the root is loaded into vol->folder. kVolumeHostFailed
// when the file cannot be opened or read, kVolumeImageBad when a record
// names a sector outside the disk or one named before (ImageRefusedRecord).
VolumeResult OpenImage(Volume* vol, const char* path);
VolumeResult OpenImageReadOnly(Volume* vol, const char* path);  // every write to the image then fails
// Releases the volume's folder and table and closes the file; writes
// nothing but a deferred flush. Other VolumeFolder values of the volume
// are released by their owners first (ReleaseDirectory).
void CloseImage(Volume* vol);
// How the next opens take the table. Off (the window program's design): the
// first copy alone, an absent sector read as free clusters. On (zobrel-cli,
// the mount): a table sector absent from the image is taken from the other
// copy, and allocation leaves alone every cluster that either copy holds (as
// after a crash between the two copies' writes) and every cluster that a
// sector absent from both copies covers; such a sector is never written.
// Chains follow the first copy where it holds a cluster, the second where
// the first holds it free, and the table written next keeps that in both.
void ReadBothTableCopies(Volume* vol, bool on);
// How the next opens find the geometry. Off (the window program's design):
// every image is a 720 KB diskette. On (zobrel-cli, the mount): the image's
// own, settled by SettleGeometry from its boot sector, else its media byte
// and size, else a record image's 720 KB; named (not null): the user's
// geometry instead, for an image whose boot sector gives none or a wrong
// one. An open whose geometry is not settled, or whose records name units
// beyond it, fails with kVolumeImageBad and geometryRefused says why (the
// field kGeometryFieldNone for a record beyond the geometry: ImageRefusedRecord).
void SettleGeometryOnOpen(Volume* vol, bool on, const VolumeGeometry* named);

// Whether zobrel-cli and the mount may change the open volume: only where
// its own boot sector gave the geometry. One taken from the media byte, the
// container or the user serves for reading, never as a layout to write by.
// kVolumeOk, else kVolumeImageBad with finding kGeometryNoBootSector. The
// window program never asks.
VolumeResult CheckGeometryWritable(Volume* vol, GeometryFinding* finding);
// Whether the tree's chains stand apart, as a change of the volume needs:
// kVolumeChainsCross when two entries, or an entry and a folder, reach one
// cluster, or a chain comes back to itself (*cluster: the first cluster met
// twice), else kVolumeOk. Freeing either name of a shared chain would free
// the other's clusters, so zobrel-cli and the mount change no such volume.
// One walk of every folder from the root, the clusters marked in a bitmap;
// a sector that cannot be read is passed over. The window program never asks.
VolumeResult CheckChainsApart(Volume* vol, int* cluster);
bool VolumeIsOpen(Volume* vol);
// Grows at every write to the volume's image and every open: what was read
// of the volume while it stays the same is still what the image holds.
uint64_t VolumeChangeCount(const Volume* vol);

// Data clusters 2..lastCluster through the image store. kVolumeOk, or
// kVolumeWriteFailed when a sector read or write failed (or no data cluster).
VolumeResult ReadCluster(Volume* vol, int cluster, uint8_t* destination);
VolumeResult WriteCluster(Volume* vol, int cluster, const uint8_t* source);
// A sector of the image, an absent one as zeros (as a loaded folder has it);
// on failure bytes hold nothing to use.
// kVolumeOk, or kVolumeWriteFailed: a present sector could not be read.
VolumeResult ReadSectorOrZeros(Volume* vol, uint32_t sector, uint8_t* bytes);

// Flush: both table copies, then the folder. kVolumeOk, or kVolumeWriteFailed
// when any sector write failed (WriteFailure tells why).
VolumeResult FlushVolume(VolumeFolder* dir);
VolumeResult WriteTableCopies(Volume* vol);   // both table copies only, results as FlushVolume's
// A run of operations on one folder (the files of a folder tree) may leave
// their final flush to the end: each writes its folder's sectors with its
// new entries still marked free, so that nothing comes alive before the
// table holds it; FlushDeferred then writes the table and, after it, the
// folder. Loading another folder into the value flushes first.
void DeferFlushes(Volume* vol, bool on);
bool FlushesAreDeferred(Volume* vol);
// The operation's last flush, now or, while flushes are deferred, later.
VolumeResult FlushVolumeUnlessDeferred(VolumeFolder* dir);
// Ends deferring and writes the flush that is due, if any. kVolumeOk or kVolumeWriteFailed.
VolumeResult FlushDeferred(VolumeFolder* dir);
