// Fuzz target: a sequence of operations, chosen by the input, on a volume
// given by the input. The first byte gives the number of operations (low four
// bits, 0 to 15) and the size of a name pool (high four bits, times four
// bytes); then come the operations, two bytes each (what, and an argument),
// the name pool, and the image file.
// Operations: copy in one of eight host files of fixed sizes; copy in a host
// file named like an entry present (a replacement); delete an entry; remove
// the long names; enter an entry; go up; extract an entry; make a folder;
// remove a folder; change attributes; set the volume label (in the root);
// move or rename an entry (to the root or a folder of the current
// directory); remove a folder tree; read a file's bytes; read every shown
// slot's long name and find it again by name; walk up to the root by "..".
// Names come from the pool (from the argument's offset up to a zero byte, at
// most 12 bytes) through ShortEntryName; with no pool, "D" and the argument.
// Every result must be one the operation defines, a copied file must read
// back, one copied over an entry found by its kept name must keep that
// entry's 8.3 and long names, a made folder must hold "." and "..", a moved
// entry must stand in its target, and the image, reopened, must open; a folder, attribute, label or
// move operation that fails leaves the image file byte for byte as it was;
// when the volume was sound before (no entry sharing or damaging a chain,
// identical table copies), it must be sound afterwards.
#include <algorithm>
#include <initializer_list>
#include <sys/stat.h>

#include <cstring>
#include <string>
#include <vector>

#include "crash/volume_check.h"
#include "fuzz/fuzz_support.h"
#include "image/image_file.h"
#include "volume/delete.h"
#include "volume/directory.h"
#include "volume/entry_edit.h"
#include "volume/extract.h"
#include "volume/fat.h"
#include "volume/folders.h"
#include "volume/move.h"
#include "volume/names.h"
#include "volume/path.h"
#include "volume/transfer.h"
#include "volume/tree.h"
#include "volume/add_entry.h"
#include "volume/delete.h"
#include "volume/entry_edit.h"
#include "volume/extract.h"
#include "volume/folders.h"
#include "volume/move.h"
#include "volume/names.h"
#include "volume/path.h"
#include "volume/transfer.h"
#include "volume/tree.h"
#include "volume/undo.h"
#include "volume/volume.h"

namespace {

const size_t kHostSizes[8] = {0, 1, 700, 1024, 1025, 3000, 20000, 300000};

std::string g_hosts;   // host files to copy in
std::string g_out;     // extraction folder
std::string g_image;   // the image file
const uint8_t* g_pool = nullptr;  // the input's name pool
size_t g_poolSize = 0;
bool g_sound = false;  // the volume was sound when opened

std::vector<uint8_t> HostBytes(size_t size, uint8_t seed)
{
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(seed + i * 31 + (i >> 10));
    return bytes;
}

std::string WriteHost(const std::string& name, size_t size, uint8_t seed)
{
    std::string path = g_hosts + "/" + name;
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return "";
    std::vector<uint8_t> bytes = HostBytes(size, seed);
    if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
    return path;
}

std::vector<uint8_t> ReadFile(const std::string& path)
{
    std::vector<uint8_t> bytes;
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return bytes;
    uint8_t buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) bytes.insert(bytes.end(), buffer, buffer + n);
    std::fclose(f);
    return bytes;
}

// After a transfer that reports success, the entry of that name is in the
// current directory and extracts to the host file's bytes.
void CheckCopied(Volume* vol, const std::string& hostPath)
{
    DirEntry wanted;
    if (BuildEntryFromHostFile(hostPath.c_str(), &wanted) != kVolumeOk) FuzzFail("a copied host file vanished");
    for (int i = 0; i < vol->folder.entryCount; ++i) {
        DirEntry e = ReadDirEntry(&vol->folder, i);
        if (e.name[0] == kSlotEnd) break;
        if (e.name[0] == kSlotDeleted || (e.attribute & (kAttrDirectory | kAttrVolumeLabel))) continue;
        if (std::memcmp(e.name, wanted.name, 8) != 0 || std::memcmp(e.extension, wanted.extension, 3) != 0) continue;
        char host[64];
        if (HostNameForEntry(e, host, sizeof host) != 0) return;  // a name that may not leave the image
        if ((ExtractEntry(&vol->folder, g_out.c_str(), i) == kVolumeOk ? 0 : 1) != 0) FuzzFail("a copied file cannot be extracted");
        std::string copy = g_out + "/" + host;
        if (ReadFile(copy) != ReadFile(hostPath)) FuzzFail("a copied file reads back differently", host);
        FuzzEmptyFolder(g_out);
        return;
    }
    FuzzFail("a copied file has no entry");
}

