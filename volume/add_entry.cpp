// Adding an entry to the current directory in an order that a crash at any
// write cannot turn into damage: a free slot (growing a subdirectory when
// full), the entry written while still marked free, then the flush.
#include "volume/add_entry.h"

#include <cstring>

#include "image/image_file.h"
#include "volume/fat.h"

int FindFreeSlot()
{
    for (int i = 0; i < CurrentDirectory.entryCount; ++i) {
        DirEntry slot = ReadDirEntry(i);
        if (slot.name[0] == kSlotDeleted) return i;
        if (slot.name[0] == kSlotEnd) {
            // The next slot carries the end mark once this one is filled.
            if (i + 1 < CurrentDirectory.entryCount) WriteDirEntry(slot, i + 1);
            return i;
        }
    }
    return -1;
}

// A grown directory reaches the image in an order that no interruption can
// turn into damage: first its new cluster, empty but for the new entry still
// marked free (the cluster may hold a deleted file's bytes), then that
// cluster's end mark in the first table copy, and only then, in the flush,
// the link from the directory's former last cluster. 0 ok, 1 failed.
int WriteGrownDirectory(int slot, uint8_t freeMark)
{
    ChainWalk walk;
    int previous = 0, last = 0, pieces = 0;
    for (int c = ChainStart(&walk, CurrentDirectory.firstCluster); c != 0; c = ChainNext(&walk)) {
        previous = last;
        last = c;
        ++pieces;
    }
    if (previous == 0 || pieces * kSlotsPerCluster != CurrentDirectory.entryCount) return 1;
    uint8_t contents[kClusterSize];
    std::memcpy(contents, CurrentDirectory.DirectoryBuffer + static_cast<size_t>(pieces - 1) * kClusterSize,
                kClusterSize);
    int first = (pieces - 1) * kSlotsPerCluster;
    if (slot >= first && slot < first + kSlotsPerCluster) contents[(slot - first) * kSlotSize] = freeMark;
    if (WriteCluster(last, contents) != 0) return 1;

    uint16_t link = FatGet(previous);
    FatSet(previous, EndOfChain);
    int failed = 0;
    int from = (last * 3 / 2) / 512, to = (last * 3 / 2 + 1) / 512;
    for (int i = from; i <= to; ++i)
        failed |= WriteSector(static_cast<uint32_t>(kFatFirstSector + i), AllocationTable + 512 * i);
    FatSet(previous, link);
    return failed;
}

// A filled end slot hands its mark to the next slot. When that slot begins
// another sector, the sector reaches the image first, so that the new entry
// never comes alive in front of stale slots. 0 ok, 1 failed.
int WriteMovedEndMark(int slot)
{
    constexpr int kSlotsPerSector = 512 / kSlotSize;
    if ((slot + 1) % kSlotsPerSector != 0 || slot + 1 >= CurrentDirectory.entryCount) return 0;
    return WriteSlotSector(slot + 1, kSlotEnd);
}

int CommitNewEntry(const DirEntry& entry, int slot, uint8_t freeMark, bool grew)
{
    WriteDirEntry(entry, slot);
    // The entry reaches the image while its slot is still marked free, so
    // that the flush changes only its first byte: a write torn inside the slot
    // then leaves it free, never live with a former entry's cluster and size.
    if (freeMark == kSlotEnd && !grew && WriteMovedEndMark(slot) != 0) return 1;
    if (WriteSlotSector(slot, freeMark) != 0) return 1;
    if (grew && WriteGrownDirectory(slot, freeMark) != 0) return 1;
    return FlushVolume();
}
