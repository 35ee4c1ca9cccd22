// FAT name rules: 8.3 names, long names, UTF conversions, short aliases and long-name slots.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "host/host.h"
#include "volume/directory.h"
#include "volume/names.h"
#include "volume/volume.h"

namespace {

using Units = std::vector<uint16_t>;

// Views the string's bytes as unsigned without copying them. The pointer is good only while the
// string lives, so a temporary made from a literal, as in B("A"), has to be used within the same
// full expression.
const uint8_t* B(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

// Copies one unit per char16_t, so a character above U+FFFF in a literal arrives as its two
// surrogates and counts as two units in the lengths the tests expect.
Units U(const std::u16string& s) { return Units(s.begin(), s.end()); }

// An 11-byte field has no terminator, so the length is given outright. Padding spaces therefore
// take part in each comparison: "A" must come out as "A" and ten spaces.
std::string Name11(const uint8_t name11[11]) { return std::string(reinterpret_cast<const char*>(name11), 11); }

// Gives lower-case digit pairs with one space between them and none at the end, the exact form of
// the slot dumps in BuildKnownAnswers. Two bytes 0x0F 0x00 become "0f 00".
std::string Hex(const uint8_t* p, size_t n)
{
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        if (i) s += ' ';
        s += digits[p[i] >> 4];
        s += digits[p[i] & 15];
    }
    return s;
}

// A directory of 32-byte slots, filled in order; what is not filled is the end mark.
struct Slots {
    // Zero-filled at construction. A slot left untouched keeps first byte 0 and so acts as the end
    // mark; tests put entries behind such a gap on purpose.
    std::vector<uint8_t> bytes;
    explicit Slots(int count) : bytes(static_cast<size_t>(count) * 32, 0) {}
    // There is no range check, so i must lie in 0 to count() - 1. The pointer leads into bytes
    // itself, and writing through it changes the directory that the code under test reads.
    uint8_t* operator[](int i) { return bytes.data() + static_cast<size_t>(i) * 32; }
    int count() const { return static_cast<int>(bytes.size() / 32); }
    // Writes the name and the attribute and leaves the other bytes of the slot as they were. The
    // copy takes 11 bytes whatever the text holds, so name11 must be padded to full length with
    // spaces.
    void Entry(int i, const char* name11, uint8_t attribute = kAttrArchive)
    {
        std::memcpy((*this)[i], name11, 11);
        (*this)[i][kSlotAttribute] = attribute;
    }
};

// A volume of its own whose folder is the root holding the given slots.
struct CurrentDirectoryAs {
    Volume vol;
    explicit CurrentDirectoryAs(Slots* slots)
    {
        InitVolume(&vol);
        // The folder borrows the bytes of the Slots object rather than copying them. The Slots
        // must outlive this volume, and an entry a test adds later is seen by the next call
        // without building the volume again.
        vol.folder.DirectoryBuffer = slots->bytes.data();
        vol.folder.entryCount = slots->count();
        vol.folder.firstCluster = 0;
        vol.folder.inSubdirectory = false;
    }
};

}  // namespace

// ---- 8.3 names ----

TEST(NameShort, ValidityAndCase)
{
    // The two answers are independent. The second asks whether a lower-case ASCII letter stands on
    // its own, so "A+B" is invalid yet keeps its case. A 0x61 that is the second byte of a
    // double-byte character is no letter: 82 61 keeps its case, while 82 61 78 does not, since the
    // x follows a complete character.
    struct Case {
        const char* what;
        std::string name;
        bool valid;
        bool keepsCase;
    } cases[] = {
        {"plain upper case", "README.TXT", true, true},
        {"lower case fits but is not kept", "readme.txt", true, false},
        {"mixed case", "ReadMe.Txt", true, false},
        {"one byte", "A", true, true},
        {"full 8 and 3", "ABCDEFGH.ABC", true, true},
        {"base of 9", "ABCDEFGHI", false, true},
        {"extension of 4", "ABC.ABCD", false, true},
        {"two dots", "A.B.C", false, true},
        {"empty base", ".TXT", false, true},
        {"empty extension", "ABC.", false, true},
        {"dot", ".", false, true},
        {"dot dot", "..", false, true},
        {"empty", "", false, true},
        {"inner space", "A B.TXT", false, true},
        {"leading space", " AB", false, true},
        {"control byte", "A\x01" "B", false, true},
        {"delete byte", "AB\x7F", false, true},
        {"plus", "A+B", false, true},
        {"backslash", "A\\B", false, true},
        {"second byte 5C is no backslash", "\x95\x5C.TXT", true, true},
        {"second byte 61 is no lower case", "\x82\x61.TXT", true, true},
        {"four double-byte characters", "\x82\x61\x82\x61\x82\x61\x82\x61", true, true},
        {"a double-byte character past byte 8", "ABCDEFG\x95\x5C", false, true},
        {"double-byte extension", "AB.\x95\x5C", true, true},
        {"extension of 3 bytes with one", "AB.C\x95\x5C", true, true},
        {"double-byte character past byte 3 of the extension", "AB.CD\x95\x5C", false, true},
        {"lead byte at the end", "AB\x95", false, true},
        {"lead byte before a space", "\x95 A", false, true},
        {"half-width katakana", "\xB1\xB2.TXT", true, true},
        {"leading E5 lead byte", "\xE5\x41", true, true},
        {"lower case after a double-byte character", "\x82\x61x", true, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.valid, IsValidShortName(B(c.name), c.name.size())) << c.what;
        EXPECT_EQ(c.keepsCase, ShortNameKeepsCase(B(c.name), c.name.size())) << c.what;
    }
}

TEST(NameShort, ForbiddenBytes)
{
    // Space and dot are missing from this list although "A B.TXT" and "A.B.C" are invalid names:
    // those depend on the place or number of the byte, which is judged by IsValidShortName and not
    // per byte.
    const std::string forbidden = "\"*+,/:;<=>?[\\]|";
    for (int b = 0; b < 256; ++b) {
        // Bytes from 0x80 up are expected to pass, because they can be half-width katakana or
        // halves of double-byte characters. Whether such a byte has its proper partner can be
        // judged only in the whole name.
        bool expected = b < 0x20 || b == 0x7F || (b != 0 && forbidden.find(static_cast<char>(b)) != std::string::npos);
        EXPECT_EQ(expected, IsForbiddenNameByte(static_cast<uint8_t>(b))) << "byte " << b;
        // Every forbidden byte also makes a name invalid, in the base and in the extension.
        if (expected) {
            // The harmless "A" in front makes the tested byte the sole reason for refusal: "A"
            // alone is a valid name, so an empty base cannot be what fails here.
            std::string base = std::string("A") + static_cast<char>(b);
            std::string ext = std::string("A.") + static_cast<char>(b);
            EXPECT_FALSE(IsValidShortName(B(base), base.size())) << "byte " << b;
            EXPECT_FALSE(IsValidShortName(B(ext), ext.size())) << "byte " << b;
        }
    }
}

TEST(NameShort, UpperCase)
{
    // Raising case must walk the bytes as characters. In 82 61 62 the 61 belongs to the lead byte
    // 82 and stays, while the 62 is a letter and becomes 42. B1 is a complete character, so the 61
    // after it is raised.
    struct Case {
        const char* what;
        std::string in, out;
    } cases[] = {
        {"ASCII letters", "readme.txt", "README.TXT"},
        {"second byte 61 stays", "\x82\x61" "b", "\x82\x61" "B"},
        {"half-width katakana then a letter", "\xB1" "a", "\xB1" "A"},
        {"a letter after a lead byte is its second byte", "\x95" "a", "\x95" "a"},
        {"digits and signs", "a1_~!", "A1_~!"},
    };
    for (const Case& c : cases) {
        // The function works in place, so each case is converted in a copy and the table keeps its
        // input for the comparison.
        std::string s = c.in;
        UpperCaseImageName(reinterpret_cast<uint8_t*>(&s[0]), s.size());
        EXPECT_EQ(c.out, s) << c.what;
    }
}

