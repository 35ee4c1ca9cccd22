// Making and removing folders in the current directory.
#pragma once

#include "volume/volume.h"

struct VolumeFolder;   // volume/volume.h
struct Volume;

#include <cstdint>

#include "volume/directory.h"
#include "volume/names.h"

// How deep folders may be nested: the root's folders are at depth 1. No
// operation makes a folder deeper (kVolumeTooDeep), so that every walk of a
// tree (removing, copying out, listing) reaches all a folder holds.
constexpr int kTreeDepthLimit = 64;

// The depth of the folder that starts at firstCluster: 0 the root, 1 a
// folder in it, found through the ".." entries. A chain of ".." longer than
// the limit (a damaged image) gives kTreeDepthLimit + 1; -1 when a sector
// on the way cannot be read.
int FolderDepth(Volume* vol, int firstCluster);

// A new folder named name11 (8 name and 3 extension bytes, as stored) in the
// current directory: one cluster holding "." and "..", stamped now.
VolumeResult MakeDirectory(VolumeFolder* dir, const uint8_t name11[11]);
// The same for names as MakeEntryNames gives them: a long name gets its
// alias in the current directory and long-name slots in front of the entry.
// Both refuse a folder deeper than kTreeDepthLimit (kVolumeTooDeep).
VolumeResult MakeDirectoryNamed(VolumeFolder* dir, const EntryNames& names);
// Removes the empty folder in slot, with the long-name slots in front of it.
VolumeResult RemoveDirectory(VolumeFolder* dir, int slot);
// True when the folder that starts at firstCluster holds nothing but ".",
// "..", deleted slots and long-name slots. A folder whose chain cannot be
// read whole counts as not empty.
bool DirectoryIsEmpty(Volume* vol, int firstCluster);
// The folders held in the folder that starts at firstCluster (0: the root),
// "." and ".." aside (a folder's link count is 2 and this). What cannot be
// read counts as none.
int CountSubfolders(Volume* vol, int firstCluster);
