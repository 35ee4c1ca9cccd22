// The texts of the list cells, the display name and the status line.
#include "support.h"

#include "volume/entry_text.h"

namespace {

// name11 is read as one run of eleven bytes: 0 to 7 become the name, 8 to 10 the extension. It
// must be padded with spaces to that length, since memcpy takes the full count whatever the text
// holds.
DirEntry Entry(const char* name11, uint8_t attribute, uint32_t size, uint16_t date, uint16_t time)
{
    DirEntry e;
    // Gives a defined value to the fields that no parameter sets.
    std::memset(&e, 0, sizeof e);
    std::memcpy(e.name, name11, 8);
    std::memcpy(e.extension, name11 + 8, 3);
    e.attribute = attribute;
    e.size = size;
    e.date = date;
    e.time = time;
    return e;
}

// The cells stand in column order: slot, name, extension, size or kind, time stamp. Clearing
// showExtensions changes the name cell, which then keeps its padding ("README  "), while the
// extension cell still reads ".TXT".
struct CellCase {
    const char* what;
    DirEntry entry;
    int slot;
    bool showExtensions;
    const char* cells[5];
};

TEST(EntryText, CellTexts)
{
    // Years count from 1980 and seconds are stored in twos, so 19 gives 1999 and 29 gives 58.
    const uint16_t date = (19 << 9) | (12 << 5) | 31;  // 1999/12/31
    const uint16_t time = (23 << 11) | (59 << 5) | 29;  // 23:59:58
    // A date of 0xFFFF splits into 127, 15 and 31, hence 2107/15/31; a time of 0xFFFF gives 31, 63
    // and 31 * 2 = 62. The 0x05 name is written as two adjacent literals because the A after \x82
    // would otherwise be read as a further hex digit.
    const CellCase cases[] = {
        {"plain file", Entry("README  TXT", 0x20, 700, date, time), 3, true,
         {"3", "README.TXT", ".TXT", "700", "1999/12/31 23:59:58"}},
        {"extensions hidden", Entry("README  TXT", 0x20, 700, date, time), 3, false,
         {"3", "README  ", ".TXT", "700", "1999/12/31 23:59:58"}},
        {"no extension", Entry("MAKEFILE   ", 0, 0, 0, 0), 0, true,
         {"0", "MAKEFILE", "    ", "0", "1980/00/00 00:00:00"}},
        {"short extension keeps its spaces", Entry("A       C  ", 0, 1, 0, 0), 12, true,
         {"12", "A.C  ", ".C  ", "1", "1980/00/00 00:00:00"}},
        {"directory", Entry("SUB        ", 0x10, 0, date, time), 7, true,
         {"7", "SUB     ", "    ", "<DIR>", "1999/12/31 23:59:58"}},
        {"label", Entry("DISK    LBL", 0x08, 0, 0, 0), 0, true,
         {"0", "DISK.LBL", ".LBL", "<VOL>", "1980/00/00 00:00:00"}},
        {"directory bit wins over label bit", Entry("ODD        ", 0x18, 0, 0, 0), 1, true,
         {"1", "ODD     ", "    ", "<DIR>", "1980/00/00 00:00:00"}},
        {"largest size", Entry("BIG     BIN", 0, 0xFFFFFFFFu, 0, 0), 111, true,
         {"111", "BIG.BIN", ".BIN", "4294967295", "1980/00/00 00:00:00"}},
        {"fields are not range-checked", Entry("X          ", 0, 0, 0xFFFF, 0xFFFF), 1, true,
         {"1", "X       ", "    ", "0", "2107/15/31 31:63:62"}},
        {"stored 0x05 shows as 0xE5", Entry("\x05\x82" "A     TXT", 0, 0, 0, 0), 2, true,
         {"2", "\xE5\x82" "A.TXT", ".TXT", "0", "1980/00/00 00:00:00"}},
        {"dot entry", Entry(".          ", 0x10, 0, 0, 0), 0, true,
         {"0", ".       ", "    ", "<DIR>", "1980/00/00 00:00:00"}},
    };
    for (const CellCase& c : cases) {
        SCOPED_TRACE(c.what);
        EntryCells cells;
        FormatEntryCells(c.entry, c.slot, c.showExtensions, &cells);
        // A mismatch does not end the loop, so one run reports each wrong column of a case.
        for (int i = 0; i < 5; ++i) EXPECT_STREQ(cells.text[i], c.cells[i]) << "column " << i;
    }
}

TEST(EntryText, StatusLine)
{
    char text[kStatusTextSize];
    // The values go in as files, directories, free bytes, total bytes, the order in which the line
    // shows them.
    FormatStatusLine(DirectoryCountValues{3, 2, 730112, 732160}, text, sizeof text);
    EXPECT_STREQ(text, "3 Files 2 Directorys Free:730112 Total:732160");
    FormatStatusLine(DirectoryCountValues{0, 0, 0, 0}, text, sizeof text);
    EXPECT_STREQ(text, "0 Files 0 Directorys Free:0 Total:0");
}

}  // namespace
