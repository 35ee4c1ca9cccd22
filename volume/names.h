// The FAT name rules, each in one place: 8.3 names in code page 932, long
// names in UTF-16, the short alias of a long name, and the long-name slots
// that carry a long name before its 8.3 entry.
//
// A name that is no valid 8.3 name, or whose case a plain 8.3 entry cannot
// keep, gets long-name slots and a short alias made the usual way: the first
// characters of the name upper-cased, invalid characters replaced by '_',
// then ~1, ~2, ... until no other entry of the directory has it; a name that
// is a valid 8.3 name but for its case keeps that name as its alias while it
// is free. So "readme.txt" is stored as the long name with the alias
// README.TXT, "Long File.txt" with LONGFI~1.TXT, and "README.TXT" is a plain
// 8.3 entry.
#pragma once

struct VolumeFolder;   // volume/volume.h
struct Volume;

#include <cstddef>
#include <cstdint>

#include "host/result.h"

constexpr size_t kMaxLongNameUnits = 255;   // UTF-16 units of a long name
constexpr int kLongNameUnitsPerSlot = 13;
constexpr int kMaxLongNameSlots = 20;       // 255 units need 20 slots
// Offsets inside a long-name slot.
constexpr int kLongOrder = 0;        // sequence number 1-20, kLongLastMark on the slot stored first
constexpr int kLongUnits1 = 1;       // units 1-5
constexpr int kLongAttribute = 11;   // always kAttrLongName
constexpr int kLongType = 12;        // 0 for a name
constexpr int kLongChecksum = 13;    // LongNameChecksum of the 8.3 entry's 11 bytes
constexpr int kLongUnits2 = 14;      // units 6-11
constexpr int kLongCluster = 26;     // always 0
constexpr int kLongUnits3 = 28;      // units 12-13
constexpr uint8_t kLongLastMark = 0x40;
constexpr uint8_t kLongSequenceMask = 0x1F;

// ---- 8.3 names (code page 932 bytes) ----

// Second byte of a double-byte character of code page 932 (40-7E, 80-FC).
bool IsTrailByte(uint8_t b);
// Bytes that no 8.3 name holds: control bytes, 0x7F and "*+,/:;<=>?[\]|.
// The dot and the space are rules of their own (see IsValidShortName).
bool IsForbiddenNameByte(uint8_t b);
// A name typed as NAME.EXT fits an 8.3 entry: a base of 1-8 bytes and, after
// one dot, an extension of 1-3; a double-byte character counts two bytes and
// stays whole in its part; no forbidden byte and no space (FAT's fields may
// hold inner spaces, but a name with one is given a long name, as Windows
// does); "." and ".." are not names. Case is not looked at.
bool IsValidShortName(const uint8_t* name, size_t length);
// No single-byte a-z: a plain 8.3 entry, stored upper case, keeps the name as
// it is. The second byte of a double-byte character is no letter.
bool ShortNameKeepsCase(const uint8_t* name, size_t length);
// The 11 bytes of a stored 8.3 entry are a valid name: the first byte no
// space, double-byte characters whole within their field, no forbidden byte,
// no dot, no lower case. A leading 0x05 stands for 0xE5.
bool IsValidEntryName(const uint8_t name11[11]);
// Makes name11 a name IsValidEntryName takes: each byte it refuses becomes
// '_' (a leading space too), a lower-case letter upper case; double-byte
// characters stay. The number of bytes changed.
int MendEntryName(uint8_t name11[11]);
// Single-byte a-z become A-Z, in place; double-byte characters are not changed.
void UpperCaseImageName(uint8_t* name, size_t length);
// The 11 bytes of an 8.3 entry for a name that IsValidShortName accepts,
// upper-cased, a leading 0xE5 stored as 0x05. kVolumeOk made, kVolumeBadName
// no valid 8.3 name.
VolumeResult ShortEntryName(const uint8_t* name, size_t length, uint8_t name11[11]);

// ---- Long names (UTF-16 units) ----

// Control characters and "*/:<>?\|: never in a long name.
bool IsForbiddenLongNameUnit(uint16_t unit);
// Units left once trailing dots and spaces are dropped, as Windows drops them
// from any name it is given ("a.txt. " is "a.txt", "..." is empty). Callers
// trim a name before they check or store it.
size_t TrimLongName(const uint16_t* units, size_t count);
// Whether a trimmed name may be stored as a long name: kVolumeOk, else
// kVolumeNameEmpty (no units, "." or ".."), kVolumeNameTooLong (more than
// kMaxLongNameUnits), kVolumeBadName (a control character or one of
// "*/:<>?\|, or a trailing dot or space: TrimLongName has not been applied).
VolumeResult CheckLongName(const uint16_t* units, size_t count);
// The same trim on a name typed as UTF-8: its bytes once trailing dots and
// spaces are dropped, so that "abc." finds and names what "abc" does.
size_t TrimUtf8Name(const char* utf8, size_t length);
bool IsValidLongName(const uint16_t* units, size_t count);  // CheckLongName is kVolumeOk

