// zobrel-cli put and get: files copied into the image and out of it.
#include "cli/copying.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>
#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

#include "cli/listing.h"
#include "cli/operands.h"
#include "cli/session.h"
#include "disk/disk_copy.h"
#include "host/host.h"
#include "volume/directory.h"
#include "volume/entry_edit.h"
#include "volume/extract.h"
#include "volume/names.h"
#include "volume/path.h"
#include "volume/transfer.h"
#include "volume/tree.h"
#include "volume/volume.h"

// ---- put -------------------------------------------------------------------

// A host folder copied in whole; the message names the file that stopped it, as put's do. Exit code.
static int PutTreeCommand(VolumeFolder* dir, const CliOptions& o, const std::string& folder, bool longNames, CopiedIn* copied)
{
    std::string failed;
    VolumeResult result = PutTree(dir, folder.c_str(), &failed, longNames, copied, o.verbose ? NoticeCopiedIn : nullptr);
    if (result == kVolumeOk) return kExitOk;
    if (failed.empty()) failed = folder;
    failed = EscapedText(failed);
    switch (result) {
    case kVolumeNoSpace:
        std::fprintf(stderr, "zobrel-cli: %s: %s\n", failed.c_str(), ResultMessage(kVolumeNoSpace));
        break;
    case kVolumeNoSlot:
        std::fprintf(stderr, "zobrel-cli: %s: %s\n", failed.c_str(), ResultMessage(kVolumeNoSlot));
        break;
    case kVolumeExists:
        std::fprintf(stderr, "zobrel-cli: %s: a file of that name is in the image, not a folder\n", failed.c_str());
        break;
    case kVolumeTooDeep:
        std::fprintf(stderr, "zobrel-cli: %s: folders nested too deep\n", failed.c_str());
        break;
    case kVolumeHostFailed:
        std::fprintf(stderr, "zobrel-cli: %s: the host folder cannot be read\n", failed.c_str());
        break;
    default:
        std::fprintf(stderr, "zobrel-cli: %s: %s\n", failed.c_str(), ResultMessage(result));
        break;
    }
    return kExitFailed;
}

// Why a host source cannot be read, or "" when it can (a folder only with -r).
static std::string UnreadableSource(const std::string& file, bool recursive)
{
    HostFileInfo info;
    if (HostFindFile(file.c_str(), &info) != 0) return "no such file";
    if (info.isDirectory) return recursive ? "" : "is a folder (copy it with -r)";
    std::FILE* f = std::fopen(file.c_str(), "rb");
    if (f == nullptr) return errno == EACCES || errno == EPERM ? "permission denied" : std::strerror(errno);
    std::fclose(f);
    return "";
}

static bool EndsWithSeparator(const std::string& path)
{
    return !path.empty() && (path.back() == '/' || path.back() == HostSeparator());
}

// True when operand names a folder in the image from the current directory.
static bool NamesImageFolder(VolumeFolder* dir, const std::string& operand)
{
    EntryLocation at;
    int folder = 0;
    return ResolveEntry(dir->volume, nullptr, dir->firstCluster, PathText(operand), &at) == kVolumeOk &&
           FolderOfLocation(dir->volume, at, &folder) == kVolumeOk;
}

