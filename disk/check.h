// The consistency check of a whole diskette: it reads the volume from a
// DiskCopy by its own walk, apart from the core's directory and chain code.
#pragma once

#include <string>
#include <vector>

#include "disk/disk_copy.h"

// What check can find. The names are those of the --json output.
enum CheckKind {
    kCheckBootSector,       // boot sector absent, making no sense, or of no standard diskette
    kCheckShortRecord,      // the image ends inside a record
    kCheckTableCopies,      // the two table copies differ
    kCheckReservedEntry,    // entry 0 or 1 is not F00 + the media byte / FFF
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
    kCheckAbsentSector,     // a unit of an allocated cluster has no record
    kCheckLabel,            // root label and boot sector label disagree, or a label elsewhere
    kCheckSlotFields,       // a field that must be 0 is not: a label's size or cluster, a long-name
                            // slot's cluster or type byte, flag 20 of an 8.3 entry's byte 12, the
                            // first byte of slots past a directory's end mark
    kCheckBadRecord,        // a record of the image file names a unit outside the geometry, or one an
                            // earlier record names (the reading commands refuse such a file)
    kCheckKindCount
};
extern const char* const kCheckKindNames[kCheckKindCount];

// What exactly a finding is, for a front end to word: one value per way
// it is said. value[] holds the numbers each names, in the order given.
enum CheckFound {
    kFoundBootAbsent,            // the boot sector has no record
    kFoundBootLayout,            // geometry: why the boot sector's parameter block makes no sense, or
                                 // that unit 0 has none (the 720 KB diskette's geometry is read instead)
    kFoundBootSignature,         // no 55 AA at the sector's end
    kFoundTablesDifferPastEnd,   // the copies differ only in bytes after the last entry
    kFoundTablesDiffer,          // entries that differ, the first cluster where they do
    kFoundTableSectorsAbsent,    // a table sector, its copy's sector: both without a record
    kFoundReservedEntry,         // entry (0 or 1), the value it holds, the value it should hold
    kFoundStartOutside,          // the first cluster, no data cluster; the last data cluster
    kFoundStartFree,             // the first cluster, free in the table
    kFoundStartBad,              // the first cluster, its value (the bad-cluster mark)
    kFoundStartReservedValue,    // the first cluster, the reserved value it holds
    kFoundDirectoryNoCluster,    // a directory with first cluster 0
    kFoundChainLoop,             // the cluster the chain comes back to, clusters walked before
    kFoundCrossLink,             // the shared cluster; owner: the entry it belongs to
    kFoundChainBad,              // the cluster holding the bad-cluster mark
    kFoundChainOutside,          // the cluster, the value it links to
    kFoundChainFree,             // the cluster, the free cluster it links to
    kFoundLongNameOrphan,        // first and last long-name slot without their 8.3 entry
    kFoundLongNameChecksum,      // the slots' checksum, the 8.3 name's
    kFoundLongNameCluster,       // slot, the value of its first-cluster field
    kFoundLongNameType,          // slot, its type byte
    kFoundNotShortFlag,          // byte 12 of an 8.3 entry, flag 20 set
    kFoundLabelSize,             // a label's size
    kFoundLabelCluster,          // a label's first cluster
    kFoundLabelOutsideRoot,      // a label in a subdirectory
    kFoundLabelBytes,            // a root label with bytes a label cannot hold
    kFoundDotMisplaced,          // slot, 1 for ".." or 0 for "."
    kFoundDotCluster,            // 1 for ".." or 0 for ".", the cluster it names, the one it should
    kFoundDotNotDirectory,       // 1 for ".." or 0 for "."
    kFoundDotsMissing,           // 1 "." missing, 2 ".." missing, 3 both
    kFoundBadName,               // an 8.3 name with bytes FAT forbids
    kFoundDuplicateName,         // a second entry of that 8.3 name
    kFoundDirectorySize,         // a directory's size
    kFoundSizeNoClusters,        // a file's size, with first cluster 0
    kFoundSizeChain,             // size, clusters it needs, clusters the chain has
    kFoundPastEndMark,           // live slots past the end mark, the end mark's slot
    kFoundLabelsDisagree,        // bootLabel and rootLabel differ
    kFoundLostClusters,          // the lost chain's length, its first cluster
    kFoundRecordOutside,         // record, its byte offset, the unit it names, the geometry's last unit
    kFoundRecordAgain,           // record, byte offset, sector, the record that names it first
    kFoundShortRecord,           // record, byte offset, its sector
    kFoundShortSector,           // the sector whose record is cut short
    kFoundSectorAbsent,          // the sector, its allocated cluster
    kFoundSectorsAbsent,         // the first of a cluster's two units, their allocated cluster
    kFoundBootNotStandard,       // a GeometryField, the value found, the value of the standard diskette of
                                 // the boot sector's size and media byte (BootSectorNotStandard)
    kFoundSectorRunAbsent,       // the first and last unit of a cluster of more than two, all absent; the cluster
    kCheckFoundCount
};

