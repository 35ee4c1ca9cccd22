// Cell texts, display names and the status line.
#include "volume/entry_text.h"

#include <cstdio>
#include <cstring>

void DisplayNameBytes(const DirEntry& e, char name[8])
{
    std::memcpy(name, e.name, 8);
    // FAT stores a leading 0xE5 (a double-byte lead byte) as 0x05, since 0xE5 marks deleted slots.
    if (e.name[0] == kSlotKanjiE5) name[0] = static_cast<char>(kSlotDeleted);
}

/* Name, dot and extension; the 8 stored bytes alone without extensions or without one. */
void FormatDisplayName(const DirEntry& e, bool showExtensions, char out[13])
{
    char name[8];
    DisplayNameBytes(e, name);
    if (!showExtensions || e.extension[0] == ' ') {
        std::memcpy(out, name, 8);
        out[8] = '\0';
        return;
    }
    int n = 0;
    while (n < 8 && name[n] != ' ') {
        out[n] = name[n];
        ++n;
    }
    out[n++] = '.';
    std::memcpy(out + n, e.extension, 3);
    out[n + 3] = '\0';
}

void FormatEntryCells(const DirEntry& e, int slot, bool showExtensions, EntryCells* cells)
{
    std::snprintf(cells->text[kColumnNumber], kCellTextSize, "%d", slot);
    FormatDisplayName(e, showExtensions, cells->text[kColumnName]);
    if (e.extension[0] == ' ') {
        std::strcpy(cells->text[kColumnExtension], "    ");
    } else {
        cells->text[kColumnExtension][0] = '.';
        std::memcpy(cells->text[kColumnExtension] + 1, e.extension, 3);
        cells->text[kColumnExtension][4] = '\0';
    }
    if (e.attribute & kAttrDirectory)
        std::strcpy(cells->text[kColumnSize], "<DIR>");
    else if (e.attribute & kAttrVolumeLabel)
        std::strcpy(cells->text[kColumnSize], "<VOL>");
    else
        std::snprintf(cells->text[kColumnSize], kCellTextSize, "%lu", static_cast<unsigned long>(e.size));
    // No field is range-checked: a zero date shows as 1980/00/00.
    std::snprintf(cells->text[kColumnStamp], kCellTextSize, "%04d/%02d/%02d %02d:%02d:%02d",
                  ((e.date >> 9) & 0x7F) + 1980, (e.date >> 5) & 0x0F, e.date & 0x1F,
                  (e.time >> 11) & 0x1F, (e.time >> 5) & 0x3F, (e.time & 0x1F) * 2);
}

static bool IsLabelEntry(const DirEntry& e)
{
    return IsVolumeLabelEntry(e) && e.attribute != kAttrLongName;
}

// ASCII letters to lower case. The second byte of a double-byte character
// may hold a letter's code ("ア" is 83 41) and stays.
static void LowerLetters(char* bytes, size_t size)
{
    for (size_t i = 0; i < size; ++i) {
        if (IsLeadByte(static_cast<uint8_t>(bytes[i])) && i + 1 < size) {
            ++i;
            continue;
        }
        if (bytes[i] >= 'A' && bytes[i] <= 'Z') bytes[i] = static_cast<char>(bytes[i] + 0x20);
    }
}

// The bytes up to the first space, lowered when asked.
static std::string NamePart(const char* bytes, size_t size, bool lower)
{
    size_t length = 0;
    while (length < size && bytes[length] != ' ') ++length;
    std::string part(bytes, length);
    if (lower) LowerLetters(&part[0], part.size());
    return part;
}

void ShownNameParts(const DirEntry& e, std::string* base, std::string* extension)
{
    char name[8];
    DisplayNameBytes(e, name);
    if (IsLabelEntry(e)) {
        // A label is one text of 11 bytes, inner spaces included ("WORK DISK").
        base->assign(name, 8);
        base->append(reinterpret_cast<const char*>(e.extension), 3);
        while (!base->empty() && base->back() == ' ') base->pop_back();
        extension->clear();
        return;
    }
    *base = NamePart(name, 8, (e.caseFlags & kCaseLowerBase) != 0);
    *extension = NamePart(reinterpret_cast<const char*>(e.extension), 3, (e.caseFlags & kCaseLowerExtension) != 0);
}

void FormatShownCells(const DirEntry& e, int slot, EntryCells* cells)
{
    FormatEntryCells(e, slot, true, cells);
    std::string base, extension;
    ShownNameParts(e, &base, &extension);
    std::string name = extension.empty() ? base : base + "." + extension;
    std::snprintf(cells->text[kColumnName], kCellTextSize, "%s", name.c_str());
    if (IsLabelEntry(e))
        std::strcpy(cells->text[kColumnExtension], "    ");
    else if (e.caseFlags & kCaseLowerExtension)
        LowerLetters(cells->text[kColumnExtension] + 1, 3);
}

void FormatStatusLine(const DirectoryCountValues& c, char* out, size_t outSize)
{
    std::snprintf(out, outSize, "%ld Files %ld Directorys Free:%ld Total:%ld", static_cast<long>(c.files),
                  static_cast<long>(c.directories), static_cast<long>(c.freeBytes),
                  static_cast<long>(c.totalBytes));
}
