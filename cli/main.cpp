// zobrel-cli: the volume operations from the command line. This file reads
// the arguments and hands them to the command's handler: listing.cpp (ls,
// info, cat), copying.cpp (put, get), editing.cpp (rm, mkdir, rmdir, mv,
// attrib, label, rmlfn), image_tools.cpp (new, export, import, check) and
// mount.cpp, each on session.cpp's opening and operands.cpp's loop.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "cli/copying.h"
#include "cli/editing.h"
#include "cli/image_tools.h"
#include "cli/listing.h"
#include "cli/session.h"
#ifdef ZOBREL_MOUNT
#include "cli/mount.h"
#endif
#include "image/diagnostics.h"
#include "image/image_file.h"
#include "volume/volume.h"
#include "zobrel_version.h"

// Doubles as the data behind the per-command help: CommandUsage cuts a command's lines out of it
// by layout alone. Between "Commands:" and the first blank line, a synopsis has an indent of
// exactly two spaces and the lines that go on from it have four or more. A blank line put inside
// that part would hide the commands after it from help COMMAND. The mount lines stand under the
// same #ifdef as the mount row of kCommands, so help and table agree in either build.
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
    "  new IMAGE [-f SIZE] [--format KIND] [-l LABEL] [--force]\n"
    "                                  create the image of a freshly formatted diskette:\n"
    "                                  SIZE 160, 180, 320, 360, 640, 720 (the default),\n"
    "                                  1200, 1232 (PC-98 2HD), 1440, dmf, 2880 (an existing\n"
    "                                  file only with --force); KIND records, flat, fdi or\n"
    "                                  d88, else by the name: .img .ima .flp .vfd .hdm .xdf\n"
    "                                  flat, .fdi FDI, .d88 .d77 .88d .d98 D88, any other a\n"
    "                                  sector-record image\n"
    "  convert IMAGE OUT [--format KIND] [--force]\n"
    "                                  write the diskette of IMAGE (any container) as OUT in\n"
    "                                  the container KIND or OUT's name asks for, as new\n"
    "                                  does (an existing OUT only with --force)\n"
    "  export IMAGE FLAT [--force]     write the flat diskette (737,280 bytes for 720 KB),\n"
    "                                  absent sectors as zeros (an existing FLAT only with\n"
    "                                  --force)\n"
    "  import FLAT IMAGE [--force]     make an image from a flat diskette of any standard\n"
    "                                  size, its geometry from its boot sector (else its\n"
    "                                  media byte and size); --force takes another size\n"
    "                                  (cut or padded to the boot sector's geometry, else\n"
    "                                  720 KB) or parameter block, or replaces IMAGE\n"
    "  check IMAGE [--json]            check the volume without changing it; exit 1 when\n"
    "                                  anything is found\n"
    "  check IMAGE --repair [--salvage] [--no-backup]\n"
    "                                  repair what check finds, after copying IMAGE to\n"
    "                                  IMAGE.bak; --salvage keeps lost chains as\n"
    "                                  FILEnnnn.CHK; exit 0 nothing to repair, 1 repaired,\n"
    "                                  3 damage left\n"
    "  help [COMMAND]                  show the usage of COMMAND, or all of this text\n"
#ifdef ZOBREL_MOUNT
    "  mount IMAGE DIR [-o OPTION,...] [-f]\n"
    "                                  the image as the folder DIR, for every program\n"
    "                                  (FUSE); -f: stay in the foreground; unmount with\n"
    "                                  fusermount3 -u DIR. Options: ro; nosync (as\n"
    "                                  --no-sync); as Linux vfat: uid=N, gid=N (the owner\n"
    "                                  shown), umask=, fmask=, dmask= (octal, default the\n"
    "                                  umask), showexec (x only for EXE, COM, BAT), quiet\n"
    "                                  (chown/chmod that cannot be kept succeed),\n"
    "                                  allow_other (on by default for root)\n"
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
    "  --geometry SIZE read an image whose boot sector gives no geometry as the\n"
    "                  standard diskette SIZE (as new -f); for reading only\n"
    "  --help          show this help (after a command: that command's usage)\n"
    "  --version       show the version\n"
    "\n"
    "Exit status: 0 success, 1 the image cannot be opened or is bad, a name is not\n"
    "found, or an operation failed, 2 wrong usage, 3 check --repair left damage.\n";