int SlotOf(Volume* vol, uint8_t argument)
{
    return vol->folder.entryCount > 0 ? argument % vol->folder.entryCount : 0;
}

void Name11Of(const DirEntry& e, uint8_t name11[11])
{
    std::memcpy(name11, e.name, 8);
    std::memcpy(name11 + 8, e.extension, 3);
}

bool SameName11(const DirEntry& e, const uint8_t name11[11])
{
    return std::memcmp(e.name, name11, 8) == 0 && std::memcmp(e.extension, name11 + 8, 3) == 0;
}

bool IsLive(const DirEntry& e)
{
    return e.name[0] != kSlotEnd && e.name[0] != kSlotDeleted && e.attribute != kAttrLongName;
}

// The 11 bytes of a name drawn from the pool at the argument's offset (or
// "D" and the argument when there is no pool). false when ShortEntryName
// finds no valid 8.3 name there.
bool PoolName(uint8_t argument, uint8_t name11[11])
{
    char fallback[8];
    const uint8_t* name;
    size_t length = 0;
    if (g_poolSize == 0) {
        length = static_cast<size_t>(std::snprintf(fallback, sizeof fallback, "D%u", argument));
        name = reinterpret_cast<const uint8_t*>(fallback);
    } else {
        size_t start = argument % g_poolSize;
        name = g_pool + start;
        while (start + length < g_poolSize && length < 12 && name[length] != 0) ++length;
    }
    return ShortEntryName(name, length, name11) == kVolumeOk;
}

// A slot of the current directory: mostly one a listing shows, sometimes any.
int PickSlot(Volume* vol, uint8_t argument)
{
    std::vector<int> shown = ShownSlots(&vol->folder);
    if (argument >= 0xC0 || shown.empty()) return SlotOf(vol, argument);
    return shown[argument % shown.size()];
}

// Live entry of that name in the current directory, -1 when none.
int SlotNamed(Volume* vol, const uint8_t name11[11])
{
    for (int i = 0; i < vol->folder.entryCount; ++i) {
        DirEntry e = ReadDirEntry(&vol->folder, i);
        if (e.name[0] == kSlotEnd) break;
        if (IsLive(e) && !(e.attribute & kAttrVolumeLabel) && SameName11(e, name11)) return i;
    }
    return -1;
}

// The slots of the directory that starts at cluster (0 for the root), read
// from the image. Empty when its chain cannot be read.
std::vector<uint8_t> FolderSlots(Volume* vol, int cluster)
{
    std::vector<uint8_t> bytes;
    uint8_t buffer[kClusterSize];
    // A sector absent from the image reads as zeros, as the core loads it.
    auto read = [vol](uint32_t sector, uint8_t* to) {
        std::memset(to, 0, kSectorSize);
        return vol->image.SectorMap[sector] < 0 ? 0 : ReadSector(&vol->image, sector, to);
    };
    if (cluster == 0) {
        for (int s = 0; s < kRootSectors; ++s) {
            if (read(static_cast<uint32_t>(kRootFirstSector + s), buffer) != 0) return {};
            bytes.insert(bytes.end(), buffer, buffer + kSectorSize);
        }
        return bytes;
    }
    ChainWalk walk;
    for (int c = ChainStart(vol, &walk, cluster); c != 0; c = ChainNext(vol, &walk)) {
        uint32_t first = ClusterFirstSector(c);
        if (read(first, buffer) != 0 || read(first + 1, buffer + kSectorSize) != 0) return {};
        bytes.insert(bytes.end(), buffer, buffer + kClusterSize);
    }
    return bytes;
}

