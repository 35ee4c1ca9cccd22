// zobrel-cli rm, rmlfn, mkdir, rmdir, mv, attrib and label: entries changed.
#include "cli/editing.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "cli/operands.h"
#include "cli/session.h"
#include "disk/disk_copy.h"
#include "volume/delete.h"
#include "volume/directory.h"
#include "volume/entry_edit.h"
#include "volume/fat.h"
#include "volume/folders.h"
#include "volume/move.h"
#include "volume/names.h"
#include "volume/path.h"
#include "volume/tree.h"
#include "volume/volume.h"

// ---- rm, rmlfn -------------------------------------------------------------

// The attribute bits rm leaves alone without -f, as words.
constexpr uint8_t kGuardedAttributes = kAttrReadOnly | kAttrHidden | kAttrSystem;

static std::string GuardedWords(uint8_t attribute)
{
    std::string words;
    if (attribute & kAttrReadOnly) words = "read-only";
    if (attribute & kAttrHidden) words += std::string(words.empty() ? "" : ", ") + "hidden";
    if (attribute & kAttrSystem) words += std::string(words.empty() ? "" : ", ") + "system";
    return words;
}

// Why rm refuses the entry in slot of the current directory, "" when it takes
// it. A folder's tree is walked whole first, so that rm -r never stops on
// what could be known before the first deletion.
static std::string WhyNotRemoved(VolumeFolder* dir, const CliOptions& o, int slot, const std::string& shown)
{
    DirEntry e = ReadDirEntry(dir, slot);
    bool folder = (e.attribute & kAttrDirectory) != 0;
    if (!IsUserEntry(e)) return ResultMessage(kVolumeRefused);
    if (folder && !o.recursive) return "is a folder; rm -r removes it with all it holds";
    if (!folder)
        return !o.force && (e.attribute & kGuardedAttributes)
                   ? "a " + GuardedWords(e.attribute) + " file; rm -f deletes it"
                   : "";
    TreeSurvey survey;
    VolumeResult surveyed = SurveyTree(dir, slot, o.force ? 0 : kGuardedAttributes, &survey);
    if (surveyed == kVolumeTooDeep)
        return "folders nested deeper than " + std::to_string(kTreeDepthLimit) + " below it";
    if (surveyed != kVolumeOk) return ResultMessage(surveyed);
    if (survey.flagged.empty()) return "";
    std::string folderPath = shown.substr(0, shown.size() - ToHostText(ShownName(e)).size());
    bool flaggedFolder = (survey.flaggedAttribute & kAttrDirectory) != 0;
    return "holds " + folderPath + ImagePathText(survey.flagged) + ", a " + GuardedWords(survey.flaggedAttribute) +
           (flaggedFolder ? " folder" : " file") + "; rm -r -f removes it";
}

// One entry rm would delete, refused as WhyNotRemoved says.
static TargetCheck CheckRemoved(VolumeFolder* dir, const CliOptions& o, const std::vector<Target>&, bool, Target* t, void*)
{
    std::string shown = t->fromPattern ? t->named : EntryPathText(dir, o.operands[t->operand], t->slot);
    std::string why = WhyNotRemoved(dir, o, t->slot, shown);
    if (why.empty()) return kTake;
    std::fprintf(stderr, "zobrel-cli: %s: %s\n", EscapedText(t->named).c_str(), why.c_str());
    return kRefuse;
}

