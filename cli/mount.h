// zobrel-cli mount: the image as a folder of the host (FUSE; not on Windows).
#pragma once

#include <string>
#include <sys/types.h>

// How the mount shows owners and modes, as Linux's vfat takes the same
// options: every entry is uid's and gid's; a file's mode is 0777 (0666 for
// a file whose 8.3 extension is not EXE, COM or BAT with showexec), less
// fmask, a folder's 0777 less dmask, less the write bits for a read-only
// file. quiet: a chown or chmod that cannot be kept succeeds unchanged.
struct MountOptions {
    bool readOnly = false;
    uid_t uid = 0;
    gid_t gid = 0;
    mode_t fmask = 022;
    mode_t dmask = 022;
    bool showexec = false;
    bool quiet = false;
    bool allowOther = false;  // other users reach the mount (FUSE's allow_other)
};

// The options of a mount by the calling process: its user, group and umask;
// others reach it where FUSE lets them without asking (the superuser, or
// user_allow_other in /etc/fuse.conf).
MountOptions DefaultMountOptions();
// Takes one word of -o (ro, nosync is the caller's) into options: uid=N,
// gid=N, umask=OCTAL, fmask=OCTAL, dmask=OCTAL, showexec, quiet, allow_other.
// false when the word is none of them or its number does not read.
bool TakeMountOption(const std::string& word, MountOptions* options);

// Mounts image at folder, read-only with options.readOnly or when the image
// cannot be written; in the foreground until unmounted, or returning once
// the mount is ready. Exit code.
int MountImage(const std::string& image, const std::string& folder, const MountOptions& options, bool foreground);
