// FAT name rules: 8.3 names, long names, short aliases and long-name slots.
#include "volume/names.h"

#include <cstring>
#include <vector>

#include "host/host.h"
#include "image/byte_order.h"
#include "volume/directory.h"
#include "volume/entry_text.h"
#include "volume/volume.h"

// Turns a name given as UTF-8 into what a FAT directory stores, and reads stored long names back.
// A new name goes through MakeEntryNames, which settles on a plain 8.3 entry or a long name; for a
// long name AssignAlias then picks a free alias in the target folder. BuildLongNameSlots comes
// after that, because its checksum covers the final 11 bytes. GatherLongName goes the other way,
// from an 8.3 entry back through the slots before it. Nothing is kept between calls: results land
// in the caller's buffers. Scans over code page 932 bytes must start at the first byte of a
// character, since a trail byte can equal a letter or a sign.
bool IsTrailByte(uint8_t b)
{
    return b >= 0x40 && b <= 0xFC && b != 0x7F;
}

/* True for a lead byte whose trail byte follows within length: one double-byte character. */
static bool DoubleByteAt(const uint8_t* name, size_t i, size_t length)
{
    // The length test comes before name[i + 1] is read, so a lead byte at the very end is not
    // paired and nothing past the name is touched.
    return IsLeadByte(name[i]) && i + 1 < length && IsTrailByte(name[i + 1]);
}

bool IsForbiddenNameByte(uint8_t b)
{
    // Bytes from 80 up pass this test, so a caller that cares about a lead byte without its trail
    // byte has to look for that itself.
    return b < 0x20 || b == 0x7F || std::strchr("\"*+,/:;<=>?[\\]|", b) != nullptr;
}

// One pass counts the bytes of base and extension separately, and the lengths are judged at the
// end. "README.TXT" counts 6 and 3 and passes; "A.B.C" fails at its second dot.
bool IsValidShortName(const uint8_t* name, size_t length)
{
    size_t baseLength = 0, extLength = 0;
    bool inExtension = false;
    size_t i = 0;
    while (i < length) {
        size_t* part = inExtension ? &extLength : &baseLength;
        uint8_t b = name[i];
        if (IsLeadByte(b)) {
            // A lead byte at the end of the name, or before a byte that cannot follow it, makes
            // the whole name invalid; it is not counted as a single byte.
            if (!DoubleByteAt(name, i, length)) return false;
            *part += 2;
            i += 2;
            continue;
        }
        if (b == '.') {
            if (inExtension) return false;
            inExtension = true;
        } else if (b == ' ' || IsForbiddenNameByte(b)) {
            return false;
        } else {
            ++*part;
        }
        ++i;
    }
    // An empty base refuses ".TXT". Once a dot was seen the extension needs at least one byte, so
    // "README." is refused while "README" passes.
    if (baseLength < 1 || baseLength > 8) return false;
    return !inExtension || (extLength >= 1 && extLength <= 3);
}

bool ShortNameKeepsCase(const uint8_t* name, size_t length)
{
    for (size_t i = 0; i < length; ++i) {
        if (DoubleByteAt(name, i, length)) {
            ++i;
            continue;
        }
        if (name[i] >= 'a' && name[i] <= 'z') return false;
    }
    return true;
}

int MendEntryName(uint8_t name11[11])
{
    int mended = 0;
    // Only the first byte may not be a space. Spaces further on are the padding of the two fields
    // and pass through the loop below unchanged.
    if (name11[0] == ' ') {
        name11[0] = '_';
        ++mended;
    }
    for (int i = 0; i < 11; ++i) {
        uint8_t b = name11[i];
        // 0x05 stands for a leading 0xE5, the lead byte of a double-byte character.
        if (i == 0 && b == kSlotKanjiE5) {
            // 0x05 would otherwise count as a forbidden control byte. When a trail byte follows,
            // it is stepped over as well, so that one in the range of a-z is not taken for a
            // letter and changed.
            if (IsTrailByte(name11[1])) ++i;
            continue;
        }
        // Base and extension are separate fields: a lead byte at index 7 must not pair with index
        // 8, which is the first byte of the extension.
        size_t fieldEnd = i < 8 ? 8 : 11;
        if (DoubleByteAt(name11, i, fieldEnd)) {
            ++i;
            continue;
        }
        // A stored entry has no dot between its fields, the split at byte 8 being implied, so a
        // dot found here is as wrong as a forbidden byte.
        if (IsForbiddenNameByte(b) || b == '.') {
            name11[i] = '_';
            ++mended;
        } else if (b >= 'a' && b <= 'z') {
            name11[i] = static_cast<uint8_t>(b - 'a' + 'A');
            ++mended;
        }
    }
    return mended;
}

