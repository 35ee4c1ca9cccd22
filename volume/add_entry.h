// Adding an entry to the current directory, crash-safely. Shared by copying
// in, making folders and setting the volume label.
#pragma once

struct VolumeFolder;   // volume/volume.h
struct Volume;

#include <cstdint>

#include "volume/directory.h"
#include "volume/names.h"

// The first deleted slot or the end slot (whose mark then moves on to the
// next slot in the buffer), -1 when the directory has none.
int FindFreeSlot(VolumeFolder* dir);
// The grown directory's new cluster, then that cluster's end mark in the
// first table copy, before the flush links it. kVolumeOk or kVolumeWriteFailed.
VolumeResult WriteGrownDirectory(VolumeFolder* dir, int slot, uint8_t freeMark);
// When a filled end slot handed its mark to a slot in the next sector, that
// sector goes first. kVolumeOk or kVolumeWriteFailed.
VolumeResult WriteMovedEndMark(VolumeFolder* dir, int slot);
// Writes entry into slot (freeMark: the slot's first byte until now, 0x00 or
// 0xE5), then flushes: the entry comes alive with the flush. grew: the
// directory grew by a cluster for it. kVolumeOk, or kVolumeWriteFailed: a write
// failed (the caller undoes).
VolumeResult CommitNewEntry(VolumeFolder* dir, const DirEntry& entry, int slot, uint8_t freeMark, bool grew);

// ---- Entries with long names: a run of slots ----

// The first of count consecutive free slots (deleted ones, or the end slot
// and every slot after it), inside one sector where there is such a run
// (the next sector's first slot when a stretch running into the end mark
// would cross a sector boundary), else the first that holds it. -1 when the
// directory has no such run.
int FindFreeRun(VolumeFolder* dir, int count);
// A run of count free slots in the current directory, a full subdirectory
// grown by a cluster for it (*grew). The run's first slot, or -1 when the
// root has none, -2 when no cluster is free to grow.
int ReserveSlots(VolumeFolder* dir, int count, bool* grew);
// The slots an entry of names takes: the long-name slots (their count in
// *longCount, 0 for a plain entry) for the 8.3 name in entry.
void BuildEntrySlots(const EntryNames& names, const DirEntry& entry, uint8_t slots[kMaxLongNameSlots][32],
                     int* longCount);
// Writes the long-name slots and then entry into the free run at first and
// brings them to life: every sector they touch first with the run still
// marked free (slots between the end mark and a run past it marked deleted),
// then the table, then the run a sector at a time, the entry's sector with
// the entry last: a run inside one sector comes alive in one write. A crash
// leaves at worst lost clusters, and, only where the run crosses a sector
// boundary, long-name slots of its first sector without their entry.
// kVolumeOk, or kVolumeWriteFailed: a write failed (the caller undoes).
VolumeResult CommitNewEntryRun(VolumeFolder* dir, const DirEntry& entry, const uint8_t (*longSlots)[32], int longCount, int first, bool grew);
