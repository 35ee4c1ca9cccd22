// zobrel-cli's hold on its image (the lock, opening, -d) and the words its
// lines are made of.
#include "cli/session.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "disk/check.h"
#include "disk/disk_copy.h"
#include "host/host.h"
#include "image/image_file.h"
#include "volume/directory.h"
#include "volume/path.h"
#include "volume/transfer.h"
#include "volume/volume.h"

int UsageError(const char* message, const char* detail)
{
    if (detail)
        std::fprintf(stderr, "zobrel-cli: %s: %s\n", message, detail);
    else
        std::fprintf(stderr, "zobrel-cli: %s\n", message);
    std::fputs("Try 'zobrel-cli --help'.\n", stderr);
    return kExitUsage;
}

// ---- names ---------------------------------------------------------------

std::string ToHostText(const std::string& bytes)
{
    std::vector<char> out(bytes.size() * 4 + 1);
    size_t n = ImageNameToHost(bytes.data(), bytes.size(), out.data(), out.size());
    return std::string(out.data(), n);
}

bool LongNameAsHostText(const std::string& utf8, std::string* text)
{
    std::vector<char> out(utf8.size() * 2 + 1);
    if (Utf8ToHostName(utf8.data(), utf8.size(), out.data(), out.size()) != 0) return false;
    *text = out.data();
    return true;
}

std::string PathText(const std::string& hostPath) { return HostTextToUtf8(hostPath); }

std::string HostTextOf(const std::string& utf8)
{
    std::string text;
    return LongNameAsHostText(utf8, &text) ? text : utf8;
}

std::string ImagePathText(const std::string& image)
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

std::string CurrentFolderPath(VolumeFolder* dir)
{
    std::vector<std::string> names;
    std::string path;
    if (dir->firstCluster != 0 && FolderNamesFromRoot(dir->volume, dir->firstCluster, &names) == kVolumeOk)
        for (const std::string& name : names) path += "/" + ToHostText(name);
    return path.empty() ? "/" : path;
}

// ---- words ---------------------------------------------------------------

const char* ResultMessage(int result)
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
    case kVolumeNameTooLong:
    case kVolumeNameEmpty:
        return NameMessage(result, true);
    case kVolumeReplaceThroughAlias:
    case kVolumeReplaceCutName:
        return "the name is another file's 8.3 name";
    case kVolumeReplaceProtected:
        return "the file is read-only, hidden or system";
    case kVolumeReplaceCopiedIn:
        return "a file of that name was copied in before";
    case kVolumeKeptExisting:
        return "kept";
    case kVolumeHostReadOnly:
        return "is read-only";
    case kVolumeInUse:
        return "in use by another program";
    case kVolumeChainsCross:
        return "entries share clusters (run zobrel-cli check --repair)";
    default:
        return "failed";
    }
}

const char* NameMessage(int reason, bool separators)
{
    switch (reason) {
    case kVolumeNameEmpty:
        return "not a name";
    case kVolumeNameTooLong:
        return "a name longer than 255 characters";
    case kVolumeNameNotInCodePage:
        return "a name code page 932 cannot hold";
    default:
        return separators ? "a name FAT forbids (\"*/:<>?\\| or control characters, or a trailing dot or space)"
                          : "a name FAT forbids (\"*:<>?| or control characters, or a trailing dot or space)";
    }
}

