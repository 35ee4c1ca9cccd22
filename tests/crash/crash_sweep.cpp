// Crash sweep: every changing operation is run in a child process that ends
// right after its k-th image write, or inside it where the host's disk could
// tear it, for every k. The image left behind must open, every file not being changed must
// read back byte for byte, a file being replaced must read back whole, old or
// new (and a long name it keeps must find it so), a moved entry under its old path or its new one (or, between the
// move's steps, under neither, its chain lost clusters), never under both, and the check must find nothing worse
// than lost clusters: no two entries ever share a chain. Every entry keeps its names: its 8.3 name and long name
// as before or as the operation gives them, never a third; long-name slots
// that name no entry count as damage, as fsck.fat -n reports them. A torn
// write is cut at the host sector boundary inside its record, the first part
// written; the same rules hold. Prints one row per crash; exits 1 when any
// crash broke the rules.
// Last, check --repair on a damaged volume, and on a damaged record file:
// the image must be the old one or the repaired one, and repairing again
// must give what the uninterrupted repair gives.
// Usage: zobrel_crash_sweep [-q]   (-q prints only the rows that broke them)
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "cli/session.h"
#include "crash/scenarios.h"
#include "disk/check.h"
#include "disk/repair.h"
#include "crash/volume_check.h"
#include "fixture/fixture.h"
#include "image/diagnostics.h"
#include "image/image_file.h"
#include "volume/directory.h"
#include "volume/entry_edit.h"
#include "volume/fat.h"
#include "volume/extract.h"
#include "volume/path.h"
#include "volume/volume.h"

