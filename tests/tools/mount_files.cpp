// Open files through a mounted image, syscall by syscall: descriptors that
// share a file, renames and unlinks while open, appends, truncates, a full
// disk, vfat's names, folder stamps and link counts, and special files.
//   mount_files CASE MOUNTED-FOLDER        one case (mount_files list names them)
//   mount_files random MOUNTED-FOLDER HOST-FOLDER SEED STEPS
// Exit status 0 when the mount behaved as a local disk, 1 with the first
// difference on standard error.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/statvfs.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

namespace {

// The mounted folder, set by main before a case or the random run starts. The cases are plain
// functions without arguments, so they reach it through At or directly. They share the folder but
// not its cleanup: files stay behind, and some cases count the entries in the root, so a case
// needs an empty folder to start in.
std::string Root;

// Ends the whole process, so the code after a check may rely on it having held. Nothing made in
// the mounted folder is removed first.
[[noreturn]] void Fail(const std::string& what)
{
    std::fprintf(stderr, "FAIL: %s\n", what.c_str());
    std::exit(1);
}

// errno goes into the message when it is set, and is cleared after a check that held; otherwise a
// later failure that sets no errno, such as a wrong size, would be printed with the reason of an
// older call.
void Check(bool ok, const std::string& what)
{
    if (!ok) Fail(what + (errno != 0 ? std::string(" (") + std::strerror(errno) + ")" : std::string()));
    errno = 0;
}

std::string At(const std::string& name) { return Root + "/" + name; }

int Open(const std::string& name, int flags)
{
    int fd = open(At(name).c_str(), flags, 0644);
    Check(fd >= 0, "open " + name);
    return fd;
}

// A short write counts as a failure here. Code that expects one has to call write itself, as
// WriteBeyondFreeSpace does.
void Write(int fd, const std::string& text, const std::string& what)
{
    Check(write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()), "write " + what);
}

void PWrite(int fd, const std::string& text, off_t at, const std::string& what)
{
    Check(pwrite(fd, text.data(), text.size(), at) == static_cast<ssize_t>(text.size()), "pwrite " + what);
}

// All the bytes of fd from offset 0.
std::string PReadAll(int fd)
{
    std::string out;
    char buffer[8192];
    // pread leaves the descriptor's own offset alone, so a look at the bytes between two calls of
    // Write does not move where the second one lands. A short read just continues from the new
    // offset; only a read of 0 bytes ends the loop.
    for (off_t at = 0;;) {
        ssize_t n = pread(fd, buffer, sizeof buffer, at);
        Check(n >= 0, "pread");
        if (n == 0) break;
        out.append(buffer, static_cast<size_t>(n));
        at += n;
    }
    return out;
}

// The bytes of the file at name, read through a descriptor of its own.
std::string Contents(const std::string& name)
{
    // Going by name shows which file the name leads to now, while PReadAll on an older descriptor
    // shows the file that was opened. The cases on renames and unlinks compare the two.
    int fd = Open(name, O_RDONLY);
    std::string out = PReadAll(fd);
    close(fd);
    return out;
}

// Compares zero bytes like others, as the strings carry their lengths. The message is printed as a
// C string, though, and stops at the first zero byte.
void Same(const std::string& got, const std::string& want, const std::string& what)
{
    if (got != want) Fail(what + ": \"" + got + "\", not \"" + want + "\"");
}

void Absent(const std::string& name)
{
    struct stat st;
    // Only ENOENT counts as absent; a stat that fails for another reason fails the check too.
    Check(stat(At(name).c_str(), &st) != 0 && errno == ENOENT, name + " is still there");
}

void MakeFile(const std::string& name, const std::string& text)
{
    int fd = Open(name, O_WRONLY | O_CREAT | O_TRUNC);
    Write(fd, text, name);
    Check(close(fd) == 0, "close " + name);
}

// The names in a folder, "." and ".." aside.
std::vector<std::string> Names(const std::string& folder)
{
    std::vector<std::string> names;
    DIR* dir = opendir(At(folder).c_str());
    Check(dir != nullptr, "opendir " + folder);
    // The name is copied into the vector at once, because the entry readdir returns may be
    // overwritten by the next call and is gone after closedir.
    while (struct dirent* d = readdir(dir))
        if (std::strcmp(d->d_name, ".") != 0 && std::strcmp(d->d_name, "..") != 0) names.push_back(d->d_name);
    closedir(dir);
    return names;
}

