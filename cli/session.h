// A command's time with its image: the lock, opening and entering -d, and
// the words every line of zobrel-cli is made of. Each command file and the
// mount include this; none calls back into main.cpp.
#pragma once

#include <string>
#include <vector>

#include "cli/cli.h"
#include "host/host.h"

struct BootLayoutFinding;
struct GeometryFinding;
struct CheckFinding;
struct DiskFileWhy;
struct ImageFile;
struct ImageFileFacts;
struct RefusedSource;
struct RepairDone;
struct Volume;
struct VolumeFolder;

// ---- the lock and the image ----------------------------------------------

// Another program's changes and ours never cross: a changing command holds
// the image alone, reading ones share it, each until it ends; a file that is
// not there yet is not locked. Exit code; the "in use" line is printed.
int LockImageFile(const std::string& path, bool changing, double waitSeconds);
// LockImageFile of the command's image, waiting as --wait says.
int LockImage(const CliOptions& o, bool changing);
// The lock LockImageFile took, for a command that puts a new file in the
// image's place and moves the lock to it.
HostFileLock* HeldImageLock();

// Says in one line why the image at path could not be opened: missing, a
// folder, not readable, a flat diskette image, a geometry not settled, or
// records that break the format.
void PrintImageOpenFailure(const std::string& path, Volume* vol);
// The geometry --geometry names (null: none), taken by every open after.
struct StandardGeometry;
void NameGeometry(const StandardGeometry* geometry);
const StandardGeometry* GeometryNamed();
// The first size name of every standard geometry, comma-separated: "160, 180, ...".
std::string GeometrySizeList();
// The settings zobrel-cli and the mount open images with: both table
// copies read, the geometry the image's own (or the one --geometry names).
void OpenImagesAsTheyAre(Volume* vol);
// Refuses, in one line with a hint, to change an open image whose geometry
// its boot sector did not give (CheckGeometryWritable). Exit code.
int RefuseUnwritableGeometry(Volume* vol, const std::string& path, bool changing);
// Why a volume whose chains cross (CheckChainsApart) is not changed, without
// the hint: the cluster reached twice.
std::string CrossedChainsMessage(int cluster);
// Refuses, in one line with the hint of check --repair, to change a volume
// whose chains cross. Exit code.
int RefuseCrossedChains(Volume* vol, const std::string& path);

// Locks and opens the image (for reading only unless changing) and walks
// into -d; shownPath gets "/A/B". Exit code; on failure the line is printed.
// What is left open is closed by the dispatcher when the command returns.
int OpenAndEnter(VolumeFolder* dir, const CliOptions& o, std::string* shownPath, bool changing);
// OpenAndEnter with the root current, whatever -d says. Exit code.
int OpenRoot(VolumeFolder* dir, const CliOptions& o, bool changing);

// ---- words ----------------------------------------------------------------

// The core's results in this program's words: the one table of them.
const char* ResultMessage(int result);
// Why a name cannot be stored (MakeExactEntryNames's or HostNameAllowed's
// reason); separators: the signs listed include / and \, as for a path's part.
const char* NameMessage(int reason, bool separators);
// Why a source of put was left out, for one line "SOURCE: <this>": the
// entry it would replace by its full path and what is wrong, or what is
// wrong with its name.
std::string RefusedSourceMessage(const RefusedSource& refused);
// Why get does not write a host file: CheckHostTarget's refusal.
const char* HostTargetMessage(int check);
// Why a boot sector keeps the volume from being read or changed: the field
// that differs and its values, or that there is none (CheckBootLayout).
std::string BootLayoutMessage(const BootLayoutFinding& finding);
// What a geometry finding says: the field of the boot sector that makes no
// sense and its value, no boot sector, or no geometry settled.
std::string GeometryMessage(const GeometryFinding& finding);
// Why a whole-file operation stopped (new, export, import, the backup and
// the repaired image, a label), without the hint of what gets past it.
std::string DiskFileMessage(const DiskFileWhy& why);
// What check found, as check and check --repair say it: the finding's
// values in words, without where it is or its kind.
std::string CheckFindingMessage(const CheckFinding& finding);
// What check --repair did about a finding; "" when nothing could be done.
std::string RepairDoneMessage(const RepairDone& done);
// What a file that is no sector-record image is, and what makes one of it:
// kind and facts as RecogniseImageFile gives them.
std::string ImageFileMessage(int kind, const ImageFileFacts& facts);
// Why a path typed by the user leads nowhere: the path's own words where
// the table's would mislead.
const char* PathMessage(int result);
// Why a path from the current directory leads nowhere, naming the folder on
// the way that is missing or is a file. The current directory stays.
std::string UnresolvedWhy(VolumeFolder* dir, const std::string& text, int result);

// Wrong usage: one line, and where to look. kExitUsage.
int UsageError(const char* message, const char* detail);

// A path typed on the command line as UTF-8, the text the core's paths are.
std::string PathText(const std::string& hostPath);
// Image bytes (code page 932) as host text.
std::string ToHostText(const std::string& bytes);
// A long name (UTF-8) as host text. False when the host's text cannot hold
// it (on Windows, a character code page 932 has not): the 8.3 name stands.
bool LongNameAsHostText(const std::string& utf8, std::string* text);
// Host text of UTF-8 (a path component), for messages; the UTF-8 itself where the host cannot show it.
std::string HostTextOf(const std::string& utf8);
// A path of shown names inside the image ("A/B.TXT", code page 932) as host text, name by name.
std::string ImagePathText(const std::string& image);
// The current directory's path from the root as a listing shows it ("/A/B").
std::string CurrentFolderPath(VolumeFolder* dir);

// A JSON string literal of text: quotes, backslashes and control bytes escaped.
inline std::string JsonString(const std::string& text)
{
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            static const char hex[] = "0123456789abcdef";
            out += "\\u00";
            out += hex[c >> 4];
            out += hex[c & 15];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

// A name or path for a line the user reads: control bytes and DEL as \xNN,
// so that a name from an image or a host folder cannot end the line, move
// the cursor or restyle the terminal. Every byte from 0x20 on stays as it is.
inline std::string EscapedText(const std::string& text)
{
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        if (c < 0x20 || c == 0x7F) {
            out += "\\x";
            out += hex[c >> 4];
            out += hex[c & 15];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

// A JSON string literal of host text (a path or name as the host gives it):
// JSON is UTF-8 on every host, the host's text need not be.
inline std::string JsonHostString(const std::string& text) { return JsonString(HostTextToUtf8(text)); }

// ---- -v: each file copied or removed, one line on standard output ------

// Where a tree walk begins, for its notices: the image folder as the lines show it.
void SetNoticeBase(const std::string& base);
// The notices of a tree walk (TreeNotice): image is the path below the base.
void NoticeRemoved(const std::string& image, const std::string& host);
void NoticeCopiedOut(const std::string& image, const std::string& host);
void NoticeCopiedIn(const std::string& image, const std::string& host);
