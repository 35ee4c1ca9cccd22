// The repair of a whole diskette: what check finds, set right in the flat
// copy, then written to the image in an order a crash cannot make worse.
#pragma once

#include <string>
#include <vector>

#include "disk/check.h"
#include "disk/disk_copy.h"

// Results of RepairDisk.
constexpr int kRepairClean = 0;    // nothing needed repair
constexpr int kRepairDone = 1;     // repairs made, and the volume is now clean
constexpr int kRepairPartly = 3;   // some damage could not be repaired

// One finding and what was done about it; done is empty when nothing could be.
struct RepairLine {
    CheckFinding finding;
    std::string done;
};

// Repairs the volume in disk in place, round after round of check and
// repair until check finds nothing or nothing more can be done. With
// salvage, lost chains become FILEnnnn.CHK files in the root, else they are
// freed. lines gets one line per repair and one per damage left.
int RepairDisk(DiskCopy* disk, bool salvage, std::vector<RepairLine>* lines);

// Writes the sectors where after differs from before (or is absent in
// before) to the image at path through the image store: new data clusters
// first, then the table with its new links but nothing freed yet, then the
// directories, then the table as repaired and the boot sector. 0 ok, 1 failed.
int WriteRepairedImage(const char* path, const DiskCopy& before, const DiskCopy& after);
