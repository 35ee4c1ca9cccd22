// Names as users type them, and paths inside the image.
#include "volume/path.h"

#include <algorithm>
#include <cstring>

#include "host/host.h"
#include "volume/entry_text.h"
#include "volume/names.h"
#include "volume/volume.h"

std::string ShownName(const DirEntry& e)
{
    std::string base, extension;
    ShownNameParts(e, &base, &extension);
    return extension.empty() ? base : base + "." + extension;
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

std::vector<int> ShownSlots(const VolumeFolder* dir)
{
    std::vector<int> slots;
    for (int i = 0; i < dir->entryCount; ++i) {
        DirEntry e = ReadDirEntry(dir, i);
        if (e.name[0] == kSlotEnd) break;
        if (IsLiveEntry(e)) slots.push_back(i);
    }
    return slots;
}

int LongNameOf(const VolumeFolder* dir, int slot, std::string* utf8)
{
    uint16_t units[kMaxLongNameUnits];
    size_t count = 0;
    int firstSlot = 0;
    if (GatherLongName(dir, slot, units, &count, &firstSlot) != kVolumeOk) return 1;
    char text[kMaxLongNameUnits * 3 + 1];
    size_t length = Utf16ToUtf8(units, count, text, sizeof text);
    utf8->assign(text, length);
    return 0;
}

// The long name in code page 932, when it can be held exactly.
static bool LongNameBytes(VolumeFolder* dir, int slot, std::string* bytes)
{
    uint16_t units[kMaxLongNameUnits];
    size_t count = 0;
    int firstSlot = 0;
    if (GatherLongName(dir, slot, units, &count, &firstSlot) != kVolumeOk) return false;
    uint8_t out[kMaxLongNameUnits * 2];
    bool exact = true;
    size_t length = LongNameToImageBytes(units, count, out, sizeof out, &exact);
    bytes->assign(reinterpret_cast<const char*>(out), length);
    return exact;
}

int FindStoredName(VolumeFolder* dir, const uint8_t name11[11])
{
    for (int slot : ShownSlots(dir)) {
        DirEntry e = ReadDirEntry(dir, slot);
        if (std::memcmp(e.name, name11, 8) == 0 && std::memcmp(e.extension, name11 + 8, 3) == 0) return slot;
    }
    return -1;
}

int FindShownEntry(VolumeFolder* dir, const std::string& name)
{
    std::vector<int> slots = ShownSlots(dir);
    for (int slot : slots)
        if (SameShownName(ShownName(ReadDirEntry(dir, slot)), name)) return slot;
    std::string longName;
    for (int slot : slots)
        if (LongNameBytes(dir, slot, &longName) && SameShownName(longName, name)) return slot;
    return -1;
}

int FindEntryNamed(VolumeFolder* dir, const EntryNames& names)
{
    if (names.count == 0) {
        DirEntry e;
        std::memset(&e, 0, sizeof e);
        std::memcpy(e.name, names.name11, 8);
        std::memcpy(e.extension, names.name11 + 8, 3);
        return FindShownEntry(dir, ShownName(e));
    }
    if (names.exact) return FindShownEntry(dir, std::string(reinterpret_cast<const char*>(names.bytes), names.byteCount));
    char text[kMaxLongNameUnits * 3 + 1];
    std::string key = MatchKey(std::string(text, Utf16ToUtf8(names.units, names.count, text, sizeof text)));
    for (int slot : ShownSlots(dir)) {
        std::string longName;
        if (LongNameOf(dir, slot, &longName) == 0 && MatchKey(longName) == key) return slot;
    }
    return -1;
}

int EnterPathComponent(VolumeFolder* dir, const std::string& name)
{
    if (name == ".") return 0;
    int slot = FindShownEntry(dir, name);
    if (slot < 0) return 1;
    DirEntry e = ReadDirEntry(dir, slot);
    if (!(e.attribute & kAttrDirectory)) return 1;
    if (IsDotDotEntry(e)) return GoUp(dir) == kVolumeOk ? 0 : 1;
    return EnterDirectory(dir, slot) == kVolumeOk ? 0 : 1;
}

int LeaveToRootNamingPath(VolumeFolder* dir, std::vector<std::string>* names)
{
    names->clear();
    // A damaged image may lead ".." round in a circle; no path is deeper than
    // the clusters there are.
    const int kDeepest = 2880;
    std::vector<std::string> upward;
    while (dir->firstCluster != 0) {
        int child = dir->firstCluster;
        int found = -1;
        if (static_cast<int>(upward.size()) < kDeepest && GoUp(dir) == kVolumeOk) {
            for (int slot : ShownSlots(dir)) {
                DirEntry e = ReadDirEntry(dir, slot);
                if (IsUserEntry(e) && (e.attribute & kAttrDirectory) && e.firstCluster == child) {
                    found = slot;
                    break;
                }
            }
        }
        if (found < 0) {
            LoadDirectory(dir, 0);
            return 1;
        }
        upward.push_back(ShownName(ReadDirEntry(dir, found)));
    }
    names->assign(upward.rbegin(), upward.rend());
    return 0;
}

// ---- Paths typed as text ----

std::vector<std::string> SplitPath(const std::string& utf8Path, bool* fromRoot)
{
    *fromRoot = !utf8Path.empty() && (utf8Path[0] == '/' || utf8Path[0] == '\\');
    std::vector<std::string> parts;
    std::string part;
    // UTF-8 never holds '/' or '\' inside a multibyte character.
    for (char c : utf8Path) {
        if (c == '/' || c == '\\') {
            if (!part.empty()) parts.push_back(part);
            part.clear();
        } else {
            part += c;
        }
    }
    if (!part.empty()) parts.push_back(part);
    return parts;
}

std::string LookupName(const std::string& utf8Name)
{
    size_t kept = TrimUtf8Name(utf8Name.data(), utf8Name.size());
    return kept == 0 ? utf8Name : utf8Name.substr(0, kept);
}

std::string MatchKey(const std::string& utf8Name)
{
    // UTF-8's multibyte sequences hold no ASCII bytes: only letters change.
    std::string key = utf8Name;
    for (char& c : key)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 0x20);
    return key;
}