TEST(NameShort, EntryName)
{
    // name11 is empty for refused names and is not compared then. The E5 case shows a byte changed
    // in storage: E5 41 is written as 05 41, and a reader has to turn the 05 back.
    struct Case {
        std::string name;
        VolumeResult result;
        std::string name11;
    } cases[] = {
        {"README.TXT", kVolumeOk, "README  TXT"},
        {"readme.txt", kVolumeOk, "README  TXT"},
        {"A", kVolumeOk, "A          "},
        {"\x95\x5C.\x95\x5C", kVolumeOk, "\x95\x5C      \x95\x5C "},
        {"\xE5\x41.a", kVolumeOk, "\x05\x41      A  "},  // 0xE5 would mark the slot deleted
        {"A B", kVolumeBadName, ""},
        {"ABCDEFGHI", kVolumeBadName, ""},
    };
    for (const Case& c : cases) {
        uint8_t name11[11];
        // ASSERT rather than EXPECT, since after an unexpected refusal the bytes of name11 may not
        // have been set and comparing them would mean nothing.
        ASSERT_EQ(c.result, ShortEntryName(B(c.name), c.name.size(), name11)) << c.name;
        if (c.result == kVolumeOk) {
            EXPECT_EQ(c.name11, Name11(name11)) << c.name;
        }
    }
}

TEST(NameShort, StoredEntryName)
{
    // These are names as they stand on disk, padded and without a dot, and the rule is looser than
    // for typed names: "A B" is taken here but refused by IsValidShortName. Base and extension are
    // read apart, so in "ABCDEFG", 95, 5C the 95 ends the base and the 5C opens the extension as a
    // plain backslash, which is forbidden.
    struct Case {
        const char* what;
        std::string name11;
        bool valid;
    } cases[] = {
        {"plain", "README  TXT", true},
        {"inner space, as FAT allows", "A B     TXT", true},
        {"leading space", " EADME  TXT", false},
        {"dot in the extension", "README  TX.", false},
        {"lower case", "readme  txt", false},
        {"forbidden byte", "A+B     TXT", false},
        {"0x05 stands for E5 with its second byte 5C", "\x05\x5C      TXT", true},
        {"double-byte character with second byte 5C", "A\x95\x5C     TXT", true},
        {"double-byte extension", "AB      \x95\x5C ", true},
        {"a character does not cross from name to extension", "ABCDEFG\x95\x5CXT", false},
        {"dot entry is no name", ".          ", false},
    };
    for (const Case& c : cases) EXPECT_EQ(c.valid, IsValidEntryName(B(c.name11))) << c.what;
}

TEST(NameShort, MendEntryName)
{
    // Mending replaces byte for byte and keeps the length at 11. After 05, which stands for the
    // lead byte E5, a 5C is a fitting second byte and stays. A 3F is not, so it is judged alone as
    // a question mark and becomes '_'.
    struct Case {
        const char* what;
        std::string name11;
        std::string mended;
    } cases[] = {
        {"valid stays", "README  TXT", "README  TXT"},
        {"lower case raised", "readme  txt", "README  TXT"},
        {"leading space", " EADME  TXT", "_EADME  TXT"},
        {"forbidden bytes and a dot", "A+B.C*  T?X", "A_B_C_  T_X"},
        {"control byte", "A\x01" "B     TXT", "A_B     TXT"},
        {"0x05 with a trail byte 5C stays one character", "\x05\x5C      TXT", "\x05\x5C      TXT"},
        {"0x05 with no trail byte: the next byte alone", "\x05\x3F      TXT", "\x05_      TXT"},
        {"double-byte character with second byte 5C stays", "A\x95\x5C     TXT", "A\x95\x5C     TXT"},
        {"a lead byte cut by the field end: its trail byte alone", "ABCDEFG\x95\x5CXT", "ABCDEFG\x95_XT"},
        {"a lone byte above 7F is kept", "AB\xFF     TXT", "AB\xFF     TXT"},
    };
    for (const Case& c : cases) {
        uint8_t name11[11];
        std::memcpy(name11, c.name11.data(), 11);
        // The result is tested just for zero or not zero: zero must mean that no byte was touched,
        // which is how a caller can tell a sound name from a mended one.
        int changed = MendEntryName(name11);
        EXPECT_EQ(c.mended, Name11(name11)) << c.what;
        EXPECT_EQ(c.mended == c.name11, changed == 0) << c.what;
    }
    // Whatever the bytes, the mended name is one the rule takes, and mending it again changes nothing.
    uint32_t seed = 12345;
    // The seed is fixed, so a failing name turns up again at the same step in each run. Unsigned
    // arithmetic wraps by definition, which the generator relies on.
    for (int n = 0; n < 20000; ++n) {
        uint8_t name11[11];
        for (uint8_t& b : name11) {
            seed = seed * 1103515245u + 12345u;
            // Takes bits 16 to 23, because the lowest bits of a generator of this kind repeat
            // after very few steps and would leave many byte patterns untried.
            b = static_cast<uint8_t>(seed >> 16);
        }
        MendEntryName(name11);
        ASSERT_TRUE(IsValidEntryName(name11)) << Name11(name11);
        // A second pass must find nothing to do. Otherwise one replacement could change how its
        // neighbours pair into characters and leave a name that still breaks the rule.
        ASSERT_EQ(0, MendEntryName(name11)) << Name11(name11);
    }
}

// ---- Long names ----

TEST(NameLong, Check)
{
    // Three kinds of refusal are kept apart. A name of dots alone counts as empty, a dot or space
    // after other characters is a bad name, and the length limit is 255 units. The name with a
    // zero inside shows that the length argument, not a terminator, decides where a name ends.
    struct Case {
        const char* what;
        Units name;
        int result;
    } cases[] = {
        {"plain", U(u"readme.txt"), kVolumeOk},
        {"spaces and signs 8.3 lacks", U(u"Long File+Name,a;b=c[d].txt"), kVolumeOk},
        {"leading dots and spaces", U(u" ..a"), kVolumeOk},
        {"double-byte", U(u"表計算.txt"), kVolumeOk},
        {"surrogate pair", U(u"\U0001F600.txt"), kVolumeOk},
        {"delete character", U(u"a\x7F"), kVolumeOk},
        {"empty", U(u""), kVolumeNameEmpty},
        {"dot", U(u"."), kVolumeNameEmpty},
        {"dot dot", U(u".."), kVolumeNameEmpty},
        {"trailing dot", U(u"a."), kVolumeBadName},
        {"trailing space", U(u"a "), kVolumeBadName},
        {"control character", U(u"a\x01"), kVolumeBadName},
        {"nul", Units{'a', 0, 'b'}, kVolumeBadName},
        {"255 units", Units(255, 'a'), kVolumeOk},
        {"256 units", Units(256, 'a'), kVolumeNameTooLong},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.result, CheckLongName(c.name.data(), c.name.size())) << c.what;
        EXPECT_EQ(c.result == kVolumeOk, IsValidLongName(c.name.data(), c.name.size())) << c.what;
    }
    // Each sign stands between two letters, so the refusal must come from the sign itself and not
    // from the rule about the end of a name.
    for (char16_t bad : std::u16string(u"\"*/:<>?\\|")) {
        Units name = U(std::u16string(u"a") + bad + u"b");
        EXPECT_EQ(kVolumeBadName, CheckLongName(name.data(), name.size())) << static_cast<char>(bad);
        EXPECT_TRUE(IsForbiddenLongNameUnit(bad));
    }
    // Dot and space pass here as single units even though CheckLongName refuses them at the end of
    // a name. The signs + , ; = [ ] are forbidden in 8.3 names but allowed in long ones.
    for (char16_t good : std::u16string(u"+,;=[] .a~表")) EXPECT_FALSE(IsForbiddenLongNameUnit(good));
}

