// Sector-record images built in code from a short description of their directories.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// One directory slot. name is 11 bytes: 8 name bytes, then 3 extension bytes.
struct FixtureSlot {
    std::string name;       // exactly 11 bytes; a first byte of 0xE5 marks a deleted slot
    uint8_t attribute;
    uint16_t date;
    uint16_t time;
    uint16_t cluster;
    uint32_t size;
};

// A subdirectory whose slots live in `clusters` consecutive clusters from `first`.
struct FixtureDirectory {
    int first;
    int clusters;
    std::vector<FixtureSlot> slots;
};

struct FixtureImage {
    std::vector<FixtureSlot> root;
    std::vector<FixtureDirectory> directories;
    std::vector<int> usedClusters;   // extra clusters marked as one-cluster files
};

// A DOS date and time.
uint16_t DosDate(int year, int month, int day);
uint16_t DosTime(int hour, int minute, int second);

// Slot helpers: a file, a directory, the "." and ".." of a subdirectory.
FixtureSlot FileSlot(const std::string& name11, uint32_t size, uint16_t date = 0x5A21, uint16_t time = 0x6000);
FixtureSlot DirSlot(const std::string& name11, uint16_t cluster);
FixtureSlot DotSlot(uint16_t cluster);
FixtureSlot DotDotSlot(uint16_t parentCluster);

// Write the image as sector records: boot sector, both table copies, the
// root directory and the directory clusters. True on success.
bool WriteFixtureImage(const FixtureImage& image, const std::string& path);

// The image most tests start from; see fixture_image.cpp for its slots.
FixtureImage StandardFixture();
// A root directory with all 112 slots in use: empty files F000.TXT to F111.TXT.
FixtureImage FullRootFixture();

// A folder of its own under the temporary folder, ending in a backslash.
std::string TestFolder(const std::string& name);
std::string ReadWholeFile(const std::string& path);

// Write image into TestFolder(folder) under file; the path, or "" on failure.
std::string MakeImageFile(const FixtureImage& image, const std::string& folder, const std::string& file = "a.sav");
