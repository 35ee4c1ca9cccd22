// The repair of a whole diskette: what check finds, set right in the flat
// copy, then written as a new image file that replaces the old in one rename.
#pragma once

#include <string>
#include <vector>

#include "disk/check.h"
#include "disk/disk_copy.h"
#include "host/host.h"

// What a repair did, for a front end to word: one value per way it is
// said. value[] holds the numbers each names, in the order given.
enum RepairAction {
    kRepairNone,                  // nothing could be done
    kRepairLeftOut,               // a bad record left out of the image
    kRepairLeftOutFirstKept,      // a record naming a sector again left out; the record that names it first
    kRepairFreshBoot,             // a boot sector of the 720 KB layout written
    kRepairSectorWritten,         // an absent or cut short sector written whole
    kRepairTableSectorsWritten,   // the table's sectors written, the copies being equal
    kRepairFirstFromSecond,       // the first table copy set from the second
    kRepairSecondFromFirst,       // the second table copy set from the first
    kRepairReservedEntrySet,      // the value a reserved entry was set to
    kRepairChainEnded,            // the cluster the chain now ends at
    kRepairChainEndedAtFolder,    // the cluster the chain now ends at, the cluster that holds a folder
    kRepairEmptiedForFolder,      // the entry made empty; the cluster that holds a folder
    kRepairFolderKept,            // the folder's cluster, the cluster where the chain through it
                                  // now ends (-1 none cut), 1 when a file starting there was made empty
    kRepairSharedCopied,          // shared clusters copied, the first of the copies
    kRepairNoRoomRemoved,         // the entry removed: no room to copy the shared clusters
    kRepairEndMarkSet,            // a first cluster marked bad or reserved set to an end mark
    kRepairFolderKeptOneCluster,  // a free first cluster still holding the folder marked as its one cluster
    kRepairDirectoryRemoved,      // a directory entry removed
    kRepairEntryEmptied,          // an entry made empty
    kRepairSizeSet,               // the size an entry was set to
    kRepairChainFreedSizeZero,    // clusters freed, as the size is 0
    kRepairChainCut,              // clusters kept, clusters freed
    kRepairEntryRemoved,          // a '.' or '..' entry where none belongs removed
    kRepairDotsRewritten,         // '.' and '..' rewritten
    kRepairLongNameRemoved,       // long-name slots removed
    kRepairRenamed,               // renamed: name holds the new 11 name bytes
    kRepairSetToZero,             // fields that must be 0 set to 0
    kRepairLabelFromBoot,         // a root label set to the boot sector's: name holds its 11 bytes
    kRepairLabelRemoved,          // a label removed
    kRepairRootLabelFromBoot,     // the root's label set to the boot sector's
    kRepairBootLabelFromRoot,     // the boot sector's label set to the root's
    kRepairKeptAsChk,             // a lost chain kept as FILEnnnn.CHK: its number nnnn
    kRepairClustersFreed,         // lost clusters freed
    kRepairActionCount
};

struct RepairDone {
    RepairAction action = kRepairNone;
    long long value[3] = {0, 0, 0};  // the numbers, as RepairAction lists them
    std::string name;            // name bytes (code page 932), as RepairAction says
};

// One finding and what was done about it; done.action kRepairNone when nothing could be.
struct RepairLine {
    CheckFinding finding;
    RepairDone done;
};

// Repairs the volume in disk in place, round after round of check and
// repair until check finds nothing or nothing more can be done. With
// salvage, lost chains become FILEnnnn.CHK files in the root, else they are
// freed. lines gets one line per repair and one per damage left. kVolumeOk
// (nothing needed repair), kVolumeRepaired (repairs made, and the volume is
// now clean) or kVolumeImageBad (some damage could not be repaired).
VolumeResult RepairDisk(DiskCopy* disk, bool salvage, std::vector<RepairLine>* lines);

// Writes the repaired diskette as a new image file beside the image at path
// (a link followed), syncs it to the disk and renames it over the image, so
// that a crash or a torn write at any point leaves the old image or the
// repaired one. The new file holds the records read from the old one, in
// their order, with their repaired bytes (bad records left out, a short
// last one made whole), then the sectors the repair added, in sector order.
// lock, when not null, is the image's exclusive lock: the new file is
// locked before the rename, and lock holds that lock afterwards. kVolumeOk,
// or kVolumeWriteFailed: the image as it was, why says what failed
// (kDiskFaultCannotCreateBeside or kDiskFaultCannotLockBeside with the new
// file's path, kDiskFaultRepairedUnwritten).
VolumeResult ReplaceWithRepairedImage(const char* path, const DiskCopy& repaired, HostFileLock* lock, DiskFileWhy* why);
