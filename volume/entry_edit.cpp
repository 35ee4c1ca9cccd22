// Attributes, the volume label and a file's bytes.
#include "volume/entry_edit.h"

#include <cstring>

#include "host/host.h"

#include "image/image_file.h"
#include "volume/add_entry.h"
#include "volume/entry_text.h"
#include "volume/fat.h"
#include "volume/undo.h"
#include "volume/volume.h"

// Boot sector offsets of the extended boot record of a FAT12 volume.
constexpr int kBootSignature = 38;   // 0x29 when the serial, label and type follow
constexpr int kBootLabel = 43;       // 11 bytes
constexpr int kBootSerial = 39;      // 4 bytes, little-endian
constexpr uint8_t kExtendedBootSignature = 0x29;

// The entry of a file or folder in slot, for a change in place. kVolumeOk, or why not.
static VolumeResult EntryToChange(VolumeFolder* dir, int slot, DirEntry* entry)
{
    Volume* vol = dir->volume;
    // The range check comes first because ReadDirEntry reads a slot outside the buffer as an end
    // marker, which would come back as kVolumeRefused instead of kVolumeNotOpen.
    if (!VolumeIsOpen(vol) || dir->DirectoryBuffer == nullptr || slot < 0 ||
        slot >= dir->entryCount)
        return kVolumeNotOpen;
    *entry = ReadDirEntry(dir, slot);
    // Free slots, long-name slots, the dot entries and the volume label are refused here, so
    // callers change only files and folders.
    return IsUserEntry(*entry) ? kVolumeOk : kVolumeRefused;
}

// The changed entry in the one sector that holds it; the old one back when that fails.
static VolumeResult WriteChangedEntry(VolumeFolder* dir, int slot, const DirEntry& before, const DirEntry& after)
{
    Volume* vol = dir->volume;
    // The buffer is changed first because WriteSlotSector copies the whole sector out of it.
    // Passing the entry's own first byte lets this slot appear as it is in memory, while other
    // slots of the sector with a pending free mark stay held back.
    WriteDirEntry(dir, after, slot);
    if (WriteSlotSector(dir, slot, after.name[0]) != 0) {
        // Memory goes back before the second write, since that write again takes its bytes from
        // the buffer and has to put the old entry over whatever the failed one left in the image.
        WriteDirEntry(dir, before, slot);
        WriteSlotSector(dir, slot, before.name[0]);
        return WriteFailure(vol);
    }
    return kVolumeOk;
}

VolumeResult SetEntryStamp(VolumeFolder* dir, int slot, uint16_t dosDate, uint16_t dosTime)
{
    DirEntry before;
    VolumeResult found = EntryToChange(dir, slot, &before);
    if (found != kVolumeOk) return found;
    DirEntry e = before;
    e.date = dosDate;
    e.time = dosTime;
    // Four bytes of one sector change: no other write is needed.
    return WriteChangedEntry(dir, slot, before, e);
}

// Where the access date lies in a 32-byte slot.
constexpr int kAccessDateOffset = 18;

uint16_t EntryAccessDate(const VolumeFolder* dir, int slot)
{
    // A missing buffer or slot gives 0, which a caller cannot tell from a stored date of 0.
    if (dir->DirectoryBuffer == nullptr || slot < 0 || slot >= dir->entryCount) return 0;
    // DirEntry does not carry bytes 13 to 21, so the date comes from the raw slot, low byte first:
    // 0x21 followed by 0x58 gives 0x5821.
    const uint8_t* at = dir->DirectoryBuffer + 32 * slot + kAccessDateOffset;
    return static_cast<uint16_t>(at[0] | (at[1] << 8));
}

VolumeResult SetEntryDates(VolumeFolder* dir, int slot, const uint16_t* dosDate, const uint16_t* dosTime,
                           const uint16_t* accessDate)
{
    DirEntry before;
    VolumeResult found = EntryToChange(dir, slot, &before);
    if (found != kVolumeOk) return found;
    DirEntry e = before;
    // Date and time change only as a pair; when either pointer is null both keep their old values.
    if (dosDate != nullptr && dosTime != nullptr) {
        e.date = *dosDate;
        e.time = *dosTime;
    }
    uint16_t accessBefore = EntryAccessDate(dir, slot);
    uint16_t access = accessDate != nullptr ? *accessDate : accessBefore;
    // Values equal to the stored ones end here, without a write to the image.
    if (e.date == before.date && e.time == before.time && access == accessBefore) return kVolumeOk;
    uint8_t* at = dir->DirectoryBuffer + 32 * slot + kAccessDateOffset;
    // WriteDirEntry leaves bytes 12 to 21 alone, so the access date is stored separately below,
    // and has to be put back separately on failure. It encodes in place, so the pointer at stays
    // valid.
    WriteDirEntry(dir, e, slot);
    at[0] = static_cast<uint8_t>(access & 0xFF);
    at[1] = static_cast<uint8_t>(access >> 8);
    // Six bytes of one sector change: no other write is needed.
    if (WriteSlotSector(dir, slot, e.name[0]) != 0) {
        WriteDirEntry(dir, before, slot);
        at[0] = static_cast<uint8_t>(accessBefore & 0xFF);
        at[1] = static_cast<uint8_t>(accessBefore >> 8);
        WriteSlotSector(dir, slot, before.name[0]);
        return WriteFailure(dir->volume);
    }
    return kVolumeOk;
}

