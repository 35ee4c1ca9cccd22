// The texts that show an entry and the volume: the five list cells, the
// display name and the status line. Shared by the window and the command line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "volume/directory.h"

constexpr int kCellTextSize = 32;   // every cell text fits, with its terminating zero
constexpr int kStatusTextSize = 128;

enum EntryColumn { kColumnNumber = 0, kColumnName, kColumnExtension, kColumnSize, kColumnStamp, kColumnCount };

struct EntryCells {
    char text[kColumnCount][kCellTextSize];
};

// First byte of a double-byte character of code page 932: the next byte belongs to it.
inline bool IsLeadByte(uint8_t b)
{
    return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC);
}

// The 8 name bytes as shown: a stored 0x05 in the first byte stands for 0xE5.
void DisplayNameBytes(const DirEntry& entry, char name[8]);
void FormatDisplayName(const DirEntry& entry, bool showExtensions, char out[13]);
void FormatEntryCells(const DirEntry& entry, int slot, bool showExtensions, EntryCells* cells);
// The 8.3 name as Windows, Linux and mtools show it (the window program
// shows the stored bytes): the base and the extension each up to its first
// space, in lower case where the entry's lower-case flags say so (ASCII
// letters only; a double-byte character stays as it is); a volume label is
// its 11 bytes without trailing spaces, with no extension.
void ShownNameParts(const DirEntry& entry, std::string* base, std::string* extension);
// FormatEntryCells with extensions shown, the name and extension cells as ShownNameParts gives them.
void FormatShownCells(const DirEntry& entry, int slot, EntryCells* cells);
void FormatStatusLine(const DirectoryCountValues& counts, char* out, size_t outSize);
