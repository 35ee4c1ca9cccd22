// zobrel-cli: the volume operations from the command line.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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
    "  info IMAGE [--json]             the label, image size, records, free and total\n"
    "                                  bytes, root counts\n"
    "  put IMAGE [-d DIR] [-r] [-n] [--short-names] HOSTFILE...\n"
    "                                  copy host files into DIR, each name kept as it is (a\n"
    "                                  long name where 8.3 cannot hold it); a file found by\n"
    "                                  its name is replaced, one this command copied in\n"
    "                                  never; -n, --no-clobber: a file that is there is\n"
    "                                  kept; -r: a host folder with all it holds;\n"
    "                                  --short-names: 8.3 names\n"
    "                                  made from the host names; a name FAT forbids is\n"
    "                                  refused and the rest still copied; a failure of the\n"
    "                                  image stops the command\n"
    "  get IMAGE [-d DIR] [-o FOLDER] [-r] [-n] [NAME...]\n"
    "                                  copy entries out to FOLDER (default: the current\n"
    "                                  folder) with their time stamps, named by their long\n"
    "                                  names where they have one, replacing host files;\n"
    "                                  -n: a host file that is there is kept; without NAME\n"
    "                                  every file of DIR; #N names slot N; -r: folders too,\n"
    "                                  as host folders with all they hold; one file NAME\n"
    "                                  and a FOLDER that is no folder: the file written as\n"
    "                                  FOLDER\n"
    "  rm IMAGE [-d DIR] [-r] NAME...  delete files (directories and labels are refused;\n"
    "                                  -r: a folder with all it holds); -r stops at the\n"
    "                                  first failure\n"
    "  rmlfn IMAGE [-d DIR]            remove every long-file-name entry of DIR\n"
    "  mkdir IMAGE [-p] PATH...        make folders (-p: the folders on the way too, and\n"
    "                                  no error for a folder that is there)\n"
    "  rmdir IMAGE PATH...             remove empty folders\n"
    "  mv IMAGE FROM TO                rename or move a file or folder; TO naming a folder\n"
    "                                  moves FROM into it, else TO is the new path\n"
    "  attrib IMAGE [+r|-r|+h|-h|+s|-s|+a|-a]... PATH...\n"
    "                                  set or clear read-only, hidden, system, archive;\n"
    "                                  without flags show them (R H S A or -)\n"
    "  label IMAGE [LABEL]             show the volume label, or set it\n"
    "  cat IMAGE PATH                  write a file's bytes to standard output\n"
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
        return "is a directory";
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

// The entry an operand names from the folder whose first cluster is base:
// "#N" names slot N there, anything else is a path. The current directory
// becomes the entry's folder; a path naming a folder itself ("/", "..")
// gives slot -1. Exit code; on failure the line is printed.
static int ResolveOperand(VolumeFolder* dir, const std::string& operand, int base, int* slot)
{
    if (dir->firstCluster != base) LoadDirectory(dir, base);
    if (operand.size() > 1 && operand[0] == '#') {
        char* end = nullptr;
        errno = 0;
        long number = std::strtol(operand.c_str() + 1, &end, 10);
        if (errno == 0 && *end == '\0')
            for (int shown : ShownSlots(dir))
                if (shown == number) {
                    *slot = shown;
                    return kExitOk;
                }
        std::fprintf(stderr, "zobrel-cli: %s: no such entry\n", operand.c_str());
        return kExitFailed;
    }
    int found = ResolvePath(dir, PathText(operand), slot);
    if (found == kVolumeOk) return kExitOk;
    std::fprintf(stderr, "zobrel-cli: %s: %s\n", operand.c_str(), PathMessage(found));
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
    std::fprintf(stderr, "zobrel-cli: %s: %s\n", operand.c_str(),
                 found == kVolumeNotFound ? "nothing matches" : PathMessage(found));
    return kExitFailed;
}

static std::string HostTextOf(const std::string& utf8);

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
    if (depth >= kTreeDepthLimit)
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