// UTF-8 of UTF-16 units, zero-terminated, cut before a character that does
// not fit outSize. A surrogate without its partner becomes '_'. Returns the
// bytes written without the zero.
size_t Utf16ToUtf8(const uint16_t* units, size_t count, char* out, size_t outSize);
// UTF-16 units of UTF-8 text. kVolumeOk converted (*count units), kVolumeBadName
// invalid UTF-8 (a stray or missing continuation byte, an overlong form, a
// surrogate, a value above 10FFFF), kVolumeNameTooLong more units than unitSize.
VolumeResult Utf8ToUtf16(const char* text, size_t length, uint16_t* units, size_t unitSize, size_t* count);
// Code page 932 bytes of a long name, through the host layer: a character
// that code page 932 cannot hold becomes '_' and clears *exact. Stops before
// a character that does not fit outSize. Returns the bytes written.
size_t LongNameToImageBytes(const uint16_t* units, size_t count, uint8_t* out, size_t outSize, bool* exact);
// A trimmed, valid long name needs long-name slots: code page 932 cannot
// hold it exactly, it is no valid 8.3 name, or it has lower case. (New
// entries also take one for a character HasSignTrailByte finds.)
bool NeedsLongName(const uint16_t* units, size_t count);

// ---- The short alias, step by step (code page 932 bytes) ----

// Leading dots and spaces, which an alias drops: the count of such bytes.
size_t LeadingDotsAndSpaces(const uint8_t* name, size_t length);
// Position of the dot that starts the extension (the last one outside a
// double-byte character); length when there is none.
size_t ExtensionDot(const uint8_t* name, size_t length);
// Copies name to out without dots and spaces. Returns the bytes kept.
size_t DropDotsAndSpaces(const uint8_t* name, size_t length, uint8_t* out);
// A double-byte character whose second byte is one of [ \ ] |: valid in
// code page 932, but FAT tools that read names byte by byte (fsck.fat
// among them) take it for that sign and rename the entry. New names avoid
// such characters in their 8.3 part; the long name keeps them.
bool HasSignTrailByte(const uint8_t* name, size_t length);
// In place, '_' for each byte an 8.3 name cannot hold: forbidden bytes
// (among them + , ; = [ ] that long names allow), spaces, dots and a lead
// byte without a trail byte; one '_' for a double-byte character that
// HasSignTrailByte finds. Other double-byte characters stay. Returns the
// new length.
size_t ReplaceInvalidShortBytes(uint8_t* name, size_t length);
// Longest start of name of at most limit bytes that splits no double-byte character.
size_t FitImageBytes(const uint8_t* name, size_t length, size_t limit);
// Base and extension of the alias before a tail is added: leading dots and
// spaces dropped, split at the extension dot, dots and spaces dropped,
// upper-cased, invalid bytes replaced, each cut to its field (8 and 3
// bytes). kVolumeOk made, kVolumeBadName nothing is left of the base.
VolumeResult AliasBasis(const uint8_t* name, size_t length, uint8_t base[8], size_t* baseLength, uint8_t ext[3],
                        size_t* extLength);
// The 11 bytes of base~number.ext: the base cut to leave room for the tail,
// a leading 0xE5 stored as 0x05. kVolumeOk made, kVolumeBadName number out of
// 1-999999.
VolumeResult AliasWithTail(const uint8_t* base, size_t baseLength, const uint8_t* ext, size_t extLength, int number,
                           uint8_t name11[11]);
// 8.3 bytes DOS reads as a device whatever the extension: CON, PRN, AUX,
// NUL, COM1-COM9, LPT1-LPT9 and CLOCK$ as the base. Stored as an 8.3 name,
// such a file could not be opened under DOS; new names never take one.
bool IsDeviceName(const uint8_t name11[11]);
// The alias of a long name given in code page 932 bytes: the name itself,
// upper-cased, when it is a valid 8.3 name that none of the count names in
// existing carries and no device name; else the first of ~1, ~2, ... that
// none carries. kVolumeOk made, kVolumeBadName no alias can be made (nothing
// left of the name, or every tail taken).
VolumeResult MakeShortAliasAmong(const uint8_t* name, size_t length, const uint8_t (*existing)[11], size_t count,
                                 uint8_t name11[11]);
