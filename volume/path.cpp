// Names as users type them, and paths inside the image.
#include "volume/path.h"

#include "volume/entry_text.h"
#include "volume/names.h"

std::string ShownName(const DirEntry& e)
{
    char name[8];
    DisplayNameBytes(e, name);
    std::string shown;
    for (int i = 0; i < 8 && name[i] != ' '; ++i) shown += name[i];
    if (e.extension[0] != ' ') {
        shown += '.';
        for (int i = 0; i < 3 && e.extension[i] != ' '; ++i) shown += static_cast<char>(e.extension[i]);
    }
    return shown;
}

bool SameShownName(const std::string& a, const std::string& b)
{
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        uint8_t x = static_cast<uint8_t>(a[i]);
        uint8_t y = static_cast<uint8_t>(b[i]);
        if (IsLeadByte(x)) {
            if (x != y || i + 1 >= a.size() || a[i + 1] != b[i + 1]) return false;
            ++i;
            continue;
        }
        if (x >= 'a' && x <= 'z') x = static_cast<uint8_t>(x - 0x20);
        if (y >= 'a' && y <= 'z') y = static_cast<uint8_t>(y - 0x20);
        if (x != y) return false;
    }
    return true;
}

std::vector<int> ShownSlots()
{
    std::vector<int> slots;
    for (int i = 0; i < CurrentDirectory.entryCount; ++i) {
        DirEntry e = ReadDirEntry(i);
        if (e.name[0] == kSlotEnd) break;
        if (e.name[0] == kSlotDeleted || e.attribute == kAttrLongName) continue;
        slots.push_back(i);
    }
    return slots;
}

int LongNameOf(int slot, std::string* utf8)
{
    uint16_t units[kMaxLongNameUnits];
    size_t count = 0;
    int firstSlot = 0;
    if (GatherLongName(slot, units, &count, &firstSlot) != kLongNameFound) return 1;
    char text[kMaxLongNameUnits * 3 + 1];
    size_t length = Utf16ToUtf8(units, count, text, sizeof text);
    utf8->assign(text, length);
    return 0;
}

// The long name in code page 932, when it can be held exactly.
static bool LongNameBytes(int slot, std::string* bytes)
{
    uint16_t units[kMaxLongNameUnits];
    size_t count = 0;
    int firstSlot = 0;
    if (GatherLongName(slot, units, &count, &firstSlot) != kLongNameFound) return false;
    uint8_t out[kMaxLongNameUnits * 2];
    bool exact = true;
    size_t length = LongNameToImageBytes(units, count, out, sizeof out, &exact);
    bytes->assign(reinterpret_cast<const char*>(out), length);
    return exact;
}

int FindShownEntry(const std::string& name)
{
    std::vector<int> slots = ShownSlots();
    for (int slot : slots)
        if (SameShownName(ShownName(ReadDirEntry(slot)), name)) return slot;
    std::string longName;
    for (int slot : slots)
        if (LongNameBytes(slot, &longName) && SameShownName(longName, name)) return slot;
    return -1;
}

int EnterPathComponent(const std::string& name)
{
    if (name == ".") return 0;
    int slot = FindShownEntry(name);
    if (slot < 0) return 1;
    DirEntry e = ReadDirEntry(slot);
    if (!(e.attribute & kAttrDirectory)) return 1;
    if (IsDotDotEntry(e)) return GoUp() == 1 ? 0 : 1;
    return EnterDirectory(slot) == 1 ? 0 : 1;
}

int LeaveToRootNamingPath(std::vector<std::string>* names)
{
    names->clear();
    // A damaged image may lead ".." round in a circle; no path is deeper than
    // the clusters there are.
    const int kDeepest = 2880;
    std::vector<std::string> upward;
    while (CurrentDirectory.firstCluster != 0) {
        int child = CurrentDirectory.firstCluster;
        int found = -1;
        if (static_cast<int>(upward.size()) < kDeepest && GoUp() == 1) {
            for (int slot : ShownSlots()) {
                DirEntry e = ReadDirEntry(slot);
                if ((e.attribute & kAttrDirectory) && !IsDotEntry(e) && !IsDotDotEntry(e) && e.firstCluster == child) {
                    found = slot;
                    break;
                }
            }
        }
        if (found < 0) {
            LoadDirectory(0);
            return 1;
        }
        upward.push_back(ShownName(ReadDirEntry(found)));
    }
    names->assign(upward.rbegin(), upward.rend());
    return 0;
}