// Deletes one file, or a folder with all it holds (-r). The files of one
// folder leave the image together, as a folder's files do in rm -r: the
// directory with all of them marked deleted, then the table, once, instead
// of both for every file.
static TargetActed RemoveOne(VolumeFolder* dir, const CliOptions& o, const Target& t, size_t, void*)
{
    if (dir->firstCluster != t.folder && FlushDeferred(dir) != 0) {
        std::fprintf(stderr, "zobrel-cli: the image could not be written; files named before %s may "
                             "still be there\n", EscapedText(t.named).c_str());
        return kActedStop;
    }
    if (!EnterTarget(dir, t)) return kActedOk;
    DeferFlushes(dir->volume, true);
    std::string shown = EscapedText(EntryPathText(dir, t.named, t.slot));
    if (t.entry.attribute & kAttrDirectory) {
        if (FlushDeferred(dir) != 0) {
            std::fprintf(stderr, "zobrel-cli: the image could not be written; files named before %s may "
                                 "still be there\n", EscapedText(t.named).c_str());
            return kActedStop;
        }
        std::string failed;
        SetNoticeBase(shown.substr(0, shown.size() - ToHostText(ShownName(t.entry)).size()));
        VolumeResult result = RemoveTree(dir, t.slot, &failed, o.verbose ? NoticeRemoved : nullptr);
        DeferFlushes(dir->volume, true);
        if (result == kVolumeOk) return kActedOk;
        std::fprintf(stderr, "zobrel-cli: %s: %s%s%s; what was removed before stays removed\n",
                     EscapedText(t.named).c_str(), failed.empty() ? "" : EscapedText(ToHostText(failed)).c_str(),
                     failed.empty() ? "" : ": ", ResultMessage(result));
        return kActedStop;
    }
    VolumeResult deleted = DeleteEntryWithLongName(dir, t.slot);
    if (deleted != kVolumeOk) {
        std::fprintf(stderr, "zobrel-cli: %s: %s; files named before it are deleted\n", EscapedText(t.named).c_str(),
                     ResultMessage(deleted));
        return kActedStop;
    }
    if (o.verbose) std::printf("removed %s\n", shown.c_str());
    return kActedOk;
}

int RemoveCommand(VolumeFolder* dir, const CliOptions& o)
{
    std::string shownPath;
    int rc = OpenAndEnter(dir, o, &shownPath, true);
    if (rc != kExitOk) return rc;
    // Every operand is found and checked first: one that cannot be deleted
    // refuses the command, with one line each, and nothing is deleted.
    OperandRules rules;
    rules.folderItself = "names a folder itself, not deleted";
    // A pattern takes the files it matches, and folders with -r.
    rules.nothingTaken = o.recursive ? "file or folder" : "file (folders need -r)";
    rules.patternFolders = o.recursive;
    rules.once = true;
    rules.check = CheckRemoved;
    std::vector<Target> targets;
    if (!CollectTargets(dir, o, o.operands.size(), rules, &targets)) return kExitFailed;
    DeferFlushes(dir->volume, true);
    int status = ForEachTarget(dir, o, targets, RemoveOne, nullptr);
    if (FlushDeferred(dir) != 0) {
        std::fprintf(stderr, "zobrel-cli: the image could not be written; files named may still be there\n");
        status = kExitFailed;
    }
    return status;
}

int RemoveLongNamesCommand(VolumeFolder* dir, const CliOptions& o)
{
    std::string shownPath;
    int rc = OpenAndEnter(dir, o, &shownPath, true);
    if (rc != kExitOk) return rc;
    int result = DeleteLongNameEntries(dir);
    if (result != 0) {
        std::fprintf(stderr, "zobrel-cli: %s: the image could not be written\n", o.image.c_str());
        return kExitFailed;
    }
    return kExitOk;
}

// ---- mkdir, rmdir, mv ------------------------------------------------------

// The names a new entry gets for one component a user typed (UTF-8).
// Exit code; on failure the line, naming path, is printed.
static int NamesForComponent(const std::string& component, const std::string& path, EntryNames* names)
{
    VolumeResult made = MakeExactEntryNames(component.data(), component.size(), names);
    if (made == kVolumeOk) return kExitOk;
    std::fprintf(stderr, "zobrel-cli: %s: %s\n", path.c_str(), NameMessage(made, true));
    return kExitFailed;
}

