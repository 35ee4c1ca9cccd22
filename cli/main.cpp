// zobrel-cli: the volume operations from the command line.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>
#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

#include "cli/cli.h"
#include "cli/image_tools.h"
#ifdef ZOBREL_MOUNT
#include "cli/mount.h"
#endif
#include "disk/check.h"
#include "disk/disk_copy.h"
#include "host/host.h"
#include "image/diagnostics.h"
#include "image/image_file.h"
#include "volume/delete.h"
#include "volume/directory.h"
#include "volume/entry_text.h"
#include "volume/extract.h"
#include "volume/entry_edit.h"
#include "volume/fat.h"
#include "volume/folders.h"
#include "volume/move.h"
#include "volume/names.h"
#include "volume/path.h"
#include "volume/transfer.h"
#include "volume/tree.h"
#include "volume/undo.h"
#include "volume/volume.h"
#include "zobrel_version.h"

static const char kUsage[] =
    "Usage: zobrel-cli [-v] COMMAND IMAGE [OPTIONS]\n"
    "\n"
    "Shows and edits a 720 KB FAT12 diskette kept in a sector-record image (.SAV, .DSK).\n"
    "\n"
    "Commands:\n"
    "  ls IMAGE [-d DIR] [-R] [--json] [--long-names] [PATH]\n"
    "                                  list a directory of the image (PATH, or DIR, or the\n"
    "                                  root; a file PATH lists that file); -R: the folders\n"
    "                                  below too, each headed by its path; --long-names\n"
    "                                  adds the long name of an entry that has one\n"
    "  info IMAGE [--json]             the label, serial number, image size, records, free\n"
    "                                  and total bytes, root counts, geometry\n"
    "  put IMAGE [-d DIR] [-r] [-n] [--force] [--short-names] HOSTFILE...\n"
    "                                  copy host files into DIR, each name kept as it is (a\n"
    "                                  long name where 8.3 cannot hold it); a file that goes\n"
    "                                  by that name is replaced, one this command copied in\n"
    "                                  never; -n, --no-clobber: a file that is there is\n"
    "                                  kept; --force: also one reached through its 8.3\n"
    "                                  alias, or read-only, hidden or system; -r: a host\n"
    "                                  folder with all it holds; --short-names: 8.3 aliases\n"
    "                                  (~1, ~2) without long names; every source is checked\n"
    "                                  first: one that is missing, a folder without -r, a\n"
    "                                  name FAT forbids or a refused replace stops the\n"
    "                                  command before anything is copied\n"
    "  put IMAGE [-d DIR] [-n] [--force] - -o NAME\n"
    "                                  standard input copied in as the file NAME\n"
    "  get IMAGE [-d DIR] [-o FOLDER] [-r] [-n] [--force] [NAME...]\n"
    "                                  copy entries out to FOLDER (default: the current\n"
    "                                  folder) with their time stamps, named by their long\n"
    "                                  names where they have one, replacing host files but\n"
    "                                  read-only ones (--force: those too); -n: a host file\n"
    "                                  that is there is kept; without NAME every file of\n"
    "                                  DIR; #N names slot N; -r: folders too, as host\n"
    "                                  folders with all they hold (a folder without -r is\n"
    "                                  refused); one file NAME and a FOLDER that is no\n"
    "                                  folder: the file written as FOLDER; -o -: the files\n"
    "                                  to standard output; every NAME is checked first\n"
    "  rm IMAGE [-d DIR] [-r] [-f] NAME...\n"
    "                                  delete files (folders and labels are refused; -r: a\n"
    "                                  folder with all it holds); read-only, hidden and\n"
    "                                  system files only with -f, --force\n"
    "  rmlfn IMAGE [-d DIR]            remove every long-file-name entry of DIR\n"
    "  mkdir IMAGE [-p] PATH...        make folders (-p: the folders on the way too, and\n"
    "                                  no error for a folder that is there)\n"
    "  rmdir IMAGE PATH...             remove empty folders\n"
    "  mv IMAGE FROM... TO             rename or move files and folders; TO naming a folder\n"
    "                                  (or ending in /) moves each FROM into it, else TO is\n"
    "                                  the new path of the one FROM\n"
    "  attrib IMAGE [+r|-r|+h|-h|+s|-s|+a|-a]... PATH...\n"
    "                                  set or clear read-only, hidden, system, archive\n"
    "                                  (the letters in either case); without flags show\n"
    "                                  them (R H S A or -)\n"
    "  label IMAGE [LABEL]             show the volume label, or set it\n"
    "  cat IMAGE PATH...               write the files' bytes to standard output, one after\n"
    "                                  the other\n"
    "  new IMAGE [-l LABEL] [--force]  create the image of a freshly formatted diskette\n"
    "                                  (an existing file only with --force)\n"
    "  export IMAGE FLAT [--force]     write the flat 737,280-byte diskette, absent\n"
    "                                  sectors as zeros (an existing FLAT only with --force)\n"
    "  import FLAT IMAGE [--force]     make an image from a flat diskette; --force takes\n"
    "                                  another size or parameter block, or replaces IMAGE\n"
    "  check IMAGE [--json]            check the volume without changing it; exit 1 when\n"
    "                                  anything is found\n"
    "  check IMAGE --repair [--salvage] [--no-backup]\n"
    "                                  repair what check finds, after copying IMAGE to\n"
    "                                  IMAGE.bak; --salvage keeps lost chains as\n"
    "                                  FILEnnnn.CHK; exit 0 nothing to repair, 1 repaired,\n"
    "                                  3 damage left\n"
    "  help [COMMAND]                  show the usage of COMMAND, or all of this text\n"
#ifdef ZOBREL_MOUNT
    "  mount IMAGE DIR [-o ro|nosync] [-f]\n"
    "                                  the image as the folder DIR, for every program\n"
    "                                  (FUSE); -f: stay in the foreground; -o nosync: as\n"
    "                                  --no-sync; unmount with fusermount3 -u DIR\n"
#endif
    "\n"
    "DIR, PATH and NAME are paths inside the image (NAME and ls's PATH from DIR), components\n"
    "separated by / or \\, starting at the root with a separator (\"..\" is the parent).\n"
    "Names match the shown 8.3 name or the long name, ignoring ASCII case; a name that\n"
    "matches two entries is refused. The last name of a path given to ls, get, rm, cat\n"
    "or attrib may be a pattern (* any characters, ? one), which must match an entry.\n"
    "#N names slot N of DIR where no entry is named #N. rm, rmdir, mkdir, mv and attrib\n"
    "check every operand first: one that is wrong changes nothing.\n"
    "An 8.3 name stored with the lower-case flags (as Windows, Linux and mtools store\n"
    "readme.txt) is shown and copied out in lower case; the label shows as its 11\n"
    "characters (\"WORK DISK\").\n"
    "\n"
    "Options:\n"
    "  -v              name each file copied or removed (get, put, rm) on standard\n"
    "                  output, and show the lines of the image reader\n"
    "  --wait SECONDS  how long to wait while another program uses the image\n"
    "                  (default 5; 0: not at all)\n"
    "  --no-sync       no barriers: changes are not synced to the disk where their\n"
    "                  order matters (faster; a power cut may then damage the\n"
    "                  volume): for bulk work on scratch copies\n"
    "  --help          show this help (after a command: that command's usage)\n"
    "  --version       show the version\n"
    "\n"
    "Exit status: 0 success, 1 the image cannot be opened or is bad, a name is not\n"
    "found, or an operation failed, 2 wrong usage, 3 check --repair left damage.\n";

// The lines of the usage text that belong to command: its synopses with the
// lines that go on from them. Empty for a name that is no command.
static std::string CommandUsage(const std::string& command)
{
    std::string usage = kUsage, out;
    size_t start = usage.find("Commands:\n");
    size_t end = usage.find("\n\n", start);
    bool inside = false;
    for (size_t at = usage.find('\n', start) + 1; at < end;) {
        size_t next = usage.find('\n', at) + 1;
        std::string line = usage.substr(at, next - at);
        // A synopsis stands at an indent of two; what goes on from it, deeper.
        if (line.compare(0, 4, "    ") != 0) inside = line.compare(2, command.size() + 1, command + " ") == 0;
        if (inside) out += line;
        at = next;
    }
    return out;
}

// help [COMMAND]: the whole usage text, or one command's lines of it.
static int HelpCommand(int argc, char** argv)
{
    if (argc == 0) {
        std::fputs(kUsage, stdout);
        return kExitOk;
    }
    std::string usage = argc == 1 ? CommandUsage(argv[0]) : "";
    if (usage.empty()) {
        std::fprintf(stderr, "zobrel-cli: %s: %s\n", argc == 1 ? argv[0] : argv[1],
                     argc == 1 ? "no such command" : "help takes one command");
        std::fputs("Try 'zobrel-cli help'.\n", stderr);
        return kExitUsage;
    }
    std::fputs(usage.c_str(), stdout);
    return kExitOk;
}

static int UsageError(const char* message, const char* detail)
{
    if (detail)
        std::fprintf(stderr, "zobrel-cli: %s: %s\n", message, detail);
    else
        std::fprintf(stderr, "zobrel-cli: %s\n", message);
    std::fputs("Try 'zobrel-cli --help'.\n", stderr);
    return kExitUsage;
}

// ---- names ---------------------------------------------------------------

static std::string ToHostText(const std::string& bytes)
{
    std::vector<char> out(bytes.size() * 4 + 1);
    size_t n = ImageNameToHost(bytes.data(), bytes.size(), out.data(), out.size());
    return std::string(out.data(), n);
}

// A long name (UTF-8) as host text. False when the host's text cannot hold
// it (on Windows, a character code page 932 has not): the 8.3 name stands.
static bool LongNameAsHostText(const std::string& utf8, std::string* text)
{
    std::vector<char> out(utf8.size() * 2 + 1);
    if (Utf8ToHostName(utf8.data(), utf8.size(), out.data(), out.size()) != 0) return false;
    *text = out.data();
    return true;
}

// ---- opening -------------------------------------------------------------

// A path typed on the command line as UTF-8, the text the core's paths are.
static std::string PathText(const std::string& hostPath) { return HostTextToUtf8(hostPath); }

// The core's results in this program's words: the one table of them.
static const char* ResultMessage(int result)
{
    switch (result) {
    case kVolumeOk:
        return "done";
    case kVolumeWriteFailed:
        return "the image could not be written";
    case kVolumeNoSpace:
        return "the virtual floppy disk is full";
    case kVolumeNoSlot:
        return "no free directory entry";
    case kVolumeNotFound:
        return "no such entry";
    case kVolumeExists:
        return "an entry of that name exists";
    case kVolumeNotEmpty:
        return "the folder is not empty";
    case kVolumeNotAFolder:
        return "not a folder";
    case kVolumeIsAFolder:
        return "is a folder";
    case kVolumeBadName:
        return "a name FAT forbids (\"*/:<>?\\| or control characters), or no name";
    case kVolumeNameNotInCodePage:
        return "a name code page 932 cannot hold";
    case kVolumeReadOnly:
        return "the image is open for reading only";
    case kVolumeChangedElsewhere:
        return "the image was changed by another program; nothing was written";
    case kVolumeImageBad:
        return "the folder tree is damaged (a folder inside itself, or an entry that cannot be removed)";
    case kVolumeRefused:
        return "\".\", \"..\", the volume label and long-name slots cannot be changed";
    case kVolumeIntoItself:
        return "a folder cannot move into itself";
    case kVolumeTooDeep:
        return "folders nested too deep";
    case kVolumeTooLarge:
        return "a file of 4 GiB or more, which FAT cannot hold";
    case kVolumeHostFailed:
        return "cannot be read or written on this computer";
    case kVolumeNotOpen:
        return "no image is open";
    case kVolumeAmbiguous:
        return "the name matches more than one entry";
    case kVolumeNoMemory:
        return "out of memory";
    default:
        return "failed";
    }
}