// Why the source file of put cannot go in as asked, or "": missing or
// unreadable, a folder without -r, a name FAT forbids, or an entry of its
// name that it may not replace. last: the last of two or more sources,
// where mcopy users put the target folder. base: the current folder, "/A/".
static std::string PutSourceProblem(VolumeFolder* dir, const CliOptions& o, const std::string& file, const std::string& base,
                                    bool last)
{
    std::string why = UnreadableSource(file, o.recursive);
    HostFileInfo info;
    if (!why.empty() && last && HostFindFile(file.c_str(), &info) != 0 && NamesImageFolder(dir, file))
        return "no such file; to copy into the image's folder " + file + ", give it with -d";
    if (!why.empty()) return why;
    // "tree/" is the folder tree.
    std::string path = file;
    while (path.size() > 1 && EndsWithSeparator(path)) path.pop_back();
    bool longNames = !o.shortNames;
    VolumeResult named = HostNameAllowed(path.c_str(), longNames);
    if (named != kVolumeOk) return NameMessage(named, false);
    int slot = -1;
    // A file is found by the name as typed, as the copy finds it (under
    // --short-names too); a folder of --short-names by its 8.3 name, which
    // put -r enters.
    VolumeResult kind = HostReplaceKind(dir, path.c_str(), longNames || !HostIsFolder(path.c_str()), &slot);
    if (slot < 0) return "";
    if (HostIsFolder(path.c_str()))
        return kind == kVolumeIsAFolder ? "" : "a file of that name is in the image, not a folder: " +
                                                   EntryPathForLines(dir, slot, base);
    if (o.noClobber) return "";
    if (kind == kVolumeIsAFolder || (kind != kVolumeExists && !o.force))
        return RefusedSourceMessage(ReplaceRefusal(dir, path, kind, slot, base));
    return "";
}

// put IMAGE - -o NAME: standard input copied in as the file NAME (a path
// from DIR), stamped now. Exit code; on failure the line is printed.
static int PutInputCommand(VolumeFolder* dir, const CliOptions& o)
{
    const std::string& target = o.folder;
    std::string name;
    int folder = 0;
    int walked = ResolveParent(dir->volume, nullptr, dir->firstCluster, PathText(target), &folder, &name);
    if (walked == kVolumeOk && folder != dir->firstCluster) LoadDirectory(dir, folder);
    if (walked != kVolumeOk) {
        std::fprintf(stderr, "zobrel-cli: %s: %s\n", EscapedText(target).c_str(),
                     walked == kVolumeNotFound ? "no such folder in the image" : PathMessage(walked));
        return kExitFailed;
    }
    std::string folderPath = CurrentFolderPath(dir);
    if (folderPath != "/") folderPath += "/";
    int slot = -1;
    VolumeResult kind =
        name.empty() || name == "." || name == ".." ? kVolumeIsAFolder : NamedReplaceKind(dir, name.c_str(), &slot);
    if (kind == kVolumeIsAFolder && slot < 0) {
        std::fprintf(stderr, "zobrel-cli: %s: names a folder; -o names the file to make\n", EscapedText(target).c_str());
        return kExitFailed;
    }
    if (slot >= 0 && o.noClobber) return kExitOk;
    if (slot >= 0 && (kind == kVolumeIsAFolder || (kind != kVolumeExists && !o.force))) {
        std::fprintf(stderr, "zobrel-cli: %s: %s\n", EscapedText(target).c_str(),
                     EscapedText(RefusedSourceMessage(ReplaceRefusal(dir, target, kind, slot, folderPath))).c_str());
        return kExitFailed;
    }
#ifdef _WIN32
    _setmode(_fileno(stdin), _O_BINARY);
#endif
    // More than the diskette holds cannot go in: reading stops one byte past it.
    std::vector<uint8_t> bytes;
    uint8_t chunk[64 * 1024];
    size_t got = 0;
    while (bytes.size() <= DiskBytesOf(Geometry720K()) && (got = std::fread(chunk, 1, sizeof chunk, stdin)) > 0)
        bytes.insert(bytes.end(), chunk, chunk + got);
    if (std::ferror(stdin)) {
        std::fprintf(stderr, "zobrel-cli: standard input cannot be read; nothing copied\n");
        return kExitFailed;
    }
    uint16_t date = 0, time = 0;
    HostCurrentDosStamp(&date, &time);
    VolumeResult result = TransferInBytes(dir, PathText(name).c_str(), bytes.data(), bytes.size(), date, time);
    if (result != kVolumeOk) {
        std::fprintf(stderr, "zobrel-cli: %s: %s\n", EscapedText(target).c_str(), ResultMessage(result));
        return kExitFailed;
    }
    if (o.verbose) std::printf("- -> %s\n", EscapedText(folderPath + name).c_str());
    return kExitOk;
}

