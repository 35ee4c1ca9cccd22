// The whole diskette as one flat copy: record images read into it and written
// from it, the fresh format, and the new, export and import operations on files.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "image/image_file.h"
#include "volume/fat.h"

constexpr int kDiskBytes = kSectorCount * kSectorSize;  // the flat diskette, 737,280 bytes
// Byte offsets in the flat diskette: the first and second table copies, the root.
constexpr int kFatFirstByte = kFatFirstSector * kSectorSize;
constexpr int kFatSecondByte = kFatSecondCopySector * kSectorSize;
constexpr int kRootFirstByte = kRootFirstSector * kSectorSize;

// Boot sector offsets of the parameter block (BPB) and its extension.
constexpr int kBootJump = 0;
constexpr int kBootOemName = 3;
constexpr int kBpbBytesPerSector = 11;
constexpr int kBpbSectorsPerCluster = 13;
constexpr int kBpbReservedSectors = 14;
constexpr int kBpbTableCount = 16;
constexpr int kBpbRootEntries = 17;
constexpr int kBpbTotalSectors16 = 19;
constexpr int kBpbMedia = 21;
constexpr int kBpbSectorsPerTable = 22;
constexpr int kBpbSectorsPerTrack = 24;
constexpr int kBpbHeads = 26;
constexpr int kBpbTotalSectors32 = 32;
constexpr int kBpbExtSignature = 38;   // 0x29 when serial, label and type follow
constexpr int kBpbSerial = 39;
constexpr int kBpbLabel = 43;
constexpr int kBpbFsType = 54;
constexpr int kBootCode = 62;
constexpr int kBootSignature = 510;    // 55 AA

constexpr uint8_t kDiskMedia = 0xF9;   // 720 KB, double-sided, 9 sectors per track

// Sector states of a DiskCopy.
constexpr uint8_t kSectorAbsent = 0;
constexpr uint8_t kSectorPresent = 1;
constexpr uint8_t kSectorShort = 2;  // a last record with fewer than 512 data bytes

// A record of an image file that no reader can take: it names a sector
// outside 0-1439, or one that an earlier record names.
struct BadRecord {
    int index;          // its place in the file, from 0
    long offset;        // its byte offset in the file
    uint32_t sector;    // the sector it names
    int firstIndex;     // a second record of a sector: the index of the first, -1 otherwise
};

// The whole diskette in memory; absent sectors and missing bytes are zero.
struct DiskCopy {
    std::vector<uint8_t> bytes;   // kDiskBytes, sector s at 512 * s
    std::vector<uint8_t> state;   // one kSector* value per sector
    int records;                  // records in the image file (taken ones)
    // As read from a file (empty when made in memory): the sectors of the
    // records taken, in file order; the records left out; the index of a
    // last record cut short, -1 none.
    std::vector<int> order;
    std::vector<BadRecord> badRecords;
    int shortIndex = -1;
};

// Results of the operations on whole files (a file result): kVolumeOk, or
//   kVolumeHostFailed    the source cannot be opened or read
//   kVolumeImageBad      a record names sector 1440 or more, or a sector twice
//   kVolumeWriteFailed   the target cannot be written or put in place
//   kVolumeSameFile      source and target are one file
//   kVolumeExists        the target exists and replacing it was not asked for
//   kVolumeNotDiskette   a flat file's size or boot sector is not the fixed layout
//   kVolumeBadName       the label text cannot be a FAT label
// Reading faults concern the source, writing faults the target.