namespace {

struct Sweep {
    std::string folder;
    std::string image;
    bool quiet;
    int crashes;
    int broken;
    // Writes after which a name whose slots cross a sector boundary was left
    // without its entry, in the scenario under way; and such crashes in all.
    std::vector<long> crossingWrites;
    int crossingOrphans;
    Volume vol;  // the image under test, opened and closed by each step
};

// Which sector a write went to, from its file offset and the sector map after a clean run.
std::string DescribeWrite(Volume* vol, long offset)
{
    if (offset < 0) return "?";
    long record = offset / kRecordSize;
    bool header = offset % kRecordSize == 0;
    int sector = -1;
    for (int s = 0; s < kSectorCount; ++s)
        if (vol->image.SectorMap[s] == record) sector = s;
    char text[80];
    if (sector >= kFirstDataSector) {
        std::snprintf(text, sizeof text, "sector %d (cluster %d)", sector, SectorCluster(sector));
    } else if (sector >= 0) {
        const char* part = sector >= 7 ? "root" : sector >= 4 ? "table 2" : "table 1";
        std::snprintf(text, sizeof text, "sector %d (%s)", sector, part);
    } else {
        std::snprintf(text, sizeof text, "record %ld", record);
    }
    return std::string(text) + (header ? ", new record header" : "");
}

int LiveLongNameSlots(Volume* vol)
{
    int count = 0;
    for (int i = 0; i < vol->folder.entryCount; ++i) {
        DirEntry e = ReadDirEntry(&vol->folder, i);
        if (e.name[0] == 0x00) break;
        if (e.name[0] != 0xE5 && (e.attribute & kAttrLongName) == kAttrLongName) ++count;
    }
    return count;
}

const ListedEntry* Find(const std::vector<ListedEntry>& listing, const std::string& path)
{
    for (const ListedEntry& e : listing)
        if (e.path == path) return &e;
    return nullptr;
}

// What became of the entry the operation changes.
enum TargetOutcome { kTargetAsBefore, kTargetNew, kTargetGone, kTargetOther };

TargetOutcome JudgeTarget(const Scenario& s, const ListedEntry* was, const ListedEntry* is)
{
    if (is == nullptr) return kTargetGone;
    if (was != nullptr && is->size == was->size && is->data == was->data) return kTargetAsBefore;
    if (s.kind == kScenarioTransfer && is->size == s.hostSize && is->data == ScenarioHostBytes(s)) return kTargetNew;
    if (s.kind == kScenarioMakeFolder && (is->attribute & kAttrDirectory) && was == nullptr) return kTargetNew;
    return kTargetOther;
}

std::string TargetState(const Scenario& s, const std::vector<ListedEntry>& before, const std::vector<ListedEntry>& after,
                        bool* allowed)
{
    *allowed = true;
    if (s.kind == kScenarioDeleteLongNames || s.kind == kScenarioLabel) return "";
    const ListedEntry* was = Find(before, s.target);
    const ListedEntry* is = Find(after, s.target);
    TargetOutcome outcome = JudgeTarget(s, was, is);
    // A file being replaced reads back whole, old or new; a new file is there
    // whole or not at all; a deleted one is there as before or gone.
    if (outcome == kTargetOther) *allowed = false;
    if (outcome == kTargetGone && was != nullptr && s.kind == kScenarioTransfer && !s.mayLoseTarget) *allowed = false;
    switch (outcome) {
    case kTargetGone:
        return was ? "gone" : "absent";
    case kTargetAsBefore:
        return "as before";
    case kTargetNew:
        return "the new file";
    case kTargetOther:
        break;
    }
    if (was != nullptr && is->size == was->size) return "old entry, other bytes";
    return "entry of " + std::to_string(is->size) + " bytes, other bytes";
}

// A copy that keeps a long name: the name finds the file whole, old or new
// (a new one may be absent), whichever entry carries it between the steps.
// Between two steps both may carry it: DOS, Windows and Linux vfat take the
// first entry that answers to a name, and so does this reader.
bool LongNameFindsTarget(Volume* vol, const Scenario& s, const std::vector<ListedEntry>& before)
{
    const ListedEntry* was = Find(before, s.target);
    if (EnterScenarioDirectory(vol, s) != 0) return false;
    int slot = -1;
    for (int candidate : ShownSlots(&vol->folder)) {
        std::string longName;
        if (LongNameOf(&vol->folder, candidate, &longName) == 0 && MatchKey(longName) == MatchKey(s.longName)) {
            slot = candidate;
            break;
        }
    }
    if (slot < 0) return was == nullptr;
    std::vector<uint8_t> data;
    if (ReadEntryBytes(vol, ReadDirEntry(&vol->folder, slot), &data) != 0) return false;
    return (was != nullptr && data == was->data) || data == ScenarioHostBytes(s);
}

bool UnderTarget(const Scenario& s, const std::string& path)
{
    std::string target = s.target;
    return path == target || path.compare(0, target.size() + 1, target + "/") == 0;
}

// A tree operation stopped midway: below the target any part of the tree,
// each file in it whole (the host file copied in, or the file as it was);
// everything else as before.
std::string CompareTreeListings(const Scenario& s, const std::vector<ListedEntry>& before,
                                const std::vector<ListedEntry>& after, std::string* state)
{
    std::vector<std::string> ignore;
    for (const ListedEntry& e : before)
        if (UnderTarget(s, e.path)) ignore.push_back(e.path);
    for (const ListedEntry& e : after)
        if (UnderTarget(s, e.path)) ignore.push_back(e.path);
    std::string out = CompareListings(before, after, ignore);
    std::vector<std::pair<std::string, std::vector<uint8_t>>> files = ScenarioTreeFiles();
    int present = 0;
    for (const ListedEntry& e : after) {
        if (!UnderTarget(s, e.path) || (e.attribute & kAttrDirectory)) continue;
        ++present;
        bool whole = false;
        if (s.kind == kScenarioPutTree) {
            for (const auto& f : files)
                if (std::string(s.target) + "/" + f.first == e.path) whole = e.data == f.second && e.size == f.second.size();
        } else {
            const ListedEntry* was = Find(before, e.path);
            whole = was != nullptr && was->size == e.size && was->data == e.data;
        }
        if (!whole) out += e.path + " is not whole\n";
    }
    *state = std::to_string(present) + " files of the tree";
    return out;
}

// A file moved over another: the replaced name reads its old bytes or the
// moved ones, the moved file is there as before or gone, the rest as before.
std::string CompareMoveOverListings(const Scenario& s, const std::vector<ListedEntry>& before,
                                    const std::vector<ListedEntry>& after, std::string* state)
{
    std::string out = CompareListings(before, after, {s.target, s.movedTo});
    const ListedEntry* moved = Find(before, s.target);
    const ListedEntry* replaced = Find(before, s.movedTo);
    const ListedEntry* source = Find(after, s.target);
    const ListedEntry* named = Find(after, s.movedTo);
    auto same = [](const ListedEntry* a, const ListedEntry* b) {
        return a != nullptr && b != nullptr && a->size == b->size && a->data == b->data;
    };
    if (source != nullptr && !same(source, moved)) out += std::string(s.target) + " is not the moved file\n";
    if (!same(named, replaced) && !same(named, moved)) out += std::string(s.movedTo) + " reads neither old nor new\n";
    // Both names on the moved file's chain: removing either frees the other's clusters.
    if (source != nullptr && same(named, moved)) out += "both names read the moved file\n";
    *state = std::string(source ? "moved file still there, " : "moved file gone, ") +
             (same(named, moved) ? "name reads the moved file" : "name reads the old file");
    return out;
}

// Runs one crash and judges the image it leaves: its row text. tornBytes < 0: the whole write.
std::string Crash(Sweep* sweep, const Scenario& s, const std::string& host, const std::vector<uint8_t>& initial,
                  const CheckedVolume& checkedBefore, std::vector<ListedEntry> before, long k, long tornBytes)
{
    Volume* vol = &sweep->vol;
    fixture::WriteWholeFile(sweep->image.c_str(), initial);
    std::fflush(nullptr);
    pid_t child = fork();
    if (child == 0) {
        if (OpenImage(vol, sweep->image.c_str()) != kVolumeOk || EnterScenarioDirectory(vol, s) != 0) std::_Exit(2);
        ImageFaultsReset();
        ImageFaultPlan.crashAfterWrite = k;
        ImageFaultPlan.crashTears = tornBytes >= 0;
        ImageFaultPlan.crashTornBytes = tornBytes;
        RunScenario(vol, s, host);
        std::_Exit(0);  // the operation finished: the crash never came
    }
    int status = 0;
    waitpid(child, &status, 0);
    ++sweep->crashes;
    std::string faults;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != kImageCrashExitCode) faults += " no crash;";