// Why a path typed by the user leads nowhere: the path's own words where
// the table's would mislead.
static const char* PathMessage(int result)
{
    switch (result) {
    case kVolumeNotAFolder:
        return "a name on the way is a file, not a folder";
    case kVolumeBadName:
        return "* and ? are taken in the last name of a path only";
    default:
        return ResultMessage(result);
    }
}

// The current directory's path from the root as a listing shows it ("/A/B").
static std::string CurrentFolderPath(VolumeFolder* dir)
{
    int cluster = dir->firstCluster;
    std::vector<std::string> names;
    std::string path;
    if (cluster != 0) {
        if (LeaveToRootNamingPath(dir, &names) == 0)
            for (const std::string& name : names) path += "/" + ToHostText(name);
        LoadDirectory(dir, cluster);
    }
    return path.empty() ? "/" : path;
}

// Opens the image (for reading only unless changing) and walks into DIR;
// shownPath gets "/A/B". Exit code.
// The lock on the image, held until the command ends.
static HostFileLock ImageLock = {-1};

int LockImageFile(const std::string& path, bool changing, double waitSeconds)
{
    if (HostLockFile(path.c_str(), changing, waitSeconds, &ImageLock) != kLockInUse) return kExitOk;
    std::fprintf(stderr, "zobrel-cli: %s: the image is in use by another program\n", path.c_str());
    return kExitFailed;
}

HostFileLock* HeldImageLock()
{
    return &ImageLock;
}

static int LockImage(const CliOptions& o, bool changing)
{
    return LockImageFile(o.image, changing, o.waitSeconds);
}

void PrintImageOpenFailure(const std::string& path, ImageFile* image)
{
    HostFileInfo info;
    std::string why;
    long record = 0;
    uint32_t sector = 0;
    if (HostFindFile(path.c_str(), &info) != 0) {
        why = "no such file";
    } else if (info.isDirectory) {
        why = "is a folder, not an image";
    } else if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
        std::fclose(f);
        DiskCopy disk;
        std::string kind;
        if (info.size == static_cast<uint64_t>(kDiskBytes))
            why = "a flat 737,280-byte diskette image: make a sector-record image of it with "
                  "`zobrel-cli import FLAT IMAGE`";
        else if (ReadDamagedRecordImage(path.c_str(), &disk, &kind) == kFileDone &&
                 RecogniseImageFile(path.c_str(), disk, &kind) != kImageFileRecords)
            why = kind;
        else if (image != nullptr && ImageRefusedRecord(image, &record, &sector))
            why = "not a sector-record image (record " + std::to_string(record) + " names sector " +
                  std::to_string(sector) + "): run zobrel-cli check --repair";
        else
            why = "not a sector-record image (a record names a sector outside 0-1439, or one named before): "
                  "run `zobrel-cli check " + path + " --repair`";
    } else {
        why = errno == EACCES || errno == EPERM ? "permission denied" : std::strerror(errno);
    }
    std::fprintf(stderr, "zobrel-cli: %s: %s\n", path.c_str(), why.c_str());
}

int RefuseOtherLayout(Volume* vol, const std::string& path, bool changing)
{
    std::string why;
    if (CheckBootLayout(vol, changing, &why) == kVolumeOk) return kExitOk;
    if (vol->image.NextRecordIndex == 0)
        std::fprintf(stderr,
                     "zobrel-cli: %s: an empty file, no volume yet; nothing written "
                     "(zobrel-cli new IMAGE --force formats one)\n",
                     path.c_str());
    else if (ReadBootLayout(vol, &why) == kBootLayoutAbsent)
        std::fprintf(stderr,
                     "zobrel-cli: %s: %s; nothing written (zobrel-cli check --repair writes one, "
                     "zobrel-cli new makes a fresh image)\n",
                     path.c_str(), why.c_str());
    else
        std::fprintf(stderr,
                     "zobrel-cli: %s: %s: not the 720 KB layout zobrel-cli works with; nothing %s "
                     "(see zobrel-cli check; zobrel-cli new makes a fresh image)\n",
                     path.c_str(), why.c_str(), changing ? "written" : "read");
    return kExitFailed;
}

static int OpenAndEnter(VolumeFolder* dir, const CliOptions& o, std::string* shownPath, bool changing)
{
    if (changing && HostFileIsReadOnly(o.image.c_str())) {
        std::fprintf(stderr, "zobrel-cli: %s: the image is read-only\n", o.image.c_str());
        return kExitFailed;
    }
    if (LockImage(o, changing) != kExitOk) return kExitFailed;
    ReadBothTableCopies(dir->volume, true);
    if ((changing ? OpenImage(dir->volume, o.image.c_str()) : OpenImageReadOnly(dir->volume, o.image.c_str())) != 0) {
        PrintImageOpenFailure(o.image, &dir->volume->image);
        return kExitFailed;
    }
    if (RefuseOtherLayout(dir->volume, o.image, changing) != kExitOk) {
        CloseImage(dir->volume);
        return kExitFailed;
    }
    bool fromRoot = false;
    for (const std::string& component : SplitPath(PathText(o.directory), &fromRoot)) {
        int entered = EnterFolderByText(dir, component);
        if (entered != kVolumeOk) {
            if (entered == kVolumeAmbiguous)
                std::fprintf(stderr, "zobrel-cli: %s: %s: %s\n", o.image.c_str(), o.directory.c_str(),
                             PathMessage(entered));
            else
                std::fprintf(stderr, "zobrel-cli: %s: no directory '%s' in the image\n", o.image.c_str(),
                             o.directory.c_str());
            CloseImage(dir->volume);
            return kExitFailed;
        }
    }
    *shownPath = CurrentFolderPath(dir);
    return kExitOk;
}

// The image as the lines name it.
static std::string ImageShown;

static std::string HostTextOf(const std::string& utf8);

// Why a path from the current directory leads nowhere, naming the folder on
// the way that is missing or is a file. The current directory stays.
static std::string UnresolvedWhy(VolumeFolder* dir, const std::string& text, int result)
{
    if (result != kVolumeNotFound && result != kVolumeNotAFolder) return PathMessage(result);
    int start = dir->firstCluster;
    bool fromRoot = false;
    std::vector<std::string> parts = SplitPath(text, &fromRoot);
    if (fromRoot) LoadDirectory(dir, 0);
    std::string why = PathMessage(result);
    for (size_t i = 0; i + 1 < parts.size(); ++i) {
        int entered = EnterFolderByText(dir, parts[i]);
        if (entered == kVolumeOk) continue;
        std::string folder = EscapedText(HostTextOf(parts[i]));
        if (entered == kVolumeNotFound)
            why = "no folder '" + folder + "' in " + ImageShown;
        else if (entered == kVolumeNotAFolder)
            why = "no folder '" + folder + "' in " + ImageShown + ": a file has that name";
        else
            why = "'" + folder + "': " + PathMessage(entered);
        break;
    }
    if (dir->firstCluster != start) LoadDirectory(dir, start);
    return why;
}

// True when a path typed ends in a separator: it names a folder.
static bool EndsInSeparator(const std::string& text)
{
    return !text.empty() && (text.back() == '/' || text.back() == '\\');
}

// The slot number of "#N", or -1 when the operand is no such number.
static long SlotNumber(const std::string& operand)
{
    if (operand.size() < 2 || operand[0] != '#') return -1;
    for (size_t i = 1; i < operand.size(); ++i)
        if (operand[i] < '0' || operand[i] > '9' || i > 6) return -1;
    return std::strtol(operand.c_str() + 1, nullptr, 10);
}

// The entry an operand names from the folder whose first cluster is base,
// the same for every command: a path, or "#N", which names slot N of that
// folder when no entry goes by the name "#N" (a name wins). A path ending
// in a separator must name a folder. The current directory becomes the
// entry's folder; a path naming a folder itself ("/", "..") gives slot -1.
// Exit code; on failure the line is printed.
static int ResolveOperand(VolumeFolder* dir, const std::string& operand, int base, int* slot)
{
    if (dir->firstCluster != base) LoadDirectory(dir, base);
    std::string text = PathText(operand);
    int found = ResolvePath(dir, text, slot);
    if (found == kVolumeNotFound && SlotNumber(operand) >= 0) {
        for (int shown : ShownSlots(dir))
            if (shown == SlotNumber(operand)) {
                *slot = shown;
                return kExitOk;
            }
    }
    if (found == kVolumeOk && *slot >= 0 && EndsInSeparator(text) &&
        !(ReadDirEntry(dir, *slot).attribute & kAttrDirectory)) {
        std::fprintf(stderr, "zobrel-cli: %s: not a folder\n", EscapedText(operand).c_str());
        return kExitFailed;
    }
    if (found == kVolumeOk) return kExitOk;
    std::fprintf(stderr, "zobrel-cli: %s: %s\n", EscapedText(operand).c_str(), UnresolvedWhy(dir, text, found).c_str());
    return kExitFailed;
}

// ---- patterns: * and ? in the last name of an operand --------------------

static bool IsPattern(const std::string& operand) { return HasWildcard(PathText(operand)); }

// The entries an operand names from the folder base: a pattern's matches, or
// the one entry ResolveOperand gives. The current directory becomes their
// folder. Exit code; on failure the line is printed.
static int ResolveOperands(VolumeFolder* dir, const std::string& operand, int base, std::vector<int>* slots)
{
    if (!IsPattern(operand)) {
        int slot = -1;
        if (ResolveOperand(dir, operand, base, &slot) != kExitOk) return kExitFailed;
        slots->assign(1, slot);
        return kExitOk;
    }
    if (dir->firstCluster != base) LoadDirectory(dir, base);
    int found = ResolvePattern(dir, PathText(operand), slots);
    if (found == kVolumeOk) return kExitOk;
    std::string why = found == kVolumeNotFound ? "nothing matches" : PathMessage(found);
    // A folder on the way that is missing is named, not the pattern.
    std::string last;
    int walked = found == kVolumeNotFound ? WalkToParent(dir, PathText(operand), &last) : kVolumeOk;
    if (walked != kVolumeOk) why = UnresolvedWhy(dir, PathText(operand), walked);
    std::fprintf(stderr, "zobrel-cli: %s: %s\n", EscapedText(operand).c_str(), why.c_str());
    return kExitFailed;
}

// An entry reached through an operand, for the lines that name it: the
// operand's folders as typed, then the entry's shown name.
static std::string EntryPathText(VolumeFolder* dir, const std::string& operand, int slot)
{
    // Cut as UTF-8: a double-byte character of the host's text may end in '\\'.
    std::string text = PathText(operand);
    size_t cut = text.find_last_of("/\\");
    std::string folder = cut == std::string::npos ? std::string() : HostTextOf(text.substr(0, cut + 1));
    return folder + ToHostText(ShownName(ReadDirEntry(dir, slot)));
}

// A pattern that matched only entries the command does not take.
static int NothingToTake(const std::string& operand, const char* what)
{
    std::fprintf(stderr, "zobrel-cli: %s: matches no %s\n", operand.c_str(), what);
    return kExitFailed;
}

// The matches a command takes: files, and folders when it walks them (-r).
static std::vector<int> TakenByPattern(VolumeFolder* dir, const std::vector<int>& matched, bool folders)
{
    std::vector<int> taken;
    for (int slot : matched)
        if (folders || !(ReadDirEntry(dir, slot).attribute & kAttrDirectory)) taken.push_back(slot);
    return taken;
}

// ---- -v: each file copied or removed, one line on standard output ------

static bool NameEachFile = false;
// Where a tree walk began, for its notices: the image folder as the lines show it.
static std::string NoticeBase;

// A tree walk's image path ("A/B/") as host text after NoticeBase, name by
// name: the host's text of a name never holds a separator.
static std::string NoticePath(const std::string& image)
{
    std::string text = NoticeBase;
    size_t at = 0;
    while (at < image.size()) {
        size_t slash = image.find('/', at);
        if (slash == std::string::npos) slash = image.size();
        text += ToHostText(image.substr(at, slash - at)) + (slash < image.size() ? "/" : "");
        at = slash + 1;
    }
    return text;
}

static void NoticeRemoved(const std::string& image, const std::string&)
{
    std::printf("removed %s\n", NoticePath(image).c_str());
}

