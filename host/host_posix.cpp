// POSIX host layer: stat/utimensat for files, the zone's standard offset for
// stamps, and iconv between the host's UTF-8 and the image's code page 932.
#include "host/host.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <iconv.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

static const char kImageCodePage[] = "CP932";
static const char kHostCharset[] = "UTF-8";

// The converters and the zone are shared by the threads of a program (the
// mount serves requests on several): one at a time uses them.
static std::mutex SharedStateLock;

// The zone is read again only when TZ changes: tzset looks at the zone file
// on every call, a system call per file copied.
static void ReadZoneOnce()
{
    std::lock_guard<std::mutex> hold(SharedStateLock);
    static bool read = false;
    static std::string seen;
    const char* zone = std::getenv("TZ");
    std::string now = zone != nullptr ? std::string("=") + zone : std::string();
    if (read && now == seen) return;
    tzset();
    seen = now;
    read = true;
}

/* DOS stamp of a UTC time taken as local standard time; DST is never applied. */
static void LocalStandardStamp(time_t utc, uint16_t* dosDate, uint16_t* dosTime)
{
    // Far outside anything DOS can hold; keeps the offset below from overflowing.
    const time_t kFar = static_cast<time_t>(1) << 50;
    if (utc < -kFar || utc > kFar) {
        PackDosStamp(utc < 0 ? 1979 : 2108, 1, 1, 0, 0, 0, dosDate, dosTime);
        return;
    }
    ReadZoneOnce();
    time_t local = utc - timezone;
    struct tm parts;
    if (gmtime_r(&local, &parts) == nullptr) {
        PackDosStamp(local < 0 ? 1979 : 2108, 1, 1, 0, 0, 0, dosDate, dosTime);
        return;
    }
    PackDosStamp(parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min,
                 parts.tm_sec, dosDate, dosTime);
}

void HostClockDosStamp(uint16_t* dosDate, uint16_t* dosTime)
{
    LocalStandardStamp(std::time(nullptr), dosDate, dosTime);
}

/* 0 found, 1 not found. */
int HostFindFile(const char* path, HostFileInfo* info)
{
    struct stat st;
    if (stat(path, &st) != 0) return 1;
    info->isDirectory = S_ISDIR(st.st_mode);
    // Windows reports no size for a folder; its st_size here is only the space its entries take.
    info->size = info->isDirectory ? 0 : static_cast<uint64_t>(st.st_size);
    LocalStandardStamp(st.st_mtim.tv_sec, &info->dosDate, &info->dosTime);
    return 0;
}

int64_t HostDosStampToUnixTime(uint16_t dosDate, uint16_t dosTime)
{
    struct tm parts;
    std::memset(&parts, 0, sizeof parts);
    parts.tm_year = 80 + (dosDate >> 9);
    parts.tm_mon = ((dosDate >> 5) & 0x0F) - 1;
    parts.tm_mday = dosDate & 0x1F;
    parts.tm_hour = dosTime >> 11;
    parts.tm_min = (dosTime >> 5) & 0x3F;
    parts.tm_sec = (dosTime & 0x1F) * 2;
    ReadZoneOnce();
    return static_cast<int64_t>(timegm(&parts)) + timezone;
}

void HostUnixTimeToDosStamp(int64_t unixTime, uint16_t* dosDate, uint16_t* dosTime)
{
    LocalStandardStamp(static_cast<time_t>(unixTime), dosDate, dosTime);
}

/* 0 set, 1 not set (invalid stamp, missing file, no permission). */
int HostSetFileTime(const char* path, uint16_t dosDate, uint16_t dosTime)
{
    if (!DosStampIsValid(dosDate, dosTime)) return 1;
    struct timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = static_cast<time_t>(HostDosStampToUnixTime(dosDate, dosTime));
    times[1].tv_nsec = 0;
    return utimensat(AT_FDCWD, path, times, 0) == 0 ? 0 : 1;
}

