// Finding entries by the names users type, and walking paths inside the
// image. Names are code page 932 bytes; ASCII letters match without case.
#pragma once

#include "volume/volume.h"

struct VolumeFolder;   // volume/volume.h
struct Volume;

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "volume/directory.h"

// The shown name of an entry: the name up to its first space, then '.' and
// the extension up to its first space when there is one (0x05 shown as 0xE5),
// each part in lower case where the entry's flags say so; a volume label is
// its 11 bytes without trailing spaces (ShownNameParts). Every front end but
// the window program shows entries by it.
std::string ShownName(const DirEntry& entry);
// ASCII letters compare without case; a double-byte character as it stands.
bool SameShownName(const std::string& a, const std::string& b);
// The slots a listing shows, in slot order: live entries but long-name slots.
std::vector<int> ShownSlots(const VolumeFolder* dir);
// The entry's long name as UTF-8, when long-name slots with a valid sequence
// and checksum stand in front of it. 0 has one, 1 none.
int LongNameOf(const VolumeFolder* dir, int slot, std::string* utf8);
// Slot of the entry called name (code page 932) in the current directory:
// its shown 8.3 name, or its long name when code page 932 holds that
// exactly; ASCII letters without case. -1 when there is none.
int FindShownEntry(VolumeFolder* dir, const std::string& name);
// Slot of the entry that goes by the name of names (MakeEntryNames): the
// name in code page 932 as FindShownEntry finds it; a name code page 932
// cannot hold exactly, only by a long name of the same text (ASCII case
// ignored), as no 8.3 name holds it. -1 when there is none.
int FindEntryNamed(VolumeFolder* dir, const struct EntryNames& names);
// Slot of the live entry whose stored 11 name bytes are name11, or -1.
int FindStoredName(VolumeFolder* dir, const uint8_t name11[11]);
// Enters one path component from the current directory: "." stays, ".."
// goes up (to the root when it names no data cluster), a name enters that
// folder. 0 entered, 1 no such folder (nothing changed).
int EnterPathComponent(VolumeFolder* dir, const std::string& name);
// The folders from the root down to the current directory, by the names a
// listing shows, found by walking up through "..": the current directory is
// the root afterwards. 0 named; 1 a folder could not be found in its parent
// (names is then empty).
int LeaveToRootNamingPath(VolumeFolder* dir, std::vector<std::string>* names);

// ---- Paths typed as text ----

// What resolving a path inside the image came to.
// The components of a path typed as UTF-8, '/' and '\' both separating;
// empty components are dropped. *fromRoot is set when it starts at the root.
std::vector<std::string> SplitPath(const std::string& utf8Path, bool* fromRoot);
// A name as paths compare it: UTF-8 with the ASCII letters upper-cased.
std::string MatchKey(const std::string& utf8Name);
// A name typed to find an entry, as Windows and Linux vfat take it:
// trailing dots and spaces dropped ("abc." finds ABC); a name of nothing but
// those stays as it is (and finds nothing but "." and ".."). Every lookup
// by text (FindEntryByText, FindInView) applies it; names made for new
// entries follow their own rule (MakeExactEntryNames refuses such a name).
std::string LookupName(const std::string& utf8Name);
// The keys an entry of the current directory answers to: its shown 8.3 name
// and, when it has one, its long name (else *longKey is empty). The folder
// views (below) index entries by these, so that they find what
// FindEntryByText finds.
void EntryMatchKeys(const VolumeFolder* dir, int slot, std::string* shortKey, std::string* longKey);
// The one live entry of the current directory that a name typed as UTF-8
// calls: its shown 8.3 name or its long name, compared as text with ASCII
// case ignored. "." and ".." entries (paths walk them) and the volume label
// are no match.
// kVolumeOk with *slot, kVolumeNotFound or kVolumeAmbiguous.
int FindEntryByText(VolumeFolder* dir, const std::string& utf8Name, int* slot);
// Enters one component typed as UTF-8: "." stays, ".." goes up (the root
// stays the root), a name enters that folder. One of VolumeResult; nothing
// changes unless kVolumeOk.
int EnterFolderByText(VolumeFolder* dir, const std::string& utf8Name);
// Walks every component of path but the last from the current directory
// (from the root when path starts with a separator); the current directory
// is then the folder that holds the last component, which *last gets ("" when
// path names no component). On failure the current directory is as it was.
int WalkToParent(VolumeFolder* dir, const std::string& utf8Path, std::string* last);
// The entry path names: the current directory becomes the folder holding it
// and *slot its slot; a path that names a folder without an entry of it (the
// root, ".", "..", a path ending in them) makes that folder current and sets
// *slot to -1. On failure the current directory is as it was.
int ResolvePath(VolumeFolder* dir, const std::string& utf8Path, int* slot);