TEST(NameLong, Trim)
{
    // The result is a length, and the units are not changed. "a. . ." keeps 1, as dots and spaces
    // are cut from the end in whatever order they come; " a" keeps 2, as the front is not trimmed.
    // A result of 0 means that no name remains.
    struct Case {
        std::u16string name;
        size_t kept;
    } cases[] = {
        {u"a.txt. ", 5}, {u"...", 0}, {u"a", 1}, {u" a", 2}, {u"a. . .", 1}, {u"", 0}, {u".a", 2},
    };
    for (const Case& c : cases) {
        Units name = U(c.name);
        EXPECT_EQ(c.kept, TrimLongName(name.data(), name.size()));
    }
    // The same cut on UTF-8, where a multibyte character ending in 0xAE or
    // 0xA0 (no dot, no space) stays whole.
    struct Utf8Case {
        const char* name;
        size_t kept;
    } utf8Cases[] = {
        {"a.txt. ", 5}, {"...", 0}, {"abc.", 3}, {" a", 2}, {"a. . .", 1}, {"", 0}, {".a", 2},
        {"\xe8\xa1\xa8.", 3}, {"\xc2\xa0", 2}, {"\xc2\xae", 2},
    };
    for (const Utf8Case& c : utf8Cases) EXPECT_EQ(c.kept, TrimUtf8Name(c.name, std::strlen(c.name))) << c.name;
}

// ---- UTF-8 and UTF-16 ----

TEST(NameUtf, Utf8ToUtf16)
{
    // Room is counted in 16-bit units, not in bytes or characters. E8 A1 A8 gives one unit, 8000 +
    // 840 + 28 = 8868 in hex. F0 9F 98 80 is U+1F600; less 10000 that is F600, which splits into
    // D83D and DE00, so it needs room for two.
    struct Case {
        const char* what;
        std::string text;
        size_t room;
        VolumeResult result;
        Units units;
    } cases[] = {
        {"ASCII", "abc", 16, kVolumeOk, {0x61, 0x62, 0x63}},
        {"two bytes", "\xC3\xA9", 16, kVolumeOk, {0xE9}},
        {"three bytes", "\xE8\xA1\xA8", 16, kVolumeOk, {0x8868}},
        {"four bytes make a pair", "\xF0\x9F\x98\x80", 16, kVolumeOk, {0xD83D, 0xDE00}},
        {"highest value", "\xF4\x8F\xBF\xBF", 16, kVolumeOk, {0xDBFF, 0xDFFF}},
        {"empty", "", 16, kVolumeOk, {}},
        {"stray continuation byte", "a\x80", 16, kVolumeBadName, {}},
        {"overlong two bytes", "\xC0\x80", 16, kVolumeBadName, {}},
        {"overlong C1", "\xC1\xBF", 16, kVolumeBadName, {}},
        {"overlong three bytes", "\xE0\x80\x80", 16, kVolumeBadName, {}},
        {"overlong four bytes", "\xF0\x80\x80\x80", 16, kVolumeBadName, {}},
        {"surrogate", "\xED\xA0\x80", 16, kVolumeBadName, {}},
        {"above 10FFFF", "\xF4\x90\x80\x80", 16, kVolumeBadName, {}},
        {"F5 lead", "\xF5\x80\x80\x80", 16, kVolumeBadName, {}},
        {"cut off", "\xE8\xA1", 16, kVolumeBadName, {}},
        {"missing continuation", "\xE8\x41\xA8", 16, kVolumeBadName, {}},
        {"no room", "ab", 1, kVolumeNameTooLong, {}},
        {"no room for the pair", "\xF0\x9F\x98\x80", 1, kVolumeNameTooLong, {}},
    };
    for (const Case& c : cases) {
        uint16_t units[16];
        size_t count = 99;
        ASSERT_EQ(c.result, Utf8ToUtf16(c.text.data(), c.text.size(), units, c.room, &count)) << c.what;
        if (c.result == kVolumeOk) {
            EXPECT_EQ(c.units, Units(units, units + count)) << c.what;
        }
    }
}

TEST(NameUtf, Utf16ToUtf8)
{
    // outSize includes the terminating zero. The character 8868 takes three bytes, so a buffer of
    // 3 yields an empty text and a buffer of 4 holds it. A surrogate without its partner becomes
    // one '_', and the unit after it is still converted by itself.
    struct Case {
        const char* what;
        Units units;
        size_t outSize;
        std::string text;
    } cases[] = {
        {"ASCII", {0x61, 0x62}, 16, "ab"},
        {"three bytes", {0x8868}, 16, "\xE8\xA1\xA8"},
        {"pair", {0xD83D, 0xDE00}, 16, "\xF0\x9F\x98\x80"},
        {"lone high surrogate", {0xD83D}, 16, "_"},
        {"high surrogate before a letter", {0xD83D, 0x61}, 16, "_a"},
        {"lone low surrogate", {0xDE00, 0x61}, 16, "_a"},
        {"a character that does not fit is left out", {0x8868, 0x61}, 3, ""},
        {"room for one character and the zero", {0x8868, 0x61}, 4, "\xE8\xA1\xA8"},
    };
    for (const Case& c : cases) {
        char out[16];
        // The buffer starts full of 'x', so the zero found at out[n] below must have been written
        // by the function and cannot be left over.
        std::memset(out, 'x', sizeof out);
        size_t n = Utf16ToUtf8(c.units.data(), c.units.size(), out, c.outSize);
        EXPECT_EQ(c.text, std::string(out, n)) << c.what;
        EXPECT_EQ('\0', out[n]) << c.what;
    }
}

// ---- Code page 932 through the host ----

TEST(NameHost, Utf8ToImageExactly)
{
    // Result 0 is success, 1 means the text has no exact form in the code page or is not valid
    // UTF-8, and 2 means too little room. A look-alike is refused because the yen sign would
    // otherwise come back as a different character, and "\xE8\xA1\xA8" fails with room 1 because
    // it needs two bytes.
    struct Case {
        const char* what;
        std::string text;
        size_t room;
        int result;
        std::string bytes;
    } cases[] = {
        {"ASCII", "readme.txt", 32, 0, "readme.txt"},
        {"double-byte", "\xE8\xA1\xA8.txt", 32, 0, "\x95\x5C.txt"},
        {"half-width katakana", "\xEF\xBD\xB1", 32, 0, "\xB1"},
        {"fullwidth tilde", "\xEF\xBD\x9E", 32, 0, "\x81\x60"},
        {"empty", "", 32, 0, ""},
        {"not in the code page", "\xC3\xBC", 32, 1, ""},
        {"yen sign has only a look-alike", "\xC2\xA5", 32, 1, ""},
        {"wave dash has only a look-alike", "\xE3\x80\x9C", 32, 1, ""},
        {"invalid UTF-8", "a\xFF", 32, 1, ""},
        {"no room", "\xE8\xA1\xA8", 1, 2, ""},
    };
    for (const Case& c : cases) {
        char out[32];
        size_t written = 99;
        ASSERT_EQ(c.result, HostUtf8ToImage(c.text.data(), c.text.size(), out, c.room, &written)) << c.what;
        if (c.result == 0) {
            EXPECT_EQ(c.bytes, std::string(out, written)) << c.what;
        }
    }
}

