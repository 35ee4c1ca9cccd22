// POSIX host layer: lookups, local-standard-time stamps in fixed zones, setting file times, name conversion.
#ifndef _WIN32

#include <gtest/gtest.h>

#include "host/host.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Checks the host functions against real files in a temporary folder, mostly by running one test
// body over a table of cases. A CalendarTime carries no zone, so the same type holds UTC moments
// and local stamps. Utc turns it into file seconds, while DosDate and DosTime pack it into the
// 16-bit fields the host functions exchange. Time tests choose a zone with UseZone before calling
// the host, because the zone is state of the whole process; the fixture restores it afterwards.
// Name tests compare raw bytes and watch a filler byte to see that output stays within the given
// size.
struct CalendarTime {
    int year, month, day, hour, minute, second;
};

// timegm reads the fields as UTC and ignores TZ, so expected values do not shift when a test has
// switched the zone.
time_t Utc(const CalendarTime& c)
{
    struct tm parts;
    std::memset(&parts, 0, sizeof parts);
    // struct tm counts years from 1900 and months from 0: July 2021 is stored as 121 and 6.
    parts.tm_year = c.year - 1900;
    parts.tm_mon = c.month - 1;
    parts.tm_mday = c.day;
    parts.tm_hour = c.hour;
    parts.tm_min = c.minute;
    parts.tm_sec = c.second;
    return timegm(&parts);
}

// Year since 1980 sits above bit 9, month in bits 5 to 8, day in bits 0 to 4. 2021-07-01 gives 41,
// 7 and 1, packed as 0x52E1. Seven year bits reach from 1980 to 2107.
uint16_t DosDate(const CalendarTime& c) { return uint16_t(((c.year - 1980) << 9) | (c.month << 5) | c.day); }
// Seconds are stored halved, so an odd second is lost: 59 becomes 29, which reads back as 58.
uint16_t DosTime(const CalendarTime& c) { return uint16_t((c.hour << 11) | (c.minute << 5) | (c.second / 2)); }

// Unpacks a stamp without validating it. Comparing text instead of raw fields makes a failed
// expectation print a readable date.
std::string StampText(uint16_t date, uint16_t time)
{
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", 1980 + (date >> 9), (date >> 5) & 15, date & 31,
                  time >> 11, (time >> 5) & 63, (time & 31) * 2);
    return text;
}

bool SetTimes(const std::string& path, time_t access, time_t modify)
{
    // utimensat takes access time first, then modification time; the zero nanoseconds keep both on
    // whole seconds.
    struct timespec times[2] = {{access, 0}, {modify, 0}};
    return utimensat(AT_FDCWD, path.c_str(), times, 0) == 0;
}

/* Modification and access seconds; the file holds the time when reading it back gives it. */
bool ReadTimes(const std::string& path, time_t* access, time_t* modify)
{
    struct stat st;
    // On failure the outputs stay unwritten, so a caller that ignores the result must initialise
    // them first.
    if (stat(path.c_str(), &st) != 0) return false;
    *access = st.st_atim.tv_sec;
    *modify = st.st_mtim.tv_sec;
    return true;
}

// Succeeds only if the file gives back the same second, since a file system may accept a time it
// cannot represent and store another. The access time is set to the same value.
bool SetModifyTime(const std::string& path, time_t modify)
{
    time_t a, m;
    return SetTimes(path, modify, modify) && ReadTimes(path, &a, &m) && m == modify;
}

time_t ModifyTime(const std::string& path)
{
    // Starting from 0 makes an unreadable file report 0 instead of an indeterminate value.
    time_t a = 0, m = 0;
    ReadTimes(path, &a, &m);
    return m;
}

