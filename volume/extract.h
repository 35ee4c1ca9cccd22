// Copying an entry of the current directory out to a host folder.
#pragma once

#include "volume/volume.h"

struct VolumeFolder;   // volume/volume.h
struct Volume;

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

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
// host's encoding. kVolumeOk when it is safe to create in a folder,
// kVolumeBadName when it must be refused.
VolumeResult HostNameForEntry(const DirEntry& entry, char* out, size_t outSize);
// The host name of the entry in slot of the current directory: with
// longNames as ExtractEntryNamed takes it, else as HostNameForEntry gives
// it. kVolumeOk safe, kVolumeBadName refused.
VolumeResult HostNameForSlot(VolumeFolder* dir, int slot, bool longNames, char* out, size_t outSize);
void SetHostFileTime(const DirEntry& entry, const char* hostPath);

// What one command copying out keeps and refuses on the host side.
struct CopiedOut {
    bool keepExisting = false;  // -n: a host file that is there is kept
    bool force = false;         // a read-only host file is replaced
    std::vector<std::pair<std::string, VolumeResult>> refused;  // host path, why (CheckHostTarget)
};
// What copying out may do at hostPath, for a file (or a folder, walked
// into): kVolumeOk (nothing there), kVolumeExists (a file to replace; a
// folder that is there is used), kVolumeKeptExisting (keepExisting and a
// file is there), or a refusal: kVolumeIsAFolder (a file onto a host
// folder), kVolumeNotAFolder (a folder onto a host file), kVolumeHostReadOnly
// (a read-only host file without force).
VolumeResult CheckHostTarget(const char* hostPath, bool folder, const CopiedOut& out);
// The entry in slot copied to hostPath once CheckHostTarget said
// kVolumeExists or kVolumeOk (target, which spares a second look): the whole file is read first (kVolumeImageBad when its chain
// ends before its size or a sector cannot be read), then written beside
// hostPath and renamed over it, so that on any failure the host keeps what
// it had; a read-only host file there (only with force) is replaced.
VolumeResult ExtractEntryReplacing(VolumeFolder* dir, const char* hostPath, int slot, VolumeResult target = kVolumeExists);
