// Whole-image commands of zobrel-cli: new, export, import and check, and the
// pieces under them (the diskette held in memory, the fresh format, the
// consistency check) that the tests call directly.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "cli/cli.h"

constexpr int kDiskBytes = 1440 * 512;  // the flat diskette, 737,280 bytes

// Sector states of a DiskCopy.
constexpr uint8_t kSectorAbsent = 0;
constexpr uint8_t kSectorPresent = 1;
constexpr uint8_t kSectorShort = 2;  // a last record with fewer than 512 data bytes

// The whole diskette in memory; absent sectors and missing bytes are zero.
struct DiskCopy {
    std::vector<uint8_t> bytes;   // kDiskBytes, sector s at 512 * s
    std::vector<uint8_t> state;   // one kSector* value per sector
    int records;                  // records in the image file
};

// Results of reading and writing whole files.
constexpr int kFileDone = 0;
constexpr int kFileUnreadable = 1;  // cannot be opened or read
constexpr int kFileBadImage = 2;    // a record names sector 1440 or more, or a sector twice
constexpr int kFileUnwritable = 3;

// Reads a sector-record image without changing it. why gets one line of text on failure.
int ReadRecordImage(const char* path, DiskCopy* disk, std::string* why);
// The records an import writes, in sector order: every sector that holds a
// non-zero byte and both sectors of every cluster the first table allocates.
std::vector<uint8_t> RecordsForFlat(const DiskCopy& disk);
// A freshly formatted diskette: boot sector, both tables, the root (label
// slot when label11 is not null). The image of a new volume holds sectors 0-13.
void FormatDisk(DiskCopy* disk, const uint8_t* label11, uint32_t serial, uint16_t date, uint16_t time);
// The label bytes for -l: code page 932, upper-cased, space-padded. 0 ok, else why holds the reason.
int MakeLabel(const std::string& hostText, uint8_t label11[11], std::string* why);
// Empty string when the boot sector describes the fixed layout, else the first field that does not.
std::string LayoutMismatch(const uint8_t* bootSector);

// What check can find. The names are those of the --json output.
enum CheckKind {
    kCheckBootSector,       // boot sector absent or not describing the fixed layout
    kCheckShortRecord,      // the image ends inside a record
    kCheckTableCopies,      // the two table copies differ
    kCheckReservedEntry,    // entry 0 or 1 is not F9F / FFF
    kCheckChainLoop,        // a chain comes back to one of its own clusters
    kCheckChainOutside,     // a link to a value that is no data cluster and no end mark
    kCheckChainFree,        // a chain runs into a free cluster
    kCheckChainBad,         // a chain holds a bad-cluster mark
    kCheckCrossLink,        // a chain runs into a cluster of another chain
    kCheckLostClusters,     // allocated clusters that no chain reaches
    kCheckSize,             // a file's size does not fit its chain
    kCheckDirectorySize,    // a directory entry with a non-zero size
    kCheckDotEntries,       // a subdirectory without correct "." and ".." entries
    kCheckStartFree,        // an entry's first cluster is free
    kCheckStartReserved,    // an entry's first cluster is no data cluster, or is marked bad or reserved
    kCheckLongNameOrphan,   // long-name slots without their 8.3 entry
    kCheckLongNameChecksum, // long-name slots whose checksum does not match their 8.3 entry
    kCheckBadName,          // a name with bytes FAT forbids
    kCheckDuplicateName,    // two entries of one directory with the same 8.3 name
    kCheckAbsentSector,     // a sector of an allocated cluster has no record
    kCheckLabel,            // root label and boot sector label disagree, or a label elsewhere
    kCheckKindCount
};
extern const char* const kCheckKindNames[kCheckKindCount];

struct CheckFinding {
    CheckKind kind;
    std::string path;   // "/DIR/NAME.EXT" in host text; "/" the root; "" the volume as a whole
    int cluster;        // the cluster concerned, -1 for none
    std::string message;
};

struct CheckReport {
    std::vector<CheckFinding> findings;
    int files;
    int directories;
    int clustersInUse;
};

// Checks the volume held in disk; changes nothing.
void CheckDisk(const DiskCopy& disk, CheckReport* report);

int NewCommand(const CliOptions& o);
int ExportCommand(const CliOptions& o);
int ImportCommand(const CliOptions& o);
int CheckCommand(const CliOptions& o);
