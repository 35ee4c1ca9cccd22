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
#include "disk/repair.h"
#include "host/host.h"
#include "image/image_file.h"
#include "volume/directory.h"
#include "volume/path.h"
#include "volume/transfer.h"
#include "volume/volume.h"

// Takes a command from its options to a locked, opened image with a current folder, and turns
// result codes and findings into the words its lines are made of. OpenAndEnter is the way in: it
// locks, opens, refuses images that cannot be changed safely, then walks to the -d folder;
// OpenRoot is the same without -d. The message functions only return text, while the functions
// that refuse print their own line on standard error and return an exit code. State shared between
// calls lies in statics: ImageShown, ImageLock, NamedGeometry and NoticeBase. So NameGeometry has
// to run before OpenAndEnter, OpenAndEnter before UnresolvedWhy, and SetNoticeBase before the
// Notice functions.
int UsageError(const char* message, const char* detail)
{
    // A null detail drops the second colon and the detail; the hint and kExitUsage follow either
    // way, so a caller can return this call's result directly.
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
    // Room for four bytes of host text per image byte, plus one: an 11-byte name gets 45. An empty
    // name still gets one byte, so out.data() points at real storage. The string is then built
    // from the returned length, not by looking for a terminator.
    std::vector<char> out(bytes.size() * 4 + 1);
    size_t n = ImageNameToHost(bytes.data(), bytes.size(), out.data(), out.size());
    return std::string(out.data(), n);
}

// Works in a buffer and assigns *text only after the conversion succeeded, so on false the
// caller's string is as it was. Two bytes are set aside per UTF-8 byte, plus one for the
// terminator that the assignment from out.data() reads up to.
bool LongNameAsHostText(const std::string& utf8, std::string* text)
{
    std::vector<char> out(utf8.size() * 2 + 1);
    if (Utf8ToHostName(utf8.data(), utf8.size(), out.data(), out.size()) != 0) return false;
    *text = out.data();
    return true;
}

std::string PathText(const std::string& hostPath) { return HostTextToUtf8(hostPath); }

// Cannot fail: a name the host's text cannot hold comes back as its UTF-8 bytes. That suits lines
// to be printed; code that must know whether the conversion worked calls LongNameAsHostText.
std::string HostTextOf(const std::string& utf8)
{
    std::string text;
    return LongNameAsHostText(utf8, &text) ? text : utf8;
}

// Converts one name at a time and puts the separators back itself, so ToHostText sees names
// without any '/'. Splitting on the byte is sound in code page 932, where '/' does not occur as
// the second byte of a character.
std::string ImagePathText(const std::string& image)
{
    std::string text;
    size_t at = 0;
    while (at < image.size()) {
        // For "A/B/" the finds give 1 and 3, so "A/" and "B/" are added, at becomes 4 and the loop
        // ends: the trailing separator is kept. For "A/B" the second find fails, slash becomes the
        // size 3, and "B" is added without a separator.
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
    // First cluster 0 is the root, which needs no walk. A walk that fails adds no names either, so
    // path stays empty and the folder is shown as "/".
    if (dir->firstCluster != 0 && FolderNamesFromRoot(dir->volume, dir->firstCluster, &names) == kVolumeOk)
        for (const std::string& name : names) path += "/" + ToHostText(name);
    return path.empty() ? "/" : path;
}

// ---- words ---------------------------------------------------------------

const char* ResultMessage(int result)
{
    // The texts are string literals, so the pointer stays valid and is not to be freed. They speak
    // of a result in general; PathMessage gives two of the codes other words where a path was
    // being resolved, and a code without a case here reads "failed".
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
        // The second argument makes no difference here: NameMessage answers both of these codes
        // before it looks at separators.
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

// An empty result means there is nothing to report for this source. The texts that end in "--force
// replaces it" are the ones for a cut name, an alias and a protected file; a folder in the way and
// a file copied in before offer no such way out.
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
        // Builds a list from the attribute bits, adding a comma only when something stands before
        // it: read-only and system together give "read-only, system", hidden alone gives "hidden".
        if (r.attribute & kAttrReadOnly) what = "read-only";
        if (r.attribute & kAttrHidden) what += std::string(what.empty() ? "" : ", ") + "hidden";
        if (r.attribute & kAttrSystem) what += std::string(what.empty() ? "" : ", ") + "system";
        return "would replace " + path + ", which is " + what + "; not copied (--force replaces it)";
    }
    case kVolumeReplaceCopiedIn:
        return "would replace " + path + ", copied in before; not copied";
    case kVolumeOk:
    // Neither code is a refusal with words of its own, so both give the empty string.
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

// The default takes in every check that is not one of the two folder clashes, success included, so
// call this only once a target has been refused.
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
    // Indexed by the value of f.field, so the order here has to follow the kBootLayout
    // enumerators: index 2 is sectors per cluster, index 7 sectors per table. The empty first
    // entry keeps the indexes in step.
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
        // A field that reaches this line is used as an index without a range check. A new
        // kBootLayout value therefore needs either a case above or a name at its place in the
        // table.
        std::snprintf(text, sizeof text, "the boot sector gives %lu %s, not %lu", static_cast<unsigned long>(f.found),
                      kFieldNames[f.field], static_cast<unsigned long>(f.wanted));
        return text;
    }
}