/* A fresh temporary folder per test, and the zone put back as it was. */
class HostPosix : public ::testing::Test {
protected:
    void SetUp() override
    {
        const char* zone = std::getenv("TZ");
        hadZone_ = zone != nullptr;
        // The text is copied because a later setenv may invalidate the pointer getenv returned.
        if (hadZone_) savedZone_ = zone;
        const char* tmp = std::getenv("TMPDIR");
        // An empty TMPDIR counts as unset. mkdtemp replaces the six X characters in place, which
        // is why the pattern goes into a writable buffer.
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/zobrel-host-XXXXXX";
        std::strcpy(folderBuffer_, pattern.c_str());
        ASSERT_NE(nullptr, mkdtemp(folderBuffer_)) << std::strerror(errno);
        folder_ = folderBuffer_;
    }

    void TearDown() override
    {
        // An unset TZ and an empty one mean different zones to the C library, so the variable is
        // removed again if it was not there before.
        if (hadZone_) {
            setenv("TZ", savedZone_.c_str(), 1);
        } else {
            unsetenv("TZ");
        }
        tzset();
        RemoveTree(folder_);
    }

    // Changes the zone for the whole process. tzset makes the C library take up the new value at
    // once, as not every time function rereads TZ itself.
    static void UseZone(const char* zone)
    {
        setenv("TZ", zone, 1);
        tzset();
    }

    std::string PathOf(const char* name) const { return folder_ + "/" + name; }

    // Fills the file with bytes counting 0 to 255 over and over, and truncates one that already
    // exists. A failed open is recorded with EXPECT because ASSERT cannot be used in a function
    // that returns a value.
    std::string MakeFile(const char* name, size_t size = 0) const
    {
        std::string path = PathOf(name);
        FILE* f = std::fopen(path.c_str(), "wb");
        EXPECT_NE(nullptr, f);
        if (f) {
            for (size_t i = 0; i < size; ++i) std::fputc(int(i & 0xFF), f);
            std::fclose(f);
        }
        return path;
    }

    // Works depth first, since rmdir removes only empty folders. A path that opendir refuses is
    // treated as a file and unlinked.
    static void RemoveTree(const std::string& path)
    {
        if (DIR* dir = opendir(path.c_str())) {
            while (struct dirent* e = readdir(dir)) {
                // Following these two entries would recurse into the same folder or climb into its
                // parent.
                if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
                RemoveTree(path + "/" + e->d_name);
            }
            closedir(dir);
            rmdir(path.c_str());
        } else {
            unlink(path.c_str());
        }
    }

    std::string folder_;

private:
    char folderBuffer_[4096];
    bool hadZone_ = false;
    std::string savedZone_;
};

// The stamp is the last write in the zone's standard time in every season.
struct ZoneCase {
    const char* what;
    const char* zone;
    CalendarTime utc;
    CalendarTime stamp;
};

// Each row names one moment twice, and the tests use it in both directions. Berlin stays at one
// hour ahead all year: 12:00 UTC in July is 13:00 here, though clocks show 14:00. In the repeated
// hour, 0:30 and 1:30 UTC both show 2:30 on the clock but get the stamps 1:30 and 2:30, so each
// converts back without ambiguity. Seconds are even, so nothing is lost to halving.
const ZoneCase kZoneCases[] = {
    {"UTC", "UTC", {2000, 1, 1, 0, 0, 0}, {2000, 1, 1, 0, 0, 0}},
    {"Tokyo", "Asia/Tokyo", {2000, 1, 1, 0, 0, 0}, {2000, 1, 1, 9, 0, 0}},
    {"Tokyo is a new year ahead", "Asia/Tokyo", {2019, 12, 31, 15, 0, 0}, {2020, 1, 1, 0, 0, 0}},
    {"Berlin winter", "Europe/Berlin", {2021, 1, 15, 12, 0, 0}, {2021, 1, 15, 13, 0, 0}},
    {"Berlin summer stays standard", "Europe/Berlin", {2021, 7, 1, 12, 0, 0}, {2021, 7, 1, 13, 0, 0}},
    {"Berlin hour skipped by the clocks", "Europe/Berlin", {2021, 3, 28, 1, 30, 0}, {2021, 3, 28, 2, 30, 0}},
    {"Berlin repeated hour, first pass", "Europe/Berlin", {2021, 10, 31, 0, 30, 0}, {2021, 10, 31, 1, 30, 0}},
    {"Berlin repeated hour, second pass", "Europe/Berlin", {2021, 10, 31, 1, 30, 0}, {2021, 10, 31, 2, 30, 0}},
    {"New York winter", "America/New_York", {2021, 1, 15, 12, 0, 0}, {2021, 1, 15, 7, 0, 0}},
    {"New York summer stays standard", "America/New_York", {2021, 7, 1, 12, 0, 0}, {2021, 7, 1, 7, 0, 0}},
    {"New York back on a leap day", "America/New_York", {2020, 3, 1, 3, 0, 0}, {2020, 2, 29, 22, 0, 0}},
};

