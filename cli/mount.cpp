// zobrel-cli mount: the image as a folder of the host, through FUSE. One
// thread; every request walks from the root with the core's operations, so
// every rule and every write order is the core's. An open file's bytes are
// held in memory and written back, as put writes a file, when it is flushed.
#define FUSE_USE_VERSION 31
#include <fuse.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iterator>
#include <fcntl.h>
#include <map>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "cli/cli.h"
#include "cli/mount.h"
#include "host/host.h"
#include "image/image_file.h"
#include "volume/delete.h"
#include "volume/directory.h"
#include "volume/entry_edit.h"
#include "volume/fat.h"
#include "volume/folders.h"
#include "volume/move.h"
#include "volume/names.h"
#include "volume/path.h"
#include "volume/transfer.h"
#include "volume/one_volume.h"

namespace {

constexpr size_t kLargestFile = static_cast<size_t>(kClusterSize) * (kLastDataCluster - kFirstDataCluster + 1);

struct OpenFile {
    std::string path;
    std::vector<uint8_t> data;
    bool dirty;
    bool stamped;   // a stamp set while open, which the write-back keeps
    int64_t stamp;  // Unix time
    bool tooLarge;  // a write went past what the disk can hold: the file keeps its old bytes
};

struct MountState {
    bool readOnly;
    std::map<std::string, ino_t> inodes;  // by path, ASCII upper case: stable while mounted
    time_t mounted;                       // the root, which has no entry, shows this time
    ino_t nextInode;
    std::string image;
    std::string scratch;  // a private host folder for the bytes written back
    std::map<uint64_t, OpenFile> files;
    uint64_t nextHandle;
};

MountState Mount;

std::vector<std::string> SplitPath(const char* path)
{
    std::vector<std::string> parts;
    std::string part;
    for (const char* p = path; *p; ++p) {
        if (*p == '/') {
            if (!part.empty()) parts.push_back(part);
            part.clear();
        } else {
            part += *p;
        }
    }
    if (!part.empty()) parts.push_back(part);
    return parts;
}

// The name the host sees: the long name, else the 8.3 name as shown, in UTF-8.
std::string HostName(int slot)
{
    std::string name;
    if (LongNameOf(slot, &name) == 0) return name;
    std::string shown = ShownName(ReadDirEntry(slot));
    std::vector<char> out(shown.size() * 4 + 1);
    size_t n = ImageNameToHost(shown.data(), shown.size(), out.data(), out.size());
    return std::string(out.data(), n);
}

bool Listed(const DirEntry& e)
{
    return IsUserEntry(e);
}

// The match keys of the current folder's entries (volume/path.h) to their
// slots, -2 for a key two entries answer to. Made once for a folder and
// dropped with it, so that a walk over a large folder does not convert every
// name on every request; a lookup finds what the core's FindEntryByText finds.
struct NameIndex {
    bool valid;
    std::map<std::string, int> slots;
};
NameIndex Names = {false, {}};

void BuildNameIndex()
{
    Names.slots.clear();
    for (int slot : ShownSlots()) {
        if (!Listed(ReadDirEntry(slot))) continue;
        std::string shortKey, longKey;
        EntryMatchKeys(slot, &shortKey, &longKey);
        for (const std::string& key : {shortKey, longKey}) {
            if (key.empty()) continue;
            auto placed = Names.slots.emplace(key, slot);
            if (!placed.second && placed.first->second != slot) placed.first->second = -2;
        }
    }
    Names.valid = true;
}

// Slot of name (UTF-8) in the current directory, as the core's paths find
// it. -1 when none, -2 when two entries answer to it.
int FindName(const std::string& name)
{
    if (!Names.valid) BuildNameIndex();
    auto found = Names.slots.find(MatchKey(name));
    return found == Names.slots.end() ? -1 : found->second;
}

// The folder last entered stays current between requests that read; every
// change forgets it, as a change may leave another folder current.
struct DirectoryCache {
    bool valid;
    std::string path;
};
DirectoryCache Cached = {false, ""};

void ForgetCurrentFolder()
{
    Cached.valid = false;
    Names.valid = false;
}

// Every changing operation ends here: it forgets the folder it leaves
// current. When a program that takes no lock wrote the image meanwhile, the
// operation has written nothing, and the image is read anew.
void EndChange()
{
    ForgetCurrentFolder();
    ImageOperationDone();
    if (!ImageChangedElsewhere()) return;
    std::fprintf(stderr, "zobrel-cli: %s: the image was changed by another program; read again\n", Mount.image.c_str());
    CloseImage();
    if (OpenImage(Mount.image.c_str()) != 0)
        std::fprintf(stderr, "zobrel-cli: %s: cannot open the image again\n", Mount.image.c_str());
}

// Makes the folder that holds path's last component current; *name gets the
// component ("" for the root itself). 0 or -errno.
int EnterParent(const char* path, std::string* name)
{
    std::vector<std::string> parts = SplitPath(path);
    name->clear();
    std::string parent;
    for (size_t i = 0; i + 1 < parts.size(); ++i) parent += "/" + parts[i];
    if (!parts.empty()) *name = parts.back();
    if (Cached.valid && Cached.path == parent && CurrentDirectory.DirectoryBuffer != nullptr) return 0;
    ForgetCurrentFolder();
    LoadDirectory(0);
    if (CurrentDirectory.DirectoryBuffer == nullptr) return -EIO;
    for (size_t i = 0; i + 1 < parts.size(); ++i) {
        int slot = FindName(parts[i]);
        if (slot == -2) return -EIO;
        if (slot < 0) return -ENOENT;
        DirEntry e = ReadDirEntry(slot);
        if (!(e.attribute & kAttrDirectory)) return -ENOTDIR;
        Names.valid = false;
        if (!IsDataCluster(e.firstCluster) || EnterDirectory(slot) != 1) return -EIO;
    }
    Cached.valid = true;
    Cached.path = parent;
    return 0;
}

// The slot of path in its folder, which is current; -1 for the root. 0 or -errno.
int Lookup(const char* path, int* slot)
{
    std::string name;
    int rc = EnterParent(path, &name);
    if (rc != 0) return rc;
    if (name.empty()) {
        *slot = -1;
        return 0;
    }
    *slot = FindName(name);
    return *slot == -2 ? -EIO : *slot < 0 ? -ENOENT : 0;
}

int TransferErrno(TransferResult r)
{
    switch (r) {
    case TransferOk:
        return 0;
    case TransferNoSpace:
    case TransferNoDirEntry:
        return -ENOSPC;
    case TransferBadName:
        return -EINVAL;
    case TransferNameNotInCodePage:
        return -EILSEQ;
    default:
        return -EIO;
    }
}

int NameErrno(int made)
{
    switch (made) {
    case kNameMade:
        return 0;
    case kNameTooLong:
        return -ENAMETOOLONG;
    case kNameNotInCodePage:
        return -EILSEQ;
    default:
        return -EINVAL;
    }
}

// Writes bytes to the image as the file at path, as put copies a host file
// of that name in: a file found by the name is replaced under its names,
// crash-safely. 0 or -errno.
int WriteBack(const std::string& path, const std::vector<uint8_t>& bytes, const int64_t* stamp = nullptr)
{
    std::string name;
    int rc = EnterParent(path.c_str(), &name);
    if (rc != 0) return rc;
    if (name.empty()) return -EISDIR;
    EntryNames names;
    rc = NameErrno(MakeEntryNames(name.data(), name.size(), &names));
    if (rc != 0) return rc;
    std::string host = Mount.scratch + "/" + name;
    std::FILE* f = std::fopen(host.c_str(), "wb");
    if (f == nullptr) return -EIO;
    bool written = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    if (std::fclose(f) != 0 || !written) {
        std::remove(host.c_str());
        return -EIO;
    }
    // The entry takes the host file's stamp: now, or the one set meanwhile.
    if (stamp != nullptr) {
        struct timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(*stamp), 0}};
        utimensat(AT_FDCWD, host.c_str(), times, 0);
    }
    rc = TransferErrno(TransferInNamed(host.c_str(), true));
    std::remove(host.c_str());
    EndChange();
    return rc;
}

