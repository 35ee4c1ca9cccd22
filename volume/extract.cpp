// Extraction of entries to host files, with the entry's time stamp.
#include "volume/extract.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "host/host.h"
#include "volume/entry_text.h"
#include "volume/fat.h"
#include "volume/names.h"
#include "volume/path.h"
#include "volume/volume.h"

// Name bytes (code page 932) as a host name; refuses names that could leave the chosen folder.
static int HostNameForBytes(const std::string& name, char* out, size_t outSize)
{
    char bytes[13];
    size_t n = name.size() < sizeof bytes ? name.size() : sizeof bytes - 1;
    std::memcpy(bytes, name.data(), n);
    bytes[n] = '\0';
    if (n == 0 || std::strcmp(bytes, ".") == 0 || std::strcmp(bytes, "..") == 0) return 1;
    // Image bytes must never name another folder: no separators, drive colons or control bytes.
    for (size_t i = 0; i < n; ++i) {
        uint8_t b = static_cast<uint8_t>(bytes[i]);
        if (IsLeadByte(b) && i + 1 < n) {
            ++i;  // a second byte 0x5C is part of the character, not a separator
            continue;
        }
        if (b < 0x20 || b == '/' || b == '\\' || b == ':') return 1;
    }
    size_t length = ImageNameToHost(bytes, n, out, outSize);
    if (length == 0 || length + 1 >= outSize) return 1;
    if (std::strchr(out, '/') != nullptr || std::strcmp(out, ".") == 0 || std::strcmp(out, "..") == 0) return 1;
    if (HostIsReservedName(out)) return 1;
    return 0;
}

/* The entry's stored 8.3 name as a host name. */
VolumeResult HostNameForEntry(const DirEntry& e, char* out, size_t outSize)
{
    char name[8];
    DisplayNameBytes(e, name);
    std::string stored;
    for (int i = 0; i < 8 && name[i] != ' '; ++i) stored += name[i];
    if (e.extension[0] != ' ') {
        stored += '.';
        for (int i = 0; i < 3 && e.extension[i] != ' '; ++i) stored += static_cast<char>(e.extension[i]);
    }
    return HostNameForBytes(stored, out, outSize) == 0 ? kVolumeOk : kVolumeBadName;
}

// True when a host name holds a separator. On Win32 a 0x5C that is the
// second byte of a double-byte character ("ソ" is 83 5C) is none.
static bool HasSeparator(const char* name)
{
    for (size_t i = 0; name[i] != '\0'; ++i) {
        uint8_t b = static_cast<uint8_t>(name[i]);
        if (HostSeparator() == '\\' && IsLeadByte(b) && name[i + 1] != '\0') {
            ++i;
            continue;
        }
        if (b == '/' || b == '\\') return true;
    }
    return false;
}

// The long name of the entry in slot as a host name: valid as a long name
// (no separator, colon, control character, not "." or ".."), held by the
// host's text exactly, no device name. 0 made, 1 none.
static int LongHostName(VolumeFolder* dir, int slot, char* out, size_t outSize)
{
    uint16_t units[kMaxLongNameUnits];
    size_t count = 0;
    int firstSlot = 0;
    if (GatherLongName(dir, slot, units, &count, &firstSlot) != kVolumeOk) return 1;
    if (TrimLongName(units, count) != count || !IsValidLongName(units, count)) return 1;
    char utf8[kMaxLongNameUnits * 3 + 1];
    size_t length = Utf16ToUtf8(units, count, utf8, sizeof utf8);
    if (Utf8ToHostName(utf8, length, out, outSize) != 0) return 1;
    if (HasSeparator(out) || HostIsReservedName(out)) return 1;
    return 0;
}

