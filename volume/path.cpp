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

int FindStoredName(VolumeFolder* dir, const uint8_t name11[11])
{
    for (int slot : ShownSlots(dir)) {
        DirEntry e = ReadDirEntry(dir, slot);
        if (std::memcmp(e.name, name11, 8) == 0 && std::memcmp(e.extension, name11 + 8, 3) == 0) return slot;
    }
    return -1;
}

static std::string ShownNameText(const DirEntry& e);

VolumeResult FindEntryNamed(const VolumeFolder* dir, const EntryNames& names, int* slot)
{
    // The name's text: its 8.3 name as shown, else the long name it is.
    std::string text;
    if (names.count == 0) {
        DirEntry e;
        std::memset(&e, 0, sizeof e);
        std::memcpy(e.name, names.name11, 8);
        std::memcpy(e.extension, names.name11 + 8, 3);
        text = ShownNameText(e);
    } else {
        char utf8[kMaxLongNameUnits * 3 + 1];
        text.assign(utf8, Utf16ToUtf8(names.units, names.count, utf8, sizeof utf8));
    }
    return static_cast<VolumeResult>(FindEntryByText(dir, text, slot));
}

VolumeResult FolderNamesFromRoot(Volume* vol, int firstCluster, std::vector<std::string>* names)
{
    names->clear();
    VolumeFolder dir;
    dir.volume = vol;
    LoadDirectory(&dir, firstCluster);
    // A damaged image may lead ".." round in a circle; no path is deeper than
    // the clusters there are.
    const int kDeepest = 2880;
    std::vector<std::string> upward;
    VolumeResult result = kVolumeOk;
    while (dir.firstCluster != 0 && result == kVolumeOk) {
        int child = dir.firstCluster;
        int found = -1;
        if (static_cast<int>(upward.size()) < kDeepest && GoUp(&dir) == kVolumeOk) {
            for (int slot : ShownSlots(&dir)) {
                DirEntry e = ReadDirEntry(&dir, slot);
                if (IsUserEntry(e) && (e.attribute & kAttrDirectory) && e.firstCluster == child) {
                    found = slot;
                    break;
                }
            }
        }
        if (found < 0)
            result = kVolumeNotFound;
        else
            upward.push_back(ShownName(ReadDirEntry(&dir, found)));
    }
    ReleaseDirectory(&dir);
    if (result == kVolumeOk) names->assign(upward.rbegin(), upward.rend());
    return result;
}

// ---- Paths typed as text ----

