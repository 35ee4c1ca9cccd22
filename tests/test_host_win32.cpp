// Win32 host layer: double-byte-aware names, device names, stamps in local standard time, setting file times.
#ifdef _WIN32

#include <gtest/gtest.h>

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include "host/host.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace {

struct ToImageCase {
    const char* what;
    const char* hostPath;
    // The room HostNameToImage is told of. With 3 bytes and two double-byte characters, the second
    // would need bytes 2 and 3, so the name ends after 2 bytes and not in half a character.
    size_t outSize;
    const char* image;
};

// "表" is 95 5C and "ソ" is 83 5C: a backslash byte that separates nothing.
const ToImageCase kToImageCases[] = {
    {"folders dropped", "C:\\dir\\readme.txt", 64, "readme.txt"},
    {"slash also separates", "C:/dir/readme.txt", 64, "readme.txt"},
    {"drive root", "C:\\readme.txt", 64, "readme.txt"},
    {"bare name", "readme.txt", 64, "readme.txt"},
    {"trailing separator leaves no name", "C:\\dir\\", 64, ""},
    {"second byte 5C inside the name", "C:\\dir\\\x95\x5C.txt", 64, "\x95\x5C.txt"},
    {"second byte 5C ends a folder name", "C:\\\x95\x5C\\\x83\x5C\x83\x74\x83\x67.txt", 64,
     "\x83\x5C\x83\x74\x83\x67.txt"},
    {"half-width katakana are single bytes", "C:\\\xB1\xB2\\\xB3.txt", 64, "\xB3.txt"},
    {"lone lead byte at the end", "C:\\dir\\a\x81", 64, "a\x81"},
    {"output full stops before a double-byte character", "\x93\xFA\x96\x7B", 3, "\x93\xFA"},
    {"output full exactly", "\x93\xFA\x96\x7B", 4, "\x93\xFA\x96\x7B"},
};

TEST(HostWin32, NameToImageSplitsOutsideDoubleByteCharacters)
{
    for (const ToImageCase& c : kToImageCases) {
        SCOPED_TRACE(c.what);
        char out[64];
        std::memset(out, 0x7F, sizeof out);
        size_t n = HostNameToImage(c.hostPath, out, c.outSize);
        // The result is read by its returned length, so no closing zero is expected in the buffer.
        EXPECT_EQ(std::string(c.image), std::string(out, n));
        // The byte just behind the stated room must still hold the 0x7F fill. With an outSize of
        // 64 there is no such byte inside the array to look at.
        if (c.outSize < sizeof out) {
            EXPECT_EQ(0x7F, out[c.outSize]) << "wrote past outSize";
        }
    }
}

struct ToHostCase {
    const char* what;
    const char* bytes;
    size_t length;
    // Unlike the room in ToImageCase, this one includes the closing zero: with 3 bytes, "A" and
    // the zero leave one byte, too few for a double-byte character.
    size_t outSize;
    const char* host;
};

const ToHostCase kToHostCases[] = {
    {"ASCII", "README.TXT", 10, 64, "README.TXT"},
    {"double-byte characters unchanged", "\x93\xFA\x96\x7B", 4, 64, "\x93\xFA\x96\x7B"},
    {"unassigned code unchanged", "A\x85\x40", 3, 64, "A\x85\x40"},
    {"output full stops before a double-byte character", "A\x93\xFA", 3, 3, "A"},
    {"room for the zero only", "ABC", 3, 1, ""},
};

TEST(HostWin32, ImageNameBytesPassUnchanged)
{
    for (const ToHostCase& c : kToHostCases) {
        SCOPED_TRACE(c.what);
        char out[64];
        std::memset(out, 0x7F, sizeof out);
        size_t n = ImageNameToHost(c.bytes, c.length, out, c.outSize);
        // The returned length leaves out the closing zero. The buffer was filled with 0x7F, so the
        // string comparison after this also proves that the zero was written.
        EXPECT_EQ(std::strlen(c.host), n);
        EXPECT_STREQ(c.host, out);
    }
}

struct DeviceCase {
    const char* name;
    bool reserved;
};

