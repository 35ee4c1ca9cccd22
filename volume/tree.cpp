// Whole folder trees, walked one folder at a time, each folder read into a
// value of its own that lives while its entries are handled; the folder the
// walk began in is never moved. Each change is a single crash-safe operation
// of its own.
#include "volume/tree.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "host/host.h"
#include "image/byte_order.h"
#include "volume/delete.h"
#include "volume/directory.h"
#include "volume/extract.h"
#include "volume/fat.h"
#include "volume/folders.h"
#include "volume/names.h"
#include "volume/path.h"
#include "volume/transfer.h"
#include "volume/volume.h"

// First clusters of the folders entered so far: a damaged image can name an
// ancestor as a subfolder, and following it would never end.
struct TreeWalk {
    std::vector<bool> entered;
    std::string* failed;
    bool longNames;  // host names kept as long names, both ways
    TreeNotice notice = nullptr;
    std::string imageFolder;  // the folders entered, for the notices: "A/B/"
    CopiedIn* copied = nullptr;  // copying in: what this command copied and left out so far
    std::string copiedBase;      // copying in: copied->imageFolder where the walk began
    CopiedOut* out = nullptr;    // copying out: what is kept and refused on the host
    int depthLimit = kTreeDepthLimit;  // copying in: levels the walk may make below where it began
};

// The image folder a walk is in, as host text for the lines: base, then the folders entered.
static std::string WalkFolderText(const TreeWalk* walk)
{
    // Name by name: the host's text of a name never holds a separator.
    std::string text = walk->copiedBase;
    const std::string& folder = walk->imageFolder;
    for (size_t at = 0, slash; at < folder.size(); at = slash + 1) {
        slash = folder.find('/', at);
        std::vector<char> name((slash - at) * 4 + 1);
        text += std::string(name.data(), ImageNameToHost(folder.data() + at, slash - at, name.data(), name.size())) + "/";
    }
    return text;
}

static void Notify(TreeWalk* walk, const std::string& image, const std::string& host)
{
    if (walk->notice != nullptr) walk->notice(image, host);
}

static bool IsTreeFolder(const DirEntry& e)
{
    return IsUserEntry(e) && (e.attribute & kAttrDirectory);
}

static VolumeResult Fail(TreeWalk* walk, VolumeResult result, const std::string& what)
{
    if (walk->failed != nullptr) *walk->failed = what;
    return result;
}

// Reads the folder in slot of dir into inner unless its cluster was entered
// before. kVolumeOk entered: inner is then left with LeaveTreeFolder.
static VolumeResult EnterTreeFolder(const VolumeFolder* dir, TreeWalk* walk, int slot, int depth, VolumeFolder* inner)
{
    DirEntry e = ReadDirEntry(dir, slot);
    if (depth >= kTreeDepthLimit) return Fail(walk, kVolumeTooDeep, ShownName(e));
    // A folder without a data cluster would read as the root.
    if (!IsDataCluster(dir->volume->geometry, e.firstCluster) || walk->entered[e.firstCluster]) return Fail(walk, kVolumeImageBad, ShownName(e));
    walk->entered[e.firstCluster] = true;
    inner->volume = dir->volume;
    LoadDirectory(inner, e.firstCluster);
    if (inner->DirectoryBuffer == nullptr) return Fail(walk, kVolumeNoMemory, ShownName(e));
    walk->imageFolder += ShownName(e) + "/";
    return kVolumeOk;
}

static VolumeResult LeaveTreeFolder(VolumeFolder* inner, TreeWalk* walk, VolumeResult result)
{
    // The files of the folder left come alive before it is left.
    if (FlushDeferred(inner) != 0 && result == kVolumeOk) result = Fail(walk, WriteFailure(inner->volume), "");
    ReleaseDirectory(inner);
    std::string& folder = walk->imageFolder;
    if (!folder.empty()) folder.erase(folder.find_last_of('/', folder.size() - 2) + 1);
    return result;
}

