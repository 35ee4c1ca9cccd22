// zobrel-cli new, export, import and check: whole images made, converted and checked.
#include "cli/image_tools.h"
#include "cli/session.h"

#include <cstdio>
#include <string>

#include "disk/check.h"
#include "disk/disk_copy.h"
#include "disk/repair.h"
#include "host/host.h"
#include "volume/volume.h"

// Makes, converts, exports, imports, checks and repairs whole image files for the command line.
// Each command returns an exit code and prints its own outcome, failures going to stderr and check
// results to stdout. The commands take a lock on an image with LockImageFile before the main work
// starts, passing true where that file will be written and false where it is only read.
// Conversions leave the work to the disk layer and turn its result and DiskFileWhy into one line
// through FailFile. Checking and repairing read the sectors into a DiskCopy, confirm that the file
// is a sector-record image, then print findings through shared text and JSON formatters.
static int Fail(const std::string& subject, const std::string& why)
{
    std::fprintf(stderr, "zobrel-cli: %s: %s\n", subject.c_str(), why.c_str());
    return kExitFailed;
}

// One line for a failed whole-file operation, naming the file (or label) it
// concerns and how --force would get past it.
static int FailFile(VolumeResult result, const std::string& source, const std::string& target, const DiskFileWhy& fault)
{
    // The result code decides which of the two names is blamed, so callers must pass source and
    // target in that order.
    const std::string& subject = FileResultConcernsTarget(result) ? target : source;
    std::string why = DiskFileMessage(fault);
    if (result == kVolumeExists) return Fail(subject, why + " (--force replaces it)");
    if (result == kVolumeNotDiskette) return Fail(subject, why + " (--force imports it anyway)");
    // The repair hint is given only when the bad record lies in the source; a damaged target gets
    // the plain message below.
    if (result == kVolumeImageBad && !FileResultConcernsTarget(result) && fault.fault == kDiskFaultBadRecord)
        return Fail(subject, why + ": run zobrel-cli check --repair");
    return Fail(subject, why);
}

// The words -f takes, one diskette after the other, for the usage line.
static std::string SizeWords()
{
    int count = 0;
    const StandardGeometry* table = StandardGeometries(&count);
    std::string words;
    // The separator goes before every entry but the first, so there is no trailing comma.
    for (int i = 0; i < count; ++i) words += std::string(i ? ", " : "") + table[i].sizeNames;
    return words;
}

// The container --format names, else the one the file name's ending asks for
// (a file of another ending is a sector-record image, as before containers).
// kContainerNone for a --format word that names none.
static ImageContainer ContainerAsked(const CliOptions& o, const std::string& path)
{
    static const struct {
        const char* word;
        ImageContainer kind;
    } kWords[] = {{"records", kContainerRecords}, {"flat", kContainerFlat}, {"fdi", kContainerFdi}, {"d88", kContainerD88}};
    // An explicit --format wins over the file's ending. A word that matches nothing gives
    // kContainerNone rather than falling back to the ending, so a typo is refused instead of
    // quietly making another kind. The match is case-sensitive: "fdi" is accepted, "FDI" is not.
    if (!o.container.empty()) {
        for (const auto& w : kWords)
            if (o.container == w.word) return w.kind;
        return kContainerNone;
    }
    static const struct {
        const char* ending;
        ImageContainer kind;
    } kEndings[] = {{".img", kContainerFlat}, {".ima", kContainerFlat}, {".flp", kContainerFlat},
                    {".vfd", kContainerFlat}, {".hdm", kContainerFlat}, {".xdf", kContainerFlat},
                    {".fdi", kContainerFdi}, {".d88", kContainerD88}, {".d77", kContainerD88},
                    {".88d", kContainerD88}, {".d98", kContainerD88}};
    size_t dot = path.rfind('.');
    // Both slash styles count as separators, so a dot in a directory name is not taken for an
    // ending. In "disks.img/boot" the dot is at 5 and the slash at 9, so the name has no ending
    // and gives records.
    size_t slash = path.find_last_of("/\\");
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return kContainerRecords;
    std::string ending = path.substr(dot);
    // Only ASCII letters are lowered, independent of the locale, so "GAME.D88" matches ".d88". The
    // table entries must therefore stay in lower case.
    for (char& c : ending) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    for (const auto& e : kEndings)
        if (ending == e.ending) return e.kind;
    return kContainerRecords;
}

// Reached only when --format was given, because an ending always yields some container;
// o.container is thus never empty in the message.
static int BadContainer(const CliOptions& o)
{
    std::fprintf(stderr, "zobrel-cli: --format %s: no such container (records, flat, fdi, d88)\n", o.container.c_str());
    return kExitUsage;
}