std::string RefusedSourceMessage(const RefusedSource& r)
{
    const std::string& path = r.entryPath;
    switch (r.reason) {
    case kVolumeIsAFolder:
        return "would replace the folder " + path + "; not copied";
    case kVolumeReplaceCutName:
        return "would replace " + path + ", whose 8.3 name this name is cut to; not copied (--force replaces it)";
    case kVolumeReplaceThroughAlias:
        return "would replace " + path + " through its 8.3 alias " + r.alias + "; not copied (--force replaces it)";
    case kVolumeReplaceProtected: {
        std::string what;
        if (r.attribute & kAttrReadOnly) what = "read-only";
        if (r.attribute & kAttrHidden) what += std::string(what.empty() ? "" : ", ") + "hidden";
        if (r.attribute & kAttrSystem) what += std::string(what.empty() ? "" : ", ") + "system";
        return "would replace " + path + ", which is " + what + "; not copied (--force replaces it)";
    }
    case kVolumeReplaceCopiedIn:
        return "would replace " + path + ", copied in before; not copied";
    case kVolumeOk:
    case kVolumeExists:
        return "";
    default:
        // A host folder of put -r says it in fewer words.
        if (r.folder)
            return r.reason == kVolumeNameNotInCodePage ? "a name code page 932 cannot hold"
                                                        : "a name FAT forbids, or no name";
        return NameMessage(r.reason, false);
    }
}

const char* HostTargetMessage(int check)
{
    switch (check) {
    case kVolumeNotAFolder:
        return "is a file on this computer, not a folder; not replaced";
    case kVolumeIsAFolder:
        return "is a folder on this computer; not replaced";
    default:
        return "is read-only; not replaced (--force replaces it)";
    }
}

std::string BootLayoutMessage(const BootLayoutFinding& f)
{
    static const char* const kFieldNames[] = {
        "", "bytes per sector", "sectors per cluster", "reserved sectors", "allocation tables",
        "root entries", "media byte", "sectors per table",
    };
    char text[128];
    switch (f.field) {
    case kBootLayoutUnreadable:
        return "the boot sector cannot be read";
    case kBootLayoutNoBootSector:
        return "the image has no boot sector";
    case kBootLayoutTotalSectors:
        std::snprintf(text, sizeof text, "the boot sector gives %lu sectors, not %lu",
                      static_cast<unsigned long>(f.found), static_cast<unsigned long>(f.wanted));
        return text;
    case kBootLayoutFieldNone:
        return "";
    default:
        std::snprintf(text, sizeof text, "the boot sector gives %lu %s, not %lu", static_cast<unsigned long>(f.found),
                      kFieldNames[f.field], static_cast<unsigned long>(f.wanted));
        return text;
    }
}

std::string DiskFileMessage(const DiskFileWhy& why)
{
    switch (why.fault) {
    case kDiskFaultNone:
        return "";
    case kDiskFaultNoSuchFile:
        return "no such file";
    case kDiskFaultImageUnreadable:
        return "cannot read the image";
    case kDiskFaultFileUnreadable:
        return "cannot read the file";
    case kDiskFaultFarTooLarge:
        return "not a sector-record image (far larger than any)";
    case kDiskFaultBadRecord:
        return "not a sector-record image (record " + std::to_string(why.record) + " names sector " +
               std::to_string(why.sector) + ")";
    case kDiskFaultExists:
        return "already exists";
    case kDiskFaultIsTheImage:
        return "is the image itself";
    case kDiskFaultIsTheFlatImage:
        return "is the flat image itself";
    case kDiskFaultFlatSize:
        return "is " + std::to_string(why.size) + " bytes, not the 737280 of a 720 KB diskette";
    case kDiskFaultFlatLayout:
        return BootLayoutMessage(why.layout);
    case kDiskFaultCannotCreate:
        return "cannot create the file";
    case kDiskFaultCannotReplace:
        return "cannot replace the file";
    case kDiskFaultCannotWrite:
        return "cannot write the file (disk full?)";
    case kDiskFaultLabelEmpty:
        return "the label is empty";
    case kDiskFaultLabelCharacter:
        return "the label holds a character FAT does not allow in labels";
    case kDiskFaultLabelTooLong:
        return "the label is longer than 11 bytes";
    case kDiskFaultLabelLeadingSpace:
        return "the label begins with a space";
    case kDiskFaultCannotCreateBeside:
        return "cannot create " + why.path;
    case kDiskFaultCannotLockBeside:
        return "cannot lock " + why.path;
    case kDiskFaultRepairedUnwritten:
        return "cannot write the repaired image beside it";
    }
    return "";
}

