// The slots of a folder held in memory (a VolumeFolder value, volume/volume.h):
// reading and writing them, writing them back, growing a subfolder, the
// status counts and moving from folder to folder.
#pragma once

#include <cstdint>

#include "host/result.h"
#include "volume/fat.h"

constexpr int kSlotSize = 32;
constexpr int kSlotsPerSector = 16;       // slots in one of the store's 512-byte units
inline int SlotsPerCluster(const VolumeGeometry& g)
{
    return g.clusterBytes / kSlotSize;
}
// Offsets inside a 32-byte slot.
constexpr int kSlotName = 0;
constexpr int kSlotExtension = 8;
constexpr int kSlotAttribute = 11;
constexpr int kSlotCaseFlags = 12;
constexpr int kSlotTime = 22;
constexpr int kSlotDate = 24;
constexpr int kSlotCluster = 26;
constexpr int kSlotSize32 = 28;

constexpr uint8_t kSlotEnd = 0x00;       // first name byte: end of directory
constexpr uint8_t kSlotDeleted = 0xE5;   // first name byte: deleted entry
constexpr uint8_t kSlotKanjiE5 = 0x05;   // stored in place of a leading 0xE5 name byte
constexpr uint8_t kAttrReadOnly = 0x01;
constexpr uint8_t kAttrHidden = 0x02;
constexpr uint8_t kAttrSystem = 0x04;
constexpr uint8_t kAttrVolumeLabel = 0x08;
constexpr uint8_t kAttrDirectory = 0x10;
constexpr uint8_t kAttrArchive = 0x20;
constexpr uint8_t kAttrLongName = 0x0F;
// Byte 12 of an 8.3 entry: Windows NT, Linux vfat and mtools store a name
// typed all in lower case (per part) as its upper-case 8.3 name with these flags.
constexpr uint8_t kCaseLowerBase = 0x08;
constexpr uint8_t kCaseLowerExtension = 0x10;
// FAT tools take this flag for a slot that is no 8.3 entry.
constexpr uint8_t kCaseNotShort = 0x20;

// One decoded slot; slot bytes 13 to 21 are not carried, and byte 12 only
// one way: WriteDirEntry does not write it.
struct DirEntry {
    uint8_t name[8];
    uint8_t extension[3];
    uint8_t attribute;
    uint8_t caseFlags;   // byte 12 as read: the lower-case flags, and any other bits
    uint16_t time;
    uint16_t date;
    uint16_t firstCluster;
    uint32_t size;
};

struct VolumeFolder;   // volume/volume.h
struct Volume;

struct DirectoryCountValues {
    int32_t files;
    int32_t directories;
    int32_t freeBytes;
    int32_t totalBytes;
};

// Slots outside the buffer read as an end marker and are never written.
DirEntry ReadDirEntry(const VolumeFolder* dir, int slot);
// Bytes 12 to 21 of the slot keep what they held: a reused slot keeps a
// former entry's.
void WriteDirEntry(VolumeFolder* dir, const DirEntry& entry, int slot);
// Sets the lower-case flags in byte 12 of a slot to those of caseFlags, its
// other bits as they are. Operations that name an entry anew call it, so
// that a reused slot does not show the new name in a former entry's case.
void WriteCaseFlags(VolumeFolder* dir, int slot, uint8_t caseFlags);
// Gives the entry another 8.3 name (8 name and 3 extension bytes); the
// lower-case flags belong to the old name and go with it.
void SetEntryName(DirEntry* entry, const uint8_t name11[11]);
void LoadDirectory(VolumeFolder* dir, int firstCluster);
void ReleaseDirectory(VolumeFolder* dir);
VolumeResult WriteDirectoryBack(VolumeFolder* dir);  // kVolumeOk, or kVolumeWriteFailed when any write failed
// The same with the pending free marks in place of the entries they hold back.
VolumeResult WriteDirectoryHoldingBack(VolumeFolder* dir);
// The image sector that holds a slot of the current directory. 0 found, 1 none.
int SlotSector(VolumeFolder* dir, int slot, uint32_t* sector);
// Writes only the sector that holds a slot, with firstByte as the slot's first
// byte; the buffer is not changed, and a sector absent from the image is left
// absent. kVolumeOk, or kVolumeWriteFailed: failed or no such slot.
VolumeResult WriteSlotSector(VolumeFolder* dir, int slot, uint8_t firstByte);
// New entries whose flush is deferred: every directory sector written before
// it shows them with their free mark (0x00 or 0xE5), not as they are in memory.
void AddPendingFreeMark(VolumeFolder* dir, int slot, uint8_t freeMark);
void ClearPendingFreeMarks(VolumeFolder* dir);
bool HasPendingFreeMarks(VolumeFolder* dir);
// Puts the pending free marks into bytes, which hold the slotCount slots from firstSlot on.
void ApplyPendingFreeMarks(VolumeFolder* dir, int firstSlot, int slotCount, uint8_t* bytes);
// True when the host's disk could take a slot's first cluster without its
// size: a host sector boundary of the image file falls between the two.
bool SlotSwitchCanTear(VolumeFolder* dir, int slot);
// kVolumeOk, kVolumeNoSpace (no free cluster, or no memory), or kVolumeNoSlot
// (the root, which never grows).
VolumeResult ExtendDirectory(VolumeFolder* dir, int firstCluster);
int FindClusterForNewData(VolumeFolder* dir, int from = 2);  // lowest free cluster from from on
                                                     // outside the current directory, 0 when none
DirectoryCountValues DirectoryCounts(const VolumeFolder* dir);
// Loads the folder of slot (a folder entry, ".." included) into dir.
VolumeResult EnterDirectory(VolumeFolder* dir, int slot);
// Loads the parent, through the first ".." entry; kVolumeNotFound in the root.
VolumeResult GoUp(VolumeFolder* dir);

bool IsDotEntry(const DirEntry& entry);     // "." followed by spaces
bool IsDotDotEntry(const DirEntry& entry);  // ".." followed by spaces
// A slot that holds an entry: not the end, not deleted, not a long-name slot.
bool IsLiveEntry(const DirEntry& entry);
bool IsLiveSlot(const uint8_t* slot);       // the same, on the 32 slot bytes
// The volume label: its bit without the directory bit (the directory bit wins).
bool IsVolumeLabelEntry(const DirEntry& entry);
bool IsVolumeLabelAttribute(uint8_t attribute);
// A file or folder of the user: a live entry other than ".", ".." and the
// volume label. What paths name, listings of files offer and commands act on.
bool IsUserEntry(const DirEntry& entry);
bool IsUserFile(const DirEntry& entry);     // a user entry that is no folder