// A folder that is not empty once everything in it has gone holds an entry
// that cannot be removed: the tree is damaged.
static VolumeResult FolderToTree(VolumeResult result)
{
    return result == kVolumeNotEmpty ? kVolumeImageBad : result;
}
static VolumeResult RemoveTreeAt(VolumeFolder* dir, TreeWalk* walk, int slot, int depth)
{
    Volume* vol = dir->volume;
    DirEntry e = ReadDirEntry(dir, slot);
    // A folder without a data cluster holds nothing to walk (entering cluster 0 would load the root).
    if (IsDataCluster(vol->geometry, e.firstCluster)) {
        VolumeFolder folder;
        VolumeResult result = EnterTreeFolder(dir, walk, slot, depth, &folder);
        if (result != kVolumeOk) return result;
        for (int inner : ShownSlots(&folder)) {
            DirEntry f = ReadDirEntry(&folder, inner);
            if (IsDotEntry(f) || IsDotDotEntry(f)) continue;
            if (f.attribute & kAttrDirectory) {
                if (FlushDeferred(&folder) != 0)
                    return LeaveTreeFolder(&folder, walk, Fail(walk, WriteFailure(vol), ShownName(f)));
                result = RemoveTreeAt(&folder, walk, inner, depth + 1);
            } else {
                // A folder's files are flushed together, when the folder is left.
                DeferFlushes(vol, true);
                VolumeResult deleted = DeleteEntryWithLongName(&folder, inner);
                // A label inside a folder cannot be removed: the tree is damaged.
                if (deleted != kVolumeOk)
                    result = Fail(walk, deleted == kVolumeRefused ? kVolumeImageBad : deleted, ShownName(f));
                else
                    Notify(walk, walk->imageFolder + ShownName(f), "");
            }
            if (result != kVolumeOk) return LeaveTreeFolder(&folder, walk, result);
        }
        result = LeaveTreeFolder(&folder, walk, kVolumeOk);
        if (result != kVolumeOk) return result;
    }
    VolumeResult removed = FolderToTree(RemoveDirectory(dir, slot));
    if (removed != kVolumeOk) return Fail(walk, removed, ShownName(e));
    Notify(walk, walk->imageFolder + ShownName(e) + "/", "");
    return kVolumeOk;
}

// The height of the tree at slot, into survey; the first entry with flags named.
static VolumeResult SurveyTreeAt(const VolumeFolder* dir, TreeWalk* walk, int slot, int depth, uint8_t flags,
                                 TreeSurvey* survey)
{
    DirEntry e = ReadDirEntry(dir, slot);
    if (survey->flagged.empty() && (e.attribute & flags)) {
        survey->flagged = walk->imageFolder + ShownName(e);
        survey->flaggedAttribute = e.attribute;
    }
    if (depth + 1 > survey->height) survey->height = depth + 1;
    if (!IsDataCluster(dir->volume->geometry, e.firstCluster)) return kVolumeOk;
    VolumeFolder folder;
    VolumeResult result = EnterTreeFolder(dir, walk, slot, depth, &folder);
    if (result != kVolumeOk) return result;
    for (int inner : ShownSlots(&folder)) {
        DirEntry f = ReadDirEntry(&folder, inner);
        if (!IsUserEntry(f)) continue;
        if (f.attribute & kAttrDirectory)
            result = SurveyTreeAt(&folder, walk, inner, depth + 1, flags, survey);
        else if (survey->flagged.empty() && (f.attribute & flags)) {
            survey->flagged = walk->imageFolder + ShownName(f);
            survey->flaggedAttribute = f.attribute;
        }
        if (result != kVolumeOk) break;
    }
    return LeaveTreeFolder(&folder, walk, result);
}

VolumeResult SurveyTree(VolumeFolder* dir, int slot, uint8_t flags, TreeSurvey* survey)
{
    *survey = TreeSurvey();
    Volume* vol = dir->volume;
    if (!VolumeIsOpen(vol) || dir->DirectoryBuffer == nullptr) return kVolumeNotOpen;
    if (slot < 0 || slot >= dir->entryCount || !IsTreeFolder(ReadDirEntry(dir, slot))) return kVolumeNotAFolder;
    TreeWalk walk{std::vector<bool>((vol->geometry.lastCluster + 1), false), nullptr, false, nullptr, "", nullptr, "", nullptr};
    walk.entered[dir->firstCluster] = true;
    return SurveyTreeAt(dir, &walk, slot, 0, flags, survey);
}