uint16_t SlotCluster(const uint8_t* slot)
{
    return static_cast<uint16_t>(slot[kSlotCluster] | slot[kSlotCluster + 1] << 8);
}

// Offset of the live slot named name11 in slots, -1 when none.
long FindInSlots(const std::vector<uint8_t>& slots, const uint8_t name11[11])
{
    for (size_t at = 0; at + kSlotSize <= slots.size(); at += kSlotSize) {
        const uint8_t* s = slots.data() + at;
        if (s[0] == kSlotEnd) break;
        if (s[0] == kSlotDeleted || s[kSlotAttribute] == kAttrLongName || (s[kSlotAttribute] & kAttrVolumeLabel)) continue;
        if (std::memcmp(s, name11, 11) == 0) return static_cast<long>(at);
    }
    return -1;
}

// A folder's first slots are "." pointing at itself and ".." at its parent.
void CheckDots(Volume* vol, int cluster, int parent, const char* rule)
{
    std::vector<uint8_t> slots = FolderSlots(vol, cluster);
    if (slots.size() < 2 * kSlotSize) FuzzFail(rule, "folder unreadable");
    if (std::memcmp(slots.data(), ".          ", 11) != 0 || !(slots[kSlotAttribute] & kAttrDirectory) ||
        SlotCluster(slots.data()) != cluster)
        FuzzFail(rule, "no \".\"");
    const uint8_t* dotDot = slots.data() + kSlotSize;
    if (std::memcmp(dotDot, "..         ", 11) != 0 || !(dotDot[kSlotAttribute] & kAttrDirectory) ||
        SlotCluster(dotDot) != parent)
        FuzzFail(rule, "no \"..\" to the parent");
}

std::vector<uint8_t> ImageBytes()
{
    return ReadFile(g_image);
}

// A failed change leaves the image file as it was.
void CheckUnchanged(const std::vector<uint8_t>& before, const char* rule)
{
    if (ImageBytes() != before) FuzzFail(rule);
}

void MakeFolder(Volume* vol, uint8_t argument)
{
    uint8_t name11[11];
    if (!PoolName(argument, name11)) return;
    bool existed = SlotNamed(vol, name11) >= 0;
    int here = vol->folder.firstCluster;
    std::vector<uint8_t> before = ImageBytes();
    VolumeResult r = MakeDirectory(&vol->folder, name11);
    if (r != kVolumeOk && r != kVolumeWriteFailed && r != kVolumeNoSpace && r != kVolumeNoSlot && r != kVolumeExists &&
        r != kVolumeTooDeep)
        FuzzFail("make-folder result");
    if (r != kVolumeOk) {
        CheckUnchanged(before, "a failed make-folder changed the image");
        return;
    }
    if (existed) FuzzFail("a folder was made over a present name");
    if (vol->folder.firstCluster != here) FuzzFail("make-folder changed the current directory");
    int slot = SlotNamed(vol, name11);
    if (slot < 0) FuzzFail("a made folder has no entry");
    DirEntry e = ReadDirEntry(&vol->folder, slot);
    if (e.attribute != kAttrDirectory || e.size != 0 || !IsDataCluster(e.firstCluster))
        FuzzFail("a made folder's entry is no folder");
    CheckDots(vol, e.firstCluster, here, "a made folder");
    if (!DirectoryIsEmpty(vol, e.firstCluster)) FuzzFail("a made folder is not empty");
}

void RemoveFolder(Volume* vol, uint8_t argument)
{
    int slot = PickSlot(vol, argument);
    std::vector<uint8_t> before = ImageBytes();
    VolumeResult r = RemoveDirectory(&vol->folder, slot);
    if (r != kVolumeOk && r != kVolumeWriteFailed && r != kVolumeNotEmpty && r != kVolumeNotAFolder)
        FuzzFail("remove-folder result");
    if (r != kVolumeOk) {
        CheckUnchanged(before, "a failed remove-folder changed the image");
        return;
    }
    if (ReadDirEntry(&vol->folder, slot).name[0] != kSlotDeleted) FuzzFail("a removed folder is still there");
}