// The open image's current directory becomes the folder that holds PATH's
// last component, which *last gets (UTF-8). With makeParents, missing
// folders on the way are made. Exit code; on failure the line is printed.
static int EnterParentOf(VolumeFolder* dir, const CliOptions& o, const std::string& path, bool makeParents, std::string* last)
{
    bool fromRoot = false;
    std::vector<std::string> parts = SplitPath(PathText(path), &fromRoot);
    if (parts.empty()) {
        std::fprintf(stderr, "zobrel-cli: %s: no name given\n", path.c_str());
        return kExitFailed;
    }
    std::string parentPath = "/";
    for (size_t i = 0; i + 1 < parts.size(); ++i) parentPath += parts[i] + "/";
    int folder = 0;
    size_t reached = 0;
    int walked = ResolveExisting(dir->volume, 0, parentPath, &folder, &reached);
    if (walked == kVolumeOk && reached + 1 < parts.size() && !makeParents) walked = kVolumeNotFound;
    if (walked == kVolumeOk) LoadDirectory(dir, folder);
    if (walked == kVolumeAmbiguous) {
        std::fprintf(stderr, "zobrel-cli: %s: %s: %s\n", path.c_str(), HostTextOf(parts[reached]).c_str(),
                     PathMessage(walked));
        return kExitFailed;
    }
    if (walked != kVolumeOk) {
        std::fprintf(stderr, "zobrel-cli: %s: no folder '%s' in %s\n", path.c_str(), HostTextOf(parts[reached]).c_str(),
                     o.image.c_str());
        return kExitFailed;
    }
    // The folders still missing, made one inside the other.
    for (size_t i = reached; i + 1 < parts.size(); ++i) {
        if (parts[i] == "..") {
            std::fprintf(stderr, "zobrel-cli: %s: no folder '%s' in %s\n", path.c_str(), HostTextOf(parts[i]).c_str(),
                         o.image.c_str());
            return kExitFailed;
        }
        EntryNames names;
        if (NamesForComponent(parts[i], path, &names) != kExitOk) return kExitFailed;
        VolumeResult made = MakeDirectoryNamed(dir, names);
        EntryLocation at;
        if (made == kVolumeOk) made = ResolveEntry(dir->volume, nullptr, dir->firstCluster, parts[i], &at);
        if (made == kVolumeOk) made = FolderOfLocation(dir->volume, at, &folder);
        if (made == kVolumeOk) LoadDirectory(dir, folder);
        if (made == kVolumeOk && dir->DirectoryBuffer == nullptr) made = kVolumeNoMemory;
        if (made != kVolumeOk) {
            std::fprintf(stderr, "zobrel-cli: %s: %s\n", HostTextOf(parts[i]).c_str(), ResultMessage(made));
            return kExitFailed;
        }
    }
    *last = parts.back();
    return kExitOk;
}

// The slot of the entry called name (UTF-8) in the current directory, -1
// when there is none; an ambiguous name prints its line and gives -2.
static int FindNamed(VolumeFolder* dir, const std::string& path, const std::string& name)
{
    int slot = -1;
    int found = FindEntryByText(dir, name, &slot);
    if (found == kVolumeOk) return slot;
    if (found == kVolumeAmbiguous) {
        std::fprintf(stderr, "zobrel-cli: %s: %s\n", path.c_str(), PathMessage(found));
        return -2;
    }
    return -1;
}

// mkdir's check of one operand before anything is made: the folders on the
// way must be there (with -p, or made by an operand before it), the names
// to make valid and no deeper than the limit. planned gets the folders the
// operand makes, as keys of their folder and names. Exit code; the line is printed.
static int PlanFolders(VolumeFolder* dir, const CliOptions& o, const std::string& path, std::vector<std::string>* planned)
{
    bool fromRoot = false;
    std::vector<std::string> parts = SplitPath(PathText(path), &fromRoot);
    std::string shown = EscapedText(path);
    if (parts.empty()) {
        std::fprintf(stderr, "zobrel-cli: %s: no name given\n", shown.c_str());
        return kExitFailed;
    }
    int folder = 0;
    size_t i = 0;
    int entered = ResolveExisting(dir->volume, 0, "/" + PathText(path), &folder, &i);
    if (entered != kVolumeOk) {
        std::string name = EscapedText(HostTextOf(parts[i]));
        std::string why = entered == kVolumeNotAFolder
                              ? "no folder '" + name + "' in " + o.image + ": a file has that name"
                              : "'" + name + "': " + PathMessage(entered);
        if (i + 1 == parts.size() && entered == kVolumeNotAFolder) why = "a file of that name exists";
        std::fprintf(stderr, "zobrel-cli: %s: %s\n", shown.c_str(), why.c_str());
        return kExitFailed;
    }
    if (i == parts.size()) {
        if (o.parents) return kExitOk;
        std::fprintf(stderr, "zobrel-cli: %s: a folder of that name exists\n", shown.c_str());
        return kExitFailed;
    }
    std::string key = std::to_string(folder);
    std::vector<std::string> keys;
    for (size_t j = i; j < parts.size(); ++j) {
        key += "/" + MatchKey(parts[j]);
        bool plannedBefore = false;
        for (const std::string& k : *planned) plannedBefore = plannedBefore || k == key;
        if (j + 1 < parts.size() && (parts[j] == "." || parts[j] == ".." || (!o.parents && !plannedBefore))) {
            std::fprintf(stderr, "zobrel-cli: %s: no folder '%s' in %s\n", shown.c_str(),
                         EscapedText(HostTextOf(parts[j])).c_str(), o.image.c_str());
            return kExitFailed;
        }
        if (j + 1 == parts.size() && plannedBefore && !o.parents) {
            std::fprintf(stderr, "zobrel-cli: %s: named twice\n", shown.c_str());
            return kExitFailed;
        }
        EntryNames names;
        if (NamesForComponent(parts[j], shown, &names) != kExitOk) return kExitFailed;
        keys.push_back(key);
    }
    if (FolderDepth(dir->volume, folder) + static_cast<int>(parts.size() - i) > kTreeDepthLimit) {
        std::fprintf(stderr, "zobrel-cli: %s: folders nested deeper than %d\n", shown.c_str(), kTreeDepthLimit);
        return kExitFailed;
    }
    planned->insert(planned->end(), keys.begin(), keys.end());
    return kExitOk;
}