// Why a whole-file operation stopped, beyond its result: the case, and the
// numbers and names a front end words it with.
enum DiskFault {
    kDiskFaultNone = 0,
    kDiskFaultNoSuchFile = 1,          // the source is not there
    kDiskFaultImageUnreadable = 2,     // the record image cannot be read
    kDiskFaultFileUnreadable = 3,      // the flat file cannot be read
    kDiskFaultFarTooLarge = 4,         // far larger than any record image
    kDiskFaultBadRecord = 5,           // record names sector: outside 0-1439, or named before
    kDiskFaultExists = 6,              // the target exists
    kDiskFaultIsTheImage = 7,          // export's flat file is the image
    kDiskFaultIsTheFlatImage = 8,      // import's image is the flat file
    kDiskFaultFlatSize = 9,            // the flat file holds size bytes (-1: its size is unknown)
    kDiskFaultFlatLayout = 10,         // the flat file's boot sector: layout says what differs
    kDiskFaultCannotCreate = 11,       // the target's new file cannot be made
    kDiskFaultCannotReplace = 12,      // the new file cannot be moved into the target's place
    kDiskFaultCannotWrite = 13,        // the new file cannot be written (disk full?)
    kDiskFaultLabelEmpty = 14,
    kDiskFaultLabelCharacter = 15,     // a character FAT does not allow in labels
    kDiskFaultLabelTooLong = 16,       // more than 11 bytes in code page 932
    kDiskFaultLabelLeadingSpace = 17,
    kDiskFaultCannotCreateBeside = 18, // the repaired image's file (path) cannot be made
    kDiskFaultCannotLockBeside = 19,   // the repaired image's file (path) cannot be locked
    kDiskFaultRepairedUnwritten = 20,  // the repaired image cannot be written beside the image
};
struct DiskFileWhy {
    DiskFault fault = kDiskFaultNone;
    int record = -1;              // kDiskFaultBadRecord: the record's index, from 0
    uint32_t sector = 0;          // kDiskFaultBadRecord: the sector it names
    long size = -1;               // kDiskFaultFlatSize
    BootLayoutFinding layout;     // kDiskFaultFlatLayout
    std::string path;             // kDiskFaultCannotCreateBeside, kDiskFaultCannotLockBeside
};

// True when a result other than kVolumeOk is about the target file.
bool FileResultConcernsTarget(VolumeResult result);

// The first byte of sector s in disk.
inline const uint8_t* DiskSector(const DiskCopy& disk, int s)
{
    return disk.bytes.data() + static_cast<size_t>(s) * kSectorSize;
}

// Reads a sector-record image without changing it. why says what failed: a
// bad record gives kVolumeImageBad and kDiskFaultBadRecord with the first
// bad record's index and sector.
VolumeResult ReadRecordImage(const char* path, DiskCopy* disk, DiskFileWhy* why);
// The same, but bad records are left out and listed in disk->badRecords
// (of a sector named twice the first record is taken, as an image store
// that took records in file order would take it): what check and its
// repair read. kVolumeOk, or kVolumeHostFailed / kVolumeImageBad (a file far
// larger than any image) with why.
VolumeResult ReadDamagedRecordImage(const char* path, DiskCopy* disk, DiskFileWhy* why);
// The records an import writes, in sector order: the system area (sectors
// 0-13), every sector that holds a non-zero byte and both sectors of every
// cluster the first table allocates.
std::vector<uint8_t> RecordsForFlat(const DiskCopy& disk);
// The records of every present sector, in sector order.
std::vector<uint8_t> RecordsForPresent(const DiskCopy& disk);
// A freshly formatted diskette: boot sector, both tables, the root (label
// slot when label11 is not null). The image of a new volume holds sectors 0-13.
void FormatDisk(DiskCopy* disk, const uint8_t* label11, uint32_t serial, uint16_t date, uint16_t time);
// The label bytes for -l: code page 932, upper-cased, space-padded. kVolumeOk,
// else kVolumeBadName and why holds the reason (a kDiskFaultLabel* value).
VolumeResult MakeLabel(const std::string& hostText, uint8_t label11[11], DiskFault* why);
// field kBootLayoutFieldNone when the boot sector describes the fixed layout,
// else the first field that does not.
BootLayoutFinding LayoutMismatch(const uint8_t* bootSector);

// A new image of an empty volume at path, labelled when labelText is not
// empty, stamped with the local time. A file result; why holds the reason.
VolumeResult NewImage(const char* path, const std::string& labelText, bool replace, DiskFileWhy* why);
// A copy of the image file beside it (IMAGE.bak), never over an existing
// file. A file result; why holds the reason.
VolumeResult BackUpImage(const char* image, const char* backup, DiskFileWhy* why);
// The flat diskette of a record image. A file result; why holds the reason.
VolumeResult ExportImage(const char* image, const char* flat, DiskFileWhy* why);
// A record image of a flat diskette; force replaces an existing image and
// takes a file of another size or layout (cut or padded to 737,280 bytes).
// A file result; why holds the reason.
VolumeResult ImportFlat(const char* flat, const char* image, bool force, DiskFileWhy* why);
