// The record format read from bytes: one walk over a sector-record file that
// every reader of it uses (the image store at open, the whole-image tools).
#pragma once

#include <cstdint>

#include "image/image_file.h"


struct ScannedRecord {
    int index;          // its place in the file, from 0
    long offset;        // byte offset of its header
    uint32_t sector;    // the sector it names
    int firstIndex;     // a repeated sector: the index of the record taken for it; else -1
    int dataLength;     // data bytes in the file: 512, fewer for a last record cut short
};

// A walk over the records of bytes[0, length), in file order. Records that
// are not taken leave the map as it was, so the walk may go on past them.
struct RecordScan {
    const uint8_t* bytes;
    long length;
    long at;
    int index;
    int units;                          // records may name units 0 to units - 1
    int32_t firstIndex[kMaxUnitCount];  // the record taken for each unit, -1 none
};

// units: the units a record may name, at most kMaxUnitCount (the store takes
// them all; a reader of one diskette passes its own).
void StartRecordScan(RecordScan* scan, const uint8_t* bytes, long length, int units);
// The next record into *record, and what the walk finds at it:
//   kVolumeOk        a record taken: it names a sector no earlier record names
//   kVolumeImageBad  it names a unit the scan's units do not hold
//   kVolumeExists    it names a sector an earlier taken record names
//   kVolumeNotFound  no whole header left (one to three bytes at the end are ignored)
VolumeResult NextRecord(RecordScan* scan, ScannedRecord* record);