// The part before the first dot decides, in either case of letters and without a trailing space.
// COM and LPT need exactly one digit from 1 to 9, so COM0, COM10 and a bare LPT are ordinary
// names.
const DeviceCase kDeviceCases[] = {
    {"CON", true},        {"con", true},      {"Con.txt", true},  {"NUL", true},     {"nul.tar.gz", true},
    {"AUX ", true},       {"PRN", true},      {"COM1", true},     {"com9.log", true}, {"LPT1", true},
    {"lpt9", true},       {"COM0", false},    {"COM10", false},   {"LPT", false},    {"CONSOLE", false},
    {"CON1", false},      {"XCON", false},    {".con", false},    {"", false},       {"COM\xB1", false},
    {"readme.txt", false},
};

TEST(HostWin32, DeviceNames)
{
    for (const DeviceCase& c : kDeviceCases) EXPECT_EQ(c.reserved, HostIsReservedName(c.name)) << c.name;
}

/* A fresh folder under the temporary folder per test, removed with its files. */
class HostWin32Files : public ::testing::Test {
protected:
    void SetUp() override
    {
        char temp[MAX_PATH];
        ASSERT_NE(0u, GetTempPathA(sizeof temp, temp));
        char name[64];
        std::snprintf(name, sizeof name, "zobrel-host-%lu-%lu", GetCurrentProcessId(), GetTickCount());
        folder_ = std::string(temp) + name;
        // CreateDirectoryA fails when the folder already exists, and the ASSERT then keeps the
        // test body from running among files it did not make.
        ASSERT_TRUE(CreateDirectoryA(folder_.c_str(), NULL));
    }

    void TearDown() override
    {
        WIN32_FIND_DATAA found;
        HANDLE search = FindFirstFileA((folder_ + "\\*").c_str(), &found);
        if (search != INVALID_HANDLE_VALUE) {
            do {
                std::string path = folder_ + "\\" + found.cFileName;
                // Only one level is cleared: RemoveDirectoryA takes empty folders only, so a test
                // that puts files into a subfolder must remove them itself.
                if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
                    RemoveDirectoryA(path.c_str());
                } else {
                    // DeleteFileA refuses a read-only file, so the attributes are reset first.
                    SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);
                    DeleteFileA(path.c_str());
                }
            } while (FindNextFileA(search, &found));
            // The search handle keeps the folder in use, so it is closed before the folder itself
            // is removed.
            FindClose(search);
        }
        RemoveDirectoryA(folder_.c_str());
    }

    // Makes or empties the file and gives it its size by moving the end of file, without writing
    // data, so the contents must not be relied on. The path is returned even when creation fails;
    // that failure is only recorded, as an ASSERT cannot be used in a function that returns a
    // value.
    std::string MakeFile(const char* name, uint64_t size = 0) const
    {
        std::string path = folder_ + "\\" + name;
        HANDLE f = CreateFileA(path.c_str(), GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
        EXPECT_NE(INVALID_HANDLE_VALUE, f);
        if (f != INVALID_HANDLE_VALUE) {
            LARGE_INTEGER end;
            end.QuadPart = static_cast<LONGLONG>(size);
            SetFilePointerEx(f, end, NULL, FILE_BEGIN);
            SetEndOfFile(f);
            CloseHandle(f);
        }
        return path;
    }

    std::string folder_;
};

