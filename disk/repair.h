// The repair of a whole diskette: what check finds, set right in the flat
// copy, then written as a new image file that replaces the old in one rename.
#pragma once

#include <string>
#include <vector>

#include "disk/check.h"
#include "disk/disk_copy.h"
#include "host/host.h"

// One finding and what was done about it; done is empty when nothing could be.
struct RepairLine {
    CheckFinding finding;
    std::string done;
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