// put's sources on their way in: where to, what was copied, what the lines showed.
struct PutWalk {
    std::string base;  // the current folder, "/A/"
    CopiedIn copied;
    size_t refusedShown = 0;
};

// One source checked before the first write.
static TargetCheck CheckPutSource(VolumeFolder* dir, const CliOptions& o, const std::vector<Target>&, bool, Target* t,
                                  void* context)
{
    const PutWalk* put = static_cast<const PutWalk*>(context);
    bool last = o.operands.size() >= 2 && t->operand + 1 == o.operands.size();
    std::string why = PutSourceProblem(dir, o, t->named, put->base, last);
    if (why.empty()) return kTake;
    std::fprintf(stderr, "zobrel-cli: %s: %s\n", EscapedText(t->named).c_str(), EscapedText(why).c_str());
    return kRefuse;
}

// Copies one source in: a file, or with -r a folder with all it holds.
static TargetActed PutSource(VolumeFolder* dir, const CliOptions& o, const Target& t, size_t, void* context)
{
    PutWalk* put = static_cast<PutWalk*>(context);
    const std::string& file = t.named;
    HostFileInfo info;
    bool tree = o.recursive && HostFindFile(file.c_str(), &info) == 0 && info.isDirectory;
    int result = kExitOk;
    if (tree) {
        result = PutTreeCommand(dir, o, file, !o.shortNames, &put->copied);
    } else {
        VolumeResult transferred = TransferInOnce(dir, file.c_str(), !o.shortNames, &put->copied);
        if (transferred != kVolumeOk) {
            std::fprintf(stderr, "zobrel-cli: %s: %s\n", EscapedText(file).c_str(), ResultMessage(transferred));
            result = kExitFailed;
        }
    }
    TargetActed acted = kActedOk;
    for (; put->refusedShown < put->copied.refused.size(); ++put->refusedShown) {
        const auto& refused = put->copied.refused[put->refusedShown];
        std::fprintf(stderr, "zobrel-cli: %s: %s\n", EscapedText(refused.hostPath).c_str(),
                     EscapedText(RefusedSourceMessage(refused)).c_str());
        acted = kActedFailed;
    }
    // A failure of the image itself stops the command: what follows would meet it too.
    if (result != kExitOk) return kActedStop;
    if (o.verbose && !tree && !put->copied.copied.empty() && put->copied.copied.back() == file) NoticeCopiedIn("", file);
    return acted;
}

int PutCommand(VolumeFolder* dir, const CliOptions& o)
{
    bool fromInput = false;
    for (const std::string& file : o.operands) fromInput = fromInput || file == "-";
    if (fromInput && o.operands.size() > 1) return UsageError("- (standard input) is the only source of its put", nullptr);
    if (fromInput && o.folder.empty()) return UsageError("- (standard input) needs -o NAME, the file to make", nullptr);
    if (!fromInput && !o.folder.empty()) return UsageError("-o NAME is for standard input: put IMAGE - -o NAME", nullptr);
    if (fromInput && (o.recursive || o.shortNames)) return UsageError("- (standard input) takes neither -r nor --short-names", nullptr);
    std::string shownPath;
    int rc = OpenAndEnter(dir, o, &shownPath, true);
    if (rc != kExitOk) return rc;
    if (fromInput) return PutInputCommand(dir, o);
    PutWalk put;
    put.base = shownPath == "/" ? shownPath : shownPath + "/";
    // Every source is checked before the first write: a command with a bad
    // source changes nothing.
    OperandRules rules;
    rules.lookUp = false;
    rules.check = CheckPutSource;
    rules.context = &put;
    std::vector<Target> sources;
    if (!CollectTargets(dir, o, o.operands.size(), rules, &sources)) return kExitFailed;
    put.copied.keepExisting = o.noClobber;
    put.copied.force = o.force;
    put.copied.imageFolder = put.base;
    SetNoticeBase(put.base);
    return ForEachTarget(dir, o, sources, PutSource, &put);
}

// ---- get -------------------------------------------------------------------