// ---- a tree walked to read it ------------------------------------------------

struct ReadWalk {
    const TreeVisit* visit;
    std::vector<bool> entered;  // a damaged image can name a folder inside itself
    VolumeResult result;
};

static void Skip(ReadWalk* walk, const VolumeFolder* folder, int slot, VolumeResult why)
{
    if (walk->result == kVolumeOk) walk->result = why;
    if (walk->visit->skipped != nullptr) walk->visit->skipped(folder, slot, why, walk->visit->context);
}

static void WalkFolder(ReadWalk* walk, const VolumeFolder* folder, int depth)
{
    const TreeVisit& visit = *walk->visit;
    if (visit.entered != nullptr) visit.entered(folder, depth, visit.context);
    for (int slot : ShownSlots(folder)) {
        if (visit.entry != nullptr) visit.entry(folder, slot, depth, visit.context);
        DirEntry e = ReadDirEntry(folder, slot);
        if (!IsTreeFolder(e)) continue;
        // A folder without a data cluster holds nothing to walk: skipped, no failure.
        if (!IsDataCluster(folder->volume->geometry, e.firstCluster)) {
            if (visit.skipped != nullptr) visit.skipped(folder, slot, kVolumeOk, visit.context);
            continue;
        }
        if (depth + 1 > kTreeDepthLimit) {
            Skip(walk, folder, slot, kVolumeTooDeep);
            continue;
        }
        if (walk->entered[e.firstCluster]) {
            Skip(walk, folder, slot, kVolumeImageBad);
            continue;
        }
        VolumeFolder inner;
        inner.volume = folder->volume;
        LoadDirectory(&inner, e.firstCluster);
        if (inner.DirectoryBuffer == nullptr) {
            Skip(walk, folder, slot, kVolumeNoMemory);
            continue;
        }
        walk->entered[e.firstCluster] = true;
        WalkFolder(walk, &inner, depth + 1);
        ReleaseDirectory(&inner);
    }
    if (visit.left != nullptr) visit.left(folder, depth, visit.context);
}

VolumeResult WalkFolderTree(Volume* vol, int firstCluster, const TreeVisit& visit)
{
    ReadWalk walk{&visit, std::vector<bool>((vol->geometry.lastCluster + 1), false), kVolumeOk};
    VolumeFolder start;
    start.volume = vol;
    LoadDirectory(&start, firstCluster);
    if (start.DirectoryBuffer == nullptr) return kVolumeNoMemory;
    walk.entered[start.firstCluster] = true;
    WalkFolder(&walk, &start, 0);
    ReleaseDirectory(&start);
    return walk.result;
}

VolumeResult CheckFolderMove(VolumeFolder* dir, int slot, int targetCluster)
{
    DirEntry e = ReadDirEntry(dir, slot);
    if (!IsTreeFolder(e) || targetCluster == dir->firstCluster) return kVolumeOk;
    Volume* vol = dir->volume;
    // The target's folders up to the root, through their ".." entries.
    uint8_t sector[512];
    int depth = 0;
    for (int cluster = targetCluster; cluster != 0 && depth <= kTreeDepthLimit; ++depth) {
        if (cluster == e.firstCluster) return kVolumeIntoItself;
        if (!IsDataCluster(vol->geometry, cluster) || ReadSectorOrZeros(vol, ClusterFirstUnit(vol->geometry, cluster), sector) != 0) break;
        cluster = Load16(sector + kSlotSize + kSlotCluster);
    }
    // A move that goes no deeper needs no walk.
    int from = FolderDepth(vol, dir->firstCluster);
    if (from < 0) return kVolumeWriteFailed;
    if (depth <= from) return kVolumeOk;
    TreeSurvey survey;
    VolumeResult surveyed = SurveyTree(dir, slot, 0, &survey);
    if (surveyed == kVolumeTooDeep || (surveyed == kVolumeOk && depth + survey.height > kTreeDepthLimit))
        return kVolumeTooDeep;
    return kVolumeOk;
}

