// DOS time stamp packing and checking, shared by both host implementations.
#include "host/host.h"

#include <atomic>

static int DaysInMonth(int year, int month)
{
    static const int days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month == 2 && ((year % 4 == 0 && year % 100 != 0) || year % 400 == 0)) return 29;
    return days[month - 1];
}

/* Pack a calendar time; before 1980 becomes 1980/01/01 00:00:00, after 2107 2107/12/31 23:59:58. */
void PackDosStamp(int year, int month, int day, int hour, int minute, int second, uint16_t* dosDate,
                  uint16_t* dosTime)
{
    // A leap second (tm_sec 60 in zones that count them) would pack as 30, which no valid stamp holds.
    if (second > 59) second = 59;
    if (year < 1980) {
        year = 1980, month = 1, day = 1, hour = 0, minute = 0, second = 0;
    } else if (year > 2107) {
        year = 2107, month = 12, day = 31, hour = 23, minute = 59, second = 58;
    }
    *dosDate = static_cast<uint16_t>(((year - 1980) << 9) | (month << 5) | day);
    *dosTime = static_cast<uint16_t>((hour << 11) | (minute << 5) | (second / 2));
}

bool DosStampIsValid(uint16_t dosDate, uint16_t dosTime)
{
    int year = 1980 + (dosDate >> 9);
    int month = (dosDate >> 5) & 0x0F;
    int day = dosDate & 0x1F;
    int hour = dosTime >> 11;
    int minute = (dosTime >> 5) & 0x3F;
    int halfSeconds = dosTime & 0x1F;
    if (month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month)) return false;
    return hour <= 23 && minute <= 59 && halfSeconds <= 29;
}

// The held stamp, date above time; 0 when none is held.
static std::atomic<uint32_t> heldStamp{0};

void HostCurrentDosStamp(uint16_t* dosDate, uint16_t* dosTime)
{
    uint32_t held = heldStamp.load();
    if (held == 0) {
        HostClockDosStamp(dosDate, dosTime);
        return;
    }
    *dosDate = static_cast<uint16_t>(held >> 16);
    *dosTime = static_cast<uint16_t>(held & 0xFFFF);
}

void HostHoldCurrentStamp(bool hold)
{
    uint16_t date = 0, time = 0;
    if (hold) HostClockDosStamp(&date, &time);
    heldStamp.store(static_cast<uint32_t>(date) << 16 | time);
}
