// Operands found, checked and acted on: the one loop of zobrel-cli's commands.
#include "cli/operands.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cli/session.h"
#include "volume/directory.h"
#include "volume/fat.h"
#include "volume/path.h"
#include "volume/volume.h"

// ---- finding ---------------------------------------------------------------

bool EndsInSeparator(const std::string& text)
{
    return !text.empty() && (text.back() == '/' || text.back() == '\\');
}

// The slot number of "#N", or -1 when the operand is no such number.
static long SlotNumber(const std::string& operand)
{
    if (operand.size() < 2 || operand[0] != '#') return -1;
    // The index limit allows six digits at most: in "#1234567" the 7 stands at index 7 and the
    // operand counts as no number. This also keeps the strtol below from overflowing.
    for (size_t i = 1; i < operand.size(); ++i)
        if (operand[i] < '0' || operand[i] > '9' || i > 6) return -1;
    return std::strtol(operand.c_str() + 1, nullptr, 10);
}

// On success dir is left loaded with the folder that holds the entry, so *slot must be read
// against dir as it now stands, not against base. A negative slot also counts as success: there is
// then no entry to read, and the caller decides whether to take it.
int ResolveOperand(VolumeFolder* dir, const std::string& operand, int base, int* slot)
{
    if (dir->firstCluster != base) LoadDirectory(dir, base);
    std::string text = PathText(operand);
    EntryLocation at;
    int found = ResolveEntry(dir->volume, nullptr, base, text, &at);
    if (found == kVolumeOk) {
        if (at.folderCluster != dir->firstCluster) LoadDirectory(dir, at.folderCluster);
        *slot = at.slot;
    }
    // A number is tried only after the name was not found, so an entry really called "#3" wins
    // over slot 3. dir is still on base here, and just the slots ShownSlots gives can be reached
    // by number.
    if (found == kVolumeNotFound && SlotNumber(operand) >= 0) {
        for (int shown : ShownSlots(dir))
            if (shown == SlotNumber(operand)) {
                *slot = shown;
                return kExitOk;
            }
    }
    // A trailing separator asks for a folder, so "A.TXT/" fails when A.TXT is a file. A negative
    // slot skips the test, having no attribute to read.
    if (found == kVolumeOk && *slot >= 0 && EndsInSeparator(text) &&
        !(ReadDirEntry(dir, *slot).attribute & kAttrDirectory)) {
        std::fprintf(stderr, "zobrel-cli: %s: not a folder\n", EscapedText(operand).c_str());
        return kExitFailed;
    }
    if (found == kVolumeOk) return kExitOk;
    std::fprintf(stderr, "zobrel-cli: %s: %s\n", EscapedText(operand).c_str(), UnresolvedWhy(dir, text, found).c_str());
    return kExitFailed;
}

bool IsPattern(const std::string& operand) { return HasWildcard(PathText(operand)); }

// A pattern's matches from the folder base, as ResolveOperands gives them.
static int ResolveMatches(VolumeFolder* dir, const std::string& operand, int base, std::vector<int>* slots)
{
    if (dir->firstCluster != base) LoadDirectory(dir, base);
    int folder = 0;
    int found = ResolvePattern(dir->volume, base, PathText(operand), &folder, slots);
    if (found == kVolumeOk) {
        if (folder != dir->firstCluster) LoadDirectory(dir, folder);
        return kExitOk;
    }
    std::string why = found == kVolumeNotFound ? "nothing matches" : PathMessage(found);
    // A folder on the way that is missing is named, not the pattern.
    std::string last;
    // The path is walked again just to tell a missing folder from a pattern without matches. Other
    // errors count as kVolumeOk here and so keep the text PathMessage gave.
    int walked = found == kVolumeNotFound ? ResolveParent(dir->volume, nullptr, base, PathText(operand), &folder, &last)
                                          : kVolumeOk;
    if (walked != kVolumeOk) why = UnresolvedWhy(dir, PathText(operand), walked);
    std::fprintf(stderr, "zobrel-cli: %s: %s\n", EscapedText(operand).c_str(), why.c_str());
    return kExitFailed;
}

int ResolveOperands(VolumeFolder* dir, const std::string& operand, int base, std::vector<int>* slots)
{
    if (IsPattern(operand)) return ResolveMatches(dir, operand, base, slots);
    int slot = -1;
    if (ResolveOperand(dir, operand, base, &slot) != kExitOk) return kExitFailed;
    slots->assign(1, slot);
    return kExitOk;
}

std::string EntryPathText(VolumeFolder* dir, const std::string& operand, int slot)
{
    // Cut as UTF-8: a double-byte character of the host's text may end in '\\'.
    std::string text = PathText(operand);
    size_t cut = text.find_last_of("/\\");
    std::string folder = cut == std::string::npos ? std::string() : HostTextOf(text.substr(0, cut + 1));
    return folder + ToHostText(ShownName(ReadDirEntry(dir, slot)));
}

// A pattern that matched only entries the command does not take.
static void NothingToTake(const std::string& operand, const char* what)
{
    std::fprintf(stderr, "zobrel-cli: %s: matches no %s\n", operand.c_str(), what);
}