VolumeResult SetEntryAttributes(VolumeFolder* dir, int slot, uint8_t set, uint8_t clear)
{
    DirEntry before;
    VolumeResult found = EntryToChange(dir, slot, &before);
    if (found != kVolumeOk) return found;
    DirEntry e = before;
    // Set is applied before clear, so a bit present in both ends up cleared. Bits outside
    // kUserAttributes keep their value whatever the caller passes.
    e.attribute = static_cast<uint8_t>((e.attribute | (set & kUserAttributes)) & ~(clear & kUserAttributes));
    if (e.attribute == before.attribute) return kVolumeOk;
    // One byte of one sector changes: no other write is needed.
    return WriteChangedEntry(dir, slot, before, e);
}

static int FindLabelSlot(const VolumeFolder* dir)
{
    for (int i = 0; i < dir->entryCount; ++i) {
        DirEntry e = ReadDirEntry(dir, i);
        if (e.name[0] == kSlotEnd) break;
        // The live test matters here: a long-name slot's attribute 0x0F contains the label bit
        // 0x08 without the directory bit, and would pass the label test alone.
        if (IsLiveEntry(e) && IsVolumeLabelEntry(e)) return i;
    }
    return -1;
}

int ReadVolumeLabel(VolumeFolder* dir, uint8_t label11[11])
{
    // Only the root holds the label, so a subdirectory gives 1 and label11 is left untouched.
    if (dir->DirectoryBuffer == nullptr || dir->inSubdirectory) return 1;
    int slot = FindLabelSlot(dir);
    if (slot < 0) return 1;
    DirEntry e = ReadDirEntry(dir, slot);
    // The eleven bytes are copied raw, space padding included and with no terminating zero.
    std::memcpy(label11, e.name, 8);
    std::memcpy(label11 + 8, e.extension, 3);
    return 0;
}

int ReadBootLabel(Volume* vol, uint8_t label11[11])
{
    uint8_t boot[kSectorSize];
    if (ReadSector(&vol->image, 0, boot) != 0 || boot[kBootSignature] != kExtendedBootSignature) return 1;
    std::memcpy(label11, boot + kBootLabel, 11);
    return 0;
}

// The serial is assembled low byte first: 78 56 34 12 in the sector gives 0x12345678. Each byte is
// widened to 32 bits unsigned before its shift, so a top byte of 0x80 or more does not run into a
// sign bit.
int ReadBootSerial(Volume* vol, uint32_t* serial)
{
    uint8_t boot[kSectorSize];
    if (ReadSector(&vol->image, 0, boot) != 0 || boot[kBootSignature] != kExtendedBootSignature) return 1;
    *serial = static_cast<uint32_t>(boot[kBootSerial]) | static_cast<uint32_t>(boot[kBootSerial + 1]) << 8 |
              static_cast<uint32_t>(boot[kBootSerial + 2]) << 16 | static_cast<uint32_t>(boot[kBootSerial + 3]) << 24;
    return 0;
}

int ShownVolumeLabel(VolumeFolder* dir, std::string* label)
{
    Volume* vol = dir->volume;
    label->clear();
    if (!VolumeIsOpen(vol) || dir->DirectoryBuffer == nullptr) return 1;
    // The label lives in the root: read into a value of its own from a subdirectory.
    VolumeFolder root;
    // LoadDirectory reaches the image through this pointer, so it must be set before the call.
    root.volume = vol;
    const VolumeFolder* holder = dir;
    if (dir->inSubdirectory) {
        LoadDirectory(&root, 0);
        if (root.DirectoryBuffer == nullptr) return 1;
        holder = &root;
    }
    int slot = FindLabelSlot(holder);
    std::string none;
    if (slot >= 0) ShownNameParts(ReadDirEntry(holder, slot), label, &none);
    // The temporary root is released only after its entry has been decoded; from here on just the
    // slot number is used, to tell whether a label was found.
    if (holder == &root) ReleaseDirectory(&root);
    uint8_t boot11[11];
    // Formatting programs put "NO NAME" in the boot sector of a volume without a label.
    if (slot < 0 && ReadBootLabel(vol, boot11) == 0 && std::memcmp(boot11, "NO NAME    ", 11) != 0) {
        // The field has no terminator, hence the explicit length. Trailing padding is then cut, so
        // "BACKUP" with five spaces becomes "BACKUP".
        label->assign(reinterpret_cast<const char*>(boot11), 11);
        while (!label->empty() && (label->back() == ' ' || label->back() == '\0')) label->pop_back();
    }
    return label->empty() ? 1 : 0;
}

