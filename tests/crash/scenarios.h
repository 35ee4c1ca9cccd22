// The operations that change an image, each on a small volume built for it,
// and a listing of a volume through the core's own operations. Shared by the
// I/O fault sweeps and the crash sweep.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fixture/fixture.h"

struct Volume;

enum ScenarioKind {
    kScenarioTransfer,
    kScenarioDelete,
    kScenarioDeleteLongNames,
    kScenarioMakeFolder,     // deleteName: name11 of the new folder
    kScenarioRemoveFolder,   // deleteName: name11 of the empty folder removed
    kScenarioAttributes,     // deleteName: name11 of the file made read-only and hidden
    kScenarioLabel,          // the root's label set anew
    kScenarioMove,           // deleteName: name11 of the entry moved from target to movedTo
    kScenarioPutTree,        // hostName: a host folder (ScenarioTreeFiles) copied in as target
    kScenarioRemoveTree,     // deleteName: name11 of the folder removed with all it holds
    kScenarioMoveOver,       // deleteName: name11 of the file at target moved over the file at movedTo
};

// The one volume of the scenarios, in three forms.
enum ScenarioVolume {
    kVolumeWhole,   // every sector that holds a byte
    kVolumeSparse,  // without the second table copy and the empty root sectors
    kVolumeFilled,  // a deleted file's clusters, the lowest free ones, taken by another file
    kVolumeSplitSlot,  // filler records in front, so that a host sector boundary of the
                       // file falls between OLD.BIN's first cluster and its size
    kVolumeSplitLongSlot,  // the same for the long-named LONGFI~1.TXT
    kVolumeTight,   // so full that a new OLD.BIN fits only into the old one's clusters
    kVolumeLongNames,  // an empty long-named folder, and a long-named folder of long-named files
    kVolumeNearlyFullSector,  // the root's first sector full but for its last slot
    kVolumeSplitName,  // filler records in front, so that a host sector boundary of the
                       // file falls inside OLD.BIN's 11 name bytes
};

struct Scenario {
    const char* what;
    ScenarioKind kind;
    ScenarioVolume volume;
    const char* directory;   // name11 of a root subdirectory entered first, nullptr for the root
    const char* hostName;    // transfer: the host file copied in
    size_t hostSize;
    const char* deleteName;  // delete: name11 of the file deleted; the entry of the folder and label operations
    const char* target;      // path of the entry the operation changes, "" when none
    bool mayLoseTarget;      // a crash may lose the target (replacement on a full disk)
    // Move: the entry's new path; its folder is the root, the scenario's
    // directory or a folder of the root entered from the root.
    const char* movedTo = nullptr;
    // Move: nullptr for movedTo's plain 8.3 name; "" for the entry's own
    // names (a long name kept, its alias made anew, which movedTo names);
    // else the long name given, whose alias movedTo names. Transfer: non-null
    // keeps hostName as it is (a long name; target names its alias). Make
    // folder: the name kept, whose alias target names.
    const char* longName = nullptr;
    // The new long name needs more slots than a sector holds: its first
    // sector's slots come alive a write before the entry's sector, and a crash
    // between those two writes (and there only) leaves them without their entry.
    bool longNameCrossesSectors = false;
};

// Operations for the crash sweep alone (their fault sweeps are unit tests of
// their own): whole trees, where a crash midway leaves part of the tree, each
// file whole; a file moved over another.
const std::vector<Scenario>& CrashOnlyScenarios();
// The files of a put-tree scenario's host folder: path below it ("A.BIN",
// "INNER/C.BIN") and bytes.
std::vector<std::pair<std::string, std::vector<uint8_t>>> ScenarioTreeFiles();

const std::vector<Scenario>& ChangingScenarios();

// The record bytes of the volume a scenario starts from.
std::vector<uint8_t> ScenarioImage(const Scenario& scenario);
// The host file a transfer reads, written into folder; its full path.
std::string WriteScenarioHostFile(const Scenario& scenario, const std::string& folder);
std::vector<uint8_t> ScenarioHostBytes(const Scenario& scenario);

// On the open volume: enters the scenario's directory (0 ok, 1 not found).
int EnterScenarioDirectory(Volume* vol, const Scenario& scenario);
// Runs the operation on the open volume; hostPath from WriteScenarioHostFile. The operation's own result.
int RunScenario(Volume* vol, const Scenario& scenario, const std::string& hostPath);
bool ScenarioSucceeded(const Scenario& scenario, int result);

// A live entry as the core lists and reads it.
struct ListedEntry {
    std::string path;   // "/SUB/NAME.EXT"
    uint8_t attribute;
    uint32_t size;
    std::vector<uint8_t> data;  // read along its chain as extraction reads it
    std::string longName;       // UTF-8, "" when it has none
};

// Walks the open volume from the root with EnterDirectory and reads every
// file through the cluster reads. Leaves the root current.
std::vector<ListedEntry> ListWithCore(Volume* vol);
// Removing long names may take them from any entry: for that scenario the
// listing's long names are cleared, so that listings compare without them.
void ForgetRemovedLongNames(const Scenario& scenario, std::vector<ListedEntry>* listing);
// Differences between two listings, ignoring the given paths; empty when alike.
std::string CompareListings(const std::vector<ListedEntry>& before, const std::vector<ListedEntry>& after,
                            const std::vector<std::string>& ignore);
// The same for a move: the moved entry and everything below it read back
// under the old path or the new one, never both (or, between the move's
// steps, under neither: *state is then "lost", and the caller finds its
// clusters lost), every other entry as before. *state tells under which
// names the entry is.
std::string CompareMoveListings(const Scenario& scenario, const std::vector<ListedEntry>& before,
                                const std::vector<ListedEntry>& after, std::string* state);
