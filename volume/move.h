// Renaming and moving files and folders inside the volume.
#pragma once

#include "volume/volume.h"

struct VolumeFolder;   // volume/volume.h
struct Volume;

#include <cstdint>
#include <string>

#include "volume/directory.h"
#include "volume/names.h"

// Every operation here takes the folder that holds the entry (dir) and the
// folder it goes to (target), each a value its caller loaded; where both are
// one folder, dir takes the new name and target is left alone. On success
// each value holds its folder as the operation left it; on failure as the
// image holds it. Neither is ever loaded with another folder.

// Moves the entry in slot of dir into target, named name11 there (8 name and
// 3 extension bytes, as stored). Within its folder this renames in place, in
// one sector write, where the host's disk cannot tear that write (or the
// folder has no free slot); else the old entry is freed and then the new
// name goes to a free slot, as a move does. A name11 equal to the entry's own
// name changes nothing, but for an entry shown in lower case, which then
// shows as stored. The entry keeps its first cluster, size, stamp and
// attribute; no cluster is copied or released. name11 is a plain 8.3 name:
// the long-name slots in front of the entry are dropped, and so are the
// lower-case flags of a name that changes (a moved entry that keeps its 8.3
// name keeps them).
VolumeResult MoveEntry(VolumeFolder* dir, int slot, VolumeFolder* target, const uint8_t name11[11]);
// The same with names as MakeEntryNames gives them: a long name gets its
// alias in the target and long-name slots in front of the entry (within its
// folder too: the entry is then added anew and the old one removed). Null
// names: the entry keeps its own names, its long name with an alias made
// anew in the target.
VolumeResult MoveEntryNamed(VolumeFolder* dir, int slot, VolumeFolder* target, const EntryNames* names);
// Moves the file in slot of dir over the file in targetSlot of target, as
// POSIX rename replaces a file: the moved file's entry goes, then the
// target's entry turns to the moved file's chain in one sector write (its
// names stay; one write does both where they share a sector that cannot
// tear), then the replaced file's clusters are released. Every moment the
// target's name reads the old file or the moved one, and no two entries name
// one chain. kVolumeRefused for a
// folder, a label or a long-name slot, and where the host's disk could tear
// the target's entry between its first cluster and its size (the caller then
// removes the target and moves).
VolumeResult MoveOverFile(VolumeFolder* dir, int slot, VolumeFolder* target, int targetSlot);
// What renaming or moving the entry in slot of dir into target would meet,
// decided before anything is written: RenameEntry acts by it, and a front end
// that checks many entries before the first change asks it first.
struct RenamePlan {
    bool stays;        // the entry is where it would go, under the name it has: nothing to do
    int existing;      // the entry of target that goes by the name, -1 none (or more than one)
    bool replaces;     // existing is replaced (replace given, and POSIX rename allows it)
    std::string key;   // the name it takes there, as paths compare it (MatchKey)
};
// utf8Name: the new name as typed, or null for its own names. kVolumeOk with
// the plan, or why not: kVolumeRefused (".", "..", the label), kVolumeIntoItself,
// kVolumeTooDeep, kVolumeExists, kVolumeAmbiguous, kVolumeNotAFolder,
// kVolumeIsAFolder, kVolumeNotEmpty (see RenameEntry).
VolumeResult PlanRename(VolumeFolder* dir, int slot, VolumeFolder* target, const char* utf8Name, bool replace,
                        RenamePlan* plan);
// Renames or moves the entry in slot of dir into target under names (null:
// its own names), as MoveEntryNamed does. utf8Name is the new name as typed;
// an entry of the target that goes by it (other than the moved one) is, with
// replace, replaced as POSIX rename replaces: a file by a file, through
// MoveOverFile where the host's disk cannot tear it (else it is removed
// first), an empty folder by a folder; kVolumeNotAFolder or kVolumeIsAFolder
// for a folder and a file, kVolumeNotEmpty for a folder that holds entries.
// Without replace it is kVolumeExists. A null utf8Name looks for nothing.
VolumeResult RenameEntry(VolumeFolder* dir, int slot, VolumeFolder* target, const char* utf8Name,
                         const EntryNames* names, bool replace);
