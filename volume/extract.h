// Copying an entry of the current directory out to a host folder.
#pragma once

#include <cstddef>

#include "volume/directory.h"

// 0 success, 1 failure (no volume, a name that may not leave the image,
// a path too long, the host file cannot be created or written).
int ExtractEntry(const char* hostFolder, int slot);
// The host name of an entry, zero-terminated, in the host's encoding.
// 0 when it is safe to create in a folder, 1 when it must be refused.
int HostNameForEntry(const DirEntry& entry, char* out, size_t outSize);
void SetHostFileTime(const DirEntry& entry, const char* hostPath);