// The FUSE library can keep an unlinked open file alive by renaming it to a name that starts with
// these 12 characters. The mount must not show such names; this looks in the root alone.
void NoHiddenFiles()
{
    for (const std::string& name : Names(""))
        Check(name.compare(0, 12, ".fuse_hidden") != 0, "a hidden file stays: " + name);
}

// ---- the cases ----

void RenameWhileOpen()
{
    int fd = Open("a", O_WRONLY | O_CREAT);
    Write(fd, "first\n", "first");
    Check(rename(At("a").c_str(), At("b").c_str()) == 0, "rename a b");
    // The descriptor must follow the file, not the name it was opened by: these bytes have to land
    // in b behind "first", without bringing a back.
    Write(fd, "second\n", "second");
    Check(close(fd) == 0, "close");
    Absent("a");
    Same(Contents("b"), "first\nsecond\n", "b after the rename");
}

void MoveFolderAboveOpenFile()
{
    Check(mkdir(At("d").c_str(), 0755) == 0, "mkdir d");
    Check(mkdir(At("e").c_str(), 0755) == 0, "mkdir e");
    int fd = Open("d/f.txt", O_RDWR | O_CREAT);
    Write(fd, "one ", "one");
    // The file keeps its name but its path changes from d/f.txt to e/moved/f.txt through a folder
    // above it. The write that follows must still find it, and both the open file and the closed
    // one are read through the new path.
    Check(rename(At("d").c_str(), At("e/moved").c_str()) == 0, "rename d e/moved");
    Write(fd, "two", "two");
    Same(Contents("e/moved/f.txt"), "one two", "the moved file while open");
    Check(close(fd) == 0, "close");
    Absent("d");
    Same(Contents("e/moved/f.txt"), "one two", "the moved file after close");
}

void UnlinkWhileOpen()
{
    int fd = Open("tmp", O_RDWR | O_CREAT);
    Write(fd, "scratch data", "scratch");
    Check(unlink(At("tmp").c_str()) == 0, "unlink tmp");
    Absent("tmp");
    NoHiddenFiles();
    Same(PReadAll(fd), "scratch data", "pread after unlink");
    PWrite(fd, "SCRATCH", 0, "after unlink");
    Same(PReadAll(fd), "SCRATCH data", "pread after a write to the unlinked file");
    struct stat st;
    // "scratch data" has 12 bytes, and writing the 7 of "SCRATCH" over its start leaves the size
    // as it was. Cutting the file to 7 next leaves just that word.
    Check(fstat(fd, &st) == 0 && st.st_size == 12, "fstat of the unlinked file");
    Check(ftruncate(fd, 7) == 0, "ftruncate of the unlinked file");
    Same(PReadAll(fd), "SCRATCH", "pread after ftruncate");
    // A new file of the same name is another file.
    MakeFile("tmp", "new");
    Same(PReadAll(fd), "SCRATCH", "the unlinked file beside a new one of its name");
    // The last close ends the unlinked file. It must not write its bytes to, or remove, the new
    // file that now has its name.
    Check(close(fd) == 0, "close");
    Same(Contents("tmp"), "new", "the new file after the old one's close");
    Check(unlink(At("tmp").c_str()) == 0, "unlink the new tmp");
    Absent("tmp");
    NoHiddenFiles();
}

void TwoDescriptors()
{
    MakeFile("f", "01234567");
    int a = Open("f", O_RDWR);
    int b = Open("f", O_RDWR);
    PWrite(a, "AAAA", 0, "a");
    Same(PReadAll(b), "AAAA4567", "b reads a's write");
    // Starts right at the end of the 8 bytes, so the file grows to 10 through b, and a has to see
    // the new size as well as the bytes.
    PWrite(b, "BB", 8, "b");
    Same(PReadAll(a), "AAAA4567BB", "a reads b's write");
    Check(ftruncate(a, 12) == 0, "ftruncate a up");
    struct stat st;
    Check(fstat(b, &st) == 0 && st.st_size == 12, "b sees the size a set");
    Check(close(a) == 0, "close a");
    // Closing a must not end what b shares with it. The file has 12 bytes by now, the last two of
    // them zeros from ftruncate; C replaces the one at offset 11 and the one at offset 10 stays.
    PWrite(b, "C", 11, "b after a closed");
    Check(close(b) == 0, "close b");
    // The length is given because the text holds a zero byte, at which a string made from the
    // literal alone would end.
    Same(Contents("f"), std::string("AAAA4567BB\0C", 12), "f after both closed");
}