std::string ImageFileMessage(int kind, const ImageFileFacts& facts)
{
    switch (kind) {
    case kImageFileFlat:
        if (facts.diskette)
            return "a flat 737,280-byte diskette image, not a sector-record image: make one of it with "
                   "`zobrel-cli import FLAT IMAGE`";
        return "a flat diskette image of " + std::to_string(facts.size) +
               " bytes, not a sector-record image: `zobrel-cli import FLAT IMAGE` makes one of a 720 KB diskette's";
    case kImageFileEmpty:
        return "an empty file, no volume yet: `zobrel-cli new IMAGE --force` formats one, "
               "`zobrel-cli import --force FLAT IMAGE` takes a flat diskette image";
    case kImageFileNoImage:
        return "not a sector-record image: " + std::to_string(facts.strayRecords) + " of its " +
               std::to_string(facts.records) +
               " records name no sector of a diskette (text, or another format?); a flat diskette image becomes one "
               "with `zobrel-cli import FLAT IMAGE`";
    default:
        return "";
    }
}

const char* PathMessage(int result)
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

// The image as the lines name it: the one OpenAndEnter opened.
static std::string ImageShown;

std::string UnresolvedWhy(VolumeFolder* dir, const std::string& text, int result)
{
    if (result != kVolumeNotFound && result != kVolumeNotAFolder) return PathMessage(result);
    bool fromRoot = false;
    std::vector<std::string> parts = SplitPath(text, &fromRoot);
    if (parts.size() < 2) return PathMessage(result);
    // The folders of the path, without its last name: where their walk stopped.
    std::string before = fromRoot ? "/" : "";
    for (size_t i = 0; i + 1 < parts.size(); ++i) before += parts[i] + "/";
    EntryLocation at;
    size_t stopped = 0;
    int entered = ResolveEntry(dir->volume, nullptr, dir->firstCluster, before, &at, nullptr, &stopped);
    if (entered == kVolumeOk) {
        int folder = 0;
        entered = FolderOfLocation(dir->volume, at, &folder);
        stopped = parts.size() - 2;
    }
    if (entered == kVolumeOk || stopped >= parts.size()) return PathMessage(result);
    std::string name = EscapedText(HostTextOf(parts[stopped]));
    if (entered == kVolumeNotFound) return "no folder '" + name + "' in " + ImageShown;
    if (entered == kVolumeNotAFolder) return "no folder '" + name + "' in " + ImageShown + ": a file has that name";
    return "'" + name + "': " + PathMessage(entered);
}

// ---- the lock and the image ----------------------------------------------

// The lock on the image, held until the command ends.
static HostFileLock ImageLock = {-1};

int LockImageFile(const std::string& path, bool changing, double waitSeconds)
{
    if (HostLockFile(path.c_str(), changing, waitSeconds, &ImageLock) != kVolumeInUse) return kExitOk;
    std::fprintf(stderr, "zobrel-cli: %s: the image is in use by another program\n", path.c_str());
    return kExitFailed;
}

HostFileLock* HeldImageLock()
{
    return &ImageLock;
}

int LockImage(const CliOptions& o, bool changing)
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
        DiskFileWhy unread;
        ImageFileFacts facts;
        ImageFileKind kind = kImageFileRecords;
        if (info.size == static_cast<uint64_t>(kDiskBytes))
            why = "a flat 737,280-byte diskette image: make a sector-record image of it with "
                  "`zobrel-cli import FLAT IMAGE`";
        else if (ReadDamagedRecordImage(path.c_str(), &disk, &unread) == kVolumeOk &&
                 (kind = RecogniseImageFile(path.c_str(), disk, &facts)) != kImageFileRecords)
            why = ImageFileMessage(kind, facts);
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
    BootLayoutFinding finding;
    if (CheckBootLayout(vol, changing, &finding) == kVolumeOk) return kExitOk;
    std::string why = BootLayoutMessage(finding);
    if (vol->image.NextRecordIndex == 0)
        std::fprintf(stderr,
                     "zobrel-cli: %s: an empty file, no volume yet; nothing written "
                     "(zobrel-cli new IMAGE --force formats one)\n",
                     path.c_str());
    else if (finding.field == kBootLayoutNoBootSector)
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