// A host path in folder.
static std::string HostPathIn(const std::string& folder, const std::string& name)
{
    bool separated = !folder.empty() && (folder.back() == '/' || folder.back() == HostSeparator());
    return separated ? folder + name : folder + HostSeparator() + name;
}

// Where get writes one target, checked before the first write.
struct HostTarget {
    std::string host;  // the host file or folder it is written as
    bool keep;         // -n and a host file is there
    VolumeResult check;  // what CheckHostTarget found there
};

// get's targets on their way out.
struct GetWalk {
    std::string folder;  // the host folder (-o)
    std::vector<HostTarget> hosts;  // one for each target
    CopiedOut out;
};

static bool IsFolder(const Target& t)
{
    return (t.entry.attribute & kAttrDirectory) != 0;
}

// The host path a name gets in the host folder folder.
static std::string HostKey(const std::string& path)
{
    if (HostSeparator() == '/') return path;
    // Hosts whose names ignore case: one file for two spellings.
    std::string key = path;
    for (char& c : key)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return key;
}


// Whether CheckHostTarget refuses the host target.
static bool HostTargetRefused(VolumeResult check)
{
    return check != kVolumeOk && check != kVolumeExists && check != kVolumeKeptExisting;
}

// Why a file was not copied out: its bytes (a damaged chain) or the host.
static void PrintCopyOutFailure(VolumeResult result, const std::string& entry, const std::string& host)
{
    if (result == kVolumeImageBad)
        std::fprintf(stderr, "zobrel-cli: %s: the file cannot be read whole (a damaged image: see zobrel-cli "
                             "check); %s not written\n", EscapedText(entry).c_str(), EscapedText(host).c_str());
    else
        std::fprintf(stderr, "zobrel-cli: %s: cannot be written\n", EscapedText(host).c_str());
}

// Copies out one target whose host path was checked; a folder (-r) with
// all it holds. A tree that stopped leaves the rest: what stopped it would
// meet them too.
static TargetActed GetOne(VolumeFolder* dir, const CliOptions& o, const Target& t, size_t index, void* context)
{
    GetWalk* get = static_cast<GetWalk*>(context);
    const HostTarget& h = get->hosts[index];
    CopiedOut* out = &get->out;
    if (dir->firstCluster != t.folder) LoadDirectory(dir, t.folder);
    if (IsFolder(t)) {
        std::string failed;
        size_t cut = t.shown.find_last_of("/\\");
        SetNoticeBase(cut == std::string::npos ? std::string() : t.shown.substr(0, cut + 1));
        size_t before = out->refused.size();
        VolumeResult result =
            GetTree(dir, get->folder.c_str(), t.slot, &failed, true, o.verbose ? NoticeCopiedOut : nullptr, out);
        for (size_t i = before; i < out->refused.size(); ++i)
            std::fprintf(stderr, "zobrel-cli: %s: %s\n", EscapedText(out->refused[i].first).c_str(),
                         HostTargetMessage(out->refused[i].second));
        if (result == kVolumeOk) return out->refused.size() == before ? kActedOk : kActedStop;
        std::fprintf(stderr, "zobrel-cli: %s: %s\n", EscapedText(failed.empty() ? get->folder : failed).c_str(),
                     result == kVolumeHostFailed ? "cannot be written"
                     : result == kVolumeNotAFolder ? "not a folder"
                     : result == kVolumeTooDeep    ? "folders nested too deep"
                                                : "the folder tree is damaged");
        return kActedStop;
    }
    if (h.keep) return kActedOk;
    VolumeResult result = ExtractEntryReplacing(dir, h.host.c_str(), t.slot, h.check);
    if (result == kVolumeOk) {
        if (o.verbose) NoticeCopiedOut(t.shown, h.host);
        return kActedOk;
    }
    PrintCopyOutFailure(result, t.shown, h.host);
    return kActedFailed;
}

