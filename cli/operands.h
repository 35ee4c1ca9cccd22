// The operands of zobrel-cli's commands: every one found in the image and
// checked before the first change, then acted on one target at a time by
// the command's own handler, as mtools' main_loop calls a callback per file.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "volume/directory.h"

// True when a path typed ends in a separator: it names a folder.
bool EndsInSeparator(const std::string& text);
// True when the operand's last name holds * or ?.
bool IsPattern(const std::string& operand);

// The entry an operand names from the folder whose first cluster is base,
// the same for every command: a path, or "#N", which names slot N of that
// folder when no entry goes by the name "#N" (a name wins). A path ending
// in a separator must name a folder. The current directory becomes the
// entry's folder; a path naming a folder itself ("/", "..") gives slot -1.
// Exit code; on failure the line is printed.
int ResolveOperand(VolumeFolder* dir, const std::string& operand, int base, int* slot);
// The entries an operand names from the folder base: a pattern's matches, or
// the one entry ResolveOperand gives. The current directory becomes their
// folder. Exit code; on failure the line is printed.
int ResolveOperands(VolumeFolder* dir, const std::string& operand, int base, std::vector<int>* slots);
// An entry reached through an operand, for the lines that name it: the
// operand's folders as typed, then the entry's shown name.
std::string EntryPathText(VolumeFolder* dir, const std::string& operand, int slot);

// An entry a command will act on, found and checked before anything is
// changed: its folder, its slot, the entry as it was, how lines name it.
struct Target {
    int folder;          // first cluster of the folder that holds it
    int slot;            // -1: an operand that is no entry (put's host files, mkdir's new paths)
    DirEntry entry;
    std::string named;   // the operand, or a pattern's match as its path
    size_t operand;      // its operand's place in o.operands
    bool fromPattern;
    std::string shown;   // EntryPathText, where the command's check keeps it
};

// True when targets hold the entry in slot of the folder at folder.
bool Listed(const std::vector<Target>& targets, int folder, int slot);
// Makes the target's folder current. False when the entry is no longer
// there: a folder removed before it (with everything in it) took it along.
bool EnterTarget(VolumeFolder* dir, const Target& t);

enum TargetCheck {
    kTake,    // the command acts on it
    kSkip,    // nothing to do for it (an entry moved to where it is)
    kRefuse,  // the command is refused; the line is printed
};

// How a command's operands are found and checked.
struct OperandRules {
    // False: each operand is one target, no entry of the image (put's host
    // files, mkdir's new paths), for the check alone to judge.
    bool lookUp = true;
    int base = -1;          // the folder the operands are found from; -1: the current one (-d)
    bool patterns = true;   // a pattern in the last name stands for its matches
    // The refusal of an operand naming a folder itself ("/", ".."); with
    // none the check sees slot -1.
    const char* folderItself = nullptr;
    // Set: a pattern takes files (and folders with patternFolders) only, and
    // one that takes none is refused as matching "no " this.
    const char* nothingTaken = nullptr;
    bool patternFolders = false;
    bool once = false;            // an entry named twice is acted on once
    // A check of the operand at index before it is looked up; false refuses
    // it, its line printed.
    bool (*before)(VolumeFolder* dir, const CliOptions& o, size_t index, void* context) = nullptr;
    // The command's check of one target, its folder current; taken holds
    // the targets before it, refused tells that an operand before it was refused.
    TargetCheck (*check)(VolumeFolder* dir, const CliOptions& o, const std::vector<Target>& taken, bool refused,
                         Target* t, void* context) = nullptr;
    void* context = nullptr;
};

// Finds and checks the first count operands of o, in order, before anything
// is changed; targets gets what the command acts on. False when an operand
// was refused (or refused was given): one line each, and the command then
// changes nothing.
bool CollectTargets(VolumeFolder* dir, const CliOptions& o, size_t count, const OperandRules& rules,
                    std::vector<Target>* targets, bool refused = false);

enum TargetActed {
    kActedOk,
    kActedFailed,  // its line printed; the rest go on
    kActedStop,    // its line printed; what follows would meet the same failure
};

// A command's handler of one target; index is its place in targets.
typedef TargetActed (*TargetAction)(VolumeFolder* dir, const CliOptions& o, const Target& t, size_t index,
                                    void* context);

// Acts on each target in turn until one stops the command. Exit code.
int ForEachTarget(VolumeFolder* dir, const CliOptions& o, const std::vector<Target>& targets, TargetAction act,
                  void* context);
