// Barriers: where each changing operation syncs the image, what a power cut between two barriers can leave, failing and dropped barriers.
#include "support.h"

#include <algorithm>
#include <set>
#include <unistd.h>

#include "crash/scenarios.h"
#include "host/host.h"
#include "crash/volume_check.h"

namespace {

// One write as the image store made it.
struct TracedWrite {
    long offset;
    Bytes bytes;
};
std::vector<TracedWrite> TracedWrites;

void TraceWrite(long offset, const void* source, size_t count)
{
    const uint8_t* p = static_cast<const uint8_t*>(source);
    TracedWrites.push_back({offset, Bytes(p, p + count)});
}

std::vector<Scenario> AllScenarios()
{
    std::vector<Scenario> all = ChangingScenarios();
    for (const Scenario& s : CrashOnlyScenarios()) all.push_back(s);
    return all;
}

// What one clean run of a scenario wrote, and where its barriers fell.
struct TracedRun {
    int result;
    std::vector<TracedWrite> writes;
    std::vector<long> barrierAfter;  // writes made before each barrier
};

class BarrierTest : public TempDirTest {
protected:
    void SetUp() override
    {
        TempDirTest::SetUp();
        ShowProgressLines = false;
    }
    void TearDown() override
    {
        ImageFaultsReset();
        ImageSyncWhenWriting(true);
        ShowProgressLines = true;
        TempDirTest::TearDown();
    }
    std::string Start(const Scenario& s)
    {
        std::string image = Path("barrier.sav");
        WriteWholeFile(image, ScenarioImage(s));
        EXPECT_EQ(OpenImage(&vol, image.c_str()), kVolumeOk);
        EXPECT_EQ(EnterScenarioDirectory(&vol, s), 0);
        return image;
    }
    TracedRun RunTraced(const Scenario& s, const std::string& host)
    {
        Start(s);
        ImageFaultsReset();
        TracedWrites.clear();
        ImageFaultPlan.traceWrite = TraceWrite;
        TracedRun run;
        run.result = RunScenario(&vol, s, host);
        CloseImage(&vol);
        run.writes = TracedWrites;
        for (long b = 0; b < ImageFaultPlan.barriers && b < kImageTracedWrites; ++b)
            run.barrierAfter.push_back(ImageFaultPlan.barrierAfterWrite[b]);
        ImageFaultsReset();
        return run;
    }
};

const Scenario* Named(const std::vector<Scenario>& all, const std::string& what)
{
    for (const Scenario& s : all)
        if (what == s.what) return &s;
    return nullptr;
}

// A few barriers per operation, not one per file or per write: the count of
// each. Each is where a write must not reach the disk before the ones ahead of it.
struct BarrierCount {
    const char* scenario;
    long barriers;
    const char* why;
};

const BarrierCount kBarrierCounts[] = {
    {"copy a new file into the root", 1, "data and table, then the entry"},
    {"replace a same-name file", 2, "new data and table, the entry turned, then the old chain freed"},
    {"replace a file whose entry a host sector boundary splits", 3,
     "new data and table, the new entry, the old one deleted, then its chain freed"},
    {"replace a file on a disk with room only in its clusters", 3,
     "the old entry deleted before its clusters are overwritten; the table relinks them; the entry"},
    {"grow a full subdirectory", 2, "the folder's new cluster before the table links it; the entry"},
    {"delete a file", 1, "the entry deleted, then its chain freed"},
    {"make a folder in the root", 1, "the folder's cluster and the table, then its entry"},
    {"remove an empty folder", 1, "the entry deleted, then its cluster freed"},
    {"set attributes of a file", 0, "one sector write"},
    {"move a file from the root into a subdirectory", 1, "the old entry deleted, then the new one alive"},
    {"move a folder with its files into another folder", 1,
     "the old entry deleted and the folder's \"..\" turned, then the new entry alive"},
    {"copy a file keeping its long name into the root", 1, "data, table and the slots still free; then alive"},
    {"copy a folder tree into the root", 5, "each folder made; each folder's files at once, before and after its subfolder"},
    {"remove a folder with its files", 2, "the folder's files at once, then the folder"},
    {"move a file over another in a subdirectory", 2, "the moved entry deleted, the target turned, the chain freed"},
    {"move a long-named file over another in its own folder's sector", 1,
     "the moved entry deleted and the target turned in one write, then the chain freed"},
    {"move a file over another in another sector of its folder", 2,
     "the moved entry deleted, the target turned, the chain freed"},
};

}  // namespace