    CheckedVolume after;
    CheckImageFile(sweep->image.c_str(), &after);
    std::string state;
    if (!after.readable || OpenImage(vol, sweep->image.c_str()) != kVolumeOk) {
        faults += " does not open;";
    } else {
        std::vector<ListedEntry> listed = ListWithCore(vol);
        ForgetRemovedLongNames(s, &listed);
        ForgetRemovedLongNames(s, &before);
        if (s.kind == kScenarioMoveOver) {
            std::string differences = CompareMoveOverListings(s, before, listed, &state);
            if (!differences.empty()) faults += " " + differences.substr(0, differences.size() - 1) + ";";
        } else if (s.kind == kScenarioPutTree || s.kind == kScenarioRemoveTree) {
            std::string differences = CompareTreeListings(s, before, listed, &state);
            if (!differences.empty()) faults += " " + differences.substr(0, differences.size() - 1) + ";";
        } else if (s.kind == kScenarioMove) {
            // The moved entry reads back under its old path, its new one or both.
            std::string differences = CompareMoveListings(s, before, listed, &state);
            if (!differences.empty()) faults += " " + differences.substr(0, differences.size() - 1) + ";";
        } else {
            std::string others = CompareListings(before, listed, {s.target});
            if (!others.empty()) faults += " " + others.substr(0, others.size() - 1) + ";";
            bool allowed = true;
            state = TargetState(s, before, listed, &allowed);
            if (!allowed) faults += " " + std::string(s.target) + " neither old nor new;";
            if (s.kind == kScenarioTransfer && s.longName != nullptr && !LongNameFindsTarget(vol, s, before))
                faults += " the long name finds neither old nor new;";
        }
        if (s.kind == kScenarioDeleteLongNames) {
            EnterScenarioDirectory(vol, s);
            state = std::to_string(LiveLongNameSlots(vol)) + " long-name slots left";
        }
        CloseImage(vol);
    }
    unsigned problems = s.kind == kScenarioMove || s.kind == kScenarioMoveOver
                            ? CheckMoveProblems(after, s.target, s.movedTo)
                            : CheckProblems(after);
    if (problems) {
        faults += " " + DescribeProblems(problems) + ";";
        state += " (" + DescribeProblems(problems) + ")";
    }
    // fsck.fat -n reports long-name slots that name no entry: they count as damage.
    int orphans = after.orphanLongNameSlots - checkedBefore.orphanLongNameSlots;
    if (orphans > 0 && s.longNameCrossesSectors) {
        // No single write covers two sectors: judged per scenario, below.
        ++sweep->crossingOrphans;
        if (std::find(sweep->crossingWrites.begin(), sweep->crossingWrites.end(), k) == sweep->crossingWrites.end())
            sweep->crossingWrites.push_back(k);
        state += " (" + std::to_string(orphans) + " orphan long-name slots, the name across sectors)";
    } else if (orphans > 0) {
        faults += " " + std::to_string(orphans) + " orphan long-name slots;";
        state += " (orphan long-name slots)";
    }
    int lost = after.lostClusters - checkedBefore.lostClusters;
    if (lost > 0) state += ", " + std::to_string(lost) + " lost";
    // A moved entry under neither name, or a moved file whose name the target
    // does not carry yet, keeps its chain: lost clusters, never freed ones.
    bool chainLoose = (s.kind == kScenarioMove && state.compare(0, 4, "lost") == 0) ||
                      (s.kind == kScenarioMoveOver && state.compare(0, 35, "moved file gone, name reads the old") == 0);
    const CheckedEntry* was = chainLoose ? FindChecked(checkedBefore, s.target) : nullptr;
    if (was != nullptr && lost < static_cast<int>(was->chain.size()))
        faults += " the moved entry's clusters are not all kept;";
    if (after.tableCopyDifferences > checkedBefore.tableCopyDifferences) state += ", copies differ";
    if (!faults.empty()) {
        ++sweep->broken;
        state += " BROKEN:" + faults;
    }
    return state;
}