/* zobrel-cli new IMAGE [-f SIZE] [--format KIND] [-l LABEL] [--force] */
int NewCommand(const CliOptions& o)
{
    DiskFileWhy why;
    ImageContainer kind = ContainerAsked(o, o.image);
    if (kind == kContainerNone) return BadContainer(o);
    // Without -f the size name looked up is "720". The lookup comes before the lock, so a wrong
    // size is a usage error that leaves the image alone.
    const StandardGeometry* standard = StandardGeometryNamed(o.format.empty() ? "720" : o.format.c_str());
    if (standard == nullptr) {
        std::fprintf(stderr, "zobrel-cli: -f %s: no standard diskette of that size (%s)\n", o.format.c_str(),
                     SizeWords().c_str());
        return kExitUsage;
    }
    if (LockImageFile(o.image, true, o.waitSeconds) != kExitOk) return kExitFailed;
    VolumeResult result = NewImage(o.image.c_str(), kind, standard->geometry, o.label, o.force, &why);
    // The label stands in for the source here, as no source file exists; a failure that does not
    // concern the image is reported under the label.
    return result == kVolumeOk ? kExitOk : FailFile(result, o.label, o.image, why);
}

/* zobrel-cli convert IMAGE OUT [--format KIND] [--force] */
int ConvertCommand(const CliOptions& o)
{
    // The operand is indexed without a check, so the caller must have made sure there is at least
    // one.
    const std::string& out = o.operands[0];
    ImageContainer kind = ContainerAsked(o, out);
    if (kind == kContainerNone) return BadContainer(o);
    Volume vol;
    InitVolume(&vol);
    // Set after InitVolume and before the open, since it changes how the open that follows treats
    // the image.
    OpenImagesAsTheyAre(&vol);
    if (LockImageFile(o.image, false, o.waitSeconds) != kExitOk) return kExitFailed;
    if (OpenImageReadOnly(&vol, o.image.c_str()) != kVolumeOk) {
        // The reason for a failed open is taken from the volume itself, not from a DiskFileWhy as
        // in the other failures.
        PrintImageOpenFailure(o.image, &vol);
        return kExitFailed;
    }
    DiskFileWhy why;
    VolumeResult result = CopyToContainer(&vol, out.c_str(), kind, o.force, &why);
    // Closed whether or not the copy worked; result and why already hold all that the message
    // needs.
    CloseImage(&vol);
    return result == kVolumeOk ? kExitOk : FailFile(result, o.image, out, why);
}

/* zobrel-cli export IMAGE FLAT */
int ExportCommand(const CliOptions& o)
{
    const std::string& flat = o.operands[0];
    DiskFileWhy why;
    HostFileInfo info;
    // ExportImage takes no force flag, unlike NewImage and ImportFlat, so an existing target has
    // to be refused here. A return of 0 means the file was found.
    if (!o.force && HostFindFile(flat.c_str(), &info) == 0) {
        return Fail(flat, "already exists (--force replaces it)");
    }
    if (LockImageFile(o.image, false, o.waitSeconds) != kExitOk) return kExitFailed;
    VolumeResult result = ExportImage(o.image.c_str(), flat.c_str(), &why);
    return result == kVolumeOk ? kExitOk : FailFile(result, o.image, flat, why);
}

/* zobrel-cli import FLAT IMAGE [--force] */
int ImportCommand(const CliOptions& o)
{
    // The roles are turned round from export: o.image is the flat source and the operand is the
    // image to be written, so the lock is taken on the operand.
    const std::string& image = o.operands[0];
    DiskFileWhy why;
    if (LockImageFile(image, true, o.waitSeconds) != kExitOk) return kExitFailed;
    VolumeResult result = ImportFlat(o.image.c_str(), image.c_str(), o.force, &why);
    return result == kVolumeOk ? kExitOk : FailFile(result, o.image, image, why);
}

// One finding as a line, or as a JSON object; done, when given, is what the repair did.
static std::string FindingLine(const CheckFinding& f, const RepairDone* done)
{
    std::string where = f.path.empty() ? "volume" : f.path;
    // A negative cluster means the finding concerns no particular one. Cluster 5 of A.TXT begins
    // the line "A.TXT: cluster 5: ", while a finding with neither path nor cluster begins "volume:
    // ".
    if (f.cluster >= 0) where += ": cluster " + std::to_string(f.cluster);
    std::string line = where + ": " + CheckFindingMessage(f);
    if (done != nullptr) line += done->action == kRepairNone ? "; not repaired" : "; " + RepairDoneMessage(*done);
    return line + " [" + kCheckKindNames[f.kind] + "]\n";
}

