// Fuzz target: a sequence of operations, chosen by the input, on a volume
// given by the input. The first byte gives the number of operations (0 to
// 15), two bytes each (what, and an argument); the rest is the image file.
// Operations: copy in one of eight host files of fixed sizes; copy in a host
// file named like an entry present (a replacement); delete an entry; remove
// the long names; enter an entry; go up; extract an entry. Every result must
// be one the operation defines, a copied file must read back, and the image,
// reopened, must open; when the volume was sound before (no entry sharing or
// damaging a chain, identical table copies), it must be sound afterwards.
#include <sys/stat.h>

#include <cstring>
#include <string>
#include <vector>

#include "crash/volume_check.h"
#include "fuzz/fuzz_support.h"
#include "volume/delete.h"
#include "volume/directory.h"
#include "volume/extract.h"
#include "volume/fat.h"
#include "volume/transfer.h"

namespace {

const size_t kHostSizes[8] = {0, 1, 700, 1024, 1025, 3000, 20000, 300000};

std::string g_hosts;   // host files to copy in
std::string g_out;     // extraction folder

std::vector<uint8_t> HostBytes(size_t size, uint8_t seed)
{
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(seed + i * 31 + (i >> 10));
    return bytes;
}

std::string WriteHost(const std::string& name, size_t size, uint8_t seed)
{
    std::string path = g_hosts + "/" + name;
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return "";
    std::vector<uint8_t> bytes = HostBytes(size, seed);
    if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
    return path;
}

std::vector<uint8_t> ReadFile(const std::string& path)
{
    std::vector<uint8_t> bytes;
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return bytes;
    uint8_t buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) bytes.insert(bytes.end(), buffer, buffer + n);
    std::fclose(f);
    return bytes;
}

// After a transfer that reports success, the entry of that name is in the
// current directory and extracts to the host file's bytes.
void CheckCopied(const std::string& hostPath)
{
    DirEntry wanted;
    if (BuildEntryFromHostFile(hostPath.c_str(), &wanted) != EntryBuilt) FuzzFail("a copied host file vanished");
    for (int i = 0; i < CurrentDirectory.entryCount; ++i) {
        DirEntry e = ReadDirEntry(i);
        if (e.name[0] == kSlotEnd) break;
        if (e.name[0] == kSlotDeleted || (e.attribute & (kAttrDirectory | kAttrVolumeLabel))) continue;
        if (std::memcmp(e.name, wanted.name, 8) != 0 || std::memcmp(e.extension, wanted.extension, 3) != 0) continue;
        char host[64];
        if (HostNameForEntry(e, host, sizeof host) != 0) return;  // a name that may not leave the image
        if (ExtractEntry(g_out.c_str(), i) != 0) FuzzFail("a copied file cannot be extracted");
        std::string copy = g_out + "/" + host;
        if (ReadFile(copy) != ReadFile(hostPath)) FuzzFail("a copied file reads back differently", host);
        FuzzEmptyFolder(g_out);
        return;
    }
    FuzzFail("a copied file has no entry");
}

int SlotOf(uint8_t argument)
{
    return CurrentDirectory.entryCount > 0 ? argument % CurrentDirectory.entryCount : 0;
}

void Run(uint8_t what, uint8_t argument)
{
    switch (what % 7) {
    case 0: {  // copy in a host file of one of eight sizes
        int k = argument % 8;
        std::string path = g_hosts + "/s" + std::to_string(k) + ".bin";
        TransferResult r = TransferIn(path.c_str());
        if (r > TransferNoDirEntry) FuzzFail("transfer result");
        if (r == TransferOk) CheckCopied(path);
        break;
    }
    case 1: {  // copy in a file named like an entry present
        DirEntry e = ReadDirEntry(SlotOf(argument));
        char host[64];
        if (HostNameForEntry(e, host, sizeof host) != 0) break;
        std::string path = WriteHost(host, kHostSizes[(argument >> 5) % 8], argument);
        if (path.empty()) break;
        TransferResult r = TransferIn(path.c_str());
        if (r > TransferNoDirEntry) FuzzFail("transfer result");
        if (r == TransferOk) CheckCopied(path);
        std::remove(path.c_str());
        break;
    }
    case 2: {
        int slot = SlotOf(argument);
        int r = DeleteEntry(slot);
        if (r != 0 && r != 1) FuzzFail("delete result");
        if (r == 1 && ReadDirEntry(slot).name[0] != kSlotDeleted) FuzzFail("a deleted entry is still there");
        break;
    }
    case 3:
        if (DeleteLongNameEntries() > 1) FuzzFail("long-name removal result");
        break;
    case 4:
        if (EnterDirectory(SlotOf(argument)) > 1) FuzzFail("enter result");
        break;
    case 5:
        if (GoUp() > 1) FuzzFail("go-up result");
        break;
    case 6:
        if (ExtractEntry(g_out.c_str(), SlotOf(argument)) > 1) FuzzFail("extraction result");
        FuzzEmptyFolder(g_out);
        break;
    }
}

bool Sound(const CheckedVolume& v)
{
    return v.readable && CheckProblems(v) == 0 && v.tableCopyDifferences == 0 && v.directoriesNotEntered == 0;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    FuzzQuiet();
    g_hosts = FuzzScratch() + "/hosts";
    g_out = FuzzScratch() + "/out";
    mkdir(g_hosts.c_str(), 0700);
    mkdir(g_out.c_str(), 0700);
    for (int k = 0; k < 8; ++k) WriteHost("s" + std::to_string(k) + ".bin", kHostSizes[k], static_cast<uint8_t>(k));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) return 0;
    size_t count = data[0] % 16;
    if (size < 1 + 2 * count) return 0;
    const uint8_t* ops = data + 1;
    std::vector<uint8_t> file(data + 1 + 2 * count, data + size);
    std::string image = FuzzWriteFile("image.sav", file.data(), file.size());

    static CheckedVolume before, after;
    CheckImageBytes(file, &before);
    if (OpenImage(image.c_str()) != 0) {
        if (before.readable) FuzzFail("an image whose records are good did not open");
        return 0;
    }
    for (size_t i = 0; i < count; ++i) Run(ops[2 * i], ops[2 * i + 1]);
    CloseImage();

    if (CheckImageFile(image.c_str(), &after) != 0 || !after.readable) FuzzFail("the image no longer parses");
    if (OpenImage(image.c_str()) != 0) FuzzFail("the image no longer opens");
    CloseImage();
    if (Sound(before) && !Sound(after)) FuzzFail("a sound volume was damaged", DescribeCheck(after));
    return 0;
}
