// Renaming and moving files and folders inside the volume.
#pragma once

#include <cstdint>

#include "volume/directory.h"

enum MoveResult {
    MoveOk = 0,
    MoveFailed = 1,      // no volume, or an image read or write failed (the volume is as it was)
    MoveNoSpace = 2,     // the target folder is full and cannot grow
    MoveNoDirEntry = 3,  // the root directory is full
    MoveExists = 4,      // the target folder holds an entry of the new name
    MoveNotFound = 5,    // the slot holds no live entry, or the target is no folder
    MoveIntoItself = 6,  // a folder would move into itself or below itself
    MoveRefused = 7,     // ".", "..", the volume label or a long-name slot
};

// Moves the entry in slot of the current directory into the directory that
// starts at targetCluster (0 for the root), named name11 there (8 name and 3
// extension bytes, as stored). Within the current directory this renames in
// place; a name11 equal to the entry's own name changes nothing. The entry
// keeps its first cluster, size, stamp and attribute; no cluster is copied or
// released. The long-name slots in front of the entry are dropped: a long
// name for the new name is not made yet. The current directory is current
// again afterwards, as the move left it.
MoveResult MoveEntry(int slot, int targetCluster, const uint8_t name11[11]);
