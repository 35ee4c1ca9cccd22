// What the command-line front end hands to each command.
#pragma once

struct ImageFile;

#include <string>
#include <vector>

#include "host/host.h"

struct Volume;

enum ExitCode { kExitOk = 0, kExitFailed = 1, kExitUsage = 2, kExitNotRepaired = 3 };

struct CliOptions {
    std::string command;
    std::string image;       // the first operand
    std::string directory;   // -d
    std::string folder;      // -o
    std::string label;       // -l
    bool haveDirectory;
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

// Another program's changes and ours never cross: a changing command holds
// the image alone, reading ones share it, each until it ends; a file that is
// not there yet is not locked. Exit code; the "in use" line is printed.
int LockImageFile(const std::string& path, bool changing, double waitSeconds);
// The lock LockImageFile took, for a command that puts a new file in the
// image's place and moves the lock to it.
HostFileLock* HeldImageLock();

// Says in one line why the image at path could not be opened: missing, a
// folder, not readable, a flat diskette image, or records that break the format.
void PrintImageOpenFailure(const std::string& path, ImageFile* image);
// Refuses, in one line with a hint, an open image whose boot sector the core
// does not allow to be read or (changing) written (CheckBootLayout). Exit code.
int RefuseOtherLayout(Volume* vol, const std::string& path, bool changing);

// A JSON string literal of text: quotes, backslashes and control bytes escaped.
inline std::string JsonString(const std::string& text)
{
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            static const char hex[] = "0123456789abcdef";
            out += "\\u00";
            out += hex[c >> 4];
            out += hex[c & 15];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

// A name or path for a line the user reads: control bytes and DEL as \xNN,
// so that a name from an image or a host folder cannot end the line, move
// the cursor or restyle the terminal. Every byte from 0x20 on stays as it is.
inline std::string EscapedText(const std::string& text)
{
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        if (c < 0x20 || c == 0x7F) {
            out += "\\x";
            out += hex[c >> 4];
            out += hex[c & 15];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

// A JSON string literal of host text (a path or name as the host gives it):
// JSON is UTF-8 on every host, the host's text need not be.
inline std::string JsonHostString(const std::string& text) { return JsonString(HostTextToUtf8(text)); }
