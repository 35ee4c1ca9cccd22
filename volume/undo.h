// A copy of the volume's in-memory state, taken before an operation changes
// it, so that a failed operation can leave the volume as it found it.
#pragma once

struct VolumeFolder;   // volume/volume.h
struct Volume;

#include <cstdint>
#include <vector>

#include "volume/fat.h"

struct VolumeSnapshot {
    uint8_t table[kMaxFatBytes];
    std::vector<uint8_t> directory;
    int entryCount;
    bool taken;
};

// 0 taken, 1 no volume or no memory.
int TakeSnapshot(VolumeFolder* dir, VolumeSnapshot* snapshot);
// Puts the table and the current directory back as they were.
void RestoreSnapshot(VolumeFolder* dir, const VolumeSnapshot* snapshot);
