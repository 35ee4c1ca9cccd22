// Copying a host file into the current directory of the open volume.
#pragma once

#include "volume/volume.h"

struct VolumeFolder;   // volume/volume.h
struct Volume;

#include <cstddef>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "volume/directory.h"

// The entry for a host file: its 8.3 name (MakeShortName), stamp and size.
// kVolumeOk, kVolumeNotFound (no such host file), kVolumeTooLarge (4 GiB or
// more), or kVolumeIsAFolder (entry filled as for a file).
VolumeResult BuildEntryFromHostFile(const char* hostPath, DirEntry* entry);
// The 8.3 name and extension fields for a host file's name (code page 932 bytes).
void MakeShortName(const char* name, size_t length, uint8_t shortName[8], uint8_t extension[3]);
// The host file named by its 8.3 name (MakeShortName); a same-name file is replaced.
VolumeResult TransferIn(VolumeFolder* dir, const char* hostPath);
// With longNames the host file keeps its name: an entry found by it (its
// 8.3 or long name) is replaced and keeps its names; else the name is stored
// as MakeEntryNames makes it, with long-name slots when it needs them, and
// the file gets the archive bit (a replaced file keeps its other bits).
// Without longNames it is TransferIn, as the window program's Transfer does.
VolumeResult TransferInNamed(VolumeFolder* dir, const char* hostPath, bool longNames);
// A file held in memory, copied in as TransferInNamed copies a host file
// with longNames: utf8Name (trailing dots and spaces dropped) finds the entry
// it replaces, else names a new one; the entry takes size bytes of bytes and
// the DOS stamp given. The same writes in the same order, the same results.
VolumeResult TransferInBytes(VolumeFolder* dir, const char* utf8Name, const uint8_t* bytes, size_t size,
                             uint16_t dosDate, uint16_t dosTime);

// The names FAT allows for a host file's name, as MakeEntryNames judges the
// name kept as it is (a character FAT forbids, a trailing dot or space, too
// long, not in code page 932): kVolumeOk or MakeExactEntryNames's reason.
VolumeResult CheckHostName(const char* hostPath);
// The slot of the entry of the current directory that copying hostPath in
// (TransferInNamed with longNames) would replace; -1 when it makes a new one.
int EntryReplacedBy(VolumeFolder* dir, const char* hostPath, bool longNames);

// How a file copied in under a name meets the entry of the current
// directory that goes by that name (EntryReplacedBy's slot). A replace is
// plain only where the name is the entry's own: its long name, or its 8.3
// name when it has no long name (ASCII case ignored). A match through the
// 8.3 alias of a file with a long name, or through a host name cut to 8.3,
// is not what the user named; a read-only, hidden or system file is kept
// from a plain copy; a folder is never replaced by a file. The kinds:
// kVolumeOk (no entry: a new one is made), kVolumeExists (a plain replace,
// the name is the entry's own), kVolumeReplaceThroughAlias (the 8.3 alias of
// a file with a long name), kVolumeReplaceCutName (the 8.3 name of a file
// without one, which the name is not), kVolumeReplaceProtected,
// kVolumeIsAFolder.
// typedUtf8 is the name as the user gave it (a host file's name, UTF-8).
VolumeResult ReplaceKindOf(VolumeFolder* dir, int slot, const std::string& typedUtf8);
// The kind for hostPath copied in (TransferInNamed with longNames); *slot
// (may be null) gets EntryReplacedBy's slot.
VolumeResult HostReplaceKind(VolumeFolder* dir, const char* hostPath, bool longNames, int* slot);
// The kind for a file named utf8Name copied in as TransferInBytes copies it.
VolumeResult NamedReplaceKind(VolumeFolder* dir, const char* utf8Name, int* slot);
// A source left out, and what a front end needs to say why: the reason
// (a kind of ReplaceKindOf that does not replace, kVolumeReplaceCopiedIn,
// or a name's reason from HostNameAllowed) and the entry it met.
struct RefusedSource {
    std::string hostPath;
    VolumeResult reason = kVolumeOk;
    bool folder = false;    // a host folder of put -r whose name is refused
    std::string entryPath;  // the entry by its full path (EntryPathForLines); for
                            // kVolumeReplaceCopiedIn the host path copied there
    std::string alias;      // the entry's shown 8.3 name, host text
    uint8_t attribute = 0;  // the entry's attribute byte
};
// The refusal of hostPath by the entry in slot (reason a kind of ReplaceKindOf).
RefusedSource ReplaceRefusal(VolumeFolder* dir, const std::string& hostPath, VolumeResult reason, int slot,
                             const std::string& folderPath);
// The entry in slot by its full path: folderPath (host text ending in '/'),
// then its long name (host text), else its shown 8.3 name.
std::string EntryPathForLines(VolumeFolder* dir, int slot, const std::string& folderPath);
// Whether a host file's name can be copied in: kVolumeOk, else CheckHostName's
// reason. With longNames only a name FAT stores as it is; without, a name
// that 8.3 squeezes is fine too.
VolumeResult HostNameAllowed(const char* hostPath, bool longNames);

// What one command has copied in so far, so that a later source of the same
// command never replaces it; and the sources it left out.
struct CopiedIn {
    bool keepExisting = false;                              // an entry that is there is kept, not replaced
    std::map<std::pair<int, int>, std::string> entries;     // (folder's first cluster, slot): host path copied there
    std::vector<RefusedSource> refused;                     // sources left out (a name, or one copied before)
    std::vector<std::string> kept;                          // host paths not copied over what was there
    std::vector<std::string> copied;                        // host paths copied in, in order
    bool force = false;                                     // --force: a file reached by another name, or
                                                            // read-only, hidden or system, is replaced
    std::string imageFolder;                                // the current folder's path for the lines, "/A/B/"
};
// Copies hostPath in as TransferInNamed does (without longNames, under an
// alias made as for a long name, ~1, ~2, ..., but no long name: a file is
// replaced only where one goes by the name itself), unless its name is one FAT
// forbids or it would replace an entry this command copied in (both go to
// copied->refused, with kVolumeOk), or keepExisting and an entry goes by
// its name (copied->kept). Any other failure is TransferInNamed's.
VolumeResult TransferInOnce(VolumeFolder* dir, const char* hostPath, bool longNames, CopiedIn* copied);