void TwoAppenders()
{
    MakeFile("log", "");
    int a = Open("log", O_WRONLY | O_APPEND);
    int b = Open("log", O_WRONLY | O_APPEND);
    std::string want;
    // With O_APPEND a write goes to the end of the file as it is at that moment, which the other
    // descriptor has just moved. If a descriptor kept an end of its own, B1 would overwrite A1.
    for (int i = 1; i <= 5; ++i) {
        std::string lineA = "A" + std::to_string(i) + "\n", lineB = "B" + std::to_string(i) + "\n";
        Write(a, lineA, lineA);
        Write(b, lineB, lineB);
        want += lineA + lineB;
    }
    Check(close(a) == 0 && close(b) == 0, "close");
    Same(Contents("log"), want, "two appenders");
}

void TruncateWhileOpen()
{
    MakeFile("t", "hello world");
    int fd = Open("t", O_RDWR);
    PWrite(fd, "HELLO", 0, "HELLO");
    // The truncation comes by path while the descriptor has just written. Both must work on one
    // state: "HELLO world" cut to 3 bytes is "HEL" for the writer at once, and closing it must not
    // bring back the longer file.
    Check(truncate(At("t").c_str(), 3) == 0, "truncate t 3");
    Same(PReadAll(fd), "HEL", "the writer after truncate(path)");
    Check(close(fd) == 0, "close");
    Same(Contents("t"), "HEL", "t after the writer closed");
    int r = Open("t", O_RDONLY);
    // Growing from 3 to 5 bytes adds two zeros, which a reader opened at the old size has to see.
    Check(truncate(At("t").c_str(), 5) == 0, "truncate t 5 up");
    Same(PReadAll(r), std::string("HEL\0\0", 5), "a reader after truncate up");
    Check(close(r) == 0, "close the reader");
}

void RenameOverOpenFile()
{
    MakeFile("target", "old content");
    MakeFile("source", "new");
    int fd = Open("target", O_RDWR);
    // From here on there are two files: the name leads to the one that was source, and fd still
    // holds the replaced one. A write through fd must change its own file and leave the new target
    // alone, even after the close.
    Check(rename(At("source").c_str(), At("target").c_str()) == 0, "rename source target");
    Same(Contents("target"), "new", "target after the rename");
    Same(PReadAll(fd), "old content", "the replaced file's descriptor");
    PWrite(fd, "OLD", 0, "to the replaced file");
    Same(PReadAll(fd), "OLD content", "the replaced file after a write");
    Check(close(fd) == 0, "close the replaced file");
    Same(Contents("target"), "new", "target after the replaced file closed");
    Absent("source");
    NoHiddenFiles();
}

// The clusters free on the mounted disk.
long FreeClusters()
{
    struct statvfs vfs;
    Check(statvfs(Root.c_str(), &vfs) == 0, "statvfs");
    return static_cast<long>(vfs.f_bfree);
}

// How often name is listed in folder.
int Listed(const std::string& folder, const std::string& name)
{
    int n = 0;
    for (const std::string& listed : Names(folder)) {
        Check(listed.compare(0, 12, ".fuse_hidden") != 0, "a hidden file is listed in " + folder);
        // Adds 1 for an exact match, case included, so a result above 1 shows a name listed twice.
        n += listed == name;
    }
    return n;
}

