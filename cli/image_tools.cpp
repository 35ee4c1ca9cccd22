// zobrel-cli new, export, import and check: whole images made, converted and checked.
#include "cli/image_tools.h"

#include <cstdio>
#include <string>

#include "disk/check.h"
#include "disk/disk_copy.h"

static int Fail(const std::string& subject, const std::string& why)
{
    std::fprintf(stderr, "zobrel-cli: %s: %s\n", subject.c_str(), why.c_str());
    return kExitFailed;
}

// One line for a failed whole-file operation, naming the file (or label) it
// concerns and how --force would get past it.
static int FailFile(int result, const std::string& source, const std::string& target, const std::string& why)
{
    const std::string& subject = FileResultConcernsTarget(result) ? target : source;
    if (result == kFileExists) return Fail(subject, why + " (--force replaces it)");
    if (result == kFileNotDiskette) return Fail(subject, why + " (--force imports it anyway)");
    return Fail(subject, why);
}

/* zobrel-cli new IMAGE [-l LABEL] [--force] */
int NewCommand(const CliOptions& o)
{
    std::string why;
    if (LockImageFile(o.image, true, o.waitSeconds) != kExitOk) return kExitFailed;
    int result = NewImage(o.image.c_str(), o.label, o.force, &why);
    return result == kFileDone ? kExitOk : FailFile(result, o.label, o.image, why);
}

/* zobrel-cli export IMAGE FLAT */
int ExportCommand(const CliOptions& o)
{
    const std::string& flat = o.operands[0];
    std::string why;
    if (LockImageFile(o.image, false, o.waitSeconds) != kExitOk) return kExitFailed;
    int result = ExportImage(o.image.c_str(), flat.c_str(), &why);
    return result == kFileDone ? kExitOk : FailFile(result, o.image, flat, why);
}

/* zobrel-cli import FLAT IMAGE [--force] */
int ImportCommand(const CliOptions& o)
{
    const std::string& image = o.operands[0];
    std::string why;
    if (LockImageFile(image, true, o.waitSeconds) != kExitOk) return kExitFailed;
    int result = ImportFlat(o.image.c_str(), image.c_str(), o.force, &why);
    return result == kFileDone ? kExitOk : FailFile(result, o.image, image, why);
}

/* zobrel-cli check IMAGE [--json] */
int CheckCommand(const CliOptions& o)
{
    DiskCopy disk;
    std::string why;
    if (LockImageFile(o.image, false, o.waitSeconds) != kExitOk) return kExitFailed;
    if (ReadRecordImage(o.image.c_str(), &disk, &why) != kFileDone) return Fail(o.image, why);
    CheckReport report;
    CheckDisk(disk, &report);
    size_t problems = report.findings.size();
    if (o.json) {
        std::string out = "{\"image\":" + JsonHostString(o.image) + ",\"findings\":[";
        for (size_t i = 0; i < problems; ++i) {
            const CheckFinding& f = report.findings[i];
            out += i ? "," : "";
            out += "{\"kind\":" + JsonString(kCheckKindNames[f.kind]) + ",\"path\":" + JsonHostString(f.path) +
                   ",\"cluster\":" + (f.cluster >= 0 ? std::to_string(f.cluster) : "null") +
                   ",\"message\":" + JsonHostString(f.message) + "}";
        }
        out += "],\"problems\":" + std::to_string(problems) + ",\"files\":" + std::to_string(report.files) +
               ",\"directories\":" + std::to_string(report.directories) +
               ",\"clusters\":" + std::to_string(report.clustersInUse) + "}\n";
        std::fputs(out.c_str(), stdout);
    } else {
        for (const CheckFinding& f : report.findings) {
            std::string where = f.path.empty() ? "volume" : f.path;
            if (f.cluster >= 0) where += ": cluster " + std::to_string(f.cluster);
            std::printf("%s: %s [%s]\n", where.c_str(), f.message.c_str(), kCheckKindNames[f.kind]);
        }
        if (problems == 0)
            std::printf("%s: no problems; %d files, %d directories, %d of 713 clusters in use\n", o.image.c_str(),
                        report.files, report.directories, report.clustersInUse);
        else
            std::printf("%s: %lu problem%s found\n", o.image.c_str(), static_cast<unsigned long>(problems),
                        problems == 1 ? "" : "s");
    }
    return problems == 0 ? kExitOk : kExitFailed;
}
