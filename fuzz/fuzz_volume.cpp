// Fuzz target: a volume from arbitrary image bytes. Opens it, lists every
// directory reachable from the root (8 levels at most, each directory once),
// counts, formats every entry and the status line, goes up from every
// subdirectory, and extracts every entry into a fresh folder. Every
// extraction gives one regular file directly in that folder or nothing, no
// bigger than the entry's size or the volume, and nothing appears outside it.
#include <sys/stat.h>

#include <cstring>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "volume/directory.h"
#include "volume/entry_text.h"
#include "volume/extract.h"
#include "volume/fat.h"
#include "volume/folders.h"
#include "volume/volume.h"

namespace {

constexpr int kDeepest = 8;
// Bytes extracted per input before the rest of the entries are only listed,
// so that one input stays quick.
constexpr long kExtractBudget = 4L << 20;

struct Walk {
    Volume* vol;
    std::string out;
    std::vector<bool> entered;
    long extracted;
};

void CheckScratch()
{
    for (const auto& n : FuzzFolder(FuzzScratch()))
        if (n.first != "image.sav" && n.first != "out") FuzzFail("something appeared beside the chosen folder", n.first);
}

void Extract(Walk* w, int slot, const DirEntry& e)
{
    int rc = (ExtractEntry(&w->vol->folder, w->out.c_str(), slot) == kVolumeOk ? 0 : 1);
    std::vector<std::pair<std::string, char>> landed = FuzzFolder(w->out);
    if (rc == 0) {
        if (landed.size() != 1 || landed[0].second != 'f') FuzzFail("an extraction did not give one regular file");
        std::string path = w->out + "/" + landed[0].first;
        std::FILE* f = std::fopen(path.c_str(), "rb");
        long bytes = 0;
        if (f != nullptr) {
            std::fseek(f, 0, SEEK_END);
            bytes = std::ftell(f);
            std::fclose(f);
        }
        if (bytes < 0 || static_cast<uint64_t>(bytes) > e.size || bytes > 713L * 1024)
            FuzzFail("an extracted file is larger than its entry or the volume");
        w->extracted += bytes;
    } else if (!landed.empty()) {
        FuzzFail("a refused extraction left a file");
    }
    FuzzEmptyFolder(w->out);
    CheckScratch();
}

void Visit(Walk* w, int depth)
{
    int here = w->vol->folder.firstCluster;
    DirectoryCountValues counts = DirectoryCounts(&w->vol->folder);
    char status[kStatusTextSize];
    FormatStatusLine(counts, status, sizeof status);
    if (std::strlen(status) >= sizeof status) FuzzFail("status line overflow");
    std::vector<int> below;
    for (int i = 0; i < w->vol->folder.entryCount; ++i) {
        DirEntry e = ReadDirEntry(&w->vol->folder, i);
        if (e.name[0] == kSlotEnd) break;
        if (e.name[0] == kSlotDeleted) continue;
        for (bool extensions : {false, true}) {
            EntryCells cells;
            FormatEntryCells(e, i, extensions, &cells);
            for (int column = 0; column < kColumnCount; ++column)
                if (std::memchr(cells.text[column], 0, kCellTextSize) == nullptr) FuzzFail("cell text overflow");
        }
        if (w->extracted < kExtractBudget) Extract(w, i, e);
        if ((e.attribute & kAttrDirectory) && IsDataCluster(e.firstCluster) && !w->entered[e.firstCluster]) {
            w->entered[e.firstCluster] = true;
            below.push_back(i);
        }
    }
    if (depth >= kDeepest) return;
    for (int slot : below) {
        if (EnterDirectory(&w->vol->folder, slot) != kVolumeOk) continue;
        Visit(w, depth + 1);
        int up = (GoUp(&w->vol->folder) == kVolumeOk ? 1 : 0);
        if (up != 0 && up != 1) FuzzFail("GoUp result");
        LoadDirectory(&w->vol->folder, here);
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    FuzzQuiet();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string image = FuzzWriteFile("image.sav", data, size);
    static Walk w;
    w.out = FuzzScratch() + "/out";
    mkdir(w.out.c_str(), 0700);
    FuzzEmptyFolder(w.out);
    w.entered.assign(kFatEntryCount, false);
    w.extracted = 0;
    Volume vol;  // each input on a volume of its own
    InitVolume(&vol);
    w.vol = &vol;
    if (OpenImage(&vol, image.c_str()) != kVolumeOk) return 0;
    Visit(&w, 0);
    CloseImage(&vol);
    CheckScratch();
    return 0;
}