// Most texts carry one number, f.found, and the parentheses tell what would have been accepted. An
// empty string means no finding; a field without a case ends there too, through the return after
// the switch.
std::string GeometryMessage(const GeometryFinding& f)
{
    unsigned long n = f.found;
    char text[160];
    switch (f.field) {
    case kGeometryFieldNone:
        return "";
    case kGeometryNoBootSector:
        return "the image has no boot sector";
    case kGeometryUnsettled:
        // A media byte is FF at most, so a larger found value says that there was no byte to go
        // by. With a byte, such as F0, the text names it and blames its pairing with the image's
        // size instead.
        if (n > 0xFF) return "no boot sector, and no media byte to tell the diskette by (--geometry names it)";
        std::snprintf(text, sizeof text,
                      "no boot sector, and media byte %02lX with this size is no standard diskette "
                      "(--geometry names it)", n);
        return text;
    case kGeometryBytesPerSector:
        std::snprintf(text, sizeof text, "the boot sector gives %lu bytes per sector (512 or 1024 are read)", n);
        return text;
    case kGeometrySectorsPerCluster:
        std::snprintf(text, sizeof text, "the boot sector gives %lu sectors per cluster (a power of two, clusters of 32 KB at most)", n);
        return text;
    case kGeometryReservedSectors:
        return "the boot sector gives 0 reserved sectors (the boot sector itself is one)";
    case kGeometryTableCount:
        std::snprintf(text, sizeof text, "the boot sector gives %lu allocation tables (2 are read)", n);
        return text;
    case kGeometryRootEntries:
        std::snprintf(text, sizeof text, "the boot sector gives %lu root entries (whole sectors of them)", n);
        return text;
    case kGeometryMediaByte:
        std::snprintf(text, sizeof text, "the boot sector gives media byte %02lX (F0 or F8-FF)", n);
        return text;
    case kGeometrySectorsPerTable:
        std::snprintf(text, sizeof text, "the boot sector gives %lu sectors per table, which do not hold its clusters", n);
        return text;
    case kGeometryTotalSectors:
        std::snprintf(text, sizeof text, "the boot sector gives %lu sectors, which is no FAT12 diskette", n);
        return text;
    case kGeometryLargerThanImage:
        std::snprintf(text, sizeof text, "the boot sector gives %lu sectors, more than the image holds", n);
        return text;
    case kGeometryTooManyClusters:
        std::snprintf(text, sizeof text, "the boot sector gives %lu clusters: a FAT16 volume, and only FAT12 is read", n);
        return text;
    }
    return "";
}

// A boot sector of no standard diskette: the first field that differs from
// the standard one's (BootSectorNotStandard), in BootLayoutMessage's words.
static std::string NotStandardMessage(long field, long found, long wanted)
{
    // Indexed by kGeometry values, so the names must stand in the order of those enumerators, and
    // kGeometryTotalSectors must not exceed 8, the number of entries. The range test below keeps 0
    // and anything past the table from being used as an index. Field 2 with found 1 and wanted 2
    // reads "the boot sector gives 1 sectors per cluster, not 2".
    static const char* const kFieldNames[] = {
        "", "bytes per sector", "sectors per cluster", "reserved sectors", "allocation tables", "root entries",
        "media byte", "sectors per table",
    };
    char text[128];
    if (field == kGeometryTotalSectors)
        std::snprintf(text, sizeof text, "the boot sector gives %ld sectors, not %ld", found, wanted);
    else if (field > 0 && field < kGeometryTotalSectors)
        std::snprintf(text, sizeof text, "the boot sector gives %ld %s, not %ld", found, kFieldNames[field], wanted);
    else
        return "";
    return text;
}

// why.fault decides which of the other members are read: record and sector for a bad record, size,
// wantedSize and geometryName for a wrong size, path for a neighbouring file. The two layout
// faults hand on to GeometryMessage and NotStandardMessage, whose own empty results pass through.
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
        // With a geometryName of "720K", size 1000 and wantedSize 737280 this reads "is 1000
        // bytes, not the 737280 of a 720K diskette". Without a name the sentence ends in "the
        // diskette its boot sector gives".
        return "is " + std::to_string(why.size) + " bytes, not the " + std::to_string(why.wantedSize) + " of " +
               (why.geometryName.empty() ? std::string("the diskette its boot sector gives")
                                         : "a " + why.geometryName + " diskette");
    case kDiskFaultFlatLayout:
        return GeometryMessage(why.geometry);
    case kDiskFaultFlatNotStandard:
        return NotStandardMessage(why.field, why.found, why.wanted);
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