// An open file's name taken, by unlink or by a rename over it: the very next
// lookup, listing and free count show its entry gone (its five clusters
// free), while the descriptor reads the old bytes with no link; then the
// name takes a file or a folder, or the folder holding it goes, the file
// still open.
void NameGoneWhileOpen()
{
    struct Way {
        const char* folder;  // "" for the root
        const char* name;
        const char* over;   // the file renamed over it, or null: unlinked
        const char* after;  // "file", "folder", "rmdir" (its folder), or "" (nothing)
    };
    // Root and subfolders, short and long names are mixed, since a long name takes further
    // directory entries on FAT that have to go along with the short one. The file renamed over the
    // old one lies in the same folder. Ways ending in "rmdir" have a folder to themselves, which
    // the steps leave empty before removing it.
    const Way kWays[] = {
        {"", "u1.txt", nullptr, "file"},
        {"", "Unlinked long name.txt", nullptr, "folder"},
        {"d1", "u3.txt", nullptr, "rmdir"},
        {"", "r1.txt", "s1.txt", ""},
        {"d2", "Replaced long name.txt", "s2.txt", "file"},
        {"d3", "r3.txt", "Source long name.txt", "rmdir"},
    };
    const std::string old(5000, 'o');
    for (const Way& w : kWays) {
        std::string folder = w.folder, prefix = folder.empty() ? "" : folder + "/";
        std::string path = prefix + w.name, what = std::string(w.over ? "rename over " : "unlink ") + path;
        if (!folder.empty()) Check(mkdir(At(folder).c_str(), 0755) == 0, "mkdir " + folder);
        MakeFile(path, old);
        if (w.over != nullptr) MakeFile(prefix + w.over, "new bytes");
        int fd = Open(path, O_RDONLY);
        // Taken once all files are made and the old one is open, so that the difference measured
        // below comes from the removal alone.
        long before = FreeClusters();
        if (w.over != nullptr)
            Check(rename(At(prefix + w.over).c_str(), At(path).c_str()) == 0, what);
        else
            Check(unlink(At(path).c_str()) == 0, what);
        // 5000 bytes fill four clusters of 1024 and part of a fifth, hence 5. A rename frees the
        // same number, as the new file brings its own clusters along and takes no more.
        Check(FreeClusters() == before + 5, what + ": the old file's clusters are not free at once");
        if (w.over != nullptr) {
            Same(Contents(path), "new bytes", what + ": the name");
            Check(Listed(folder, w.name) == 1, what + ": the name is not listed once");
            Absent(prefix + w.over);
        } else {
            Absent(path);
            Check(Listed(folder, w.name) == 0, what + ": the name is still listed");
        }
        struct stat st;
        // The size is still that of the old file, while the link count of 0 tells that no name
        // leads to it.
        Check(fstat(fd, &st) == 0 && st.st_nlink == 0 && st.st_size == 5000, what + ": fstat of the descriptor");
        std::string after = w.after;
        if (after == "file") {
            MakeFile(path, "again");
            Same(Contents(path), "again", what + ": a new file of the name");
        } else if (after == "folder") {
            Check(mkdir(At(path).c_str(), 0755) == 0 && stat(At(path).c_str(), &st) == 0 && S_ISDIR(st.st_mode),
                  what + ": mkdir of the name");
        } else if (after == "rmdir") {
            // After a rename over the old file the new one still stands under the name, and rmdir
            // needs an empty folder. After an unlink the folder is empty already.
            if (w.over != nullptr) Check(unlink(At(path).c_str()) == 0, what + ": unlink the new file");
            Check(rmdir(At(folder).c_str()) == 0, what + ": rmdir " + folder + " with the file open");
        }
        // Read last on purpose: the clusters were counted free and the name may have gone to
        // something else, and the old bytes must have survived both.
        Same(PReadAll(fd), old, what + ": the descriptor's bytes");
        Check(close(fd) == 0, what + ": close");
    }
    NoHiddenFiles();
}