TEST_F(HostPosix, FindGivesLocalStandardTime)
{
    std::string path = MakeFile("stamped.txt");
    for (const ZoneCase& c : kZoneCases) {
        SCOPED_TRACE(c.what);
        UseZone(c.zone);
        ASSERT_TRUE(SetModifyTime(path, Utc(c.utc)));
        HostFileInfo info;
        ASSERT_EQ(0, HostFindFile(path.c_str(), &info));
        EXPECT_EQ(StampText(DosDate(c.stamp), DosTime(c.stamp)), StampText(info.dosDate, info.dosTime));
    }
}

TEST_F(HostPosix, SetTimeReadsStampAsLocalStandardTime)
{
    std::string path = MakeFile("target.txt");
    const time_t kAccess = Utc({2001, 2, 3, 4, 5, 6});
    for (const ZoneCase& c : kZoneCases) {
        SCOPED_TRACE(c.what);
        UseZone(c.zone);
        // Resetting the modification time to 0 keeps a result left by the previous row from
        // passing for this one. The separate access time shows whether the call disturbs it.
        ASSERT_TRUE(SetTimes(path, kAccess, 0));
        EXPECT_EQ(0, HostSetFileTime(path.c_str(), DosDate(c.stamp), DosTime(c.stamp)));
        time_t access = 0, modify = 0;
        ASSERT_TRUE(ReadTimes(path, &access, &modify));
        EXPECT_EQ(Utc(c.utc), modify);
        EXPECT_EQ(kAccess, access);
    }
}

TEST_F(HostPosix, StampSurvivesCopyToAnotherFile)
{
    const char* zones[] = {"UTC", "Asia/Tokyo", "Europe/Berlin", "America/New_York"};
    // The last entry crosses into the year 2000 in Tokyo and Berlin. All seconds are even, which
    // the exact comparison with the copy's time relies on.
    const CalendarTime times[] = {{2021, 1, 15, 12, 0, 0}, {2021, 7, 1, 12, 0, 0}, {1999, 12, 31, 23, 59, 58}};
    std::string source = MakeFile("source.txt");
    std::string copy = MakeFile("copy.txt");
    for (const char* zone : zones) {
        for (const CalendarTime& t : times) {
            SCOPED_TRACE(std::string(zone) + " " + StampText(DosDate(t), DosTime(t)) + " UTC");
            UseZone(zone);
            ASSERT_TRUE(SetModifyTime(source, Utc(t)));
            HostFileInfo first, second;
            ASSERT_EQ(0, HostFindFile(source.c_str(), &first));
            ASSERT_EQ(0, HostSetFileTime(copy.c_str(), first.dosDate, first.dosTime));
            ASSERT_EQ(0, HostFindFile(copy.c_str(), &second));
            EXPECT_EQ(StampText(first.dosDate, first.dosTime), StampText(second.dosDate, second.dosTime));
            EXPECT_EQ(Utc(t), ModifyTime(copy));
        }
    }
}