std::vector<std::string> SplitPath(const std::string& utf8Path, bool* fromRoot, const char* separators)
{
    *fromRoot = !utf8Path.empty() && std::strchr(separators, utf8Path[0]) != nullptr;
    std::vector<std::string> parts;
    std::string part;
    // UTF-8 never holds '/' or '\' inside a multibyte character.
    for (char c : utf8Path) {
        if (c != '\0' && std::strchr(separators, c) != nullptr) {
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

std::string LookupPath(const std::string& utf8Path, const char* separators)
{
    bool fromRoot = false;
    std::string path;
    for (const std::string& part : SplitPath(utf8Path, &fromRoot, separators)) path += "/" + LookupName(part);
    return path.empty() ? "/" : path;
}

std::string PathMatchKey(const std::string& utf8Path, const char* separators)
{
    return MatchKey(LookupPath(utf8Path, separators));
}

std::string ParentLookupPath(const std::string& utf8Path, const char* separators)
{
    std::string path = LookupPath(utf8Path, separators);
    size_t cut = path.rfind('/');
    return cut == 0 ? "/" : path.substr(0, cut);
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
static std::string ShownNameText(const DirEntry& e) { return ImageNameText(ShownName(e)); }

std::string ImageNameText(const std::string& shown)
{
    bool ascii = true;
    for (char c : shown) ascii = ascii && static_cast<uint8_t>(c) < 0x80;
    if (ascii) return shown;
    std::vector<char> text(shown.size() * 3 + 1);
    size_t written = 0;
    if (HostImageToUtf8(shown.data(), shown.size(), text.data(), text.size(), &written) != 0) return shown;
    return std::string(text.data(), written);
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

// Whether the 8.3 name of the slot bytes raw, a plain ASCII one, has key as
// its match key (PlainShortKey's, compared as it is made): 1 yes, 0 no, -1
// the name is not plain. Every lookup asks it of every entry of a folder.
static int PlainShortNameIs(const uint8_t* raw, const std::string& key)
{
    for (int i = 0; i < 11; ++i)
        if (raw[i] < 0x20 || raw[i] >= 0x7F) return -1;
    size_t k = 0;
    for (int i = 0; i < 11; ++i) {
        if (i == 8) {
            if (raw[8] == ' ') break;
            if (k >= key.size() || key[k++] != '.') return 0;
        }
        if (raw[i] == ' ') {
            if (i < 8) i = 7;  // the name ends here; the extension follows
            else break;
            continue;
        }
        char c = static_cast<char>(raw[i] >= 'a' && raw[i] <= 'z' ? raw[i] - 0x20 : raw[i]);
        if (k >= key.size() || key[k++] != c) return 0;
    }
    return k == key.size() ? 1 : 0;
}

int FindEntryByText(const VolumeFolder* dir, const std::string& utf8Name, int* slot)
{
    std::string key = MatchKey(LookupName(utf8Name));
    int found = -1;
    for (int candidate = 0; candidate < dir->entryCount; ++candidate) {
        const uint8_t* raw = dir->DirectoryBuffer + static_cast<size_t>(candidate) * kSlotSize;
        if (raw[0] == kSlotEnd) break;
        if (!IsLiveSlot(raw)) continue;
        DirEntry e = ReadDirEntry(dir, candidate);
        // The label is no entry a path names, as in every other FAT tool.
        if (!IsUserEntry(e)) continue;
        int plain = PlainShortNameIs(raw, key);
        bool matches = plain >= 0 ? plain == 1 : ShortMatchKey(e) == key;
        // Long-name slots stand right before their entry.
        bool longNamed = candidate > 0 && raw[kSlotAttribute - kSlotSize] == kAttrLongName;
        std::string longName;
        if (!matches && longNamed && LongNameOf(dir, candidate, &longName) == 0) matches = MatchKey(longName) == key;
        if (!matches) continue;
        if (found >= 0) return kVolumeAmbiguous;
        found = candidate;
    }
    if (found < 0) return kVolumeNotFound;
    *slot = found;
    return kVolumeOk;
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

// ---- The one resolver ---------------------------------------------------------

// A folder on a walk: its view, or read fresh for the walk alone.
struct WalkFolder {
    std::shared_ptr<const FolderView> view;
    VolumeFolder fresh;
    const VolumeFolder* dir = nullptr;
    WalkFolder() = default;
    WalkFolder(const WalkFolder&) = delete;
    WalkFolder& operator=(const WalkFolder&) = delete;
    ~WalkFolder() { ReleaseDirectory(&fresh); }
};

static VolumeResult ReadWalkFolder(Volume* vol, FolderViews* views, int firstCluster, WalkFolder* folder)
{
    if (views != nullptr) {
        folder->view = ViewFolder(views, firstCluster);
        if (folder->view == nullptr) return kVolumeNoMemory;
        folder->dir = &folder->view->dir;
        return kVolumeOk;
    }
    folder->fresh.volume = vol;
    LoadDirectory(&folder->fresh, firstCluster);
    if (folder->fresh.DirectoryBuffer == nullptr) return kVolumeNoMemory;
    folder->dir = &folder->fresh;
    return kVolumeOk;
}

// The folder ".." leads to from the folder at hand: the root from the root
// and where ".." names no data cluster (the one parent always there).
static VolumeResult ParentCluster(const VolumeFolder* dir, int* parent)
{
    if (dir->firstCluster == 0) {
        *parent = 0;
        return kVolumeOk;
    }
    for (int i = 0; i < dir->entryCount; ++i) {
        DirEntry e = ReadDirEntry(dir, i);
        if (e.name[0] == kSlotEnd) break;
        if (!IsLiveEntry(e) || !(e.attribute & kAttrDirectory) || !IsDotDotEntry(e)) continue;
        *parent = IsDataCluster(dir->volume->geometry, e.firstCluster) ? e.firstCluster : 0;
        return kVolumeOk;
    }
    return kVolumeNotFound;
}

// The first cluster of the folder entry in slot of dir.
static VolumeResult FolderOfSlot(const VolumeFolder* dir, int slot, int* firstCluster)
{
    DirEntry e = ReadDirEntry(dir, slot);
    if (!(e.attribute & kAttrDirectory)) return kVolumeNotAFolder;
    // A folder whose first cluster lies outside the data area has no
    // contents, and entering it would leave no way back.
    if (!IsDataCluster(dir->volume->geometry, e.firstCluster)) return kVolumeImageBad;
    *firstCluster = e.firstCluster;
    return kVolumeOk;
}

// How far a walk goes: the whole path; every component but the last (the
// folder to hold it); or as far as the path's names are there.
enum WalkReach { kWalkWhole, kWalkParent, kWalkExisting };

// Enters the folder entry at *at, read through views or fresh: *cluster and
// *at become that folder.
static VolumeResult EnterLocation(Volume* vol, FolderViews* views, EntryLocation* at, int* cluster)
{
    WalkFolder holder;
    VolumeResult read = ReadWalkFolder(vol, views, at->folderCluster, &holder);
    if (read != kVolumeOk) return read;
    VolumeResult entered = FolderOfSlot(holder.dir, at->slot, cluster);
    if (entered != kVolumeOk) return entered;
    at->folderCluster = *cluster;
    at->slot = -1;
    return kVolumeOk;
}

// Walks parts from the folder at *cluster as far as reach says; *cluster and
// *at follow the walk, *walked counts the components taken. On failure
// *walked is the component the walk stopped at: the one not found, or the
// entry that is no folder.
static VolumeResult Walk(Volume* vol, FolderViews* views, const std::vector<std::string>& parts, WalkReach reach,
                         int* cluster, EntryLocation* at, std::vector<ViewStep>* trail, size_t* walked)
{
    size_t count = reach == kWalkParent && !parts.empty() ? parts.size() - 1 : parts.size();
    at->folderCluster = *cluster;
    at->slot = -1;
    *walked = 0;
    for (size_t i = 0; i < count; ++i) {
        const std::string& part = parts[i];
        if (at->slot >= 0) {
            // The component before named an entry: it must be a folder.
            VolumeResult entered = EnterLocation(vol, views, at, cluster);
            if (entered != kVolumeOk) return entered;
        }
        *walked = i;
        if (part == ".") continue;
        WalkFolder folder;
        VolumeResult read = ReadWalkFolder(vol, views, *cluster, &folder);
        if (read != kVolumeOk) return read;
        if (part == "..") {
            VolumeResult up = ParentCluster(folder.dir, cluster);
            if (up != kVolumeOk) return up;
            at->folderCluster = *cluster;
            if (trail != nullptr && !trail->empty()) trail->pop_back();
            continue;
        }
        int slot = -1;
        int found = views != nullptr ? FindInView(*folder.view, part, &slot) : FindEntryByText(folder.dir, part, &slot);
        if (found == kVolumeNotFound && reach == kWalkExisting) return kVolumeOk;
        if (found != kVolumeOk) return static_cast<VolumeResult>(found);
        at->slot = slot;
        if (trail != nullptr && views != nullptr) trail->push_back(ViewStep{folder.view, slot});
    }
    *walked = count;
    if (at->slot >= 0 && reach != kWalkWhole) {
        *walked = count - 1;
        VolumeResult entered = EnterLocation(vol, views, at, cluster);
        if (entered != kVolumeOk) return entered;
        *walked = count;
    }
    return kVolumeOk;
}

VolumeResult ResolveEntry(Volume* vol, FolderViews* views, int fromCluster, const std::string& utf8Path,
                          EntryLocation* at, std::vector<ViewStep>* trail, size_t* stoppedAt)
{
    bool fromRoot = false;
    std::vector<std::string> parts = SplitPath(utf8Path, &fromRoot);
    int cluster = fromRoot ? 0 : fromCluster;
    if (trail != nullptr) trail->clear();
    EntryLocation found;
    size_t walked = 0;
    VolumeResult result = Walk(vol, views, parts, kWalkWhole, &cluster, &found, trail, &walked);
    if (result == kVolumeOk) *at = found;
    if (stoppedAt != nullptr) *stoppedAt = walked;
    return result;
}

VolumeResult ResolveParent(Volume* vol, FolderViews* views, int fromCluster, const std::string& utf8Path,
                           int* folderCluster, std::string* last)
{
    bool fromRoot = false;
    std::vector<std::string> parts = SplitPath(utf8Path, &fromRoot);
    int cluster = fromRoot ? 0 : fromCluster;
    EntryLocation found;
    size_t walked = 0;
    VolumeResult result = Walk(vol, views, parts, kWalkParent, &cluster, &found, nullptr, &walked);
    if (result != kVolumeOk) return result;
    *folderCluster = cluster;
    *last = parts.empty() ? std::string() : parts.back();
    return kVolumeOk;
}

VolumeResult ResolveExisting(Volume* vol, int fromCluster, const std::string& utf8Path, int* folderCluster,
                             size_t* reached)
{
    bool fromRoot = false;
    std::vector<std::string> parts = SplitPath(utf8Path, &fromRoot);
    int cluster = fromRoot ? 0 : fromCluster;
    EntryLocation found;
    VolumeResult result = Walk(vol, nullptr, parts, kWalkExisting, &cluster, &found, nullptr, reached);
    *folderCluster = cluster;
    return result;
}

VolumeResult LoadFolderAt(VolumeFolder* dir, int fromCluster, const std::string& utf8Path)
{
    EntryLocation at;
    int folder = 0;
    VolumeResult found = ResolveEntry(dir->volume, nullptr, fromCluster, utf8Path, &at);
    if (found == kVolumeOk) found = FolderOfLocation(dir->volume, at, &folder);
    if (found != kVolumeOk) return found;
    if (dir->DirectoryBuffer != nullptr && dir->firstCluster == folder) return kVolumeOk;
    LoadDirectory(dir, folder);
    return dir->DirectoryBuffer != nullptr ? kVolumeOk : kVolumeNoMemory;
}

VolumeResult FolderOfLocation(Volume* vol, const EntryLocation& at, int* firstCluster)
{
    if (at.slot < 0) {
        *firstCluster = at.folderCluster;
        return kVolumeOk;
    }
    WalkFolder folder;
    VolumeResult read = ReadWalkFolder(vol, nullptr, at.folderCluster, &folder);
    if (read != kVolumeOk) return read;
    return FolderOfSlot(folder.dir, at.slot, firstCluster);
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

std::vector<int> FindEntriesByPattern(const VolumeFolder* dir, const std::string& utf8Pattern)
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

VolumeResult ResolvePattern(Volume* vol, int fromCluster, const std::string& utf8Path, int* folderCluster,
                            std::vector<int>* slots)
{
    bool fromRoot = false;
    std::vector<std::string> parts = SplitPath(utf8Path, &fromRoot);
    for (size_t i = 0; i + 1 < parts.size(); ++i)
        if (HasWildcard(parts[i])) return kVolumeBadName;
    if (parts.empty() || !HasWildcard(parts.back())) {
        EntryLocation at;
        VolumeResult found = ResolveEntry(vol, nullptr, fromCluster, utf8Path, &at);
        if (found != kVolumeOk) return found;
        *folderCluster = at.folderCluster;
        slots->assign(1, at.slot);
        return kVolumeOk;
    }
    int cluster = 0;
    std::string last;
    VolumeResult walked = ResolveParent(vol, nullptr, fromCluster, utf8Path, &cluster, &last);
    if (walked != kVolumeOk) return walked;
    WalkFolder folder;
    VolumeResult read = ReadWalkFolder(vol, nullptr, cluster, &folder);
    if (read != kVolumeOk) return read;
    std::vector<int> found = FindEntriesByPattern(folder.dir, last);
    if (found.empty()) return kVolumeNotFound;
    *folderCluster = cluster;
    *slots = found;
    return kVolumeOk;
}