void WriteBeyondFreeSpace()
{
    struct statvfs vfs;
    Check(statvfs(Root.c_str(), &vfs) == 0, "statvfs");
    long freeClusters = static_cast<long>(vfs.f_bavail);
    std::string cluster(1024, 'x');
    // One open file takes all but 10 clusters, not yet written back.
    int a = Open("first.bin", O_WRONLY | O_CREAT);
    // With 100 clusters free this writes 90, and leaves 10 for second.bin. The space must be
    // counted as taken while first.bin is still open, or second.bin would be let in too far.
    for (long i = 0; i < freeClusters - 10; ++i) Write(a, cluster, "first.bin");
    // Another has room for those 10 only: a write of two clusters into the
    // last one writes one (a short write, as vfat's), and the next none.
    int b = Open("second.bin", O_WRONLY | O_CREAT);
    for (int i = 0; i < 9; ++i) Write(b, cluster, "second.bin");
    std::string two(2048, 'y');
    // Calls write directly, since Write would take the short count for a failure. Nine of the ten
    // clusters are used, so 1024 of the 2048 bytes fit.
    Check(write(b, two.data(), two.size()) == 1024, "a write of two clusters into the last one writes one");
    errno = 0;
    Check(write(b, cluster.data(), cluster.size()) < 0 && errno == ENOSPC, "a write beyond the free space");
    // One cluster more than was free at the start, so it cannot fit even though first.bin already
    // holds most of them: with 100 free at first it asks for 101.
    Check(ftruncate(a, static_cast<off_t>(freeClusters + 1) * 1024) < 0 && errno == ENOSPC,
          "ftruncate beyond the free space");
    // 1 << 20 bytes are 1024 clusters, so the case counts on a disk too small for first.bin to
    // grow that far.
    Check(truncate(At("first.bin").c_str(), 1 << 20) < 0 && errno == ENOSPC, "truncate to 1 MB");
    Check(close(a) == 0, "close first.bin");
    // As on vfat, the file keeps what fit, and its close succeeds.
    Check(close(b) == 0, "close of the file a write was refused");
    struct stat st;
    // Still the size the writes gave it, so the two refused truncations changed nothing.
    Check(stat(At("first.bin").c_str(), &st) == 0 && st.st_size == (freeClusters - 10) * 1024, "first.bin's size");
    Check(stat(At("second.bin").c_str(), &st) == 0 && st.st_size == 10 * 1024, "second.bin keeps what fit");
    // Nine clusters from the loop, then the half of the two-cluster write that was accepted.
    Same(Contents("second.bin"), std::string(9 * 1024, 'x') + std::string(1024, 'y'), "second.bin's bytes");
    // A file that is not open: truncate beyond the disk is ENOSPC, within it fine.
    Check(truncate(At("second.bin").c_str(), 11 * 1024) < 0 && errno == ENOSPC, "truncate of a closed file");
    // Asks for the 10 clusters the file already has, so it must succeed although the disk is full;
    // 11 above needed one more.
    Check(truncate(At("second.bin").c_str(), 10 * 1024) == 0, "truncate into the last free clusters");
}

void TrailingDotsAndSpaces()
{
    int fd = open(At("abc.").c_str(), O_WRONLY | O_CREAT, 0644);
    Check(fd >= 0, "open abc. to create it");
    Write(fd, "hi", "abc.");
    Check(close(fd) == 0, "close abc.");
    Same(Contents("abc"), "hi", "abc, made as abc.");
    // Looking up a name drops trailing dots and spaces in any mix, unlike making one, where the
    // space in "dir. " is refused below.
    Same(Contents("abc. . "), "hi", "abc found as abc. . ");
    MakeFile("data.", "data");
    Same(Contents("data"), "data", "data, made as data.");
    // As vfat: a new name's trailing dots go, a trailing space is refused.
    errno = 0;
    Check(mkdir(At("dir. ").c_str(), 0755) < 0 && errno == EINVAL, "mkdir 'dir. ' refused");
    Check(mkdir(At("dir.").c_str(), 0755) == 0, "mkdir 'dir.'");
    MakeFile("dir/inner.txt.", "inner");
    // The dot is dropped from a folder in the middle of a path too, not just from the last name.
    Same(Contents("dir./inner.txt"), "inner", "dir/inner.txt through dir.");
    Check(rename(At("data").c_str(), At("bar.").c_str()) == 0, "rename data bar.");
    Same(Contents("bar"), "data", "bar, renamed as bar.");
    std::vector<std::string> names = Names("");
    for (const std::string& name : names) Check(name.back() != '.' && name.back() != ' ', "a name ends in a dot: " + name);
    // abc, dir and bar: data became bar, and inner.txt lies inside dir. A name stored twice, with
    // and without its dot, would make it more.
    Check(names.size() == 3, "three entries in the root");
}