// 12:00:59 UTC is 21:00:59 in Tokyo and is stamped 21:00:58, not rounded up to 21:01:00. Writing
// that stamp back moves the file to 12:00:58 UTC.
TEST_F(HostPosix, OddSecondDropsToEvenBothWays)
{
    UseZone("Asia/Tokyo");
    std::string path = MakeFile("odd.txt");
    ASSERT_TRUE(SetModifyTime(path, Utc({2021, 7, 1, 12, 0, 59})));
    HostFileInfo info;
    ASSERT_EQ(0, HostFindFile(path.c_str(), &info));
    EXPECT_EQ("2021-07-01 21:00:58", StampText(info.dosDate, info.dosTime));
    ASSERT_EQ(0, HostSetFileTime(path.c_str(), info.dosDate, info.dosTime));
    EXPECT_EQ(Utc({2021, 7, 1, 12, 0, 58}), ModifyTime(path));
}

struct ClampCase {
    const char* what;
    const char* zone;
    CalendarTime utc;
    const char* stamp;
};

// The limits apply to the local date, not the UTC one. 03:00 UTC on 1980-01-01 is still 22:00 on
// 1979-12-31 in New York and is raised to the lower limit, while 15:00:02 UTC on 1979-12-31 is
// already 00:00:02 of 1980 in Tokyo and is kept. The upper limit ends in 58 because seconds go in
// steps of two.
const ClampCase kClampCases[] = {
    {"long before 1970", "UTC", {1960, 6, 1, 12, 0, 0}, "1980-01-01 00:00:00"},
    {"the epoch", "UTC", {1970, 1, 1, 0, 0, 0}, "1980-01-01 00:00:00"},
    {"last second of 1979", "UTC", {1979, 12, 31, 23, 59, 59}, "1980-01-01 00:00:00"},
    {"just inside 1980", "UTC", {1980, 1, 1, 0, 0, 2}, "1980-01-01 00:00:02"},
    {"New York is still in 1979", "America/New_York", {1980, 1, 1, 3, 0, 0}, "1980-01-01 00:00:00"},
    {"Tokyo is already in 1980", "Asia/Tokyo", {1979, 12, 31, 15, 0, 2}, "1980-01-01 00:00:02"},
    {"last second of 2107", "UTC", {2107, 12, 31, 23, 59, 59}, "2107-12-31 23:59:58"},
    {"first second of 2108", "UTC", {2108, 1, 1, 0, 0, 0}, "2107-12-31 23:59:58"},
    {"Tokyo is already in 2108", "Asia/Tokyo", {2107, 12, 31, 15, 0, 0}, "2107-12-31 23:59:58"},
    {"New York is still in 2107", "America/New_York", {2108, 1, 1, 4, 0, 0}, "2107-12-31 23:00:00"},
    {"far future", "UTC", {2400, 1, 1, 0, 0, 0}, "2107-12-31 23:59:58"},
};

TEST_F(HostPosix, FindClampsToDosRange)
{
    std::string path = MakeFile("clamped.txt");
    for (const ClampCase& c : kClampCases) {
        SCOPED_TRACE(c.what);
        UseZone(c.zone);
        // A time the file system cannot store says nothing about the host layer, so the row is
        // skipped with a message rather than failed.
        if (!SetModifyTime(path, Utc(c.utc))) {
            std::printf("skipped \"%s\": the file system cannot hold that time\n", c.what);
            continue;
        }
        HostFileInfo info;
        ASSERT_EQ(0, HostFindFile(path.c_str(), &info));
        EXPECT_EQ(c.stamp, StampText(info.dosDate, info.dosTime));
    }
}

struct InvalidCase {
    const char* what;
    uint16_t date, time;
};

