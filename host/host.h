// The host side of the volume operations: looking up a host file, time
// stamps in local standard time, setting a file's last-write time, and the
// names of host files. One implementation for Win32 (host_win32.cpp) and
// one for POSIX (host_posix.cpp); exactly one is linked into a program.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "host/result.h"

struct HostFileInfo {
    uint64_t size;        // bytes, as the host reports them
    bool isDirectory;
    uint16_t dosDate;     // last write as a DOS stamp in local standard time,
    uint16_t dosTime;     // clamped to 1980/01/01 00:00:00 .. 2107/12/31 23:59:58
};

// Look a host path up. 0 found, 1 not found (nothing written to info).
int HostFindFile(const char* path, HostFileInfo* info);

// The present moment as a DOS stamp in local standard time, as HostFindFile gives stamps.
void HostCurrentDosStamp(uint16_t* dosDate, uint16_t* dosTime);

// Hold the present moment: until released, HostCurrentDosStamp gives the stamp
// of the moment of the hold, so two runs of one change can write the same bytes.
void HostHoldCurrentStamp(bool hold);
// The clock itself, as HostCurrentDosStamp gives it while nothing is held.
void HostClockDosStamp(uint16_t* dosDate, uint16_t* dosTime);

// Set the last-write time of an existing host file from a DOS stamp read as
// local standard time. Silent on failure; a stamp that is no valid date and
// time leaves the file's time as it is. 0 set, 1 not set.
int HostSetFileTime(const char* path, uint16_t dosDate, uint16_t dosTime);

// The image's name bytes (code page 932) of the last component of a host
// path, without a terminating zero. Returns the number of bytes, at most
// outSize. On POSIX the host's UTF-8 is converted; a character that code
// page 932 cannot hold becomes '_'. On Win32 the bytes pass unchanged.
size_t HostNameToImage(const char* hostPath, char* out, size_t outSize);

// UTF-8 of the last component of a host path (the host's own text on
// Win32, its ANSI code page, is converted), zero-terminated. 0 converted,
// 1 the name is no valid text of the host or does not fit outSize.
int HostNameToUtf8(const char* hostPath, char* out, size_t outSize);

// UTF-8 of any host text (a path, a message with names in it): on POSIX the
// text itself; on Win32 its ANSI code page converted, where a byte that does
// not decode becomes the code page's stand-in character. For output that
// must be UTF-8 whatever the host's own text is, such as JSON.
std::string HostTextToUtf8(const std::string& text);

// A host name for UTF-8 text, zero-terminated: on POSIX the text itself; on
// Win32 its ANSI code page bytes, exactly or not at all. 0 converted, 1 the
// host's text cannot hold it, or it does not fit outSize.
int Utf8ToHostName(const char* text, size_t length, char* out, size_t outSize);

// Host text of image name bytes (code page 932), zero-terminated. On POSIX
// converted to UTF-8, bytes that do not decode become '_'; on Win32 unchanged.
// Returns the length written (without the zero), truncated to fit outSize.
size_t ImageNameToHost(const char* bytes, size_t length, char* out, size_t outSize);

// The longest host path, in bytes, that the host accepts (259 on Win32).
size_t HostPathLimit();

// True for a name that the host reserves for devices (CON, PRN, AUX, NUL,
// COM1-9, LPT1-9, with or without an extension) on Win32; false on POSIX.
bool HostIsReservedName(const char* name);

// The separator put between a folder and a name ('\\' on Win32, '/' on POSIX).
char HostSeparator();

// Cut an open file back to length through its own descriptor, never by its
// name: the name may since lead to another file (the current folder changed).
// The stream is closed and opened again on the same descriptor, so that bytes
// still in its buffer cannot reach the file after the cut. 0 done, 1 the cut
// failed; *stream is null when the file could not be kept open.
int HostCutBackStream(std::FILE** stream, long length);

// Positioned reads and writes of an open stream's file, one system call
// each, past the stream's buffer and without moving anything the stream
// keeps: the stream must not be used for reading or writing itself.
// HostReadAt: bytes read (0 at the end of the file), -1 on an error.
// HostWriteAt: bytes written (possibly fewer than count), -1 on an error.
long HostReadAt(std::FILE* stream, long offset, void* destination, size_t count);
long HostWriteAt(std::FILE* stream, long offset, const void* source, size_t count);

// A barrier: what was written to the stream's file (its buffer first) is on
// the host's disk when it returns, so that no later write can reach the disk
// before it.
int HostSyncStream(std::FILE* stream);  // 0 synced, 1 failed

// An open stream's file, up to capacity bytes of it, mapped for reading:
// the kernel's own pages of the file, no byte copied, and what is written
// to the file shows in it at once. *length gets the bytes mapped. Null
// where the host does not map files (Win32), for an empty file, or on a
// failure; HostUnmapFile releases it. The file must not get shorter than
// *length while it is mapped (the programs lock the image).
const uint8_t* HostMapFile(std::FILE* stream, size_t capacity, long* length);
void HostUnmapFile(const uint8_t* view, long length);