static bool IsCp932Lead(unsigned char b) { return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC); }
static bool IsCp932Trail(unsigned char b) { return b >= 0x40 && b <= 0xFC && b != 0x7F; }

/* Bytes of the piece the converter refused: a UTF-8 lead byte with its continuation bytes. */
static size_t RefusedUtf8Length(const unsigned char* p, size_t left)
{
    size_t n = 1;
    while (n < left && n < 4 && (p[n] & 0xC0) == 0x80) ++n;
    return n;
}

/* Bytes of the piece the converter refused: a lead byte with its trail byte, else one byte. */
static size_t RefusedCp932Length(const unsigned char* p, size_t left)
{
    return left >= 2 && IsCp932Lead(p[0]) && IsCp932Trail(p[1]) ? 2 : 1;
}

/* Convert between the host's UTF-8 and code page 932, one '_' for each piece
   that does not convert. Stops where the output is full, never inside a
   character. Returns the number of bytes written. */
// The two converters, each opened once, when first needed: opening one
// costs more than converting a name, and a listing converts every name.
// Callers hold SharedStateLock.
static iconv_t NameConverter(bool fromHost)
{
    static iconv_t toImage = reinterpret_cast<iconv_t>(-1);
    static iconv_t toHost = reinterpret_cast<iconv_t>(-1);
    static bool toImageOpened = false;
    static bool toHostOpened = false;
    if (fromHost && !toImageOpened) {
        toImage = iconv_open(kImageCodePage, kHostCharset);
        toImageOpened = true;
    } else if (!fromHost && !toHostOpened) {
        toHost = iconv_open(kHostCharset, kImageCodePage);
        toHostOpened = true;
    }
    iconv_t cd = fromHost ? toImage : toHost;
    // Back to the initial shift state after an earlier conversion.
    if (cd != reinterpret_cast<iconv_t>(-1)) iconv(cd, nullptr, nullptr, nullptr, nullptr);
    return cd;
}

// ASCII means the same in UTF-8 and in code page 932 (glibc maps 0x5C to the
// backslash and 0x7E to the tilde both ways).
static bool IsAscii(const char* text, size_t length)
{
    for (size_t i = 0; i < length; ++i)
        if (static_cast<unsigned char>(text[i]) >= 0x80) return false;
    return true;
}

static size_t ConvertNameBytes(bool fromHost, const char* in, size_t inLength, char* out, size_t outSize)
{
    // Most names are ASCII: they pass unchanged, and a listing of them never
    // loads the converters (a shared library and its module list).
    if (IsAscii(in, inLength)) {
        size_t n = inLength < outSize ? inLength : outSize;
        std::memcpy(out, in, n);
        return n;
    }
    std::lock_guard<std::mutex> hold(SharedStateLock);
    iconv_t cd = NameConverter(fromHost);
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        // Without the converter only ASCII is certain to mean the same on both sides.
        size_t n = 0;
        for (; n < inLength && n < outSize; ++n) out[n] = static_cast<unsigned char>(in[n]) < 0x80 ? in[n] : '_';
        return n;
    }
    char* inPtr = const_cast<char*>(in);
    size_t inLeft = inLength;
    char* outPtr = out;
    size_t outLeft = outSize;
    while (inLeft > 0) {
        if (iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft) != static_cast<size_t>(-1)) break;
        if (errno == E2BIG || outLeft == 0) break;
        // EILSEQ (invalid or not representable) or EINVAL (cut off at the end).
        const unsigned char* bad = reinterpret_cast<const unsigned char*>(inPtr);
        size_t skip = fromHost ? RefusedUtf8Length(bad, inLeft) : RefusedCp932Length(bad, inLeft);
        inPtr += skip;
        inLeft -= skip;
        *outPtr++ = '_';
        --outLeft;
    }
    return outSize - outLeft;
}