int64_t Ticks(const FILETIME& t)
{
    // The high half is widened before the shift, as shifting a 32-bit value by 32 is undefined.
    return static_cast<int64_t>((static_cast<uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime);
}

FILETIME FileTimeOf(int64_t ticks)
{
    FILETIME t;
    t.dwLowDateTime = static_cast<DWORD>(static_cast<uint64_t>(ticks));
    t.dwHighDateTime = static_cast<DWORD>(static_cast<uint64_t>(ticks) >> 32);
    return t;
}

// The moment is taken as UTC, with no zone applied, and counted in 100 ns ticks from 1601.
// Milliseconds stay zero from the initializer.
int64_t UtcTicks(int year, int month, int day, int hour, int minute, int second)
{
    SYSTEMTIME s = {};
    s.wYear = WORD(year);
    s.wMonth = WORD(month);
    s.wDay = WORD(day);
    s.wHour = WORD(hour);
    s.wMinute = WORD(minute);
    s.wSecond = WORD(second);
    FILETIME t;
    EXPECT_TRUE(SystemTimeToFileTime(&s, &t));
    return Ticks(t);
}

// 60 seconds of 10,000,000 ticks each. The 64-bit type matters: a bias of -60 minutes is
// -36,000,000,000 ticks, far outside 32 bits.
const int64_t kTicksPerMinute = 600000000;

/* The zone's standard offset in ticks (UTC = local standard + offset), or false when StandardBias is not 0. */
bool StandardOffset(int64_t* offset)
{
    TIME_ZONE_INFORMATION zone;
    GetTimeZoneInformation(&zone);
    *offset = int64_t(zone.Bias) * kTicksPerMinute;
    // Standard time is offset by Bias plus StandardBias, so Bias alone is the right answer only
    // when the second is 0. The offset is stored in both cases; callers must look at the result
    // before using it.
    return zone.StandardBias == 0;
}

// Sets the time in UTC ticks without going through the host layer, so the tests do not check that
// layer against itself. The two NULLs leave the creation and access times alone.
bool SetWriteTime(const std::string& path, int64_t ticks)
{
    HANDLE f = CreateFileA(path.c_str(), GENERIC_WRITE, 0, NULL, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
    if (f == INVALID_HANDLE_VALUE) return false;
    FILETIME t = FileTimeOf(ticks);
    bool ok = SetFileTime(f, NULL, NULL, &t) != 0;
    CloseHandle(f);
    return ok;
}

// Gives -1 on failure, a value none of the tests sets as a time.
int64_t WriteTime(const std::string& path)
{
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data)) return -1;
    return Ticks(data.ftLastWriteTime);
}

// Unpacks the fields without checking them, so a wrong stamp shows up as it is in a failure
// message. 0x52E1 with 0x6800 reads "2021-07-01 13:00:00".
std::string StampText(uint16_t date, uint16_t time)
{
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", 1980 + (date >> 9), (date >> 5) & 15, date & 31,
                  time >> 11, (time >> 5) & 63, (time & 31) * 2);
    return text;
}

/* The text of local standard time for a UTC tick count, seconds down to even. */
std::string StandardText(int64_t utcTicks, int64_t offset)
{
    // UTC is local standard time plus the offset, so the offset is subtracted: at -60 minutes,
    // 12:00 UTC becomes 13:00, in July as in January. FileTimeToSystemTime applies no zone or
    // daylight saving of its own.
    FILETIME local = FileTimeOf(utcTicks - offset);
    SYSTEMTIME s;
    if (!FileTimeToSystemTime(&local, &s)) return "?";
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", s.wYear, s.wMonth, s.wDay, s.wHour, s.wMinute,
                  s.wSecond & ~1);
    return text;
}

struct WinStampCase {
    const char* what;
    int year, month, day, hour, minute, second;
};

// Winter and summer give the same standard offset whatever the season of the run.
const WinStampCase kWinStampCases[] = {
    {"winter", 2021, 1, 15, 12, 0, 0},
    {"summer", 2021, 7, 1, 12, 0, 0},
    {"odd second", 2021, 7, 1, 12, 0, 59},
    {"millennium", 2000, 1, 1, 0, 0, 0},
};

// The source's time is set in UTC and read as a stamp, then that stamp alone is given to the copy.
// The copy must end at the same UTC moment, which fails if either direction adds daylight saving.
TEST_F(HostWin32Files, FindGivesLocalStandardTimeAndSetTakesItBack)
{
    int64_t offset = 0;
    if (!StandardOffset(&offset)) GTEST_SKIP() << "zone with a StandardBias";
    std::string source = MakeFile("source.txt");
    std::string copy = MakeFile("copy.txt");
    for (const WinStampCase& c : kWinStampCases) {
        SCOPED_TRACE(c.what);
        int64_t utc = UtcTicks(c.year, c.month, c.day, c.hour, c.minute, c.second);
        ASSERT_TRUE(SetWriteTime(source, utc));
        HostFileInfo info;
        ASSERT_EQ(0, HostFindFile(source.c_str(), &info));
        EXPECT_EQ(StandardText(utc, offset), StampText(info.dosDate, info.dosTime));

        ASSERT_EQ(0, HostSetFileTime(copy.c_str(), info.dosDate, info.dosTime));
        // A stamp holds even seconds only, so 12:00:59 comes back as 12:00:58, one second or
        // 10,000,000 ticks earlier.
        EXPECT_EQ(utc - (c.second & 1) * 10000000LL, WriteTime(copy));
        HostFileInfo again;
        ASSERT_EQ(0, HostFindFile(copy.c_str(), &again));
        EXPECT_EQ(StampText(info.dosDate, info.dosTime), StampText(again.dosDate, again.dosTime));
    }
}

