// Finding entries by the names users type, and walking paths inside the
// image. Names are code page 932 bytes; ASCII letters match without case.
#pragma once

#include <string>
#include <vector>

#include "volume/directory.h"

// The shown name of an entry: the name up to its first space, then '.' and
// the extension up to its first space when there is one (0x05 shown as 0xE5).
std::string ShownName(const DirEntry& entry);
// ASCII letters compare without case; a double-byte character as it stands.
bool SameShownName(const std::string& a, const std::string& b);
// The slots a listing shows, in slot order: live entries but long-name slots.
std::vector<int> ShownSlots();
// The entry's long name as UTF-8, when long-name slots with a valid sequence
// and checksum stand in front of it. 0 has one, 1 none.
int LongNameOf(int slot, std::string* utf8);
// Slot of the entry called name (code page 932) in the current directory:
// its shown 8.3 name, or its long name when code page 932 holds that
// exactly; ASCII letters without case. -1 when there is none.
int FindShownEntry(const std::string& name);
// Enters one path component from the current directory: "." stays, ".."
// goes up (to the root when it names no data cluster), a name enters that
// folder. 0 entered, 1 no such folder (nothing changed).
int EnterPathComponent(const std::string& name);
// The folders from the root down to the current directory, by the names a
// listing shows, found by walking up through "..": the current directory is
// the root afterwards. 0 named; 1 a folder could not be found in its parent
// (names is then empty).
int LeaveToRootNamingPath(std::vector<std::string>* names);