// The lines of the usage text that belong to command: its synopses with the
// lines that go on from them. Empty for a name that is no command.
static std::string CommandUsage(const std::string& command)
{
    // A copy as std::string, for find and substr; the text is short and this runs at most once in
    // a process.
    std::string usage = kUsage, out;
    size_t start = usage.find("Commands:\n");
    // This finds the line feed that ends the last command line, just before the blank line. The
    // last line starts before it and is still read; the next start is end + 1, which stops the
    // loop.
    size_t end = usage.find("\n\n", start);
    bool inside = false;
    for (size_t at = usage.find('\n', start) + 1; at < end;) {
        // Each line is taken with its line feed, so the pieces can be joined as they are.
        size_t next = usage.find('\n', at) + 1;
        std::string line = usage.substr(at, next - at);
        // A synopsis stands at an indent of two; what goes on from it, deeper.
        if (line.compare(0, 4, "    ") != 0) inside = line.compare(2, command.size() + 1, command + " ") == 0;
        // The flag holds from one synopsis to the next, so deeper lines follow the decision made
        // at their synopsis. The space compared after the name keeps "rm" from taking in rmlfn and
        // rmdir. A command with two synopses, such as put or check, gets both blocks, in the order
        // of the text.
        if (inside) out += line;
        at = next;
    }
    // Empty when no synopsis matched, which HelpCommand takes as its sign of an unknown command.
    return out;
}

// help [COMMAND]: the whole usage text, or one command's lines of it.
static int HelpCommand(int argc, char** argv)
{
    // argc and argv here are only what follows the word help, so argv[0] is the command asked
    // about, not the program.
    if (argc == 0) {
        std::fputs(kUsage, stdout);
        return kExitOk;
    }
    // Two words or more leave the text empty on purpose, so that they end in the same error branch
    // as an unknown name. The message then shows argv[1], the first word too many; with one word
    // it shows that word.
    std::string usage = argc == 1 ? CommandUsage(argv[0]) : "";
    if (usage.empty()) {
        std::fprintf(stderr, "zobrel-cli: %s: %s\n", argc == 1 ? argv[0] : argv[1],
                     argc == 1 ? "no such command" : "help takes one command");
        // Errors go to standard error with the wrong-usage code, while help that was asked for
        // goes to standard output with success, so that it can be piped.
        std::fputs("Try 'zobrel-cli help'.\n", stderr);
        return kExitUsage;
    }
    std::fputs(usage.c_str(), stdout);
    return kExitOk;
}

// ---- command line --------------------------------------------------------

// +r, -r, +h, -h, +s, -s, +a, -a; the letters in either case, as DOS's ATTRIB takes them.
static bool IsAttributeFlag(const std::string& a)
{
    // The size test has to come first: it guards a[1], and strchr would also find the terminating
    // zero if it were asked for one. An argument made from argv holds no zero byte, so with two
    // characters a[1] is a real one.
    return a.size() == 2 && (a[0] == '+' || a[0] == '-') && std::strchr("rhsaRHSA", a[1]) != nullptr;
}

// "+x" of a letter that is no attribute.
static bool IsUnknownAttribute(const std::string& a)
{
    // Only the plus sign is judged here, because a word such as "-v" may be an option; main looks
    // at the minus forms itself, after the options have had their turn. Without this test "+x"
    // would pass as an image or a path, since it does not start with a dash.
    return a.size() == 2 && a[0] == '+' && !IsAttributeFlag(a);
}

