// make_sample: writes the sample sector-record image described in the fixture
// library, or with --expect the contents its files must read back as.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "fixture/fixture.h"
#include "fixture/sample_volume.h"

// Turns the fixture library's sample into files on the host. Without options the image's records
// are built in memory and written out whole. With --expect the same list of steps is replayed
// instead, without reading an image: folders get their paths, files join a live list, deletions
// take them off, and what remains is written out beside a manifest.
static std::string Trimmed(const std::string& s)
{
    size_t end = s.find_last_not_of(' ');
    return end == std::string::npos ? std::string() : s.substr(0, end + 1);
}

// The 11 characters are eight of name and three of extension, both padded with spaces: "README
// TXT" gives "README.TXT", and a blank extension leaves out the dot too.
static std::string ShownName(const std::string& name11)
{
    std::string name = Trimmed(name11.substr(0, 8));
    std::string ext = Trimmed(name11.substr(8, 3));
    return ext.empty() ? name : name + "." + ext;
}

static bool IsPlainAscii(const std::string& s)
{
    for (unsigned char c : s)
        if (c < 0x20 || c > 0x7E) return false;
    return true;
}

/* Writes one host file per live file with a plain name, and a manifest of
   "PATH IN IMAGE|HOST FILE" lines, for checks by other FAT readers. */
static int WriteExpected(const char* folder)
{
    // Paths are indexed by the items' folder numbers. A folder's path is built from its parent's,
    // so the parent has to come earlier in the list; a number no item names keeps an empty path
    // and adds no prefix.
    std::string dirPath[fixture::kSampleDirectories];
    std::vector<fixture::SampleItem> live;
    for (const fixture::SampleItem& item : fixture::SampleItems()) {
        if (item.step == fixture::kSampleDirectory) {
            std::string parent = dirPath[item.directory];
            dirPath[item.newDirectory] = (parent.empty() ? "" : parent + "/") + ShownName(item.name11);
        } else if (item.step == fixture::kSampleFile) {
            live.push_back(item);
        } else if (item.step == fixture::kSampleDelete) {
            // Taking the file off here lets a later item use the same name in the same folder
            // again.
            for (size_t i = 0; i < live.size(); ++i) {
                if (live[i].directory == item.directory && live[i].name11 == item.name11) {
                    live.erase(live.begin() + static_cast<long>(i));
                    break;
                }
            }
        }
    }
    std::string root = folder;
    std::error_code error;
    std::filesystem::create_directories(root, error);
    if (error) return 1;
    std::string manifest;
    int n = 0;
    for (const fixture::SampleItem& item : live) {
        // Skipped before n++ runs, so the host files stay numbered f0, f1, f2 without gaps.
        if (!IsPlainAscii(item.name11)) continue;
        std::string host = "f" + std::to_string(n++);
        if (fixture::WriteWholeFile((root + "/" + host).c_str(), fixture::PatternBytes(item.seed, item.size)) != 0)
            return 1;
        std::string parent = dirPath[item.directory];
        manifest += (parent.empty() ? "" : parent + "/") + ShownName(item.name11) + "|" + host + "\n";
    }
    std::vector<uint8_t> bytes(manifest.begin(), manifest.end());
    return fixture::WriteWholeFile((root + "/manifest.txt").c_str(), bytes) == fixture::kFileOk ? 0 : 1;
}

int main(int argc, char** argv)
{
    if (argc == 3 && std::strcmp(argv[1], "--expect") == 0) return WriteExpected(argv[2]);
    if (argc != 2) {
        std::fputs("usage: make_sample OUTPUT.sav\n"
                   "       make_sample --expect FOLDER\n",
                   stderr);
        return 2;
    }
    std::vector<uint8_t> records;
    if (fixture::BuildSampleRecords(&records) != fixture::kOk) {
        std::fputs("make_sample: the sample does not fit its volume\n", stderr);
        return 1;
    }
    if (fixture::WriteWholeFile(argv[1], records) != fixture::kFileOk) {
        std::fprintf(stderr, "make_sample: cannot write %s\n", argv[1]);
        return 1;
    }
    std::printf("%s: %zu records\n", argv[1], records.size() / fixture::kRecordSize);
    return 0;
}