VolumeResult HostNameForSlot(VolumeFolder* dir, int slot, bool longNames, char* out, size_t outSize)
{
    if (!longNames) return HostNameForEntry(ReadDirEntry(dir, slot), out, outSize);
    if (LongHostName(dir, slot, out, outSize) == 0) return kVolumeOk;
    return HostNameForBytes(ShownName(ReadDirEntry(dir, slot)), out, outSize) == 0 ? kVolumeOk : kVolumeBadName;
}

// True when the folder's last character is a separator. On Win32 a 0x5C that
// is the second byte of a double-byte character is no separator.
static bool EndsWithSeparator(const std::string& folder)
{
    if (folder.empty()) return false;
    bool separator = false;
    for (size_t i = 0; i < folder.size(); ++i) {
        uint8_t b = static_cast<uint8_t>(folder[i]);
        if (HostSeparator() == '\\' && IsLeadByte(b) && i + 1 < folder.size()) {
            ++i;
            separator = false;
            continue;
        }
        separator = b == '/' || b == HostSeparator();
    }
    return separator;
}

/* Set the host file's last-write time from the entry's stamp; silent on failure. */
void SetHostFileTime(const DirEntry& e, const char* hostPath)
{
    HostSetFileTime(hostPath, e.date, e.time);
}

VolumeResult ExtractEntry(VolumeFolder* dir, const char* hostFolder, int slot)
{
    return ExtractEntryNamed(dir, hostFolder, slot, false);
}

/* Copy the entry in slot to folder/name. */
VolumeResult ExtractEntryNamed(VolumeFolder* dir, const char* hostFolder, int slot, bool longNames)
{
    Volume* vol = dir->volume;
    if (!VolumeIsOpen(vol) || dir->DirectoryBuffer == nullptr) return kVolumeNotOpen;
    char name[kMaxLongNameUnits * 3 + 1];
    if (HostNameForSlot(dir, slot, longNames, name, sizeof name) != 0) return kVolumeBadName;
    std::string path = hostFolder;
    if (!EndsWithSeparator(path)) path += HostSeparator();
    path += name;
    return ExtractEntryTo(dir, path.c_str(), slot);
}

VolumeResult ExtractEntryTo(VolumeFolder* dir, const char* hostPath, int slot)
{
    Volume* vol = dir->volume;
    if (!VolumeIsOpen(vol) || dir->DirectoryBuffer == nullptr) return kVolumeNotOpen;
    DirEntry e = ReadDirEntry(dir, slot);
    std::string path = hostPath;
    if (path.size() > HostPathLimit()) return kVolumeHostFailed;

    uint8_t* buffer = new (std::nothrow) uint8_t[kMaxClusterBytes];
    if (buffer == nullptr) return kVolumeNoMemory;
    std::FILE* host = std::fopen(path.c_str(), "wb");
    if (host == nullptr) {
        delete[] buffer;
        return kVolumeHostFailed;
    }
    // A buffer of our own spares the stream a look at the file to size one;
    // one per copy, so that copies on other threads or volumes never share
    // it. Without it the stream sizes its own.
    const size_t hostBufferSize = 64 * 1024;
    char* hostBuffer = new (std::nothrow) char[hostBufferSize];
    if (hostBuffer != nullptr) std::setvbuf(host, hostBuffer, _IOFBF, hostBufferSize);
    bool writeFailed = false;
    uint32_t remaining = e.size;
    ChainWalk walk;
    int cluster = remaining > 0 ? ChainStart(vol, &walk, e.firstCluster) : 0;
    // The walk ends on an end mark or on a damaged link; what was written stays.
    while (remaining > 0 && cluster != 0) {
        // A cluster that cannot be read gives zeros, as absent directory sectors do.
        std::memset(buffer, 0, vol->geometry.clusterBytes);
        ReadCluster(vol, cluster, buffer);
        size_t part = remaining >= static_cast<uint32_t>(vol->geometry.clusterBytes) ? vol->geometry.clusterBytes : remaining;
        if (std::fwrite(buffer, 1, part, host) != part) writeFailed = true;
        remaining -= static_cast<uint32_t>(part);
        cluster = ChainNext(vol, &walk);
    }
    if (std::fclose(host) != 0) writeFailed = true;
    delete[] hostBuffer;
    delete[] buffer;
    if (writeFailed) {
        // A short copy must not pass for the file.
        std::remove(path.c_str());
        return kVolumeHostFailed;
    }
    SetHostFileTime(e, path.c_str());
    return kVolumeOk;
}