// A lock on a file, held until released or until the process ends: shared
// by programs that read it, exclusive for one that changes it. Other
// programs that take such locks wait; the file itself stays open to all.
// The locks lie on bytes far past any image's end, so that Windows, whose
// locks bar reading what they cover, and Wine, which passes them on as POSIX
// record locks, see the same locks as the POSIX side.
struct HostFileLock {
    intptr_t handle;  // a descriptor (POSIX) or a handle (Win32); -1 when none is held
};

// Takes the lock, waiting up to waitSeconds (0: not at all) while another
// program holds a lock that excludes it. kVolumeOk, kVolumeInUse or
// kVolumeHostFailed (the file cannot be opened; no lock is held). A lock won
// on a file that has lost its name meanwhile (replaced by a rename, as a
// repair replaces the image) is let go and the name opened again, so the
// lock taken is always on the file the name leads to.
VolumeResult HostLockFile(const char* path, bool exclusive, double waitSeconds, HostFileLock* lock);
// The lock of a program that keeps the file open to change it now and then:
// it keeps out every other program that changes the file, but not those
// that only read it. HostLockForChanges turns it exclusive for the length of
// one change (waiting as HostLockFile does) and back to shared. Both give
// kVolumeOk, kVolumeInUse or kVolumeHostFailed.
VolumeResult HostLockFileForSession(const char* path, double waitSeconds, HostFileLock* lock);
VolumeResult HostLockForChanges(HostFileLock* lock, bool changing, double waitSeconds);
void HostUnlockFile(HostFileLock* lock);

// What tells whether another program has written a file since: its length
// and the time of its last write, as finely as the host keeps it.
struct HostFileStamp {
    int64_t length;
    int64_t modified;
};
// The stamp of an open stream's file (its buffer written out first). 0 ok, 1 failed.
int HostStreamStamp(std::FILE* stream, HostFileStamp* stamp);


// Renames from over to in one step: to names the old file or the new one at
// every moment, also after a power cut (on POSIX the folder is synced after
// the rename; on Win32 MoveFileEx writes through). 0 renamed, 1 not (to as it was).
int HostReplaceFile(const char* from, const char* to);
// Renames from over to in one step, without waiting for the disk: a copy
// out needs the old file or the new one at every moment, not a sync per file.
// 0 renamed, 1 not (to as it was).
int HostRenameOver(const char* from, const char* to);

// True when the file exists and may be read but not written (its mode, a
// read-only attribute, a read-only medium).
bool HostFileIsReadOnly(const char* path);
// True when the file carries a read-only mark of its own (no write
// permission for anyone on POSIX, the read-only attribute on Win32), also
// where this program could write it anyway (as root).
bool HostFileMarkedReadOnly(const char* path);
// Removes a file, one marked read-only too. 0 removed, 1 not.
int HostRemoveFile(const char* path);

// The names in a host folder, without "." and "..", in the host's order;
// isFolder[i] tells whether names[i] is a folder. A link to a folder is left
// out, so that a walk down the names cannot loop. 0 listed, 1 the folder
// cannot be read.
int HostListFolder(const char* path, std::vector<std::string>* names, std::vector<bool>* isFolder);

// True when path names a host folder (or a link to one), also "." and, on
// Win32, a drive's root and a path ending in a separator.
bool HostIsFolder(const char* path);

// Make a host folder. 0 made or already a folder there, 1 not.
int HostMakeFolder(const char* path);

#ifndef _WIN32
// The Unix time of a DOS stamp taken as local standard time, as
// HostSetFileTime gives a file; and a Unix time as such a stamp (2-second steps).
int64_t HostDosStampToUnixTime(uint16_t dosDate, uint16_t dosTime);
void HostUnixTimeToDosStamp(int64_t unixTime, uint16_t* dosDate, uint16_t* dosTime);
#endif

// DOS stamp helpers shared by both implementations.
// Pack a calendar time into DOS words, clamping to the range DOS can hold.
void PackDosStamp(int year, int month, int day, int hour, int minute, int second, uint16_t* dosDate,
                  uint16_t* dosTime);
// True when the words name a real date and time (month 1-12, a day of that
// month, hour 0-23, minute 0-59, seconds/2 0-29).
bool DosStampIsValid(uint16_t dosDate, uint16_t dosTime);

// Code page 932 bytes of UTF-8 text, exactly or not at all (no '_' stands in,
// no look-alike: "¥" is not turned into a backslash). 0 converted, *written
// holds the byte count; 1 the text holds a character that code page 932
// cannot hold, or is no valid UTF-8; 2 out is too small. Both hosts read
// UTF-8 here, whatever their own text is.
int HostUtf8ToImage(const char* text, size_t length, char* out, size_t outSize, size_t* written);

// UTF-8 of code page 932 bytes, exactly or not at all, whatever the host's
// own text: what a report shows of name bytes. 0 converted, *written holds
// the byte count; 1 the bytes are no code page 932 text; 2 out is too small.
int HostImageToUtf8(const char* bytes, size_t length, char* out, size_t outSize, size_t* written);