VolumeResult RemoveTree(VolumeFolder* dir, int slot, std::string* failedName, TreeNotice notice)
{
    Volume* vol = dir->volume;
    if (!VolumeIsOpen(vol) || dir->DirectoryBuffer == nullptr) return kVolumeNotOpen;
    if (slot < 0 || slot >= dir->entryCount || !IsTreeFolder(ReadDirEntry(dir, slot))) return kVolumeNotAFolder;
    TreeWalk walk{std::vector<bool>((vol->geometry.lastCluster + 1), false), failedName, false, notice, "", nullptr, "", nullptr};
    walk.entered[dir->firstCluster] = true;
    return RemoveTreeAt(dir, &walk, slot, 0);
}

// ---- copying in ----------------------------------------------------------

static std::string JoinHost(const std::string& folder, const std::string& name)
{
    std::string path = folder;
    if (!path.empty() && path.back() != '/' && path.back() != HostSeparator()) path += HostSeparator();
    return path + name;
}

// True when the host folder at path holds folders more than levels deep
// (itself one level); *deepest gets the first folder beyond. Links to
// folders are not followed, as PutTree does not follow them.
static bool HostTreeTooHigh(const std::string& path, int levels, std::string* deepest)
{
    if (levels <= 0) {
        *deepest = path;
        return true;
    }
    std::vector<std::string> names;
    std::vector<bool> isFolder;
    if (HostListFolder(path.c_str(), &names, &isFolder) != 0) return false;  // the copy reports it
    for (size_t i = 0; i < names.size(); ++i)
        if (isFolder[i] && HostTreeTooHigh(JoinHost(path, names[i]), levels - 1, deepest)) return true;
    return false;
}