TEST(NameHost, LongNameToImageBytes)
{
    // Unlike HostUtf8ToImage, this conversion does not fail: it puts '_' for what the code page
    // lacks and reports the loss through exact. A surrogate pair gives a single '_', so the three
    // units of the emoji and 表 become the three bytes 5F 95 5C.
    struct Case {
        const char* what;
        Units name;
        std::string bytes;
        bool exact;
    } cases[] = {
        {"ASCII", U(u"readme.txt"), "readme.txt", true},
        {"double-byte", U(u"表.txt"), "\x95\x5C.txt", true},
        {"half-width katakana", U(u"ｱ"), "\xB1", true},
        {"not in the code page", U(u"ü.txt"), "_.txt", false},
        {"yen sign is no backslash", U(u"a¥b"), "a_b", false},
        {"wave dash is no fullwidth tilde", U(u"〜"), "_", false},
        {"a pair is one character", U(u"\U0001F600表"), "_\x95\x5C", false},
        {"lone surrogate", Units{0xD800, 'a'}, "_a", false},
    };
    for (const Case& c : cases) {
        uint8_t out[64];
        // Starts as the opposite of the expected answer, so a call that forgets to set the flag
        // cannot pass by chance.
        bool exact = !c.exact;
        size_t n = LongNameToImageBytes(c.name.data(), c.name.size(), out, sizeof out, &exact);
        EXPECT_EQ(c.bytes, std::string(reinterpret_cast<char*>(out), n)) << c.what;
        EXPECT_EQ(c.exact, exact) << c.what;
    }
    // A double-byte character that does not fit is left out whole.
    Units name = U(u"a表");
    // The 'a' takes one of the two bytes and 表 needs two more, so the result is 1. Writing just
    // its first byte would leave a lead byte that swallows whatever is put after it.
    uint8_t out[2];
    bool exact;
    EXPECT_EQ(1u, LongNameToImageBytes(name.data(), name.size(), out, sizeof out, &exact));
}

TEST(NameHost, NeedsLongName)
{
    // A long name is needed whenever the 8.3 form would not give back exactly the same text.
    // "ü.TXT" and "_.TXT" both convert to the bytes "_.TXT", yet only the first needs a long name,
    // so the loss in conversion has to count and not just the resulting bytes.
    struct Case {
        std::u16string name;
        bool needs;
    } cases[] = {
        {u"README.TXT", false}, {u"readme.txt", true},      {u"Long File Name.txt", true},
        {u"表.TXT", false},     {u"表.txt", true},          {u"ü.TXT", true},
        {u"_.TXT", false},      {u"A+B.TXT", true},         {u"ABCDEFGHI.TXT", true},
        {u"A.B.C", true},       {u"¥.TXT", true},           {u"ｱｲ", false},
    };
    for (const Case& c : cases) {
        Units name = U(c.name);
        EXPECT_EQ(c.needs, NeedsLongName(name.data(), name.size())) << std::string(c.name.begin(), c.name.end());
    }
}

// ---- The short alias ----

TEST(NameAlias, Steps)
{
    // Both steps return positions and can overlap. In "..  .a" five leading bytes are skipped
    // while the last dot is at 4, inside them, so that dot starts no extension; this is why
    // ".bashrc" gets the alias BASHRC~1 without one. With no dot the position is the length of the
    // name, as for "a" with 1.
    struct Split {
        std::string name;
        size_t leading, dot;
    } splits[] = {
        {"..  .a", 5, 4}, {"a", 0, 1}, {"...", 3, 2}, {"a.b.c", 0, 3}, {"\x95\x5C.txt", 0, 2}, {"a.\x95\x5C", 0, 1},
    };
    for (const Split& s : splits) {
        EXPECT_EQ(s.leading, LeadingDotsAndSpaces(B(s.name), s.name.size())) << s.name;
        EXPECT_EQ(s.dot, ExtensionDot(B(s.name), s.name.size())) << s.name;
    }

    // For the drops, bytes are again read as characters. 81 40 is the ideographic space and stays,
    // since it is a double-byte character and not the byte 20. In 95 20 78 the 20 cannot be a
    // second byte, so it is a real space and goes, while the 95 remains.
    struct Change {
        const char* what;
        std::string in, out;
    } drops[] = {
        {"spaces and dots", "a b.c d", "abcd"},
        {"ideographic space is a character", "\x81\x40 x", "\x81\x40x"},
        {"a lead byte before a space is alone", "\x95 x", "\x95x"},
    };
    for (const Change& c : drops) {
        uint8_t out[32];
        size_t n = DropDotsAndSpaces(B(c.in), c.in.size(), out);
        EXPECT_EQ(c.out, std::string(reinterpret_cast<char*>(out), n)) << c.what;
    }

    // A double-byte character whose second byte is 5C or 7C turns into one '_', since that byte
    // looks like a backslash or a bar to code that reads single bytes. 8C 76 has no such byte and
    // stays.
    Change replaces[] = {
        {"signs long names allow", "A+B,C;D=E[F]G", "A_B_C_D_E_F_G"},
        {"second byte 5C: one _", "\x95\x5C+", "__"},
        {"second byte 7C: one _", "A\x83\x7C", "A_"},
        {"other double-byte characters stay", "\x8C\x76+", "\x8C\x76_"},
        {"lead byte at the end", "A\x95", "A_"},
        {"lead byte before a space", "\x95 ", "__"},
        {"allowed signs stay", "A~!#$%&'()-@^_`{}", "A~!#$%&'()-@^_`{}"},
    };
    for (const Change& c : replaces) {
        std::string s = c.in;
        // The text can shrink, as in 95 5C 2B, three bytes that become "__". The returned length
        // is therefore needed to cut off what is left behind the new end.
        s.resize(ReplaceInvalidShortBytes(reinterpret_cast<uint8_t*>(&s[0]), s.size()));
        EXPECT_EQ(c.out, s) << c.what;
    }

    // Finds how many bytes fit without cutting a character. "ABCDE" with 95 5C has 7 bytes and a
    // limit of 6, but byte 6 is a lead byte, so 5 are kept. If the first character is already too
    // wide, 0 is kept.
    struct Fit {
        std::string name;
        size_t limit, kept;
    } fits[] = {
        {"ABCDEFGH", 6, 6}, {"ABCDE\x95\x5C", 6, 5}, {"ABCD\x95\x5C", 6, 6}, {"AB", 6, 2}, {"\x95\x5C", 1, 0},
    };
    for (const Fit& f : fits) EXPECT_EQ(f.kept, FitImageBytes(B(f.name), f.name.size(), f.limit)) << f.name;
}

TEST(NameAlias, Tail)
{
    // The base gives way to the tail within 8 bytes: "~1" leaves 6, "~10" leaves 5 and "~999999"
    // leaves 1. Where a double-byte character would be cut, one byte fewer is used and the field
    // is padded, so "ABCDE" with 95 5C gives "ABCDE~1 ".
    struct Case {
        const char* what;
        std::string base, ext;
        int number;
        std::string name11;
    } cases[] = {
        {"six bytes and ~1", "LONGFILE", "TXT", 1, "LONGFI~1TXT"},
        {"two digits take a byte", "LONGFILE", "TXT", 10, "LONGF~10TXT"},
        {"short base", "AB", "TXT", 1, "AB~1    TXT"},
        {"no extension", "AB", "", 2, "AB~2       "},
        {"a double-byte character is not cut", "ABCDE\x95\x5C", "TXT", 1, "ABCDE~1 TXT"},
        {"leading E5", "\xE5\x41", "", 1, "\x05\x41~1       "},
        {"largest number", "ABCDEF", "", 999999, "A~999999   "},
    };
    for (const Case& c : cases) {
        uint8_t name11[11];
        ASSERT_EQ(kVolumeOk, AliasWithTail(B(c.base), c.base.size(), B(c.ext), c.ext.size(), c.number, name11)) << c.what;
        EXPECT_EQ(c.name11, Name11(name11)) << c.what;
    }
    uint8_t name11[11];
    // Numbers run from 1 to 999999. A tail of seven digits with its '~' would fill all 8 bytes and
    // leave none for the base, so 1000000 is refused just as 0 is.
    EXPECT_EQ(kVolumeBadName, AliasWithTail(B("A"), 1, B(""), 0, 0, name11));
    EXPECT_EQ(kVolumeBadName, AliasWithTail(B("A"), 1, B(""), 0, 1000000, name11));
}