void ChangeAttributes(Volume* vol, uint8_t argument)
{
    int slot = PickSlot(vol, argument);
    uint8_t mix = static_cast<uint8_t>(argument * 151 + 89);
    uint8_t set = static_cast<uint8_t>(mix & (kUserAttributes | kAttrDirectory));
    uint8_t clear = static_cast<uint8_t>((mix >> 1) & (kUserAttributes | kAttrVolumeLabel));
    DirEntry old = ReadDirEntry(&vol->folder, slot);
    std::vector<uint8_t> before = ImageBytes();
    VolumeResult r = SetEntryAttributes(&vol->folder, slot, set, clear);
    if (r != kVolumeOk && r != kVolumeWriteFailed && r != kVolumeRefused) FuzzFail("attribute result");
    DirEntry now = ReadDirEntry(&vol->folder, slot);
    if (r != kVolumeOk) {
        CheckUnchanged(before, "a failed attribute change changed the image");
        if (std::memcmp(&now, &old, sizeof now) != 0) FuzzFail("a failed attribute change changed the entry");
        return;
    }
    uint8_t wanted = static_cast<uint8_t>((old.attribute | (set & kUserAttributes)) & ~(clear & kUserAttributes));
    if (now.attribute != wanted) FuzzFail("attributes not as asked");
    now.attribute = old.attribute;
    if (std::memcmp(&now, &old, sizeof now) != 0) FuzzFail("an attribute change touched more of the entry");
    std::vector<uint8_t> slots = FolderSlots(vol, vol->folder.firstCluster);
    if (g_sound && (static_cast<size_t>(slot) + 1) * kSlotSize <= slots.size() &&
        slots[static_cast<size_t>(slot) * kSlotSize + kSlotAttribute] != wanted)
        FuzzFail("an attribute change did not reach the image");
}

void SetLabel(Volume* vol, uint8_t argument)
{
    if (vol->folder.inSubdirectory) return;
    uint8_t label11[11];
    if (!PoolName(argument, label11)) return;
    std::vector<uint8_t> before = ImageBytes();
    VolumeResult r = SetVolumeLabel(&vol->folder, label11);
    if (r != kVolumeOk && r != kVolumeWriteFailed && r != kVolumeNoSlot) FuzzFail("label result");
    if (r != kVolumeOk) {
        CheckUnchanged(before, "a failed label change changed the image");
        return;
    }
    uint8_t read[11];
    if (ReadVolumeLabel(&vol->folder, read) != 0 || std::memcmp(read, label11, 11) != 0) FuzzFail("the label entry is not the label set");
    if (ReadBootLabel(vol, read) == 0 && std::memcmp(read, label11, 11) != 0) FuzzFail("the boot sector's label is not the label set");
}

// The results an operation may give here.
bool OneOf(VolumeResult r, std::initializer_list<VolumeResult> allowed)
{
    return std::find(allowed.begin(), allowed.end(), r) != allowed.end();
}