std::string CrossedChainsMessage(int cluster)
{
    return "entries share clusters, or a chain loops (cluster " + std::to_string(cluster) + " is reached twice)";
}

int RefuseCrossedChains(Volume* vol, const std::string& path)
{
    int cluster = 0;
    if (CheckChainsApart(vol, &cluster) != kVolumeChainsCross) return kExitOk;
    std::fprintf(stderr, "zobrel-cli: %s: %s; nothing written (run `zobrel-cli check --repair %s`)\n", path.c_str(),
                 CrossedChainsMessage(cluster).c_str(), path.c_str());
    return kExitFailed;
}

int OpenAndEnter(VolumeFolder* dir, const CliOptions& o, std::string* shownPath, bool changing)
{
    if (changing && HostFileIsReadOnly(o.image.c_str())) {
        std::fprintf(stderr, "zobrel-cli: %s: the image is read-only\n", o.image.c_str());
        return kExitFailed;
    }
    ImageShown = o.image;
    if (LockImage(o, changing) != kExitOk) return kExitFailed;
    ReadBothTableCopies(dir->volume, true);
    if ((changing ? OpenImage(dir->volume, o.image.c_str()) : OpenImageReadOnly(dir->volume, o.image.c_str())) != 0) {
        PrintImageOpenFailure(o.image, &dir->volume->image);
        return kExitFailed;
    }
    if (RefuseOtherLayout(dir->volume, o.image, changing) != kExitOk) return kExitFailed;
    if (changing && RefuseCrossedChains(dir->volume, o.image) != kExitOk) return kExitFailed;
    EntryLocation at;
    int folder = 0;
    int entered = ResolveEntry(dir->volume, nullptr, 0, PathText(o.directory), &at);
    if (entered == kVolumeOk) entered = FolderOfLocation(dir->volume, at, &folder);
    if (entered != kVolumeOk) {
        if (entered == kVolumeAmbiguous)
            std::fprintf(stderr, "zobrel-cli: %s: %s: %s\n", o.image.c_str(), o.directory.c_str(),
                         PathMessage(entered));
        else
            std::fprintf(stderr, "zobrel-cli: %s: no directory '%s' in the image\n", o.image.c_str(),
                         o.directory.c_str());
        return kExitFailed;
    }
    if (folder != dir->firstCluster) LoadDirectory(dir, folder);
    if (dir->DirectoryBuffer == nullptr) {
        std::fprintf(stderr, "zobrel-cli: %s: %s\n", o.image.c_str(), ResultMessage(kVolumeNoMemory));
        return kExitFailed;
    }
    *shownPath = CurrentFolderPath(dir);
    return kExitOk;
}

int OpenRoot(VolumeFolder* dir, const CliOptions& o, bool changing)
{
    CliOptions atRoot = o;
    atRoot.directory.clear();
    std::string shownPath;
    return OpenAndEnter(dir, atRoot, &shownPath, changing);
}

// ---- -v: each file copied or removed, one line on standard output ------

// Where a tree walk began: the image folder as the lines show it.
static std::string NoticeBase;

void SetNoticeBase(const std::string& base)
{
    NoticeBase = base;
}

// A tree walk's image path ("A/B/") as host text after NoticeBase.
static std::string NoticePath(const std::string& image)
{
    return NoticeBase + ImagePathText(image);
}

void NoticeRemoved(const std::string& image, const std::string&)
{
    std::printf("removed %s\n", NoticePath(image).c_str());
}

void NoticeCopiedOut(const std::string& image, const std::string& host)
{
    std::printf("%s -> %s\n", NoticePath(image).c_str(), host.c_str());
}

void NoticeCopiedIn(const std::string& image, const std::string& host)
{
    std::printf("%s -> %s\n", host.c_str(), NoticePath(image).c_str());
}

