// Snapshots of the allocation table and the current directory.
#include "volume/undo.h"

#include <cstring>
#include <new>

#include "volume/directory.h"

int TakeSnapshot(VolumeSnapshot* s)
{
    s->taken = false;
    if (AllocationTable == nullptr || CurrentDirectory.DirectoryBuffer == nullptr) return 1;
    std::memcpy(s->table, AllocationTable, kFatBytes);
    size_t bytes = static_cast<size_t>(CurrentDirectory.entryCount) * kSlotSize;
    s->directory.assign(CurrentDirectory.DirectoryBuffer, CurrentDirectory.DirectoryBuffer + bytes);
    s->entryCount = CurrentDirectory.entryCount;
    s->taken = true;
    return 0;
}

void RestoreSnapshot(const VolumeSnapshot* s)
{
    if (!s->taken || AllocationTable == nullptr) return;
    std::memcpy(AllocationTable, s->table, kFatBytes);
    if (CurrentDirectory.entryCount != s->entryCount) {
        // The directory grew meanwhile: go back to a buffer of the old size.
        uint8_t* buffer = new (std::nothrow) uint8_t[s->directory.size()];
        if (buffer == nullptr) return;
        delete[] CurrentDirectory.DirectoryBuffer;
        CurrentDirectory.DirectoryBuffer = buffer;
        CurrentDirectory.entryCount = s->entryCount;
    }
    if (CurrentDirectory.DirectoryBuffer != nullptr)
        std::memcpy(CurrentDirectory.DirectoryBuffer, s->directory.data(), s->directory.size());
}