TEST(HostSyncStreamTest, SyncsAFileAndFailsWhereNothingCanBeSynced)
{
    std::string path = std::filesystem::temp_directory_path().string() + "/zobrel-sync-" + std::to_string(getpid());
    std::FILE* f = std::fopen(path.c_str(), "w+b");
    ASSERT_NE(f, nullptr);
    // Bytes still in the stream's buffer go first.
    std::fputs("buffered", f);
    EXPECT_EQ(HostSyncStream(f), 0);
    EXPECT_EQ(ReadWholeFile(path), Bytes({'b', 'u', 'f', 'f', 'e', 'r', 'e', 'd'}));
    std::fclose(f);
    std::remove(path.c_str());
    // A pipe has no disk to sync to.
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    std::FILE* p = fdopen(ends[1], "wb");
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(HostSyncStream(p), 1);
    std::fclose(p);
    close(ends[0]);
    EXPECT_EQ(HostSyncStream(nullptr), 1);
}

TEST_F(BarrierTest, EachOperationPaysTheBarriersItsOrderNeeds)
{
    std::vector<Scenario> all = AllScenarios();
    for (const BarrierCount& c : kBarrierCounts) {
        SCOPED_TRACE(c.scenario);
        const Scenario* s = Named(all, c.scenario);
        ASSERT_NE(s, nullptr);
        std::string host = WriteScenarioHostFile(*s, dir_);
        TracedRun run = RunTraced(*s, host);
        ASSERT_TRUE(ScenarioSucceeded(*s, run.result));
        EXPECT_EQ(static_cast<long>(run.barrierAfter.size()), c.barriers) << c.why;
    }
}

// A new file's data reach the disk before the barrier, its entry after it:
// data -> barrier -> entry, read off the writes themselves.
TEST_F(BarrierTest, ANewFilesDataComeBeforeTheBarrierAndItsEntryAfter)
{
    std::vector<Scenario> all = AllScenarios();
    for (const char* what : {"copy a new file into the root", "copy into a subdirectory", "copy into a sparse image",
                             "copy a file keeping its long name into the root"}) {
        SCOPED_TRACE(what);
        const Scenario* s = Named(all, what);
        ASSERT_NE(s, nullptr);
        std::string host = WriteScenarioHostFile(*s, dir_);
        TracedRun run = RunTraced(*s, host);
        ASSERT_TRUE(ScenarioSucceeded(*s, run.result));
        ASSERT_FALSE(run.barrierAfter.empty());
        // The file's sectors as they reach the image (the last one padded with zeros).
        Bytes data = ScenarioHostBytes(*s);
        data.resize((data.size() + kSectorSize - 1) / kSectorSize * kSectorSize, 0);
        std::set<Bytes> sectors;
        for (size_t at = 0; at < data.size(); at += kSectorSize)
            sectors.insert(Bytes(data.begin() + at, data.begin() + at + kSectorSize));
        long lastData = -1, entryLive = -1;
        for (size_t i = 0; i < run.writes.size(); ++i) {
            const Bytes& b = run.writes[i].bytes;
            if (b.size() >= static_cast<size_t>(kSectorSize) && sectors.count(Bytes(b.end() - kSectorSize, b.end())))
                lastData = static_cast<long>(i);
        }
        // The entry comes alive with the last write (the directory, or the slot's sector).
        entryLive = static_cast<long>(run.writes.size()) - 1;
        ASSERT_GE(lastData, 0);
        bool between = false;
        for (long b : run.barrierAfter) between |= b > lastData && b <= entryLive;
        EXPECT_TRUE(between) << "data written last in write " << lastData + 1 << ", entry in " << entryLive + 1;
    }
}