// Where a write can be torn: the host's disk writes the file in whole
// 512-byte sectors, so a write gets there in part only when it spans such a
// boundary of the file, and then it ends there. Only boundaries that split
// the bytes this write changes make a state of their own.
std::vector<long> TearLengths(const std::vector<uint8_t>& was, const std::vector<uint8_t>& is, long offset, long length)
{
    std::vector<long> lengths;
    for (long t = 1; t < length; ++t) {
        if ((offset + t) % kHostSectorSize != 0) continue;
        bool before = false, after = false;
        for (long i = 0; i < length; ++i) {
            size_t at = static_cast<size_t>(offset + i);
            bool differs = at >= was.size() || at >= is.size() || was[at] != is[at];
            if (differs) (i < t ? before : after) = true;
        }
        if (before && after) lengths.push_back(t);
    }
    return lengths;
}

void SweepScenario(Sweep* sweep, const Scenario& s)
{
    Volume* vol = &sweep->vol;
    std::string host = WriteScenarioHostFile(s, sweep->folder);
    std::vector<uint8_t> initial = ScenarioImage(s);

    fixture::WriteWholeFile(sweep->image.c_str(), initial);
    CheckedVolume checkedBefore;
    CheckImageFile(sweep->image.c_str(), &checkedBefore);
    if (OpenImage(vol, sweep->image.c_str()) != kVolumeOk) {
        std::printf("%s: the volume does not open\n", s.what);
        ++sweep->broken;
        return;
    }
    std::vector<ListedEntry> before = ListWithCore(vol);
    CloseImage(vol);

    // A clean run counts the writes and tells where each one went.
    OpenImage(vol, sweep->image.c_str());
    EnterScenarioDirectory(vol, s);
    ImageFaultsReset();
    int result = RunScenario(vol, s, host);
    long writes = ImageFaultPlan.writes;
    std::vector<long> offsets(ImageFaultPlan.writeOffsets, ImageFaultPlan.writeOffsets + kImageTracedWrites);
    std::vector<std::string> where;
    for (long k = 0; k < writes; ++k) where.push_back(k < kImageTracedWrites ? DescribeWrite(vol, offsets[k]) : "?");
    ImageFaultsReset();
    CloseImage(vol);
    if (!ScenarioSucceeded(s, result) || writes > kImageTracedWrites) {
        std::printf("%s: the clean run fails (%d) or writes too often (%ld)\n", s.what, result, writes);
        ++sweep->broken;
        return;
    }

    std::printf("== %s: %ld writes\n", s.what, writes);
    if (!sweep->quiet) std::printf("%4s  %-42s  %-36s  %s\n", "k", "write", "crash after it", "torn inside it");
    std::vector<uint8_t> previous = initial;
    sweep->crossingWrites.clear();
    for (long k = 1; k <= writes; ++k) {
        int brokenBefore = sweep->broken;
        std::string whole = Crash(sweep, s, host, initial, checkedBefore, before, k, -1);
        std::vector<uint8_t> now;
        fixture::ReadWholeFile(sweep->image.c_str(), &now);
        long offset = offsets[static_cast<size_t>(k - 1)];
        long length = offset % kRecordSize == 0 ? kRecordHeaderSize : kSectorSize;
        std::vector<std::string> tornStates;
        std::vector<long> tears = TearLengths(previous, now, offset, length);
        for (long t : tears) {
            std::string state = Crash(sweep, s, host, initial, checkedBefore, before, k, t);
            bool known = false;
            for (const std::string& seen : tornStates) known |= seen == state;
            if (!known) tornStates.push_back(state);
        }
        std::string torn = tears.empty() ? "-" : std::to_string(tears.size()) + " tears:";
        for (size_t i = 0; i < tornStates.size(); ++i) torn += (i ? " | " : " ") + tornStates[i];
        if (!sweep->quiet || sweep->broken != brokenBefore)
            std::printf("%4ld  %-42s  %-36s  %s\n", k, where[static_cast<size_t>(k - 1)].c_str(), whole.c_str(),
                        torn.c_str());
        previous = now;
    }
    // Only the write that brings the first sector's slots alive, whole or torn,
    // may leave them without their entry: the entry's sector is the next write.
    if (sweep->crossingWrites.size() > 1) {
        std::printf("   BROKEN: %zu writes leave long-name slots without their entry\n", sweep->crossingWrites.size());
        ++sweep->broken;
    }
}