TEST(NameAlias, KnownAliases)
{
    // No existing names are passed, so a tail here comes from the name's shape alone: a change
    // beyond upper case calls for one. In "  .. x y.t x t" five leading bytes are skipped, "t x t"
    // after the last dot becomes TXT and "x y" becomes XY, giving XY~1. "_.txt" gets no tail,
    // because from bytes alone a replaced character looks like a literal '_'.
    struct Case {
        const char* what;
        std::string name;
        std::string alias;
    } cases[] = {
        // The first five as mtools makes them.
        {"spaces", "Long File Name.txt", "LONGFI~1TXT"},
        {"inner dots", "my.file.name.txt", "MYFILE~1TXT"},
        {"signs 8.3 forbids", "a+b=c;d.txt", "A_B_C_~1TXT"},
        {"no extension", "abcdefghijklm", "ABCDEF~1   "},
        {"leading dot", ".bashrc", "BASHRC~1   "},
        {"lower case alone", "readme.txt", "README  TXT"},
        {"long extension", "a.extension", "A~1     EXT"},
        {"leading dots and spaces, inner spaces", "  .. x y.t x t", "XY~1    TXT"},
        {"double-byte, valid 8.3", "\x93\xFA\x8C\x76\x8E\x5A.txt", "\x93\xFA\x8C\x76\x8E\x5A  TXT"},
        {"double-byte cut at 6", "\x93\xFA\x8C\x76\x8E\x5A\x93\xFA\x8C\x76.txt", "\x93\xFA\x8C\x76\x8E\x5A~1TXT"},
        {"double-byte not split", "a\x93\xFA\x8C\x76\x8E\x5A\x93\xFA.txt", "A\x93\xFA\x8C\x76~1 TXT"},
        {"double-byte extension not split", "a.bb\x93\xFA", "A~1     BB "},
        {"leading E5", "\xE5\x41longname.txt", "\x05\x41LONG~1TXT"},
        {"leading E5, valid 8.3", "\xE5\x41long.txt", "\x05\x41LONG  TXT"},
        {"unconvertible character", "_.txt", "_       TXT"},
        {"second byte 5C, valid 8.3 but for it", "\x95\x5C.txt", "_~1     TXT"},
        {"second byte 5C among others", "\x8C\x76\x95\x5C\x8E\x5A file.txt", "\x8C\x76_\x8E\x5A" "F~1TXT"},
    };
    for (const Case& c : cases) {
        uint8_t name11[11];
        ASSERT_EQ(kVolumeOk, MakeShortAliasAmong(B(c.name), c.name.size(), nullptr, 0, name11)) << c.what;
        EXPECT_EQ(c.alias, Name11(name11)) << c.what;
    }
    uint8_t name11[11];
    // These names have no byte left once dots and spaces are gone. They must be refused, as an
    // alias made of nothing but a tail would stand for no name at all.
    for (std::string nothing : {"...", ". .", ""})
        EXPECT_EQ(kVolumeBadName, MakeShortAliasAmong(B(nothing), nothing.size(), nullptr, 0, name11)) << nothing;
}

TEST(NameAlias, Unique)
{
    // The lowest free number is taken, so a gap between ~1 and ~3 is filled with ~2. A clash means
    // that all 11 bytes agree: README~1DOC does not block README~1TXT. With ~1 to ~9 taken the
    // tail grows to three bytes and the base shrinks, giving READM~10.
    struct Case {
        const char* what;
        const char* name;
        std::vector<std::string> existing;
        std::string alias;
    } cases[] = {
        {"case alone, name free", "readme.txt", {"READ    TXT"}, "README  TXT"},
        {"case alone, name taken", "readme.txt", {"README  TXT"}, "README~1TXT"},
        {"plain name is another name", "read me.txt", {"README  TXT"}, "README~1TXT"},
        {"~1 taken", "read me.txt", {"README~1TXT"}, "README~2TXT"},
        {"gaps are used", "read me.txt", {"README~1TXT", "README~3TXT"}, "README~2TXT"},
        {"~1 to ~9 taken", "read me.txt", {"README~1TXT", "README~2TXT", "README~3TXT", "README~4TXT", "README~5TXT",
                                           "README~6TXT", "README~7TXT", "README~8TXT", "README~9TXT"},
         "READM~10TXT"},
        {"other extension", "read me.txt", {"README~1DOC"}, "README~1TXT"},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> flat;
        // Lays the names end to end to form the array of 11-byte fields that the function takes.
        // Each text in the table must be exactly 11 bytes long, or the names after it would be
        // read shifted.
        for (const std::string& e : c.existing) flat.insert(flat.end(), e.begin(), e.end());
        const uint8_t(*existing)[11] = reinterpret_cast<const uint8_t(*)[11]>(flat.data());
        uint8_t name11[11];
        ASSERT_EQ(kVolumeOk, MakeShortAliasAmong(B(c.name), std::strlen(c.name), existing, c.existing.size(), name11))
            << c.what;
        EXPECT_EQ(c.alias, Name11(name11)) << c.what;
    }
}

TEST(NameAlias, UniqueInCurrentDirectory)
{
    // Slot 3 is left empty as the end mark, so README~2 in slot 4 does not count, nor does the one
    // in slot 1 with the long-name attribute. README~1 is the sole name in use, and the answer is
    // ~2.
    Slots dir(8);
    dir.Entry(0, "README~1TXT");
    dir.Entry(1, "README~2TXT", kAttrLongName);  // a long-name slot names no entry
    dir.Entry(2, "\xE5" "EADME~3TXT");           // deleted
    dir.Entry(4, "README~2TXT");                 // after the end mark
    CurrentDirectoryAs current(&dir);
    uint8_t name11[11];
    ASSERT_EQ(kVolumeOk, MakeShortAlias(&current.vol.folder, B("read me.txt"), 11, name11));
    EXPECT_EQ("README~2TXT", Name11(name11));

    // Filling slot 3 removes the end mark there, so the scan now goes on and README~2 is taken; a
    // directory's name counts like a file's. The next number is 3, which is free because the entry
    // holding README~3 is deleted.
    dir.Entry(3, "README~2TXT", kAttrDirectory);
    ASSERT_EQ(kVolumeOk, MakeShortAlias(&current.vol.folder, B("read me.txt"), 11, name11));
    EXPECT_EQ("README~3TXT", Name11(name11));
}

// ---- Long-name slots ----

TEST(NameSlots, Checksum)
{
    // The sum runs over the padded 11 bytes, spaces included. It is what ties long-name slots to
    // their 8.3 entry: the D4 for LONGFI~1TXT is the byte after the 0f 00 in both slots of that
    // name in BuildKnownAnswers.
    struct Case {
        std::string name11;
        uint8_t sum;
    } cases[] = {
        // As mtools writes them.
        {"LONGFI~1TXT", 0xD4}, {"MYFILE~1TXT", 0x82}, {"A_B_C_~1TXT", 0xA7},
        {"ABCDEF~1   ", 0xCA}, {"BASHRC~1   ", 0x76},
    };
    for (const Case& c : cases) EXPECT_EQ(c.sum, LongNameChecksum(B(c.name11))) << c.name11;
}