TEST_F(BarrierTest, WithoutSyncNoBarrierAndTheSameWrites)
{
    for (const Scenario& s : AllScenarios()) {
        SCOPED_TRACE(s.what);
        // A new folder's dot entries take the present time: both runs take the same.
        HostHoldCurrentStamp(true);
        std::string host = WriteScenarioHostFile(s, dir_);
        TracedRun synced = RunTraced(s, host);
        Bytes syncedImage = ReadWholeFile(Path("barrier.sav"));
        ImageSyncWhenWriting(false);
        TracedRun unsynced = RunTraced(s, host);
        ImageSyncWhenWriting(true);
        EXPECT_EQ(unsynced.result, synced.result);
        EXPECT_TRUE(unsynced.barrierAfter.empty());
        EXPECT_EQ(unsynced.writes.size(), synced.writes.size());
        HostHoldCurrentStamp(false);
        EXPECT_EQ(ReadWholeFile(Path("barrier.sav")), syncedImage);
    }
}

// ---- a power cut between two barriers ------------------------------------

namespace {

// The writes of one epoch (between two barriers) as the disk may take them:
// a record's header with its data as one piece; records appended to the
// file in their order (the file grows from its end), writes in place in any
// order.
struct Piece {
    long offset;
    Bytes bytes;
    bool appended;
};

std::vector<std::vector<Piece>> Epochs(const TracedRun& run, size_t initialLength)
{
    std::vector<std::vector<Piece>> epochs(1);
    size_t nextBarrier = 0;
    long length = static_cast<long>(initialLength);
    for (size_t i = 0; i < run.writes.size(); ++i) {
        while (nextBarrier < run.barrierAfter.size() && run.barrierAfter[nextBarrier] == static_cast<long>(i)) {
            epochs.emplace_back();
            ++nextBarrier;
        }
        const TracedWrite& w = run.writes[i];
        std::vector<Piece>& epoch = epochs.back();
        if (!epoch.empty() && epoch.back().bytes.size() == kRecordHeaderSize &&
            epoch.back().offset + kRecordHeaderSize == w.offset) {
            epoch.back().bytes.insert(epoch.back().bytes.end(), w.bytes.begin(), w.bytes.end());
        } else {
            epoch.push_back({w.offset, w.bytes, w.offset >= length});
        }
        length = std::max(length, w.offset + static_cast<long>(w.bytes.size()));
    }
    return epochs;
}

void Apply(Bytes* image, const Piece& p)
{
    size_t end = static_cast<size_t>(p.offset) + p.bytes.size();
    if (image->size() < end) image->resize(end, 0);
    std::memcpy(image->data() + p.offset, p.bytes.data(), p.bytes.size());
}

// The images a power cut inside an epoch can leave, from base (everything
// before it on the disk): each write in place alone and each left out, with
// the epoch's appended records or without; the appended records in part.
std::vector<Bytes> CutStates(const Bytes& base, const std::vector<Piece>& epoch)
{
    std::vector<size_t> inPlace, appended;
    for (size_t i = 0; i < epoch.size(); ++i) (epoch[i].appended ? appended : inPlace).push_back(i);
    std::vector<std::vector<size_t>> picks;
    for (size_t w : inPlace) {
        std::vector<size_t> others;
        for (size_t v : inPlace)
            if (v != w) others.push_back(v);
        for (bool withAppends : {false, true}) {
            std::vector<size_t> alone = {w}, without = others;
            if (withAppends) {
                alone.insert(alone.end(), appended.begin(), appended.end());
                without.insert(without.end(), appended.begin(), appended.end());
            }
            picks.push_back(alone);
            picks.push_back(without);
        }
    }
    for (size_t k = 1; k <= appended.size(); ++k) picks.emplace_back(appended.begin(), appended.begin() + k);
    std::vector<Bytes> states;
    for (std::vector<size_t>& pick : picks) {
        std::sort(pick.begin(), pick.end());
        Bytes image = base;
        for (size_t i : pick) Apply(&image, epoch[i]);
        states.push_back(image);
    }
    return states;
}

bool SameFile(const ListedEntry* a, const ListedEntry* b)
{
    return a != nullptr && b != nullptr && a->size == b->size && a->data == b->data;
}

const ListedEntry* Find(const std::vector<ListedEntry>& listing, const std::string& path)
{
    for (const ListedEntry& e : listing)
        if (e.path == path) return &e;
    return nullptr;
}

bool Below(const std::string& path, const std::string& folder)
{
    return path == folder || path.compare(0, folder.size() + 1, folder + "/") == 0;
}

// What the crash sweep asks of a crash, asked of a power cut: the check
// finds nothing worse than lost clusters, every file the operation does not
// target reads as before, the target whole, old or new (a tree in part, each
// of its files whole; a moved entry under its old path or its new one, never
// both, or under neither with its chain lost clusters).
std::string Judge(const Scenario& s, const std::vector<ListedEntry>& before, const CheckedVolume& checkedBefore,
                  const CheckedVolume& after, const std::vector<ListedEntry>& listed)
{
    std::string target = s.target;
    // The moved entry's chain, while no entry names it, stays in use: lost clusters.
    const CheckedEntry* moving = FindChecked(checkedBefore, target);
    std::string kept = moving != nullptr && after.lostClusters - checkedBefore.lostClusters <
                                                static_cast<int>(moving->chain.size())
                           ? target + "'s clusters are not kept\n"
                           : "";
    if (s.kind == kScenarioMove) {
        std::string state;
        std::string out = CompareMoveListings(s, before, listed, &state);
        if (state == "lost") out += kept;
        if (CheckMoveProblems(after, s.target, s.movedTo) != 0) out += DescribeCheck(after);
        return out;
    }
    if (s.kind == kScenarioMoveOver) {
        std::string out = CompareListings(before, listed, {s.target, s.movedTo});
        const ListedEntry* named = Find(listed, s.movedTo);
        const ListedEntry* source = Find(listed, s.target);
        if (!SameFile(named, Find(before, s.movedTo)) && !SameFile(named, Find(before, s.target)))
            out += std::string(s.movedTo) + " reads neither old nor new\n";
        if (source != nullptr && !SameFile(source, Find(before, s.target))) out += target + " changed\n";
        // Never both names on one chain; the moved file gone and the name not yet its: its chain kept.
        if (source != nullptr && SameFile(named, Find(before, s.target))) out += "both names read the moved file\n";
        if (source == nullptr && SameFile(named, Find(before, s.movedTo))) out += kept;
        if (CheckMoveProblems(after, s.target, s.movedTo) != 0) out += DescribeCheck(after);
        return out;
    }
    std::string out;
    if (CheckProblems(after) != 0) out += DescribeCheck(after);
    if (s.kind == kScenarioPutTree || s.kind == kScenarioRemoveTree) {
        std::vector<std::string> ignore;
        for (const auto* listing : {&before, &listed})
            for (const ListedEntry& e : *listing)
                if (Below(e.path, target)) ignore.push_back(e.path);
        out += CompareListings(before, listed, ignore);
        for (const ListedEntry& e : listed) {
            if (!Below(e.path, target) || (e.attribute & kAttrDirectory)) continue;
            bool whole = SameFile(&e, Find(before, e.path));
            for (const auto& f : ScenarioTreeFiles())
                whole |= target + "/" + f.first == e.path && e.data == f.second;
            if (!whole) out += e.path + " is not whole\n";
        }
        return out;
    }
    out += CompareListings(before, listed, {target});
    if (target.empty()) return out;
    const ListedEntry* was = Find(before, target);
    const ListedEntry* is = Find(listed, target);
    bool asBefore = (was == nullptr && is == nullptr) || SameFile(was, is);
    bool asNew = is != nullptr && ((s.kind == kScenarioTransfer && is->data == ScenarioHostBytes(s)) ||
                                   (s.kind == kScenarioMakeFolder && (is->attribute & kAttrDirectory)) ||
                                   s.kind == kScenarioAttributes);
    bool gone = is == nullptr && (s.kind != kScenarioTransfer || s.mayLoseTarget);
    if (!asBefore && !asNew && !gone) out += target + " reads neither old nor new\n";
    return out;
}

}  // namespace

