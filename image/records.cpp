// The record format read from bytes.
#include "image/records.h"

#include "image/byte_order.h"

// The scan keeps the pointer, not a copy, so bytes must stay valid until the last NextRecord.
void StartRecordScan(RecordScan* scan, const uint8_t* bytes, long length, int units)
{
    scan->bytes = bytes;
    scan->length = length;
    scan->at = 0;
    scan->index = 0;
    // Clamped so that a sector passing NextRecord's range test also lies inside firstIndex.
    scan->units = units < 0 ? 0 : units > kMaxUnitCount ? kMaxUnitCount : units;
    for (int s = 0; s < kMaxUnitCount; ++s) scan->firstIndex[s] = -1;
}

/* The next record and what it is; kVolumeNotFound when no whole header is left. */
VolumeResult NextRecord(RecordScan* scan, ScannedRecord* record)
{
    long at = scan->at;
    if (at + kRecordHeaderSize > scan->length) return kVolumeNotFound;
    uint32_t sector = Load32(scan->bytes + at);
    long data = scan->length - at - kRecordHeaderSize;
    record->index = scan->index;
    record->offset = at;
    record->sector = sector;
    record->firstIndex = -1;
    // In a 620-byte file the second record, at 516, gets 620 - 516 - 4 = 100; a bare header gets 0
    // and can still be taken.
    record->dataLength = data < kSectorSize ? static_cast<int>(data) : kSectorSize;
    scan->at += kRecordSize;
    ++scan->index;
    // Must come before the lookup below, which sector, read straight from the file, could index
    // out of bounds.
    if (sector >= static_cast<uint32_t>(scan->units)) return kVolumeImageBad;
    if (scan->firstIndex[sector] >= 0) {
        record->firstIndex = scan->firstIndex[sector];
        return kVolumeExists;
    }
    scan->firstIndex[sector] = record->index;
    return kVolumeOk;
}