struct CheckFinding {
    CheckKind kind;
    std::string path;   // "/DIR/NAME.EXT" in host text; "/" the root; "" the volume as a whole
    int cluster;        // the cluster concerned, -1 for none
    CheckFound found;
    long long value[4];             // the numbers found, as CheckFound lists them
    GeometryFinding geometry;   // kFoundBootLayout
    std::string owner;          // kFoundCrossLink: the path of the entry the cluster belongs to
    std::string bootLabel;      // kFoundLabelsDisagree: the boot sector's 11 label bytes (code page 932)
    std::string rootLabel;      // kFoundLabelsDisagree: the root's 11 label bytes, "" none
    // Where a repair acts (not reported):
    std::vector<long> slots;  // byte offsets in the flat copy of the slots concerned, an entry's own last
    int endAt;                // the cluster whose table entry would end the chain, -1 none
    int directory;            // index into CheckReport::directorySlots, -1 none
};

struct CheckReport {
    std::vector<CheckFinding> findings;
    int files;
    int directories;
    int clustersInUse;
    std::vector<std::vector<long>> directorySlots;  // per directory walked: its slots' byte offsets
    std::vector<int> directoryClusters;             // per directory walked: first cluster, 0 the root
    std::vector<int> parentClusters;                // per directory walked: its parent's first cluster
};

// Name or label bytes (code page 932) as report text: UTF-8, every byte that
// is no code page 932 text, a control byte or a lone backslash shown as \xNN.
std::string ShownImageText(const uint8_t* bytes, size_t length);

// True when the 11 bytes can be a volume label: code page 932 text without
// the bytes FAT forbids in names, the dot or a leading space.
bool LabelBytesValid(const uint8_t* label11);

// What a file is by its content, before it is taken for an image.
enum ImageFileKind {
    kImageFileRecords = 0,   // a sector-record image, damaged or not
    kImageFileFlat = 1,      // a flat diskette image: a standard diskette's size, or a FAT boot sector at its start
    kImageFileEmpty = 2,     // 0 bytes: no volume yet
    kImageFileNoImage = 3,   // no record, or more records that name no sector than that do (text, random bytes)
};
// What a front end words a kind with, beside what makes an image of it.
struct ImageFileFacts {
    long size = 0;              // the file's bytes
    bool diskette = false;      // kImageFileFlat: 737,280 bytes whose boot sector describes the 720 KB layout
    long strayRecords = 0;      // kImageFileNoImage: records that name no sector of a diskette
    long records = 0;           // kImageFileNoImage: every record, taken or not
};
// disk is the file read by ReadDamagedRecordImage; facts gets what the kind
// is said with.
ImageFileKind RecogniseImageFile(const char* path, const DiskCopy& disk, ImageFileFacts* facts);

// Checks the volume held in disk; changes nothing.
void CheckDisk(const DiskCopy& disk, CheckReport* report);