// Until a barrier the host's disk may take the writes made since the last
// one in any order. For every operation, every epoch between barriers and
// the states a power cut inside it can leave, the volume must pass as after
// a crash. Without the barriers (one epoch for the whole operation), the
// same states break it: the test would see a barrier missing.
TEST_F(BarrierTest, APowerCutBetweenBarriersLeavesAtWorstLostClusters)
{
    int states = 0, brokenWithout = 0, statesWithout = 0;
    for (const Scenario& s : AllScenarios()) {
        SCOPED_TRACE(s.what);
        std::string host = WriteScenarioHostFile(s, dir_);
        Bytes initial = ScenarioImage(s);
        std::string image = Path("barrier.sav");
        WriteWholeFile(image, initial);
        ASSERT_EQ(OpenImage(&vol, image.c_str()), kVolumeOk);
        std::vector<ListedEntry> before = ListWithCore(&vol);
        CloseImage(&vol);
        CheckedVolume checkedBefore;
        CheckImageBytes(initial, &checkedBefore);
        // Removing long names takes every entry's long name: compared without them.
        ForgetRemovedLongNames(s, &before);
        for (bool sync : {true, false}) {
            ImageSyncWhenWriting(sync);
            TracedRun run = RunTraced(s, host);
            ImageSyncWhenWriting(true);
            ASSERT_TRUE(ScenarioSucceeded(s, run.result));
            Bytes base = initial;
            std::set<Bytes> seen;
            std::vector<std::vector<Piece>> epochs = Epochs(run, initial.size());
            for (size_t e = 0; e < epochs.size(); ++e) {
                for (const Bytes& state : CutStates(base, epochs[e])) {
                    if (!seen.insert(state).second) continue;
                    ++(sync ? states : statesWithout);
                    CheckedVolume after;
                    CheckImageBytes(state, &after);
                    std::string broken = "does not open";
                    WriteWholeFile(image, state);
                    if (after.readable && OpenImage(&vol, image.c_str()) == kVolumeOk) {
                        std::vector<ListedEntry> listed = ListWithCore(&vol);
                        CloseImage(&vol);
                        ForgetRemovedLongNames(s, &listed);
                        broken = Judge(s, before, checkedBefore, after, listed);
                    }
                    if (sync) {
                        EXPECT_EQ(broken, "") << "epoch " << e + 1 << " of " << epochs.size();
                    } else if (!broken.empty()) {
                        ++brokenWithout;
                    }
                }
                for (const Piece& p : epochs[e]) Apply(&base, p);
            }
        }
    }
    std::printf("power cuts: %d states with barriers, none broken; %d without, %d broken\n", states, statesWithout,
                brokenWithout);
    EXPECT_GT(states, 0);
    EXPECT_GT(brokenWithout, 0);
}

