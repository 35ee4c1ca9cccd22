// Adding an entry to the current directory, crash-safely. Shared by copying
// in, making folders and setting the volume label.
#pragma once

#include <cstdint>

#include "volume/directory.h"
#include "volume/names.h"

// The first deleted slot or the end slot (whose mark then moves on to the
// next slot in the buffer), -1 when the directory has none.
int FindFreeSlot();
// The grown directory's new cluster, then that cluster's end mark in the
// first table copy, before the flush links it. 0 ok, 1 failed.
int WriteGrownDirectory(int slot, uint8_t freeMark);
// When a filled end slot handed its mark to a slot in the next sector, that
// sector goes first. 0 ok, 1 failed.
int WriteMovedEndMark(int slot);
// Writes entry into slot (freeMark: the slot's first byte until now, 0x00 or
// 0xE5), then flushes: the entry comes alive with the flush. grew: the
// directory grew by a cluster for it. 0 ok, 1 a write failed (the caller undoes).
int CommitNewEntry(const DirEntry& entry, int slot, uint8_t freeMark, bool grew);

// ---- Entries with long names: a run of slots ----

// The first of count consecutive free slots: deleted ones, or the end slot
// and every slot after it. -1 when the directory has no such run.
int FindFreeRun(int count);
// A run of count free slots in the current directory, a full subdirectory
// grown by a cluster for it (*grew). The run's first slot, or -1 when the
// root has none, -2 when no cluster is free to grow.
int ReserveSlots(int count, bool* grew);
// The slots an entry of names takes: the long-name slots (their count in
// *longCount, 0 for a plain entry) for the 8.3 name in entry.
void BuildEntrySlots(const EntryNames& names, const DirEntry& entry, uint8_t slots[kMaxLongNameSlots][32],
                     int* longCount);
// Writes the long-name slots and then entry into the free run at first and
// brings them to life: every sector they touch first with the run still
// marked free, then the table, then the long-name slots one by one from the
// last part to the first, then the entry, which comes alive with the last
// write. A crash leaves at worst long-name slots without their entry, or lost
// clusters. 0 ok, 1 a write failed (the caller undoes).
int CommitNewEntryRun(const DirEntry& entry, const uint8_t (*longSlots)[32], int longCount, int first, bool grew);