// The shown 8.3 name as UTF-8; bytes that are no code page 932 text stand as
// they are, so that a damaged name can still be typed byte for byte.
static std::string ShownNameText(const DirEntry& e)
{
    std::string shown = ShownName(e);
    bool ascii = true;
    for (char c : shown) ascii = ascii && static_cast<uint8_t>(c) < 0x80;
    if (ascii) return shown;
    char text[64];
    size_t written = 0;
    if (HostImageToUtf8(shown.data(), shown.size(), text, sizeof text, &written) != 0) return shown;
    return std::string(text, written);
}

// The match key of an entry's 8.3 name into key (12 bytes), when the name
// is plain ASCII, as most are: made from the 11 bytes at once, without the
// code page's conversion or a string, since every lookup makes it for every
// entry of the folder. 0 when the name is not plain (ShownNameText makes it).
static size_t PlainShortKey(const DirEntry& e, char key[12])
{
    if (IsVolumeLabelAttribute(e.attribute) || e.name[0] == 0x05) return 0;
    for (int i = 0; i < 8; ++i)
        if (e.name[i] < 0x20 || e.name[i] >= 0x7F) return 0;
    for (int i = 0; i < 3; ++i)
        if (e.extension[i] < 0x20 || e.extension[i] >= 0x7F) return 0;
    size_t length = 0;
    for (int i = 0; i < 8 && e.name[i] != ' '; ++i) key[length++] = static_cast<char>(e.name[i]);
    if (e.extension[0] != ' ') {
        key[length++] = '.';
        for (int i = 0; i < 3 && e.extension[i] != ' '; ++i) key[length++] = static_cast<char>(e.extension[i]);
    }
    for (size_t i = 0; i < length; ++i)
        if (key[i] >= 'a' && key[i] <= 'z') key[i] = static_cast<char>(key[i] - 'a' + 'A');
    return length;
}

static std::string ShortMatchKey(const DirEntry& e)
{
    char key[12];
    size_t length = PlainShortKey(e, key);
    return length > 0 ? std::string(key, length) : MatchKey(ShownNameText(e));
}

void EntryMatchKeys(const VolumeFolder* dir, int slot, std::string* shortKey, std::string* longKey)
{
    *shortKey = ShortMatchKey(ReadDirEntry(dir, slot));
    std::string longName;
    *longKey = LongNameOf(dir, slot, &longName) == 0 ? MatchKey(longName) : std::string();
}

