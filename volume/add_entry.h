// Adding an entry to the current directory, crash-safely. Shared by copying
// in, making folders and setting the volume label.
#pragma once

#include <cstdint>

#include "volume/directory.h"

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