// One path checked before anything is made. context: the folders planned so far.
static TargetCheck CheckNewFolder(VolumeFolder* dir, const CliOptions& o, const std::vector<Target>&, bool, Target* t,
                                  void* context)
{
    std::vector<std::string>* planned = static_cast<std::vector<std::string>*>(context);
    return PlanFolders(dir, o, t->named, planned) == kExitOk ? kTake : kRefuse;
}

// Makes one folder, with -p the folders on its way. A failure of the image
// (full, a write) stops the command.
// The folders path still lacks, and whether the first of them goes into a
// subfolder (which may have to grow by a cluster to hold it).
static int FoldersToMake(VolumeFolder* dir, const std::string& path, bool* intoSubfolder)
{
    bool fromRoot = false;
    std::vector<std::string> parts = SplitPath(PathText(path), &fromRoot);
    int folder = 0;
    size_t reached = 0;
    ResolveExisting(dir->volume, 0, "/" + PathText(path), &folder, &reached);
    *intoSubfolder = folder != 0;
    return static_cast<int>(parts.size() - reached);
}

static TargetActed MakeOne(VolumeFolder* dir, const CliOptions& o, const Target& t, size_t, void*)
{
    const std::string& path = t.named;
    std::string name;
    // Each new folder takes a cluster: a path that cannot be made whole is
    // not begun, so that a full disk leaves no part of it behind.
    bool intoSubfolder = false;
    int missing = FoldersToMake(dir, path, &intoSubfolder);
    if (missing > 1 && missing + (intoSubfolder ? 1 : 0) > CountFreeClusters(dir->volume)) {
        std::fprintf(stderr, "zobrel-cli: %s: %s; the folders named before it are made\n", EscapedText(path).c_str(),
                     ResultMessage(kVolumeNoSpace));
        return kActedStop;
    }
    if (EnterParentOf(dir, o, path, true, &name) != kExitOk) return kActedStop;
    int slot = FindNamed(dir, path, name);
    if (slot >= 0 && o.parents && (ReadDirEntry(dir, slot).attribute & kAttrDirectory)) return kActedOk;
    EntryNames names;
    VolumeResult result = slot == -2 ? kVolumeAmbiguous : slot >= 0 ? kVolumeExists : kVolumeOk;
    if (result == kVolumeOk && NamesForComponent(name, path, &names) != kExitOk) return kActedStop;
    if (result == kVolumeOk) result = MakeDirectoryNamed(dir, names);
    if (result == kVolumeOk) return kActedOk;
    std::fprintf(stderr, "zobrel-cli: %s: %s; the folders named before it are made\n", EscapedText(path).c_str(),
                 ResultMessage(result));
    return kActedStop;
}

int MakeDirectoryCommand(VolumeFolder* dir, const CliOptions& o)
{
    int rc = OpenRoot(dir, o, true);
    if (rc != kExitOk) return rc;
    // Every operand is checked first: one that cannot be made refuses the
    // command and nothing is made.
    std::vector<std::string> planned;
    OperandRules rules;
    rules.lookUp = false;
    rules.check = CheckNewFolder;
    rules.context = &planned;
    std::vector<Target> paths;
    if (!CollectTargets(dir, o, o.operands.size(), rules, &paths)) return kExitFailed;
    return ForEachTarget(dir, o, paths, MakeOne, nullptr);
}