int FlushFile(OpenFile* file)
{
    if (file->tooLarge) return -ENOSPC;
    if (!file->dirty) return 0;
    int rc = WriteBack(file->path, file->data, file->stamped ? &file->stamp : nullptr);
    if (rc == 0) file->dirty = false;
    return rc;
}

// The key of a path among the inode numbers: names match without ASCII case.
std::string InodeKey(const std::string& path)
{
    std::string key = path;
    for (char& c : key)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    return key;
}

ino_t InodeOf(const char* path)
{
    std::string key = InodeKey(path);
    auto found = Mount.inodes.find(key);
    if (found != Mount.inodes.end()) return found->second;
    ino_t inode = Mount.nextInode++;
    Mount.inodes[key] = inode;
    return inode;
}

// A renamed entry keeps its number, and so does everything below it.
void MoveInodes(const std::string& from, const std::string& to)
{
    std::string fromKey = InodeKey(from), toKey = InodeKey(to);
    std::map<std::string, ino_t> moved;
    for (auto it = Mount.inodes.begin(); it != Mount.inodes.end();) {
        const std::string& key = it->first;
        bool below = key == fromKey || key.compare(0, fromKey.size() + 1, fromKey + "/") == 0;
        bool replaced = key == toKey || key.compare(0, toKey.size() + 1, toKey + "/") == 0;
        if (below) moved[toKey + key.substr(fromKey.size())] = it->second;
        it = below || replaced ? Mount.inodes.erase(it) : std::next(it);
    }
    for (const auto& m : moved) Mount.inodes[m.first] = m.second;
}