// The zones the stamp tests are also run in (TZ given to Wine), with their standard bias.
struct ZoneCase {
    const char* tz;
    LONG bias;   // minutes, UTC = local standard time + bias
};

// The zones lie in opposite hemispheres, so their daylight saving falls in opposite seasons and a
// run in each meets both states for most of the year.
const ZoneCase kZoneCases[] = {
    {"Europe/Berlin", -60},
    {"Australia/Sydney", -600},
};

/* Under a zone asked for by TZ, the Windows zone is that one, and daylight saving is reported
   exactly when the moment's local time runs an hour ahead of standard time: else the daylight
   branches of the stamps would never run, or run at the wrong time. */
TEST(HostWin32Zone, FollowsTheZoneGivenToTheRun)
{
    // Without TZ the text stays empty and matches no zone, so the test is skipped.
    char tz[64] = "";
    GetEnvironmentVariableA("TZ", tz, sizeof tz);
    const ZoneCase* asked = nullptr;
    for (const ZoneCase& c : kZoneCases)
        if (std::strcmp(c.tz, tz) == 0) asked = &c;
    if (asked == nullptr) GTEST_SKIP() << "run without one of the zones";
    TIME_ZONE_INFORMATION zone;
    DWORD id = GetTimeZoneInformation(&zone);
    EXPECT_EQ(asked->bias, zone.Bias);
    EXPECT_EQ(0, zone.StandardBias);
    EXPECT_EQ(-60, zone.DaylightBias);

    FILETIME now, local;
    GetSystemTimeAsFileTime(&now);
    ASSERT_TRUE(FileTimeToLocalFileTime(&now, &local));
    // Local time is UTC minus the whole bias in force, so adding the standard bias back leaves
    // only the daylight part. For Berlin in summer that is 120 - 60 = 60 minutes, in winter 60 -
    // 60 = 0.
    int64_t aheadOfStandard = Ticks(local) - Ticks(now) + int64_t(zone.Bias) * kTicksPerMinute;
    bool daylight = id == TIME_ZONE_ID_DAYLIGHT;
    EXPECT_EQ(daylight ? 60 * kTicksPerMinute : 0, aheadOfStandard);
    std::printf("%s: daylight saving %s\n", tz, daylight ? "in effect" : "not in effect");
}

struct WinClampCase {
    const char* what;
    int64_t utcTicks;
    const char* stamp;
};

TEST_F(HostWin32Files, FindClampsToDosRange)
{
    // Built inside the test because UtcTicks calls the system and reports failures to the running
    // test. Each moment lies months or more outside the DOS range, so no zone offset can bring it
    // back in.
    const WinClampCase cases[] = {
        {"first FILETIME tick", 0, "1980-01-01 00:00:00"},
        {"1975", UtcTicks(1975, 6, 1, 12, 0, 0), "1980-01-01 00:00:00"},
        {"2110", UtcTicks(2110, 6, 1, 12, 0, 0), "2107-12-31 23:59:58"},
        {"year 30000", UtcTicks(30000, 6, 1, 12, 0, 0), "2107-12-31 23:59:58"},
    };
    std::string path = MakeFile("clamped.txt");
    for (const WinClampCase& c : cases) {
        SCOPED_TRACE(c.what);
        // A successful call does not prove that the exact time was stored, so it is read back. A
        // case that cannot be set up is passed over and the others still run.
        if (!SetWriteTime(path, c.utcTicks) || WriteTime(path) != c.utcTicks) {
            std::printf("skipped \"%s\": the file system cannot hold that time\n", c.what);
            continue;
        }
        HostFileInfo info;
        ASSERT_EQ(0, HostFindFile(path.c_str(), &info));
        EXPECT_EQ(c.stamp, StampText(info.dosDate, info.dosTime));
    }
}

