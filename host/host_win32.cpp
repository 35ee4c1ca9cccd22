// Win32 host layer: the narrow (ANSI) kernel calls. The system code page is
// 932, the image's own, so name bytes pass between host and image unchanged.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <io.h>

#include "host/host.h"

#include <cstring>

// 100-nanosecond FILETIME units in one minute.
static const int64_t kTicksPerMinute = 60LL * 10000000LL;

static int64_t FileTimeTicks(const FILETIME& t)
{
    return static_cast<int64_t>((static_cast<uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime);
}

static FILETIME TicksFileTime(int64_t ticks)
{
    FILETIME t;
    t.dwLowDateTime = static_cast<DWORD>(static_cast<uint64_t>(ticks) & 0xFFFFFFFFu);
    t.dwHighDateTime = static_cast<DWORD>(static_cast<uint64_t>(ticks) >> 32);
    return t;
}

/* The daylight bias in ticks while daylight saving is in effect, else 0. */
static int64_t DaylightBiasTicks()
{
    TIME_ZONE_INFORMATION zone;
    if (GetTimeZoneInformation(&zone) != TIME_ZONE_ID_DAYLIGHT) return 0;
    return static_cast<int64_t>(zone.DaylightBias) * kTicksPerMinute;
}

/* DOS stamp of a UTC file time taken as local standard time. */
static void LocalStandardStamp(const FILETIME& utc, uint16_t* dosDate, uint16_t* dosTime)
{
    // Local time of the moment's offset; while daylight saving is in effect
    // adding the (negative) bias takes it back to standard time.
    FILETIME local;
    FileTimeToLocalFileTime(&utc, &local);
    int64_t ticks = FileTimeTicks(local) + DaylightBiasTicks();
    local = TicksFileTime(ticks);

    // FileTimeToDosDateTime refuses years DOS cannot hold; clamp those instead.
    SYSTEMTIME when;
    int year = 30828;
    if (ticks < 0) {
        year = 1601;
    } else if (FileTimeToSystemTime(&local, &when)) {
        year = when.wYear;
    }
    if (year < 1980 || year > 2107) {
        PackDosStamp(year, 1, 1, 0, 0, 0, dosDate, dosTime);
    } else {
        FileTimeToDosDateTime(&local, dosDate, dosTime);
    }
}

void HostClockDosStamp(uint16_t* dosDate, uint16_t* dosTime)
{
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    LocalStandardStamp(now, dosDate, dosTime);
}

/* 0 found, 1 not found. */
int HostFindFile(const char* path, HostFileInfo* info)
{
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA(path, &found);
    if (search == INVALID_HANDLE_VALUE) return 1;
    FindClose(search);
    info->size = (static_cast<uint64_t>(found.nFileSizeHigh) << 32) | found.nFileSizeLow;
    info->isDirectory = (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;

    LocalStandardStamp(found.ftLastWriteTime, &info->dosDate, &info->dosTime);
    return 0;
}

/* 0 set, 1 not set (invalid stamp, file missing, held open or read-only). */
int HostSetFileTime(const char* path, uint16_t dosDate, uint16_t dosTime)
{
    // DosDateTimeToFileTime would take such a stamp apart unchecked.
    if (!DosStampIsValid(dosDate, dosTime)) return 1;
    // A folder opens only with backup semantics; a file does not mind them.
    HANDLE file = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, 0, NULL, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_BACKUP_SEMANTICS, NULL);
    if (file == INVALID_HANDLE_VALUE) return 1;
    FILETIME local;
    FILETIME utc;
    int result = 1;
    if (DosDateTimeToFileTime(dosDate, dosTime, &local) && LocalFileTimeToFileTime(&local, &utc)) {
        // LocalFileTimeToFileTime applied the daylight offset of the moment; the stamp is standard time.
        utc = TicksFileTime(FileTimeTicks(utc) - DaylightBiasTicks());
        if (SetFileTime(file, NULL, NULL, &utc)) result = 0;
    }
    CloseHandle(file);
    return result;
}

static bool IsCp932Lead(unsigned char b) { return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC); }

/* The longest prefix of at most limit bytes that does not cut a double-byte character. */
static size_t Cp932Fit(const char* bytes, size_t length, size_t limit)
{
    size_t i = 0;
    while (i < length) {
        size_t step = IsCp932Lead(static_cast<unsigned char>(bytes[i])) && i + 1 < length ? 2 : 1;
        if (i + step > limit) break;
        i += step;
    }
    return i;
}