// get IMAGE FILE -o TARGET where TARGET is no host folder: the one file
// written as TARGET, as cp does. Exit code; on failure the line is printed.
static int GetAsFile(VolumeFolder* dir, const CliOptions& o, const std::string& target)
{
    size_t cut = target.find_last_of(HostSeparator() == '/' ? "/" : "/\\");
    std::string parent = cut == std::string::npos ? "." : cut == 0 ? target.substr(0, 1) : target.substr(0, cut);
    HostFileInfo info;
    bool exists = HostFindFile(target.c_str(), &info) == 0;
    // A file name takes one file: anything else means a folder that is not there.
    if (o.operands.size() != 1 || IsPattern(o.operands[0]) || EndsWithSeparator(target) || !HostIsFolder(parent.c_str())) {
        // The folder that is missing: the file name's own folder, else the target meant as one.
        bool parentMissing = !exists && !EndsWithSeparator(target) && !HostIsFolder(parent.c_str());
        std::fprintf(stderr, "zobrel-cli: %s: %s\n", EscapedText(parentMissing ? parent : target).c_str(),
                     exists ? "not a folder (only one file can be copied to a file name)" : "no such folder");
        return kExitFailed;
    }
    const std::string& operand = o.operands[0];
    int slot = -1;
    if (ResolveOperand(dir, operand, dir->firstCluster, &slot) != kExitOk) return kExitFailed;
    if (slot < 0 || (ReadDirEntry(dir, slot).attribute & kAttrDirectory)) {
        std::fprintf(stderr, "zobrel-cli: %s: %s\n", EscapedText(target).c_str(),
                     exists ? "not a folder (a folder is copied into a folder)" : "no such folder (a folder is copied into a folder)");
        return kExitFailed;
    }
    CopiedOut out;
    out.keepExisting = o.noClobber;
    out.force = o.force;
    VolumeResult check = CheckHostTarget(target.c_str(), false, out);
    if (check == kVolumeKeptExisting) return kExitOk;
    if (HostTargetRefused(check)) {
        std::fprintf(stderr, "zobrel-cli: %s: %s\n", EscapedText(target).c_str(), HostTargetMessage(check));
        return kExitFailed;
    }
    VolumeResult result = ExtractEntryReplacing(dir, target.c_str(), slot, check);
    if (result == kVolumeOk) {
        if (o.verbose) NoticeCopiedOut(EntryPathText(dir, operand, slot), target);
        return kExitOk;
    }
    PrintCopyOutFailure(result, EntryPathText(dir, operand, slot), target);
    return kExitFailed;
}

// mcopy's habit, the host folder last, is not taken: -o names it. context:
// the first cluster of -d, where get's operands are found.
static bool RefuseHostFolderLast(VolumeFolder* dir, const CliOptions& o, size_t index, void* context)
{
    const std::string& name = o.operands[index];
    if (o.operands.size() < 2 || index + 1 != o.operands.size() || IsPattern(name) || !HostIsFolder(name.c_str()))
        return true;
    int base = *static_cast<const int*>(context);
    EntryLocation at;
    if (ResolveEntry(dir->volume, nullptr, base, PathText(name), &at) != kVolumeNotFound) return true;
    std::fprintf(stderr, "zobrel-cli: %s: no such entry in the image; to copy into the host folder %s, give it with -o\n",
                 EscapedText(name).c_str(), EscapedText(name).c_str());
    return false;
}

// An entry get takes: a folder with -r only.
static TargetCheck CheckGetEntry(VolumeFolder* dir, const CliOptions& o, const std::vector<Target>&, bool, Target* t,
                                 void*)
{
    const std::string& name = o.operands[t->operand];
    if (IsFolder(*t) && !o.recursive) {
        std::fprintf(stderr, "zobrel-cli: %s: is a folder (copy it with -r); nothing copied\n", EscapedText(name).c_str());
        return kRefuse;
    }
    t->shown = t->fromPattern ? t->named : EntryPathText(dir, name, t->slot);
    return kTake;
}