void Move(Volume* vol, uint8_t argument)
{
    std::vector<int> shown = ShownSlots(&vol->folder);
    if (shown.empty()) return;
    int slot = shown[argument % shown.size()];
    size_t rest = argument / shown.size();
    std::vector<int> folders;
    for (int s : shown) {
        DirEntry f = ReadDirEntry(&vol->folder, s);
        if ((f.attribute & kAttrDirectory) && !(f.attribute & kAttrVolumeLabel) && !IsDotEntry(f) && !IsDotDotEntry(f))
            folders.push_back(f.firstCluster);
    }
    int target = rest % (folders.size() + 1) == 0 ? 0 : folders[rest % (folders.size() + 1) - 1];
    DirEntry e = ReadDirEntry(&vol->folder, slot);
    uint8_t name11[11];
    if (!PoolName(static_cast<uint8_t>(argument * 5 + 3), name11)) Name11Of(e, name11);
    int here = vol->folder.firstCluster;
    bool sameName = SameName11(e, name11);
    // Its own 8.3 name given to an entry with a long name or shown in lower
    // case drops those; only a plain entry stays byte for byte.
    uint16_t units[kMaxLongNameUnits];
    size_t count = 0;
    int first = slot;
    bool plain = !(e.caseFlags & (kCaseLowerBase | kCaseLowerExtension)) &&
                 GatherLongName(&vol->folder, slot, units, &count, &first) != kVolumeOk;
    std::vector<uint8_t> before = ImageBytes();
    // A folder entry naming no data cluster is no folder to load.
    VolumeResult r = kVolumeNotFound;
    if (target == 0 || IsDataCluster(target)) {
        VolumeFolder into;
        into.volume = vol;
        LoadDirectory(&into, target);
        r = MoveEntry(&vol->folder, slot, &into, name11);
        ReleaseDirectory(&into);
    }
    if (!OneOf(r, {kVolumeOk, kVolumeWriteFailed, kVolumeNoSpace, kVolumeNoSlot, kVolumeExists, kVolumeNotFound,
                   kVolumeIntoItself, kVolumeRefused}))
        FuzzFail("move result");
    if (vol->folder.firstCluster != here) FuzzFail("a move changed the current directory");
    if (r != kVolumeOk) {
        CheckUnchanged(before, "a failed move changed the image");
        return;
    }
    if (!IsLive(e) || IsDotEntry(e) || IsDotDotEntry(e) || (e.attribute & kAttrVolumeLabel))
        FuzzFail("a move of a slot it must refuse");
    if (target == here && sameName) {
        if (plain && ImageBytes() != before) FuzzFail("a move onto the same name changed the image");
        return;
    }
    if (target != here && ReadDirEntry(&vol->folder, slot).name[0] != kSlotDeleted) FuzzFail("a moved entry is still in its folder");
    std::vector<uint8_t> slots = FolderSlots(vol, target);
    long at = FindInSlots(slots, name11);
    if (at < 0) FuzzFail("a moved entry is not in its target");
    const uint8_t* s = slots.data() + at;
    uint32_t size = static_cast<uint32_t>(s[kSlotSize32] | s[kSlotSize32 + 1] << 8 | s[kSlotSize32 + 2] << 16 |
                                          static_cast<uint32_t>(s[kSlotSize32 + 3]) << 24);
    if (s[kSlotAttribute] != e.attribute || SlotCluster(s) != e.firstCluster || size != e.size)
        FuzzFail("a moved entry lost its cluster, size or attribute");
    if (g_sound && (e.attribute & kAttrDirectory) && target != here) CheckDots(vol, e.firstCluster, target, "a moved folder");
}

void RemoveFolderTree(Volume* vol, uint8_t argument)
{
    int slot = PickSlot(vol, argument);
    int here = vol->folder.firstCluster;
    std::string failed;
    VolumeResult r = RemoveTree(&vol->folder, slot, &failed);
    if (!OneOf(r, {kVolumeOk, kVolumeWriteFailed, kVolumeNoSpace, kVolumeNoSlot, kVolumeNotAFolder, kVolumeTooDeep,
                   kVolumeImageBad, kVolumeExists, kVolumeHostFailed}))
        FuzzFail("tree removal result");
    if (vol->folder.firstCluster != here) FuzzFail("a tree removal changed the current directory");
    if (r == kVolumeOk && ReadDirEntry(&vol->folder, slot).name[0] != kSlotDeleted) FuzzFail("a removed tree is still there");
}

void ReadBytes(Volume* vol, uint8_t argument)
{
    DirEntry e = ReadDirEntry(&vol->folder, PickSlot(vol, argument));
    std::vector<uint8_t> before = ImageBytes();
    std::vector<uint8_t> bytes, again;
    int r = ReadEntryBytes(vol, e, &bytes);
    if (r != 0 && r != 1) FuzzFail("read result");
    if (bytes.size() > e.size || (r == 0 && bytes.size() != e.size)) FuzzFail("read length");
    if (ReadEntryBytes(vol, e, &again) != r || again != bytes) FuzzFail("two reads differ");
    if (g_sound && r != 0 && IsLive(e) && !(e.attribute & (kAttrDirectory | kAttrVolumeLabel)))
        FuzzFail("a file of a sound volume does not read whole");
    CheckUnchanged(before, "a read changed the image");
}

