// The image store: a diskette's 512-byte units kept in a host file. By
// default the file is a sector-record image: only the units ever written,
// each as a 516-byte record (4-byte little-endian unit number, then the 512
// data bytes), in the order they were first written. Callers that ask
// (ImageFile::anyContainer) may open the other containers of
// image/containers.h too: flat, FDI and D88 files, written in place.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "host/host.h"
#include "image/containers.h"
#include "volume/geometry.h"

// The 720 KB diskette's sector count, for the layers that still assume it;
// the store itself takes any unit below kMaxUnitCount.
constexpr int kSectorCount = 1440;
constexpr int kSectorSize = 512;
constexpr int kRecordHeaderSize = 4;
constexpr int kRecordSize = kRecordHeaderSize + kSectorSize;  // 516
// The host's disk writes the file in sectors of this size, each whole or not
// at all: a write to the image can be torn only at such a boundary.
constexpr int kHostSectorSize = 512;

// One record as it lies in the file.
struct SectorRecord {
    uint32_t sector;              // the unit, 0 to kMaxUnitCount - 1
    uint8_t data[kSectorSize];
};

// Writes that follow on one from the other gather into one run of this size.
constexpr long kRunCapacity = 64 * 1024;

// An open image file. handle is null while it is closed. Each value is a
// store of its own: several images may be open in one program at once.
struct ImageFile {
    std::FILE* handle = nullptr;
    // Set before the open: take flat, FDI and D88 files as well as record
    // images (stays for later opens). Off, anything but a record image is
    // refused as a bad one, as the window program wants.
    bool anyContainer = false;
    ImageContainer container = kContainerRecords;  // what the last open found; kContainerNone: no diskette image
    ContainerLayout layout;                // its facts (records: kind only)
    // Each unit: a record image's record index; the other containers' file
    // offset of the unit's bytes. -1 = absent.
    int32_t SectorMap[kMaxUnitCount] = {};
    int32_t NextRecordIndex = 0;           // records in the file = index of the next append
    bool readOnly = false;                 // opened for reading only: every write fails
    long length = -1;                      // file length as written here (gathered writes counted), -1 unknown
    // Another program may write the image while this one has it open, if it
    // takes no lock. Its length and last write time as this program last
    // left them are checked before the first write of each operation; a
    // change there refuses every write until the image is opened again.
    HostFileStamp stamp = {0, 0};
    bool stampKnown = false;               // stamp taken (writable images only)
    bool stampChecked = false;             // the operation under way has passed the check
    bool changedElsewhere = false;         // the check failed: writes are refused

    // The file as it is: mapped for reading where the host can (the
    // kernel's own pages of the file, no byte copied, and what the writes
    // put in the file shows there at once), else read in one go into a
    // block of our own that every write updates too (Win32, and test
    // builds, which make reads fail). The headers lie every 516 bytes, so
    // the map needs all of the file anyway; after it, sector reads cost no
    // system call but for records appended since the open.
    const uint8_t* FileView = nullptr;     // the mapping, or ReadBlock
    long ViewLength = 0;                   // bytes of the file it holds
    bool ViewMapped = false;
    uint8_t* ReadBlock = nullptr;          // the block for reading into, while open

    // Writes that follow on one from the other gather into one run, the
    // bytes of the file from RunStart on held in RunBytes, and reach the
    // file through one positioned write (never through the stream's buffer,
    // so that no write needs a seek or a read before it): at the end of
    // WriteSector outside a batch, at the end of a batch, before a write
    // that does not continue the run, or when the run is full. The file
    // thus receives the bytes in the order they were written. A buffer of
    // fixed size, not one as large as the writes: new memory costs a page
    // fault a page.
    uint8_t RunBytes[kRunCapacity];
    long RunStart = 0;
    long RunLength = 0;

    // Inside a batch, writes stay gathered until EndImageBatch; if they
    // then cannot be written, all the records appended since the file last
    // took a run that another write did not continue are withdrawn.
    bool BatchOpen = false;
    int32_t BatchFirstRecord = -1;         // first record appended in the batch, -1 none
    long BatchOldLength = -1;              // file length before that record

    bool WrittenSinceBarrier = false;      // a write that no barrier has synced yet
    // Counts every write asked of the store and every open, never going
    // back: what was read from the image before is as it is while it stays.
    uint64_t changes = 0;
    std::string OpenedPath;                // for CommitImageFileAs
    long RefusedRecord = -1;               // why the last open refused the file
    uint32_t RefusedSector = 0;
};

// The longest record image: every unit once, and a cut-off header after them.
constexpr long kMaxRecordFileBytes = static_cast<long>(kMaxUnitCount) * kRecordSize + kRecordHeaderSize;
// The most of a file the store takes: the longest container (a D88 of the
// largest diskette). The whole file is mapped or read at open; a longer
// record file is taken that far, and its records past the 5,760th refused.
constexpr long kMaxImageFileBytes = kMaxContainerFileBytes > kMaxRecordFileBytes ? kMaxContainerFileBytes : kMaxRecordFileBytes;