// The matches a command takes: files, and folders when it walks them (-r).
static std::vector<int> TakenByPattern(VolumeFolder* dir, const std::vector<int>& matched, bool folders)
{
    std::vector<int> taken;
    for (int slot : matched)
        if (folders || !(ReadDirEntry(dir, slot).attribute & kAttrDirectory)) taken.push_back(slot);
    return taken;
}

// ---- the loop ----------------------------------------------------------------

static bool SameEntry(const DirEntry& a, const DirEntry& b)
{
    // Name and extension are compared over their full fixed width. A change in a field not
    // compared here leaves the entry the same.
    return std::memcmp(a.name, b.name, 8) == 0 && std::memcmp(a.extension, b.extension, 3) == 0 &&
           a.firstCluster == b.firstCluster && a.attribute == b.attribute;
}

// Slot numbers repeat from folder to folder, so a target is known by folder and slot together.
bool Listed(const std::vector<Target>& targets, int folder, int slot)
{
    for (const Target& t : targets)
        if (t.folder == folder && t.slot == slot) return true;
    return false;
}

// Brings dir back to the target's folder and checks that the slot still holds the entry recorded
// when the target was collected, since acting on earlier targets may have changed the folder. A
// folder already loaded is not read again.
bool EnterTarget(VolumeFolder* dir, const Target& t)
{
    if (dir->firstCluster != t.folder) {
        // A FAT value of 0 marks a free cluster, so the folder no longer exists. Folder 0 is the
        // root, which has no such cluster to ask about.
        if (t.folder != 0 && FatGet(dir->volume, t.folder) == 0) return false;
        LoadDirectory(dir, t.folder);
        // The load is judged by the state it leaves in dir: a buffer, and the cluster asked for.
        if (dir->DirectoryBuffer == nullptr || dir->firstCluster != t.folder) return false;
    }
    return t.slot < dir->entryCount && SameEntry(ReadDirEntry(dir, t.slot), t.entry) && IsUserEntry(t.entry);
}

// A refused operand does not end the loop, so one run reports the trouble with each operand.
// Targets may hold entries even when the result is false, and a refused passed in as true makes
// the result false whatever follows.
bool CollectTargets(VolumeFolder* dir, const CliOptions& o, size_t count, const OperandRules& rules,
                    std::vector<Target>* targets, bool refused)
{
    // Fixed before the loop because resolving an operand moves dir: after "SUB/A.TXT" dir is on
    // SUB, yet a following "B.TXT" must still be looked up from the starting folder.
    int base = rules.base >= 0 ? rules.base : dir->firstCluster;
    for (size_t k = 0; k < count; ++k) {
        const std::string& operand = o.operands[k];
        if (rules.before != nullptr && !rules.before(dir, o, k, rules.context)) {
            refused = true;
            continue;
        }
        bool pattern = false;
        // The single -1 lets an operand that is not looked up pass once through the loop below,
        // with an empty entry.
        std::vector<int> slots(1, -1);
        if (rules.lookUp) {
            pattern = rules.patterns && IsPattern(operand);
            int found = pattern ? ResolveMatches(dir, operand, base, &slots) : ResolveOperand(dir, operand, base, &slots[0]);
            if (found != kExitOk) {
                refused = true;
                continue;
            }
            if (slots[0] < 0 && rules.folderItself != nullptr) {
                std::fprintf(stderr, "zobrel-cli: %s: %s\n", EscapedText(operand).c_str(), rules.folderItself);
                refused = true;
                continue;
            }
        }
        // Just a pattern's matches are filtered; a folder named outright goes on to rules.check.
        // When nothing is left, the empty list also skips the loop below.
        if (pattern && rules.nothingTaken != nullptr) {
            slots = TakenByPattern(dir, slots, rules.patternFolders);
            if (slots.empty()) {
                NothingToTake(EscapedText(operand), rules.nothingTaken);
                refused = true;
            }
        }
        for (int slot : slots) {
            Target t{dir->firstCluster, slot, slot >= 0 ? ReadDirEntry(dir, slot) : DirEntry(),
                     pattern ? EntryPathText(dir, operand, slot) : operand, k, pattern, std::string()};
            // The check sees the targets taken so far and whether anything was refused, and may
            // change t before it is stored. An answer other than kTake or kRefuse drops the entry
            // without failing the command, as does a repeat under rules.once.
            TargetCheck checked = rules.check != nullptr ? rules.check(dir, o, *targets, refused, &t, rules.context) : kTake;
            if (checked == kRefuse)
                refused = true;
            else if (checked == kTake && !(rules.once && Listed(*targets, t.folder, t.slot)))
                targets->push_back(std::move(t));
        }
    }
    return !refused;
}

// dir is not moved between targets: act gets it as the previous call left it and has to enter the
// target's folder itself.
int ForEachTarget(VolumeFolder* dir, const CliOptions& o, const std::vector<Target>& targets, TargetAction act,
                  void* context)
{
    int status = kExitOk;
    for (size_t i = 0; i < targets.size(); ++i) {
        TargetActed acted = act(dir, o, targets[i], i, context);
        // One failure marks the whole run as failed but the rest still go ahead; kActedStop fails
        // it too and ends the loop.
        if (acted != kActedOk) status = kExitFailed;
        if (acted == kActedStop) break;
    }
    return status;
}