// A barrier that fails is a write that fails: the operation fails, memory
// and image as they were (the listing, the check). A tree operation stops
// there, keeping the files it has copied or removed, each whole.
TEST_F(BarrierTest, AFailingBarrierFailsTheOperationAndChangesNothing)
{
    for (const Scenario& s : AllScenarios()) {
        SCOPED_TRACE(s.what);
        std::string host = WriteScenarioHostFile(s, dir_);
        Start(s);
        CloseImage(&vol);
        CheckedVolume before;
        ASSERT_EQ(CheckImageFile(Path("barrier.sav").c_str(), &before), 0);
        ASSERT_EQ(OpenImage(&vol, Path("barrier.sav").c_str()), kVolumeOk);
        std::vector<ListedEntry> listedBefore = ListWithCore(&vol);
        CloseImage(&vol);
        TracedRun clean = RunTraced(s, host);
        for (long k = 1; k <= static_cast<long>(clean.barrierAfter.size()); ++k) {
            SCOPED_TRACE("barrier " + std::to_string(k));
            Start(s);
            Bytes table(vol.table, vol.table + kFatBytes);
            ImageFaultsReset();
            ImageFaultPlan.failBarrierAt = k;
            int result = RunScenario(&vol, s, host);
            ImageFaultsReset();
            EXPECT_FALSE(ScenarioSucceeded(s, result)) << result;
            bool tree = s.kind == kScenarioPutTree || s.kind == kScenarioRemoveTree;
            if (!tree) {
                EXPECT_EQ(Bytes(vol.table, vol.table + kFatBytes), table);
            }
            CloseImage(&vol);
            CheckedVolume after;
            ASSERT_EQ(CheckImageFile(Path("barrier.sav").c_str(), &after), 0);
            EXPECT_EQ(CheckProblems(after), 0u) << DescribeCheck(after);
            EXPECT_EQ(after.lostClusters, before.lostClusters);
            ASSERT_EQ(OpenImage(&vol, Path("barrier.sav").c_str()), kVolumeOk);
            std::vector<ListedEntry> listed = ListWithCore(&vol);
            CloseImage(&vol);
            EXPECT_EQ(tree ? Judge(s, listedBefore, before, after, listed) : CompareListings(listedBefore, listed, {}), "");
        }
    }
}
