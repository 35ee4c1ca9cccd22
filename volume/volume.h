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

// One folder in memory: the root (firstCluster 0, 112 slots) or a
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
    uint8_t* table = nullptr;             // kFatBytes, null while no image is open
    // The table as the image last took it whole (read at open, or written
    // by WriteTableCopies); unknown after a write of it failed.
    uint8_t tableOnImage[kFatBytes] = {};
    bool tableOnImageKnown = false;
    bool flushesDeferred = false;
    bool flushDue = false;
    VolumeFolder* deferredFolder = nullptr;     // the folder whose flush is due
    VolumeGeometry geometry = {};
    VolumeFolder folder;                        // the folder operations start in: the root once opened
    // A setting kept across opens (ReadBothTableCopies): the table taken from
    // both copies, with what allocation must leave alone.
    bool bothTableCopies = false;
    // Clusters the table in memory holds free that allocation must still not
    // take (ClusterHeld): the second copy holds them, or a table sector absent
    // from both copies covers them. Set at open; none without bothTableCopies.
    uint8_t heldClusters[(kFatEntryCount + 7) / 8] = {};
    bool anyHeld = false;
    // Table sectors (0-2 of a copy) absent from both copies: never written,
    // so that what the image does not know is not made free space.
    bool tableSectorUnknown[kFatSectors] = {};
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

// What the boot sector says of the layout the core works with (volume/fat.h).
enum BootLayout {
    kBootLayoutFits = 0,      // it describes the 720 KB layout
    kBootLayoutAbsent = 1,    // no boot sector: sector 0 absent from the image, or all zeros
    kBootLayoutOther = 2,     // it describes another layout, or none (finding names the field)
};
// finding: what does not fit (kBootLayoutNoBootSector for kBootLayoutAbsent).
BootLayout ReadBootLayout(Volume* vol, BootLayoutFinding* finding);
// Whether zobrel-cli and the mount may read (writing false) or change the
// open volume: a boot sector of another layout allows neither, since every
// sector would be read at the wrong place; a volume without a boot sector
// may be read (its tables and root are at the fixed places, an empty image
// lists an empty disk) but not changed. kVolumeOk, else kVolumeImageBad with
// finding: the field that differs (root entries: 224, not 112), or no boot
// sector. The window program never asks.
VolumeResult CheckBootLayout(Volume* vol, bool writing, BootLayoutFinding* finding);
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

// Data clusters 2..714 through the image store. kVolumeOk, or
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