// Each row breaks one field and keeps the rest valid: 0x6000 is noon, year 41 is 2021 and year 40
// is 2020. February 30 is therefore refused even in a leap year. A seconds field of 30 fits its
// five bits but would mean 60 seconds.
const InvalidCase kInvalidStamps[] = {
    {"month 0", uint16_t((41 << 9) | (0 << 5) | 1), 0x6000},
    {"month 13", uint16_t((41 << 9) | (13 << 5) | 1), 0x6000},
    {"day 0", uint16_t((41 << 9) | (1 << 5) | 0), 0x6000},
    {"Feb 30", uint16_t((40 << 9) | (2 << 5) | 30), 0x6000},
    {"Feb 29 of 2021", uint16_t((41 << 9) | (2 << 5) | 29), 0x6000},
    {"hour 24", uint16_t((41 << 9) | (1 << 5) | 1), uint16_t(24 << 11)},
    {"minute 60", uint16_t((41 << 9) | (1 << 5) | 1), uint16_t((12 << 11) | (60 << 5))},
    {"seconds field 30", uint16_t((41 << 9) | (1 << 5) | 1), uint16_t((12 << 11) | 30)},
};

TEST_F(HostPosix, InvalidStampLeavesFileTime)
{
    UseZone("Europe/Berlin");
    std::string path = MakeFile("kept.txt");
    const time_t kBefore = Utc({2010, 5, 6, 7, 8, 10});
    for (const InvalidCase& c : kInvalidStamps) {
        SCOPED_TRACE(c.what);
        // Set again for every row, so a change made by one bad stamp cannot carry over into the
        // next check.
        ASSERT_TRUE(SetModifyTime(path, kBefore));
        EXPECT_EQ(1, HostSetFileTime(path.c_str(), c.date, c.time));
        EXPECT_EQ(kBefore, ModifyTime(path));
    }
}

TEST_F(HostPosix, SetTimeNeedsAnExistingFile)
{
    std::string path = PathOf("absent.txt");
    // The stamp is a valid one, 2021-07-01 13:00:00, so the failure must come from the missing
    // file. The stat below checks that the call did not create it.
    EXPECT_EQ(1, HostSetFileTime(path.c_str(), 0x52E1, 0x6800));
    struct stat st;
    EXPECT_NE(0, stat(path.c_str(), &st));
}

enum FixtureKind { kPlainFile, kSparseFile, kFolder, kNothing };

struct FindCase {
    const char* what;
    FixtureKind kind;
    uint64_t size;
    int result;
    bool isDirectory;
};

// The size is both what the fixture builds and what the lookup must report. Cut to 32 bits, the
// size of 5 GiB and 3 bytes would come back as 1 GiB and 3 bytes.
const FindCase kFindCases[] = {
    {"empty file", kPlainFile, 0, 0, false},
    {"file of one cluster and a byte", kPlainFile, 1025, 0, false},
    {"file beyond 4 GiB keeps all 64 bits", kSparseFile, (5ull << 30) + 3, 0, false},
    {"folder has no size", kFolder, 0, 0, true},
    {"missing path", kNothing, 0, 1, false},
};