// The same finding as an object without a newline, for the caller to join with commas. A missing
// cluster becomes null and an empty path stays an empty string. The "repair" key is absent in a
// plain check and null when a repair run left the finding alone.
static std::string FindingJson(const CheckFinding& f, const RepairDone* done)
{
    std::string out = "{\"kind\":" + JsonString(kCheckKindNames[f.kind]) + ",\"path\":" + JsonString(f.path) +
                      ",\"cluster\":" + (f.cluster >= 0 ? std::to_string(f.cluster) : "null") +
                      ",\"message\":" + JsonString(CheckFindingMessage(f));
    if (done != nullptr)
        out += ",\"repair\":" + (done->action == kRepairNone ? std::string("null") : JsonString(RepairDoneMessage(*done)));
    return out + "}";
}

/* zobrel-cli check IMAGE --repair [--salvage] [--no-backup] [--json] */
static int RepairCommand(const CliOptions& o)
{
    DiskCopy disk;
    DiskFileWhy why;
    ImageFileFacts facts;
    // Refused before anything is read, as every changing command refuses it.
    if (HostFileIsReadOnly(o.image.c_str())) {
        std::fprintf(stderr, "zobrel-cli: %s: the image is read-only\n", o.image.c_str());
        return kExitNotRepaired;
    }
    // The lock is taken before the read and is still held at the replacement, so the sectors
    // repaired are those of the file being replaced.
    if (LockImageFile(o.image, true, o.waitSeconds) != kExitOk) return kExitNotRepaired;
    if (ReadDamagedRecordImage(o.image.c_str(), &disk, &why) != kVolumeOk) {
        std::fprintf(stderr, "zobrel-cli: %s: %s\n", o.image.c_str(), DiskFileMessage(why).c_str());
        return kExitNotRepaired;
    }
    // What is no sector-record image is left as it is: a repair would make it one.
    ImageFileKind kind = RecogniseImageFile(o.image.c_str(), disk, &facts);
    if (kind != kImageFileRecords) {
        std::fprintf(stderr, "zobrel-cli: %s: %s; nothing repaired\n", o.image.c_str(),
                     ImageFileMessage(kind, facts).c_str());
        return kExitNotRepaired;
    }
    std::vector<RepairLine> lines;
    // This changes only the copy in memory; the image file stays as it was until
    // ReplaceWithRepairedImage succeeds.
    VolumeResult result = RepairDisk(&disk, o.salvage, &lines);
    int repairs = 0;
    for (const RepairLine& l : lines) repairs += l.done.action == kRepairNone ? 0 : 1;
    // Nothing is written unless something was repaired, and then only after the backup.
    std::string refusal;
    std::string backup = o.image + ".bak";
    if (refusal.empty() && repairs > 0 && !o.noBackup) {
        VolumeResult copied = BackUpImage(o.image.c_str(), backup.c_str(), &why);
        if (copied == kVolumeExists) refusal = backup + ": already exists; nothing repaired (move it away, or --no-backup)";
        else if (copied != kVolumeOk) refusal = backup + ": " + DiskFileMessage(why) + "; nothing repaired";
    }
    // The repaired image replaces the old in one rename, the lock moving with it.
    if (refusal.empty() && repairs > 0 && ReplaceWithRepairedImage(o.image.c_str(), disk, HeldImageLock(), &why) != kVolumeOk)
        refusal = o.image + ": " + DiskFileMessage(why) + "; nothing repaired";
    if (!refusal.empty()) {
        std::fprintf(stderr, "zobrel-cli: %s\n", refusal.c_str());
        // The repairs were made only in memory and never reached the file, so their records are
        // reset and the count zeroed; otherwise the report would claim them as done.
        for (RepairLine& l : lines) l.done = RepairDone();
        result = kVolumeImageBad;
        repairs = 0;
    }
    // Each line is one finding, so with 5 lines and 3 repairs 2 are left. After a refusal the
    // count is 0 and all 5 are left.
    size_t left = lines.size() - static_cast<size_t>(repairs);
    if (o.json) {
        std::string out = "{\"image\":" + JsonHostString(o.image) + ",\"repairs\":[";
        for (size_t i = 0; i < lines.size(); ++i) out += (i ? "," : "") + FindingJson(lines[i].finding, &lines[i].done);
        out += "],\"repaired\":" + std::to_string(repairs) + ",\"left\":" + std::to_string(left) + "}\n";
        std::fputs(out.c_str(), stdout);
    } else {
        for (const RepairLine& l : lines) std::fputs(FindingLine(l.finding, &l.done).c_str(), stdout);
        if (result == kVolumeOk)
            std::printf("%s: no problems, nothing repaired\n", o.image.c_str());
        else if (result == kVolumeRepaired)
            std::printf("%s: %d repair%s made, the volume is now clean\n", o.image.c_str(), repairs, repairs == 1 ? "" : "s");
        else
            std::printf("%s: %d repair%s made, %lu problem%s left\n", o.image.c_str(), repairs, repairs == 1 ? "" : "s",
                        static_cast<unsigned long>(left), left == 1 ? "" : "s");
    }
    // A full repair returns kExitFailed, the code a plain check gives for problems found, so
    // kExitOk means nothing was wrong to begin with. Refusals and problems left over give
    // kExitNotRepaired.
    return result == kVolumeOk ? kExitOk : result == kVolumeRepaired ? kExitFailed : kExitNotRepaired;
}