static VolumeResult PutTreeAt(VolumeFolder* dir, TreeWalk* walk, const std::string& hostPath, int depth)
{
    Volume* vol = dir->volume;
    if (depth >= walk->depthLimit) return Fail(walk, kVolumeTooDeep, hostPath);
    std::vector<std::string> names;
    std::vector<bool> isFolder;
    if (HostListFolder(hostPath.c_str(), &names, &isFolder) != 0) return Fail(walk, kVolumeHostFailed, hostPath);
    // A folder's name follows the rule a file's name does.
    int slot = -1;
    if (walk->copied != nullptr) {
        VolumeResult named = HostNameAllowed(hostPath.c_str(), walk->longNames);
        if (named != kVolumeOk) {
            RefusedSource refused = ReplaceRefusal(dir, hostPath, named, -1, "");
            refused.folder = true;
            walk->copied->refused.push_back(refused);
            return kVolumeOk;
        }
    }
    if (walk->longNames) {
        char utf8[4 * kMaxLongNameUnits + 8];
        EntryNames names;
        if (HostNameToUtf8(hostPath.c_str(), utf8, sizeof utf8) != 0 ||
            MakeEntryNames(utf8, std::strlen(utf8), &names) != kVolumeOk)
            return Fail(walk, kVolumeBadName, hostPath);
        VolumeResult found = FindEntryNamed(dir, names, &slot);
        if (found == kVolumeNotFound) {
            VolumeResult made = FolderToTree(MakeDirectoryNamed(dir, names));
            if (made != kVolumeOk) return Fail(walk, made, hostPath);
            found = FindEntryNamed(dir, names, &slot);
        }
        if (found != kVolumeOk) return Fail(walk, found, hostPath);
    } else {
        char bytes[256];
        size_t length = HostNameToImage(hostPath.c_str(), bytes, sizeof bytes);
        uint8_t name11[11];
        MakeShortName(bytes, length, name11, name11 + 8);
        // "." and ".." would pass for the folder's own entries.
        if (name11[0] == ' ' || name11[0] == '.') return Fail(walk, kVolumeBadName, hostPath);
        // A device name is never stored as it stands: the folder gets an alias with a tail.
        if (IsDeviceName(name11) &&
            MakeShortAlias(dir, reinterpret_cast<const uint8_t*>(bytes), length, name11) != kVolumeOk)
            return Fail(walk, kVolumeBadName, hostPath);
        slot = FindStoredName(dir, name11);
        if (slot < 0) {
            VolumeResult made = FolderToTree(MakeDirectory(dir, name11));
            if (made != kVolumeOk) return Fail(walk, made, hostPath);
            slot = FindStoredName(dir, name11);
        }
    }
    if (slot < 0 || !(ReadDirEntry(dir, slot).attribute & kAttrDirectory) || !IsTreeFolder(ReadDirEntry(dir, slot)))
        return Fail(walk, kVolumeExists, hostPath);
    VolumeFolder folder;
    VolumeResult result = EnterTreeFolder(dir, walk, slot, depth, &folder);
    if (result != kVolumeOk) return Fail(walk, result, hostPath);
    // Sorted, so that the same host tree always gives the same image.
    std::vector<size_t> order(names.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return names[a] < names[b]; });
    for (size_t i : order) {
        std::string path = JoinHost(hostPath, names[i]);
        if (isFolder[i]) {
            if (FlushDeferred(&folder) != 0) return LeaveTreeFolder(&folder, walk, Fail(walk, WriteFailure(vol), path));
            result = PutTreeAt(&folder, walk, path, depth + 1);
        } else {
            // A folder's files are flushed together, when the folder is left.
            DeferFlushes(vol, true);
            if (walk->copied != nullptr) walk->copied->imageFolder = WalkFolderText(walk);
            result = walk->copied != nullptr ? TransferInOnce(&folder, path.c_str(), walk->longNames, walk->copied)
                                             : TransferInNamed(&folder, path.c_str(), walk->longNames);
            // A source left out (a name, or one copied before) was not copied.
            bool copiedNow = walk->copied == nullptr ||
                             (!walk->copied->copied.empty() && walk->copied->copied.back() == path);
            if (result != kVolumeOk)
                Fail(walk, result, path);
            else if (copiedNow)
                Notify(walk, walk->imageFolder, path);
        }
        if (result != kVolumeOk) return LeaveTreeFolder(&folder, walk, result);
    }
    return LeaveTreeFolder(&folder, walk, kVolumeOk);
}

VolumeResult PutTree(VolumeFolder* dir, const char* hostPath, std::string* failedPath, bool longNames, CopiedIn* copied, TreeNotice notice)
{
    Volume* vol = dir->volume;
    if (!VolumeIsOpen(vol) || dir->DirectoryBuffer == nullptr) return kVolumeNotOpen;
    HostFileInfo info;
    if (HostFindFile(hostPath, &info) != 0 || !info.isDirectory) {
        if (failedPath != nullptr) *failedPath = hostPath;
        return kVolumeNotAFolder;
    }
    TreeWalk walk{std::vector<bool>((vol->geometry.lastCluster + 1), false), failedPath, longNames, notice, "", copied, "", nullptr};
    if (copied != nullptr) walk.copiedBase = copied->imageFolder;
    walk.entered[dir->firstCluster] = true;
    int start = dir->firstCluster;
    // "tree/" names the folder tree: its name is the last component.
    std::string path = hostPath;
    while (path.size() > 1 && (path.back() == '/' || path.back() == HostSeparator())) path.pop_back();
    // A host tree deeper than the image may nest folders is refused before anything is copied.
    int depth = FolderDepth(vol, start);
    if (depth < 0) return kVolumeWriteFailed;
    walk.depthLimit = kTreeDepthLimit - depth;
    std::string tooDeep;
    if (HostTreeTooHigh(path, walk.depthLimit, &tooDeep)) return Fail(&walk, kVolumeTooDeep, tooDeep);
    VolumeResult result = PutTreeAt(dir, &walk, path, 0);
    if (copied != nullptr) copied->imageFolder = walk.copiedBase;
    return result;
}