TEST(NameSlots, BuildKnownAnswers)
{
    // Slots as mtools wrote them for these names, in their order on disk.
    struct Case {
        std::u16string name;
        std::string alias;
        // The last part of the name comes first. "Long File Name.txt" has 18 units: 13 go to part
        // 1 and the remaining "e.txt" to part 2, whose order byte is 42, that is 40 for the last
        // part plus its number 2. After the text come one zero unit and then ffff as filler.
        std::vector<std::string> slots;
    } cases[] = {
        {u"Long File Name.txt", "LONGFI~1TXT",
         {"42 65 00 2e 00 74 00 78 00 74 00 0f 00 d4 00 00 ff ff ff ff ff ff ff ff ff ff 00 00 ff ff ff ff",
          "01 4c 00 6f 00 6e 00 67 00 20 00 0f 00 d4 46 00 69 00 6c 00 65 00 20 00 4e 00 00 00 61 00 6d 00"}},
        {u"my.file.name.txt", "MYFILE~1TXT",
         {"42 74 00 78 00 74 00 00 00 ff ff 0f 00 82 ff ff ff ff ff ff ff ff ff ff ff ff 00 00 ff ff ff ff",
          "01 6d 00 79 00 2e 00 66 00 69 00 0f 00 82 6c 00 65 00 2e 00 6e 00 61 00 6d 00 00 00 65 00 2e 00"}},
        {u"a+b=c;d.txt", "A_B_C_~1TXT",
         {"41 61 00 2b 00 62 00 3d 00 63 00 0f 00 a7 3b 00 64 00 2e 00 74 00 78 00 74 00 00 00 00 00 ff ff"}},
        // 13 units fill the slot: no terminator.
        {u"abcdefghijklm", "ABCDEF~1   ",
         {"41 61 00 62 00 63 00 64 00 65 00 0f 00 ca 66 00 67 00 68 00 69 00 6a 00 6b 00 00 00 6c 00 6d 00"}},
    };
    for (const Case& c : cases) {
        Units name = U(c.name);
        uint8_t slots[kMaxLongNameSlots][32];
        int n = BuildLongNameSlots(name.data(), name.size(), B(c.alias), slots);
        ASSERT_EQ(static_cast<int>(c.slots.size()), n) << c.alias;
        // The count worked out from the length alone must agree with the slots actually built,
        // since a caller may use it to find room before building them.
        EXPECT_EQ(n, LongNameSlotCount(name.size()));
        for (int i = 0; i < n; ++i) EXPECT_EQ(c.slots[i], Hex(slots[i], 32)) << c.alias << " slot " << i;
    }
}

TEST(NameSlots, BuildLimits)
{
    uint8_t slots[kMaxLongNameSlots][32];
    // 19 full parts of 13 units hold 247, so the last 8 need a twentieth part. Its order byte is
    // 0x40 plus 20, or 0x54.
    Units longest(255, 'a');
    ASSERT_EQ(20, BuildLongNameSlots(longest.data(), longest.size(), B("AAAAAA~1   "), slots));
    // The last part holds units 248-255: 8 units, the terminator and 4 fillers.
    EXPECT_EQ(0x54, slots[0][kLongOrder]);
    // A part splits its 13 units into groups of 5, 6 and 2. The first group takes units 248 to
    // 252, so this one holds the last three, the zero unit and two fillers, and the other two
    // fillers fall into the third group.
    EXPECT_EQ("61 00 61 00 61 00 00 00 ff ff ff ff", Hex(slots[0] + kLongUnits2, 12));
    EXPECT_EQ("ff ff ff ff", Hex(slots[0] + kLongUnits3, 4));
    EXPECT_EQ(0x01, slots[19][kLongOrder]);

    Units tooLong(256, 'a');
    // Zero slots is how the builder refuses, both for a name over 255 units and for an empty one,
    // where the pointer may be null.
    EXPECT_EQ(0, BuildLongNameSlots(tooLong.data(), tooLong.size(), B("AAAAAA~1   "), slots));
    EXPECT_EQ(0, BuildLongNameSlots(nullptr, 0, B("AAAAAA~1   "), slots));
    // A name of exactly 13 units stays in one slot, as a full part carries no terminator; the
    // fourteenth unit opens a second slot.
    EXPECT_EQ(1, LongNameSlotCount(13));
    EXPECT_EQ(2, LongNameSlotCount(14));
}

// A directory holding another entry, then name's slots and its 8.3 entry.
static Slots DirectoryWith(const Units& name, const char* alias, int* entrySlot)
{
    uint8_t built[kMaxLongNameSlots][32];
    int n = BuildLongNameSlots(name.data(), name.size(), B(alias), built);
    // The 3 extra slots are the other entry at 0, the 8.3 entry behind the long-name slots, and
    // one left at zero as the end mark. GatherRoundTrip asks for that last one as entry + 1.
    Slots dir(n + 3);
    dir.Entry(0, "OTHER   TXT");
    // The builder's order is already the order on disk, so the slots are copied straight across.
    // Part 1 ends up directly before the 8.3 entry, where the gathering starts.
    for (int i = 0; i < n; ++i) std::memcpy(dir[1 + i], built[i], 32);
    dir.Entry(1 + n, alias);
    *entrySlot = 1 + n;
    return dir;
}

TEST(NameSlots, GatherRoundTrip)
{
    // The lengths sit around the slot limits: 1 unit, a full slot of 13 without a terminator, 14
    // that spill over, 26 for two full slots, and the maximum of 255. The last name carries a
    // surrogate pair through unchanged.
    Units names[] = {
        U(u"a"), U(u"abcdefghijklm"), U(u"abcdefghijklmn"), Units(26, 'z'), Units(255, 'q'),
        U(u"Long File Name.txt"), U(u"表計算 \U0001F600.txt"),
    };
    for (const Units& name : names) {
        int entry;
        Slots dir = DirectoryWith(name, "LONGFI~1TXT", &entry);
        uint16_t units[kMaxLongNameUnits];
        size_t count = 0;
        int first = -1;
        ASSERT_EQ(kVolumeOk, GatherLongNameAmong(dir.bytes.data(), dir.count(), entry, units, &count, &first))
            << name.size();
        EXPECT_EQ(name, Units(units, units + count));
        // The run starts at slot 1, right after the other entry. A caller needs this index to
        // treat the long-name slots and the 8.3 entry as one unit, for instance when removing
        // them.
        EXPECT_EQ(1, first);
        // The other entry has no long name, nor has a long-name slot or the end.
        EXPECT_EQ(kVolumeNotFound, GatherLongNameAmong(dir.bytes.data(), dir.count(), 0, units, &count, &first));
        EXPECT_EQ(kVolumeNotFound, GatherLongNameAmong(dir.bytes.data(), dir.count(), 1, units, &count, &first));
        EXPECT_EQ(kVolumeNotFound,
                  GatherLongNameAmong(dir.bytes.data(), dir.count(), entry + 1, units, &count, &first));
        // An index outside the directory, here -1 and below count(), is answered with not found
        // like any slot without a long name.
        EXPECT_EQ(kVolumeNotFound, GatherLongNameAmong(dir.bytes.data(), dir.count(), -1, units, &count, &first));
        EXPECT_EQ(kVolumeNotFound,
                  GatherLongNameAmong(dir.bytes.data(), dir.count(), dir.count(), units, &count, &first));
    }
}

TEST(NameSlots, GatherRefusesBrokenRuns)
{
    // "Long File Name.txt": slot 1 holds part 2 (marked last), slot 2 part 1, slot 3 the entry.
    struct Case {
        const char* what;
        // Each case changes one value in a sound run, so each check is tried by itself. Renaming
        // the entry works through the checksum: the slots still hold D4, which no longer fits the
        // new bytes. C2 is the right 42 with bit 80 added and must not be taken for it.
        int slot, offset;
        uint8_t value;
    } cases[] = {
        {"checksum of the last part", 1, kLongChecksum, 0xD5},
        {"checksum of the first part", 2, kLongChecksum, 0xD5},
        {"attribute", 2, kLongAttribute, 0x1F},
        {"type", 1, kLongType, 1},
        {"first cluster", 2, kLongCluster, 2},
        {"first cluster high byte", 1, kLongCluster + 1, 1},
        {"no last mark", 1, kLongOrder, 0x02},
        {"wrong number", 2, kLongOrder, 0x03},
        {"stray bit", 1, kLongOrder, 0xC2},
        {"deleted part", 1, kLongOrder, 0xE5},
        {"entry renamed", 3, 0, 'X'},
        {"entry deleted", 3, 0, 0xE5},
        {"name ends before the last part", 2, kLongUnits1 + 4, 0},
    };
    Units name = U(u"Long File Name.txt");
    for (const Case& c : cases) {
        int entry;
        Slots dir = DirectoryWith(name, "LONGFI~1TXT", &entry);
        // The slot numbers in the table hold only if the name takes exactly two long-name slots,
        // which puts the entry at 3.
        ASSERT_EQ(3, entry);
        if (c.offset == kLongUnits1 + 4) dir[c.slot][c.offset + 1] = 0;  // unit 3 of part 1 becomes 0x0000
        dir[c.slot][c.offset] = c.value;
        uint16_t units[kMaxLongNameUnits];
        // Starts at 99 so that the 0 checked below proves the refusal resets the count. A caller
        // that overlooks the result then sees an empty name rather than an old one.
        size_t count = 99;
        int first = -1;
        EXPECT_EQ(kVolumeNotFound, GatherLongNameAmong(dir.bytes.data(), dir.count(), entry, units, &count, &first))
            << c.what;
        EXPECT_EQ(0u, count) << c.what;
    }
}