/* zobrel-cli check IMAGE [--json] [--repair [--salvage] [--no-backup]] */
// check reads sector-record images (and says what a flat one is); an FDI or
// D88 file must never be read as records, let alone repaired into them.
// The container's name when the image is one of those, else empty.
static std::string HeaderedContainer(const std::string& path)
{
    ImageFile image;
    // Must be set before the open, so that containers other than sector records are accepted and
    // can be named.
    image.anyContainer = true;
    // A file that cannot be opened counts as not headered; the caller then goes on to its own lock
    // and read, which report the failure.
    if (OpenImageFileReadOnly(&image, path.c_str()) != 0) return "";
    ImageContainer kind = ImageContainerKind(&image);
    std::string name = kind == kContainerFdi ? "an FDI image" : kind == kContainerD88 ? "a D88 image" : "";
    CloseImageFile(&image);
    return name;
}

// Runs the plain check itself and hands --repair to RepairCommand, after the tests that both
// share.
int CheckCommand(const CliOptions& o)
{
    if (!o.repair && (o.salvage || o.noBackup)) {
        std::fprintf(stderr, "zobrel-cli: %s goes with --repair\n", o.salvage ? "--salvage" : "--no-backup");
        return kExitUsage;
    }
    // Done before the repair branch, so an FDI or D88 file is turned away in both modes; only the
    // exit code and the end of the message differ.
    std::string headered = HeaderedContainer(o.image);
    if (!headered.empty()) {
        std::fprintf(stderr,
                     "zobrel-cli: %s: %s: check reads sector-record images only; `zobrel-cli convert %s "
                     "COPY.sav` makes one to check%s\n",
                     o.image.c_str(), headered.c_str(), o.image.c_str(), o.repair ? "; nothing repaired" : "");
        return o.repair ? kExitNotRepaired : kExitFailed;
    }
    if (o.repair) return RepairCommand(o);
    DiskCopy disk;
    DiskFileWhy why;
    ImageFileFacts facts;
    if (LockImageFile(o.image, false, o.waitSeconds) != kExitOk) return kExitFailed;
    if (ReadDamagedRecordImage(o.image.c_str(), &disk, &why) != kVolumeOk) return Fail(o.image, DiskFileMessage(why));
    ImageFileKind kind = RecogniseImageFile(o.image.c_str(), disk, &facts);
    // A file that could be read but is not made of sector records stops here, with a message
    // saying what it was taken for.
    if (kind != kImageFileRecords) return Fail(o.image, ImageFileMessage(kind, facts));
    CheckReport report;
    CheckDisk(disk, &report);
    size_t problems = report.findings.size();
    if (o.json) {
        std::string out = "{\"image\":" + JsonHostString(o.image) + ",\"findings\":[";
        for (size_t i = 0; i < problems; ++i) out += (i ? "," : "") + FindingJson(report.findings[i], nullptr);
        out += "],\"problems\":" + std::to_string(problems) + ",\"files\":" + std::to_string(report.files) +
               ",\"directories\":" + std::to_string(report.directories) +
               ",\"clusters\":" + std::to_string(report.clustersInUse) + "}\n";
        std::fputs(out.c_str(), stdout);
    } else {
        for (const CheckFinding& f : report.findings) std::fputs(FindingLine(f, nullptr).c_str(), stdout);
        if (problems == 0)
            std::printf("%s: no problems; %d files, %d directories, %d of %d clusters in use\n", o.image.c_str(),
                        report.files, report.directories, report.clustersInUse, disk.geometry.dataClusters);
        else
            std::printf("%s: %lu problem%s found\n", o.image.c_str(), static_cast<unsigned long>(problems),
                        problems == 1 ? "" : "s");
    }
    // Any finding at all gives kExitFailed, in JSON mode too, so a script can rely on the exit
    // code without parsing the output.
    return problems == 0 ? kExitOk : kExitFailed;
}