// Where the last component of a host path starts; *end gets the path's length.
static size_t LastComponent(const char* hostPath, size_t* end)
{
    // The second byte of a double-byte character may be 0x5C or 0x2F ("表" is 95 5C); it separates nothing.
    size_t start = 0;
    size_t i = 0;
    while (hostPath[i] != '\0') {
        unsigned char b = static_cast<unsigned char>(hostPath[i]);
        if (IsCp932Lead(b) && hostPath[i + 1] != '\0') {
            i += 2;
            continue;
        }
        ++i;
        if (b == '\\' || b == '/') start = i;
    }
    *end = i;
    return start;
}

size_t HostNameToImage(const char* hostPath, char* out, size_t outSize)
{
    size_t i;
    size_t start = LastComponent(hostPath, &i);
    size_t n = Cp932Fit(hostPath + start, i - start, outSize);
    std::memcpy(out, hostPath + start, n);
    return n;
}

// Text of one code page in another through UTF-16, exactly or not at all. 0 converted, 1 not.
static int ConvertText(UINT from, UINT to, const char* text, size_t length, char* out, size_t outSize)
{
    if (outSize == 0 || length > 0x7FFFFFFF || outSize > 0x7FFFFFFF) return 1;
    if (length == 0) {
        out[0] = '\0';
        return 0;
    }
    int units = MultiByteToWideChar(from, MB_ERR_INVALID_CHARS, text, static_cast<int>(length), nullptr, 0);
    if (units <= 0) return 1;
    WCHAR* wide = static_cast<WCHAR*>(HeapAlloc(GetProcessHeap(), 0, sizeof(WCHAR) * units));
    if (wide == nullptr) return 1;
    MultiByteToWideChar(from, MB_ERR_INVALID_CHARS, text, static_cast<int>(length), wide, units);
    // UTF-8 takes neither the flag nor the default-character report.
    BOOL usedDefault = FALSE;
    DWORD flags = to == CP_UTF8 ? 0 : WC_NO_BEST_FIT_CHARS;
    BOOL* used = to == CP_UTF8 ? nullptr : &usedDefault;
    int bytes = WideCharToMultiByte(to, flags, wide, units, nullptr, 0, nullptr, used);
    int result = 1;
    if (bytes > 0 && !usedDefault && static_cast<size_t>(bytes) < outSize) {
        WideCharToMultiByte(to, flags, wide, units, out, bytes, nullptr, used);
        out[bytes] = '\0';
        result = 0;
    }
    HeapFree(GetProcessHeap(), 0, wide);
    return result;
}

int HostNameToUtf8(const char* hostPath, char* out, size_t outSize)
{
    size_t i;
    size_t start = LastComponent(hostPath, &i);
    return ConvertText(CP_ACP, CP_UTF8, hostPath + start, i - start, out, outSize);
}

std::string HostTextToUtf8(const std::string& text)
{
    if (text.empty() || text.size() > 0x7FFFFFFF) return std::string();
    int length = static_cast<int>(text.size());
    int units = MultiByteToWideChar(CP_ACP, 0, text.data(), length, nullptr, 0);
    if (units <= 0) return std::string();
    std::vector<WCHAR> wide(static_cast<size_t>(units));
    MultiByteToWideChar(CP_ACP, 0, text.data(), length, wide.data(), units);
    int bytes = WideCharToMultiByte(CP_UTF8, 0, wide.data(), units, nullptr, 0, nullptr, nullptr);
    if (bytes <= 0) return std::string();
    std::string out(static_cast<size_t>(bytes), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), units, &out[0], bytes, nullptr, nullptr);
    return out;
}

int Utf8ToHostName(const char* text, size_t length, char* out, size_t outSize)
{
    return ConvertText(CP_UTF8, CP_ACP, text, length, out, outSize);
}

size_t ImageNameToHost(const char* bytes, size_t length, char* out, size_t outSize)
{
    if (outSize == 0) return 0;
    size_t n = Cp932Fit(bytes, length, outSize - 1);
    std::memcpy(out, bytes, n);
    out[n] = '\0';
    return n;
}

size_t HostPathLimit() { return MAX_PATH - 1; }