// The modification time of a folder as stat gives it.
time_t FolderTime(const std::string& name)
{
    struct stat st;
    Check(stat(At(name).c_str(), &st) == 0, "stat " + name);
    return st.st_mtime;
}

void SetOld(const std::string& name)
{
    // The first entry is the access time, left as it is; the second sets the modification time.
    struct timespec times[2] = {{0, UTIME_OMIT}, {946684800, 0}};  // 2000-01-01
    Check(utimensat(AT_FDCWD, At(name).c_str(), times, 0) == 0, "utimensat " + name);
    // Two days of slack let a stamp pass that is rounded or shifted by a time zone on its way to
    // the disk, and still tell it from the present.
    Check(FolderTime(name) < 946684800 + 86400 * 2, name + " keeps an old stamp");
}

void FolderStampsAndLinks()
{
    Check(mkdir(At("d").c_str(), 0755) == 0 && mkdir(At("other").c_str(), 0755) == 0, "mkdir");
    // A minute of slack, as FAT keeps modification times in steps of two seconds and a stamp may
    // thus lie a little before the call that caused it.
    time_t recent = std::time(nullptr) - 60;
    struct Step {
        const char* what;
        const char* folder;  // whose time must change
        int (*act)();
    };
    // The order matters, as a step works on what the ones before it left: f is made, renamed g,
    // moved to other, moved back and removed, and sub is made and later removed. The lambdas
    // capture nothing, which lets them turn into plain function pointers.
    const Step steps[] = {
        {"a file made", "d", [] { int fd = open(At("d/f").c_str(), O_WRONLY | O_CREAT, 0644); return fd < 0 ? -1 : close(fd); }},
        {"a folder made", "d", [] { return mkdir(At("d/sub").c_str(), 0755); }},
        {"a file renamed", "d", [] { return rename(At("d/f").c_str(), At("d/g").c_str()); }},
        {"a file moved out (from)", "d", [] { return rename(At("d/g").c_str(), At("other/g").c_str()); }},
        {"a file moved in (to)", "d", [] { return rename(At("other/g").c_str(), At("d/g").c_str()); }},
        {"a file removed", "d", [] { return unlink(At("d/g").c_str()); }},
        {"a folder removed", "d", [] { return rmdir(At("d/sub").c_str()); }},
    };
    for (const Step& step : steps) {
        // Set back before the step runs, so that a stamp left by the step before cannot pass for
        // this one's.
        SetOld(step.folder);
        Check(step.act() == 0, step.what);
        Check(FolderTime(step.folder) >= recent, std::string("the folder's time after ") + step.what);
    }
    // Writing a file's bytes is no change to its folder.
    MakeFile("d/kept", "a");
    // Making the file has just stamped the folder, so the old time is set again before the write
    // that must not change it.
    SetOld("d");
    int fd = Open("d/kept", O_WRONLY);
    Write(fd, "bytes", "d/kept");
    Check(close(fd) == 0, "close d/kept");
    Check(FolderTime("d") < recent, "the folder's time after a write to a file in it");

    struct stat st;
    Check(mkdir(At("d/x").c_str(), 0755) == 0 && mkdir(At("d/y").c_str(), 0755) == 0, "mkdir d/x d/y");
    // A folder counts 2 links and one more per folder directly in it. d/sub is gone, so x and y
    // give 4; the root gets 4 from d and other.
    Check(stat(At("d").c_str(), &st) == 0 && st.st_nlink == 4, "d's link count with two folders");
    Check(stat(At("d/x").c_str(), &st) == 0 && st.st_nlink == 2, "an empty folder's link count");
    Check(stat(Root.c_str(), &st) == 0 && st.st_nlink == 4, "the root's link count with two folders");
    Check(rmdir(At("d/y").c_str()) == 0, "rmdir d/y");
    Check(stat(At("d").c_str(), &st) == 0 && st.st_nlink == 3, "d's link count after rmdir");
}