#ifdef ZOBREL_MOUNT
// Runs as a file command, so main opens no volume for it. The option words arrive in o.folder,
// because -o is read by the same branch for put, get and mount.
static int MountCommand(const CliOptions& o)
{
    // -o takes ro, nosync and vfat's options of owners and modes, as in
    // "-o ro,nosync" or "-o uid=1000,umask=022".
    MountOptions options = DefaultMountOptions();
    // The bound is <= so that an empty word after a final comma is looked at too: for "ro," the
    // second round starts at 3, the size, where substr still gives an empty string. With no -o at
    // all the loop is skipped and the defaults stand.
    for (size_t at = 0; at <= o.folder.size() && !o.folder.empty();) {
        // For "ro,nosync" the comma is at 2, so the first word is the 2 characters from 0; the
        // next round starts at 3, finds no comma and takes the rest.
        size_t comma = o.folder.find(',', at);
        std::string word = o.folder.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
        if (word == "ro")
            options.readOnly = true;
        else if (word == "nosync")
            ImageSyncWhenWriting(false);
        else if (!TakeMountOption(word, &options))
            return UsageError("mount takes -o ro, nosync, uid=, gid=, umask=, fmask=, dmask=, showexec, quiet "
                              "and allow_other only, not",
                              o.folder.c_str());
        // This test must come before the step below: npos + 1 wraps to 0 and the loop would start
        // over.
        if (comma == std::string::npos) break;
        at = comma + 1;
    }
    // Held as long as the image is mounted: the serving process keeps it.
    if (LockImage(o, !options.readOnly) != kExitOk) return kExitFailed;
    // The one operand is the folder to mount on; main has checked that there is exactly one. The
    // options go along complete, since a refused word has already ended the command above.
    return MountImage(o.image, o.operands[0], options, o.foreground);
}
#endif

// One row of the command table: which handler runs, which options the parser lets through and how
// many operands may follow the image. A row sets exactly one of run and runOnFile and leaves the
// other null; main picks the handler by testing run, and closes the volume only for that kind.
struct CommandInfo {
    const char* name;
    int (*run)(VolumeFolder* dir, const CliOptions&);  // a command on the image's volume
    int (*runOnFile)(const CliOptions&);             // or one on the image file as a whole
    bool takesDirectory;
    bool takesJson;
    // Lets -o through. The value lands in CliOptions::folder whatever it means to the command: a
    // file name for put, a folder or "-" for get, a list of options for mount.
    bool takesFolder;
    bool takesLabel;
    bool takesForce;
    bool takesParents;  // -p
    // Operands are counted without the image, which is the first plain argument. So mv has a
    // minimum of 2 for FROM and TO, and import has 1, as its FLAT stands in the image's place and
    // IMAGE is the operand.
    int minOperands;
    int maxOperands;   // -1: any number
    // The default lets rows that do not take -r end after the operand counts.
    bool takesRecursive = false;  // -r
};

// The values are matched to the fields by position, and most are plain bools, so a field added in
// the middle of CommandInfo shifts every row without an error from the compiler where the types
// still fit. A new command also needs its synopsis in kUsage, since help reads that text and not
// this table. Options that belong to one command only are not columns here; main tests the
// handler's address for them.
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
    {"convert", nullptr, ConvertCommand, false, false, false, false, true, false, 1, 1},
    {"import", nullptr, ImportCommand, false, false, false, false, true, false, 1, 1},
    {"check", nullptr, CheckCommand, false, true, false, false, false, false, 0, 0},
#ifdef ZOBREL_MOUNT
    {"mount", nullptr, MountCommand, false, false, true, false, false, false, 1, 1},
#endif
};

// The seconds after --wait at argv[i]. 0 read, 1 none or not a number.
static int ParseWait(int argc, char** argv, int i, double* seconds)
{
    // The value is the next argument, read but not stepped over: after a 0 the caller must advance
    // i itself, or the number would be taken as the next argument.
    if (i + 1 >= argc) return 1;
    char* end = nullptr;
    double value = std::strtod(argv[i + 1], &end);
    // An empty argument leaves end where it began, and "5s" leaves it on the s; both are refused.
    // Writing !(value >= 0) instead of value < 0 also turns away "nan", which strtod accepts and
    // for which every such comparison is false. The upper bound is one day in seconds and stops
    // "inf" as well. On refusal the caller's value stays as it was.
    if (end == argv[i + 1] || *end != '\0' || !(value >= 0) || value > 86400) return 1;
    *seconds = value;
    return 0;
}