static void NoticeCopiedOut(const std::string& image, const std::string& host)
{
    std::printf("%s -> %s\n", NoticePath(image).c_str(), host.c_str());
}

static void NoticeCopiedIn(const std::string& image, const std::string& host)
{
    std::printf("%s -> %s\n", host.c_str(), NoticePath(image).c_str());
}

// A host path in folder.
static std::string HostPathIn(const std::string& folder, const std::string& name)
{
    bool separated = !folder.empty() && (folder.back() == '/' || folder.back() == HostSeparator());
    return separated ? folder + name : folder + HostSeparator() + name;
}

// ---- output --------------------------------------------------------------

static std::string HexBytes(const uint8_t* bytes, int count)
{
    std::string out;
    char two[3];
    for (int i = 0; i < count; ++i) {
        std::snprintf(two, sizeof two, "%02X", bytes[i]);
        out += two;
    }
    return out;
}

// Columns a text takes on a terminal: East Asian wide characters take two.
static size_t TextWidth(const std::string& s)
{
#ifdef _WIN32
    // Host text is code page 932 there, whose double-byte characters take
    // two columns and single bytes (half-width katakana too) one.
    return s.size();
#endif
    size_t width = 0;
    for (size_t i = 0; i < s.size();) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        uint32_t code = c;
        size_t length = 1;
        if (c >= 0xF0) {
            code = c & 0x07, length = 4;
        } else if (c >= 0xE0) {
            code = c & 0x0F, length = 3;
        } else if (c >= 0xC0) {
            code = c & 0x1F, length = 2;
        }
        for (size_t k = 1; k < length && i + k < s.size(); ++k) code = (code << 6) | (s[i + k] & 0x3F);
        i += length;
        bool wide = (code >= 0x1100 && code <= 0x115F) || (code >= 0x2E80 && code <= 0xA4CF) ||
                    (code >= 0xAC00 && code <= 0xD7A3) || (code >= 0xF900 && code <= 0xFAFF) ||
                    (code >= 0xFE30 && code <= 0xFE4F) || (code >= 0xFF00 && code <= 0xFF60) ||
                    (code >= 0xFFE0 && code <= 0xFFE6);
        width += wide ? 2 : 1;
    }
    return width;
}

static void PrintPadded(const std::string& s, size_t width, bool right)
{
    size_t w = TextWidth(s);
    std::string pad(w < width ? width - w : 0, ' ');
    std::fputs(right ? (pad + s).c_str() : (s + pad).c_str(), stdout);
}

static std::string StatusLine(VolumeFolder* dir)
{
    char status[kStatusTextSize];
    FormatStatusLine(DirectoryCounts(dir), status, sizeof status);
    return status;
}

// The volume's label as a JSON string, null when it has none.
static std::string LabelJson(VolumeFolder* dir)
{
    std::string label;
    return ShownVolumeLabel(dir, &label) == 0 ? JsonHostString(ToHostText(label)) : "null";
}

// One entry of ls --json.
static std::string JsonEntry(VolumeFolder* dir, int slot)
{
    DirEntry e = ReadDirEntry(dir, slot);
    EntryCells cells;
    FormatEntryCells(e, slot, true, &cells);
    char name[8];
    DisplayNameBytes(e, name);
    std::string base, ext;
    for (int i = 0; i < 8 && name[i] != ' '; ++i) base += name[i];
    for (int i = 0; i < 3 && e.extension[i] != ' '; ++i) ext += static_cast<char>(e.extension[i]);
    char numbers[160];
    std::snprintf(numbers, sizeof numbers, ",\"attr\":%u,\"date\":%u,\"time\":%u,\"stamp\":\"%s\",\"cluster\":%u,\"size\":%lu}",
                  e.attribute, e.date, e.time, cells.text[kColumnStamp], e.firstCluster,
                  static_cast<unsigned long>(e.size));
    std::string out = "{\"index\":" + std::to_string(slot) + ",\"name\":" + JsonHostString(ToHostText(base)) +
                      ",\"ext\":" + JsonHostString(ToHostText(ext)) + ",\"display\":" + JsonHostString(ToHostText(ShownName(e))) +
                      ",\"raw\":\"" + HexBytes(e.name, 8) + HexBytes(e.extension, 3) + "\"";
    std::string longName;
    out += ",\"long_name\":" + (LongNameOf(dir, slot, &longName) == 0 ? JsonString(longName) : std::string("null"));
    return out + numbers;
}

// The counts of the current folder that close ls --json.
static std::string JsonCounts(VolumeFolder* dir)
{
    DirectoryCountValues counts = DirectoryCounts(dir);
    char tail[160];
    std::snprintf(tail, sizeof tail, ",\"files\":%ld,\"directories\":%ld,\"free\":%ld,\"total\":%ld}\n",
                  static_cast<long>(counts.files), static_cast<long>(counts.directories),
                  static_cast<long>(counts.freeBytes), static_cast<long>(counts.totalBytes));
    return tail;
}

// The rows of slots of the current folder as ls prints them, then its status line.
static void PrintRows(VolumeFolder* dir, const CliOptions& o, const std::vector<int>& slots)
{
    std::vector<EntryCells> rows(slots.size());
    size_t width[kColumnCount] = {0, 0, 0, 0, 0};
    for (size_t r = 0; r < slots.size(); ++r) {
        FormatShownCells(ReadDirEntry(dir, slots[r]), slots[r], &rows[r]);
        for (int c = 0; c < kColumnCount; ++c) {
            if (c == kColumnName || c == kColumnExtension)
                std::snprintf(rows[r].text[c], kCellTextSize, "%s", ToHostText(rows[r].text[c]).c_str());
            size_t w = TextWidth(rows[r].text[c]);
            if (w > width[c]) width[c] = w;
        }
    }
    for (size_t r = 0; r < rows.size(); ++r) {
        const EntryCells& row = rows[r];
        std::string longName;
        bool withLongName = o.longNames && LongNameOf(dir, slots[r], &longName) == 0 &&
                            LongNameAsHostText(longName, &longName);
        for (int c = 0; c < kColumnCount; ++c) {
            if (c > 0) std::fputs("  ", stdout);
            bool right = c == kColumnNumber || c == kColumnSize;
            if (c == kColumnCount - 1 && !withLongName)
                std::fputs(row.text[c], stdout);
            else
                PrintPadded(row.text[c], width[c], right);
        }
        // The long name is the last column, so that its spaces need no quoting.
        if (withLongName) std::printf("  %s", longName.c_str());
        std::fputc('\n', stdout);
    }
    std::printf("%s\n", StatusLine(dir).c_str());
}

// ---- ls -R ---------------------------------------------------------------

// The folders a listing entered: a damaged image can name a folder inside
// itself, and following it would never end.
struct ListWalk {
    std::vector<bool> entered;
    bool skipped;  // a folder was not listed
};

static bool IsListedFolder(const DirEntry& e)
{
    return IsUserEntry(e) && (e.attribute & kAttrDirectory);
}

// Enters the folder in slot of the current directory, unless the walk has
// been there or is too deep (a line says so). True when entered.
static bool EnterListedFolder(VolumeFolder* dir, ListWalk* walk, int slot, const std::string& path, int depth)
{
    DirEntry e = ReadDirEntry(dir, slot);
    const char* why = nullptr;
    if (depth > kTreeDepthLimit)
        why = "folders nested too deep";
    else if (walk->entered[e.firstCluster])
        why = "a folder inside itself (a damaged image)";
    else if (EnterDirectory(dir, slot) != kVolumeOk || dir->DirectoryBuffer == nullptr)
        why = "the folder cannot be read";
    if (why != nullptr) {
        std::fprintf(stderr, "zobrel-cli: %s: %s, not listed\n", path.c_str(), why);
        walk->skipped = true;
        return false;
    }
    walk->entered[e.firstCluster] = true;
    return true;
}

static std::string SubPath(VolumeFolder* dir, const std::string& folder, int slot)
{
    return (folder == "/" ? folder : folder + "/") + ToHostText(ShownName(ReadDirEntry(dir, slot)));
}

// The current folder and every folder below it: a heading, the rows, the
// status line; each folder's folders follow it.
static void PrintTree(VolumeFolder* dir, const CliOptions& o, ListWalk* walk, const std::string& path, int depth)
{
    std::printf("%s%s:\n", depth == 0 ? "" : "\n", path.c_str());
    std::vector<int> slots = ShownSlots(dir);
    PrintRows(dir, o, slots);
    int here = dir->firstCluster;
    for (int slot : slots) {
        DirEntry e = ReadDirEntry(dir, slot);
        // A folder without a data cluster holds nothing (entering it would load the root).
        if (!IsListedFolder(e) || !IsDataCluster(e.firstCluster)) continue;
        std::string sub = SubPath(dir, path, slot);
        if (!EnterListedFolder(dir, walk, slot, sub, depth + 1)) continue;
        PrintTree(dir, o, walk, sub, depth + 1);
        LoadDirectory(dir, here);
    }
}

// The current folder's entries as a JSON array, each folder carrying its own "entries".
static std::string JsonTree(VolumeFolder* dir, ListWalk* walk, const std::string& path, int depth)
{
    std::string out = "[";
    int here = dir->firstCluster;
    for (int slot : ShownSlots(dir)) {
        if (out.size() > 1) out += ",";
        std::string entry = JsonEntry(dir, slot);
        DirEntry e = ReadDirEntry(dir, slot);
        if (IsListedFolder(e)) {
            std::string inner = "[]";
            std::string sub = SubPath(dir, path, slot);
            if (IsDataCluster(e.firstCluster) && EnterListedFolder(dir, walk, slot, sub, depth + 1)) {
                inner = JsonTree(dir, walk, sub, depth + 1);
                LoadDirectory(dir, here);
            }
            entry.pop_back();
            entry += ",\"entries\":" + inner + "}";
        }
        out += entry;
    }
    return out + "]";
}

// ls -R of the current folder, shown as path. Exit code.
static int ListTree(VolumeFolder* dir, const CliOptions& o, const std::string& path)
{
    ListWalk walk{std::vector<bool>(kFatEntryCount, false), false};
    walk.entered[dir->firstCluster] = true;
    int start = dir->firstCluster;
    if (o.json) {
        std::string entries = JsonTree(dir, &walk, path, 0);
        std::fputs(("{\"directory\":" + JsonHostString(path) + ",\"entries\":" + entries + JsonCounts(dir)).c_str(),
                   stdout);
    } else {
        PrintTree(dir, o, &walk, path, 0);
    }
    if (dir->firstCluster != start) LoadDirectory(dir, start);
    return walk.skipped ? kExitFailed : kExitOk;
}

static int ListCommand(VolumeFolder* dir, const CliOptions& o)
{
    std::string shownPath;
    int rc = OpenAndEnter(dir, o, &shownPath, false);
    if (rc != kExitOk) return rc;
    std::vector<int> slots;
    if (!o.operands.empty()) {
        // A folder operand is listed; a file operand lists its own row, a
        // pattern the rows it matches.
        std::vector<int> matched;
        if (ResolveOperands(dir, o.operands[0], dir->firstCluster, &matched) != kExitOk) {
            CloseImage(dir->volume);
            return kExitFailed;
        }
        int slot = IsPattern(o.operands[0]) ? -1 : matched[0];
        if (IsPattern(o.operands[0])) {
            if (o.recursive) {
                std::fprintf(stderr, "zobrel-cli: %s: ls -R lists folders, not a pattern\n", o.operands[0].c_str());
                CloseImage(dir->volume);
                return kExitFailed;
            }
            slots = matched;
        }
        DirEntry e = ReadDirEntry(dir, slot);
        if (slot >= 0 && (e.attribute & kAttrDirectory) && EnterDirectory(dir, slot) != kVolumeOk) {
            std::fprintf(stderr, "zobrel-cli: %s: the folder cannot be entered\n", o.operands[0].c_str());
            CloseImage(dir->volume);
            return kExitFailed;
        }
        if (slot >= 0 && !(e.attribute & kAttrDirectory)) slots.push_back(slot);
        shownPath = CurrentFolderPath(dir);
    }
    if (o.recursive && slots.empty()) {
        int status = ListTree(dir, o, shownPath);
        CloseImage(dir->volume);
        return status;
    }
    if (slots.empty()) slots = ShownSlots(dir);
    if (o.json) {
        std::string out = "{\"directory\":" + JsonHostString(shownPath) + ",\"label\":" + LabelJson(dir) + ",\"entries\":[";
        for (size_t i = 0; i < slots.size(); ++i) out += (i == 0 ? "" : ",") + JsonEntry(dir, slots[i]);
        out += "]" + JsonCounts(dir);
        std::fputs(out.c_str(), stdout);
    } else {
        PrintRows(dir, o, slots);
    }
    CloseImage(dir->volume);
    return kExitOk;
}