VolumeResult CheckHostTarget(const char* hostPath, bool folder, const CopiedOut& out)
{
    HostFileInfo info;
    if (HostFindFile(hostPath, &info) != 0) return kVolumeOk;
    if (folder) return info.isDirectory ? kVolumeExists : kVolumeNotAFolder;
    if (info.isDirectory) return kVolumeIsAFolder;
    if (out.keepExisting) return kVolumeKeptExisting;
    if (HostFileMarkedReadOnly(hostPath) && !out.force) return kVolumeHostReadOnly;
    return kVolumeExists;
}

// The file's bytes as its chain holds them: absent sectors read as zeros,
// as they do everywhere; 1 when a sector cannot be read or the chain ends
// before the size (a damaged table), so that no short copy passes for it.
static int ReadWholeFile(Volume* vol, const DirEntry& e, std::vector<uint8_t>* bytes)
{
    bytes->clear();
    bytes->reserve(e.size);
    uint32_t done = 0;
    ChainWalk walk;
    int unitsPerCluster = vol->geometry.unitsPerCluster;
    uint8_t sector[kSectorSize];
    for (int c = e.size > 0 ? ChainStart(vol, &walk, e.firstCluster) : 0; c != 0 && done < e.size;
         c = ChainNext(vol, &walk)) {
        for (int i = 0; i < unitsPerCluster && done < e.size; ++i) {
            if (ReadSectorOrZeros(vol, ClusterFirstUnit(vol->geometry, c) + static_cast<uint32_t>(i), sector) != 0) return 1;
            uint32_t part = e.size - done < kSectorSize ? e.size - done : kSectorSize;
            bytes->insert(bytes->end(), sector, sector + part);
            done += part;
        }
    }
    return done == e.size ? 0 : 1;
}

VolumeResult ExtractEntryReplacing(VolumeFolder* dir, const char* hostPath, int slot, VolumeResult target)
{
    Volume* vol = dir->volume;
    if (!VolumeIsOpen(vol) || dir->DirectoryBuffer == nullptr) return kVolumeNotOpen;
    DirEntry e = ReadDirEntry(dir, slot);
    std::string path = hostPath;
    if (path.size() + 16 > HostPathLimit()) return kVolumeHostFailed;
    std::vector<uint8_t> bytes;
    if (ReadWholeFile(vol, e, &bytes) != 0) return kVolumeImageBad;
    // Over a host file: written beside it and renamed over it, so that a
    // failure leaves the file that was there as it was. Where there is none,
    // written in place, and removed again on failure.
    HostFileInfo info;
    bool replacing = target != kVolumeOk && HostFindFile(hostPath, &info) == 0;
    std::string part = replacing ? path + ".zobrel-part" : path;
    std::FILE* host = std::fopen(part.c_str(), "wb");
    if (host == nullptr) return kVolumeHostFailed;
    // One write of the whole file: no buffer, so no look at the file to size one.
    std::setvbuf(host, nullptr, _IONBF, 0);
    bool failed = !bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), host) != bytes.size();
    if (std::fclose(host) != 0) failed = true;
    // A read-only file is replaced by a new one, as cp --remove-destination does.
    if (!failed && replacing && !info.isDirectory && HostFileMarkedReadOnly(hostPath)) HostRemoveFile(hostPath);
    if (failed || (replacing && HostRenameOver(part.c_str(), hostPath) != 0)) {
        std::remove(part.c_str());
        return kVolumeHostFailed;
    }
    SetHostFileTime(e, hostPath);
    return kVolumeOk;
}