static char UpperAscii(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

/* True when the first n bytes of name equal word (upper-case ASCII) ignoring ASCII case. */
static bool SameAsciiWord(const char* name, const char* word, size_t n)
{
    for (size_t i = 0; i < n; ++i) {
        if (UpperAscii(name[i]) != word[i]) return false;
    }
    return true;
}

bool HostIsReservedName(const char* name)
{
    // Windows looks at the part before the first dot, trailing spaces dropped: "con.txt" and "NUL " are devices.
    size_t base = 0;
    while (name[base] != '\0' && name[base] != '.') ++base;
    while (base > 0 && name[base - 1] == ' ') --base;
    if (base == 3) {
        return SameAsciiWord(name, "CON", 3) || SameAsciiWord(name, "PRN", 3) || SameAsciiWord(name, "AUX", 3) ||
               SameAsciiWord(name, "NUL", 3);
    }
    if (base == 4 && name[3] >= '1' && name[3] <= '9') {
        return SameAsciiWord(name, "COM", 3) || SameAsciiWord(name, "LPT", 3);
    }
    return false;
}

char HostSeparator() { return '\\'; }

int HostCutBackStream(std::FILE** stream, long length)
{
    if (*stream == nullptr) return 1;
    int descriptor = _dup(_fileno(*stream));
    std::fclose(*stream);  // what its buffer still held is cut off below
    *stream = nullptr;
    if (descriptor < 0) return 1;
    int failed = _chsize_s(descriptor, length) != 0;
    *stream = _fdopen(descriptor, "r+b");
    if (*stream == nullptr) {
        _close(descriptor);
        return 1;
    }
    return failed;
}

// The offset goes in the OVERLAPPED block of a handle opened for
// synchronous access: the call then reads or writes there, whatever the
// file pointer says.
static OVERLAPPED AtOffset(long offset)
{
    OVERLAPPED at;
    std::memset(&at, 0, sizeof at);
    at.Offset = static_cast<DWORD>(offset);
    return at;
}

long HostReadAt(std::FILE* stream, long offset, void* destination, size_t count)
{
    HANDLE file = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
    OVERLAPPED at = AtOffset(offset);
    DWORD done = 0;
    if (!ReadFile(file, destination, static_cast<DWORD>(count), &done, &at))
        return GetLastError() == ERROR_HANDLE_EOF ? 0 : -1;
    return static_cast<long>(done);
}

long HostWriteAt(std::FILE* stream, long offset, const void* source, size_t count)
{
    HANDLE file = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
    OVERLAPPED at = AtOffset(offset);
    DWORD done = 0;
    if (!WriteFile(file, source, static_cast<DWORD>(count), &done, &at)) return -1;
    return static_cast<long>(done);
}

int HostSyncStream(std::FILE* stream)
{
    if (stream == nullptr || std::fflush(stream) != 0) return 1;
    HANDLE file = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
    if (file == INVALID_HANDLE_VALUE) return 1;
    return FlushFileBuffers(file) ? 0 : 1;
}

// The image store then reads the file into a block of its own.
const uint8_t* HostMapFile(std::FILE*, size_t, long*)
{
    return nullptr;
}

void HostUnmapFile(const uint8_t*, long) {}

bool HostFileIsReadOnly(const char* path)
{
    HANDLE file = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
        CloseHandle(file);
        return false;
    }
    if (GetLastError() != ERROR_ACCESS_DENIED && GetLastError() != ERROR_WRITE_PROTECT) return false;
    file = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    CloseHandle(file);
    return true;
}

bool HostFileMarkedReadOnly(const char* path)
{
    DWORD attributes = GetFileAttributesA(path);
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY)) return true;
    return HostFileIsReadOnly(path);
}

int HostRemoveFile(const char* path)
{
    DWORD attributes = GetFileAttributesA(path);
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY))
        SetFileAttributesA(path, attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY));
    return DeleteFileA(path) ? 0 : 1;
}

/* Through UTF-16: bytes that are no code page 932 text fail. */
int HostImageToUtf8(const char* bytes, size_t length, char* out, size_t outSize, size_t* written)
{
    *written = 0;
    if (length == 0) return 0;
    if (length > 256 || outSize > 0x7FFFFFFF) return 2;
    WCHAR wide[256];
    int units = MultiByteToWideChar(932, MB_ERR_INVALID_CHARS, bytes, static_cast<int>(length), wide, 256);
    if (units <= 0) return 1;
    int n = WideCharToMultiByte(CP_UTF8, 0, wide, units, nullptr, 0, nullptr, nullptr);
    if (n <= 0) return 1;
    if (static_cast<size_t>(n) > outSize) return 2;
    WideCharToMultiByte(CP_UTF8, 0, wide, units, out, n, nullptr, nullptr);
    *written = static_cast<size_t>(n);
    return 0;
}