// The volume serial number as DOS shows it (1A2B-3C4D); empty when the boot
// sector holds none.
static std::string SerialText(Volume* vol)
{
    uint32_t serial = 0;
    if (ReadBootSerial(vol, &serial) != 0) return "";
    char text[16];
    std::snprintf(text, sizeof text, "%04X-%04X", static_cast<unsigned>(serial >> 16), static_cast<unsigned>(serial & 0xFFFF));
    return text;
}

static int InfoCommand(VolumeFolder* dir, const CliOptions& o)
{
    std::string shownPath;
    int rc = OpenAndEnter(dir, o, &shownPath, false);
    if (rc != kExitOk) return rc;
    long fileSize = 0;
    if (std::fseek(dir->volume->image.handle, 0, SEEK_END) == 0) fileSize = std::ftell(dir->volume->image.handle);
    DirectoryCountValues counts = DirectoryCounts(dir);
    std::string serial = SerialText(dir->volume);
    // The layout the core reads and writes the volume by.
    const VolumeGeometry& g = dir->volume->geometry;
    if (o.json) {
        std::printf("{\"image\":%s,\"label\":%s,\"serial\":%s,\"bytes\":%ld,\"records\":%d,\"free\":%ld,\"total\":%ld,\"files\":%ld,\"directories\":%ld,"
                    "\"bytes_per_sector\":%d,\"sectors_per_cluster\":%d,\"sectors\":%d,\"root_entries\":%d,"
                    "\"cylinders\":%d,\"heads\":%d,\"sectors_per_track\":%d}\n",
                    JsonHostString(o.image).c_str(), LabelJson(dir).c_str(),
                    serial.empty() ? "null" : JsonString(serial).c_str(), fileSize, dir->volume->image.NextRecordIndex,
                    static_cast<long>(counts.freeBytes), static_cast<long>(counts.totalBytes),
                    static_cast<long>(counts.files), static_cast<long>(counts.directories), g.bytesPerSector,
                    g.sectorsPerCluster, g.totalSectors, g.rootEntries, g.totalSectors / (g.heads * g.sectorsPerTrack),
                    g.heads, g.sectorsPerTrack);
    } else {
        std::printf("Image:        %s\n", o.image.c_str());
        std::string label;
        std::printf("Label:        %s\n", ShownVolumeLabel(dir, &label) == 0 ? EscapedText(ToHostText(label)).c_str() : "(none)");
        std::printf("Serial:       %s\n", serial.empty() ? "(none)" : serial.c_str());
        std::printf("File size:    %ld bytes\n", fileSize);
        std::printf("Records:      %d of %d sectors\n", dir->volume->image.NextRecordIndex, kSectorCount);
        std::printf("Free:         %ld bytes\n", static_cast<long>(counts.freeBytes));
        std::printf("Total:        %ld bytes\n", static_cast<long>(counts.totalBytes));
        std::printf("Root:         %ld files, %ld folders\n", static_cast<long>(counts.files),
                    static_cast<long>(counts.directories));
        std::printf("Geometry:     %d cylinders, %d heads, %d sectors a track; %d bytes a sector, %d sectors a "
                    "cluster, %d sectors, %d root entries\n",
                    g.totalSectors / (g.heads * g.sectorsPerTrack), g.heads, g.sectorsPerTrack, g.bytesPerSector,
                    g.sectorsPerCluster, g.totalSectors, g.rootEntries);
    }
    CloseImage(dir->volume);
    return kExitOk;
}

// ---- changing commands ---------------------------------------------------

// A host folder copied in whole; the message names the file that stopped it, as put's do. Exit code.
static int PutTreeCommand(VolumeFolder* dir, const std::string& folder, bool longNames, CopiedIn* copied)
{
    std::string failed;
    VolumeResult result = PutTree(dir, folder.c_str(), &failed, longNames, copied, NameEachFile ? NoticeCopiedIn : nullptr);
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

// True when operand names a folder in the image from the current directory,
// which stays as it was.
static bool NamesImageFolder(VolumeFolder* dir, const std::string& operand)
{
    int here = dir->firstCluster, slot = -1;
    bool folder = ResolvePath(dir, PathText(operand), &slot) == kVolumeOk &&
                  (slot < 0 || (ReadDirEntry(dir, slot).attribute & kAttrDirectory));
    if (dir->firstCluster != here) LoadDirectory(dir, here);
    return folder;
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
    if (const char* bad = HostNameRefusal(path.c_str(), longNames)) return bad;
    int slot = -1;
    // A file is found by the name as typed, as the copy finds it (under
    // --short-names too); a folder of --short-names by its 8.3 name, which
    // put -r enters.
    int kind = HostReplaceKind(dir, path.c_str(), longNames || !HostIsFolder(path.c_str()), &slot);
    if (slot < 0) return "";
    if (HostIsFolder(path.c_str()))
        return kind == kReplaceFolder ? "" : "a file of that name is in the image, not a folder: " +
                                                 EntryPathForLines(dir, slot, base);
    if (o.noClobber) return "";
    if (kind == kReplaceFolder || (kind != kReplaceOwnName && !o.force)) return ReplaceRefusal(dir, kind, slot, base);
    return "";
}

// put IMAGE - -o NAME: standard input copied in as the file NAME (a path
// from DIR), stamped now. Exit code; on failure the line is printed.
static int PutInputCommand(VolumeFolder* dir, const CliOptions& o)
{
    const std::string& target = o.folder;
    std::string name;
    int walked = WalkToParent(dir, PathText(target), &name);
    if (walked != kVolumeOk) {
        std::fprintf(stderr, "zobrel-cli: %s: %s\n", EscapedText(target).c_str(),
                     walked == kVolumeNotFound ? "no such folder in the image" : PathMessage(walked));
        return kExitFailed;
    }
    std::string folderPath = CurrentFolderPath(dir);
    if (folderPath != "/") folderPath += "/";
    int slot = -1;
    int kind = name.empty() || name == "." || name == ".." ? kReplaceFolder : NamedReplaceKind(dir, name.c_str(), &slot);
    if (kind == kReplaceFolder && slot < 0) {
        std::fprintf(stderr, "zobrel-cli: %s: names a folder; -o names the file to make\n", EscapedText(target).c_str());
        return kExitFailed;
    }
    if (slot >= 0 && o.noClobber) return kExitOk;
    if (slot >= 0 && (kind == kReplaceFolder || (kind != kReplaceOwnName && !o.force))) {
        std::fprintf(stderr, "zobrel-cli: %s: %s\n", EscapedText(target).c_str(),
                     EscapedText(ReplaceRefusal(dir, kind, slot, folderPath)).c_str());
        return kExitFailed;
    }
#ifdef _WIN32
    _setmode(_fileno(stdin), _O_BINARY);
#endif
    // More than the diskette holds cannot go in: reading stops one byte past it.
    std::vector<uint8_t> bytes;
    uint8_t chunk[64 * 1024];
    size_t got = 0;
    while (bytes.size() <= static_cast<size_t>(kDiskBytes) && (got = std::fread(chunk, 1, sizeof chunk, stdin)) > 0)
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
    if (NameEachFile) std::printf("- -> %s\n", EscapedText(folderPath + name).c_str());
    return kExitOk;
}

static int PutCommand(VolumeFolder* dir, const CliOptions& o)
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
    if (fromInput) {
        int status = PutInputCommand(dir, o);
        CloseImage(dir->volume);
        return status;
    }
    bool longNames = !o.shortNames;
    std::string base = shownPath == "/" ? shownPath : shownPath + "/";
    // Every source is checked before the first write: a command with a bad
    // source changes nothing.
    bool bad = false;
    for (size_t k = 0; k < o.operands.size(); ++k) {
        const std::string& file = o.operands[k];
        std::string why = PutSourceProblem(dir, o, file, base, o.operands.size() >= 2 && k + 1 == o.operands.size());
        if (why.empty()) continue;
        std::fprintf(stderr, "zobrel-cli: %s: %s\n", EscapedText(file).c_str(), EscapedText(why).c_str());
        bad = true;
    }
    if (bad) {
        CloseImage(dir->volume);
        return kExitFailed;
    }
    CopiedIn copied;
    copied.keepExisting = o.noClobber;
    copied.force = o.force;
    copied.imageFolder = base;
    int status = kExitOk;
    size_t refusedShown = 0;
    NoticeBase = base;
    for (const std::string& file : o.operands) {
        HostFileInfo info;
        bool tree = o.recursive && HostFindFile(file.c_str(), &info) == 0 && info.isDirectory;
        int result = kExitOk;
        if (tree) {
            result = PutTreeCommand(dir, file, longNames, &copied);
        } else {
            VolumeResult transferred = TransferInOnce(dir, file.c_str(), longNames, &copied);
            if (transferred != kVolumeOk) {
                std::fprintf(stderr, "zobrel-cli: %s: %s\n", EscapedText(file).c_str(), ResultMessage(transferred));
                result = kExitFailed;
            }
        }
        for (; refusedShown < copied.refused.size(); ++refusedShown) {
            const auto& refused = copied.refused[refusedShown];
            std::fprintf(stderr, "zobrel-cli: %s: %s\n", EscapedText(refused.first).c_str(),
                         EscapedText(refused.second).c_str());
            status = kExitFailed;
        }
        // A failure of the image itself stops the command: what follows would meet it too.
        if (result != kExitOk) {
            status = kExitFailed;
            break;
        }
        if (NameEachFile && !tree && !copied.copied.empty() && copied.copied.back() == file) NoticeCopiedIn("", file);
    }
    CloseImage(dir->volume);
    return status;
}

// One entry get copies out: where it is, how the lines name it, the host
// path it goes to.
struct GetItem {
    int folder;          // first cluster of its folder
    int slot;
    std::string shown;   // the path typed, its last name as ls shows it
    std::string typed;   // the operand that named it, for the lines that refuse
    std::string host;    // the host file or folder it is written as
    bool tree;           // a folder, walked (-r)
    bool keep;           // -n and a host file is there
    int target;          // what CheckHostTarget found there
};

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


// Why a file was not copied out: its bytes (a damaged chain) or the host.
static void PrintCopyOutFailure(VolumeResult result, const std::string& entry, const std::string& host)
{
    if (result == kVolumeImageBad)
        std::fprintf(stderr, "zobrel-cli: %s: the file cannot be read whole (a damaged image: see zobrel-cli "
                             "check); %s not written\n", EscapedText(entry).c_str(), EscapedText(host).c_str());
    else
        std::fprintf(stderr, "zobrel-cli: %s: cannot be written\n", EscapedText(host).c_str());
}