size_t HostNameToImage(const char* hostPath, char* out, size_t outSize)
{
    // UTF-8 never carries '/' or '\\' inside a multibyte character, so a plain split is safe.
    const char* name = hostPath;
    for (const char* p = hostPath; *p; ++p) {
        if (*p == '/' || *p == '\\') name = p + 1;
    }
    return ConvertNameBytes(true, name, std::strlen(name), out, outSize);
}

int HostNameToUtf8(const char* hostPath, char* out, size_t outSize)
{
    const char* name = hostPath;
    for (const char* p = hostPath; *p; ++p) {
        if (*p == '/' || *p == '\\') name = p + 1;
    }
    size_t length = std::strlen(name);
    if (length + 1 > outSize) return 1;
    std::memcpy(out, name, length + 1);
    return 0;
}

std::string HostTextToUtf8(const std::string& text) { return text; }

int Utf8ToHostName(const char* text, size_t length, char* out, size_t outSize)
{
    if (length + 1 > outSize || std::memchr(text, '\0', length) != nullptr) return 1;
    std::memcpy(out, text, length);
    out[length] = '\0';
    return 0;
}

size_t ImageNameToHost(const char* bytes, size_t length, char* out, size_t outSize)
{
    if (outSize == 0) return 0;
    size_t n = ConvertNameBytes(false, bytes, length, out, outSize - 1);
    // A name byte must not end the host string early or make a folder of the name.
    for (size_t i = 0; i < n; ++i) {
        if (out[i] == '\0' || out[i] == '/') out[i] = '_';
    }
    out[n] = '\0';
    return n;
}

size_t HostPathLimit() { return PATH_MAX - 1; }

bool HostIsReservedName(const char*) { return false; }

char HostSeparator() { return '/'; }

int HostListFolder(const char* path, std::vector<std::string>* names, std::vector<bool>* isFolder)
{
    names->clear();
    isFolder->clear();
    DIR* folder = opendir(path);
    if (folder == nullptr) return 1;
    std::string base = path;
    if (!base.empty() && base.back() != '/') base += '/';
    for (struct dirent* d = readdir(folder); d != nullptr; d = readdir(folder)) {
        if (std::strcmp(d->d_name, ".") == 0 || std::strcmp(d->d_name, "..") == 0) continue;
        std::string full = base + d->d_name;
        // The folder's own record of the entry's kind spares a look-up per
        // name; links, and file systems that keep no kind, are looked up.
        if (d->d_type == DT_REG || d->d_type == DT_DIR) {
            names->push_back(d->d_name);
            isFolder->push_back(d->d_type == DT_DIR);
            continue;
        }
        struct stat own, target;
        if (lstat(full.c_str(), &own) != 0) continue;
        bool folderHere = S_ISDIR(own.st_mode);
        // A link counts as what it points at, but a link to a folder could lead back up.
        if (S_ISLNK(own.st_mode) && stat(full.c_str(), &target) == 0 && S_ISDIR(target.st_mode)) continue;
        names->push_back(d->d_name);
        isFolder->push_back(folderHere);
    }
    closedir(folder);
    return 0;
}

bool HostIsFolder(const char* path)
{
    struct stat info;
    return stat(path, &info) == 0 && S_ISDIR(info.st_mode);
}

int HostMakeFolder(const char* path)
{
    if (mkdir(path, 0777) == 0) return 0;
    struct stat info;
    return errno == EEXIST && stat(path, &info) == 0 && S_ISDIR(info.st_mode) ? 0 : 1;
}

int HostCutBackStream(std::FILE** stream, long length)
{
    if (*stream == nullptr) return 1;
    int descriptor = dup(fileno(*stream));
    std::fclose(*stream);  // what its buffer still held is cut off below
    *stream = nullptr;
    if (descriptor < 0) return 1;
    int failed = ftruncate(descriptor, static_cast<off_t>(length)) != 0;
    *stream = fdopen(descriptor, "r+b");
    if (*stream == nullptr) {
        close(descriptor);
        return 1;
    }
    return failed;
}