// A folder counts as empty when all it holds is named before it (rmdir a/b a).
static TargetCheck CheckEmptyFolder(VolumeFolder* dir, const CliOptions&, const std::vector<Target>& taken, bool,
                                    Target* t, void*)
{
    std::string why;
    const DirEntry& e = t->entry;
    if (!IsUserEntry(e) || !(e.attribute & kAttrDirectory)) why = "not a folder";
    if (why.empty() && IsDataCluster(dir->volume->geometry, e.firstCluster) && !DirectoryIsEmpty(dir->volume, e.firstCluster)) {
        VolumeFolder folder;
        folder.volume = dir->volume;
        LoadDirectory(&folder, e.firstCluster);
        bool emptied = folder.DirectoryBuffer != nullptr;
        int held = 0;
        for (int inner : emptied ? ShownSlots(&folder) : std::vector<int>()) {
            DirEntry f = ReadDirEntry(&folder, inner);
            if (IsDotEntry(f) || IsDotDotEntry(f)) continue;
            ++held;
            if (!Listed(taken, folder.firstCluster, inner)) emptied = false;
        }
        ReleaseDirectory(&folder);
        if (!emptied || held == 0) why = ResultMessage(kVolumeNotEmpty);
    }
    if (why.empty()) {
        t->folder = dir->firstCluster;
        return kTake;
    }
    std::fprintf(stderr, "zobrel-cli: %s: %s\n", EscapedText(t->named).c_str(), why.c_str());
    return kRefuse;
}

// Removes one empty folder; a failure stops the command.
static TargetActed RemoveFolderOne(VolumeFolder* dir, const CliOptions&, const Target& t, size_t, void*)
{
    VolumeResult result = EnterTarget(dir, t) ? RemoveDirectory(dir, t.slot) : kVolumeNotFound;
    if (result == kVolumeOk) return kActedOk;
    std::fprintf(stderr, "zobrel-cli: %s: %s; the folders named before it are removed\n", EscapedText(t.named).c_str(),
                 ResultMessage(result));
    return kActedStop;
}

int RemoveDirectoryCommand(VolumeFolder* dir, const CliOptions& o)
{
    int rc = OpenRoot(dir, o, true);
    if (rc != kExitOk) return rc;
    // Every operand is checked first: one that cannot be removed refuses the
    // command and nothing is removed.
    OperandRules rules;
    rules.base = 0;
    rules.patterns = false;
    rules.folderItself = "names a folder itself; name it by its own name";
    rules.once = true;
    rules.check = CheckEmptyFolder;
    std::vector<Target> targets;
    if (!CollectTargets(dir, o, o.operands.size(), rules, &targets)) return kExitFailed;
    return ForEachTarget(dir, o, targets, RemoveFolderOne, nullptr);
}

// The name an entry goes by in lines: its long name where it has one the
// host can show, else its shown 8.3 name.
static std::string EntryNameText(VolumeFolder* dir, int slot)
{
    std::string longName;
    if (LongNameOf(dir, slot, &longName) == 0 && LongNameAsHostText(longName, &longName)) return longName;
    return ToHostText(ShownName(ReadDirEntry(dir, slot)));
}

// A folder typed as a path, with one separator after it, to name what it holds.
static std::string FolderPrefix(const std::string& typed)
{
    std::string folder = typed;
    while (!folder.empty() && (folder.back() == '/' || folder.back() == '\\')) folder.pop_back();
    return folder + "/";
}

// Where mv puts what it moves: into the folder at cluster under their own
// names, or (rename) into the folder at cluster as typed.
struct MoveTarget {
    int cluster = 0;
    bool intoFolder = false;
    std::string typed;   // the new name as typed (UTF-8), for a rename
    EntryNames names;
    int existing = -1;   // the entry TO names already (-1 none)
    int holder = 0;      // the folder that holds it
    bool fromRoot = false;
    std::vector<std::string> movedKeys;  // names taken in the folder by sources before
    size_t moving = 0;                   // the sources that move
};