int FindEntryByText(VolumeFolder* dir, const std::string& utf8Name, int* slot)
{
    std::string key = MatchKey(LookupName(utf8Name));
    int found = -1;
    for (int candidate : ShownSlots(dir)) {
        DirEntry e = ReadDirEntry(dir, candidate);
        // The label is no entry a path names, as in every other FAT tool.
        if (!IsUserEntry(e)) continue;
        char plain[12];
        size_t plainLength = PlainShortKey(e, plain);
        bool matches = plainLength > 0 ? key.compare(0, std::string::npos, plain, plainLength) == 0
                                       : ShortMatchKey(e) == key;
        std::string longName;
        if (!matches && LongNameOf(dir, candidate, &longName) == 0) matches = MatchKey(longName) == key;
        if (!matches) continue;
        if (found >= 0) return kVolumeAmbiguous;
        found = candidate;
    }
    if (found < 0) return kVolumeNotFound;
    *slot = found;
    return kVolumeOk;
}

int EnterFolderByText(VolumeFolder* dir, const std::string& utf8Name)
{
    if (utf8Name == ".") return kVolumeOk;
    if (utf8Name == "..") {
        if (dir->firstCluster != 0 && GoUp(dir) != kVolumeOk) return kVolumeNotFound;
        return kVolumeOk;
    }
    int slot = -1;
    int found = FindEntryByText(dir, utf8Name, &slot);
    if (found != kVolumeOk) return found;
    if (!(ReadDirEntry(dir, slot).attribute & kAttrDirectory)) return kVolumeNotAFolder;
    return EnterDirectory(dir, slot);
}

int WalkToParent(VolumeFolder* dir, const std::string& utf8Path, std::string* last)
{
    int start = dir->firstCluster;
    bool fromRoot = false;
    std::vector<std::string> parts = SplitPath(utf8Path, &fromRoot);
    if (fromRoot && start != 0) LoadDirectory(dir, 0);
    for (size_t i = 0; i + 1 < parts.size(); ++i) {
        int entered = EnterFolderByText(dir, parts[i]);
        if (entered != kVolumeOk) {
            if (dir->firstCluster != start) LoadDirectory(dir, start);
            return entered;
        }
    }
    *last = parts.empty() ? std::string() : parts.back();
    return kVolumeOk;
}

int ResolvePath(VolumeFolder* dir, const std::string& utf8Path, int* slot)
{
    int start = dir->firstCluster;
    std::string last;
    int walked = WalkToParent(dir, utf8Path, &last);
    if (walked != kVolumeOk) return walked;
    int found = kVolumeOk;
    if (last.empty() || last == "." || last == "..") {
        found = last == ".." ? EnterFolderByText(dir, last) : kVolumeOk;
        *slot = -1;
    } else {
        found = FindEntryByText(dir, last, slot);
    }
    if (found != kVolumeOk && dir->firstCluster != start) LoadDirectory(dir, start);
    return found;
}

// ---- Many paths between changes -------------------------------------------

FolderView::~FolderView() { ReleaseDirectory(&dir); }

std::shared_ptr<const FolderView> ViewFolder(FolderViews* views, int firstCluster)
{
    uint64_t change = VolumeChangeCount(views->volume);
    if (views->change != change) {
        views->byCluster.clear();
        views->change = change;
    }
    auto found = views->byCluster.find(firstCluster);
    if (found != views->byCluster.end()) return found->second;
    auto view = std::make_shared<FolderView>();
    view->dir.volume = views->volume;
    LoadDirectory(&view->dir, firstCluster);
    if (view->dir.DirectoryBuffer == nullptr) return nullptr;
    for (int slot : ShownSlots(&view->dir)) {
        if (!IsUserEntry(ReadDirEntry(&view->dir, slot))) continue;
        std::string shortKey, longKey;
        EntryMatchKeys(&view->dir, slot, &shortKey, &longKey);
        for (const std::string& key : {shortKey, longKey}) {
            if (key.empty()) continue;
            auto placed = view->slots.emplace(key, slot);
            if (!placed.second && placed.first->second != slot) placed.first->second = -2;
        }
    }
    views->byCluster[firstCluster] = view;
    return view;
}

int FindInView(const FolderView& view, const std::string& utf8Name, int* slot)
{
    auto found = view.slots.find(MatchKey(LookupName(utf8Name)));
    if (found == view.slots.end()) return kVolumeNotFound;
    if (found->second == -2) return kVolumeAmbiguous;
    *slot = found->second;
    return kVolumeOk;
}