// The geometry named after --geometry at argv[i], for every image opened
// after. 0 named; 1 none or no standard one, said on standard error.
static int NameGeometryOption(int argc, char** argv, int i)
{
    // A missing argument and an unknown size both end as null, so one message with the list of
    // sizes serves for the two.
    const StandardGeometry* named = i + 1 < argc ? StandardGeometryNamed(argv[i + 1]) : nullptr;
    if (named == nullptr) {
        std::fprintf(stderr, "zobrel-cli: --geometry needs a diskette size: %s\n", GeometrySizeList().c_str());
        std::fputs("Try 'zobrel-cli --help'.\n", stderr);
        return 1;
    }
    // The choice is kept outside CliOptions, so it has to be made while the arguments are read,
    // before a handler opens an image.
    NameGeometry(named);
    return 0;
}

// The core's own lines, shown tagged with -v only: the commands print their own reasons.
static void CoreLine(const char* line, bool)
{
    // The flag is read at each call, so -v works from the moment it is parsed, before or after the
    // command's name. No line feed is added here.
    if (ShowProgressLines) std::fprintf(stderr, "zobrel-cli: %s", line);
}

// Reads the line in two passes: the options before the command's name, then those after it, which
// depend on the command's row. Then it checks the operand counts, runs the one handler, and closes
// the volume. Wrong usage returns before a volume is set up, so it touches no image.
int main(int argc, char** argv)
{
    ShowProgressLines = false;
    // Set before any argument is read, so that the core has its sink by the time a handler runs.
    SetDiagnosticSink(CoreLine);
    double globalWait = 5;
    bool verbose = false;
    int i = 1;
    // Stops at the first argument without a leading dash, which is the command. An empty argument
    // stops it too and is then reported as an unknown command.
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
            verbose = true;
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
        if (a == "--geometry") {
            if (NameGeometryOption(argc, argv, i) != 0) return kExitUsage;
            ++i;
            continue;
        }
        return UsageError("unknown option", argv[i]);
    }
    if (i >= argc) return UsageError("no command given", nullptr);
    // Handled ahead of the table because it needs neither an image nor a volume; it gets only the
    // arguments after the word help.
    if (std::strcmp(argv[i], "help") == 0) return HelpCommand(argc - i - 1, argv + i + 1);
    const CommandInfo* command = nullptr;
    // The names in the table differ, so at most one row matches. The pointer leads into the static
    // table and stays valid to the end of main.
    for (const CommandInfo& c : kCommands)
        if (std::strcmp(c.name, argv[i]) == 0) command = &c;
    if (command == nullptr) return UsageError("unknown command", argv[i]);

    CliOptions o;
    o.command = argv[i++];
    o.haveDirectory = false;
    o.verbose = verbose;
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
    // A --wait before the command is the starting value, and one after it wins: with "--wait 10 ls
    // IMAGE --wait 0" the command does not wait.
    o.waitSeconds = globalWait;
    bool optionsEnded = false;
    // The branches are tried from the top and the first that fits takes the argument, so their
    // order is part of the grammar: attrib's flags before help, options with a meaning before the
    // unknown ones, plain arguments last.
    for (; i < argc; ++i) {
        std::string a = argv[i];
        if (!optionsEnded && a == "--") {
            // The first "--" is dropped and turns off every option test below, so names with a
            // leading dash can follow. A second "--" is then a plain argument, and so is "+r" for
            // attrib.
            optionsEnded = true;
        } else if (!optionsEnded && command->run == AttributesCommand && IsAttributeFlag(a)) {
            // attrib's -h clears the hidden bit; --help still asks for help.
            o.attributes.push_back(a);
        } else if (!optionsEnded && (a == "--help" || a == "-h")) {
            std::fputs(CommandUsage(command->name).c_str(), stdout);
            return kExitOk;
        } else if (!optionsEnded && a == "-v") {
            ShowProgressLines = true;
            o.verbose = true;
        } else if (!optionsEnded && a == "--wait") {
            if (ParseWait(argc, argv, i, &o.waitSeconds) != 0) return UsageError("--wait needs a number of seconds", nullptr);
            ++i;
        } else if (!optionsEnded && a == "--no-sync") {
            ImageSyncWhenWriting(false);
        } else if (!optionsEnded && a == "--geometry") {
            if (NameGeometryOption(argc, argv, i) != 0) return kExitUsage;
            ++i;
        } else if (!optionsEnded && a == "--json" && command->takesJson) {
            // The row's flag is part of the condition, here and below. An option that the command
            // does not take fits no branch and falls through to "unknown option", rather than
            // being ignored.
            o.json = true;
        } else if (!optionsEnded && a == "-d" && command->takesDirectory) {
            if (i + 1 >= argc) return UsageError("-d needs a directory", nullptr);
            // The next argument is taken whatever it looks like, even with a leading dash, and ++i
            // keeps the loop from reading it again. haveDirectory is noted apart, so an empty DIR
            // can be told from none given.
            o.directory = argv[++i];
            o.haveDirectory = true;
        } else if (!optionsEnded && a == "-l" && command->takesLabel) {
            if (i + 1 >= argc) return UsageError("-l needs a label", nullptr);
            o.label = argv[++i];
        } else if (!optionsEnded && a == "--format" &&
                   (command->runOnFile == NewCommand || command->runOnFile == ConvertCommand)) {
            if (i + 1 >= argc) return UsageError("--format needs a container: records, flat, fdi, d88", nullptr);
            o.container = argv[++i];
        } else if (!optionsEnded && a == "-f" && command->runOnFile == NewCommand) {
            // The letter f depends on the command: a diskette size with a value for new, force for
            // rm, the foreground for mount. The test of the handler keeps these apart.
            if (i + 1 >= argc) return UsageError("-f needs a diskette size", nullptr);
            o.format = argv[++i];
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
            // The same field as -r sets, but the row of ls does not allow -r, so "ls -r" is
            // refused as an unknown option.
            o.recursive = true;
        } else if (!optionsEnded && command->run == AttributesCommand && IsAttributeFlag(a)) {
            o.attributes.push_back(a);
        } else if (!optionsEnded && command->run == AttributesCommand && (IsUnknownAttribute(a) || (a.size() == 2 && a[0] == '-'))) {
            // Reached by a two-character word with a dash only when no branch above took it, so -v
            // still works with attrib. The word itself is passed as the message and the
            // explanation as its detail, the other way round from the other calls.
            return UsageError(argv[i], "unknown attribute (attrib takes +r -r +h -h +s -s +a -a, in either case)");
        } else if (!optionsEnded && a == "-o" && command->takesFolder) {
            if (i + 1 >= argc) return UsageError(command->run == PutCommand ? "-o needs a name" : "-o needs a folder", nullptr);
            o.folder = argv[++i];
        } else if (!optionsEnded && a.size() > 1 && a[0] == '-') {
            // The size test lets a single "-" through as a plain argument, which put needs for
            // standard input.
            return UsageError("unknown option", argv[i]);
        } else if (o.image.empty()) {
            // The first plain argument is the image, wherever it stands among the options; the
            // ones after it are operands in the order given.
            o.image = a;
        } else {
            o.operands.push_back(a);
        }
    }
    if (o.image.empty()) return UsageError("no image given", nullptr);
    int count = static_cast<int>(o.operands.size());
    if (count < command->minOperands) return UsageError("missing operand for", command->name);
    // A maximum of -1 means no limit, so the sign is tested before the comparison; otherwise any
    // count would be above it.
    if (command->maxOperands >= 0 && count > command->maxOperands)
        return UsageError("too many operands for", command->name);
    // The image the command works on: a volume of its own, for the command's life.
    static Volume volume;
    // Has to come before the handler runs and before dir->volume is used below, and it is done for
    // file commands too, because the check after the command looks at this volume's image in
    // either case.
    InitVolume(&volume);
    VolumeFolder* dir = &volume.folder;
    // Exactly one of the two pointers is set in each row, so testing run is enough. cat has
    // already closed the image by itself when it returns from writing, and the close below then
    // runs a second time.
    int result = command->run != nullptr ? command->run(dir, o) : command->runOnFile(o);
    // What the command left open; closing writes nothing but a batch left open.
    if (command->run != nullptr) CloseImage(dir->volume);
    // The lock keeps out the programs that take it; a program that takes none
    // can still have written the image since it was read.
    if (result != kExitOk && ImageChangedElsewhere(&dir->volume->image))
        std::fprintf(stderr, "zobrel-cli: %s: the image was changed by another program\n", o.image.c_str());
    // The command's own code is returned unchanged; the message about another program only adds a
    // likely reason to a failure.
    return result;
}