void SpecialFiles()
{
    errno = 0;
    Check(mkfifo(At("fifo").c_str(), 0644) != 0 && errno == EPERM, "mkfifo gives EPERM");
    Check(mknod(At("node").c_str(), S_IFCHR | 0644, makedev(1, 3)) != 0 && errno == EPERM, "mknod gives EPERM");
    MakeFile("file", "x");
    Check(symlink("file", At("link").c_str()) != 0 && errno == EPERM, "symlink gives EPERM");
    Check(link(At("file").c_str(), At("hard").c_str()) != 0 && errno == EPERM, "link gives EPERM");
    int s = socket(AF_UNIX, SOCK_STREAM, 0);
    Check(s >= 0, "socket");
    struct sockaddr_un address;
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    std::string path = At("sock");
    // The strict comparison keeps room for the zero byte that ends the path, which memset has put
    // there. With a longer mounted path the bind is left out and the rest of the case still runs.
    if (path.size() < sizeof address.sun_path) {
        std::memcpy(address.sun_path, path.c_str(), path.size());
        Check(bind(s, reinterpret_cast<struct sockaddr*>(&address), sizeof address) != 0 && errno == EPERM,
              "bind of a socket gives EPERM");
    }
    close(s);
    // None of the refused calls may leave an entry behind, so file stands alone in the root.
    Check(Names("").size() == 1, "only the file is made");
}

// ---- random operations on one file, against a host file ----

uint64_t Seed;
// The state wraps modulo 2^64, and the same seed gives the same numbers, so a failing run can be
// repeated from its seed. The shift drops the low bits, which repeat soonest in a generator of
// this kind, and leaves 31 bits, which fit an int.
uint64_t Next()
{
    Seed = Seed * 6364136223846793005ULL + 1442695040888963407ULL;
    return Seed >> 33;
}