// ---- check --repair ----------------------------------------------------------

// A volume with damage of every kind the repair writes: a chain run into
// another file's (copies made), a size longer than its chain, a chain longer
// than its size (clusters freed), a lost chain, a bad name and orphan
// long-name slots in a subdirectory, a second table copy that differs.
std::vector<uint8_t> DamagedImage(const std::string& path)
{
    namespace fx = fixture;
    const uint16_t date = fx::DosDate(2001, 2, 3), time = fx::DosTime(4, 5, 6);
    fx::Volume v;
    fx::FormatVolume(&v);
    fx::Placed p;
    fx::AddFile(&v, 0, "A       BIN", fx::kAttrArchive, date, time, fx::PatternBytes(1, 3000), &p);  // 2-4
    fx::AddFile(&v, 0, "B       TXT", fx::kAttrArchive, date, time, fx::PatternBytes(2, 1500), &p);  // 5-6
    fx::AddDirectory(&v, 0, "SUB        ", date, time, &p);                                          // 7
    fx::AddFile(&v, 7, "C       DAT", fx::kAttrArchive, date, time, fx::PatternBytes(3, 5000), &p);  // 8-12
    fx::AddFile(&v, 0, "D       BIN", fx::kAttrArchive, date, time, fx::PatternBytes(4, 2048), &p);  // 13-14
    fx::AddFile(&v, 0, "E       BIN", fx::kAttrArchive, date, time, fx::PatternBytes(5, 1024), &p);  // 15
    fx::AddLongName(&v, 7, "Some long name.txt", "SOMELO~1TXT", &p);
    fx::SetFat(&v, 6, 3);                                    // B.TXT runs into A.BIN
    uint8_t* b = fx::SlotBytes(&v, 0, 1);
    b[28] = 0xA0, b[29] = 0x0F;                              // B.TXT: 4000 bytes
    uint8_t* d = fx::SlotBytes(&v, 0, 3);
    d[28] = 0xF4, d[29] = 0x01;                              // D.BIN: 500 bytes in two clusters
    uint8_t* e = fx::SlotBytes(&v, 0, 4);
    e[29] = 0x10;                                            // E.BIN: 4096 bytes in one cluster
    fx::SetFat(&v, 40, 41), fx::SetFat(&v, 41, 0xFFF);       // lost
    fx::SlotBytes(&v, 7, 2)[1] = '*';                        // SUB/C*.DAT
    uint8_t* table2 = fx::SectorBytes(&v, 4);
    table2[100] ^= 0x5A;                                     // the second copy differs
    fx::WriteSav(v, fx::UsedSectors(v), path.c_str());
    std::vector<uint8_t> bytes;
    fx::ReadWholeFile(path.c_str(), &bytes);
    return bytes;
}

