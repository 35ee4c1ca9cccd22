// Snapshots of the allocation table and the current directory.
#include "volume/undo.h"

#include <cstring>
#include <new>

#include "volume/directory.h"
#include "volume/volume.h"

// Copies the table and one folder's slots into a snapshot, and copies them back over the same
// volume and folder when an operation fails. Both ways touch memory only; nothing is written to
// the image.
int TakeSnapshot(VolumeFolder* dir, VolumeSnapshot* s)
{
    Volume* vol = dir->volume;
    // Cleared first, so a snapshot refused below restores nothing, even if it held an earlier
    // state.
    s->taken = false;
    if (vol->table == nullptr || dir->DirectoryBuffer == nullptr) return 1;
    std::memcpy(s->table, vol->table, kMaxFatBytes);
    size_t bytes = static_cast<size_t>(dir->entryCount) * kSlotSize;
    s->directory.assign(dir->DirectoryBuffer, dir->DirectoryBuffer + bytes);
    s->entryCount = dir->entryCount;
    s->taken = true;
    return 0;
}

// Must be given the folder the snapshot was taken from, since only the entry count is compared.
void RestoreSnapshot(VolumeFolder* dir, const VolumeSnapshot* s)
{
    Volume* vol = dir->volume;
    if (!s->taken || vol->table == nullptr) return;
    std::memcpy(vol->table, s->table, kMaxFatBytes);
    if (dir->entryCount != s->entryCount) {
        // The directory grew meanwhile: go back to a buffer of the old size.
        uint8_t* buffer = new (std::nothrow) uint8_t[s->directory.size()];
        if (buffer == nullptr) return;
        // Freed only once the new buffer exists, so the folder is never left without one.
        delete[] dir->DirectoryBuffer;
        dir->DirectoryBuffer = buffer;
        dir->entryCount = s->entryCount;
    }
    if (dir->DirectoryBuffer != nullptr)
        std::memcpy(dir->DirectoryBuffer, s->directory.data(), s->directory.size());
}