// TO checked before anything moves. Exit code; the line is printed.
static int FindMoveTarget(VolumeFolder* dir, const CliOptions& o, MoveTarget* target)
{
    const std::string& to = o.operands.back();
    std::string text = PathText(to);
    bool mustBeFolder = o.operands.size() > 2 || EndsInSeparator(text);
    LoadDirectory(dir, 0);
    EntryLocation at;
    int found = ResolveEntry(dir->volume, nullptr, 0, text, &at);
    if (found == kVolumeOk) LoadDirectory(dir, at.folderCluster);
    int slot = found == kVolumeOk ? at.slot : -1;
    DirEntry e = found == kVolumeOk && slot >= 0 ? ReadDirEntry(dir, slot) : DirEntry();
    bool folder = found == kVolumeOk && (slot < 0 || (IsUserEntry(e) && (e.attribute & kAttrDirectory)));
    target->holder = dir->firstCluster;
    if (folder) {
        target->intoFolder = true;
        target->cluster = slot < 0 ? dir->firstCluster : e.firstCluster;
        target->existing = slot;
        if (slot >= 0 && !IsDataCluster(dir->volume->geometry, e.firstCluster)) {
            std::fprintf(stderr, "zobrel-cli: %s: the folder cannot be entered\n", EscapedText(to).c_str());
            return kExitFailed;
        }
        return kExitOk;
    }
    if (mustBeFolder) {
        std::string why = found == kVolumeOk ? "not a folder"
                          : found == kVolumeNotFound ? "no such folder"
                                                     : PathMessage(found);
        std::string last;
        int parent = 0;
        int walked = found == kVolumeNotFound ? ResolveParent(dir->volume, nullptr, 0, text, &parent, &last) : kVolumeOk;
        if (walked != kVolumeOk) why = UnresolvedWhy(dir, text, walked);
        std::fprintf(stderr, "zobrel-cli: %s: %s%s\n", EscapedText(to).c_str(), why.c_str(),
                     o.operands.size() > 2 ? " (the last operand is the folder to move into)" : "");
        return kExitFailed;
    }
    if (found != kVolumeOk && found != kVolumeNotFound) {
        std::fprintf(stderr, "zobrel-cli: %s: %s\n", EscapedText(to).c_str(), UnresolvedWhy(dir, text, found).c_str());
        return kExitFailed;
    }
    // A new path: its folder must be there; its last name is the new name.
    LoadDirectory(dir, 0);
    int walked = ResolveParent(dir->volume, nullptr, 0, text, &target->cluster, &target->typed);
    if (walked != kVolumeOk) {
        std::fprintf(stderr, "zobrel-cli: %s: %s\n", EscapedText(to).c_str(), UnresolvedWhy(dir, text, walked).c_str());
        return kExitFailed;
    }
    target->existing = found == kVolumeOk ? slot : -1;
    return NamesForComponent(target->typed, EscapedText(to), &target->names);
}