VolumeResult SetVolumeLabel(VolumeFolder* dir, const uint8_t label11[11])
{
    Volume* vol = dir->volume;
    if (!VolumeIsOpen(vol) || dir->DirectoryBuffer == nullptr || dir->inSubdirectory)
        return kVolumeNotOpen;
    // The boot sector is read before anything changes: one that is there but
    // cannot be read fails the whole change.
    uint8_t boot[kSectorSize];
    // A negative map entry means the image holds no such sector. The boot label is then skipped,
    // and the && below keeps the unfilled array from being read.
    bool bootPresent = vol->image.SectorMap[0] >= 0;
    if (bootPresent && ReadSector(&vol->image, 0, boot) != 0) return kVolumeWriteFailed;
    bool bootLabel = bootPresent && boot[kBootSignature] == kExtendedBootSignature &&
                     std::memcmp(boot + kBootLabel, label11, 11) != 0;
    VolumeSnapshot snapshot;
    if (TakeSnapshot(dir, &snapshot) != 0) return kVolumeNoMemory;
    int slot = FindLabelSlot(dir);
    if (slot >= 0) {
        // An existing label entry gets only a new name; its attribute, date and time stay.
        DirEntry e = ReadDirEntry(dir, slot);
        std::memcpy(e.name, label11, 8);
        std::memcpy(e.extension, label11 + 8, 3);
        WriteDirEntry(dir, e, slot);
        if (WriteSlotSector(dir, slot, e.name[0]) != 0) {
            RestoreSnapshot(dir, &snapshot);
            FlushVolume(dir);
            return WriteFailure(vol);
        }
    } else {
        slot = FindFreeSlot(dir);
        if (slot < 0) {
            RestoreSnapshot(dir, &snapshot);
            return kVolumeNoSlot;
        }
        // The slot's former first byte tells CommitNewEntry whether the slot was deleted or lay at
        // the end; a value other than 0xE5 is passed as the end mark.
        uint8_t freeMark = snapshot.directory[static_cast<size_t>(slot) * kSlotSize];
        DirEntry e;
        std::memset(&e, 0, sizeof e);
        std::memcpy(e.name, label11, 8);
        std::memcpy(e.extension, label11 + 8, 3);
        e.attribute = kAttrVolumeLabel;
        HostCurrentDosStamp(&e.date, &e.time);
        if (CommitNewEntry(dir, e, slot, freeMark == kSlotDeleted ? kSlotDeleted : kSlotEnd, false) != 0) {
            RestoreSnapshot(dir, &snapshot);
            FlushVolume(dir);
            return WriteFailure(vol);
        }
    }
    if (bootLabel) {
        uint8_t old[kSectorSize];
        // The copy is taken before the label is patched in, so that a failed write can be followed
        // by the original sector.
        std::memcpy(old, boot, sizeof old);
        std::memcpy(boot + kBootLabel, label11, 11);
        if (WriteSector(&vol->image, 0, boot) != 0) {
            // Both labels go back, so that they keep agreeing.
            WriteSector(&vol->image, 0, old);
            RestoreSnapshot(dir, &snapshot);
            FlushVolume(dir);
            return WriteFailure(vol);
        }
    }
    return kVolumeOk;
}

int ReadEntryBytes(Volume* vol, const DirEntry& entry, std::vector<uint8_t>* out)
{
    out->clear();
    // An empty file succeeds without its chain being looked at.
    if (entry.size == 0) return 0;
    uint8_t cluster[kMaxClusterBytes];
    ChainWalk walk;
    // The buffer grows by clusters actually read, so a huge size on a short chain does not reserve
    // memory up front.
    for (int c = ChainStart(vol, &walk, entry.firstCluster); c != 0 && out->size() < entry.size; c = ChainNext(vol, &walk)) {
        std::memset(cluster, 0, sizeof cluster);
        if (ReadCluster(vol, c, cluster) != 0) return 1;
        const size_t clusterBytes = static_cast<size_t>(vol->geometry.clusterBytes);
        // The last cluster is cut to the size: 2500 bytes in 1024-byte clusters are taken as 1024,
        // 1024 and 452.
        size_t part = entry.size - out->size() < clusterBytes ? entry.size - out->size() : clusterBytes;
        out->insert(out->end(), cluster, cluster + part);
    }
    // A chain that ends before the size is reached gives 1, with the bytes read so far left in
    // out.
    return out->size() == entry.size ? 0 : 1;
}
