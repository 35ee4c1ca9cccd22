// Deleting files and long-name entries of the current directory.
#pragma once

#include "volume/volume.h"

struct VolumeFolder;   // volume/volume.h
struct Volume;

// Deletes the file in slot. Refused: a folder (kVolumeIsAFolder), the label
// or a long-name slot (kVolumeRefused), a free slot (kVolumeNotFound); when
// the image cannot be written nothing changes.
// Its long-name slots stay, as the Windows program leaves them.
VolumeResult DeleteEntry(VolumeFolder* dir, int slot);
// The same, and the long-name slots in front of the entry go with it: in
// the entry's own write where they share its sector, else first, so that a
// crash between leaves the file under its 8.3 name alone.
VolumeResult DeleteEntryWithLongName(VolumeFolder* dir, int slot);
// Marks every long-name entry deleted and flushes.
VolumeResult DeleteLongNameEntries(VolumeFolder* dir);

// The one rule for a name's long-name slots when its entry goes: the live
// long-name slots right in front of slot, back to the first slot that is
// none (deleted, the end mark, an 8.3 entry), are marked deleted in the
// buffer. Returns the first of them (slot itself when there are none).
int DropLongNameSlots(VolumeFolder* dir, int slot);
// Writes the sectors of slots first..slot as the buffer has them: those in
// front of slot's sector first, each once, then slot's own. kVolumeOk or
// kVolumeWriteFailed.
VolumeResult WriteDroppedSlots(VolumeFolder* dir, int first, int slot);
