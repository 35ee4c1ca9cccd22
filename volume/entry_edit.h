// Changing entries in place, and reading a file's bytes: attributes, the
// volume label, the contents of a file.
#pragma once

#include "volume/volume.h"

struct VolumeFolder;   // volume/volume.h
struct Volume;

#include <cstdint>
#include <string>
#include <vector>

#include "volume/directory.h"

// The attribute bits a user may set and clear: read-only, hidden, system, archive.
constexpr uint8_t kUserAttributes = kAttrReadOnly | kAttrHidden | kAttrSystem | kAttrArchive;

// Sets and clears attribute bits (only those of kUserAttributes) of the
// entry in slot, in one sector write.
VolumeResult SetEntryAttributes(VolumeFolder* dir, int slot, uint8_t set, uint8_t clear);

// Sets the entry's time stamp (DOS date and time words), in one sector write.
VolumeResult SetEntryStamp(VolumeFolder* dir, int slot, uint16_t dosDate, uint16_t dosTime);

// The entry's access date (DOS date word, bytes 18-19 of the slot), 0 where
// none was kept; FAT keeps no time of day for it.
uint16_t EntryAccessDate(const VolumeFolder* dir, int slot);
// Sets the time stamp (when dosDate and dosTime are given) and the access
// date (when accessDate is), in one sector write; none when nothing changes.
VolumeResult SetEntryDates(VolumeFolder* dir, int slot, const uint16_t* dosDate, const uint16_t* dosTime,
                           const uint16_t* accessDate);

// The label entry of the root directory (which must be current). 0 found, 1 none.
int ReadVolumeLabel(VolumeFolder* dir, uint8_t label11[11]);
// The label field of the boot sector. 0 there (an extended boot record), 1 not.
int ReadBootLabel(Volume* vol, uint8_t label11[11]);
// The volume serial number of the boot sector (bytes 39-42). 0 there (an
// extended boot record: 0x29 at byte 38), 1 not.
int ReadBootSerial(Volume* vol, uint32_t* serial);
// The volume's label as lists show it: the root's label entry, else the
// boot sector's field unless that holds "NO NAME" or blanks; its 11 bytes
// (code page 932) without trailing spaces. Any directory may be current,
// and is current again afterwards. 0 the volume has one, 1 none.
int ShownVolumeLabel(VolumeFolder* dir, std::string* label);
// Sets the label: the root's label entry (made when there is none) and, when
// the boot sector is in the image with an extended boot record, its label
// field. The root must be current.
VolumeResult SetVolumeLabel(VolumeFolder* dir, const uint8_t label11[11]);

// A file's bytes, read along its chain up to its size. 0 read whole, 1 the
// chain ends early or a sector cannot be read (out holds what was read).
int ReadEntryBytes(Volume* vol, const DirEntry& entry, std::vector<uint8_t>* out);