/* Through UTF-16: any invalid UTF-8 or a default character used means no exact conversion. */
int HostUtf8ToImage(const char* text, size_t length, char* out, size_t outSize, size_t* written)
{
    *written = 0;
    if (length == 0) return 0;
    if (length > 0x7FFFFFFF || outSize > 0x7FFFFFFF) return 2;
    int units = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text, static_cast<int>(length), nullptr, 0);
    if (units <= 0) return 1;
    WCHAR* wide = static_cast<WCHAR*>(HeapAlloc(GetProcessHeap(), 0, sizeof(WCHAR) * units));
    if (wide == nullptr) return 2;
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text, static_cast<int>(length), wide, units);
    BOOL usedDefault = FALSE;
    int bytes = WideCharToMultiByte(932, WC_NO_BEST_FIT_CHARS, wide, units, nullptr, 0, nullptr, &usedDefault);
    int result = 0;
    if (bytes <= 0 || usedDefault) {
        result = 1;
    } else if (static_cast<size_t>(bytes) > outSize) {
        result = 2;
    } else {
        WideCharToMultiByte(932, WC_NO_BEST_FIT_CHARS, wide, units, out, bytes, nullptr, &usedDefault);
        *written = static_cast<size_t>(bytes);
    }
    HeapFree(GetProcessHeap(), 0, wide);
    return result;
}

