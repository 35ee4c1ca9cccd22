// What the command-line front end hands to each command.
#pragma once

#include <string>
#include <vector>

enum ExitCode { kExitOk = 0, kExitFailed = 1, kExitUsage = 2 };

struct CliOptions {
    std::string command;
    std::string image;       // the first operand
    std::string directory;   // -d
    std::string folder;      // -o
    std::string label;       // -l
    bool haveDirectory;
    bool json;               // --json
    bool force;              // --force
    std::vector<std::string> operands;  // the operands after the image
};