// The entries get's operands name, each found from -d before anything is
// written; without operands, every file there. False when one is refused
// (its line printed).
static bool FindGetTargets(VolumeFolder* dir, const CliOptions& o, std::vector<Target>* targets)
{
    int base = dir->firstCluster;
    if (o.operands.empty()) {
        // Every file, as Select all picks them: no directories, no labels; with -r the folders too.
        for (int slot : ShownSlots(dir)) {
            DirEntry e = ReadDirEntry(dir, slot);
            bool isFolder = (e.attribute & kAttrDirectory) != 0;
            if (IsUserEntry(e) && (!isFolder || o.recursive)) {
                std::string shown = ToHostText(ShownName(e));
                targets->push_back({base, slot, e, shown, 0, false, shown});
            }
        }
        return true;
    }
    OperandRules rules;
    rules.folderItself = "names a folder itself; name it by its own name, or use -d";
    // A pattern takes the files it matches, and folders with -r.
    rules.nothingTaken = o.recursive ? "file or folder" : "file (folders need -r)";
    rules.patternFolders = o.recursive;
    rules.before = RefuseHostFolderLast;
    rules.check = CheckGetEntry;
    rules.context = &base;
    return CollectTargets(dir, o, o.operands.size(), rules, targets);
}

// Every host path is checked before the first write: a host file is
// replaced only where a plain cp would, and never twice by one command.
// False when one is refused (its line printed).
static bool CheckHostTargets(VolumeFolder* dir, const std::vector<Target>& targets, GetWalk* get)
{
    bool bad = false;
    std::map<std::string, std::string> taken;  // host key: the entry that goes there
    get->hosts.assign(targets.size(), HostTarget{"", false, kVolumeExists});
    for (size_t i = 0; i < targets.size(); ++i) {
        const Target& t = targets[i];
        HostTarget& h = get->hosts[i];
        if (dir->firstCluster != t.folder) LoadDirectory(dir, t.folder);
        char name[kMaxLongNameUnits * 3 + 1];
        if (HostNameForSlot(dir, t.slot, true, name, sizeof name) != 0) {
            std::fprintf(stderr, "zobrel-cli: %s: a name this computer cannot take as a file name; nothing copied\n",
                         EscapedText(t.named).c_str());
            bad = true;
            continue;
        }
        h.host = HostPathIn(get->folder, name);
        auto seen = taken.emplace(HostKey(h.host), t.named);
        if (!seen.second) {
            std::fprintf(stderr, "zobrel-cli: %s: would be written to %s, as %s is; nothing copied\n",
                         EscapedText(t.named).c_str(), EscapedText(h.host).c_str(),
                         EscapedText(seen.first->second).c_str());
            bad = true;
            continue;
        }
        VolumeResult check = CheckHostTarget(h.host.c_str(), IsFolder(t), get->out);
        if (HostTargetRefused(check)) {
            std::fprintf(stderr, "zobrel-cli: %s: %s\n", EscapedText(h.host).c_str(), HostTargetMessage(check));
            bad = true;
        }
        h.keep = check == kVolumeKeptExisting;
        h.check = check;
    }
    return !bad;
}

int GetCommand(VolumeFolder* dir, const CliOptions& o)
{
    bool toOutput = o.folder == "-";
    if (toOutput && o.recursive) return UsageError("-o - (standard output) takes files, not -r", nullptr);
    std::string shownPath;
    int rc = OpenAndEnter(dir, o, &shownPath, false);
    if (rc != kExitOk) return rc;
    std::string folder = o.folder.empty() ? "." : o.folder;
    // The host layer reads the name as the host's text (code page 932 on
    // Windows), as the files are written; std::filesystem would not there.
    if (!toOutput && !HostIsFolder(folder.c_str())) return GetAsFile(dir, o, folder);
    std::vector<Target> targets;
    if (!FindGetTargets(dir, o, &targets)) return kExitFailed;
    // The files one after the other, as mcopy FILE - and cat write them.
    if (toOutput) return WriteFilesOut(dir, o, targets, true);
    GetWalk get;
    get.folder = folder;
    get.out.keepExisting = o.noClobber;
    get.out.force = o.force;
    if (!CheckHostTargets(dir, targets, &get)) return kExitFailed;
    return ForEachTarget(dir, o, targets, GetOne, &get);
}
