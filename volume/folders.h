// Making and removing folders in the current directory.
#pragma once

#include <cstdint>

#include "volume/directory.h"
#include "volume/names.h"

enum FolderResult {
    FolderOk = 0,
    FolderFailed = 1,      // no volume, or an image write failed (the volume is as it was)
    FolderNoSpace = 2,     // no free cluster for the folder, or a full subdirectory cannot grow
    FolderNoDirEntry = 3,  // the root directory is full
    FolderExists = 4,      // an entry of that name is there already
    FolderNotEmpty = 5,    // the folder holds entries other than "." and ".."
    FolderNotAFolder = 6,  // the slot holds no folder (or "." or "..")
};

// A new folder named name11 (8 name and 3 extension bytes, as stored) in the
// current directory: one cluster holding "." and "..", stamped now.
FolderResult MakeDirectory(const uint8_t name11[11]);
// The same for names as MakeEntryNames gives them: a long name gets its
// alias in the current directory and long-name slots in front of the entry.
FolderResult MakeDirectoryNamed(const EntryNames& names);
// Removes the empty folder in slot, with the long-name slots in front of it.
FolderResult RemoveDirectory(int slot);
// True when the folder that starts at firstCluster holds nothing but ".",
// "..", deleted slots and long-name slots. A folder whose chain cannot be
// read whole counts as not empty.
bool DirectoryIsEmpty(int firstCluster);
// The folders held in the folder that starts at firstCluster (0: the root),
// "." and ".." aside (a folder's link count is 2 and this). What cannot be
// read counts as none.
int CountSubfolders(int firstCluster);