// ---- taking out ----------------------------------------------------------

static VolumeResult GetTreeAt(VolumeFolder* dir, TreeWalk* walk, const std::string& hostFolder, int slot, int depth)
{
    DirEntry e = ReadDirEntry(dir, slot);
    char name[kMaxLongNameUnits * 3 + 1];
    if (HostNameForSlot(dir, slot, walk->longNames, name, sizeof name) != 0)
        return Fail(walk, kVolumeHostFailed, JoinHost(hostFolder, ShownName(e)));
    std::string path = JoinHost(hostFolder, name);
    if (path.size() > HostPathLimit()) return Fail(walk, kVolumeHostFailed, path);
    // A folder made here holds nothing yet: its files need no look at what is there.
    HostFileInfo there;
    bool made = HostFindFile(path.c_str(), &there) != 0;
    if (HostMakeFolder(path.c_str()) != 0) return Fail(walk, kVolumeHostFailed, path);
    if (IsDataCluster(dir->volume->geometry, e.firstCluster)) {
        VolumeFolder folder;
        VolumeResult result = EnterTreeFolder(dir, walk, slot, depth, &folder);
        if (result != kVolumeOk) return Fail(walk, result, path);
        for (int inner : ShownSlots(&folder)) {
            DirEntry f = ReadDirEntry(&folder, inner);
            if (!IsUserEntry(f)) continue;
            if (f.attribute & kAttrDirectory) {
                result = GetTreeAt(&folder, walk, path, inner, depth + 1);
            } else {
                char fileName[kMaxLongNameUnits * 3 + 1];
                bool named = HostNameForSlot(&folder, inner, walk->longNames, fileName, sizeof fileName) == 0;
                VolumeResult target = kVolumeExists;
                if (made)
                    target = kVolumeOk;
                else if (named && walk->out != nullptr)
                    target = CheckHostTarget(JoinHost(path, fileName).c_str(), false, *walk->out);
                if (target == kVolumeKeptExisting) continue;
                if (target != kVolumeOk && target != kVolumeExists) {
                    walk->out->refused.emplace_back(JoinHost(path, fileName), target);
                    continue;
                }
                VolumeResult copied = named && walk->out != nullptr
                                          ? ExtractEntryReplacing(&folder, JoinHost(path, fileName).c_str(), inner, target)
                                          : ExtractEntryNamed(&folder, path.c_str(), inner, walk->longNames);
                if (copied != kVolumeOk)
                    result = Fail(walk, copied == kVolumeImageBad ? kVolumeImageBad : kVolumeHostFailed,
                                  JoinHost(path, named ? fileName : ShownName(f)));
                else
                    Notify(walk, walk->imageFolder + ShownName(f), JoinHost(path, fileName));
            }
            if (result != kVolumeOk) return LeaveTreeFolder(&folder, walk, result);
        }
        result = LeaveTreeFolder(&folder, walk, kVolumeOk);
        if (result != kVolumeOk) return result;
    }
    // Writing the contents changed the folder's time; the entry's stamp goes last.
    SetHostFileTime(e, path.c_str());
    return kVolumeOk;
}

VolumeResult GetTree(VolumeFolder* dir, const char* hostFolder, int slot, std::string* failedPath, bool longNames, TreeNotice notice,
                     CopiedOut* out)
{
    Volume* vol = dir->volume;
    if (!VolumeIsOpen(vol) || dir->DirectoryBuffer == nullptr) return kVolumeNotOpen;
    if (slot < 0 || slot >= dir->entryCount || !IsTreeFolder(ReadDirEntry(dir, slot))) return kVolumeNotAFolder;
    TreeWalk walk{std::vector<bool>((vol->geometry.lastCluster + 1), false), failedPath, longNames, notice, "", nullptr, "", out};
    walk.entered[dir->firstCluster] = true;
    return GetTreeAt(dir, &walk, hostFolder, slot, 0);
}
