// Whole folder trees: removing one from the image, copying a host folder in,
// taking a folder out. Each step is one of the crash-safe single operations,
// so a crash or a failure midway leaves everything not yet handled as it was.
#pragma once

#include "volume/volume.h"

struct VolumeFolder;   // volume/volume.h
struct Volume;

#include <string>

#include "volume/extract.h"
#include "volume/folders.h"
#include "volume/transfer.h"

// What a folder tree holds, found before a change is made to it.
struct TreeSurvey {
    int height = 0;       // levels of folders: 1 for a folder that holds none
    std::string flagged;  // the first entry with a bit asked for: its path from the folder's own name
                          // (shown names, '/' between), "" when none has
    uint8_t flaggedAttribute = 0;
};

// The walks below read each folder of the tree into a value of their own;
// the folder dir they are given holds what it held before, success or not.

// Walks the folder in slot of dir and everything below it without changing
// anything: its height and the first entry (the folder itself included)
// whose attribute holds any of flags. kVolumeTooDeep when it is higher than
// kTreeDepthLimit, kVolumeImageBad when a folder leads back to one walked,
// or a folder's read failure.
VolumeResult SurveyTree(VolumeFolder* dir, int slot, uint8_t flags, TreeSurvey* survey);

// A walk of a folder tree that only reads it, each folder read into a value
// of its own: what a listing of a whole tree needs.
struct TreeVisit {
    // A folder entered (the start at depth 0), then each of its shown slots
    // in order (entry), each folder among them walked right after its slot;
    // then left. Any may be null.
    void (*entered)(const VolumeFolder* folder, int depth, void* context) = nullptr;
    void (*entry)(const VolumeFolder* folder, int slot, int depth, void* context) = nullptr;
    void (*left)(const VolumeFolder* folder, int depth, void* context) = nullptr;
    // A folder in slot of folder that is not walked, and why: kVolumeOk (it
    // names no data cluster: nothing to walk), kVolumeTooDeep (deeper than
    // kTreeDepthLimit), kVolumeImageBad (a folder inside itself: a damaged
    // image), kVolumeNoMemory.
    void (*skipped)(const VolumeFolder* folder, int slot, VolumeResult why, void* context) = nullptr;
    void* context = nullptr;
};
// Walks the tree of the folder at firstCluster. kVolumeOk when every folder
// was walked, else the reason of the first skipped one.
VolumeResult WalkFolderTree(Volume* vol, int firstCluster, const TreeVisit& visit);

// Whether the entry in slot of dir may move into the folder at targetCluster
// as far as nesting goes: kVolumeIntoItself when it is a folder and that is
// the folder itself or one below it, kVolumeTooDeep when its folders would
// then be nested deeper than kTreeDepthLimit, else kVolumeOk (a file always).
VolumeResult CheckFolderMove(VolumeFolder* dir, int slot, int targetCluster);

// Told of each file a walk copied or removed, and of each folder RemoveTree
// removed, once it is done. image is its path from the folder the walk began
// in (shown names in code page 932, '/' between, a folder's ending in '/'),
// for PutTree the image folder the file went into; host is the host path read
// or written, empty for RemoveTree.
typedef void (*TreeNotice)(const std::string& image, const std::string& host);

// Removes the folder in slot of dir with everything in it: its files, then
// its folders deepest first, each folder once it is empty. On failure
// what was removed so far stays removed; *failedName (may be null) gets the
// shown name (code page 932) of the entry that stopped it.
VolumeResult RemoveTree(VolumeFolder* dir, int slot, std::string* failedName, TreeNotice notice = nullptr);

// Copies the host folder at hostPath into dir: a folder
// of its 8.3 name (an existing one of that name is used), its files, its
// folders in turn. Links to folders are not followed. *failedPath (may be
// null) gets the host path that stopped it.
// With longNames every host name is kept, as TransferInNamed keeps it.
// With copied, files go in as TransferInOnce takes them, and a folder whose
// name FAT forbids is left out (in copied->refused) rather than stopping the walk.
VolumeResult PutTree(VolumeFolder* dir, const char* hostPath, std::string* failedPath, bool longNames, CopiedIn* copied = nullptr,
                   TreeNotice notice = nullptr);

// Copies the folder in slot out into hostFolder as a host folder of its name,
// its files with their stamps, its folders in turn; each host folder gets
// its entry's stamp after its contents are written. *failedPath (may be null)
// gets the host path that stopped it.
// With longNames the host names are the long names, as ExtractEntryNamed takes them.
// With out, each host file goes as CheckHostTarget says: one kept is
// skipped, one refused goes to out->refused and the walk goes on.
VolumeResult GetTree(VolumeFolder* dir, const char* hostFolder, int slot, std::string* failedPath, bool longNames,
                   TreeNotice notice = nullptr, CopiedOut* out = nullptr);
