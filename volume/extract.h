// Copying an entry of the current directory out to a host folder.
#pragma once

#include "volume/volume.h"

struct VolumeFolder;   // volume/volume.h
struct Volume;

#include <cstddef>

#include "volume/directory.h"

// Refused: a name that may not leave the image (kVolumeBadName); a path
// too long, a host file that cannot be created or written (kVolumeHostFailed).
// The host file is named by the entry's stored 8.3 name.
VolumeResult ExtractEntry(VolumeFolder* dir, const char* hostFolder, int slot);
// With longNames the host file takes the entry's long name when it has one
// that the host can hold and that names nothing but a file in the folder;
// else its 8.3 name as ShownName gives it (lower-case flags applied).
VolumeResult ExtractEntryNamed(VolumeFolder* dir, const char* hostFolder, int slot, bool longNames);
// The entry in slot copied to exactly hostPath, created or replaced, with its stamp.
VolumeResult ExtractEntryTo(VolumeFolder* dir, const char* hostPath, int slot);
// The host name of an entry by its stored 8.3 name, zero-terminated, in the
// host's encoding. 0 when it is safe to create in a folder, 1 when it must be refused.
int HostNameForEntry(const DirEntry& entry, char* out, size_t outSize);
// The host name of the entry in slot of the current directory: with
// longNames as ExtractEntryNamed takes it, else as HostNameForEntry gives
// it. 0 safe, 1 refused.
int HostNameForSlot(VolumeFolder* dir, int slot, bool longNames, char* out, size_t outSize);
void SetHostFileTime(const DirEntry& entry, const char* hostPath);