// printf's words for up to four numbers.
static std::string Numbers(const char* format, long long a, long long b = 0, long long c = 0, long long d = 0)
{
    // snprintf cuts a longer text at 199 characters. Arguments the format does not mention are
    // ignored, which is why b, c and d can default to 0.
    char text[200];
    std::snprintf(text, sizeof text, format, a, b, c, d);
    return text;
}

// Image bytes (a name or label) as report text.
static std::string ShownBytes(const std::string& bytes)
{
    // The cast gives ShownImageText unsigned bytes; plain char may be signed, and image bytes of
    // 80 hex and up would then be negative.
    return ShownImageText(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

// What the places of f.value mean depends on f.found alone, so whoever records a finding and the
// case here must agree on their order. Names and labels come in members of their own (owner,
// bootLabel, rootLabel).
std::string CheckFindingMessage(const CheckFinding& f)
{
    const long long* v = f.value;
    // Set before the switch for the two findings about a wrong dot entry, where v[0] tells "." (0)
    // from "..". In other findings v[0] is a cluster, slot or size, and dot is not used.
    const char* dot = v[0] != 0 ? ".." : ".";
    switch (f.found) {
    case kFoundBootAbsent:
        return "the boot sector is absent from the image";
    case kFoundBootLayout:
        return GeometryMessage(f.geometry);
    case kFoundBootNotStandard:
        return NotStandardMessage(static_cast<long>(v[0]), static_cast<long>(v[1]), static_cast<long>(v[2]));
    case kFoundBootSignature:
        return "the boot sector lacks its signature 55 AA";
    case kFoundTablesDifferPastEnd:
        return "the two table copies differ after the last entry";
    case kFoundTablesDiffer:
        return Numbers("the two table copies differ in %lld entries, the first at cluster %lld", v[0], v[1]);
    case kFoundTableSectorsAbsent:
        return Numbers("table sector %lld and its copy, sector %lld, are absent from the image; their clusters are "
                       "held back from allocation",
                       v[0], v[1]);
    case kFoundReservedEntry:
        return Numbers("entry %lld holds %03llX, not %03llX", v[0], v[1], v[2]);
    case kFoundStartOutside:
        return Numbers("first cluster %lld lies outside the data area (2-%lld)", v[0], v[1]);
    case kFoundStartFree:
        return Numbers("first cluster %lld is free in the table", v[0]);
    case kFoundStartBad:
        return Numbers("first cluster %lld is marked bad (%03lX)", v[0], v[1]);
    case kFoundStartReservedValue:
        return Numbers("first cluster %lld holds the reserved value %03lX", v[0], v[1]);
    case kFoundDirectoryNoCluster:
        return "a directory without a first cluster";
    case kFoundChainLoop:
        return Numbers("the chain comes back to cluster %lld after %lld clusters", v[0], v[1]);
    case kFoundCrossLink:
        // The owner is joined on after formatting, so a % in a file's name stays plain text and a
        // long path is not cut to Numbers' buffer.
        return Numbers("cluster %lld also belongs to ", v[0]) + f.owner;
    case kFoundChainBad:
        return Numbers("the chain ends on a bad-cluster mark in cluster %lld", v[0]);
    case kFoundChainOutside:
        return Numbers("cluster %lld links to %03lX, which is no data cluster", v[0], v[1]);
    case kFoundChainFree:
        return Numbers("the chain runs from cluster %lld into free cluster %lld", v[0], v[1]);
    case kFoundLongNameOrphan:
        return Numbers("long-name slots %lld to %lld have no 8.3 entry", v[0], v[1]);
    case kFoundLongNameChecksum:
        return Numbers("long-name checksum %02lX does not match the 8.3 name (%02lX)", v[0], v[1]);
    case kFoundLongNameCluster:
        return Numbers("long-name slot %lld holds %04lX in its first-cluster field, not 0", v[0], v[1]);
    case kFoundLongNameType:
        return Numbers("long-name slot %lld holds %02lX in its type byte, not 0", v[0], v[1]);
    case kFoundNotShortFlag:
        return Numbers("byte 12 holds %02lX: flag 20 marks a slot without an 8.3 name", v[0]);
    case kFoundLabelSize:
        return Numbers("a volume label with size %lld", v[0]);
    case kFoundLabelCluster:
        return Numbers("a volume label with first cluster %lld", v[0]);
    case kFoundLabelOutsideRoot:
        return "a volume label outside the root directory";
    case kFoundLabelBytes:
        return "the volume label holds bytes a label cannot hold";
    case kFoundDotMisplaced:
        // The places differ from the two findings below: here v[0] is the slot and v[1] tells "."
        // from "..", so dot would give the wrong word.
        return std::string("a '") + (v[1] != 0 ? ".." : ".") + Numbers("' entry in slot %lld, where none belongs", v[0]);
    case kFoundDotCluster:
        return std::string("the '") + dot + Numbers("' entry names cluster %lld, not %lld", v[1], v[2]);
    case kFoundDotNotDirectory:
        return std::string("the '") + dot + "' entry is not a directory";
    case kFoundDotsMissing:
        // Here v[0] tells which entries are absent: 1 for ".", 2 for "..", and any other value for
        // both.
        return std::string("the directory has no '") + (v[0] == 1 ? "." : v[0] == 2 ? ".." : ". and ..") + "' entry";
    case kFoundBadName:
        return "the 8.3 name holds bytes FAT does not allow";
    case kFoundDuplicateName:
        return "a second entry with this 8.3 name";
    case kFoundDirectorySize:
        return Numbers("a directory with size %lld", v[0]);
    case kFoundSizeNoClusters:
        return Numbers("size %lld but no clusters", v[0]);
    case kFoundSizeChain:
        // The values are the size, the clusters it needs and the clusters the chain has. With
        // clusters of 1024 bytes, a size of 3000 needs 3, so a chain of two is recorded as 3000,
        // 3, 2.
        return Numbers("size %lld needs %lld clusters, the chain has %lld", v[0], v[1], v[2]);
    case kFoundPastEndMark:
        return Numbers("%lld slots past the end mark (slot %lld) hold entries", v[0], v[1]);
    case kFoundLabelsDisagree:
        // An empty root label is shown as the bare word none, without quotes, so that it cannot be
        // taken for a label spelled that way.
        return "the boot sector names the volume '" + ShownBytes(f.bootLabel) + "', the root " +
               (f.rootLabel.empty() ? "none" : "'" + ShownBytes(f.rootLabel) + "'");
    case kFoundLostClusters:
        // The count picks the format, and both formats take the same two values: 1 and 57 give "1
        // lost cluster from cluster 57", 3 and 57 give "3 lost clusters from cluster 57".
        return Numbers(v[0] == 1 ? "%lld lost cluster from cluster %lld, in no file's chain"
                                 : "%lld lost clusters from cluster %lld, in no file's chain",
                       v[0], v[1]);
    case kFoundRecordOutside:
        return Numbers("record %lld at byte offset %lld names sector %lld, outside 0-%lld", v[0], v[1], v[2], v[3]);
    case kFoundRecordAgain:
        return Numbers("record %lld at byte offset %lld names sector %lld again (record %lld names it first)", v[0], v[1],
                       v[2], v[3]);
    case kFoundShortRecord:
        return Numbers("record %lld at byte offset %lld, of sector %lld, is cut short at the end of the image", v[0], v[1],
                       v[2]);
    case kFoundShortSector:
        return Numbers("the record of sector %lld is cut short at the end of the image", v[0]);
    case kFoundSectorAbsent:
        return Numbers("sector %lld of allocated cluster %lld is absent from the image", v[0], v[1]);
    case kFoundSectorsAbsent:
        // Two neighbouring sectors: only the first is stored and the second is computed, so the
        // cluster is in v[1]. In the run below, v[1] is the last sector and the cluster moves to
        // v[2]. Values 20, 5 read "sectors 20 and 21 of allocated cluster 5"; values 20, 23, 5
        // read "sectors 20 to 23 of allocated cluster 5".
        return Numbers("sectors %lld and %lld of allocated cluster %lld are absent from the image", v[0], v[0] + 1, v[1]);
    case kFoundSectorRunAbsent:
        return Numbers("sectors %lld to %lld of allocated cluster %lld are absent from the image", v[0], v[1], v[2]);
    // No finding of its own: it leaves the switch and gives the empty string.
    case kCheckFoundCount:
        break;
    }
    return "";
}

// An 8.3 name's 11 bytes as a report shows them: "NAME.EXT", trailing spaces dropped.
static std::string ShownEntryName(const std::string& name11)
{
    // name11 must hold the full 11 bytes, since both loops read from the end of their field
    // without asking for the size. "LETTER  TXT" trims the name to 6 and keeps an extension of 3,
    // giving "LETTER.TXT"; an extension of three spaces trims to 0 and the dot is left out. Spaces
    // inside a name stay, as trimming stops at the first other byte.
    size_t nameLength = 8, extensionLength = 3;
    while (nameLength > 0 && name11[nameLength - 1] == ' ') --nameLength;
    while (extensionLength > 0 && name11[8 + extensionLength - 1] == ' ') --extensionLength;
    std::string shown = ShownBytes(name11.substr(0, nameLength));
    if (extensionLength > 0) shown += "." + ShownBytes(name11.substr(8, extensionLength));
    return shown;
}

// As in CheckFindingMessage, the action decides what each value means. done.name changes its
// meaning as well: the layout's name for a fresh boot sector, the 11 bytes of an 8.3 name for a
// rename, and a label where the root takes the boot sector's.
std::string RepairDoneMessage(const RepairDone& done)
{
    const long long* v = done.value;
    switch (done.action) {
    case kRepairNone:
        return "";
    case kRepairLeftOut:
        return "left out";
    case kRepairLeftOutFirstKept:
        return Numbers("left out; the sector's first record, record %lld, kept", v[0]);
    case kRepairFreshBoot:
        return "a fresh boot sector of the " + (done.name.empty() ? std::string("diskette's") : done.name) +
               " layout written";
    case kRepairSectorWritten:
        return "the sector written whole (absent bytes as zeros)";
    case kRepairTableSectorsWritten:
        return "the table sectors written (absent ones as zeros)";
    case kRepairFirstFromSecond:
        return "the first copy set from the second";
    case kRepairSecondFromFirst:
        return "the second copy set from the first";
    case kRepairReservedEntrySet:
        return Numbers("set to %03lX", v[0]);
    case kRepairChainEnded:
        return Numbers("the chain ended at cluster %lld", v[0]);
    case kRepairChainEndedAtFolder:
        return Numbers("the chain ended at cluster %lld: cluster %lld holds a folder", v[0], v[1]);
    case kRepairEmptiedForFolder:
        return Numbers("the entry made empty: cluster %lld holds a folder", v[0]);
    case kRepairFolderKept: {
        // The values are the folder's cluster, the cluster where a chain through it was ended
        // (negative when none was), and a flag for a file made empty. Values 9, 7, 0 give "the
        // folder kept: cluster 9 still holds it; the chain through it ended at cluster 7".
        std::string what = Numbers("the folder kept: cluster %lld still holds it", v[0]);
        if (v[1] >= 0) what += Numbers("; the chain through it ended at cluster %lld", v[1]);
        if (v[2] != 0) what += "; the file starting there made empty";
        return what;
    }
    case kRepairSharedCopied:
        return Numbers("the %lld shared clusters copied for this entry, from cluster %lld on", v[0], v[1]);
    case kRepairNoRoomRemoved:
        return "the entry removed (no room to copy the shared clusters)";
    case kRepairEndMarkSet:
        return "the cluster's entry set to an end mark";
    case kRepairFolderKeptOneCluster:
        return "the folder kept: the cluster still holds it, marked as its one cluster";
    case kRepairDirectoryRemoved:
        return "the directory entry removed";
    case kRepairEntryEmptied:
        return "the entry made empty";
    case kRepairSizeSet:
        return Numbers("size set to %lld", v[0]);
    case kRepairChainFreedSizeZero:
        return Numbers("the chain of %lld clusters freed, as the size is 0", v[0]);
    case kRepairChainCut:
        return Numbers("the chain cut to %lld clusters, %lld freed", v[0], v[1]);
    case kRepairEntryRemoved:
        return "the entry removed";
    case kRepairDotsRewritten:
        return "'.' and '..' rewritten";
    case kRepairLongNameRemoved:
        return Numbers(v[0] == 1 ? "%lld long-name slot removed" : "%lld long-name slots removed", v[0]);
    case kRepairRenamed:
        // Here done.name must be the raw 11 bytes with their padding, not a name already written
        // with a dot, because ShownEntryName cuts it at byte 8.
        return "renamed to " + ShownEntryName(done.name);
    case kRepairSetToZero:
        return "set to 0";
    case kRepairLabelFromBoot:
        return "the label set to the boot sector's, '" + ShownBytes(done.name) + "'";
    case kRepairLabelRemoved:
        return "the label removed";
    case kRepairRootLabelFromBoot:
        return "the root's label set to the boot sector's";
    case kRepairBootLabelFromRoot:
        return "the boot sector's label set to the root's";
    case kRepairKeptAsChk:
        return Numbers("kept as /FILE%04ld.CHK", v[0]);
    case kRepairClustersFreed:
        return Numbers(v[0] == 1 ? "%lld cluster freed" : "%lld clusters freed", v[0]);
    case kRepairActionCount:
        break;
    }
    return "";
}

// Says why a file is no sector-record image and which command makes one of it. Any other kind,
// kImageFileRecords among them, gives the empty string, so PrintImageOpenFailure asks for a text
// only after ruling that kind out.
std::string ImageFileMessage(int kind, const ImageFileFacts& facts)
{
    switch (kind) {
    case kImageFileFlat:
        // The diskette flag chooses the text with the fixed size of 737,280 bytes; a flat image
        // without it is described by its actual size.
        if (facts.diskette)
            return "a flat 737,280-byte diskette image, not a sector-record image: make one of it with "
                   "`zobrel-cli import FLAT IMAGE`";
        return "a flat diskette image of " + std::to_string(facts.size) +
               " bytes, not a sector-record image: `zobrel-cli import FLAT IMAGE` makes one";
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

// While a path is resolved, kVolumeBadName is about * or ? in a folder's name, and
// kVolumeNotAFolder about a file on the way. Both get words that fit a path here, and the other
// codes keep ResultMessage's.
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

// Finds out which folder of a path is to blame by walking the path again without its last name. It
// starts from dir->firstCluster, so dir must still be in the folder from which text was first
// resolved. The result is text for the caller to print.
std::string UnresolvedWhy(VolumeFolder* dir, const std::string& text, int result)
{
    // Only these two results can come from a folder that is missing or is a file; for others a
    // second walk would tell nothing more.
    if (result != kVolumeNotFound && result != kVolumeNotAFolder) return PathMessage(result);
    bool fromRoot = false;
    std::vector<std::string> parts = SplitPath(text, &fromRoot);
    // A single name has no folder before it, so the result itself is the answer.
    if (parts.size() < 2) return PathMessage(result);
    // The folders of the path, without its last name: where their walk stopped.
    std::string before = fromRoot ? "/" : "";
    // For "A/B/C.TXT" the parts are A, B and C.TXT, and before becomes "A/B/". A path from the
    // root starts with "/", so the second walk begins where the first did.
    for (size_t i = 0; i + 1 < parts.size(); ++i) before += parts[i] + "/";
    EntryLocation at;
    size_t stopped = 0;
    int entered = ResolveEntry(dir->volume, nullptr, dir->firstCluster, before, &at, nullptr, &stopped);
    if (entered == kVolumeOk) {
        int folder = 0;
        // The walk can succeed on a last entry that is a file, and asking for its folder brings
        // that out. The entry in question is then the last one walked, at index parts.size() - 2:
        // in "A/B/C.TXT" that is 1, B.
        entered = FolderOfLocation(dir->volume, at, &folder);
        stopped = parts.size() - 2;
    }
    // When every folder could be entered, the last name is what failed, and the first result
    // describes it. The second test keeps parts[stopped] within the list.
    if (entered == kVolumeOk || stopped >= parts.size()) return PathMessage(result);
    std::string name = EscapedText(HostTextOf(parts[stopped]));
    if (entered == kVolumeNotFound) return "no folder '" + name + "' in " + ImageShown;
    if (entered == kVolumeNotAFolder) return "no folder '" + name + "' in " + ImageShown + ": a file has that name";
    return "'" + name + "': " + PathMessage(entered);
}

// ---- the lock and the image ----------------------------------------------

// The lock on the image, held until the command ends.
static HostFileLock ImageLock = {-1};

// Only kVolumeInUse stops the command. Any other outcome goes on, so a file that does not exist,
// for one, gets its line from the opening that follows in OpenAndEnter. The lock goes into
// ImageLock, and nothing here releases it.
int LockImageFile(const std::string& path, bool changing, double waitSeconds)
{
    if (HostLockFile(path.c_str(), changing, waitSeconds, &ImageLock) != kVolumeInUse) return kExitOk;
    std::fprintf(stderr, "zobrel-cli: %s: the image is in use by another program\n", path.c_str());
    return kExitFailed;
}

// Points at the one static lock, which this file keeps; the caller must not free it. Before
// LockImageFile has run it holds its initial -1.
HostFileLock* HeldImageLock()
{
    return &ImageLock;
}

int LockImage(const CliOptions& o, bool changing)
{
    return LockImageFile(o.image, changing, o.waitSeconds);
}

// Works out afterwards why an opening failed, going from the plainest cause to the most
// particular, and prints one line. vol may be null when there is no volume to ask; the tests that
// need it are then passed over and the file alone is judged.
void PrintImageOpenFailure(const std::string& path, Volume* vol)
{
    ImageFile* image = vol != nullptr ? &vol->image : nullptr;
    HostFileInfo info;
    std::string why;
    long record = 0;
    uint32_t sector = 0;
    if (HostFindFile(path.c_str(), &info) != 0) {
        why = "no such file";
    } else if (info.isDirectory) {
        why = "is a folder, not an image";
    } else if (vol != nullptr && vol->geometryRefused.field != kGeometryFieldNone) {
        // Comes before the contents are looked at: if the opening refused a boot sector's
        // geometry, that finding is more exact than anything the file's format can tell.
        why = GeometryMessage(vol->geometryRefused) + " (see zobrel-cli check)";
    } else if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
        // The file was opened only to learn that it can be read; the tests below open it again by
        // its path.
        std::fclose(f);
        DiskCopy disk;
        DiskFileWhy unread;
        ImageFileFacts facts;
        // Stays at kImageFileRecords unless the damaged read succeeds, because the second half of
        // that test is what assigns it. The order matters there: RecogniseImageFile needs the disk
        // that the read has filled.
        ImageFileKind kind = kImageFileRecords;
        // The exact size settles this case before the file is read as records: a flat 720K image
        // has 1440 sectors of 512 bytes, 737,280 in all.
        if (info.size == static_cast<uint64_t>(DiskBytesOf(Geometry720K())))
            why = "a flat 737,280-byte diskette image: make a sector-record image of it with "
                  "`zobrel-cli import FLAT IMAGE`";
        else if (ReadDamagedRecordImage(path.c_str(), &disk, &unread) == kVolumeOk &&
                 (kind = RecogniseImageFile(path.c_str(), disk, &facts)) != kImageFileRecords)
            why = ImageFileMessage(kind, facts);
        else if (image != nullptr && ImageRefusedRecord(image, &record, &sector))
            why = "not a sector-record image (record " + std::to_string(record) + " names sector " +
                  std::to_string(sector) + "): run zobrel-cli check --repair";
        else if (vol != nullptr && ImageContainerKind(&vol->image) == kContainerNone)
            why = "not a diskette image (no sector-record, flat, FDI or D88 image)";
        else
            why = "not a sector-record image (a record names a sector outside 0-1439, or one named before): "
                  "run `zobrel-cli check " + path + " --repair`";
    } else {
        // errno is the one fopen has just set. A call placed between the two could overwrite it
        // and change the reason printed.
        why = errno == EACCES || errno == EPERM ? "permission denied" : std::strerror(errno);
    }
    std::fprintf(stderr, "zobrel-cli: %s: %s\n", path.c_str(), why.c_str());
}

// The geometry --geometry names, for every image the command opens.
static const StandardGeometry* NamedGeometry = nullptr;

// Keeps the pointer, not a copy, so the geometry must last as long as images are opened. Null
// stands for no --geometry.
void NameGeometry(const StandardGeometry* geometry)
{
    NamedGeometry = geometry;
}

const StandardGeometry* GeometryNamed()
{
    return NamedGeometry;
}

std::string GeometrySizeList()
{
    int count;
    const StandardGeometry* table = StandardGeometries(&count);
    std::string list;
    for (int i = 0; i < count; ++i) {
        // sizeNames holds one or more names parted by spaces, and only the first is listed. For "A
        // B" find gives 1 and substr "A"; with a single name find gives npos, and substr takes the
        // whole string.
        std::string names = table[i].sizeNames;
        if (!list.empty()) list += ", ";
        list += names.substr(0, names.find(' '));
    }
    return list;
}

// Sets how the volume treats the next image, so OpenAndEnter calls it before the opening. With
// --geometry the volume gets a pointer into the named geometry, otherwise null.
void OpenImagesAsTheyAre(Volume* vol)
{
    ReadBothTableCopies(vol, true);
    SettleGeometryOnOpen(vol, true, NamedGeometry != nullptr ? &NamedGeometry->geometry : nullptr);
}

int RefuseUnwritableGeometry(Volume* vol, const std::string& path, bool changing)
{
    GeometryFinding finding;
    // A command that only reads passes without the check, which is how an image without a boot
    // sector, or one read by --geometry, can still be listed.
    if (!changing || CheckGeometryWritable(vol, &finding) == kVolumeOk) return kExitOk;
    // Asked first because an image without records has no boot sector either; further down it
    // would get the advice to run a repair instead of the one to format it.
    if (vol->image.NextRecordIndex == 0)
        std::fprintf(stderr,
                     "zobrel-cli: %s: an empty file, no volume yet; nothing written "
                     "(zobrel-cli new IMAGE --force formats one)\n",
                     path.c_str());
    else if (vol->geometrySource == kGeometryFromUser)
        std::fprintf(stderr,
                     "zobrel-cli: %s: the boot sector does not give the geometry --geometry names; nothing "
                     "written (--geometry serves for reading only)\n",
                     path.c_str());
    else
        std::fprintf(stderr,
                     "zobrel-cli: %s: the image has no boot sector; nothing written (zobrel-cli check --repair "
                     "writes one, zobrel-cli new makes a fresh image)\n",
                     path.c_str());
    return kExitFailed;
}

std::string CrossedChainsMessage(int cluster)
{
    return "entries share clusters, or a chain loops (cluster " + std::to_string(cluster) + " is reached twice)";
}

int RefuseCrossedChains(Volume* vol, const std::string& path)
{
    int cluster = 0;
    // Only crossed chains refuse the command; any other result goes on. cluster is the one that
    // was reached twice, and it goes into the line.
    if (CheckChainsApart(vol, &cluster) != kVolumeChainsCross) return kExitOk;
    std::fprintf(stderr, "zobrel-cli: %s: %s; nothing written (run `zobrel-cli check --repair %s`)\n", path.c_str(),
                 CrossedChainsMessage(cluster).c_str(), path.c_str());
    return kExitFailed;
}

// Each failure prints one line and returns kExitFailed, and *shownPath is written on success only.
// The steps depend on their order: lock, settings, opening, checks, then the walk to the folder. A
// failure after the lock does not release it here.
int OpenAndEnter(VolumeFolder* dir, const CliOptions& o, std::string* shownPath, bool changing)
{
    // Asked before the lock is taken, and for changing commands only, so a read-only image can
    // still be listed and copied from.
    if (changing && HostFileIsReadOnly(o.image.c_str())) {
        std::fprintf(stderr, "zobrel-cli: %s: the image is read-only\n", o.image.c_str());
        return kExitFailed;
    }
    ImageShown = o.image;
    // The lock comes before the first read, so programs that respect it cannot change the image
    // between its opening and a later write.
    if (LockImage(o, changing) != kExitOk) return kExitFailed;
    OpenImagesAsTheyAre(dir->volume);
    if ((changing ? OpenImage(dir->volume, o.image.c_str()) : OpenImageReadOnly(dir->volume, o.image.c_str())) != 0) {
        PrintImageOpenFailure(o.image, dir->volume);
        return kExitFailed;
    }
    // The geometry is judged before the chains, because where the allocation table lies and how
    // many clusters it has follow from it.
    if (RefuseUnwritableGeometry(dir->volume, o.image, changing) != kExitOk) return kExitFailed;
    // For changing commands only: writing or freeing a cluster that two entries share would harm
    // the other entry, whereas reading such an image changes nothing.
    if (changing && RefuseCrossedChains(dir->volume, o.image) != kExitOk) return kExitFailed;
    EntryLocation at;
    int folder = 0;
    // The walk starts from the root, cluster 0, whatever folder dir is in. o.directory is host
    // text, which PathText turns into UTF-8. An empty one, as OpenRoot gives, has to lead to the
    // root.
    int entered = ResolveEntry(dir->volume, nullptr, 0, PathText(o.directory), &at);
    if (entered == kVolumeOk) entered = FolderOfLocation(dir->volume, at, &folder);
    if (entered != kVolumeOk) {
        // A name that fits several entries gets its own words, since "no directory" would be
        // untrue of it. The other failures share the line below.
        if (entered == kVolumeAmbiguous)
            std::fprintf(stderr, "zobrel-cli: %s: %s: %s\n", o.image.c_str(), o.directory.c_str(),
                         PathMessage(entered));
        else
            std::fprintf(stderr, "zobrel-cli: %s: no directory '%s' in the image\n", o.image.c_str(),
                         o.directory.c_str());
        return kExitFailed;
    }
    // A folder that is already current is not loaded again. The buffer is tested whether or not a
    // load took place, so a listing that could not be held in memory is reported here and not met
    // by the command later.
    if (folder != dir->firstCluster) LoadDirectory(dir, folder);
    if (dir->DirectoryBuffer == nullptr) {
        std::fprintf(stderr, "zobrel-cli: %s: %s\n", o.image.c_str(), ResultMessage(kVolumeNoMemory));
        return kExitFailed;
    }
    *shownPath = CurrentFolderPath(dir);
    return kExitOk;
}

// Clears the directory in a copy, so the caller's options keep their -d. The folder's shown path
// is dropped, being the root's.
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

// Must be set before a tree walk reports anything. The walk's path is joined on without a
// separator, so base has to bring its own: "/DOCS/" and "A/B/" give "/DOCS/A/B/", while "/DOCS"
// would give "/DOCSA/B/".
void SetNoticeBase(const std::string& base)
{
    NoticeBase = base;
}

// A tree walk's image path ("A/B/") as host text after NoticeBase.
static std::string NoticePath(const std::string& image)
{
    return NoticeBase + ImagePathText(image);
}

// The second string is unnamed and unused; it gives the function the same parameters as the two
// copy notices. All three print on standard output, apart from the error lines on standard error.
void NoticeRemoved(const std::string& image, const std::string&)
{
    std::printf("removed %s\n", NoticePath(image).c_str());
}

void NoticeCopiedOut(const std::string& image, const std::string& host)
{
    std::printf("%s -> %s\n", NoticePath(image).c_str(), host.c_str());
}

// Takes its arguments in the same order as NoticeCopiedOut, the image path first, but prints the
// host path first, so that the arrow points from source to copy.
void NoticeCopiedIn(const std::string& image, const std::string& host)
{
    std::printf("%s -> %s\n", host.c_str(), NoticePath(image).c_str());
}