void LongNames(Volume* vol)
{
    for (int slot : ShownSlots(&vol->folder)) {
        DirEntry e = ReadDirEntry(&vol->folder, slot);
        if (!IsLive(e)) FuzzFail("a shown slot holds no entry");
        std::string utf8;
        int r = LongNameOf(&vol->folder, slot, &utf8);
        uint16_t units[kMaxLongNameUnits];
        size_t count = 0;
        int first = -1;
        int g = GatherLongName(&vol->folder, slot, units, &count, &first);
        if ((r != 0 && r != 1) || (g != kVolumeOk && g != kVolumeNotFound)) FuzzFail("long-name result");
        if ((r == 0) != (g == kVolumeOk)) FuzzFail("LongNameOf and GatherLongName disagree");
        if (g == kVolumeOk) {
            if (count == 0 || count > kMaxLongNameUnits) FuzzFail("long-name length");
            if (first < 0 || first >= slot || slot - first != LongNameSlotCount(count)) FuzzFail("long-name slot run");
            char text[4 * kMaxLongNameUnits + 1];
            Utf16ToUtf8(units, count, text, sizeof text);
            if (utf8 != text) FuzzFail("LongNameOf is not GatherLongName's name");
            bool ascii = true;
            for (char c : utf8) ascii = ascii && c > 0x20 && c < 0x7F;
            int named = -1;
            if (ascii && FindEntryByText(&vol->folder, utf8, &named) == kVolumeNotFound)
                FuzzFail("an entry is not found by its long name", utf8);
        }
        uint8_t name11[11];
        Name11Of(e, name11);
        if ((e.attribute & kAttrVolumeLabel) || !IsValidEntryName(name11)) continue;
        std::string shown = ShownName(e);
        // Two entries may answer to one name in a damaged folder: the name is then ambiguous.
        int found = -1;
        int result = FindEntryByText(&vol->folder, ImageNameText(shown), &found);
        if (result == kVolumeNotFound) FuzzFail("an entry is not found by its name", shown);
        if (result != kVolumeOk) continue;
        std::string foundLong;
        if (!SameShownName(ShownName(ReadDirEntry(&vol->folder, found)), shown) && LongNameOf(&vol->folder, found, &foundLong) != 0)
            FuzzFail("a name finds another entry", shown);
    }
}

// Names as users give them: long, mixed case, Japanese, plain 8.3, and one
// whose alias has '_' for a character code page 932 cannot hold.
const char* const kKeptNames[] = {
    "A long file name.txt", "readme.txt", "README.TXT", "My Documents", "\xE8\xA1\xA8\xE8\xA8\x88\xE7\xAE\x97.csv",
    "name with many dots.a.b.c", "Twenty-six characters!.txt", "smile \xF0\x9F\x98\x80",
};

// The entry a kept name was given: found by the name, and carrying it as
// its long name when the name needs one and named a new entry (an entry
// found by the name is replaced under its own names).
void CheckKeptName(Volume* vol, const char* name, bool existed, const char* what)
{
    EntryNames names;
    if (MakeEntryNames(name, std::strlen(name), &names) != kVolumeOk) FuzzFail(what, name);
    int slot = -1;
    if (FindEntryNamed(&vol->folder, names, &slot) != kVolumeOk) FuzzFail(what, name);
    std::string longName;
    if (!existed && names.count > 0 && (LongNameOf(&vol->folder, slot, &longName) != 0 || !SameShownName(longName, name)))
        FuzzFail(what, name);
}

// The names an entry goes by: its 8.3 name, and its long name or "" when none.
std::string NamesOf(Volume* vol, int slot)
{
    uint8_t name11[11];
    Name11Of(ReadDirEntry(&vol->folder, slot), name11);
    std::string longName;
    if (LongNameOf(&vol->folder, slot, &longName) != 0) longName.clear();
    return std::string(reinterpret_cast<const char*>(name11), 11) + "/" + longName;
}