void ForgetInode(const char* path)
{
    Mount.inodes.erase(InodeKey(path));
}

// ---- the operations ------------------------------------------------------

// The attributes of the entry in slot of the current directory, at path.
void FillStat(int slot, const std::string& path, struct stat* st)
{
    std::memset(st, 0, sizeof *st);
    st->st_uid = getuid();
    st->st_gid = getgid();
    DirEntry e = ReadDirEntry(slot);
    mode_t writeBits = Mount.readOnly || (e.attribute & kAttrReadOnly) ? 0 : 0200;
    st->st_ino = InodeOf(path.c_str());
    int64_t stamp = HostDosStampToUnixTime(e.date, e.time);
    st->st_mtime = st->st_ctime = st->st_atime = static_cast<time_t>(stamp);
    if (e.attribute & kAttrDirectory) {
        st->st_mode = S_IFDIR | 0555 | writeBits;
        st->st_nlink = 2;
        st->st_size = kClusterSize;
    } else {
        st->st_mode = S_IFREG | 0444 | writeBits;
        st->st_nlink = 1;
        st->st_size = e.size;
        for (const auto& open : Mount.files)
            // An open file's size is what it holds now.
            if (open.second.dirty && open.second.path == path) st->st_size = static_cast<off_t>(open.second.data.size());
    }
    st->st_blksize = kClusterSize;
    st->st_blocks = (st->st_size + 511) / 512;
}

int DoGetattr(const char* path, struct stat* st, struct fuse_file_info*)
{
    int slot;
    int rc = Lookup(path, &slot);
    if (rc != 0) return rc;
    if (slot >= 0) {
        FillStat(slot, path, st);
        return 0;
    }
    std::memset(st, 0, sizeof *st);
    st->st_uid = getuid();
    st->st_gid = getgid();
    st->st_mode = S_IFDIR | 0555 | (Mount.readOnly ? 0 : 0200);
    st->st_nlink = 2;
    st->st_ino = 1;
    st->st_mtime = st->st_ctime = st->st_atime = Mount.mounted;
    return 0;
}

// The kernel may keep a folder's listing: it drops it when an entry of the
// folder is made, removed or renamed through the mount.
int DoOpendir(const char* path, struct fuse_file_info* fi)
{
    int slot;
    int rc = Lookup(path, &slot);
    if (rc != 0) return rc;
    if (slot >= 0 && !(ReadDirEntry(slot).attribute & kAttrDirectory)) return -ENOTDIR;
    fi->cache_readdir = 1;
    return 0;
}

