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
// The grown directory's last cluster as contents has it, then its end mark in
// the first table copy. 0 ok, 1 failed.
static int WriteGrownCluster(const uint8_t contents[kClusterSize])
{
    ChainWalk walk;
    int previous = 0, last = 0, pieces = 0;
    for (int c = ChainStart(&walk, CurrentDirectory.firstCluster); c != 0; c = ChainNext(&walk)) {
        previous = last;
        last = c;
        ++pieces;
    }
    if (previous == 0 || pieces * kSlotsPerCluster != CurrentDirectory.entryCount) return 1;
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

int WriteGrownDirectory(int slot, uint8_t freeMark)
{
    uint8_t contents[kClusterSize];
    int first = CurrentDirectory.entryCount - kSlotsPerCluster;
    if (first < 0) return 1;
    std::memcpy(contents, CurrentDirectory.DirectoryBuffer + static_cast<size_t>(first) * kSlotSize, kClusterSize);
    ApplyPendingFreeMarks(first, kSlotsPerCluster, contents);
    if (slot >= first && slot < first + kSlotsPerCluster) contents[(slot - first) * kSlotSize] = freeMark;
    return WriteGrownCluster(contents);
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
    // Deferred, the whole directory reaches the image, the entry held back,
    // before the table; nothing needs writing now.
    if (FlushesAreDeferred() && !grew) {
        AddPendingFreeMark(slot, freeMark);
        return FlushVolumeUnlessDeferred();
    }
    // The entry reaches the image while its slot is still marked free, so
    // that the flush changes only its first byte: a write torn inside the slot
    // then leaves it free, never live with a former entry's cluster and size.
    if (freeMark == kSlotEnd && !grew && WriteMovedEndMark(slot) != 0) return 1;
    AddPendingFreeMark(slot, freeMark);
    if (WriteSlotSector(slot, freeMark) != 0) return 1;
    if (grew && WriteGrownDirectory(slot, freeMark) != 0) return 1;
    return FlushVolumeUnlessDeferred();
}

// ---- Entries with long names ----

int FindFreeRun(int count)
{
    int runStart = 0, runLength = 0;
    for (int i = 0; i < CurrentDirectory.entryCount; ++i) {
        uint8_t first = CurrentDirectory.DirectoryBuffer[static_cast<size_t>(i) * kSlotSize];
        if (first == kSlotEnd) {
            // Every slot from here on is free.
            if (runLength == 0) runStart = i;
            return CurrentDirectory.entryCount - runStart >= count ? runStart : -1;
        }
        if (first != kSlotDeleted) {
            runLength = 0;
            continue;
        }
        if (runLength++ == 0) runStart = i;
        if (runLength == count) return runStart;
    }
    return -1;
}

int ReserveSlots(int count, bool* grew)
{
    *grew = false;
    int first = FindFreeRun(count);
    if (first >= 0) return first;
    if (!CurrentDirectory.inSubdirectory) return -1;
    if (ExtendDirectory(CurrentDirectory.firstCluster) != 0) return -2;
    *grew = true;
    first = FindFreeRun(count);
    return first >= 0 ? first : -1;
}

void BuildEntrySlots(const EntryNames& names, const DirEntry& entry, uint8_t slots[kMaxLongNameSlots][32],
                     int* longCount)
{
    uint8_t name11[11];
    std::memcpy(name11, entry.name, 8);
    std::memcpy(name11 + 8, entry.extension, 3);
    *longCount = names.count == 0 ? 0 : BuildLongNameSlots(names.units, names.count, name11, slots);
}

// A run of slots on its way into the directory: the slots from first to
// liveFrom still carry their free marks on the image.
struct PendingRun {
    int first;
    int count;
    int liveFrom;
    bool entryHidden;  // the entry, the run's last slot, still marked free too
    uint8_t marks[kMaxLongNameSlots + 1];
};

// The buffer's bytes from offset on, with the run's slots not yet live masked.
static void MaskedBytes(const PendingRun& run, size_t offset, size_t length, uint8_t* out)
{
    std::memcpy(out, CurrentDirectory.DirectoryBuffer + offset, length);
    ApplyPendingFreeMarks(static_cast<int>(offset / kSlotSize), static_cast<int>(length / kSlotSize), out);
    int last = run.first + run.count - 1;
    for (int k = run.first; k <= last; ++k) {
        if (k >= run.liveFrom && !(k == last && run.entryHidden)) continue;
        size_t at = static_cast<size_t>(k) * kSlotSize;
        if (at >= offset && at < offset + length) out[at - offset] = run.marks[k - run.first];
    }
}

// The sector that holds slot, as run has it on the image. 0 ok, 1 failed.
static int WriteRunSector(const PendingRun& run, int slot)
{
    constexpr int kSlotsPerSector = 512 / kSlotSize;
    uint32_t sector;
    if (SlotSector(slot, &sector) != 0) return 1;
    uint8_t bytes[512];
    MaskedBytes(run, static_cast<size_t>(slot / kSlotsPerSector) * 512, 512, bytes);
    return WriteSector(sector, bytes);
}

int CommitNewEntryRun(const DirEntry& entry, const uint8_t (*longSlots)[32], int longCount, int first, bool grew)
{
    constexpr int kSlotsPerSector = 512 / kSlotSize;
    int last = first + longCount;
    if (first < 0 || longCount < 0 || longCount > kMaxLongNameSlots || last >= CurrentDirectory.entryCount) return 1;
    PendingRun run;
    run.first = first;
    run.count = longCount + 1;
    run.entryHidden = true;
    bool pastEnd = false;
    for (int k = first; k <= last; ++k) {
        if (CurrentDirectory.DirectoryBuffer[static_cast<size_t>(k) * kSlotSize] == kSlotEnd) pastEnd = true;
        run.marks[k - first] = pastEnd ? kSlotEnd : kSlotDeleted;
    }
    for (int k = 0; k < longCount; ++k)
        std::memcpy(CurrentDirectory.DirectoryBuffer + static_cast<size_t>(first + k) * kSlotSize, longSlots[k],
                    kSlotSize);
    WriteDirEntry(entry, last);
    // A run taken from the end of the directory hands the end mark on.
    bool endAfter = pastEnd && last + 1 < CurrentDirectory.entryCount;
    if (endAfter) CurrentDirectory.DirectoryBuffer[static_cast<size_t>(last + 1) * kSlotSize] = kSlotEnd;

    // 1. Every sector the run touches, with all of it still marked free; a
    //    grown directory's new cluster whole, then its end mark in the table.
    run.liveFrom = last + 1;
    int grownFirst = grew ? CurrentDirectory.entryCount - kSlotsPerCluster : CurrentDirectory.entryCount;
    int lastTouched = endAfter ? last + 1 : last;
    for (int k = first - first % kSlotsPerSector; k <= lastTouched && k < grownFirst; k += kSlotsPerSector)
        if (WriteRunSector(run, k) != 0) return 1;
    if (grew) {
        uint8_t contents[kClusterSize];
        MaskedBytes(run, static_cast<size_t>(grownFirst) * kSlotSize, kClusterSize, contents);
        if (WriteGrownCluster(contents) != 0) return 1;
    }
    // 2. The table: the entry's chain and the grown directory's link.
    if (WriteTableCopies() != 0) return 1;
    // Nothing comes alive before the data, the table and the run are on the disk.
    if (ImageBarrier() != 0) return 1;
    // 3. The long-name slots, the last part first, then the entry: each first
    //    byte in a write of its own, so that no torn write joins two. The
    //    entry comes alive with the last write, as a plain entry does, so that
    //    an undo after any failed write finds it not yet alive.
    for (run.liveFrom = last - 1; run.liveFrom >= first; --run.liveFrom)
        if (WriteRunSector(run, run.liveFrom) != 0) return 1;
    run.liveFrom = first;
    run.entryHidden = false;
    if (WriteRunSector(run, last) != 0) return 1;
    // Table and directory are on the image whole; deferred entries wait for their flush.
    return FlushesAreDeferred() ? FlushVolumeUnlessDeferred() : 0;
}