// The damaged volume again, its record file damaged too: a record naming
// sector 99999 among the others, a second record of the boot sector (other
// bytes, left out), and a last record cut short.
std::vector<uint8_t> DamagedRecords(const std::string& path)
{
    std::vector<uint8_t> image = DamagedImage(path);
    auto record = [](uint32_t sector, uint8_t fill, size_t bytes) {
        std::vector<uint8_t> r(kRecordHeaderSize + bytes, fill);
        for (int i = 0; i < 4; ++i) r[static_cast<size_t>(i)] = static_cast<uint8_t>(sector >> (8 * i));
        return r;
    };
    std::vector<uint8_t> outside = record(99999, 0x5A, kSectorSize);
    image.insert(image.begin() + 3 * kRecordSize, outside.begin(), outside.end());
    uint32_t firstSector = image[0] | image[1] << 8;
    std::vector<uint8_t> twice = record(firstSector, 0xA5, kSectorSize), tail = record(1439, 0x77, 100);
    image.insert(image.end(), twice.begin(), twice.end());
    image.insert(image.end(), tail.begin(), tail.end());
    fixture::WriteWholeFile(path.c_str(), image);
    return image;
}

// The whole repair as the command runs it. 0 ok.
int RunRepair(const std::string& image, bool salvage)
{
    DiskCopy disk;
    DiskFileWhy why;
    if (ReadDamagedRecordImage(image.c_str(), &disk, &why) != kVolumeOk) return 1;
    std::vector<RepairLine> lines;
    if (RepairDisk(&disk, salvage, &lines) == kVolumeImageBad) return 1;
    return ReplaceWithRepairedImage(image.c_str(), disk, nullptr, &why);
}

std::vector<uint8_t> ReadIfThere(const std::string& path)
{
    std::vector<uint8_t> bytes;
    if (access(path.c_str(), F_OK) == 0) fixture::ReadWholeFile(path.c_str(), &bytes);
    return bytes;
}