TEST_F(HostPosix, FindReportsSizeAndKind)
{
    UseZone("UTC");
    int n = 0;
    for (const FindCase& c : kFindCases) {
        SCOPED_TRACE(c.what);
        std::string name = "entry" + std::to_string(n++);
        std::string path = PathOf(name.c_str());
        if (c.kind == kPlainFile) MakeFile(name.c_str(), size_t(c.size));
        if (c.kind == kFolder) {
            ASSERT_EQ(0, mkdir(path.c_str(), 0755));
        }
        if (c.kind == kSparseFile) {
            MakeFile(name.c_str());
            // truncate extends the empty file without writing 5 GiB of data; a file system that
            // refuses the size skips the row.
            if (truncate(path.c_str(), off_t(c.size)) != 0) {
                std::printf("skipped \"%s\": the file system cannot hold it\n", c.what);
                continue;
            }
        }
        if (c.kind != kNothing) {
            // Done after the entry has its final size, because changing the content would move the
            // modification time again.
            ASSERT_TRUE(SetModifyTime(path, Utc({2021, 7, 1, 12, 0, 0})));
        }

        HostFileInfo info;
        // The filler shows whether a failed lookup writes anything: the whole structure, padding
        // included, must still match it afterwards.
        std::memset(&info, 0xAB, sizeof info);
        ASSERT_EQ(c.result, HostFindFile(path.c_str(), &info));
        if (c.result != 0) {
            HostFileInfo untouched;
            std::memset(&untouched, 0xAB, sizeof untouched);
            EXPECT_EQ(0, std::memcmp(&untouched, &info, sizeof info));
            continue;
        }
        EXPECT_EQ(c.size, info.size);
        EXPECT_EQ(c.isDirectory, info.isDirectory);
        EXPECT_EQ("2021-07-01 12:00:00", StampText(info.dosDate, info.dosTime));
    }
}

struct ToImageCase {
    const char* what;
    const char* hostPath;
    size_t outSize;
    const char* image;
};

// One underscore stands for a whole unusable sequence, not for each byte: the four-byte emoji and
// the two stray continuation bytes both yield one. Output ends between characters, so with room
// for 3 bytes the second double-byte character is dropped whole and 2 bytes remain. Some literals
// are split because a hex escape would otherwise swallow the following letter b.
const ToImageCase kToImageCases[] = {
    {"ASCII name", "readme.txt", 64, "readme.txt"},
    {"folders dropped", "/home/user/docs/readme.txt", 64, "readme.txt"},
    {"backslash also separates", "docs\\readme.txt", 64, "readme.txt"},
    {"relative name with dots", "../a.b.c", 64, "a.b.c"},
    {"trailing separator leaves no name", "docs/", 64, ""},
    {"Japanese", "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E.txt", 64, "\x93\xFA\x96\x7B\x8C\xEA.txt"},
    {"half-width katakana", "\xEF\xBD\xB1\xEF\xBD\xB2\xEF\xBD\xB3.TXT", 64, "\xB1\xB2\xB3.TXT"},
    {"full-width hyphen-minus", "a\xEF\xBC\x8D" "b", 64, "a\x81\x7C" "b"},
    {"emoji is one underscore", "a\xF0\x9F\x98\x80" "b.txt", 64, "a_b.txt"},
    {"Latin accent outside code page 932", "caf\xC3\xA9", 64, "caf_"},
    {"invalid byte", "a\xFF" "b", 64, "a_b"},
    {"stray continuation bytes", "a\x80\x80" "b", 64, "a_b"},
    {"sequence cut short before ASCII", "a\xE6\x97" "b", 64, "a_b"},
    {"sequence cut short at the end", "ab\xE6\x97", 64, "ab_"},
    {"output full stops before a double-byte character", "\xE6\x97\xA5\xE6\x9C\xAC", 3, "\x93\xFA"},
    {"output full exactly", "\xE6\x97\xA5\xE6\x9C\xAC", 4, "\x93\xFA\x96\x7B"},
    {"output full at an underscore", "ab\xF0\x9F\x98\x80", 2, "ab"},
};

TEST_F(HostPosix, HostNameToImageBytes)
{
    for (const ToImageCase& c : kToImageCases) {
        SCOPED_TRACE(c.what);
        char out[64];
        std::memset(out, 0x7F, sizeof out);
        size_t n = HostNameToImage(c.hostPath, out, c.outSize);
        // The result is compared by returned length because no terminating zero is promised: a
        // 4-byte name may fill a 4-byte output completely.
        EXPECT_EQ(std::string(c.image), std::string(out, n));
        // For a smaller outSize this is the first byte past the limit; when outSize is the whole
        // buffer, its last byte is checked instead.
        EXPECT_EQ(0x7F, out[c.outSize < sizeof out ? c.outSize : sizeof out - 1]) << "wrote past outSize";
    }
}