void PutKeepingName(Volume* vol, uint8_t argument)
{
    const char* name = kKeptNames[argument % 8];
    std::string path = WriteHost(name, kHostSizes[(argument >> 3) % 8], argument);
    if (path.empty()) return;
    EntryNames names;
    int found = -1;
    // Two entries answering to the name (a damaged folder) make the copy refuse.
    VolumeResult named = MakeEntryNames(name, std::strlen(name), &names) == kVolumeOk
                             ? FindEntryNamed(&vol->folder, names, &found)
                             : kVolumeNotFound;
    if (named != kVolumeOk) found = -1;
    std::string wasNames = found >= 0 ? NamesOf(vol, found) : "";
    VolumeResult r = TransferInNamed(&vol->folder, path.c_str(), true);
    if (!OneOf(r, {kVolumeOk, kVolumeWriteFailed, kVolumeNoSpace, kVolumeNoSlot, kVolumeBadName,
                   kVolumeNameNotInCodePage, kVolumeIsAFolder, kVolumeAmbiguous}))
        FuzzFail("transfer result");
    if (r == kVolumeAmbiguous && named != kVolumeAmbiguous) FuzzFail("a copy found two entries where there was one", name);
    if (r == kVolumeOk) {
        CheckKeptName(vol, name, found >= 0, "a copied file is not found by its kept name");
        int slot = -1;
        FindEntryNamed(&vol->folder, names, &slot);
        if (found >= 0 && NamesOf(vol, slot) != wasNames) FuzzFail("a replaced file changed its names", name);
        DirEntry e = ReadDirEntry(&vol->folder, slot);
        std::vector<uint8_t> bytes;
        if (!(e.attribute & (kAttrDirectory | kAttrVolumeLabel)) &&
            (ReadEntryBytes(vol, e, &bytes) != 0 || bytes != ReadFile(path)))
            FuzzFail("a file copied under its kept name reads back differently", name);
    }
    std::remove(path.c_str());
}

void MakeFolderKeepingName(Volume* vol, uint8_t argument)
{
    const char* name = kKeptNames[argument % 8];
    EntryNames names;
    if (MakeEntryNames(name, std::strlen(name), &names) != kVolumeOk) return;
    std::vector<uint8_t> before = ImageBytes();
    VolumeResult r = MakeDirectoryNamed(&vol->folder, names);
    if (!OneOf(r, {kVolumeOk, kVolumeWriteFailed, kVolumeNoSpace, kVolumeNoSlot, kVolumeExists, kVolumeNotEmpty,
                   kVolumeNotAFolder, kVolumeTooDeep}))
        FuzzFail("make-folder result");
    if (r != kVolumeOk) {
        CheckUnchanged(before, "a failed make-folder changed the image");
        return;
    }
    CheckKeptName(vol, name, false, "a made folder is not found by its kept name");
}

void ToRoot(Volume* vol)
{
    for (int i = 0; i < 70 && vol->folder.inSubdirectory; ++i)
        if (LoadFolderAt(&vol->folder, vol->folder.firstCluster, "..") != kVolumeOk) break;
}