TEST(NameSlots, GatherRefusesOverlongRun)
{
    // 21 parts with good numbers 1-21: no run of more than 20 slots is read.
    Slots dir(22);
    dir.Entry(21, "LONGFI~1TXT");
    // Taken from the entry after it has been written, so the checksum in the parts is right and
    // their number remains the one reason to refuse the run.
    uint8_t sum = LongNameChecksum(dir[21]);
    for (int number = 1; number <= 21; ++number) {
        // Part 21 lands in slot 0 and part 1 in slot 20, directly before the entry in slot 21,
        // which is the order on disk.
        uint8_t* p = dir[21 - number];
        // Fills the name units with 0x6161, so no part holds a terminator that would end the name
        // early. This has to come before the fields below, which it would otherwise overwrite.
        std::memset(p, 'a', 32);
        p[kLongOrder] = static_cast<uint8_t>(number == 21 ? 0x40 | 21 : number);
        p[kLongAttribute] = kAttrLongName;
        p[kLongType] = 0;
        p[kLongChecksum] = sum;
        p[kLongCluster] = p[kLongCluster + 1] = 0;
    }
    uint16_t units[kMaxLongNameUnits];
    size_t count;
    int first;
    EXPECT_EQ(kVolumeNotFound, GatherLongNameAmong(dir.bytes.data(), dir.count(), 21, units, &count, &first));
}

TEST(NameSlots, GatherInCurrentDirectory)
{
    Units name = U(u"Long File Name.txt");
    int entry;
    Slots dir = DirectoryWith(name, "LONGFI~1TXT", &entry);
    CurrentDirectoryAs current(&dir);
    uint16_t units[kMaxLongNameUnits];
    size_t count = 0;
    int first = -1;
    // The same search through a folder instead of raw bytes. It must find the same name and first
    // slot as GatherLongNameAmong does for this directory.
    ASSERT_EQ(kVolumeOk, GatherLongName(&current.vol.folder, entry, units, &count, &first));
    EXPECT_EQ(name, Units(units, units + count));
    EXPECT_EQ(1, first);
    EXPECT_EQ(kVolumeNotFound, GatherLongName(&current.vol.folder, 0, units, &count, &first));
}

// ---- A new entry's names ----

TEST(EntryNamesRule, PlainOrLong)
{
    // Trailing dots and spaces go first, so "NAME. . " is plain NAME. A name is then plain only if
    // its upper-case 8.3 form is exact, no second byte is 5C and it is no device. This is stricter
    // than NeedsLongName, which lets 表.TXT pass as it is while here it gets a long name of 5
    // units.
    struct Case {
        const char* what;
        std::string utf8;
        int result;
        // Counted in UTF-16 units: "smile " and an emoji are 6 + 2 = 8, though the text has 10
        // bytes.
        size_t units;        // long-name units, 0 for a plain entry
        std::string name11;  // for a plain entry
    } cases[] = {
        {"upper-case 8.3 stays plain", "README.TXT", kVolumeOk, 0, "README  TXT"},
        {"double-byte 8.3 stays plain", "\xE8\xA8\x88\xE7\xAE\x97.TXT", kVolumeOk, 0, "\x8C\x76\x8E\x5A    TXT"},
        {"lower case needs a long name", "readme.txt", kVolumeOk, 10, ""},
        {"a space needs a long name", "My Docs", kVolumeOk, 7, ""},
        {"a second byte 5C needs a long name", "\xE8\xA1\xA8.TXT", kVolumeOk, 5, ""},
        {"trailing dots and spaces dropped", "NAME. . ", kVolumeOk, 0, "NAME       "},
        {"trailing dots dropped from a long name", "name..", kVolumeOk, 4, ""},
        {"forbidden sign", "a*b", kVolumeBadName, 0, ""},
        {"separator", "a\\b", kVolumeBadName, 0, ""},
        {"control character", "a\x01", kVolumeBadName, 0, ""},
        {"invalid UTF-8", "a\xFF", kVolumeBadName, 0, ""},
        {"nothing", "", kVolumeNameEmpty, 0, ""},
        {"dots only", "...", kVolumeNameEmpty, 0, ""},
        {"dot dot", "..", kVolumeNameEmpty, 0, ""},
        {"255 units", std::string(255, 'n'), kVolumeOk, 255, ""},
        {"256 units", std::string(256, 'n'), kVolumeNameTooLong, 0, ""},
        {"outside code page 932: a long name", "smile \xF0\x9F\x98\x80", kVolumeOk, 8, ""},
        {"outside code page 932, 8.3 in form: a long name", "CAF\xC3\x89.TXT", kVolumeOk, 8, ""},
        {"device name: a long name", "CON", kVolumeOk, 3, ""},
        {"device name with an extension", "NUL.TXT", kVolumeOk, 7, ""},
        {"numbered device", "COM1", kVolumeOk, 4, ""},
        {"no device: COM0", "COM0", kVolumeOk, 0, "COM0       "},
        {"no device: CONSOLE", "CONSOLE", kVolumeOk, 0, "CONSOLE    "},
        {"no device: LPT10", "LPT10", kVolumeOk, 0, "LPT10      "},
    };
    for (const Case& c : cases) {
        EntryNames names;
        ASSERT_EQ(c.result, MakeEntryNames(c.utf8.data(), c.utf8.size(), &names)) << c.what;
        if (c.result != kVolumeOk) continue;
        EXPECT_EQ(c.units, names.count) << c.what;
        // The 8.3 name is compared for plain entries alone. For a long name it is settled later by
        // AssignAlias, which needs the folder to avoid names already in use.
        if (c.units == 0) {
            EXPECT_EQ(c.name11, Name11(names.name11)) << c.what;
        }
    }
}

TEST(EntryNamesRule, AliasInTheDirectory)
{
    Slots dir(8);
    dir.Entry(0, "README  TXT");
    CurrentDirectoryAs current(&dir);
    EntryNames names;
    ASSERT_EQ(kVolumeOk, MakeEntryNames("readme.txt", 10, &names));
    ASSERT_EQ(kVolumeOk, AssignAlias(&current.vol.folder, &names));
    EXPECT_EQ("README~1TXT", Name11(names.name11));
    // The same object is used again, so MakeEntryNames must replace what the first name left in
    // it. With NOTES free in the folder and only the case changed, the alias needs no tail.
    ASSERT_EQ(kVolumeOk, MakeEntryNames("notes.txt", 9, &names));
    ASSERT_EQ(kVolumeOk, AssignAlias(&current.vol.folder, &names));
    EXPECT_EQ("NOTES   TXT", Name11(names.name11));
}