// The repair writes a new file beside the image and renames it over the
// image: a crash at any write of the new file (torn or not), at its sync or
// at the rename must leave the old image or the repaired one, byte for byte;
// repairing again must then give the repaired one.
void SweepRepair(Sweep* sweep, const char* what, const std::vector<uint8_t>& initial, bool salvage)
{
    Volume* vol = &sweep->vol;
    std::string part = sweep->image + ".zobrel-repair";
    fixture::WriteWholeFile(sweep->image.c_str(), initial);
    ImageFaultsReset();
    if (RunRepair(sweep->image, salvage) != 0) {
        std::printf("%s: the clean run fails\n", what);
        ++sweep->broken;
        return;
    }
    long writes = ImageFaultPlan.writes;
    std::vector<long> offsets(ImageFaultPlan.writeOffsets, ImageFaultPlan.writeOffsets + kImageTracedWrites);
    ImageFaultsReset();
    std::vector<uint8_t> repaired = ReadIfThere(sweep->image);
    OpenImage(vol, sweep->image.c_str());
    std::vector<ListedEntry> want = ListWithCore(vol);
    CloseImage(vol);
    std::printf("== %s: %ld writes (the new file's, its sync, the rename)\n", what, writes);
    int crashesBefore = sweep->crashes, brokenBefore = sweep->broken;
    int leftOld = 0, leftNew = 0;
    std::vector<uint8_t> previous;
    for (long k = 1; k <= writes && k <= kImageTracedWrites; ++k) {
        std::vector<long> tears = {-1};
        std::vector<uint8_t> now;
        for (size_t t = 0; t < tears.size(); ++t) {
            fixture::WriteWholeFile(sweep->image.c_str(), initial);
            std::remove(part.c_str());
            std::fflush(nullptr);
            pid_t child = fork();
            if (child == 0) {
                ImageFaultsReset();
                ImageFaultPlan.crashAfterWrite = k;
                ImageFaultPlan.crashTears = tears[t] >= 0;
                ImageFaultPlan.crashTornBytes = tears[t];
                RunRepair(sweep->image, salvage);
                std::_Exit(0);
            }
            int status = 0;
            waitpid(child, &status, 0);
            ++sweep->crashes;
            long offset = offsets[static_cast<size_t>(k - 1)];
            if (t == 0) {
                // Tears of the new file's writes, where the host's disk could cut them.
                now = ReadIfThere(part);
                long length = offset % kRecordSize == 0 ? kRecordHeaderSize : kSectorSize;
                if (offset >= 0)
                    for (long tear : TearLengths(previous, now, offset, length)) tears.push_back(tear);
            }
            std::string faults;
            if (!WIFEXITED(status) || WEXITSTATUS(status) != kImageCrashExitCode) faults += " no crash;";
            std::vector<uint8_t> left = ReadIfThere(sweep->image);
            if (left == initial) ++leftOld;
            else if (left == repaired) ++leftNew;
            else faults += " the image is neither the old one nor the repaired one;";
            if (RunRepair(sweep->image, salvage) != 0) faults += " the repair after the crash fails;";
            if (ReadIfThere(sweep->image) != repaired) faults += " repairing again gives another image;";
            DiskCopy after;
            DiskFileWhy why;
            CheckReport report;
            if (ReadRecordImage(sweep->image.c_str(), &after, &why) != kVolumeOk) {
                faults += " unreadable;";
            } else {
                CheckDisk(after, &report);
                if (!report.findings.empty()) faults += " " + CheckFindingMessage(report.findings[0]) + ";";
            }
            if (OpenImage(vol, sweep->image.c_str()) != kVolumeOk) {
                faults += " does not open;";
            } else {
                std::vector<ListedEntry> got = ListWithCore(vol);
                CloseImage(vol);
                std::string differences = CompareListings(want, got, {});
                if (!differences.empty()) faults += " " + differences.substr(0, differences.size() - 1) + ";";
            }
            if (!faults.empty()) {
                ++sweep->broken;
                std::printf("%4ld%s%s  BROKEN:%s\n", k, offset < 0 ? " (sync or rename)" : "", tears[t] >= 0 ? " torn" : "",
                            faults.c_str());
            }
        }
        previous = now;
    }
    std::printf("   %d crash points with tears, %d broke the rules; %d left the old image, %d the repaired one\n",
                sweep->crashes - crashesBefore, sweep->broken - brokenBefore, leftOld, leftNew);
}

}  // namespace

int main(int argc, char** argv)
{
    Sweep sweep;
    sweep.quiet = argc > 1 && std::strcmp(argv[1], "-q") == 0;
    sweep.crashes = 0;
    sweep.broken = 0;
    sweep.crossingOrphans = 0;
    InitVolume(&sweep.vol);
    // Thousands of small image files: a memory-backed folder when there is one.
    const char* tmp = std::getenv("TMPDIR");
    std::string base = tmp && *tmp                        ? std::string(tmp)
                       : access("/dev/shm", W_OK) == 0 ? std::string("/dev/shm")
                                                         : std::filesystem::temp_directory_path().string();
    std::string pattern = base + "/zobrel-crash-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (mkdtemp(name.data()) == nullptr) {
        std::perror("mkdtemp");
        return 2;
    }
    sweep.folder = name.data();
    sweep.image = sweep.folder + "/crash.sav";
    ShowProgressLines = false;

    for (const Scenario& s : ChangingScenarios()) SweepScenario(&sweep, s);
    for (const Scenario& s : CrashOnlyScenarios()) SweepScenario(&sweep, s);
    SweepRepair(&sweep, "check --repair", DamagedImage(sweep.image), false);
    SweepRepair(&sweep, "check --repair --salvage", DamagedImage(sweep.image), true);
    SweepRepair(&sweep, "check --repair of a record file with bad records", DamagedRecords(sweep.image), false);

    std::error_code ignored;
    std::filesystem::remove_all(sweep.folder, ignored);
    std::printf("%d crashes, %d broke the rules; %d left the slots of a name across two sectors without their "
                "entry\n",
                sweep.crashes, sweep.broken, sweep.crossingOrphans);
    return sweep.broken == 0 ? 0 : 1;
}
