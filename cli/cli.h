// What the command-line front end hands to each command.
#pragma once

#include <string>
#include <vector>

enum ExitCode { kExitOk = 0, kExitFailed = 1, kExitUsage = 2, kExitNotRepaired = 3 };

struct CliOptions {
    std::string command;
    std::string image;       // the first operand
    std::string directory;   // -d
    std::string folder;      // -o
    std::string label;       // -l
    std::string container;   // new, convert --format: records, flat, fdi, d88
    std::string format;      // new -f: a standard diskette's size word ("1440"), "" the 720 KB one
    bool haveDirectory;
    bool verbose;            // -v: each file copied or removed named on standard output
    bool json;               // --json
    bool force;              // --force
    bool parents;            // -p
    bool recursive;          // -r
    bool longNames;          // ls --long-names
    bool shortNames;         // put --short-names: 8.3 names made from host names
    bool noClobber;          // -n, --no-clobber: what is there is kept
    bool foreground;         // -f
    bool repair;             // check --repair
    bool salvage;            // check --salvage: lost chains kept as files
    bool noBackup;           // check --no-backup
    double waitSeconds;      // --wait: how long to wait for another program's lock
    std::vector<std::string> operands;  // the operands after the image
    std::vector<std::string> attributes;  // attrib's +r, -h, ...
};