// Copies out one item whose host path was checked. Exit code; on failure the line is printed.
static int GetOne(VolumeFolder* dir, const std::string& folder, const GetItem& item, CopiedOut* out)
{
    if (dir->firstCluster != item.folder) LoadDirectory(dir, item.folder);
    if (item.tree) {
        std::string failed;
        size_t cut = item.shown.find_last_of("/\\");
        NoticeBase = cut == std::string::npos ? std::string() : item.shown.substr(0, cut + 1);
        size_t before = out->refused.size();
        VolumeResult result =
            GetTree(dir, folder.c_str(), item.slot, &failed, true, NameEachFile ? NoticeCopiedOut : nullptr, out);
        for (size_t i = before; i < out->refused.size(); ++i)
            std::fprintf(stderr, "zobrel-cli: %s: %s\n", EscapedText(out->refused[i].first).c_str(),
                         out->refused[i].second.c_str());
        if (result == kVolumeOk) return out->refused.size() == before ? kExitOk : kExitFailed;
        std::fprintf(stderr, "zobrel-cli: %s: %s\n", EscapedText(failed.empty() ? folder : failed).c_str(),
                     result == kVolumeHostFailed ? "cannot be written"
                     : result == kVolumeNotAFolder ? "not a folder"
                     : result == kVolumeTooDeep    ? "folders nested too deep"
                                                : "the folder tree is damaged");
        return kExitFailed;
    }
    if (item.keep) return kExitOk;
    VolumeResult result = ExtractEntryReplacing(dir, item.host.c_str(), item.slot, item.target);
    if (result == kVolumeOk) {
        if (NameEachFile) NoticeCopiedOut(item.shown, item.host);
        return kExitOk;
    }
    PrintCopyOutFailure(result, item.shown, item.host);
    return kExitFailed;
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
    std::string why;
    int check = CheckHostTarget(target.c_str(), false, out, &why);
    if (check == kTargetKeep) return kExitOk;
    if (check == kTargetRefused) {
        std::fprintf(stderr, "zobrel-cli: %s: %s\n", EscapedText(target).c_str(), why.c_str());
        return kExitFailed;
    }
    VolumeResult result = ExtractEntryReplacing(dir, target.c_str(), slot, check);
    if (result == kVolumeOk) {
        if (NameEachFile) NoticeCopiedOut(EntryPathText(dir, operand, slot), target);
        return kExitOk;
    }
    PrintCopyOutFailure(result, EntryPathText(dir, operand, slot), target);
    return kExitFailed;
}

// The entries get's operands name, each resolved from DIR before anything
// is written. False when one is bad (its line printed).
static bool ResolveGetItems(VolumeFolder* dir, const CliOptions& o, std::vector<GetItem>* items)
{
    int base = dir->firstCluster;
    bool bad = false;
    if (o.operands.empty()) {
        // Every file, as Select all picks them: no directories, no labels; with -r the folders too.
        for (int slot : ShownSlots(dir)) {
            DirEntry e = ReadDirEntry(dir, slot);
            bool isFolder = (e.attribute & kAttrDirectory) != 0;
            if (IsUserEntry(e) && (!isFolder || o.recursive))
                items->push_back({base, slot, ToHostText(ShownName(e)), ToHostText(ShownName(e)), "", isFolder, false, kTargetWrite});
        }
        return true;
    }
    for (size_t k = 0; k < o.operands.size(); ++k) {
        const std::string& name = o.operands[k];
        // mcopy's habit, the host folder last, is not taken: -o names it.
        if (o.operands.size() >= 2 && k + 1 == o.operands.size() && !IsPattern(name) && HostIsFolder(name.c_str())) {
            if (dir->firstCluster != base) LoadDirectory(dir, base);
            int slot = -1, here = dir->firstCluster;
            int found = ResolvePath(dir, PathText(name), &slot);
            if (dir->firstCluster != here) LoadDirectory(dir, here);
            if (found == kVolumeNotFound) {
                std::fprintf(stderr, "zobrel-cli: %s: no such entry in the image; to copy into the host folder %s, give it with -o\n",
                             EscapedText(name).c_str(), EscapedText(name).c_str());
                bad = true;
                continue;
            }
        }
        std::vector<int> slots;
        if (ResolveOperands(dir, name, base, &slots) != kExitOk) {
            bad = true;
            continue;
        }
        if (slots[0] < 0) {
            std::fprintf(stderr, "zobrel-cli: %s: names a folder itself; name it by its own name, or use -d\n",
                         EscapedText(name).c_str());
            bad = true;
            continue;
        }
        // A pattern takes the files it matches, and folders with -r.
        if (IsPattern(name)) slots = TakenByPattern(dir, slots, o.recursive);
        if (slots.empty()) {
            NothingToTake(name, o.recursive ? "file or folder" : "file (folders need -r)");
            bad = true;
        }
        for (int slot : slots) {
            bool isFolder = (ReadDirEntry(dir, slot).attribute & kAttrDirectory) != 0;
            if (isFolder && !o.recursive) {
                std::fprintf(stderr, "zobrel-cli: %s: is a folder (copy it with -r); nothing copied\n", EscapedText(name).c_str());
                bad = true;
                continue;
            }
            std::string shown = EntryPathText(dir, name, slot);
            items->push_back({dir->firstCluster, slot, shown, IsPattern(name) ? shown : name, "", isFolder, false, kTargetWrite});
        }
    }
    return !bad;
}

static int GetCommand(VolumeFolder* dir, const CliOptions& o)
{
    bool toOutput = o.folder == "-";
    if (toOutput && o.recursive) return UsageError("-o - (standard output) takes files, not -r", nullptr);
    std::string shownPath;
    int rc = OpenAndEnter(dir, o, &shownPath, false);
    if (rc != kExitOk) return rc;
    std::string folder = o.folder.empty() ? "." : o.folder;
    // The host layer reads the name as the host's text (code page 932 on
    // Windows), as the files are written; std::filesystem would not there.
    if (!toOutput && !HostIsFolder(folder.c_str())) {
        int status = GetAsFile(dir, o, folder);
        CloseImage(dir->volume);
        return status;
    }
    std::vector<GetItem> items;
    if (!ResolveGetItems(dir, o, &items)) {
        CloseImage(dir->volume);
        return kExitFailed;
    }
    if (toOutput) {
        // The files one after the other, as mcopy FILE - and cat write them.
        std::vector<uint8_t> bytes;
        std::string unread;
        for (const GetItem& item : items) {
            if (dir->firstCluster != item.folder) LoadDirectory(dir, item.folder);
            std::vector<uint8_t> file;
            if (ReadEntryBytes(dir->volume, ReadDirEntry(dir, item.slot), &file) != 0 && unread.empty()) unread = item.shown;
            bytes.insert(bytes.end(), file.begin(), file.end());
        }
        CloseImage(dir->volume);
#ifdef _WIN32
        _setmode(_fileno(stdout), _O_BINARY);
#endif
        if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), stdout) != bytes.size()) return kExitFailed;
        if (!unread.empty()) {
            std::fprintf(stderr, "zobrel-cli: %s: the file cannot be read whole\n", EscapedText(unread).c_str());
            return kExitFailed;
        }
        return kExitOk;
    }
    // Every host path is checked before the first write: a host file is
    // replaced only where a plain cp would, and never twice by one command.
    CopiedOut out;
    out.keepExisting = o.noClobber;
    out.force = o.force;
    bool bad = false;
    std::map<std::string, std::string> taken;  // host key: the entry that goes there
    for (GetItem& item : items) {
        if (dir->firstCluster != item.folder) LoadDirectory(dir, item.folder);
        char name[kMaxLongNameUnits * 3 + 1];
        if (HostNameForSlot(dir, item.slot, true, name, sizeof name) != 0) {
            std::fprintf(stderr, "zobrel-cli: %s: a name this computer cannot take as a file name; nothing copied\n",
                         EscapedText(item.typed).c_str());
            bad = true;
            continue;
        }
        item.host = HostPathIn(folder, name);
        auto seen = taken.emplace(HostKey(item.host), item.typed);
        if (!seen.second) {
            std::fprintf(stderr, "zobrel-cli: %s: would be written to %s, as %s is; nothing copied\n",
                         EscapedText(item.typed).c_str(), EscapedText(item.host).c_str(),
                         EscapedText(seen.first->second).c_str());
            bad = true;
            continue;
        }
        std::string why;
        int check = CheckHostTarget(item.host.c_str(), item.tree, out, &why);
        if (check == kTargetRefused) {
            std::fprintf(stderr, "zobrel-cli: %s: %s\n", EscapedText(item.host).c_str(), why.c_str());
            bad = true;
        }
        item.keep = check == kTargetKeep;
        item.target = check;
    }
    if (bad) {
        CloseImage(dir->volume);
        return kExitFailed;
    }
    int status = kExitOk;
    for (const GetItem& item : items) {
        if (GetOne(dir, folder, item, &out) != kExitOk) {
            status = kExitFailed;
            // A tree that stopped leaves the rest: what stopped it would meet them too.
            if (item.tree) break;
        }
    }
    CloseImage(dir->volume);
    return status;
}

// ---- operands checked before the first change -----------------------------

// An entry a changing command will act on, found and checked before anything
// is changed: its folder, its slot, the entry as it was, how lines name it.
struct Target {
    int folder;
    int slot;
    DirEntry entry;
    std::string named;
};

static bool SameEntry(const DirEntry& a, const DirEntry& b)
{
    return std::memcmp(a.name, b.name, 8) == 0 && std::memcmp(a.extension, b.extension, 3) == 0 &&
           a.firstCluster == b.firstCluster && a.attribute == b.attribute;
}

static bool Listed(const std::vector<Target>& targets, int folder, int slot)
{
    for (const Target& t : targets)
        if (t.folder == folder && t.slot == slot) return true;
    return false;
}

// Makes the target's folder current. False when the entry is no longer
// there: a folder removed before it (with everything in it) took it along.
static bool EnterTarget(VolumeFolder* dir, const Target& t)
{
    if (dir->firstCluster != t.folder) {
        if (t.folder != 0 && FatGet(dir->volume, t.folder) == 0) return false;
        LoadDirectory(dir, t.folder);
        if (dir->DirectoryBuffer == nullptr || dir->firstCluster != t.folder) return false;
    }
    return t.slot < dir->entryCount && SameEntry(ReadDirEntry(dir, t.slot), t.entry) && IsUserEntry(t.entry);
}

// A path of shown names inside the image ("A/B.TXT", code page 932) as host text, name by name.
static std::string ImagePathText(const std::string& image)
{
    std::string text;
    size_t at = 0;
    while (at < image.size()) {
        size_t slash = image.find('/', at);
        if (slash == std::string::npos) slash = image.size();
        text += ToHostText(image.substr(at, slash - at)) + (slash < image.size() ? "/" : "");
        at = slash + 1;
    }
    return text;
}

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