int HostListFolder(const char* path, std::vector<std::string>* names, std::vector<bool>* isFolder)
{
    names->clear();
    isFolder->clear();
    std::string pattern = path;
    if (!pattern.empty() && pattern.back() != '\\' && pattern.back() != '/') pattern += '\\';
    pattern += '*';
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA(pattern.c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_FILE_NOT_FOUND ? 0 : 1;
    do {
        if (std::strcmp(found.cFileName, ".") == 0 || std::strcmp(found.cFileName, "..") == 0) continue;
        bool folder = (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        // A junction or folder link could lead back up.
        if (folder && (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) continue;
        names->push_back(found.cFileName);
        isFolder->push_back(folder);
    } while (FindNextFileA(search, &found));
    FindClose(search);
    return 0;
}

bool HostIsFolder(const char* path)
{
    // Not FindFirstFileA, which finds no entry for a drive's root or a trailing separator.
    DWORD attributes = GetFileAttributesA(path);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

int HostMakeFolder(const char* path)
{
    if (CreateDirectoryA(path, NULL)) return 0;
    DWORD attributes = GetFileAttributesA(path);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) ? 0 : 1;
}

// Two bytes far past any image's end: Windows' locks bar reading and writing
// what they cover, and the image's own handle must not be barred. The first
// is shared by readers and exclusive for a change; the second is held by a
// program that keeps the image open to change it. Wine passes the locks on as
// POSIX record locks, which the POSIX side takes on the same two bytes; an
// exclusive one only from a handle that may write.
static const DWORD kLockOffsetHigh = 0x7FFFFFFF;
static const DWORD kLockAccessByte = 0;
static const DWORD kLockWriterByte = 1;

static bool LockByte(HANDLE file, DWORD at, bool exclusive)
{
    OVERLAPPED range = {};
    range.Offset = at;
    range.OffsetHigh = kLockOffsetHigh;
    return LockFileEx(file, LOCKFILE_FAIL_IMMEDIATELY | (exclusive ? LOCKFILE_EXCLUSIVE_LOCK : 0), 0, 1, 0,
                      &range) != 0;
}

static void UnlockByte(HANDLE file, DWORD at)
{
    OVERLAPPED range = {};
    range.Offset = at;
    range.OffsetHigh = kLockOffsetHigh;
    UnlockFileEx(file, 0, 1, 0, &range);
}

// Tries attempt every 20 ms for up to waitSeconds: kVolumeOk or kVolumeInUse.
template <typename Attempt>
static VolumeResult RetryLock(double waitSeconds, Attempt attempt)
{
    const DWORD kStepMilliseconds = 20;
    double waited = 0;
    while (!attempt()) {
        if (waited >= waitSeconds) return kVolumeInUse;
        Sleep(kStepMilliseconds);
        waited += kStepMilliseconds / 1000.0;
    }
    return kVolumeOk;
}

static HANDLE OpenForLock(const char* path, bool writing)
{
    DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    HANDLE file = INVALID_HANDLE_VALUE;
    if (writing)
        file = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, share, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                           nullptr);
    // A file this program may not write gets a shared lock, as changing it fails anyway.
    if (file == INVALID_HANDLE_VALUE)
        file = CreateFileA(path, GENERIC_READ, share, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    return file;
}

// A program that replaces the image by a rename takes the lock on the new
// file before the rename and lets the old one go after it, so a lock won on
// a handle whose file no longer has the name was won on a file nobody uses
// any more: it is let go, and the name opened again.
static bool StillNamed(const char* path, HANDLE held)
{
    HANDLE named = CreateFileA(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (named == INVALID_HANDLE_VALUE) return false;
    BY_HANDLE_FILE_INFORMATION a, b;
    bool same = GetFileInformationByHandle(held, &a) && GetFileInformationByHandle(named, &b) &&
                a.dwVolumeSerialNumber == b.dwVolumeSerialNumber && a.nFileIndexHigh == b.nFileIndexHigh &&
                a.nFileIndexLow == b.nFileIndexLow;
    CloseHandle(named);
    return same;
}

// Takes the lock with take on a handle of path, opening the name again
// while the lock taken is on a file the name no longer leads to.
template <typename Take>
static VolumeResult LockNamedFile(const char* path, bool writing, double waitSeconds, HostFileLock* lock, Take take)
{
    lock->handle = -1;
    HANDLE file = OpenForLock(path, writing);
    if (file == INVALID_HANDLE_VALUE) return kVolumeHostFailed;
    bool lost = false;
    VolumeResult result = RetryLock(waitSeconds, [&] {
        if (!take(file)) return false;
        if (StillNamed(path, file)) return true;
        CloseHandle(file);
        file = OpenForLock(path, writing);
        lost = file == INVALID_HANDLE_VALUE;
        return lost;
    });
    if (lost) return kVolumeHostFailed;
    if (result != kVolumeOk) {
        CloseHandle(file);
        return result;
    }
    lock->handle = reinterpret_cast<intptr_t>(file);
    return kVolumeOk;
}

VolumeResult HostLockFile(const char* path, bool exclusive, double waitSeconds, HostFileLock* lock)
{
    return LockNamedFile(path, exclusive, waitSeconds, lock, [&](HANDLE file) {
        // A change takes the writer byte too, so that it cannot slip in while
        // a program that keeps the file open turns its lock exclusive.
        if (exclusive && !LockByte(file, kLockWriterByte, true)) return false;
        if (LockByte(file, kLockAccessByte, exclusive)) return true;
        if (exclusive) UnlockByte(file, kLockWriterByte);
        return false;
    });
}

VolumeResult HostLockFileForSession(const char* path, double waitSeconds, HostFileLock* lock)
{
    return LockNamedFile(path, true, waitSeconds, lock, [&](HANDLE file) {
        if (!LockByte(file, kLockWriterByte, true)) return false;
        if (LockByte(file, kLockAccessByte, false)) return true;
        UnlockByte(file, kLockWriterByte);
        return false;
    });
}

VolumeResult HostLockForChanges(HostFileLock* lock, bool changing, double waitSeconds)
{
    if (lock->handle == -1) return kVolumeHostFailed;
    HANDLE file = reinterpret_cast<HANDLE>(lock->handle);
    // Windows cannot turn a lock into another: the shared one goes first. The
    // writer byte keeps every other program that changes the file out meanwhile.
    UnlockByte(file, kLockAccessByte);
    VolumeResult result = RetryLock(waitSeconds, [&] { return LockByte(file, kLockAccessByte, changing); });
    if (result != kVolumeOk) LockByte(file, kLockAccessByte, false);
    return result;
}

void HostUnlockFile(HostFileLock* lock)
{
    if (lock->handle == -1) return;
    CloseHandle(reinterpret_cast<HANDLE>(lock->handle));
    lock->handle = -1;
}

int HostStreamStamp(std::FILE* stream, HostFileStamp* stamp)
{
    if (std::fflush(stream) != 0) return 1;
    HANDLE file = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
    BY_HANDLE_FILE_INFORMATION info;
    if (file == INVALID_HANDLE_VALUE || !GetFileInformationByHandle(file, &info)) return 1;
    stamp->length = (static_cast<int64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    stamp->modified = (static_cast<int64_t>(info.ftLastWriteTime.dwHighDateTime) << 32) |
                      info.ftLastWriteTime.dwLowDateTime;
    return 0;
}

int HostRenameOver(const char* from, const char* to)
{
    return MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING) ? 0 : 1;
}

int HostReplaceFile(const char* from, const char* to)
{
    return MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) ? 0 : 1;
}
