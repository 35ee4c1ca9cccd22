// Win32 host layer (placeholder until the full implementation lands).
#include "host/host.h"

#include <cstring>

int HostFindFile(const char*, HostFileInfo*) { return 1; }
int HostSetFileTime(const char*, uint16_t, uint16_t) { return 1; }
size_t HostNameToImage(const char*, char*, size_t) { return 0; }
size_t ImageNameToHost(const char* bytes, size_t length, char* out, size_t outSize)
{
    if (outSize == 0) return 0;
    if (length >= outSize) length = outSize - 1;
    std::memcpy(out, bytes, length);
    out[length] = '\0';
    return length;
}
size_t HostPathLimit() { return 259; }
bool HostIsReservedName(const char*) { return false; }
char HostSeparator() { return '\\'; }