// Names as the command line and the mount make them, with the 8.3 alias each
// gets in a folder that holds the given entries, the long name it keeps, and
// the name a host file copied out takes on Linux (the long name; the 8.3
// name as shown for a plain entry). The aliases are those Linux vfat makes
// with code page 932: '_' for a character the code page lacks, and then
// always a tail; a device name never stands as an 8.3 name.
TEST(EntryNamesRule, UnicodeAndDeviceNamesTable)
{
    struct Case {
        const char* what;
        std::string utf8;
        std::vector<std::string> existing;
        // The tail depends on loss as well as on clashes. "計算 é.txt" becomes 8C 76 8E 5A, a
        // dropped space and '_', five bytes, then "~1" and one space of padding. "caf\xC3\xA9"
        // gets ~1 even in an empty folder, because its '_' is not a literal one.
        std::string alias;
        std::string longName;  // "" for a plain entry
        std::string hostName;
    } cases[] = {
        {"é outside the code page", "caf\xC3\xA9.txt", {}, "CAF_~1  TXT", "caf\xC3\xA9.txt", "caf\xC3\xA9.txt"},
        {"upper-case É, 8.3 in form", "CAF\xC3\x89.TXT", {}, "CAF_~1  TXT", "CAF\xC3\x89.TXT", "CAF\xC3\x89.TXT"},
        {"€ first", "\xE2\x82\xACuro.txt", {}, "_URO~1  TXT", "\xE2\x82\xACuro.txt", "\xE2\x82\xACuro.txt"},
        {"an emoji: one '_' for its surrogate pair", "\xF0\x9F\x98\x80.txt", {}, "_~1     TXT",
         "\xF0\x9F\x98\x80.txt", "\xF0\x9F\x98\x80.txt"},
        {"a literal '_' name is no clash", "caf\xC3\xA9.txt", {"CAF_    TXT"}, "CAF_~1  TXT", "caf\xC3\xA9.txt",
         "caf\xC3\xA9.txt"},
        {"~1 taken", "caf\xC3\xA9.txt", {"CAF_~1  TXT"}, "CAF_~2  TXT", "caf\xC3\xA9.txt", "caf\xC3\xA9.txt"},
        {"Japanese in the code page stays", "\xE8\xA8\x88\xE7\xAE\x97 \xC3\xA9.txt", {},
         "\x8C\x76\x8E\x5A_~1 TXT", "\xE8\xA8\x88\xE7\xAE\x97 \xC3\xA9.txt", "\xE8\xA8\x88\xE7\xAE\x97 \xC3\xA9.txt"},
        {"con", "con", {}, "CON~1      ", "con", "con"},
        {"CON upper case", "CON", {}, "CON~1      ", "CON", "CON"},
        {"aux", "aux", {}, "AUX~1      ", "aux", "aux"},
        {"prn", "prn", {}, "PRN~1      ", "prn", "prn"},
        {"nul.txt", "nul.txt", {}, "NUL~1   TXT", "nul.txt", "nul.txt"},
        {"NUL.TXT", "NUL.TXT", {}, "NUL~1   TXT", "NUL.TXT", "NUL.TXT"},
        {"lpt1", "lpt1", {}, "LPT1~1     ", "lpt1", "lpt1"},
        {"LPT9", "LPT9", {}, "LPT9~1     ", "LPT9", "LPT9"},
        {"com1.txt", "com1.txt", {}, "COM1~1  TXT", "com1.txt", "com1.txt"},
        {"CLOCK$", "CLOCK$", {}, "CLOCK$~1   ", "CLOCK$", "CLOCK$"},
        {"CON~1 taken", "con", {"CON~1      "}, "CON~2      ", "con", "con"},
        {"COM0 is no device", "COM0", {}, "COM0       ", "", "COM0"},
        {"CONS is no device", "CONS.TXT", {}, "CONS    TXT", "", "CONS.TXT"},
        {"a device as the extension is no device", "A.CON", {}, "A       CON", "", "A.CON"},
        {"con inside a longer name", "con file.txt", {}, "CONFIL~1TXT", "con file.txt", "con file.txt"},
        {"trailing dot dropped, then a device", "nul.", {}, "NUL~1      ", "nul", "nul"},
    };
    for (const Case& c : cases) {
        // At most one of the 16 slots is filled here, so the rest are zero and the end mark
        // follows at once. With no existing names the folder is empty.
        Slots dir(16);
        for (size_t i = 0; i < c.existing.size(); ++i) dir.Entry(static_cast<int>(i), c.existing[i].c_str());
        CurrentDirectoryAs current(&dir);
        EntryNames names;
        ASSERT_EQ(kVolumeOk, MakeEntryNames(c.utf8.data(), c.utf8.size(), &names)) << c.what;
        ASSERT_EQ(kVolumeOk, AssignAlias(&current.vol.folder, &names)) << c.what;
        EXPECT_EQ(c.alias, Name11(names.name11)) << c.what;
        // A unit needs at most 3 bytes of UTF-8, as a surrogate pair takes 4 for its two units.
        // With one more for the zero, the longest name fits whole.
        char text[kMaxLongNameUnits * 3 + 1];
        // A plain entry has a count of 0 and so yields an empty text, which is how the table marks
        // it.
        std::string longName(text, Utf16ToUtf8(names.units, names.count, text, sizeof text));
        EXPECT_EQ(c.longName, longName) << c.what;
        EXPECT_FALSE(IsDeviceName(names.name11)) << c.what;
        // Stored, the entry gives the host the long name, else its 8.3 name.
        std::string host = longName;
        if (names.count == 0) {
            std::string base = Name11(names.name11).substr(0, 8), ext = Name11(names.name11).substr(8);
            // If the field is all spaces, find_last_not_of gives npos and adding 1 wraps to 0, so
            // everything is erased. "COM0" thus ends with an empty extension and is shown without
            // a dot.
            base.erase(base.find_last_not_of(' ') + 1);
            ext.erase(ext.find_last_not_of(' ') + 1);
            host = ext.empty() ? base : base + "." + ext;
        }
        EXPECT_EQ(c.hostName, host) << c.what;
    }
}

TEST(NameAlias, DeviceNames)
{
    // The base is padded to 8 bytes and the extension joined to it, since the check looks at the
    // stored form. NUL with TXT is a device just as NUL alone is: the extension makes no
    // difference.
    for (const char* device : {"CON     ", "PRN     ", "AUX     ", "NUL     ", "COM1    ", "COM9    ", "LPT1    ",
                               "LPT9    ", "CLOCK$  "}) {
        for (const char* ext : {"   ", "TXT"}) {
            std::string name11 = std::string(device) + ext;
            EXPECT_TRUE(IsDeviceName(B(name11))) << name11;
        }
    }
    // The whole base must match: CONS and NULL only begin like a device, COM and LPT need one
    // digit from 1 to 9, and a device name in the extension does not count.
    for (const char* other : {"CONS       ", "COM0       ", "LPT10      ", "COM        ", "A       CON", "CON1       ",
                              "NULL    TXT", "CLOCK      "})
        EXPECT_FALSE(IsDeviceName(B(other))) << other;
}

// A name given to an entry in its own folder may keep the entry's own 8.3
// name: "Makefile" for MAKEFILE stays MAKEFILE, as Windows keeps it.
TEST(EntryNamesRule, AliasSkippingTheRenamedEntry)
{
    struct Case {
        const char* what;
        std::string utf8;
        // Index of the slot whose name is not counted as taken, or -1 to count them all. Skipping
        // slot 0 frees MAKEFILE for "Makefile", but README in slot 1 still blocks "readme.txt",
        // which gets README~1.
        int skip;
        std::string alias;
    } cases[] = {
        {"case only: its own 8.3 name", "Makefile", 0, "MAKEFILE   "},
        {"case only, counted: a tail", "Makefile", -1, "MAKEFI~1   "},
        {"another entry's name is still taken", "readme.txt", 0, "README~1TXT"},
        {"own alias kept for a lossy name", "caf\xC3\xA9.txt", 2, "CAF_~1  TXT"},
    };
    for (const Case& c : cases) {
        Slots dir(8);
        dir.Entry(0, "MAKEFILE   ");
        dir.Entry(1, "README  TXT");
        dir.Entry(2, "CAF_~1  TXT");
        CurrentDirectoryAs current(&dir);
        EntryNames names;
        ASSERT_EQ(kVolumeOk, MakeEntryNames(c.utf8.data(), c.utf8.size(), &names)) << c.what;
        // With slot 2 skipped, "caf\xC3\xA9.txt" finds CAF_~1 free again and keeps it. If its own
        // entry were counted, each renaming to the same name would move the alias on to another
        // number.
        ASSERT_EQ(kVolumeOk, AssignAliasSkipping(&current.vol.folder, &names, c.skip)) << c.what;
        EXPECT_EQ(c.alias, Name11(names.name11)) << c.what;
    }
}