int DoReaddir(const char* path, void* buffer, fuse_fill_dir_t fill, off_t, struct fuse_file_info*,
              enum fuse_readdir_flags flags)
{
    int slot;
    int rc = Lookup(path, &slot);
    if (rc != 0) return rc;
    if (slot >= 0) {
        DirEntry e = ReadDirEntry(slot);
        if (!(e.attribute & kAttrDirectory)) return -ENOTDIR;
        if (!IsDataCluster(e.firstCluster)) return -EIO;
        // The folder listed becomes current: the cache names its path now.
        ForgetCurrentFolder();
        if (EnterDirectory(slot) != 1) return -EIO;
        std::vector<std::string> parts = SplitPath(path);
        Cached.path.clear();
        for (const std::string& part : parts) Cached.path += "/" + part;
        Cached.valid = true;
    }
    fill(buffer, ".", nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
    fill(buffer, "..", nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
    // With the attributes when the kernel asks for them: a walk over the
    // folder then needs no request per entry.
    bool plus = (flags & FUSE_READDIR_PLUS) != 0;
    std::string folder = std::strcmp(path, "/") == 0 ? "" : path;
    struct stat st;
    for (int s : ShownSlots()) {
        if (!Listed(ReadDirEntry(s))) continue;
        std::string name = HostName(s);
        if (plus) FillStat(s, folder + "/" + name, &st);
        fill(buffer, name.c_str(), plus ? &st : nullptr, 0,
             plus ? FUSE_FILL_DIR_PLUS : static_cast<fuse_fill_dir_flags>(0));
    }
    return 0;
}

// The slot and entry of the file at path; its folder is current. 0 or -errno.
int LookupFile(const char* path, int* slot, DirEntry* entry)
{
    int rc = Lookup(path, slot);
    if (rc != 0) return rc;
    if (*slot < 0) return -EISDIR;
    *entry = ReadDirEntry(*slot);
    return (entry->attribute & kAttrDirectory) ? -EISDIR : 0;
}

int OpenWith(const char* path, struct fuse_file_info* fi, bool truncate)
{
    int slot;
    DirEntry e;
    int rc = LookupFile(path, &slot, &e);
    if (rc != 0) return rc;
    bool writing = (fi->flags & O_ACCMODE) != O_RDONLY;
    if (writing && Mount.readOnly) return -EROFS;
    if (writing && (e.attribute & kAttrReadOnly)) return -EACCES;
    OpenFile file;
    file.path = path;
    file.dirty = false;
    file.stamped = false;
    file.stamp = 0;
    file.tooLarge = false;
    if (truncate) {
        file.dirty = true;
    } else if (ReadEntryBytes(e, &file.data) != 0) {
        return -EIO;
    }
    fi->fh = Mount.nextHandle++;
    Mount.files[fi->fh] = file;
    return 0;
}

int DoOpen(const char* path, struct fuse_file_info* fi)
{
    return OpenWith(path, fi, (fi->flags & O_TRUNC) != 0 && (fi->flags & O_ACCMODE) != O_RDONLY);
}

int DoCreate(const char* path, mode_t, struct fuse_file_info* fi)
{
    if (Mount.readOnly) return -EROFS;
    int rc = WriteBack(path, {});
    if (rc != 0) return rc;
    return OpenWith(path, fi, false);
}

int DoRead(const char*, char* buffer, size_t size, off_t offset, struct fuse_file_info* fi)
{
    auto found = Mount.files.find(fi->fh);
    if (found == Mount.files.end()) return -EBADF;
    const std::vector<uint8_t>& data = found->second.data;
    if (offset < 0 || static_cast<size_t>(offset) >= data.size()) return 0;
    size_t n = std::min(size, data.size() - static_cast<size_t>(offset));
    std::memcpy(buffer, data.data() + offset, n);
    return static_cast<int>(n);
}

int DoWrite(const char*, const char* buffer, size_t size, off_t offset, struct fuse_file_info* fi)
{
    auto found = Mount.files.find(fi->fh);
    if (found == Mount.files.end()) return -EBADF;
    if (offset < 0 || static_cast<size_t>(offset) + size > kLargestFile) {
        // Nothing of it reaches the image, not even the part that fitted.
        found->second.tooLarge = true;
        found->second.dirty = false;
        found->second.data.clear();
        return -ENOSPC;
    }
    std::vector<uint8_t>& data = found->second.data;
    if (data.size() < static_cast<size_t>(offset) + size) data.resize(static_cast<size_t>(offset) + size, 0);
    std::memcpy(data.data() + offset, buffer, size);
    found->second.dirty = true;
    return static_cast<int>(size);
}

int DoTruncate(const char* path, off_t size, struct fuse_file_info* fi)
{
    if (Mount.readOnly) return -EROFS;
    if (size < 0 || static_cast<size_t>(size) > kLargestFile) return -EINVAL;
    if (fi != nullptr) {
        auto found = Mount.files.find(fi->fh);
        if (found == Mount.files.end()) return -EBADF;
        found->second.data.resize(static_cast<size_t>(size), 0);
        found->second.dirty = true;
        return FlushFile(&found->second);
    }
    int slot;
    DirEntry e;
    int rc = LookupFile(path, &slot, &e);
    if (rc != 0) return rc;
    if (e.attribute & kAttrReadOnly) return -EACCES;
    std::vector<uint8_t> data;
    if (ReadEntryBytes(e, &data) != 0) return -EIO;
    data.resize(static_cast<size_t>(size), 0);
    return WriteBack(path, data);
}

int DoFlush(const char*, struct fuse_file_info* fi)
{
    auto found = Mount.files.find(fi->fh);
    return found == Mount.files.end() ? 0 : FlushFile(&found->second);
}

int DoFsync(const char* path, int, struct fuse_file_info* fi)
{
    int rc = DoFlush(path, fi);
    // fsync promises the file on the disk: the image's last writes are synced
    // too (not with -o nosync).
    if (rc == 0 && ImageBarrier() != 0) rc = -EIO;
    return rc;
}

int DoRelease(const char*, struct fuse_file_info* fi)
{
    auto found = Mount.files.find(fi->fh);
    if (found == Mount.files.end()) return 0;
    int rc = FlushFile(&found->second);
    Mount.files.erase(found);
    return rc;
}

int DoUnlink(const char* path)
{
    if (Mount.readOnly) return -EROFS;
    int slot;
    int rc = Lookup(path, &slot);
    if (rc != 0) return rc;
    if (slot < 0 || (ReadDirEntry(slot).attribute & kAttrDirectory)) return -EISDIR;
    if (DeleteEntryWithLongName(slot) != 1) return -EIO;
    ForgetInode(path);
    return 0;
}

int DoMkdir(const char* path, mode_t)
{
    if (Mount.readOnly) return -EROFS;
    std::string name;
    int rc = EnterParent(path, &name);
    if (rc != 0) return rc;
    if (name.empty() || FindName(name) != -1) return -EEXIST;
    EntryNames names;
    rc = NameErrno(MakeEntryNames(name.data(), name.size(), &names));
    if (rc != 0) return rc;
    switch (MakeDirectoryNamed(names)) {
    case FolderOk:
        return 0;
    case FolderExists:
        return -EEXIST;
    case FolderNoSpace:
    case FolderNoDirEntry:
        return -ENOSPC;
    default:
        return -EIO;
    }
}

int DoRmdir(const char* path)
{
    if (Mount.readOnly) return -EROFS;
    int slot;
    int rc = Lookup(path, &slot);
    if (rc != 0) return rc;
    if (slot < 0) return -EBUSY;
    if (!(ReadDirEntry(slot).attribute & kAttrDirectory)) return -ENOTDIR;
    switch (RemoveDirectory(slot)) {
    case FolderOk:
        ForgetInode(path);
        return 0;
    case FolderNotEmpty:
        return -ENOTEMPTY;
    default:
        return -EIO;
    }
}

int DoRename(const char* from, const char* to, unsigned int flags)
{
    if (Mount.readOnly) return -EROFS;
    if (flags != 0) return -EINVAL;
    int slot;
    int rc = Lookup(from, &slot);
    if (rc != 0) return rc;
    if (slot < 0) return -EBUSY;
    int sourceCluster = CurrentDirectory.firstCluster;
    bool folder = (ReadDirEntry(slot).attribute & kAttrDirectory) != 0;
    std::string name;
    rc = EnterParent(to, &name);
    if (rc != 0) return rc;
    if (name.empty()) return -EBUSY;
    int targetCluster = CurrentDirectory.firstCluster;
    int existing = FindName(name);
    if (existing == -2) return -EIO;
    bool itself = targetCluster == sourceCluster && existing == slot;
    if (existing >= 0 && !itself) {
        // As POSIX rename does: a file replaces a file, a folder an empty folder.
        bool existingFolder = (ReadDirEntry(existing).attribute & kAttrDirectory) != 0;
        if (folder && !existingFolder) return -ENOTDIR;
        if (!folder && existingFolder) return -EISDIR;
        if (!folder) {
            // The target's name reads the old file or the moved one, never nothing.
            LoadDirectory(sourceCluster);
            MoveResult over = MoveOverFile(slot, targetCluster, existing);
            if (over == MoveOk) {
                MoveInodes(from, to);
                return 0;
            }
            if (over != MoveRefused) return -EIO;
            rc = EnterParent(to, &name);
            if (rc != 0) return rc;
            existing = FindName(name);
            if (existing < 0) return -EIO;
        }
        if (existingFolder) {
            FolderResult removed = RemoveDirectory(existing);
            if (removed == FolderNotEmpty) return -ENOTEMPTY;
            if (removed != FolderOk) return -EIO;
        } else if (DeleteEntryWithLongName(existing) != 1) {
            return -EIO;
        }
    }
    EntryNames names;
    rc = NameErrno(MakeEntryNames(name.data(), name.size(), &names));
    if (rc != 0) return rc;
    LoadDirectory(sourceCluster);
    switch (MoveEntryNamed(slot, targetCluster, &names)) {
    case MoveOk:
        MoveInodes(from, to);
        return 0;
    case MoveExists:
        return -EEXIST;
    case MoveNoSpace:
    case MoveNoDirEntry:
        return -ENOSPC;
    case MoveIntoItself:
        return -EINVAL;
    case MoveNotFound:
        return -ENOENT;
    default:
        return -EIO;
    }
}

int DoUtimens(const char* path, const struct timespec times[2], struct fuse_file_info*)
{
    if (Mount.readOnly) return -EROFS;
    int slot;
    int rc = Lookup(path, &slot);
    if (rc != 0) return rc;
    if (slot < 0) return 0;  // the root has no entry to carry a stamp
    if (times != nullptr && times[1].tv_nsec == UTIME_OMIT) return 0;
    int64_t when = times == nullptr || times[1].tv_nsec == UTIME_NOW ? static_cast<int64_t>(std::time(nullptr))
                                                                     : static_cast<int64_t>(times[1].tv_sec);
    // A file open for writing keeps the stamp when its bytes go back.
    for (auto& open : Mount.files) {
        if (open.second.path != path) continue;
        open.second.stamped = true;
        open.second.stamp = when;
    }
    uint16_t date, time;
    HostUnixTimeToDosStamp(when, &date, &time);
    return SetEntryStamp(slot, date, time) == EditOk ? 0 : -EIO;
}

int DoChmod(const char* path, mode_t mode, struct fuse_file_info*)
{
    if (Mount.readOnly) return -EROFS;
    int slot;
    int rc = Lookup(path, &slot);
    if (rc != 0) return rc;
    if (slot < 0) return 0;
    bool writable = (mode & 0200) != 0;
    EditResult r = SetEntryAttributes(slot, writable ? 0 : kAttrReadOnly, writable ? kAttrReadOnly : 0);
    return r == EditOk ? 0 : -EIO;
}

// FAT has no owners: every entry is the mounting user's, and stays so.
int DoChown(const char* path, uid_t uid, gid_t gid, struct fuse_file_info*)
{
    int slot;
    int rc = Lookup(path, &slot);
    if (rc != 0) return rc;
    bool same = (uid == static_cast<uid_t>(-1) || uid == getuid()) && (gid == static_cast<gid_t>(-1) || gid == getgid());
    return same ? 0 : -EPERM;
}

int DoStatfs(const char*, struct statvfs* st)
{
    std::memset(st, 0, sizeof *st);
    st->f_bsize = kClusterSize;
    st->f_frsize = kClusterSize;
    st->f_blocks = kLastDataCluster - kFirstDataCluster + 1;
    st->f_bfree = st->f_bavail = static_cast<fsblkcnt_t>(CountFreeClusters());
    st->f_namemax = kMaxLongNameUnits;
    return 0;
}

int Forgetting(int rc)
{
    EndChange();
    return rc;
}
int OpUnlink(const char* path) { return Forgetting(DoUnlink(path)); }
int OpMkdir(const char* path, mode_t mode) { return Forgetting(DoMkdir(path, mode)); }
int OpRmdir(const char* path) { return Forgetting(DoRmdir(path)); }
int OpRename(const char* from, const char* to, unsigned int flags) { return Forgetting(DoRename(from, to, flags)); }
int OpUtimens(const char* path, const struct timespec times[2], struct fuse_file_info* fi)
{
    return Forgetting(DoUtimens(path, times, fi));
}
int OpChmod(const char* path, mode_t mode, struct fuse_file_info* fi) { return Forgetting(DoChmod(path, mode, fi)); }

void* DoInit(struct fuse_conn_info*, struct fuse_config* config)
{
    // Inode numbers are the mount's own. Every change goes through the mount
    // and the kernel drops what it changes, so names and attributes may be
    // kept for a second (another program changing the image meanwhile is
    // not seen for that long).
    config->use_ino = 1;
    config->entry_timeout = 1.0;
    config->attr_timeout = 1.0;
    config->negative_timeout = 0;
    return nullptr;
}

}  // namespace

int MountImage(const std::string& image, const std::string& folder, bool readOnly, bool foreground)
{
    Mount.readOnly = readOnly || HostFileIsReadOnly(image.c_str());
    Mount.nextHandle = 1;
    Mount.nextInode = 2;
    Mount.mounted = std::time(nullptr);
    // Read again by name after another program changed it, maybe once the
    // mount has left the current folder.
    char* absolute = realpath(image.c_str(), nullptr);
    Mount.image = absolute != nullptr ? absolute : image;
    std::free(absolute);
    // Mounted for long, the image is read, not mapped: a program that cuts
    // it short meanwhile must not end the mount with a bus error.
    ImageMapWhenOpening(false);
    if ((Mount.readOnly ? OpenImageReadOnly(image.c_str()) : OpenImage(image.c_str())) != 0) {
        PrintImageOpenFailure(image);
        return kExitFailed;
    }
    char scratch[] = "/tmp/zobrel-mount-XXXXXX";
    if (mkdtemp(scratch) == nullptr) {
        std::fprintf(stderr, "zobrel-cli: cannot make a scratch folder\n");
        CloseImage();
        return kExitFailed;
    }
    Mount.scratch = scratch;

    struct fuse_operations ops;
    std::memset(&ops, 0, sizeof ops);
    ops.init = DoInit;
    ops.getattr = DoGetattr;
    ops.opendir = DoOpendir;
    ops.readdir = DoReaddir;
    ops.open = DoOpen;
    ops.create = DoCreate;
    ops.read = DoRead;
    ops.write = DoWrite;
    ops.truncate = DoTruncate;
    ops.flush = DoFlush;
    ops.fsync = DoFsync;
    ops.release = DoRelease;
    ops.unlink = OpUnlink;
    ops.mkdir = OpMkdir;
    ops.rmdir = OpRmdir;
    ops.rename = OpRename;
    ops.utimens = OpUtimens;
    ops.chmod = OpChmod;
    ops.chown = DoChown;
    ops.statfs = DoStatfs;

    std::string options = "fsname=" + image + ",subtype=zobrel";
    if (Mount.readOnly) options += ",ro";
    std::vector<std::string> args = {"zobrel-cli", "-o", options};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(&a[0]);
    struct fuse_args fuseArgs = FUSE_ARGS_INIT(static_cast<int>(argv.size()), argv.data());
    int status = kExitFailed;
    struct fuse* fuse = fuse_new(&fuseArgs, &ops, sizeof ops, nullptr);
    if (fuse == nullptr) {
        std::fprintf(stderr, "zobrel-cli: %s: FUSE cannot start\n", folder.c_str());
    } else if (fuse_mount(fuse, folder.c_str()) != 0) {
        std::fprintf(stderr, "zobrel-cli: %s: cannot mount there\n", folder.c_str());
        fuse_destroy(fuse);
    } else {
        // Without -f the command returns here, the mount ready; a child serves it.
        fuse_daemonize(foreground ? 1 : 0);
        struct fuse_session* session = fuse_get_session(fuse);
        fuse_set_signal_handlers(session);
        // One request at a time: the core keeps one current directory.
        int served = fuse_loop(fuse);
        fuse_remove_signal_handlers(session);
        fuse_unmount(fuse);
        fuse_destroy(fuse);
        // A positive result is the signal (SIGTERM, SIGINT) that ended it: a clean end.
        status = served >= 0 ? kExitOk : kExitFailed;
    }
    fuse_opt_free_args(&fuseArgs);
    for (auto& open : Mount.files) FlushFile(&open.second);
    CloseImage();
    rmdir(Mount.scratch.c_str());
    return status;
}