static int RemoveCommand(VolumeFolder* dir, const CliOptions& o)
{
    std::string shownPath;
    int rc = OpenAndEnter(dir, o, &shownPath, true);
    if (rc != kExitOk) return rc;
    int base = dir->firstCluster;
    // Every operand is found and checked first: one that cannot be deleted
    // refuses the command, with one line each, and nothing is deleted.
    std::vector<Target> targets;
    bool refused = false;
    for (const std::string& name : o.operands) {
        std::vector<int> slots;
        if (ResolveOperands(dir, name, base, &slots) != kExitOk) {
            refused = true;
            continue;
        }
        if (slots[0] < 0) {
            std::fprintf(stderr, "zobrel-cli: %s: names a folder itself, not deleted\n", EscapedText(name).c_str());
            refused = true;
            continue;
        }
        // A pattern takes the files it matches, and folders with -r.
        bool pattern = IsPattern(name);
        if (pattern) slots = TakenByPattern(dir, slots, o.recursive);
        if (slots.empty()) {
            NothingToTake(EscapedText(name), o.recursive ? "file or folder" : "file (folders need -r)");
            refused = true;
        }
        for (int slot : slots) {
            std::string shown = EntryPathText(dir, name, slot);
            std::string named = pattern ? shown : name;
            std::string why = WhyNotRemoved(dir, o, slot, shown);
            if (!why.empty()) {
                std::fprintf(stderr, "zobrel-cli: %s: %s\n", EscapedText(named).c_str(), why.c_str());
                refused = true;
            } else if (!Listed(targets, dir->firstCluster, slot)) {
                targets.push_back({dir->firstCluster, slot, ReadDirEntry(dir, slot), named});
            }
        }
    }
    if (refused) {
        CloseImage(dir->volume);
        return kExitFailed;
    }
    int status = kExitOk;
    // The files of one folder leave the image together, as a folder's files
    // do in rm -r: the directory with all of them marked deleted, then the
    // table, once, instead of both for every file.
    DeferFlushes(dir->volume, true);
    for (const Target& t : targets) {
        if (dir->firstCluster != t.folder && FlushDeferred(dir) != 0) {
            std::fprintf(stderr, "zobrel-cli: the image could not be written; files named before %s may "
                                 "still be there\n", EscapedText(t.named).c_str());
            status = kExitFailed;
            break;
        }
        if (!EnterTarget(dir, t)) continue;
        DeferFlushes(dir->volume, true);
        std::string shown = EscapedText(EntryPathText(dir, t.named, t.slot));
        if (t.entry.attribute & kAttrDirectory) {
            if (FlushDeferred(dir) != 0) {
                std::fprintf(stderr, "zobrel-cli: the image could not be written; files named before %s may "
                                     "still be there\n", EscapedText(t.named).c_str());
                status = kExitFailed;
                break;
            }
            std::string failed;
            NoticeBase = shown.substr(0, shown.size() - ToHostText(ShownName(t.entry)).size());
            VolumeResult result = RemoveTree(dir, t.slot, &failed, NameEachFile ? NoticeRemoved : nullptr);
            DeferFlushes(dir->volume, true);
            if (result != kVolumeOk) {
                std::fprintf(stderr, "zobrel-cli: %s: %s%s%s; what was removed before stays removed\n",
                             EscapedText(t.named).c_str(), failed.empty() ? "" : EscapedText(ToHostText(failed)).c_str(),
                             failed.empty() ? "" : ": ", ResultMessage(result));
                status = kExitFailed;
                break;
            }
            continue;
        }
        VolumeResult deleted = DeleteEntryWithLongName(dir, t.slot);
        if (deleted != kVolumeOk) {
            std::fprintf(stderr, "zobrel-cli: %s: %s; files named before it are deleted\n", EscapedText(t.named).c_str(),
                         ResultMessage(deleted));
            status = kExitFailed;
            break;
        }
        if (NameEachFile) std::printf("removed %s\n", shown.c_str());
    }
    if (FlushDeferred(dir) != 0) {
        std::fprintf(stderr, "zobrel-cli: the image could not be written; files named may still be there\n");
        status = kExitFailed;
    }
    CloseImage(dir->volume);
    return status;
}

static int RemoveLongNamesCommand(VolumeFolder* dir, const CliOptions& o)
{
    std::string shownPath;
    int rc = OpenAndEnter(dir, o, &shownPath, true);
    if (rc != kExitOk) return rc;
    int result = DeleteLongNameEntries(dir);
    CloseImage(dir->volume);
    if (result != 0) {
        std::fprintf(stderr, "zobrel-cli: %s: the image could not be written\n", o.image.c_str());
        return kExitFailed;
    }
    return kExitOk;
}

// ---- folders, attributes, label, file contents --------------------------

// Host text of UTF-8 (a path component), for messages; the UTF-8 itself where the host cannot show it.
static std::string HostTextOf(const std::string& utf8)
{
    std::string text;
    return LongNameAsHostText(utf8, &text) ? text : utf8;
}

// The names a new entry gets for one component a user typed (UTF-8).
// Exit code; on failure the line, naming path, is printed.
static int NamesForComponent(const std::string& component, const std::string& path, EntryNames* names)
{
    int made = MakeExactEntryNames(component.data(), component.size(), names);
    const char* why = nullptr;
    switch (made) {
    case kNameMade:
        return kExitOk;
    case kNameEmpty:
        why = "not a name";
        break;
    case kNameTooLong:
        why = "a name longer than 255 characters";
        break;
    case kNameNotInCodePage:
        why = "a name code page 932 cannot hold";
        break;
    default:
        why = "a name FAT forbids (\"*/:<>?\\| or control characters, or a trailing dot or space)";
        break;
    }
    std::fprintf(stderr, "zobrel-cli: %s: %s\n", path.c_str(), why);
    return kExitFailed;
}