// Results of the sector operations: 0 success, 1 failure.
int OpenImageFile(ImageFile* image, const char* path);
int OpenImageFileReadOnly(ImageFile* image, const char* path);
int BuildSectorMap(ImageFile* image);
// Whether the next opens may map the file rather than read it into memory
// (the default). A mapping saves the copy, but a program that another
// cuts the file short under ends on a bus error: a long-running one reads.
void ImageMapWhenOpening(bool allowed);
int ReadSector(ImageFile* image, uint32_t sector, uint8_t* destination);
int WriteSector(ImageFile* image, uint32_t sector, const uint8_t* source);
void CloseImageFile(ImageFile* image);
// Ends an operation that changed the image: its writes become the state the
// next operation's check expects. Harmless when nothing was written.
void ImageOperationDone(ImageFile* image);
// True when a write was refused because another program changed the image
// after this one read it; cleared by opening the image again.
bool ImageChangedElsewhere(ImageFile* image);
// Why the last open refused the file: the first record that names a unit
// outside 0-5759 or one an earlier record names. 1 when it did so (record is
// its index, counted from 0; sector what it names), 0 when the last open
// refused no record.
int ImageRefusedRecord(ImageFile* image, long* record, uint32_t* sector);
// The highest unit the open image holds, -1 when none: the volume refuses
// an image holding units beyond its geometry's.
int ImageHighestUnit(const ImageFile* image);

// The container the open image is (the last open's finding; kContainerNone
// when an open with anyContainer found no diskette image), its name, and
// the facts its headers give (diskBytes, FDI fields, D88 media type, and
// ContainerStandardGeometry(*ImageContainerLayout(image)) for a fallback).
ImageContainer ImageContainerKind(const ImageFile* image);
const char* ImageContainerName(const ImageFile* image);
const ContainerLayout* ImageContainerLayout(const ImageFile* image);
// The diskette's size in bytes as the container gives it (records: 0).
uint64_t ImageDiskBytes(const ImageFile* image);

// Puts the open image in the place of the file at target: its writes sent
// out and synced to the disk, the image closed, then renamed over target in
// one step, so that target names the old file or this one at every moment,
// also after a power cut. 0 done (the image is closed); 1 failed, target as
// it was (the image is closed, its file left where it was).
int CommitImageFileAs(ImageFile* image, const char* target);

// File offset of a present unit's data, -1 when the unit is absent.
long SectorDataOffset(ImageFile* image, uint32_t sector);
// True when rewriting a present sector from before to after changes bytes on
// both sides of the host sector boundary that falls inside its record: a
// power cut could then leave the first part written and not the rest.
bool SectorWriteCanTear(ImageFile* image, uint32_t sector, const uint8_t* before, const uint8_t* after);

// Writes between these two reach the file together, when the batch ends
// (each run of them that follows on in the file as one write, in the order
// they were made); a batch that cannot be written withdraws all the records
// it appended.
// BeginImageBatch: 1 opened, 0 one was open already. EndImageBatch: 0 ok, 1 failed.
int BeginImageBatch(ImageFile* image);
int EndImageBatch(ImageFile* image);

// Barriers: the host's disk may take written bytes in any order until they
// are synced, so where one write must not reach the disk before another (a
// file's data before the entry that names it, an entry's removal before its
// clusters are freed), the volume puts a barrier between them. A barrier
// sends what is gathered and syncs the file (fdatasync, FlushFileBuffers);
// it costs nothing when nothing was written since the last one, or when
// barriers are turned off (for bulk work on scratch copies: a power cut may
// then leave any mix of the writes made since the last sync).
// ImageBarrier: 0 done or not needed; 1 failed, to be taken as a failed write.
int ImageBarrier(ImageFile* image);
void ImageSyncWhenWriting(bool on);  // on by default

#ifdef ZOBREL_FAULT_INJECTION
// Test builds only: make the k-th read or write of the image fail.
// Counting starts at 1 with the first call after ImageFaultsReset.
constexpr int kImageTracedWrites = 256;
struct ImageFaults {
    long failReadAt;      // 0 = never
    long failWriteAt;     // 0 = never
    bool sticky;          // fail every call from then on, not just the k-th
    long partialBytes;    // a failing write still writes this many bytes (0 = none)
    long reads;           // calls made so far
    long writes;
    // Crash tests: the process ends (exit code kImageCrashExitCode) right
    // after the crashAfterWrite-th write has reached the file; with
    // crashTears only its first crashTornBytes bytes get there. The sync and
    // the rename of CommitImageFileAs count as writes too (their offset -1).
    long crashAfterWrite; // 0 = never
    bool crashTears;
    long crashTornBytes;
    long writeOffsets[kImageTracedWrites];  // file offset of each of the first writes, for reports
    // Barriers are counted and may be made to fail; test builds never sync
    // the host (the host layer's own test does), so that sweeps stay quick.
    long failBarrierAt;   // 0 = never
    long barriers;        // barriers taken so far (those that had writes to order)
    long barrierAfterWrite[kImageTracedWrites];  // writes made before each of the first barriers
    // Called with every write as it is made (the power-cut test replays them).
    void (*traceWrite)(long offset, const void* source, size_t count);
};
constexpr int kImageCrashExitCode = 86;
extern ImageFaults ImageFaultPlan;
void ImageFaultsReset();
#endif