long HostReadAt(std::FILE* stream, long offset, void* destination, size_t count)
{
    ssize_t n;
    do {
        n = pread(fileno(stream), destination, count, static_cast<off_t>(offset));
    } while (n < 0 && errno == EINTR);
    return static_cast<long>(n);
}

long HostWriteAt(std::FILE* stream, long offset, const void* source, size_t count)
{
    ssize_t n;
    do {
        n = pwrite(fileno(stream), source, count, static_cast<off_t>(offset));
    } while (n < 0 && errno == EINTR);
    return static_cast<long>(n);
}

int HostSyncStream(std::FILE* stream)
{
    if (stream == nullptr || std::fflush(stream) != 0) return 1;
    int result;
    do {
        result = fdatasync(fileno(stream));
    } while (result != 0 && errno == EINTR);
    return result == 0 ? 0 : 1;
}

const uint8_t* HostMapFile(std::FILE* stream, size_t capacity, long* length)
{
    struct stat st;
    if (fstat(fileno(stream), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0) return nullptr;
    size_t mapped = static_cast<uint64_t>(st.st_size) < capacity ? static_cast<size_t>(st.st_size) : capacity;
    void* view = mmap(nullptr, mapped, PROT_READ, MAP_SHARED, fileno(stream), 0);
    if (view == MAP_FAILED) return nullptr;
    *length = static_cast<long>(mapped);
    return static_cast<const uint8_t*>(view);
}

void HostUnmapFile(const uint8_t* view, long length)
{
    if (view != nullptr) munmap(const_cast<uint8_t*>(view), static_cast<size_t>(length));
}

bool HostFileIsReadOnly(const char* path)
{
    int descriptor = open(path, O_RDWR);
    if (descriptor >= 0) {
        close(descriptor);
        return false;
    }
    if (errno != EACCES && errno != EROFS && errno != EPERM && errno != ETXTBSY) return false;
    descriptor = open(path, O_RDONLY);
    if (descriptor < 0) return false;
    close(descriptor);
    return true;
}

bool HostFileMarkedReadOnly(const char* path)
{
    struct stat info;
    if (stat(path, &info) != 0 || !S_ISREG(info.st_mode)) return false;
    return (info.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0 || HostFileIsReadOnly(path);
}

int HostRemoveFile(const char* path)
{
    return unlink(path) == 0 ? 0 : 1;
}

/* Every character or none: iconv's own refusal, then a round trip that finds
   the look-alikes iconv substitutes ("¥" for a backslash, "〜" for "～"). */
int HostImageToUtf8(const char* bytes, size_t length, char* out, size_t outSize, size_t* written)
{
    *written = 0;
    std::lock_guard<std::mutex> hold(SharedStateLock);
    iconv_t toUtf8 = NameConverter(false);
    if (toUtf8 == reinterpret_cast<iconv_t>(-1)) return 1;
    char* inPtr = const_cast<char*>(bytes);
    size_t inLeft = length;
    char* outPtr = out;
    size_t outLeft = outSize;
    if (iconv(toUtf8, &inPtr, &inLeft, &outPtr, &outLeft) == static_cast<size_t>(-1)) return errno == E2BIG ? 2 : 1;
    *written = outSize - outLeft;
    return 0;
}

int HostUtf8ToImage(const char* text, size_t length, char* out, size_t outSize, size_t* written)
{
    *written = 0;
    if (IsAscii(text, length)) {
        if (length > outSize) return 2;
        std::memcpy(out, text, length);
        *written = length;
        return 0;
    }
    std::lock_guard<std::mutex> hold(SharedStateLock);
    iconv_t toImage = NameConverter(true);
    if (toImage == reinterpret_cast<iconv_t>(-1)) return 1;
    char* inPtr = const_cast<char*>(text);
    size_t inLeft = length;
    char* outPtr = out;
    size_t outLeft = outSize;
    size_t done = iconv(toImage, &inPtr, &inLeft, &outPtr, &outLeft);
    int failure = errno;
    if (done == static_cast<size_t>(-1)) return failure == E2BIG ? 2 : 1;
    size_t imageLength = outSize - outLeft;

    iconv_t back = NameConverter(false);
    if (back == reinterpret_cast<iconv_t>(-1)) return 1;
    inPtr = out;
    inLeft = imageLength;
    size_t compared = 0;
    bool same = true;
    while (same && inLeft > 0) {
        char again[256];
        outPtr = again;
        outLeft = sizeof again;
        done = iconv(back, &inPtr, &inLeft, &outPtr, &outLeft);
        size_t piece = sizeof again - outLeft;
        same = (done != static_cast<size_t>(-1) || errno == E2BIG) && piece > 0 && compared + piece <= length &&
               std::memcmp(again, text + compared, piece) == 0;
        compared += piece;
    }
    if (!same || compared != length) return 1;
    *written = imageLength;
    return 0;
}

// Open-file-description record locks, not flock: Wine passes Windows
// programs' locks on as record locks, which flock does not see; and unlike
// classic record locks they stay when the process closes another
// descriptor of the file, as it does when it reopens the image.
static const off_t kLockAccessByte = static_cast<off_t>(0x7FFFFFFF) << 32;  // shared: reading, exclusive: changing
static const off_t kLockWriterByte = kLockAccessByte + 1;                    // held by a program that keeps the file open to change it

#ifdef F_OFD_SETLK
static bool LockByte(int descriptor, off_t at, short type)
{
    struct flock range = {};
    range.l_type = type;
    range.l_whence = SEEK_SET;
    range.l_start = at;
    range.l_len = 1;
    return fcntl(descriptor, F_OFD_SETLK, &range) == 0;
}
#else
// Without record locks of the open file description, flock: one lock for the
// whole file, seen by this program's own kind only.
static bool LockByte(int descriptor, off_t at, short type)
{
    if (at == kLockWriterByte) return true;
    return flock(descriptor, (type == F_WRLCK ? LOCK_EX : type == F_RDLCK ? LOCK_SH : LOCK_UN) | LOCK_NB) == 0;
}
#endif

// Tries attempt every 20 ms for up to waitSeconds. kVolumeOk, kVolumeInUse or
// kVolumeHostFailed (an error other than a conflict).
template <typename Attempt>
static VolumeResult RetryLock(double waitSeconds, Attempt attempt)
{
    const long kStepMicroseconds = 20000;
    long waited = 0;
    while (!attempt()) {
        if (errno != EAGAIN && errno != EACCES && errno != EWOULDBLOCK && errno != EINTR) return kVolumeHostFailed;
        if (waited >= static_cast<long>(waitSeconds * 1e6)) return kVolumeInUse;
        usleep(kStepMicroseconds);
        waited += kStepMicroseconds;
    }
    return kVolumeOk;
}

// An exclusive record lock needs a descriptor open for writing; a file this
// program may not write gets a shared lock, as changing it fails anyway.
static int OpenForLock(const char* path, bool writing, bool* writable)
{
    int descriptor = writing ? open(path, O_RDWR | O_CLOEXEC) : -1;
    *writable = descriptor >= 0;
    if (descriptor < 0) descriptor = open(path, O_RDONLY | O_CLOEXEC);
    return descriptor;
}

// A program that replaces the image by a rename takes the lock on the new
// file before the rename and lets the old one go after it, so a lock won on
// a descriptor whose file no longer has the name was won on a file nobody
// uses any more: it is let go, and the name opened again.
static bool StillNamed(const char* path, int descriptor)
{
    struct stat held, named;
    if (fstat(descriptor, &held) != 0 || stat(path, &named) != 0) return false;
    return held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

// Takes the lock with take on a descriptor of path, opening the name again
// while the lock taken is on a file the name no longer leads to.
template <typename Take>
static VolumeResult LockNamedFile(const char* path, bool writing, double waitSeconds, HostFileLock* lock, Take take)
{
    lock->handle = -1;
    bool writable = false;
    int descriptor = OpenForLock(path, writing, &writable);
    if (descriptor < 0) return kVolumeHostFailed;
    VolumeResult result = RetryLock(waitSeconds, [&] {
        if (!take(descriptor, writable)) return false;
        if (StillNamed(path, descriptor)) return true;
        close(descriptor);
        descriptor = OpenForLock(path, writing, &writable);
        errno = descriptor < 0 ? ENOENT : EAGAIN;
        return false;
    });
    if (result != kVolumeOk) {
        if (descriptor >= 0) close(descriptor);
        return result;
    }
    lock->handle = descriptor;
    return kVolumeOk;
}

VolumeResult HostLockFile(const char* path, bool exclusive, double waitSeconds, HostFileLock* lock)
{
    return LockNamedFile(path, exclusive, waitSeconds, lock, [&](int descriptor, bool writable) {
        short type = exclusive && writable ? F_WRLCK : F_RDLCK;
        // A change takes the writer byte too, so that it cannot slip in while
        // a program that keeps the file open turns its lock exclusive.
        if (exclusive && !LockByte(descriptor, kLockWriterByte, type)) return false;
        if (LockByte(descriptor, kLockAccessByte, type)) return true;
        int saved = errno;
        if (exclusive) LockByte(descriptor, kLockWriterByte, F_UNLCK);
        errno = saved;
        return false;
    });
}

VolumeResult HostLockFileForSession(const char* path, double waitSeconds, HostFileLock* lock)
{
    return LockNamedFile(path, true, waitSeconds, lock, [&](int descriptor, bool writable) {
        short writerType = writable ? F_WRLCK : F_RDLCK;
        if (!LockByte(descriptor, kLockWriterByte, writerType)) return false;
        if (LockByte(descriptor, kLockAccessByte, F_RDLCK)) return true;
        int saved = errno;
        LockByte(descriptor, kLockWriterByte, F_UNLCK);
        errno = saved;
        return false;
    });
}

VolumeResult HostLockForChanges(HostFileLock* lock, bool changing, double waitSeconds)
{
    if (lock->handle < 0) return kVolumeHostFailed;
    int descriptor = static_cast<int>(lock->handle);
    // The conversion is atomic: no other program can slip in between.
    return RetryLock(waitSeconds, [&] { return LockByte(descriptor, kLockAccessByte, changing ? F_WRLCK : F_RDLCK); });
}

void HostUnlockFile(HostFileLock* lock)
{
    if (lock->handle < 0) return;
    close(static_cast<int>(lock->handle));
    lock->handle = -1;
}

int HostStreamStamp(std::FILE* stream, HostFileStamp* stamp)
{
    struct stat status;
    if (std::fflush(stream) != 0 || fstat(fileno(stream), &status) != 0) return 1;
    stamp->length = static_cast<int64_t>(status.st_size);
    stamp->modified = static_cast<int64_t>(status.st_mtim.tv_sec) * 1000000000 + status.st_mtim.tv_nsec;
    return 0;
}

int HostRenameOver(const char* from, const char* to)
{
    return std::rename(from, to) == 0 ? 0 : 1;
}

int HostReplaceFile(const char* from, const char* to)
{
    if (std::rename(from, to) != 0) return 1;
    // The rename itself reaches the disk only with its folder.
    std::string folder(to);
    size_t slash = folder.rfind('/');
    folder = slash == std::string::npos ? "." : slash == 0 ? "/" : folder.substr(0, slash);
    // The file is in place whatever this gives: some file systems cannot sync a folder.
    int descriptor = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (descriptor >= 0) {
        fsync(descriptor);
        close(descriptor);
    }
    return 0;
}