TEST_F(HostWin32Files, SetTimeRefusals)
{
    std::string path = MakeFile("kept.txt");
    // The second is even, so a file system that keeps write times in two-second steps returns it
    // unchanged.
    const int64_t kBefore = UtcTicks(2010, 5, 6, 7, 8, 10);
    // 2021-01-01, a valid date, so that in the time cases only the time can cause the refusal. The
    // date cases likewise use 0x6000, which is 12 << 11, noon.
    const uint16_t kDate = uint16_t((41 << 9) | (1 << 5) | 1);
    const struct {
        const char* what;
        uint16_t date, time;
    } invalid[] = {
        {"month 0", uint16_t(41 << 9 | 1), 0x6000},
        {"month 13", uint16_t((41 << 9) | (13 << 5) | 1), 0x6000},
        {"day 0", uint16_t((41 << 9) | (1 << 5)), 0x6000},
        {"Feb 30", uint16_t((40 << 9) | (2 << 5) | 30), 0x6000},
        {"hour 24", kDate, uint16_t(24 << 11)},
        {"minute 60", kDate, uint16_t((12 << 11) | (60 << 5))},
        {"seconds field 30", kDate, uint16_t((12 << 11) | 30)},
    };
    for (const auto& c : invalid) {
        SCOPED_TRACE(c.what);
        // The time is set afresh for each case, so one stamp wrongly accepted does not disturb the
        // cases after it.
        ASSERT_TRUE(SetWriteTime(path, kBefore));
        EXPECT_EQ(1, HostSetFileTime(path.c_str(), c.date, c.time));
        EXPECT_EQ(kBefore, WriteTime(path));
    }

    // The stamp is valid here, so the refusal must come from the absent file.
    EXPECT_EQ(1, HostSetFileTime((folder_ + "\\absent.txt").c_str(), kDate, 0x6000));

    // Held open without sharing by another program: the file keeps its time.
    HANDLE held = CreateFileA(path.c_str(), GENERIC_READ, 0, NULL, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
    ASSERT_NE(INVALID_HANDLE_VALUE, held);
    EXPECT_EQ(1, HostSetFileTime(path.c_str(), kDate, 0x6000));
    // The handle must be closed before TearDown too, since DeleteFileA fails on a file held open
    // without sharing.
    CloseHandle(held);
    EXPECT_EQ(kBefore, WriteTime(path));
}

TEST_F(HostWin32Files, FindReportsSizeAndKind)
{
    std::string small = MakeFile("small.bin", 1025);
    // The size needs more than 32 bits: 5,368,709,123 cut to its low half would be 1,073,741,827,
    // so a find that drops the high half is caught.
    std::string large = MakeFile("large.bin", (5ull << 30) + 3);
    std::string folder = folder_ + "\\sub";
    ASSERT_TRUE(CreateDirectoryA(folder.c_str(), NULL));

    HostFileInfo info;
    ASSERT_EQ(0, HostFindFile(small.c_str(), &info));
    EXPECT_EQ(1025u, info.size);
    EXPECT_FALSE(info.isDirectory);
    ASSERT_EQ(0, HostFindFile(large.c_str(), &info));
    EXPECT_EQ((5ull << 30) + 3, info.size);
    ASSERT_EQ(0, HostFindFile(folder.c_str(), &info));
    EXPECT_EQ(0u, info.size);
    EXPECT_TRUE(info.isDirectory);

    // Both structs get the same fill, padding included, so the byte comparison shows that a failed
    // find leaves the caller's struct untouched. This works only while HostFileInfo holds plain
    // data; a member such as std::string would not survive the memset.
    HostFileInfo untouched, missing;
    std::memset(&untouched, 0xAB, sizeof untouched);
    std::memset(&missing, 0xAB, sizeof missing);
    EXPECT_EQ(1, HostFindFile((folder_ + "\\absent.txt").c_str(), &missing));
    EXPECT_EQ(0, std::memcmp(&untouched, &missing, sizeof missing));
}

} // namespace

#endif