// ---- Many paths between changes ----

// A folder as the image held it at one moment, its entries indexed by the
// keys FindEntryByText matches (EntryMatchKeys): a front end that resolves
// many paths (the mount) finds each name without reading the folder again
// or comparing every entry. Read only once made, so that several threads
// may read one view at once.
struct FolderView {
    VolumeFolder dir;
    std::map<std::string, int> slots;  // MatchKey to slot; -2 when two entries answer to it
    ~FolderView();
};

// The views of one volume's folders, each read once while the volume stays
// as it is; when the volume changes (VolumeChangeCount) they are all read
// anew, never patched. A view handed out stays whole for its holder after
// this drops it. Safe for one thread at a time.
struct FolderViews {
    Volume* volume = nullptr;
    uint64_t change = 0;
    std::map<int, std::shared_ptr<const FolderView>> byCluster;  // by first cluster, 0 the root
};

// One component of a resolved path: the folder that holds it, its slot.
struct ViewStep {
    std::shared_ptr<const FolderView> folder;
    int slot;
};

// The view of the folder at firstCluster (0 the root); null when memory ran out.
std::shared_ptr<const FolderView> ViewFolder(FolderViews* views, int firstCluster);
// The slot of the entry a name typed as UTF-8 calls, as FindEntryByText
// finds it: kVolumeOk, kVolumeNotFound or kVolumeAmbiguous.
int FindInView(const FolderView& view, const std::string& utf8Name, int* slot);
// Walks names (no "." or "..") from the root: trail gets each component's
// folder and slot, none for the root itself. kVolumeOk, kVolumeNotFound,
// kVolumeAmbiguous, kVolumeNotAFolder (a component before the last is a
// file), kVolumeImageBad (a folder entry names no data cluster) or
// kVolumeNoMemory.
int ResolveInViews(FolderViews* views, const std::vector<std::string>& names, std::vector<ViewStep>* trail);

// ---- Patterns: '*' and '?' in the last component of a path ----

// True when name (UTF-8) holds '*' or '?', which FAT forbids in names.
bool HasWildcard(const std::string& utf8Name);
// True when text matches pattern, both UTF-8: '*' stands for any run of
// characters, '?' for one character (one code point, not one byte), and ASCII
// letters match without case; every other character stands for itself.
bool MatchesPattern(const std::string& utf8Pattern, const std::string& utf8Text);
// The slots of the current directory whose shown 8.3 name or long name
// matches pattern, in slot order. ".", ".." and the volume label never match.
std::vector<int> FindEntriesByPattern(VolumeFolder* dir, const std::string& utf8Pattern);
// Walks to the folder holding path's last component, as WalkToParent does,
// and gives the slots it matches there: a pattern's, or the one entry a
// plain path names as ResolvePath gives it (-1 for a folder named itself).
// kVolumeNotFound when nothing matches; kVolumeBadName when a wildcard
// stands before the last component. On failure the current directory is as
// it was.
int ResolvePattern(VolumeFolder* dir, const std::string& utf8Path, std::vector<int>* slots);
