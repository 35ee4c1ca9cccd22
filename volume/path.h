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
// The entry that goes by the name of names (MakeEntryNames), found as
// FindEntryByText finds the name's text: kVolumeOk with *slot,
// kVolumeNotFound or kVolumeAmbiguous.
VolumeResult FindEntryNamed(const VolumeFolder* dir, const struct EntryNames& names, int* slot);
// Slot of the live entry whose stored 11 name bytes are name11, or -1.
int FindStoredName(VolumeFolder* dir, const uint8_t name11[11]);
// The folders from the root down to the folder at firstCluster, by the
// names a listing shows, found by walking up through "..". kVolumeOk, or
// kVolumeNotFound when a folder cannot be found in its parent (names is
// then empty).
VolumeResult FolderNamesFromRoot(Volume* vol, int firstCluster, std::vector<std::string>* names);

// ---- Paths typed as text ----

// What resolving a path inside the image came to.
// The components of a path typed as UTF-8, '/' and '\' both separating;
// empty components are dropped. *fromRoot is set when it starts at the root.
std::vector<std::string> SplitPath(const std::string& utf8Path, bool* fromRoot);
// A shown name (code page 932) as UTF-8 text, as paths find it; bytes that
// are no code page 932 text stand as they are, so that a damaged name can
// still be typed byte for byte.
std::string ImageNameText(const std::string& shown);
// A name as paths compare it: UTF-8 with the ASCII letters upper-cased.
std::string MatchKey(const std::string& utf8Name);
// A name typed to find an entry, as Windows and Linux vfat take it:
// trailing dots and spaces dropped ("abc." finds ABC); a name of nothing but
// those stays as it is (and finds nothing but "." and ".."). Every lookup
// by text (FindEntryByText, FindInView) applies it; names made for new
// entries follow their own rule (MakeExactEntryNames refuses such a name).
std::string LookupName(const std::string& utf8Name);
// A path as lookups take it, from the root: each component as LookupName
// takes it, "." and ".." as they stand, joined by '/'; "/" for the root. Two
// paths the resolver takes alike by their text give one PathMatchKey.
std::string LookupPath(const std::string& utf8Path);
std::string PathMatchKey(const std::string& utf8Path);
// LookupPath of the folder that holds the path's last component.
std::string ParentLookupPath(const std::string& utf8Path);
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
int FindEntryByText(const VolumeFolder* dir, const std::string& utf8Name, int* slot);
// ---- Where an entry is ----

// An entry's place in the volume: the folder that holds it, by its first
// cluster (0 the root), and its slot there. A path that names a folder
// itself (the root, ".", "..", a path ending in them) gives that folder's
// first cluster and slot -1.
struct EntryLocation {
    int folderCluster = 0;
    int slot = -1;
};

struct FolderViews;
struct ViewStep;

// The one resolver: the entry utf8Path names from the folder at fromCluster
// (from the root when the path starts with a separator). "." stays, ".."
// goes up (the root stays the root), a name is found as FindEntryByText
// finds it; every component but the last must be a folder. Folders are read
// through views when given, else each read fresh: the answers are the same.
// trail (may be null; views only) gets each named component's folder and
// slot. kVolumeOk, kVolumeNotFound, kVolumeAmbiguous, kVolumeNotAFolder,
// kVolumeImageBad (a folder entry names no data cluster), kVolumeNoMemory;
// on failure *stoppedAt (may be null) gets the index among the path's
// components (SplitPath) of the one not found, or of the entry no folder.
VolumeResult ResolveEntry(Volume* vol, FolderViews* views, int fromCluster, const std::string& utf8Path,
                          EntryLocation* at, std::vector<ViewStep>* trail = nullptr, size_t* stoppedAt = nullptr);
// The folder that is to hold utf8Path's last component, resolved as
// ResolveEntry resolves the path before it, and that component as typed
// ("" when the path names none).
VolumeResult ResolveParent(Volume* vol, FolderViews* views, int fromCluster, const std::string& utf8Path,
                           int* folderCluster, std::string* last);
// How far utf8Path leads through folders that are there, as for making the
// rest: *reached gets the count of its components (SplitPath) walked, all of
// them when every name is there, and *folderCluster the folder where the walk
// stopped (the last component's own folder when all are there). kVolumeOk
// when only a missing name stopped it; else as ResolveEntry fails, *reached
// then at the component that failed and *folderCluster the folder it is in.
VolumeResult ResolveExisting(Volume* vol, int fromCluster, const std::string& utf8Path, int* folderCluster,
                             size_t* reached);
// Loads into dir the folder utf8Path names from the folder at fromCluster
// (ResolveEntry, then FolderOfLocation). On failure dir is as it was.
VolumeResult LoadFolderAt(VolumeFolder* dir, int fromCluster, const std::string& utf8Path);
// The first cluster of the folder a location names: the folder itself for
// slot -1, else the folder entry's (kVolumeNotAFolder for a file).
VolumeResult FolderOfLocation(Volume* vol, const EntryLocation& at, int* firstCluster);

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

// ---- Patterns: '*' and '?' in the last component of a path ----

// True when name (UTF-8) holds '*' or '?', which FAT forbids in names.
bool HasWildcard(const std::string& utf8Name);
// True when text matches pattern, both UTF-8: '*' stands for any run of
// characters, '?' for one character (one code point, not one byte), and ASCII
// letters match without case; every other character stands for itself.
bool MatchesPattern(const std::string& utf8Pattern, const std::string& utf8Text);
// The slots of the current directory whose shown 8.3 name or long name
// matches pattern, in slot order. ".", ".." and the volume label never match.
std::vector<int> FindEntriesByPattern(const VolumeFolder* dir, const std::string& utf8Pattern);
// The entries utf8Path names from the folder at fromCluster: a pattern's
// matches in the folder its other components resolve to (ResolveParent), or
// the one entry ResolveEntry gives (slot -1 for a folder named itself).
// *folderCluster gets the folder that holds them. kVolumeNotFound when
// nothing matches; kVolumeBadName when a wildcard stands before the last
// component.
VolumeResult ResolvePattern(Volume* vol, int fromCluster, const std::string& utf8Path, int* folderCluster,
                            std::vector<int>* slots);