bool IsValidEntryName(const uint8_t name11[11])
{
    // Mending a copy and asking whether anything changed keeps this check and MendEntryName in
    // step: a rule added there applies here too, and the caller's bytes stay as they are.
    uint8_t copy[11];
    std::memcpy(copy, name11, 11);
    return MendEntryName(copy) == 0;
}

void UpperCaseImageName(uint8_t* name, size_t length)
{
    for (size_t i = 0; i < length; ++i) {
        if (DoubleByteAt(name, i, length)) {
            ++i;  // the second byte may be 61-7A and is no letter
            continue;
        }
        if (name[i] >= 'a' && name[i] <= 'z') name[i] = static_cast<uint8_t>(name[i] - 'a' + 'A');
    }
}

VolumeResult ShortEntryName(const uint8_t* name, size_t length, uint8_t name11[11])
{
    // This check guards the copies below: it limits the base to 8 bytes and the extension to 3,
    // and since it lets one dot through at most, ExtensionDot finds that very dot.
    if (!IsValidShortName(name, length)) return kVolumeBadName;
    std::memset(name11, ' ', 11);
    size_t dot = ExtensionDot(name, length);
    std::memcpy(name11, name, dot);
    if (dot < length) std::memcpy(name11 + 8, name + dot + 1, length - dot - 1);
    UpperCaseImageName(name11, 8);
    UpperCaseImageName(name11 + 8, 3);
    // 0xE5 in the first byte would mark the slot deleted; FAT stores 0x05 instead.
    if (name11[0] == kSlotDeleted) name11[0] = kSlotKanjiE5;
    return kVolumeOk;
}

// ---- Long names ----

bool IsForbiddenLongNameUnit(uint16_t unit)
{
    // strchr compares its argument as a char, so without the limit of 0x80 a unit such as 0x012A
    // would be cut to 0x2A and refused as '*'.
    return unit < 0x20 || (unit < 0x80 && std::strchr("\"*/:<>?\\|", unit) != nullptr);
}

// Looking at single bytes from the end is right for UTF-8, because the bytes of a multi-byte
// character are all 80 or higher and cannot look like a dot or a space.
size_t TrimUtf8Name(const char* utf8, size_t length)
{
    while (length > 0 && (utf8[length - 1] == '.' || utf8[length - 1] == ' ')) --length;
    return length;
}

size_t TrimLongName(const uint16_t* units, size_t count)
{
    while (count > 0 && (units[count - 1] == '.' || units[count - 1] == ' ')) --count;
    return count;
}

VolumeResult CheckLongName(const uint16_t* units, size_t count)
{
    if (count == 0) return kVolumeNameEmpty;
    // This has to come before the trim test, which would report "." and ".." as kVolumeBadName.
    // With one unit both comparisons look at the same dot.
    if ((count == 1 || count == 2) && units[0] == '.' && units[count - 1] == '.') return kVolumeNameEmpty;
    if (TrimLongName(units, count) != count) return kVolumeBadName;
    if (count > kMaxLongNameUnits) return kVolumeNameTooLong;
    for (size_t i = 0; i < count; ++i) {
        if (IsForbiddenLongNameUnit(units[i])) return kVolumeBadName;
    }
    return kVolumeOk;
}

bool IsValidLongName(const uint16_t* units, size_t count)
{
    return CheckLongName(units, count) == kVolumeOk;
}