int ResolveInViews(FolderViews* views, const std::vector<std::string>& names, std::vector<ViewStep>* trail)
{
    trail->clear();
    if (names.empty()) return kVolumeOk;
    std::shared_ptr<const FolderView> folder = ViewFolder(views, 0);
    for (size_t i = 0;; ++i) {
        if (folder == nullptr) return kVolumeNoMemory;
        int slot = -1;
        int found = FindInView(*folder, names[i], &slot);
        if (found != kVolumeOk) return found;
        trail->push_back(ViewStep{folder, slot});
        if (i + 1 == names.size()) return kVolumeOk;
        DirEntry e = ReadDirEntry(&folder->dir, slot);
        if (!(e.attribute & kAttrDirectory)) return kVolumeNotAFolder;
        if (!IsDataCluster(e.firstCluster)) return kVolumeImageBad;
        folder = ViewFolder(views, e.firstCluster);
    }
}

// ---- Patterns ----------------------------------------------------------------

bool HasWildcard(const std::string& utf8Name) { return utf8Name.find_first_of("*?") != std::string::npos; }

// The length of the UTF-8 character starting with byte c (a stray byte is one).
static size_t CharacterLength(unsigned char c)
{
    if (c >= 0xF0) return 4;
    if (c >= 0xE0) return 3;
    if (c >= 0xC0) return 2;
    return 1;
}

static char UpperAscii(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 0x20) : c; }

bool MatchesPattern(const std::string& utf8Pattern, const std::string& utf8Text)
{
    // Greedy with one point of return: the last '*' seen takes one more
    // character whenever the rest fails. Linear in practice, never exponential.
    size_t p = 0, t = 0;
    size_t starPattern = std::string::npos, starText = 0;
    while (t < utf8Text.size()) {
        size_t length = std::min(CharacterLength(static_cast<unsigned char>(utf8Text[t])), utf8Text.size() - t);
        if (p < utf8Pattern.size() && utf8Pattern[p] == '*') {
            starPattern = ++p;
            starText = t;
            continue;
        }
        if (p < utf8Pattern.size() && utf8Pattern[p] == '?') {
            ++p;
            t += length;
            continue;
        }
        if (p + length <= utf8Pattern.size()) {
            bool same = true;
            for (size_t k = 0; k < length && same; ++k) same = UpperAscii(utf8Pattern[p + k]) == UpperAscii(utf8Text[t + k]);
            if (same) {
                p += length;
                t += length;
                continue;
            }
        }
        if (starPattern == std::string::npos) return false;
        p = starPattern;
        starText += std::min(CharacterLength(static_cast<unsigned char>(utf8Text[starText])), utf8Text.size() - starText);
        t = starText;
    }
    while (p < utf8Pattern.size() && utf8Pattern[p] == '*') ++p;
    return p == utf8Pattern.size();
}

std::vector<int> FindEntriesByPattern(VolumeFolder* dir, const std::string& utf8Pattern)
{
    std::vector<int> found;
    for (int slot : ShownSlots(dir)) {
        DirEntry e = ReadDirEntry(dir, slot);
        if (!IsUserEntry(e)) continue;
        std::string longName;
        if (MatchesPattern(utf8Pattern, ShownNameText(e)) ||
            (LongNameOf(dir, slot, &longName) == 0 && MatchesPattern(utf8Pattern, longName)))
            found.push_back(slot);
    }
    return found;
}

int ResolvePattern(VolumeFolder* dir, const std::string& utf8Path, std::vector<int>* slots)
{
    bool fromRoot = false;
    std::vector<std::string> parts = SplitPath(utf8Path, &fromRoot);
    for (size_t i = 0; i + 1 < parts.size(); ++i)
        if (HasWildcard(parts[i])) return kVolumeBadName;
    if (parts.empty() || !HasWildcard(parts.back())) {
        int slot = -1;
        int found = ResolvePath(dir, utf8Path, &slot);
        if (found != kVolumeOk) return found;
        slots->assign(1, slot);
        return kVolumeOk;
    }
    int start = dir->firstCluster;
    std::string last;
    int walked = WalkToParent(dir, utf8Path, &last);
    if (walked != kVolumeOk) return walked;
    std::vector<int> found = FindEntriesByPattern(dir, last);
    if (found.empty()) {
        if (dir->firstCluster != start) LoadDirectory(dir, start);
        return kVolumeNotFound;
    }
    *slots = found;
    return kVolumeOk;
}
