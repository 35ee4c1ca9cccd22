// A consistency check of a sector-record image, read apart from the core:
// the directory tree reachable from the root, which entry owns which
// cluster, and whether the two table copies agree. Used after fault sweeps,
// crashes and fuzzed sequences of operations.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Problems of one live entry, as bits. Lost clusters are no entry's problem.
enum CheckProblem : unsigned {
    kCheckShared = 1u << 0,    // a cluster of its chain belongs to another entry as well
    kCheckLoop = 1u << 1,      // its chain comes back to one of its own clusters
    kCheckBadLink = 1u << 2,   // its chain runs into a free cluster, cluster 1 or a number beyond 714
    kCheckBadFirst = 1u << 3,  // first cluster 1 or beyond 714; a directory's first cluster 0
    kCheckTooShort = 1u << 4,  // a file with fewer clusters than its size needs
    kCheckTooLong = 1u << 5,   // a file with more clusters than its size needs
    kCheckBadDot = 1u << 6,    // "." or ".." naming the wrong directory, or a dot entry in the root
};

struct CheckedEntry {
    std::string path;         // "/SUB/NAME.EXT"; bytes outside 0x21..0x7E as \xNN
    uint8_t name11[11];
    uint8_t attribute;
    int directory;            // first cluster of the directory that holds it, 0 = root
    int slot;
    uint16_t firstCluster;
    uint32_t size;
    std::vector<int> chain;   // as far as it could be followed
    unsigned problems;
    std::vector<int> sharesWith;  // indices of the entries a cluster of its chain also belongs to
};

struct CheckedVolume {
    bool readable;                    // the records form an image the core opens
    std::vector<uint8_t> sectors;     // 1440 * 512 bytes; absent sectors and missing tails are zero
    std::vector<int> sectorBytes;     // bytes each sector's record holds, -1 when absent
    std::vector<CheckedEntry> entries;  // live files and directories, "." and ".." included
    int lostClusters;                 // marked in use (not bad) and owned by no entry
    int tableCopyDifferences;         // bytes of the table, past the reserved entries, that differ between the copies
    int directoriesNotEntered;        // deeper than the walk goes
    // Live long-name slots that name no entry, as fsck.fat -n reports them:
    // a run without its 8.3 entry (a free slot or the end follows), a part
    // outside a run, a run out of sequence or whose checksum does not match.
    int orphanLongNameSlots;
};

// 0 when the records could be parsed (readable), 1 when not.
int CheckImageBytes(const std::vector<uint8_t>& file, CheckedVolume* volume);
int CheckImageFile(const char* path, CheckedVolume* volume);

// Problems of every entry whose path is not among the exceptions.
unsigned CheckProblems(const CheckedVolume& volume, const std::vector<std::string>& except = {});
// The same for a volume that a move from one path to another may have left
// between its steps: the entry under one of its names, or (its chain lost
// clusters for a moment) under neither. Excused then: a moved folder under
// its old name whose ".." names the new parent already. Two entries sharing a
// chain are never excused: removing either would free the other's clusters.
unsigned CheckMoveProblems(const CheckedVolume& volume, const std::string& from, const std::string& to);
const CheckedEntry* FindChecked(const CheckedVolume& volume, const std::string& path);
// A file's bytes as extraction gives them: its chain up to its size, unreadable parts as zeros.
std::vector<uint8_t> CheckedFileData(const CheckedVolume& volume, const CheckedEntry& entry);
std::string DescribeProblems(unsigned problems);
// One line per entry with a problem, then the lost clusters and table differences.
std::string DescribeCheck(const CheckedVolume& volume);
