// The record format read from bytes: one walk over a sector-record file that
// every reader of it uses (the image store at open, the whole-image tools).
#pragma once

#include <cstdint>

#include "image/image_file.h"

// What the walk finds at one record.
constexpr int kRecordsEnd = 0;        // no whole header left (one to three bytes at the end are ignored)
constexpr int kRecordTaken = 1;       // names a sector no earlier record names
constexpr int kRecordOutOfRange = 2;  // names sector 1440 or more
constexpr int kRecordRepeated = 3;    // names a sector an earlier taken record names

struct ScannedRecord {
    int index;          // its place in the file, from 0
    long offset;        // byte offset of its header
    uint32_t sector;    // the sector it names
    int firstIndex;     // kRecordRepeated: the index of the record taken for the sector; else -1
    int dataLength;     // data bytes in the file: 512, fewer for a last record cut short
};

// A walk over the records of bytes[0, length), in file order. Records that
// are not taken leave the map as it was, so the walk may go on past them.
struct RecordScan {
    const uint8_t* bytes;
    long length;
    long at;
    int index;
    int32_t firstIndex[kSectorCount];   // the record taken for each sector, -1 none
};

void StartRecordScan(RecordScan* scan, const uint8_t* bytes, long length);
// The next record into *record, and what it is (one of the kRecord* values).
int NextRecord(RecordScan* scan, ScannedRecord* record);