void Run(Volume* vol, uint8_t what, uint8_t argument)
{
    switch (what % 18) {
    case 0: {  // copy in a host file of one of eight sizes
        int k = argument % 8;
        std::string path = g_hosts + "/s" + std::to_string(k) + ".bin";
        VolumeResult r = TransferIn(&vol->folder, path.c_str());
        if (r < kVolumeOk || r > kVolumeNoMemory) FuzzFail("transfer result");
        if (r == kVolumeOk) CheckCopied(vol, path);
        break;
    }
    case 1: {  // copy in a file named like an entry present
        DirEntry e = ReadDirEntry(&vol->folder, SlotOf(vol, argument));
        char host[64];
        if (HostNameForEntry(e, host, sizeof host) != 0) break;
        std::string path = WriteHost(host, kHostSizes[(argument >> 5) % 8], argument);
        if (path.empty()) break;
        VolumeResult r = TransferIn(&vol->folder, path.c_str());
        if (r < kVolumeOk || r > kVolumeNoMemory) FuzzFail("transfer result");
        if (r == kVolumeOk) CheckCopied(vol, path);
        std::remove(path.c_str());
        break;
    }
    case 2: {
        int slot = SlotOf(vol, argument);
        int r = (DeleteEntry(&vol->folder, slot) == kVolumeOk ? 1 : 0);
        if (r != 0 && r != 1) FuzzFail("delete result");
        if (r == 1 && ReadDirEntry(&vol->folder, slot).name[0] != kSlotDeleted) FuzzFail("a deleted entry is still there");
        break;
    }
    case 3:
    {
        VolumeResult r = DeleteLongNameEntries(&vol->folder);
        if (r != kVolumeOk && r != kVolumeWriteFailed) FuzzFail("long-name removal result");
    }
        break;
    case 4:
        if ((EnterDirectory(&vol->folder, SlotOf(vol, argument)) == kVolumeOk ? 1 : 0) > 1) FuzzFail("enter result");
        break;
    case 5:
        if ((GoUp(&vol->folder) == kVolumeOk ? 1 : 0) > 1) FuzzFail("go-up result");
        break;
    case 6:
        if ((ExtractEntry(&vol->folder, g_out.c_str(), SlotOf(vol, argument)) == kVolumeOk ? 0 : 1) > 1) FuzzFail("extraction result");
        FuzzEmptyFolder(g_out);
        break;
    case 7:
        MakeFolder(vol, argument);
        break;
    case 8:
        RemoveFolder(vol, argument);
        break;
    case 9:
        ChangeAttributes(vol, argument);
        break;
    case 10:
        SetLabel(vol, argument);
        break;
    case 11:
        Move(vol, argument);
        break;
    case 12:
        RemoveFolderTree(vol, argument);
        break;
    case 13:
        ReadBytes(vol, argument);
        break;
    case 14:
        LongNames(vol);
        break;
    case 15:
        ToRoot(vol);
        break;
    case 16:
        PutKeepingName(vol, argument);
        break;
    case 17:
        MakeFolderKeepingName(vol, argument);
        break;
    }
}

bool Sound(const CheckedVolume& v)
{
    return v.readable && CheckProblems(v) == 0 && v.tableCopyDifferences == 0 && v.directoriesNotEntered == 0;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    FuzzQuiet();
    g_hosts = FuzzScratch() + "/hosts";
    g_out = FuzzScratch() + "/out";
    mkdir(g_hosts.c_str(), 0700);
    mkdir(g_out.c_str(), 0700);
    for (int k = 0; k < 8; ++k) WriteHost("s" + std::to_string(k) + ".bin", kHostSizes[k], static_cast<uint8_t>(k));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Volume volume;  // each input on a volume of its own
    InitVolume(&volume);
    Volume* vol = &volume;
    if (size < 1) return 0;
    size_t count = data[0] % 16;
    size_t pool = (data[0] >> 4) * 4u;
    if (size < 1 + 2 * count + pool) return 0;
    const uint8_t* ops = data + 1;
    g_pool = data + 1 + 2 * count;
    g_poolSize = pool;
    std::vector<uint8_t> file(data + 1 + 2 * count + pool, data + size);
    std::string image = FuzzWriteFile("image.sav", file.data(), file.size());
    g_image = image;

    static CheckedVolume before, after;
    CheckImageBytes(file, &before);
    if (OpenImage(vol, image.c_str()) != kVolumeOk) {
        if (before.readable) FuzzFail("an image whose records are good did not open");
        return 0;
    }
    g_sound = Sound(before);
    for (size_t i = 0; i < count; ++i) Run(vol, ops[2 * i], ops[2 * i + 1]);
    CloseImage(vol);

    if (CheckImageFile(image.c_str(), &after) != 0 || !after.readable) FuzzFail("the image no longer parses");
    if (OpenImage(vol, image.c_str()) != kVolumeOk) FuzzFail("the image no longer opens");
    CloseImage(vol);
    if (Sound(before) && !Sound(after)) FuzzFail("a sound volume was damaged", DescribeCheck(after));
    return 0;
}