// The same, with plain false when the bytes are not the whole name (a
// character code page 932 cannot hold became '_'): the alias then always
// takes a tail, so that it never passes for the name itself, as Linux vfat
// and Windows make it.
VolumeResult MakeShortAliasFrom(const uint8_t* name, size_t length, bool plain, const uint8_t (*existing)[11], size_t count,
                                uint8_t name11[11]);
// The alias against the live 8.3 entries of the current directory but the
// one in slot skip (-1: none), so that an entry renamed in its folder may keep its own.
VolumeResult MakeShortAlias(VolumeFolder* dir, const uint8_t* name, size_t length, uint8_t name11[11]);
VolumeResult MakeShortAliasSkipping(VolumeFolder* dir, const uint8_t* name, size_t length, bool plain, int skip,
                                    uint8_t name11[11]);

// ---- Long-name slots ----

// The sum that ties long-name slots to their 8.3 entry: rotate right, add the next byte.
uint8_t LongNameChecksum(const uint8_t name11[11]);
// Slots that a long name of count units takes.
int LongNameSlotCount(size_t count);
// The long-name slots of a name and its entry's 11 bytes, in the order they
// lie before the entry (the last part first, marked kLongLastMark). A name
// that does not fill its last slot ends with 0x0000, then 0xFFFF fills it.
// Returns the number of slots, 0 when the name is empty or too long.
int BuildLongNameSlots(const uint16_t* units, size_t count, const uint8_t name11[11],
                       uint8_t slots[kMaxLongNameSlots][32]);

// The long name of the 8.3 entry at slot among slotCount 32-byte slots: the
// slots just before it, read backwards, must carry the attribute 0x0F, type 0,
// first cluster 0, its checksum and the numbers 1, 2, ... n, the last marked
// kLongLastMark; the name ends in the last one. units holds the name (up to
// kMaxLongNameUnits) and *count its length, *firstSlot the run's first slot.
// kVolumeOk, or kVolumeNotFound: no slot run, or a run that fails a check.
VolumeResult GatherLongNameAmong(const uint8_t* slots, int slotCount, int slot, uint16_t units[kMaxLongNameUnits],
                                 size_t* count, int* firstSlot);
// The same in the current directory.
VolumeResult GatherLongName(const VolumeFolder* dir, int slot, uint16_t units[kMaxLongNameUnits], size_t* count, int* firstSlot);

// ---- A new entry's names ----

// The names a new entry gets for the name a user gave: a plain 8.3 entry, or
// a long name with its alias.
struct EntryNames {
    uint8_t name11[11];                  // the 8.3 entry's bytes, as stored (the alias once made)
    uint16_t units[kMaxLongNameUnits];   // the long name, trimmed
    size_t count;                        // its units; 0 for a plain 8.3 entry
    uint8_t bytes[2 * kMaxLongNameUnits];  // the name in code page 932, '_' for what it cannot hold
    size_t byteCount;
    bool exact;  // bytes hold the whole name; else only the long name finds an entry by it
};

// The names for UTF-8 text: trailing dots and spaces dropped; a valid
// upper-case 8.3 name without a character HasSignTrailByte finds, and no
// device name (IsDeviceName), is stored as it is; any other name gets a
// long name (count > 0) whose alias AssignAlias makes in the directory it
// goes to. Any character a long name holds is taken (UTF-16, a surrogate
// pair for one beyond FFFF); the alias has '_' for what code page 932
// cannot hold. kVolumeOk made; kVolumeNameEmpty (nothing, or nothing but
// dots and spaces, or "." or ".."), kVolumeNameTooLong (more than
// kMaxLongNameUnits UTF-16 units), kVolumeBadName (a character FAT forbids
// in names, or invalid UTF-8).
VolumeResult MakeEntryNames(const char* utf8, size_t length, EntryNames* names);
// MakeEntryNames for a name that is stored as given or not at all: trailing
// dots or spaces, which MakeEntryNames drops, make it kVolumeBadName ("."
// and ".." stay kVolumeNameEmpty).
VolumeResult MakeExactEntryNames(const char* utf8, size_t length, EntryNames* names);
// The 8.3 name of a plain entry, without a long name.
void PlainEntryNames(const uint8_t name11[11], EntryNames* names);
// name11 of a long name: its alias among the live entries of the current
// directory. kVolumeOk made, kVolumeBadName every alias is taken.
VolumeResult AssignAlias(VolumeFolder* dir, EntryNames* names);
// The same, the entry in slot skip not counted: a rename within its folder
// keeps its own 8.3 name when the new name's alias is that name.
VolumeResult AssignAliasSkipping(VolumeFolder* dir, EntryNames* names, int skip);