static bool IsHighSurrogate(uint16_t u) { return u >= 0xD800 && u <= 0xDBFF; }
static bool IsLowSurrogate(uint16_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

/* Units of the character at units[i]: 2 for a surrogate pair, else 1; *codePoint its value, or '_' alone. */
static size_t CharacterAt(const uint16_t* units, size_t i, size_t count, uint32_t* codePoint, bool* whole)
{
    // A pair gives 10 bits from each half: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 =
    // 0x1F600. A high surrogate as the last unit counts as lone, and *whole tells the caller that
    // '_' stands in for something else.
    uint16_t u = units[i];
    *whole = true;
    if (IsHighSurrogate(u) && i + 1 < count && IsLowSurrogate(units[i + 1])) {
        *codePoint = 0x10000 + ((static_cast<uint32_t>(u) - 0xD800) << 10) + (units[i + 1] - 0xDC00);
        return 2;
    }
    if (IsHighSurrogate(u) || IsLowSurrogate(u)) {
        *codePoint = '_';
        *whole = false;
        return 1;
    }
    *codePoint = u;
    return 1;
}

/* UTF-8 bytes of one code point; returns their number (1-4). */
static size_t EncodeUtf8(uint32_t c, char out[4])
{
    // Each byte after the first carries 6 bits of the value. U+3042 takes the three-byte form: E3,
    // 81, 82.
    if (c < 0x80) {
        out[0] = static_cast<char>(c);
        return 1;
    }
    if (c < 0x800) {
        out[0] = static_cast<char>(0xC0 | (c >> 6));
        out[1] = static_cast<char>(0x80 | (c & 0x3F));
        return 2;
    }
    if (c < 0x10000) {
        out[0] = static_cast<char>(0xE0 | (c >> 12));
        out[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out[2] = static_cast<char>(0x80 | (c & 0x3F));
        return 3;
    }
    out[0] = static_cast<char>(0xF0 | (c >> 18));
    out[1] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out[2] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out[3] = static_cast<char>(0x80 | (c & 0x3F));
    return 4;
}

size_t Utf16ToUtf8(const uint16_t* units, size_t count, char* out, size_t outSize)
{
    // With no room even for the terminating zero nothing is written, so out is then not a
    // terminated string.
    if (outSize == 0) return 0;
    size_t written = 0;
    size_t i = 0;
    while (i < count) {
        uint32_t c;
        bool whole;
        size_t used = CharacterAt(units, i, count, &c, &whole);
        char bytes[4];
        size_t n = EncodeUtf8(c, bytes);
        // The extra 1 keeps room for the zero. Stopping before the whole character, not within it,
        // leaves valid UTF-8 when the text is cut.
        if (written + n + 1 > outSize) break;
        std::memcpy(out + written, bytes, n);
        written += n;
        i += used;
    }
    out[written] = '\0';
    return written;
}

// Decodes one character at a time and stops at the first fault. On failure *count holds the units
// written so far, so callers must go by the result and not by the count.
VolumeResult Utf8ToUtf16(const char* text, size_t length, uint16_t* units, size_t unitSize, size_t* count)
{
    const uint8_t* p = reinterpret_cast<const uint8_t*>(text);
    *count = 0;
    size_t i = 0;
    while (i < length) {
        uint8_t b = p[i];
        size_t n;
        uint32_t c, least;
        if (b < 0x80) {
            // n is the length of the sequence, c the bits of the first byte, and least the
            // smallest value that needs this length. C0, C1 and F5-FF can start no valid sequence
            // and fall to the last branch.
            n = 1, c = b, least = 0;
        } else if (b >= 0xC2 && b <= 0xDF) {
            n = 2, c = b & 0x1F, least = 0x80;
        } else if (b >= 0xE0 && b <= 0xEF) {
            n = 3, c = b & 0x0F, least = 0x800;
        } else if (b >= 0xF0 && b <= 0xF4) {
            n = 4, c = b & 0x07, least = 0x10000;
        } else {
            return kVolumeBadName;
        }
        // Checked before the continuation bytes are read, so a sequence cut off by the end of the
        // text fails without reading past it.
        if (i + n > length) return kVolumeBadName;
        for (size_t k = 1; k < n; ++k) {
            if ((p[i + k] & 0xC0) != 0x80) return kVolumeBadName;
            c = (c << 6) | (p[i + k] & 0x3F);
        }
        // least catches overlong forms that the first byte does not give away: E0 80 AF decodes to
        // 0x2F, below 0x800. F4 90 80 80 decodes to 0x110000 and fails the upper limit.
        if (c < least || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return kVolumeBadName;
        size_t need = c >= 0x10000 ? 2 : 1;
        if (*count + need > unitSize) return kVolumeNameTooLong;
        if (need == 2) {
            // The reverse of CharacterAt: 0x1F600 less 0x10000 is 0xF600, whose upper bits 0x3D
            // give D83D and whose lower ten bits 0x200 give DE00.
            units[(*count)++] = static_cast<uint16_t>(0xD800 + ((c - 0x10000) >> 10));
            units[(*count)++] = static_cast<uint16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
        } else {
            units[(*count)++] = static_cast<uint16_t>(c);
        }
        i += n;
    }
    return kVolumeOk;
}

size_t LongNameToImageBytes(const uint16_t* units, size_t count, uint8_t* out, size_t outSize, bool* exact)
{
    *exact = true;
    char* bytes = reinterpret_cast<char*>(out);
    // Most names convert whole; only a name with a character the code page lacks goes one by one.
    std::vector<char> utf8(4 * count + 1);
    size_t utf8Length = Utf16ToUtf8(units, count, utf8.data(), utf8.size());
    // Utf16ToUtf8 has already turned a lone surrogate into '_', which would convert without an
    // error and leave *exact true. Such a name must therefore take the slow way below, where the
    // replacement is noticed.
    bool pairedSurrogates = true;
    for (size_t i = 0; i < count && pairedSurrogates; ++i) {
        uint32_t c;
        i += CharacterAt(units, i, count, &c, &pairedSurrogates) - 1;
    }
    size_t written = 0;
    if (pairedSurrogates && HostUtf8ToImage(utf8.data(), utf8Length, bytes, outSize, &written) == 0) return written;

    // The failed attempt may have left a count or bytes behind, so the output starts again from
    // the beginning.
    written = 0;
    size_t i = 0;
    while (i < count) {
        uint32_t c;
        bool whole;
        size_t used = CharacterAt(units, i, count, &c, &whole);
        char character[4], image[4];
        size_t n = EncodeUtf8(c, character);
        size_t imageLength = 0;
        if (!whole || HostUtf8ToImage(character, n, image, sizeof image, &imageLength) != 0) {
            image[0] = '_';
            imageLength = 1;
            *exact = false;
        }
        // A character that no longer fits ends the output whole, so the bytes never stop between a
        // lead byte and its trail byte.
        if (written + imageLength > outSize) break;
        std::memcpy(bytes + written, image, imageLength);
        written += imageLength;
        i += used;
    }
    return written;
}

bool NeedsLongName(const uint16_t* units, size_t count)
{
    // Code page 932 takes at most two bytes for a UTF-16 unit.
    std::vector<uint8_t> bytes(2 * count + 1);
    bool exact;
    size_t n = LongNameToImageBytes(units, count, bytes.data(), bytes.size(), &exact);
    // exact has to be asked as well, because a name with replaced characters can look like a valid
    // 8.3 name once '_' stands in them.
    return !exact || !IsValidShortName(bytes.data(), n) || !ShortNameKeepsCase(bytes.data(), n);
}

// ---- The short alias ----

size_t LeadingDotsAndSpaces(const uint8_t* name, size_t length)
{
    size_t n = 0;
    while (n < length && (name[n] == '.' || name[n] == ' ')) ++n;
    return n;
}

// The last dot wins: in "a.tar.gz" the result is 5, so the extension is "gz". A dot as the last
// byte gives an empty extension.
size_t ExtensionDot(const uint8_t* name, size_t length)
{
    size_t dot = length;
    for (size_t i = 0; i < length; ++i) {
        if (DoubleByteAt(name, i, length)) {
            ++i;  // the second byte of a character is never a dot
            continue;
        }
        if (name[i] == '.') dot = i;
    }
    return dot;
}

size_t DropDotsAndSpaces(const uint8_t* name, size_t length, uint8_t* out)
{
    size_t kept = 0;
    for (size_t i = 0; i < length; ++i) {
        if (DoubleByteAt(name, i, length)) {
            out[kept++] = name[i++];
            out[kept++] = name[i];
            continue;
        }
        if (name[i] != '.' && name[i] != ' ') out[kept++] = name[i];
    }
    return kept;
}

static bool IsSignTrailByte(uint8_t b)
{
    // A character such as 83 5C is the case in point: its second byte is the code of the
    // backslash.
    return b == '[' || b == '\\' || b == ']' || b == '|';
}

bool HasSignTrailByte(const uint8_t* name, size_t length)
{
    for (size_t i = 0; i < length; ++i) {
        if (!DoubleByteAt(name, i, length)) continue;
        if (IsSignTrailByte(name[i + 1])) return true;
        ++i;
    }
    return false;
}

size_t ReplaceInvalidShortBytes(uint8_t* name, size_t length)
{
    // out never runs ahead of i, since each step writes at most as many bytes as it reads. That
    // makes the rewrite in place possible, and the name can only keep its length or shrink.
    size_t out = 0;
    for (size_t i = 0; i < length; ++i) {
        if (DoubleByteAt(name, i, length)) {
            if (IsSignTrailByte(name[i + 1])) {
                name[out++] = '_';
            } else {
                name[out++] = name[i];
                name[out++] = name[i + 1];
            }
            ++i;
            continue;
        }
        uint8_t b = name[i];
        name[out++] = (IsForbiddenNameByte(b) || b == ' ' || b == '.' || IsLeadByte(b)) ? '_' : b;
    }
    return out;
}

size_t FitImageBytes(const uint8_t* name, size_t length, size_t limit)
{
    size_t n = 0;
    while (n < length) {
        // With a limit of 8, seven single bytes followed by a double-byte character give 7: the
        // character would end at 9 and is left out whole.
        size_t step = DoubleByteAt(name, n, length) ? 2 : 1;
        if (n + step > limit) break;
        n += step;
    }
    return n;
}

VolumeResult AliasBasis(const uint8_t* name, size_t length, uint8_t base[8], size_t* baseLength, uint8_t ext[3],
                        size_t* extLength)
{
    // Leading dots go before the extension is looked for. Otherwise ".bashrc" would have an empty
    // base and the extension "bashrc"; this way the base is BASHRC and there is no extension.
    size_t skip = LeadingDotsAndSpaces(name, length);
    name += skip;
    length -= skip;
    size_t dot = ExtensionDot(name, length);
    std::vector<uint8_t> part(length + 1);

    // Spaces and dots are dropped, not replaced, so "Long File" gives LONGFILE. The cut to 8 bytes
    // comes last because replacing a double-byte character by one '_' makes room for more of the
    // name.
    size_t n = DropDotsAndSpaces(name, dot, part.data());
    UpperCaseImageName(part.data(), n);
    n = ReplaceInvalidShortBytes(part.data(), n);
    *baseLength = FitImageBytes(part.data(), n, 8);
    std::memcpy(base, part.data(), *baseLength);

    // The same steps for the extension, reusing the buffer now that the base has been copied out:
    // "jpeg" becomes JPE.
    n = dot < length ? DropDotsAndSpaces(name + dot + 1, length - dot - 1, part.data()) : 0;
    UpperCaseImageName(part.data(), n);
    n = ReplaceInvalidShortBytes(part.data(), n);
    *extLength = FitImageBytes(part.data(), n, 3);
    std::memcpy(ext, part.data(), *extLength);
    return *baseLength == 0 ? kVolumeBadName : kVolumeOk;
}

VolumeResult AliasWithTail(const uint8_t* base, size_t baseLength, const uint8_t* ext, size_t extLength, int number,
                           uint8_t name11[11])
{
    if (number < 1 || number > 999999) return kVolumeBadName;
    char tail[8];
    int tailLength = 0;
    tail[tailLength++] = '~';
    char digits[7];
    int digitCount = 0;
    // The digits come out lowest first and are then copied in reverse: 12 is collected as '2', '1'
    // and gives the tail ~12.
    for (int v = number; v > 0; v /= 10) digits[digitCount++] = static_cast<char>('0' + v % 10);
    while (digitCount > 0) tail[tailLength++] = digits[--digitCount];

    std::memset(name11, ' ', 11);
    // The tail takes its room from the base. LONGFILE with number 1 has a tail of 2 bytes, so 6
    // are kept and LONGFI~1 results; with number 10 it is LONGF~10. A double-byte character on the
    // edge is dropped whole, which leaves one more space of padding after the tail.
    size_t kept = FitImageBytes(base, baseLength, 8 - static_cast<size_t>(tailLength));
    std::memcpy(name11, base, kept);
    std::memcpy(name11 + kept, tail, static_cast<size_t>(tailLength));
    std::memcpy(name11 + 8, ext, FitImageBytes(ext, extLength, 3));
    // 0xE5 in the first byte would mark the slot deleted; FAT stores 0x05 instead.
    if (name11[0] == kSlotDeleted) name11[0] = kSlotKanjiE5;
    return kVolumeOk;
}

bool IsDeviceName(const uint8_t name11[11])
{
    // The names are padded to the full base field, so CONFIG does not match CON. The extension is
    // not compared, which makes CON.TXT a device name too.
    static const char* const kDevices[] = {"CON     ", "PRN     ", "AUX     ", "NUL     ", "CLOCK$  "};
    for (const char* device : kDevices)
        if (std::memcmp(name11, device, 8) == 0) return true;
    bool numbered = std::memcmp(name11, "COM", 3) == 0 || std::memcmp(name11, "LPT", 3) == 0;
    // The four spaces after the digit keep longer bases such as COM10 out.
    return numbered && name11[3] >= '1' && name11[3] <= '9' && std::memcmp(name11 + 4, "    ", 4) == 0;
}

static bool TakenAmong(const uint8_t name11[11], const uint8_t (*existing)[11], size_t count)
{
    for (size_t i = 0; i < count; ++i)
        if (std::memcmp(existing[i], name11, 11) == 0) return true;
    return false;
}

VolumeResult MakeShortAliasFrom(const uint8_t* name, size_t length, bool plain, const uint8_t (*existing)[11], size_t count,
                                uint8_t name11[11])
{
    uint8_t base[8], ext[3];
    size_t baseLength, extLength;
    // A name that differs from a valid 8.3 name only in case loses nothing as its own alias.
    if (plain && !HasSignTrailByte(name, length) && ShortEntryName(name, length, name11) == kVolumeOk &&
        !IsDeviceName(name11) && !TakenAmong(name11, existing, count))
        return kVolumeOk;
    // Reached when the name may not serve as its own alias or that alias is taken. Anything the
    // attempt above left in name11 is overwritten by the loop.
    if (AliasBasis(name, length, base, &baseLength, ext, &extLength) != kVolumeOk) return kVolumeBadName;
    // Each number gives other bytes, so one more try than there are names always finds a free one.
    for (int number = 1; number <= 999999; ++number) {
        // The result needs no check, as the loop keeps number within the range AliasWithTail
        // takes.
        AliasWithTail(base, baseLength, ext, extLength, number, name11);
        if (!TakenAmong(name11, existing, count)) return kVolumeOk;
    }
    return kVolumeBadName;
}

VolumeResult MakeShortAliasAmong(const uint8_t* name, size_t length, const uint8_t (*existing)[11], size_t count,
                                 uint8_t name11[11])
{
    return MakeShortAliasFrom(name, length, true, existing, count, name11);
}

VolumeResult MakeShortAliasSkipping(VolumeFolder* dir, const uint8_t* name, size_t length, bool plain, int skip,
                                    uint8_t name11[11])
{
    std::vector<uint8_t> names;
    for (int i = 0; i < dir->entryCount; ++i) {
        DirEntry e = ReadDirEntry(dir, i);
        // Nothing at or after the end mark counts as an entry, so whatever bytes lie there must
        // not block an alias.
        if (e.name[0] == kSlotEnd) break;
        if (!IsLiveEntry(e) || i == skip) continue;
        // Name and extension are added back to back, so each entry takes exactly 11 bytes. The
        // cast after the loop relies on that to read the vector as rows of 11, and the pointer is
        // taken only once the vector has stopped growing.
        names.insert(names.end(), e.name, e.name + 8);
        names.insert(names.end(), e.extension, e.extension + 3);
    }
    const uint8_t(*existing)[11] = reinterpret_cast<const uint8_t(*)[11]>(names.data());
    return MakeShortAliasFrom(name, length, plain, existing, names.size() / 11, name11);
}

VolumeResult MakeShortAlias(VolumeFolder* dir, const uint8_t* name, size_t length, uint8_t name11[11])
{
    return MakeShortAliasSkipping(dir, name, length, true, -1, name11);
}

// ---- Long-name slots ----

uint8_t LongNameChecksum(const uint8_t name11[11])
{
    uint8_t sum = 0;
    // With the bytes 41 42 the sum is first 0x41; its low bit is set, so it rotates to 0xA0, and
    // adding 0x42 gives 0xE2. The bytes are taken as stored, a leading 0x05 included, so any
    // change to the 8.3 name means building its slots anew.
    for (int i = 0; i < 11; ++i) sum = static_cast<uint8_t>(((sum & 1) ? 0x80 : 0) + (sum >> 1) + name11[i]);
    return sum;
}

int LongNameSlotCount(size_t count)
{
    // Rounds up: 13 units take one slot, 14 take two and 255 take 20.
    return static_cast<int>((count + kLongNameUnitsPerSlot - 1) / kLongNameUnitsPerSlot);
}

/* Offset in a long-name slot of its j-th unit (0-12): 5 units, then 6, then 2 around the fixed fields. */
static int UnitOffset(int j)
{
    // Unit 4 lies at offset 9 and unit 5 at 14, past the attribute, type and checksum; unit 10
    // lies at 24 and unit 11 at 28, past the cluster field.
    if (j < 5) return kLongUnits1 + 2 * j;
    if (j < 11) return kLongUnits2 + 2 * (j - 5);
    return kLongUnits3 + 2 * (j - 11);
}

int BuildLongNameSlots(const uint16_t* units, size_t count, const uint8_t name11[11],
                       uint8_t slots[kMaxLongNameSlots][32])
{
    if (count == 0 || count > kMaxLongNameUnits) return 0;
    int slotCount = LongNameSlotCount(count);
    uint8_t checksum = LongNameChecksum(name11);
    for (int number = 1; number <= slotCount; ++number) {
        // Slots are filled from the back of the run: number 1, with the start of the name, ends up
        // right before the 8.3 entry, and the highest number comes first.
        uint8_t* slot = slots[slotCount - number];
        std::memset(slot, 0, 32);
        slot[kLongOrder] = static_cast<uint8_t>(number | (number == slotCount ? kLongLastMark : 0));
        slot[kLongAttribute] = kAttrLongName;
        slot[kLongType] = 0;
        slot[kLongChecksum] = checksum;
        Store16(slot + kLongCluster, 0);
        for (int j = 0; j < kLongNameUnitsPerSlot; ++j) {
            size_t at = static_cast<size_t>((number - 1) * kLongNameUnitsPerSlot + j);
            // A name of 14 units has one unit in slot 2, then 0x0000, then eleven times 0xFFFF. A
            // name of 13 fills its slot exactly and gets no zero, so readers must also stop at the
            // end of the run.
            uint16_t unit = at < count ? units[at] : at == count ? 0x0000 : 0xFFFF;
            Store16(slot + UnitOffset(j), unit);
        }
    }
    return slotCount;
}

// Walks back from the 8.3 entry until it meets the slot marked last. On failure *count is 0, while
// units and *firstSlot are not written.
VolumeResult GatherLongNameAmong(const uint8_t* slots, int slotCount, int slot, uint16_t units[kMaxLongNameUnits],
                                 size_t* count, int* firstSlot)
{
    *count = 0;
    if (slot < 0 || slot >= slotCount) return kVolumeNotFound;
    const uint8_t* entry = slots + static_cast<size_t>(slot) * 32;
    if (!IsLiveSlot(entry)) return kVolumeNotFound;
    uint8_t checksum = LongNameChecksum(entry);

    // Holds 20 full slots, 260 units, which is more than a name may have. The name is gathered
    // here first so that a run that is too long cannot overflow the caller's 255 units.
    uint16_t gathered[kMaxLongNameSlots * kLongNameUnitsPerSlot];
    int runLength = 0;
    for (int number = 1; number <= kMaxLongNameSlots && runLength == 0; ++number) {
        int at = slot - number;
        if (at < 0) return kVolumeNotFound;
        const uint8_t* p = slots + static_cast<size_t>(at) * 32;
        uint8_t order = p[kLongOrder];
        // A deleted slot (E5) fails here too: its order byte has bit 7 set.
        if (p[kLongAttribute] != kAttrLongName || p[kLongType] != 0 || Load16(p + kLongCluster) != 0 ||
            p[kLongChecksum] != checksum || (order & kLongSequenceMask) != number ||
            (order & ~(kLongLastMark | kLongSequenceMask)) != 0)
            return kVolumeNotFound;
        for (int j = 0; j < kLongNameUnitsPerSlot; ++j)
            gathered[(number - 1) * kLongNameUnitsPerSlot + j] = Load16(p + UnitOffset(j));
        if (order & kLongLastMark) runLength = number;
    }
    // Twenty slots matched but none carried the last mark, so the start of the run is unknown.
    if (runLength == 0) return kVolumeNotFound;

    size_t length = 0;
    // With two slots the capacity is 26 and the length must be 14 to 26. A zero already in the
    // first slot gives 13 or less and the run is refused.
    size_t capacity = static_cast<size_t>(runLength) * kLongNameUnitsPerSlot;
    while (length < capacity && gathered[length] != 0x0000) ++length;
    // The name ends in the slot marked last; a slot with nothing of it is not what any writer leaves.
    if (length <= capacity - kLongNameUnitsPerSlot || length > kMaxLongNameUnits) return kVolumeNotFound;
    std::memcpy(units, gathered, length * sizeof(uint16_t));
    *count = length;
    *firstSlot = slot - runLength;
    return kVolumeOk;
}

VolumeResult GatherLongName(const VolumeFolder* dir, int slot, uint16_t units[kMaxLongNameUnits], size_t* count, int* firstSlot)
{
    *count = 0;
    if (dir->DirectoryBuffer == nullptr) return kVolumeNotFound;
    return GatherLongNameAmong(dir->DirectoryBuffer, dir->entryCount, slot, units, count,
                               firstSlot);
}

// ---- A new entry's names ----

VolumeResult MakeEntryNames(const char* utf8, size_t length, EntryNames* names)
{
    names->count = 0;
    names->byteCount = 0;
    names->exact = true;
    // The two spare units let a name of 255 units with a trailing dot or space convert first and
    // be trimmed afterwards.
    std::vector<uint16_t> units(kMaxLongNameUnits + 2);
    size_t count = 0;
    VolumeResult converted = Utf8ToUtf16(utf8, length, units.data(), units.size(), &count);
    if (converted != kVolumeOk) return converted;
    count = TrimLongName(units.data(), count);
    VolumeResult check = CheckLongName(units.data(), count);
    if (check != kVolumeOk) return check;
    // A character code page 932 lacks is '_' in these bytes; the long name keeps it.
    names->byteCount = LongNameToImageBytes(units.data(), count, names->bytes, sizeof names->bytes, &names->exact);
    // The units are stored for a plain entry too, but its count stays 0. It is count that tells
    // the two kinds apart, not the content of units.
    std::memcpy(names->units, units.data(), count * sizeof(uint16_t));
    // The order matters: ShortEntryName fills name11, and only then can IsDeviceName judge it.
    // "CON" passes every test but the last and so becomes a long name, for which the alias is
    // CON~1 if that is free.
    if (names->exact && IsValidShortName(names->bytes, names->byteCount) &&
        ShortNameKeepsCase(names->bytes, names->byteCount) && !HasSignTrailByte(names->bytes, names->byteCount) &&
        ShortEntryName(names->bytes, names->byteCount, names->name11) == kVolumeOk && !IsDeviceName(names->name11))
        return kVolumeOk;
    names->count = count;
    // The test above may have left a refused name here, a device name for instance. The field
    // stays blank until AssignAlias fills it.
    std::memset(names->name11, ' ', 11);
    return kVolumeOk;
}

// units and bytes are left unset here, so they must not be read beyond the zero counts.
void PlainEntryNames(const uint8_t name11[11], EntryNames* names)
{
    std::memcpy(names->name11, name11, 11);
    names->count = 0;
    names->byteCount = 0;
    names->exact = true;
}

VolumeResult AssignAlias(VolumeFolder* dir, EntryNames* names)
{
    return AssignAliasSkipping(dir, names, -1);
}

VolumeResult AssignAliasSkipping(VolumeFolder* dir, EntryNames* names, int skip)
{
    // A plain entry has its final name11 already. It is not compared with the folder here, so
    // kVolumeOk does not mean that the name is free.
    if (names->count == 0) return kVolumeOk;
    // exact is passed as plain: a name with replaced characters gets a numbered tail even when its
    // bytes would form a valid 8.3 name.
    return MakeShortAliasSkipping(dir, names->bytes, names->byteCount, names->exact, skip, names->name11);
}

VolumeResult MakeExactEntryNames(const char* utf8, size_t length, EntryNames* names)
{
    bool dots = true;
    // Names of nothing but dots are let through to MakeEntryNames, which trims them away or knows
    // them as "." and "..", and reports kVolumeNameEmpty. An empty text takes the same way, while
    // "a." is refused here.
    for (size_t i = 0; i < length; ++i) dots = dots && utf8[i] == '.';
    if (length > 0 && !dots && (utf8[length - 1] == '.' || utf8[length - 1] == ' ')) return kVolumeBadName;
    return MakeEntryNames(utf8, length, names);
}