// The open image's current directory becomes the folder that holds PATH's
// last component, which *last gets (UTF-8). With makeParents, missing
// folders on the way are made. Exit code; on failure the line is printed.
static int EnterParentOf(VolumeFolder* dir, const CliOptions& o, const std::string& path, bool makeParents, std::string* last)
{
    LoadDirectory(dir, 0);
    bool fromRoot = false;
    std::vector<std::string> parts = SplitPath(PathText(path), &fromRoot);
    if (parts.empty()) {
        std::fprintf(stderr, "zobrel-cli: %s: no name given\n", path.c_str());
        return kExitFailed;
    }
    for (size_t i = 0; i + 1 < parts.size(); ++i) {
        int entered = EnterFolderByText(dir, parts[i]);
        if (entered == kVolumeOk) continue;
        if (entered == kVolumeAmbiguous) {
            std::fprintf(stderr, "zobrel-cli: %s: %s: %s\n", path.c_str(), HostTextOf(parts[i]).c_str(),
                         PathMessage(entered));
            return kExitFailed;
        }
        if (!makeParents || entered != kVolumeNotFound || parts[i] == "..") {
            std::fprintf(stderr, "zobrel-cli: %s: no folder '%s' in %s\n", path.c_str(), HostTextOf(parts[i]).c_str(),
                         o.image.c_str());
            return kExitFailed;
        }
        EntryNames names;
        if (NamesForComponent(parts[i], path, &names) != kExitOk) return kExitFailed;
        VolumeResult made = MakeDirectoryNamed(dir, names);
        if (made != kVolumeOk || EnterFolderByText(dir, parts[i]) != kVolumeOk) {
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

// The image opened and the root current. Exit code.
static int OpenRoot(VolumeFolder* dir, const CliOptions& o, bool changing)
{
    CliOptions atRoot = o;
    atRoot.directory.clear();
    std::string shownPath;
    return OpenAndEnter(dir, atRoot, &shownPath, changing);
}

// mkdir's check of one operand before anything is made: the folders on the
// way must be there (with -p, or made by an operand before it), the names
// to make valid and no deeper than the limit. planned gets the folders the
// operand makes, as keys of their folder and names. Exit code; the line is printed.
static int PlanFolders(VolumeFolder* dir, const CliOptions& o, const std::string& path, std::vector<std::string>* planned)
{
    LoadDirectory(dir, 0);
    bool fromRoot = false;
    std::vector<std::string> parts = SplitPath(PathText(path), &fromRoot);
    std::string shown = EscapedText(path);
    if (parts.empty()) {
        std::fprintf(stderr, "zobrel-cli: %s: no name given\n", shown.c_str());
        return kExitFailed;
    }
    size_t i = 0;
    for (; i < parts.size(); ++i) {
        int entered = EnterFolderByText(dir, parts[i]);
        if (entered == kVolumeOk) continue;
        if (entered == kVolumeNotFound && parts[i] != "..") break;
        std::string folder = EscapedText(HostTextOf(parts[i]));
        std::string why = entered == kVolumeNotAFolder
                              ? "no folder '" + folder + "' in " + ImageShown + ": a file has that name"
                              : "'" + folder + "': " + PathMessage(entered);
        if (i + 1 == parts.size() && entered == kVolumeNotAFolder) why = "a file of that name exists";
        std::fprintf(stderr, "zobrel-cli: %s: %s\n", shown.c_str(), why.c_str());
        return kExitFailed;
    }
    if (i == parts.size()) {
        if (o.parents) return kExitOk;
        std::fprintf(stderr, "zobrel-cli: %s: a folder of that name exists\n", shown.c_str());
        return kExitFailed;
    }
    std::string key = std::to_string(dir->firstCluster);
    std::vector<std::string> keys;
    for (size_t j = i; j < parts.size(); ++j) {
        key += "/" + MatchKey(parts[j]);
        bool plannedBefore = false;
        for (const std::string& k : *planned) plannedBefore = plannedBefore || k == key;
        if (j + 1 < parts.size() && (parts[j] == "." || parts[j] == ".." || (!o.parents && !plannedBefore))) {
            std::fprintf(stderr, "zobrel-cli: %s: no folder '%s' in %s\n", shown.c_str(),
                         EscapedText(HostTextOf(parts[j])).c_str(), ImageShown.c_str());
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
    if (FolderDepth(dir->volume, dir->firstCluster) + static_cast<int>(parts.size() - i) > kTreeDepthLimit) {
        std::fprintf(stderr, "zobrel-cli: %s: folders nested deeper than %d\n", shown.c_str(), kTreeDepthLimit);
        return kExitFailed;
    }
    planned->insert(planned->end(), keys.begin(), keys.end());
    return kExitOk;
}

static int MakeDirectoryCommand(VolumeFolder* dir, const CliOptions& o)
{
    int rc = OpenRoot(dir, o, true);
    if (rc != kExitOk) return rc;
    // Every operand is checked first: one that cannot be made refuses the
    // command and nothing is made.
    std::vector<std::string> planned;
    bool refused = false;
    for (const std::string& path : o.operands)
        if (PlanFolders(dir, o, path, &planned) != kExitOk) refused = true;
    if (refused) {
        CloseImage(dir->volume);
        return kExitFailed;
    }
    int status = kExitOk;
    for (const std::string& path : o.operands) {
        std::string name;
        if (EnterParentOf(dir, o, path, true, &name) != kExitOk) {
            status = kExitFailed;
            break;
        }
        int slot = FindNamed(dir, path, name);
        if (slot >= 0 && o.parents && (ReadDirEntry(dir, slot).attribute & kAttrDirectory)) continue;
        EntryNames names;
        VolumeResult result = slot == -2 ? kVolumeAmbiguous : slot >= 0 ? kVolumeExists : kVolumeOk;
        if (result == kVolumeOk && NamesForComponent(name, path, &names) != kExitOk) {
            status = kExitFailed;
            break;
        }
        if (result == kVolumeOk) result = MakeDirectoryNamed(dir, names);
        if (result != kVolumeOk) {
            // A failure of the image (full, a write) stops the command.
            std::fprintf(stderr, "zobrel-cli: %s: %s; the folders named before it are made\n",
                         EscapedText(path).c_str(), ResultMessage(result));
            status = kExitFailed;
            break;
        }
    }
    CloseImage(dir->volume);
    return status;
}

static int RemoveDirectoryCommand(VolumeFolder* dir, const CliOptions& o)
{
    int rc = OpenRoot(dir, o, true);
    if (rc != kExitOk) return rc;
    // Every operand is checked first: one that cannot be removed refuses the
    // command and nothing is removed. A folder counts as empty when all it
    // holds is named before it (rmdir a/b a).
    std::vector<Target> targets;
    bool refused = false;
    for (const std::string& path : o.operands) {
        int slot = -1;
        if (ResolveOperand(dir, path, 0, &slot) != kExitOk) {
            refused = true;
            continue;
        }
        std::string why;
        DirEntry e = slot >= 0 ? ReadDirEntry(dir, slot) : DirEntry();
        if (slot < 0)
            why = "names a folder itself; name it by its own name";
        else if (!IsUserEntry(e) || !(e.attribute & kAttrDirectory))
            why = "not a folder";
        if (why.empty() && IsDataCluster(e.firstCluster) && !DirectoryIsEmpty(dir->volume, e.firstCluster)) {
            int parent = dir->firstCluster;
            bool emptied = EnterDirectory(dir, slot) == kVolumeOk;
            int held = 0;
            for (int inner : emptied ? ShownSlots(dir) : std::vector<int>()) {
                DirEntry f = ReadDirEntry(dir, inner);
                if (IsDotEntry(f) || IsDotDotEntry(f)) continue;
                ++held;
                if (!Listed(targets, dir->firstCluster, inner)) emptied = false;
            }
            LoadDirectory(dir, parent);
            if (!emptied || held == 0) why = ResultMessage(kVolumeNotEmpty);
        }
        if (!why.empty()) {
            std::fprintf(stderr, "zobrel-cli: %s: %s\n", EscapedText(path).c_str(), why.c_str());
            refused = true;
        } else if (!Listed(targets, dir->firstCluster, slot)) {
            targets.push_back({dir->firstCluster, slot, e, path});
        }
    }
    if (refused) {
        CloseImage(dir->volume);
        return kExitFailed;
    }
    int status = kExitOk;
    for (const Target& t : targets) {
        VolumeResult result = EnterTarget(dir, t) ? RemoveDirectory(dir, t.slot) : kVolumeNotFound;
        if (result != kVolumeOk) {
            std::fprintf(stderr, "zobrel-cli: %s: %s; the folders named before it are removed\n",
                         EscapedText(t.named).c_str(), ResultMessage(result));
            status = kExitFailed;
            break;
        }
    }
    CloseImage(dir->volume);
    return status;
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
};

// TO checked before anything moves. Exit code; the line is printed.
static int FindMoveTarget(VolumeFolder* dir, const CliOptions& o, MoveTarget* target)
{
    const std::string& to = o.operands.back();
    std::string text = PathText(to);
    bool mustBeFolder = o.operands.size() > 2 || EndsInSeparator(text);
    LoadDirectory(dir, 0);
    int slot = -1;
    int found = ResolvePath(dir, text, &slot);
    DirEntry e = found == kVolumeOk && slot >= 0 ? ReadDirEntry(dir, slot) : DirEntry();
    bool folder = found == kVolumeOk && (slot < 0 || (IsUserEntry(e) && (e.attribute & kAttrDirectory)));
    target->holder = dir->firstCluster;
    if (folder) {
        target->intoFolder = true;
        target->cluster = slot < 0 ? dir->firstCluster : e.firstCluster;
        target->existing = slot;
        if (slot >= 0 && !IsDataCluster(e.firstCluster)) {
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
        int walked = found == kVolumeNotFound ? WalkToParent(dir, text, &last) : kVolumeOk;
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
    int walked = WalkToParent(dir, text, &target->typed);
    if (walked != kVolumeOk) {
        std::fprintf(stderr, "zobrel-cli: %s: %s\n", EscapedText(to).c_str(), UnresolvedWhy(dir, text, walked).c_str());
        return kExitFailed;
    }
    target->cluster = dir->firstCluster;
    target->existing = found == kVolumeOk ? slot : -1;
    return NamesForComponent(target->typed, EscapedText(to), &target->names);
}

// mv FROM... TO: TO naming a folder (or "." or "..") moves each FROM into it
// under its own names; otherwise (one FROM) TO's folder must exist and its
// last component is the new name. Every operand is checked before the first
// move: one that cannot move refuses the command and nothing moves.
static int MoveCommand(VolumeFolder* dir, const CliOptions& o)
{
    int rc = OpenRoot(dir, o, true);
    if (rc != kExitOk) return rc;
    const std::string& to = o.operands.back();
    MoveTarget target;
    bool refused = FindMoveTarget(dir, o, &target) != kExitOk;
    std::vector<Target> sources;
    std::vector<std::string> movedKeys;  // names taken in the target folder by sources before
    for (size_t i = 0; i + 1 < o.operands.size(); ++i) {
        const std::string& from = o.operands[i];
        int slot = -1;
        if (ResolveOperand(dir, from, 0, &slot) != kExitOk) {
            refused = true;
            continue;
        }
        DirEntry e = slot >= 0 ? ReadDirEntry(dir, slot) : DirEntry();
        std::string why;
        if (slot < 0)
            why = "names a folder itself, which cannot move; name it by its own name";
        else if (!IsUserEntry(e))
            why = ResultMessage(kVolumeRefused);
        else if (Listed(sources, dir->firstCluster, slot))
            why = "named twice";
        if (why.empty() && refused) continue;  // TO is bad: the sources are only looked up
        int folder = dir->firstCluster;
        if (why.empty() && target.intoFolder && o.operands.size() == 2 && !EndsInSeparator(PathText(to)) &&
            folder == target.holder && slot == target.existing) {
            // mv DOCS docs: TO is the folder FROM names, so TO is its new name.
            target.intoFolder = false;
            target.cluster = folder;
            target.typed = SplitPath(PathText(to), &target.fromRoot).back();
            if (NamesForComponent(target.typed, EscapedText(to), &target.names) != kExitOk) {
                refused = true;
                continue;
            }
        }
        if (why.empty()) {
            VolumeResult allowed = CheckFolderMove(dir, slot, target.cluster);
            if (allowed == kVolumeTooDeep)
                why = "folders nested deeper than " + std::to_string(kTreeDepthLimit) + " there";
            else if (allowed != kVolumeOk)
                why = ResultMessage(allowed);
        }
        std::string longName;
        bool hasLongName = LongNameOf(dir, slot, &longName) == 0;
        std::string ownShown = slot >= 0 ? PathText(ToHostText(ShownName(e))) : "";
        if (why.empty() && target.intoFolder && folder != target.cluster) {
            // Into a folder under its own names: its long name (else its 8.3
            // name) must be free there, also of what moved there before.
            std::string key = hasLongName ? longName : ownShown;
            LoadDirectory(dir, target.cluster);
            int existing = -1;
            int found = FindEntryByText(dir, key, &existing);
            std::string there = FolderPrefix(to) + (found == kVolumeOk ? EntryNameText(dir, existing) : HostTextOf(key));
            for (const std::string& k : movedKeys)
                if (k == MatchKey(key)) found = kVolumeOk, existing = -1;
            if (found == kVolumeOk && existing < 0)
                why = there + ": moved there by this command before; not moved";
            else if (found == kVolumeOk || found == kVolumeAmbiguous)
                why = there + ": an entry of that name exists; not moved";
            movedKeys.push_back(MatchKey(key));
            LoadDirectory(dir, folder);
        } else if (why.empty() && !target.intoFolder && target.existing >= 0) {
            bool itself = folder == target.cluster && target.existing == slot;
            if (!itself) why = EscapedText(to) + ": an entry of that name exists; not moved";
        }
        if (!why.empty()) {
            std::fprintf(stderr, "zobrel-cli: %s: %s\n", EscapedText(from).c_str(), why.c_str());
            refused = true;
            continue;
        }
        // An entry moved to where it is, under the name it has, stays as it is.
        bool stays = target.intoFolder ? folder == target.cluster
                                       : folder == target.cluster && target.existing == slot &&
                                             ((target.typed == ownShown && !hasLongName) ||
                                              (hasLongName && target.typed == longName));
        if (!stays) sources.push_back({folder, slot, e, from});
    }
    if (refused) {
        CloseImage(dir->volume);
        return kExitFailed;
    }
    int status = kExitOk;
    for (const Target& t : sources) {
        VolumeResult result = kVolumeNotFound;
        if (EnterTarget(dir, t))
            result = target.intoFolder
                         ? RenameEntry(dir, t.slot, target.cluster, nullptr, nullptr, false)
                         : RenameEntry(dir, t.slot, target.cluster, target.typed.c_str(), &target.names, false);
        if (result != kVolumeOk) {
            std::fprintf(stderr, "zobrel-cli: %s: %s%s\n", EscapedText(t.named).c_str(), ResultMessage(result),
                         sources.size() > 1 ? "; what was named before it is moved" : "");
            status = kExitFailed;
            break;
        }
    }
    CloseImage(dir->volume);
    return status;
}

// +r, -r, +h, -h, +s, -s, +a, -a; the letters in either case, as DOS's ATTRIB takes them.
static bool IsAttributeFlag(const std::string& a)
{
    return a.size() == 2 && (a[0] == '+' || a[0] == '-') && std::strchr("rhsaRHSA", a[1]) != nullptr;
}

// "+x" of a letter that is no attribute.
static bool IsUnknownAttribute(const std::string& a)
{
    return a.size() == 2 && a[0] == '+' && !IsAttributeFlag(a);
}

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

static int AttributesCommand(VolumeFolder* dir, const CliOptions& o)
{
    uint8_t set = 0, clear = 0;
    for (const std::string& a : o.attributes) (a[0] == '+' ? set : clear) |= AttributeBit(a[1]);
    if (set & clear) return UsageError("an attribute both set and cleared:", "attrib");
    bool changing = set != 0 || clear != 0;
    int rc = OpenRoot(dir, o, changing);
    if (rc != kExitOk) return rc;
    // Every path is found first: one that names nothing refuses the command
    // and nothing is changed or shown.
    std::vector<Target> targets;
    bool refused = false;
    for (const std::string& path : o.operands) {
        std::vector<int> slots;
        if (ResolveOperands(dir, path, 0, &slots) != kExitOk) {
            refused = true;
            continue;
        }
        if (slots[0] < 0) {
            std::fprintf(stderr, "zobrel-cli: %s: names a folder itself, which has no attributes here; name it "
                                 "by its own name\n", EscapedText(path).c_str());
            refused = true;
            continue;
        }
        for (int slot : slots) {
            DirEntry e = ReadDirEntry(dir, slot);
            std::string named = IsPattern(path) ? EntryPathText(dir, path, slot) : path;
            if (!IsUserEntry(e)) {
                std::fprintf(stderr, "zobrel-cli: %s: %s\n", EscapedText(named).c_str(), ResultMessage(kVolumeRefused));
                refused = true;
            } else if (!Listed(targets, dir->firstCluster, slot)) {
                targets.push_back({dir->firstCluster, slot, e, named});
            }
        }
    }
    if (refused) {
        CloseImage(dir->volume);
        return kExitFailed;
    }
    int status = kExitOk;
    for (const Target& t : targets) {
        VolumeResult result = EnterTarget(dir, t) ? SetEntryAttributes(dir, t.slot, set, clear) : kVolumeNotFound;
        if (result != kVolumeOk) {
            std::fprintf(stderr, "zobrel-cli: %s: %s\n", EscapedText(t.named).c_str(), ResultMessage(result));
            status = kExitFailed;
            break;
        }
        if (!changing) {
            uint8_t a = ReadDirEntry(dir, t.slot).attribute;
            std::printf("%c%c%c%c  %s\n", a & kAttrReadOnly ? 'R' : '-', a & kAttrHidden ? 'H' : '-',
                        a & kAttrSystem ? 'S' : '-', a & kAttrArchive ? 'A' : '-', EscapedText(t.named).c_str());
        }
    }
    CloseImage(dir->volume);
    return status;
}

static std::string LabelText(const uint8_t label11[11])
{
    std::string bytes(reinterpret_cast<const char*>(label11), 11);
    while (!bytes.empty() && bytes.back() == ' ') bytes.pop_back();
    return ToHostText(bytes);
}

static int LabelCommand(VolumeFolder* dir, const CliOptions& o)
{
    bool setting = !o.operands.empty();
    uint8_t label11[11];
    if (setting) {
        std::string why;
        if (MakeLabel(o.operands[0], label11, &why) != 0) {
            std::fprintf(stderr, "zobrel-cli: %s: %s\n", o.operands[0].c_str(), why.c_str());
            return kExitFailed;
        }
    }
    int rc = OpenRoot(dir, o, setting);
    if (rc != kExitOk) return rc;
    if (!setting) {
        // The root's entry is what DOS shows; the boot sector's field stands in without one.
        if (ReadVolumeLabel(dir, label11) == 0 || ReadBootLabel(dir->volume, label11) == 0) std::printf("%s\n", EscapedText(LabelText(label11)).c_str());
        CloseImage(dir->volume);
        return kExitOk;
    }
    VolumeResult result = SetVolumeLabel(dir, label11);
    CloseImage(dir->volume);
    if (result != kVolumeOk) {
        std::fprintf(stderr, "zobrel-cli: %s: %s\n", o.image.c_str(),
                     result == kVolumeNoSlot ? "no free directory entry" : "the image could not be written");
        return kExitFailed;
    }
    return kExitOk;
}

// cat PATH...: the files one after the other, as cat of several files;
// a pattern stands for the files it matches. Every path is found first: one
// that names no file refuses the command and nothing is written.
static int CatCommand(VolumeFolder* dir, const CliOptions& o)
{
    int rc = OpenRoot(dir, o, false);
    if (rc != kExitOk) return rc;
    std::vector<Target> files;
    bool refused = false;
    for (const std::string& path : o.operands) {
        std::vector<int> slots;
        if (ResolveOperands(dir, path, 0, &slots) != kExitOk) {
            refused = true;
            continue;
        }
        bool pattern = IsPattern(path);
        if (pattern) {
            slots = TakenByPattern(dir, slots, false);
            if (slots.empty()) refused = NothingToTake(EscapedText(path), "file") != kExitOk;
        }
        for (int slot : slots) {
            DirEntry e = slot >= 0 ? ReadDirEntry(dir, slot) : DirEntry();
            if (slot < 0 || (e.attribute & (kAttrDirectory | kAttrVolumeLabel))) {
                std::fprintf(stderr, "zobrel-cli: %s: %s\n", EscapedText(path).c_str(),
                             slot >= 0 && (e.attribute & kAttrVolumeLabel) ? "the volume label, not a file"
                                                                             : "a folder, not a file");
                refused = true;
                continue;
            }
            files.push_back({dir->firstCluster, slot, e, pattern ? EntryPathText(dir, path, slot) : path});
        }
    }
    if (refused) {
        CloseImage(dir->volume);
        return kExitFailed;
    }
    std::vector<uint8_t> bytes;
    std::string unread;
    for (const Target& t : files) {
        std::vector<uint8_t> file;
        if (ReadEntryBytes(dir->volume, t.entry, &file) != 0 && unread.empty()) unread = t.named;
        bytes.insert(bytes.end(), file.begin(), file.end());
    }
    CloseImage(dir->volume);
#ifdef _WIN32
    // The bytes as they are: in text mode each LF would go out as CR LF.
    _setmode(_fileno(stdout), _O_BINARY);
#endif
    if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), stdout) != bytes.size()) return kExitFailed;
    if (!unread.empty()) {
        std::fprintf(stderr, "zobrel-cli: %s: the file cannot be read whole\n", EscapedText(unread).c_str());
        return kExitFailed;
    }
    return kExitOk;
}

#ifdef ZOBREL_MOUNT
static int MountCommand(const CliOptions& o)
{
    // -o takes ro, nosync or both, as in "-o ro,nosync".
    bool readOnly = false;
    for (size_t at = 0; at <= o.folder.size() && !o.folder.empty();) {
        size_t comma = o.folder.find(',', at);
        std::string word = o.folder.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
        if (word == "ro")
            readOnly = true;
        else if (word == "nosync")
            ImageSyncWhenWriting(false);
        else
            return UsageError("mount takes -o ro and -o nosync only, not", o.folder.c_str());
        if (comma == std::string::npos) break;
        at = comma + 1;
    }
    // Held as long as the image is mounted: the serving process keeps it.
    if (LockImage(o, !readOnly) != kExitOk) return kExitFailed;
    return MountImage(o.image, o.operands[0], readOnly, o.foreground);
}
#endif

// ---- command line --------------------------------------------------------

struct CommandInfo {
    const char* name;
    int (*run)(VolumeFolder* dir, const CliOptions&);  // a command on the image's volume
    int (*runOnFile)(const CliOptions&);             // or one on the image file as a whole
    bool takesDirectory;
    bool takesJson;
    bool takesFolder;
    bool takesLabel;
    bool takesForce;
    bool takesParents;  // -p
    int minOperands;
    int maxOperands;   // -1: any number
    bool takesRecursive = false;  // -r
};

static const CommandInfo kCommands[] = {
    // name, handler (volume or file), -d, --json, -o, -l, --force, -p, operands min and max, -r
    {"ls", ListCommand, nullptr, true, true, false, false, false, false, 0, 1},
    {"info", InfoCommand, nullptr, false, true, false, false, false, false, 0, 0},
    {"put", PutCommand, nullptr, true, false, true, false, true, false, 1, -1, true},
    {"get", GetCommand, nullptr, true, false, true, false, true, false, 0, -1, true},
    {"rm", RemoveCommand, nullptr, true, false, false, false, true, false, 1, -1, true},
    {"rmlfn", RemoveLongNamesCommand, nullptr, true, false, false, false, false, false, 0, 0},
    {"mkdir", MakeDirectoryCommand, nullptr, false, false, false, false, false, true, 1, -1},
    {"rmdir", RemoveDirectoryCommand, nullptr, false, false, false, false, false, false, 1, -1},
    {"mv", MoveCommand, nullptr, false, false, false, false, false, false, 2, -1},
    {"attrib", AttributesCommand, nullptr, false, false, false, false, false, false, 1, -1},
    {"label", LabelCommand, nullptr, false, false, false, false, false, false, 0, 1},
    {"cat", CatCommand, nullptr, false, false, false, false, false, false, 1, -1},
    {"new", nullptr, NewCommand, false, false, false, true, true, false, 0, 0},
    {"export", nullptr, ExportCommand, false, false, false, false, true, false, 1, 1},
    {"import", nullptr, ImportCommand, false, false, false, false, true, false, 1, 1},
    {"check", nullptr, CheckCommand, false, true, false, false, false, false, 0, 0},
#ifdef ZOBREL_MOUNT
    {"mount", nullptr, MountCommand, false, false, true, false, false, false, 1, 1},
#endif
};

// The seconds after --wait at argv[i]. 0 read, 1 none or not a number.
static int ParseWait(int argc, char** argv, int i, double* seconds)
{
    if (i + 1 >= argc) return 1;
    char* end = nullptr;
    double value = std::strtod(argv[i + 1], &end);
    if (end == argv[i + 1] || *end != '\0' || !(value >= 0) || value > 86400) return 1;
    *seconds = value;
    return 0;
}

// The core's own lines, shown tagged with -v only: the commands print their own reasons.
static void CoreLine(const char* line, bool)
{
    if (ShowProgressLines) std::fprintf(stderr, "zobrel-cli: %s", line);
}

int main(int argc, char** argv)
{
    ShowProgressLines = false;
    SetDiagnosticSink(CoreLine);
    double globalWait = 5;
    int i = 1;
    for (; i < argc && argv[i][0] == '-'; ++i) {
        std::string a = argv[i];
        if (a == "--help" || a == "-h") {
            std::fputs(kUsage, stdout);
            return kExitOk;
        }
        if (a == "--version") {
            std::puts("zobrel-cli " ZOBREL_VERSION_TEXT);
            return kExitOk;
        }
        if (a == "-v") {
            ShowProgressLines = true;
            NameEachFile = true;
            continue;
        }
        if (a == "--wait") {
            if (ParseWait(argc, argv, i, &globalWait) != 0) return UsageError("--wait needs a number of seconds", nullptr);
            ++i;
            continue;
        }
        if (a == "--no-sync") {
            ImageSyncWhenWriting(false);
            continue;
        }
        return UsageError("unknown option", argv[i]);
    }
    if (i >= argc) return UsageError("no command given", nullptr);
    if (std::strcmp(argv[i], "help") == 0) return HelpCommand(argc - i - 1, argv + i + 1);
    const CommandInfo* command = nullptr;
    for (const CommandInfo& c : kCommands)
        if (std::strcmp(c.name, argv[i]) == 0) command = &c;
    if (command == nullptr) return UsageError("unknown command", argv[i]);

    CliOptions o;
    o.command = argv[i++];
    o.haveDirectory = false;
    o.json = false;
    o.force = false;
    o.parents = false;
    o.recursive = false;
    o.longNames = false;
    o.shortNames = false;
    o.noClobber = false;
    o.foreground = false;
    o.repair = false;
    o.salvage = false;
    o.noBackup = false;
    o.waitSeconds = globalWait;
    bool optionsEnded = false;
    for (; i < argc; ++i) {
        std::string a = argv[i];
        if (!optionsEnded && a == "--") {
            optionsEnded = true;
        } else if (!optionsEnded && command->run == AttributesCommand && IsAttributeFlag(a)) {
            // attrib's -h clears the hidden bit; --help still asks for help.
            o.attributes.push_back(a);
        } else if (!optionsEnded && (a == "--help" || a == "-h")) {
            std::fputs(CommandUsage(command->name).c_str(), stdout);
            return kExitOk;
        } else if (!optionsEnded && a == "-v") {
            ShowProgressLines = true;
            NameEachFile = true;
        } else if (!optionsEnded && a == "--wait") {
            if (ParseWait(argc, argv, i, &o.waitSeconds) != 0) return UsageError("--wait needs a number of seconds", nullptr);
            ++i;
        } else if (!optionsEnded && a == "--no-sync") {
            ImageSyncWhenWriting(false);
        } else if (!optionsEnded && a == "--json" && command->takesJson) {
            o.json = true;
        } else if (!optionsEnded && a == "-d" && command->takesDirectory) {
            if (i + 1 >= argc) return UsageError("-d needs a directory", nullptr);
            o.directory = argv[++i];
            o.haveDirectory = true;
        } else if (!optionsEnded && a == "-l" && command->takesLabel) {
            if (i + 1 >= argc) return UsageError("-l needs a label", nullptr);
            o.label = argv[++i];
        } else if (!optionsEnded && a == "--force" && command->takesForce) {
            o.force = true;
        } else if (!optionsEnded && (a == "-f" || a == "--force") && command->run == RemoveCommand) {
            o.force = true;
        } else if (!optionsEnded && a == "--long-names" &&
                   (command->run == ListCommand || command->run == PutCommand)) {
            // put keeps names without being asked; the option stays for scripts that give it.
            o.longNames = true;
        } else if (!optionsEnded && a == "--short-names" && command->run == PutCommand) {
            o.shortNames = true;
        } else if (!optionsEnded && (a == "-n" || a == "--no-clobber") &&
                   (command->run == PutCommand || command->run == GetCommand)) {
            o.noClobber = true;
#ifdef ZOBREL_MOUNT
        } else if (!optionsEnded && a == "-f" && command->runOnFile == MountCommand) {
            o.foreground = true;
#endif
        } else if (!optionsEnded && (a == "--repair" || a == "--salvage" || a == "--no-backup") &&
                   command->runOnFile == CheckCommand) {
            (a == "--repair" ? o.repair : a == "--salvage" ? o.salvage : o.noBackup) = true;
        } else if (!optionsEnded && a == "-p" && command->takesParents) {
            o.parents = true;
        } else if (!optionsEnded && a == "-r" && command->takesRecursive) {
            o.recursive = true;
        } else if (!optionsEnded && a == "-R" && command->run == ListCommand) {
            o.recursive = true;
        } else if (!optionsEnded && command->run == AttributesCommand && IsAttributeFlag(a)) {
            o.attributes.push_back(a);
        } else if (!optionsEnded && command->run == AttributesCommand && (IsUnknownAttribute(a) || (a.size() == 2 && a[0] == '-'))) {
            return UsageError(argv[i], "unknown attribute (attrib takes +r -r +h -h +s -s +a -a, in either case)");
        } else if (!optionsEnded && a == "-o" && command->takesFolder) {
            if (i + 1 >= argc) return UsageError(command->run == PutCommand ? "-o needs a name" : "-o needs a folder", nullptr);
            o.folder = argv[++i];
        } else if (!optionsEnded && a.size() > 1 && a[0] == '-') {
            return UsageError("unknown option", argv[i]);
        } else if (o.image.empty()) {
            o.image = a;
        } else {
            o.operands.push_back(a);
        }
    }
    if (o.image.empty()) return UsageError("no image given", nullptr);
    ImageShown = o.image;
    int count = static_cast<int>(o.operands.size());
    if (count < command->minOperands) return UsageError("missing operand for", command->name);
    if (command->maxOperands >= 0 && count > command->maxOperands)
        return UsageError("too many operands for", command->name);
    // The image the command works on: a volume of its own, for the command's life.
    static Volume volume;
    InitVolume(&volume);
    VolumeFolder* dir = &volume.folder;
    int result = command->run != nullptr ? command->run(dir, o) : command->runOnFile(o);
    // The lock keeps out the programs that take it; a program that takes none
    // can still have written the image since it was read.
    if (result != kExitOk && ImageChangedElsewhere(&dir->volume->image))
        std::fprintf(stderr, "zobrel-cli: %s: the image was changed by another program\n", o.image.c_str());
    return result;
}