struct ToHostCase {
    const char* what;
    const char* bytes;
    // The length is given separately because a name may contain a zero byte, where strlen would
    // stop.
    size_t length;
    size_t outSize;
    const char* host;
};

// Here outSize includes the terminating zero: two characters of 3 bytes each need 7, and with 6
// only the first is written. Byte 5C after a lead byte belongs to the character and is not a
// separator. A lead byte with no valid trail byte is replaced alone, so the space after it
// survives.
const ToHostCase kToHostCases[] = {
    {"ASCII name", "README.TXT", 10, 64, "README.TXT"},
    {"Japanese", "\x93\xFA\x96\x7B\x8C\xEA", 6, 64, "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E"},
    {"half-width katakana", "\xB1\xB2\xB3", 3, 64, "\xEF\xBD\xB1\xEF\xBD\xB2\xEF\xBD\xB3"},
    {"trail byte 5C is no backslash", "\x95\x5C", 2, 64, "\xE8\xA1\xA8"},
    {"unassigned double-byte code is one underscore", "A\x85\x40" "B", 4, 64, "A_B"},
    {"lead byte before a space", "\x81 X", 3, 64, "_ X"},
    {"lead byte at the end", "AB\x81", 3, 64, "AB_"},
    {"bytes outside the code page", "\x80\xA0\xFD\xFF", 4, 64, "____"},
    {"zero byte would end the name", "A\0B", 3, 64, "A_B"},
    {"slash would make a folder", "A/B", 3, 64, "A_B"},
    {"nothing", "", 0, 64, ""},
    {"output full stops before a character", "\x93\xFA\x96\x7B", 4, 6, "\xE6\x97\xA5"},
    {"output full exactly", "\x93\xFA\x96\x7B", 4, 7, "\xE6\x97\xA5\xE6\x9C\xAC"},
    {"room for the zero only", "ABC", 3, 1, ""},
};

TEST_F(HostPosix, ImageNameToHostText)
{
    for (const ToHostCase& c : kToHostCases) {
        SCOPED_TRACE(c.what);
        char out[64];
        std::memset(out, 0x7F, sizeof out);
        size_t n = ImageNameToHost(c.bytes, c.length, out, c.outSize);
        EXPECT_EQ(std::strlen(c.host), n);
        EXPECT_STREQ(c.host, out);
        if (c.outSize < sizeof out) {
            EXPECT_EQ(0x7F, out[c.outSize]) << "wrote past outSize";
        }
    }
    char untouched = 0x7F;
    // With size 0 there is no room even for the terminating zero, so nothing may be written.
    EXPECT_EQ(0u, ImageNameToHost("ABC", 3, &untouched, 0));
    EXPECT_EQ(0x7F, untouched);
}

TEST_F(HostPosix, NamesSurviveTheRoundTrip)
{
    const char* names[] = {"README.TXT", "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E.TXT", "\xEF\xBD\xB1\xEF\xBD\xB2.DOC",
                           "\xE8\xA1\xA8.TXT"};
    for (const char* name : names) {
        SCOPED_TRACE(name);
        char image[64], host[64];
        size_t n = HostNameToImage(name, image, sizeof image);
        // The image name carries no terminator, so the length from the first conversion has to be
        // passed on. The last name contains trail byte 5C, which must not be taken for a separator
        // on the way back.
        ImageNameToHost(image, n, host, sizeof host);
        EXPECT_STREQ(name, host);
    }
}

// Names that Windows reserves for devices are ordinary file names on POSIX, in either letter case
// and with or without an extension.
TEST_F(HostPosix, NoDeviceNames)
{
    const char* names[] = {"CON", "con.txt", "NUL", "LPT1", "COM9.DAT"};
    for (const char* name : names) EXPECT_FALSE(HostIsReservedName(name)) << name;
}

} // namespace

#endif