// One source checked before anything moves. context: the MoveTarget.
static TargetCheck CheckMoveSource(VolumeFolder* dir, const CliOptions& o, const std::vector<Target>& taken,
                                   bool refused, Target* t, void* context)
{
    MoveTarget& target = *static_cast<MoveTarget*>(context);
    const std::string& from = t->named;
    const std::string& to = o.operands.back();
    int slot = t->slot;
    const DirEntry& e = t->entry;
    std::string why;
    if (!IsUserEntry(e))
        why = ResultMessage(kVolumeRefused);
    else if (Listed(taken, dir->firstCluster, slot))
        why = "named twice";
    if (why.empty() && refused) return kSkip;  // TO is bad: the sources are only looked up
    int folder = dir->firstCluster;
    if (why.empty() && target.intoFolder && o.operands.size() == 2 && !EndsInSeparator(PathText(to)) &&
        folder == target.holder && slot == target.existing) {
        // mv DOCS docs: TO is the folder FROM names, so TO is its new name.
        target.intoFolder = false;
        target.cluster = folder;
        target.typed = SplitPath(PathText(to), &target.fromRoot).back();
        if (NamesForComponent(target.typed, EscapedText(to), &target.names) != kExitOk) return kRefuse;
    }
    RenamePlan plan;
    if (why.empty()) {
        // Within its own folder the entry's folder is the target too.
        VolumeFolder into;
        into.volume = dir->volume;
        if (target.cluster != dir->firstCluster) LoadDirectory(&into, target.cluster);
        VolumeFolder* destination = target.cluster != dir->firstCluster ? &into : dir;
        VolumeResult planned =
            PlanRename(dir, slot, destination, target.intoFolder ? nullptr : target.typed.c_str(), false, &plan);
        bool nameTaken = planned == kVolumeExists || planned == kVolumeAmbiguous;
        // Into a folder under its own names, the name must be free there, also
        // of what moved there by this command before.
        bool movedBefore = false;
        if (target.intoFolder && !plan.stays && (planned == kVolumeOk || nameTaken)) {
            for (const std::string& key : target.movedKeys) movedBefore = movedBefore || key == plan.key;
            target.movedKeys.push_back(plan.key);
        }
        std::string longName;
        std::string own = LongNameOf(dir, slot, &longName) == 0 ? longName : PathText(ToHostText(ShownName(e)));
        std::string there = FolderPrefix(to) + (plan.existing >= 0 && !movedBefore ? EntryNameText(destination, plan.existing)
                                                                                   : HostTextOf(own));
        if (planned == kVolumeTooDeep)
            why = "folders nested deeper than " + std::to_string(kTreeDepthLimit) + " there";
        else if (movedBefore)
            why = there + ": moved there by this command before; not moved";
        else if (nameTaken && target.intoFolder)
            why = there + ": an entry of that name exists; not moved";
        else if (nameTaken)
            why = EscapedText(to) + ": an entry of that name exists; not moved";
        else if (planned != kVolumeOk)
            why = ResultMessage(planned);
        ReleaseDirectory(&into);
    }
    if (!why.empty()) {
        std::fprintf(stderr, "zobrel-cli: %s: %s\n", EscapedText(from).c_str(), why.c_str());
        return kRefuse;
    }
    return plan.stays ? kSkip : kTake;
}

// Moves or renames one source to where TO says.
static TargetActed MoveOne(VolumeFolder* dir, const CliOptions&, const Target& t, size_t, void* context)
{
    const MoveTarget& target = *static_cast<const MoveTarget*>(context);
    VolumeResult result = kVolumeNotFound;
    VolumeFolder into;
    into.volume = dir->volume;
    if (EnterTarget(dir, t)) {
        // Within its own folder the entry's folder is the target too.
        if (target.cluster != dir->firstCluster) LoadDirectory(&into, target.cluster);
        VolumeFolder* to = target.cluster != dir->firstCluster ? &into : dir;
        result = to->DirectoryBuffer == nullptr ? kVolumeNoMemory
                 : target.intoFolder ? RenameEntry(dir, t.slot, to, nullptr, nullptr, false)
                                     : RenameEntry(dir, t.slot, to, target.typed.c_str(), &target.names, false);
    }
    ReleaseDirectory(&into);
    if (result == kVolumeOk) return kActedOk;
    std::fprintf(stderr, "zobrel-cli: %s: %s%s\n", EscapedText(t.named).c_str(), ResultMessage(result),
                 target.moving > 1 ? "; what was named before it is moved" : "");
    return kActedStop;
}

// mv FROM... TO: TO naming a folder (or "." or "..") moves each FROM into it
// under its own names; otherwise (one FROM) TO's folder must exist and its
// last component is the new name. Every operand is checked before the first
// move: one that cannot move refuses the command and nothing moves.
int MoveCommand(VolumeFolder* dir, const CliOptions& o)
{
    int rc = OpenRoot(dir, o, true);
    if (rc != kExitOk) return rc;
    MoveTarget target;
    bool refused = FindMoveTarget(dir, o, &target) != kExitOk;
    OperandRules rules;
    rules.base = 0;
    rules.patterns = false;
    rules.folderItself = "names a folder itself, which cannot move; name it by its own name";
    rules.check = CheckMoveSource;
    rules.context = &target;
    std::vector<Target> sources;
    if (!CollectTargets(dir, o, o.operands.size() - 1, rules, &sources, refused)) return kExitFailed;
    target.moving = sources.size();
    return ForEachTarget(dir, o, sources, MoveOne, &target);
}

// ---- attrib, label -----------------------------------------------------------

