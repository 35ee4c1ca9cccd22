// DOS stamp packing and validity, shared by both host layers.
#include <gtest/gtest.h>

#include "host/host.h"

namespace {

struct PackCase {
    const char* what;
    int year, month, day, hour, minute, second;
    uint16_t date, time;
};

// The expected words are literals, not built with Date and Time below, so a mistake in those
// shifts cannot hide here. For 2021-07-01 13:00:01 the date is 41 << 9 | 7 << 5 | 1 = 0x52E1 and
// the time 13 << 11 = 0x6800. A moment outside 1980 to 2107 takes both words of the nearer end, so
// its time of day is lost too.
const PackCase kPackCases[] = {
    {"first DOS second", 1980, 1, 1, 0, 0, 0, 0x0021, 0x0000},
    {"odd second drops to even", 2021, 7, 1, 13, 0, 1, 0x52E1, 0x6800},
    {"leap day", 2000, 2, 29, 12, 34, 56, 0x285D, 0x645C},
    {"every field at its top", 2107, 12, 31, 23, 59, 58, 0xFF9F, 0xBF7D},
    {"leap second stays in the minute", 2016, 12, 31, 23, 59, 60, 0x499F, 0xBF7D},
    {"last second of 1979 clamps up", 1979, 12, 31, 23, 59, 59, 0x0021, 0x0000},
    {"far past clamps up", 1601, 6, 15, 12, 0, 0, 0x0021, 0x0000},
    {"first second of 2108 clamps down", 2108, 1, 1, 0, 0, 0, 0xFF9F, 0xBF7D},
    {"far future clamps down", 30828, 9, 14, 2, 48, 5, 0xFF9F, 0xBF7D},
};

TEST(HostStamp, PackKnownAnswers)
{
    for (const PackCase& c : kPackCases) {
        SCOPED_TRACE(c.what);
        // No case expects 0xAAAA, so a word left unwritten fails the comparison.
        uint16_t date = 0xAAAA, time = 0xAAAA;
        PackDosStamp(c.year, c.month, c.day, c.hour, c.minute, c.second, &date, &time);
        EXPECT_EQ(c.date, date);
        EXPECT_EQ(c.time, time);
        EXPECT_TRUE(DosStampIsValid(date, time));
    }
}

// Nothing is checked, so the table below can build impossible dates. Month 13 gives 13 << 5 = 416,
// still below the year's lowest bit, 512.
constexpr uint16_t Date(int year, int month, int day)
{
    return uint16_t(((year - 1980) << 9) | (month << 5) | day);
}

// The last argument counts two-second steps: 29 is 58 seconds, while 30 and 31 fit the five bits
// but lie past the minute.
constexpr uint16_t Time(int hour, int minute, int halfSeconds)
{
    return uint16_t((hour << 11) | (minute << 5) | halfSeconds);
}

struct ValidCase {
    const char* what;
    uint16_t date, time;
    bool valid;
};

// 2000 and 2100 tell the full leap year rule from a plain division by 4, which would accept Feb 29
// in both.
const ValidCase kValidCases[] = {
    {"first DOS second", Date(1980, 1, 1), Time(0, 0, 0), true},
    {"last DOS second", Date(2107, 12, 31), Time(23, 59, 29), true},
    {"leap day of a year divisible by 400", Date(2000, 2, 29), Time(12, 0, 0), true},
    {"leap day of 2020", Date(2020, 2, 29), Time(12, 0, 0), true},
    {"last day of a 30-day month", Date(2021, 4, 30), Time(12, 0, 0), true},
    {"all-zero words", 0x0000, 0x0000, false},
    {"month 0", Date(2021, 0, 1), Time(12, 0, 0), false},
    {"month 13", Date(2021, 13, 1), Time(12, 0, 0), false},
    {"month 15", Date(2021, 15, 1), Time(12, 0, 0), false},
    {"day 0", Date(2021, 1, 0), Time(12, 0, 0), false},
    {"Feb 29 of 2021", Date(2021, 2, 29), Time(12, 0, 0), false},
    {"Feb 29 of 2100, not a leap year", Date(2100, 2, 29), Time(12, 0, 0), false},
    {"Feb 30", Date(2020, 2, 30), Time(12, 0, 0), false},
    {"Apr 31", Date(2021, 4, 31), Time(12, 0, 0), false},
    {"hour 24", Date(2021, 1, 1), Time(24, 0, 0), false},
    {"hour 31", Date(2021, 1, 1), Time(31, 0, 0), false},
    {"minute 60", Date(2021, 1, 1), Time(12, 60, 0), false},
    {"minute 63", Date(2021, 1, 1), Time(12, 63, 0), false},
    {"seconds field 30", Date(2021, 1, 1), Time(12, 0, 30), false},
    {"seconds field 31", Date(2021, 1, 1), Time(12, 0, 31), false},
};

TEST(HostStamp, Validity)
{
    for (const ValidCase& c : kValidCases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.valid, DosStampIsValid(c.date, c.time));
    }
}

} // namespace