// Does the same operation on the mount's file (side 0) and on a host file (side 1) and compares
// results and bytes after each step, so the host file system serves as the model. Four slots hold
// a pair of descriptors each, or -1 when closed, so that several descriptors share the file while
// it changes.
void RandomOperations(const std::string& hostFolder, uint64_t seed, int steps)
{
    Seed = seed;
    const int kSlots = 4;
    std::string names[2] = {At("R.BIN"), hostFolder + "/R.BIN"};
    int fds[kSlots][2];
    for (int i = 0; i < kSlots; ++i) fds[i][0] = fds[i][1] = -1;
    for (int side = 0; side < 2; ++side) {
        int fd = open(names[side].c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
        Check(fd >= 0, "open R.BIN");
        close(fd);
    }
    for (int step = 0; step < steps; ++step) {
        // All of a step's numbers are drawn before anything is done with them, so what an
        // operation returns cannot shift the numbers of later steps.
        int slot = static_cast<int>(Next() % kSlots);
        int op = static_cast<int>(Next() % 9);
        off_t at = static_cast<off_t>(Next() % 12000);
        size_t length = static_cast<size_t>(Next() % 3000);
        std::string bytes(length, '\0');
        for (char& c : bytes) c = static_cast<char>('a' + Next() % 26);
        std::string what = "step " + std::to_string(step) + " op " + std::to_string(op) + " slot " + std::to_string(slot);
        // Truncation by path, op 5, is the one that needs no descriptor and may meet a closed
        // slot.
        if (fds[slot][0] < 0 && op != 5) op = 0;  // closed: open it first
        long results[2];
        std::string reads[2];
        for (int side = 0; side < 2; ++side) {
            int& fd = fds[slot][side];
            errno = 0;
            switch (op) {
            case 0:  // open, appending or not
                if (fd >= 0) close(fd);
                // Odd slots append and even ones do not, here as in case 6, so both kinds of
                // descriptor work on the file side by side.
                fd = open(names[side].c_str(), (slot % 2 == 1) ? O_RDWR | O_APPEND : O_RDWR);
                // A failure is kept as the negative errno, so the two sides have to agree on the
                // reason too.
                results[side] = fd >= 0 ? 0 : -errno;
                break;
            case 1:
            case 2:  // a write where the descriptor puts it (the end, appending)
                // The comma runs lseek first and yields what write returns. On an appending
                // descriptor the seek has no effect on where the bytes go.
                results[side] = op == 1 ? pwrite(fd, bytes.data(), length, at) : (lseek(fd, at, SEEK_SET), write(fd, bytes.data(), length));
                break;
            case 3: {
                std::string buffer(length, '\0');
                results[side] = pread(fd, &buffer[0], length, at);
                // Cut to what was read, so the zeros left in the buffer after a short read near
                // the end of the file are not compared.
                reads[side] = buffer.substr(0, results[side] > 0 ? static_cast<size_t>(results[side]) : 0);
                break;
            }
            case 4:
                results[side] = ftruncate(fd, at);
                break;
            case 5:
                results[side] = truncate(names[side].c_str(), at);
                break;
            case 6:  // close and open again
                // Gives this slot a fresh descriptor while the others keep theirs, so closing one
                // must not disturb the state they share.
                close(fd);
                fd = open(names[side].c_str(), (slot % 2 == 1) ? O_RDWR | O_APPEND : O_RDWR);
                results[side] = fd >= 0 ? 0 : -errno;
                break;
            case 7: {
                struct stat st;
                results[side] = fstat(fd, &st) == 0 ? st.st_size : -errno;
                break;
            }
            default:
                results[side] = close(fd);
                fd = -1;
                break;
            }
        }
        if (results[0] != results[1])
            Fail(what + ": the mount gives " + std::to_string(results[0]) + ", the host " + std::to_string(results[1]));
        if (reads[0] != reads[1]) Fail(what + ": the mount reads other bytes than the host");
    }
    for (int i = 0; i < kSlots; ++i)
        for (int side = 0; side < 2; ++side)
            if (fds[i][side] >= 0) Check(close(fds[i][side]) == 0, "close at the end");
    // Opened anew after the last descriptor is closed, so this compares what the mount kept rather
    // than what an open descriptor showed.
    int mount = open(names[0].c_str(), O_RDONLY), host = open(names[1].c_str(), O_RDONLY);
    Check(mount >= 0 && host >= 0, "open to compare");
    std::string got = PReadAll(mount), want = PReadAll(host);
    close(mount);
    close(host);
    if (got != want) Fail("after " + std::to_string(steps) + " steps R.BIN holds other bytes than the host file");
}

struct Case {
    const char* name;
    void (*run)();
};
// The names are those given on the command line and printed by list, in this order. A new case can
// be run once it has a line here.
const Case kCases[] = {
    {"rename-open", RenameWhileOpen},
    {"move-folder-above-open", MoveFolderAboveOpenFile},
    {"unlink-open", UnlinkWhileOpen},
    {"two-descriptors", TwoDescriptors},
    {"two-appenders", TwoAppenders},
    {"truncate-open", TruncateWhileOpen},
    {"rename-over-open", RenameOverOpenFile},
    {"name-gone-while-open", NameGoneWhileOpen},
    {"write-beyond-free-space", WriteBeyondFreeSpace},
    {"trailing-dots", TrailingDotsAndSpaces},
    {"folder-stamps-and-links", FolderStampsAndLinks},
    {"special-files", SpecialFiles},
};

}  // namespace

int main(int argc, char** argv)
{
    if (argc == 2 && std::strcmp(argv[1], "list") == 0) {
        for (const Case& c : kCases) std::printf("%s\n", c.name);
        return 0;
    }
    if (argc == 6 && std::strcmp(argv[1], "random") == 0) {
        Root = argv[2];
        RandomOperations(argv[3], std::strtoull(argv[4], nullptr, 10), std::atoi(argv[5]));
        return 0;
    }
    if (argc != 3) {
        std::fprintf(stderr, "usage: mount_files CASE|list FOLDER, or mount_files random FOLDER HOST SEED STEPS\n");
        return 2;
    }
    Root = argv[2];
    for (const Case& c : kCases) {
        if (std::strcmp(c.name, argv[1]) != 0) continue;
        // Keeps a leftover errno from before the case out of the message of its first check.
        errno = 0;
        c.run();
        // Coming back at all means that the checks held, since a failed one exits with 1 inside
        // Fail.
        return 0;
    }
    std::fprintf(stderr, "mount_files: no case %s\n", argv[1]);
    return 2;
}