static int InfoCommand(VolumeFolder* dir, const CliOptions& o)
{
    std::string shownPath;
    int rc = OpenAndEnter(dir, o, &shownPath, false);
    if (rc != kExitOk) return rc;
    long fileSize = 0;
    if (std::fseek(dir->volume->image.handle, 0, SEEK_END) == 0) fileSize = std::ftell(dir->volume->image.handle);
    DirectoryCountValues counts = DirectoryCounts(dir);
    if (o.json) {
        std::printf("{\"image\":%s,\"label\":%s,\"bytes\":%ld,\"records\":%d,\"free\":%ld,\"total\":%ld,\"files\":%ld,\"directories\":%ld}\n",
                    JsonHostString(o.image).c_str(), LabelJson(dir).c_str(), fileSize, dir->volume->image.NextRecordIndex,
                    static_cast<long>(counts.freeBytes), static_cast<long>(counts.totalBytes),
                    static_cast<long>(counts.files), static_cast<long>(counts.directories));
    } else {
        std::printf("Image:        %s\n", o.image.c_str());
        std::string label;
        std::printf("Label:        %s\n", ShownVolumeLabel(dir, &label) == 0 ? ToHostText(label).c_str() : "(none)");
        std::printf("File size:    %ld bytes\n", fileSize);
        std::printf("Records:      %d of %d sectors\n", dir->volume->image.NextRecordIndex, kSectorCount);
        std::printf("Free:         %ld bytes\n", static_cast<long>(counts.freeBytes));
        std::printf("Total:        %ld bytes\n", static_cast<long>(counts.totalBytes));
        std::printf("Root:         %ld files, %ld directories\n", static_cast<long>(counts.files),
                    static_cast<long>(counts.directories));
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

static int PutCommand(VolumeFolder* dir, const CliOptions& o)
{
    std::string shownPath;
    int rc = OpenAndEnter(dir, o, &shownPath, true);
    if (rc != kExitOk) return rc;
    bool longNames = !o.shortNames;
    CopiedIn copied;
    copied.keepExisting = o.noClobber;
    int status = kExitOk;
    size_t refusedShown = 0;
    NoticeBase = shownPath == "/" ? shownPath : shownPath + "/";
    for (const std::string& file : o.operands) {
        // A source that cannot be read changes nothing; the others still go in.
        std::string why = UnreadableSource(file, o.recursive);
        if (!why.empty()) {
            std::fprintf(stderr, "zobrel-cli: %s: %s\n", file.c_str(), why.c_str());
            status = kExitFailed;
            continue;
        }
        HostFileInfo info;
        bool tree = o.recursive && HostFindFile(file.c_str(), &info) == 0 && info.isDirectory;
        int result = kExitOk;
        if (tree) {
            result = PutTreeCommand(dir, file, longNames, &copied);
        } else {
            VolumeResult transferred = TransferInOnce(dir, file.c_str(), longNames, &copied);
            if (transferred != kVolumeOk) {
                std::fprintf(stderr, "zobrel-cli: %s: %s\n", file.c_str(), ResultMessage(transferred));
                result = kExitFailed;
            }
        }
        for (; refusedShown < copied.refused.size(); ++refusedShown) {
            const auto& refused = copied.refused[refusedShown];
            std::fprintf(stderr, "zobrel-cli: %s: %s\n", refused.first.c_str(), refused.second.c_str());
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

// Copies out the entry at slot of the current directory; shown names it for
// -v. Exit code; on failure the line is printed.
static int GetOne(VolumeFolder* dir, const CliOptions& o, const std::string& folder, int slot, const std::string& shown)
{
    if (o.recursive && (ReadDirEntry(dir, slot).attribute & kAttrDirectory)) {
        std::string failed;
        size_t cut = shown.find_last_of("/\\");
        NoticeBase = cut == std::string::npos ? std::string() : shown.substr(0, cut + 1);
        VolumeResult result = GetTree(dir, folder.c_str(), slot, &failed, true, NameEachFile ? NoticeCopiedOut : nullptr);
        if (result == kVolumeOk) return kExitOk;
        std::fprintf(stderr, "zobrel-cli: %s: %s\n", failed.empty() ? folder.c_str() : failed.c_str(),
                     result == kVolumeHostFailed ? "cannot be written"
                     : result == kVolumeNotAFolder ? "not a folder"
                     : result == kVolumeTooDeep    ? "folders nested too deep"
                                                : "the folder tree is damaged");
        return kExitFailed;
    }
    if (o.noClobber) {
        char name[kMaxLongNameUnits * 3 + 1];
        HostFileInfo info;
        std::string path = folder + HostSeparator();
        if (HostNameForSlot(dir, slot, true, name, sizeof name) == 0 && HostFindFile((path + name).c_str(), &info) == 0)
            return kExitOk;
    }
    if (ExtractEntryNamed(dir, folder.c_str(), slot, true) == 0) {
        char name[kMaxLongNameUnits * 3 + 1];
        if (NameEachFile && HostNameForSlot(dir, slot, true, name, sizeof name) == 0)
            NoticeCopiedOut(shown, HostPathIn(folder, name));
        return kExitOk;
    }
    std::fprintf(stderr, "zobrel-cli: %s: cannot extract into %s\n",
                 ToHostText(ShownName(ReadDirEntry(dir, slot))).c_str(), folder.c_str());
    return kExitFailed;
}

// The file an operand names, copied to the host file target. Exit code; on failure the line is printed.
static int GetAsFile(VolumeFolder* dir, const CliOptions& o, const std::string& operand, const std::string& target)
{
    int slot = -1;
    if (ResolveOperand(dir, operand, dir->firstCluster, &slot) != kExitOk) return kExitFailed;
    if (slot < 0 || (ReadDirEntry(dir, slot).attribute & (kAttrDirectory | kAttrVolumeLabel))) {
        std::fprintf(stderr, "zobrel-cli: %s: no such folder (only a file can be copied to a file name)\n",
                     target.c_str());
        return kExitFailed;
    }
    HostFileInfo info;
    if (o.noClobber && HostFindFile(target.c_str(), &info) == 0) return kExitOk;
    if (ExtractEntryTo(dir, target.c_str(), slot) == 0) return kExitOk;
    std::fprintf(stderr, "zobrel-cli: %s: cannot be written\n", target.c_str());
    return kExitFailed;
}

static int GetCommand(VolumeFolder* dir, const CliOptions& o)
{
    std::string shownPath;
    int rc = OpenAndEnter(dir, o, &shownPath, false);
    if (rc != kExitOk) return rc;
    std::string folder = o.folder.empty() ? "." : o.folder;
    // The host layer reads the name as the host's text (code page 932 on
    // Windows), as the files are written; std::filesystem would not there.
    if (!HostIsFolder(folder.c_str()) && o.operands.size() == 1) {
        // get IMAGE FILE -o TARGET: the file written as TARGET, as cp does.
        int status = GetAsFile(dir, o, o.operands[0], folder);
        CloseImage(dir->volume);
        return status;
    }
    if (!HostIsFolder(folder.c_str())) {
        std::fprintf(stderr, "zobrel-cli: %s: no such folder\n", folder.c_str());
        CloseImage(dir->volume);
        return kExitFailed;
    }
    int status = kExitOk;
    if (o.operands.empty()) {
        // Every file, as Select all picks them: no directories, no labels; with -r the folders too.
        for (int slot : ShownSlots(dir)) {
            DirEntry e = ReadDirEntry(dir, slot);
            bool isFolder = (e.attribute & kAttrDirectory) != 0;
            if (!IsUserEntry(e) || (isFolder && !o.recursive)) continue;
            if (GetOne(dir, o, folder, slot, ToHostText(ShownName(e))) != kExitOk) {
                status = kExitFailed;
                if (o.recursive && isFolder) break;
            }
        }
        CloseImage(dir->volume);
        return status;
    }
    int base = dir->firstCluster;
    bool stopped = false;
    for (const std::string& name : o.operands) {
        std::vector<int> slots;
        if (ResolveOperands(dir, name, base, &slots) != kExitOk) {
            status = kExitFailed;
            continue;
        }
        if (slots[0] < 0) {
            std::fprintf(stderr, "zobrel-cli: %s: names a folder itself; name it by its own name, or use -d\n",
                         name.c_str());
            status = kExitFailed;
            continue;
        }
        // A pattern takes the files it matches, and folders with -r.
        if (IsPattern(name)) slots = TakenByPattern(dir, slots, o.recursive);
        if (slots.empty()) status = NothingToTake(name, o.recursive ? "file or folder" : "file (folders need -r)");
        for (int slot : slots) {
            bool isTree = o.recursive && (ReadDirEntry(dir, slot).attribute & kAttrDirectory);
            if (GetOne(dir, o, folder, slot, EntryPathText(dir, name, slot)) != kExitOk) {
                status = kExitFailed;
                stopped = isTree;
                if (stopped) break;
            }
        }
        if (stopped) break;
    }
    CloseImage(dir->volume);
    return status;
}

static int RemoveCommand(VolumeFolder* dir, const CliOptions& o)
{
    std::string shownPath;
    int rc = OpenAndEnter(dir, o, &shownPath, true);
    if (rc != kExitOk) return rc;
    int status = kExitOk;
    // The files named leave the image together, as a folder's files do in
    // rm -r: the directory with all of them marked deleted, then the table,
    // once, instead of both for every file.
    DeferFlushes(dir->volume, true);
    int base = dir->firstCluster;
    for (const std::string& name : o.operands) {
        // Deletions wait for one flush while they stay in one folder; the
        // folder's changes reach the image before another one is read.
        std::string text = PathText(name);
        bool staysHere = dir->firstCluster == base && text.find_first_of("/\\") == std::string::npos &&
                         text != "." && text != "..";
        if (!staysHere && FlushDeferred(dir) != 0) {
            std::fprintf(stderr, "zobrel-cli: the image could not be written; files named before %s may "
                                 "still be there\n", name.c_str());
            status = kExitFailed;
            break;
        }
        std::vector<int> slots;
        int resolved = ResolveOperands(dir, name, base, &slots);
        DeferFlushes(dir->volume, true);
        if (resolved != kExitOk) {
            status = kExitFailed;
            continue;
        }
        if (slots[0] < 0) {
            std::fprintf(stderr, "zobrel-cli: %s: names a folder itself, not deleted\n", name.c_str());
            status = kExitFailed;
            continue;
        }
        // A pattern takes the files it matches, and folders with -r.
        if (IsPattern(name)) slots = TakenByPattern(dir, slots, o.recursive);
        if (slots.empty()) status = NothingToTake(name, o.recursive ? "file or folder" : "file (folders need -r)");
        bool stopped = false;
        for (int slot : slots) {
            std::string shown = EntryPathText(dir, name, slot);
            const std::string& named = IsPattern(name) ? shown : name;
            DirEntry e = ReadDirEntry(dir, slot);
            if (o.recursive && (e.attribute & kAttrDirectory) && !(e.attribute & kAttrVolumeLabel)) {
                if (FlushDeferred(dir) != 0) {
                    std::fprintf(stderr, "zobrel-cli: the image could not be written; files named before %s may "
                                         "still be there\n", named.c_str());
                    status = kExitFailed;
                    stopped = true;
                    break;
                }
                std::string failed;
                NoticeBase = shown.substr(0, shown.size() - ToHostText(ShownName(e)).size());
                VolumeResult result = RemoveTree(dir, slot, &failed, NameEachFile ? NoticeRemoved : nullptr);
                DeferFlushes(dir->volume, true);
                if (result != kVolumeOk) {
                    std::fprintf(stderr, "zobrel-cli: %s: %s%s%s; what was removed before stays removed\n",
                                 named.c_str(), failed.empty() ? "" : ToHostText(failed).c_str(),
                                 failed.empty() ? "" : ": ", ResultMessage(result));
                    status = kExitFailed;
                    stopped = true;
                    break;
                }
                continue;
            }
            VolumeResult deleted = DeleteEntryWithLongName(dir, slot);
            if (deleted != kVolumeOk) {
                std::fprintf(stderr, "zobrel-cli: %s: %s, not deleted\n", named.c_str(), ResultMessage(deleted));
                status = kExitFailed;
            } else if (NameEachFile) {
                std::printf("removed %s\n", shown.c_str());
            }
        }
        if (stopped) break;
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

static int MakeDirectoryCommand(VolumeFolder* dir, const CliOptions& o)
{
    int rc = OpenRoot(dir, o, true);
    if (rc != kExitOk) return rc;
    int status = kExitOk;
    for (const std::string& path : o.operands) {
        std::string name;
        if (EnterParentOf(dir, o, path, o.parents, &name) != kExitOk) {
            status = kExitFailed;
            continue;
        }
        int slot = FindNamed(dir, path, name);
        if (slot == -2) {
            status = kExitFailed;
            continue;
        }
        if (slot >= 0) {
            bool folder = (ReadDirEntry(dir, slot).attribute & kAttrDirectory) != 0;
            if (o.parents && folder) continue;
            std::fprintf(stderr, "zobrel-cli: %s: %s\n", path.c_str(), ResultMessage(kVolumeExists));
            status = kExitFailed;
            continue;
        }
        EntryNames names;
        if (NamesForComponent(name, path, &names) != kExitOk) {
            status = kExitFailed;
            continue;
        }
        VolumeResult result = MakeDirectoryNamed(dir, names);
        if (result != kVolumeOk) {
            std::fprintf(stderr, "zobrel-cli: %s: %s\n", path.c_str(), ResultMessage(result));
            status = kExitFailed;
        }
    }
    CloseImage(dir->volume);
    return status;
}

static int RemoveDirectoryCommand(VolumeFolder* dir, const CliOptions& o)
{
    int rc = OpenRoot(dir, o, true);
    if (rc != kExitOk) return rc;
    int status = kExitOk;
    for (const std::string& path : o.operands) {
        std::string name;
        if (EnterParentOf(dir, o, path, false, &name) != kExitOk) {
            status = kExitFailed;
            continue;
        }
        int slot = FindNamed(dir, path, name);
        if (slot == -2) {
            status = kExitFailed;
            continue;
        }
        VolumeResult result = slot < 0 ? kVolumeNotFound : RemoveDirectory(dir, slot);
        if (result != kVolumeOk) {
            std::fprintf(stderr, "zobrel-cli: %s: %s\n", path.c_str(), ResultMessage(result));
            status = kExitFailed;
        }
    }
    CloseImage(dir->volume);
    return status;
}

// mv FROM TO: TO naming a folder (or "." or "..") moves FROM into it under
// its own name; otherwise TO's folder must exist and its last component is
// the new name.
static int MoveCommand(VolumeFolder* dir, const CliOptions& o)
{
    int rc = OpenRoot(dir, o, true);
    if (rc != kExitOk) return rc;
    const std::string& from = o.operands[0];
    const std::string& to = o.operands[1];
    std::string name, typed;
    int status = EnterParentOf(dir, o, from, false, &name);
    int slot = status == kExitOk ? FindNamed(dir, from, name) : -1;
    if (slot == -2) {
        CloseImage(dir->volume);
        return kExitFailed;
    }
    int sourceCluster = dir->firstCluster;
    VolumeResult result = kVolumeOk;
    if (status == kExitOk && slot < 0) result = kVolumeNotFound;
    if (status == kExitOk && (name == "." || name == "..")) result = kVolumeRefused;
    std::string ownLongName;
    // As UTF-8, to compare with what the user typed.
    bool hasLongName = status == kExitOk && result == kVolumeOk && LongNameOf(dir, slot, &ownLongName) == 0;
    std::string ownShown =
        status == kExitOk && result == kVolumeOk ? PathText(ToHostText(ShownName(ReadDirEntry(dir, slot)))) : "";
    EntryNames names;
    bool ownNames = true;
    int targetCluster = 0;
    if (status == kExitOk && result == kVolumeOk) {
        bool fromRoot = false;
        if (SplitPath(PathText(to), &fromRoot).empty()) {
            // "/" is the root folder itself.
            LoadDirectory(dir, 0);
            name = ".";
        } else {
            status = EnterParentOf(dir, o, to, false, &name);
            typed = name;
        }
    }
    if (status == kExitOk && result == kVolumeOk) {
        int found = FindNamed(dir, to, name);
        if (found == -2) {
            CloseImage(dir->volume);
            return kExitFailed;
        }
        bool folder = found >= 0 && (ReadDirEntry(dir, found).attribute & kAttrDirectory);
        targetCluster = dir->firstCluster;
        bool itself = targetCluster == sourceCluster && found == slot;
        if (itself && (typed == ownShown || (hasLongName && typed == ownLongName))) {
            // TO is FROM itself, as it is named already.
            CloseImage(dir->volume);
            return kExitOk;
        }
        if (!itself && (name == "." || name == ".." || folder)) {
            EnterFolderByText(dir, name);
            targetCluster = dir->firstCluster;
        } else if (found >= 0 && !itself) {
            result = kVolumeExists;
        } else if (NamesForComponent(typed, to, &names) != kExitOk) {
            CloseImage(dir->volume);
            return kExitFailed;
        } else {
            ownNames = false;
        }
    }
    if (status == kExitOk && result == kVolumeOk) {
        LoadDirectory(dir, sourceCluster);
        result = RenameEntry(dir, slot, targetCluster, ownNames ? nullptr : typed.c_str(), ownNames ? nullptr : &names,
                             false);
    }
    CloseImage(dir->volume);
    if (status != kExitOk) return status;
    if (result != kVolumeOk) {
        std::fprintf(stderr, "zobrel-cli: %s: %s\n", result == kVolumeExists ? to.c_str() : from.c_str(),
                     ResultMessage(result));
        return kExitFailed;
    }
    return kExitOk;
}

static bool IsAttributeFlag(const std::string& a)
{
    return a.size() == 2 && (a[0] == '+' || a[0] == '-') && std::strchr("rhsa", a[1]) != nullptr;
}

static uint8_t AttributeBit(char letter)
{
    switch (letter) {
    case 'r':
        return kAttrReadOnly;
    case 'h':
        return kAttrHidden;
    case 's':
        return kAttrSystem;
    default:
        return kAttrArchive;
    }
}

static int AttributesCommand(VolumeFolder* dir, const CliOptions& o)
{
    uint8_t set = 0, clear = 0;
    std::vector<std::string> paths;
    for (const std::string& a : o.operands) {
        if (IsAttributeFlag(a))
            (a[0] == '+' ? set : clear) |= AttributeBit(a[1]);
        else
            paths.push_back(a);
    }
    if (paths.empty()) return UsageError("missing operand for", "attrib");
    bool changing = set != 0 || clear != 0;
    int rc = OpenRoot(dir, o, changing);
    if (rc != kExitOk) return rc;
    int status = kExitOk;
    for (const std::string& path : paths) {
        std::vector<int> slots;
        if (IsPattern(path)) {
            if (ResolveOperands(dir, path, 0, &slots) != kExitOk) {
                status = kExitFailed;
                continue;
            }
        } else {
            std::string name;
            if (EnterParentOf(dir, o, path, false, &name) != kExitOk) {
                status = kExitFailed;
                continue;
            }
            slots.push_back(FindNamed(dir, path, name));
            if (slots[0] == -2) {
                status = kExitFailed;
                continue;
            }
        }
        for (int slot : slots) {
            std::string named = IsPattern(path) ? EntryPathText(dir, path, slot) : path;
            VolumeResult result = slot < 0 ? kVolumeNotFound : SetEntryAttributes(dir, slot, set, clear);
            if (result != kVolumeOk) {
                std::fprintf(stderr, "zobrel-cli: %s: %s\n", named.c_str(), ResultMessage(result));
                status = kExitFailed;
                continue;
            }
            if (!changing) {
                uint8_t a = ReadDirEntry(dir, slot).attribute;
                std::printf("%c%c%c%c  %s\n", a & kAttrReadOnly ? 'R' : '-', a & kAttrHidden ? 'H' : '-',
                            a & kAttrSystem ? 'S' : '-', a & kAttrArchive ? 'A' : '-', named.c_str());
            }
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
        if (ReadVolumeLabel(dir, label11) == 0 || ReadBootLabel(dir->volume, label11) == 0) std::printf("%s\n", LabelText(label11).c_str());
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

static int CatCommand(VolumeFolder* dir, const CliOptions& o)
{
    int rc = OpenRoot(dir, o, false);
    if (rc != kExitOk) return rc;
    const std::string& path = o.operands[0];
    std::vector<int> slots;
    if (IsPattern(path)) {
        // The files a pattern matches, one after the other, as cat of several files.
        if (ResolveOperands(dir, path, 0, &slots) != kExitOk) {
            CloseImage(dir->volume);
            return kExitFailed;
        }
        slots = TakenByPattern(dir, slots, false);
        if (slots.empty()) {
            CloseImage(dir->volume);
            return NothingToTake(path, "file");
        }
    } else {
        std::string name;
        if (EnterParentOf(dir, o, path, false, &name) != kExitOk) {
            CloseImage(dir->volume);
            return kExitFailed;
        }
        slots.push_back(FindNamed(dir, path, name));
        if (slots[0] == -2) {
            CloseImage(dir->volume);
            return kExitFailed;
        }
    }
    std::vector<uint8_t> bytes;
    std::string unread;
    for (int slot : slots) {
        DirEntry e = ReadDirEntry(dir, slot);
        if (slot < 0 || (e.attribute & (kAttrDirectory | kAttrVolumeLabel))) {
            std::fprintf(stderr, "zobrel-cli: %s: %s\n", path.c_str(), slot < 0 ? "no such entry" : "not a file");
            CloseImage(dir->volume);
            return kExitFailed;
        }
        std::vector<uint8_t> file;
        if (ReadEntryBytes(dir->volume, e, &file) != 0 && unread.empty()) unread = IsPattern(path) ? EntryPathText(dir, path, slot) : path;
        bytes.insert(bytes.end(), file.begin(), file.end());
    }
    CloseImage(dir->volume);
#ifdef _WIN32
    // The bytes as they are: in text mode each LF would go out as CR LF.
    _setmode(_fileno(stdout), _O_BINARY);
#endif
    if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), stdout) != bytes.size()) return kExitFailed;
    if (!unread.empty()) {
        std::fprintf(stderr, "zobrel-cli: %s: the file cannot be read whole\n", unread.c_str());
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
    {"put", PutCommand, nullptr, true, false, false, false, false, false, 1, -1, true},
    {"get", GetCommand, nullptr, true, false, true, false, false, false, 0, -1, true},
    {"rm", RemoveCommand, nullptr, true, false, false, false, false, false, 1, -1, true},
    {"rmlfn", RemoveLongNamesCommand, nullptr, true, false, false, false, false, false, 0, 0},
    {"mkdir", MakeDirectoryCommand, nullptr, false, false, false, false, false, true, 1, -1},
    {"rmdir", RemoveDirectoryCommand, nullptr, false, false, false, false, false, false, 1, -1},
    {"mv", MoveCommand, nullptr, false, false, false, false, false, false, 2, 2},
    {"attrib", AttributesCommand, nullptr, false, false, false, false, false, false, 1, -1},
    {"label", LabelCommand, nullptr, false, false, false, false, false, false, 0, 1},
    {"cat", CatCommand, nullptr, false, false, false, false, false, false, 1, 1},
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
            o.operands.push_back(a);
        } else if (!optionsEnded && a == "-o" && command->takesFolder) {
            if (i + 1 >= argc) return UsageError("-o needs a folder", nullptr);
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