static uint8_t AttributeBit(char letter)
{
    switch (letter) {
    case 'r':
    case 'R':
        return kAttrReadOnly;
    case 'h':
    case 'H':
        return kAttrHidden;
    case 's':
    case 'S':
        return kAttrSystem;
    default:
        return kAttrArchive;
    }
}

// What attrib sets and clears; neither: the attributes are shown.
struct AttributeChange {
    uint8_t set;
    uint8_t clear;
};

// ".", ".." and the label keep their attributes.
static TargetCheck CheckAttributed(VolumeFolder*, const CliOptions&, const std::vector<Target>&, bool, Target* t, void*)
{
    if (IsUserEntry(t->entry)) return kTake;
    std::fprintf(stderr, "zobrel-cli: %s: %s\n", EscapedText(t->named).c_str(), ResultMessage(kVolumeRefused));
    return kRefuse;
}

// Sets and clears one entry's attributes, or shows them.
static TargetActed AttributeOne(VolumeFolder* dir, const CliOptions&, const Target& t, size_t, void* context)
{
    const AttributeChange& change = *static_cast<const AttributeChange*>(context);
    VolumeResult result = EnterTarget(dir, t) ? SetEntryAttributes(dir, t.slot, change.set, change.clear) : kVolumeNotFound;
    if (result != kVolumeOk) {
        std::fprintf(stderr, "zobrel-cli: %s: %s\n", EscapedText(t.named).c_str(), ResultMessage(result));
        return kActedStop;
    }
    if (change.set == 0 && change.clear == 0) {
        uint8_t a = ReadDirEntry(dir, t.slot).attribute;
        std::printf("%c%c%c%c  %s\n", a & kAttrReadOnly ? 'R' : '-', a & kAttrHidden ? 'H' : '-',
                    a & kAttrSystem ? 'S' : '-', a & kAttrArchive ? 'A' : '-', EscapedText(t.named).c_str());
    }
    return kActedOk;
}

int AttributesCommand(VolumeFolder* dir, const CliOptions& o)
{
    AttributeChange change{0, 0};
    for (const std::string& a : o.attributes) (a[0] == '+' ? change.set : change.clear) |= AttributeBit(a[1]);
    if (change.set & change.clear) return UsageError("an attribute both set and cleared:", "attrib");
    int rc = OpenRoot(dir, o, change.set != 0 || change.clear != 0);
    if (rc != kExitOk) return rc;
    // Every path is found first: one that names nothing refuses the command
    // and nothing is changed or shown.
    OperandRules rules;
    rules.base = 0;
    rules.folderItself = "names a folder itself, which has no attributes here; name it by its own name";
    rules.once = true;
    rules.check = CheckAttributed;
    std::vector<Target> targets;
    if (!CollectTargets(dir, o, o.operands.size(), rules, &targets)) return kExitFailed;
    return ForEachTarget(dir, o, targets, AttributeOne, &change);
}

static std::string LabelText(const uint8_t label11[11])
{
    std::string bytes(reinterpret_cast<const char*>(label11), 11);
    while (!bytes.empty() && bytes.back() == ' ') bytes.pop_back();
    return ToHostText(bytes);
}

int LabelCommand(VolumeFolder* dir, const CliOptions& o)
{
    bool setting = !o.operands.empty();
    uint8_t label11[11];
    if (setting) {
        DiskFileWhy why;
        if (MakeLabel(o.operands[0], label11, &why.fault) != kVolumeOk) {
            std::fprintf(stderr, "zobrel-cli: %s: %s\n", o.operands[0].c_str(), DiskFileMessage(why).c_str());
            return kExitFailed;
        }
    }
    int rc = OpenRoot(dir, o, setting);
    if (rc != kExitOk) return rc;
    if (!setting) {
        // The root's entry is what DOS shows; the boot sector's field stands in without one.
        if (ReadVolumeLabel(dir, label11) == 0 || ReadBootLabel(dir->volume, label11) == 0) std::printf("%s\n", EscapedText(LabelText(label11)).c_str());
        return kExitOk;
    }
    VolumeResult result = SetVolumeLabel(dir, label11);
    if (result != kVolumeOk) {
        std::fprintf(stderr, "zobrel-cli: %s: %s\n", o.image.c_str(),
                     result == kVolumeNoSlot ? "no free directory entry" : "the image could not be written");
        return kExitFailed;
    }
    return kExitOk;
}

