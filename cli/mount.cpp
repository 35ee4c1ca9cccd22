// zobrel-cli mount: the image as a folder of the host, through FUSE. Several
// threads serve the requests: those that only read share the volume, a
// change has it alone. A request finds its entry through the core's views
// of the folders (read once while the image stays as it is) and changes it
// with the core's operations on a folder read for that change, so every rule
// and every write order is the core's. An open file's bytes are held in
// memory, once for the file however many descriptors it has, and written
// back, as put writes a file, when it is flushed. Owners, modes, names and
// errors are those Linux's vfat gives for the same floppy, with its options
// (uid=, gid=, umask=, fmask=, dmask=, showexec, quiet); the kernel judges
// access by the modes (default_permissions).
#define FUSE_USE_VERSION 31
#include <fuse.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <chrono>
#include <ctime>
#include <iterator>
#include <fcntl.h>
#include <malloc.h>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "cli/session.h"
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
#include "volume/volume.h"

namespace {

// The most the C library reads of a folder at once (glibc: 1 MB).
constexpr blksize_t kListingPart = 1 << 20;

// A file while it is open, shared by all its descriptors, as a local file
// system shares an inode: every descriptor reads what any of them wrote.
struct OpenFile {
    std::string path;  // where it is written back; empty once its name is gone (unlinked or replaced)
    std::vector<uint8_t> data;
    bool dirty = false;
    bool stamped = false;  // a stamp set while open, which the write-back keeps
    int64_t stamp = 0;     // Unix time
    uint16_t accessDate = 0;  // an access date set while open, which the write-back keeps (0: none)
    int owned = 0;         // clusters its entry holds in the image, which its write-back frees
    int handles = 0;       // descriptors open on it
    mode_t mode = 0;       // its permission bits, which stay once its name is gone
};

// One descriptor: the file it reads and writes, and whether it appends.
struct Handle {
    ino_t file;
    bool append;
};

// How many subfolders each folder holds, by its first cluster, as the
// volume was at one change count.
struct SubfolderCounts {
    uint64_t change;
    std::map<int, int> byCluster;
};

// Attributes the kernel must drop, told by a thread of its own (see
// NoteSpelling).
struct SpellingDrops {
    std::set<std::string> spelled;  // paths given under two spellings since the last change; under stateLock
    struct fuse* fuse = nullptr;    // until the mount serves requests
    std::thread worker;
    std::mutex lock;  // guards the four below
    std::condition_variable wake;
    std::condition_variable told;  // the thread has told the kernel a batch
    std::vector<std::string> queued;
    uint64_t batchesQueued = 0;
    uint64_t batchesTold = 0;
    bool stopping = false;
};

// An open file libfuse hid (HideOpenFile) whose entry is still in the
// image: libfuse hides a file a rename replaces just before that rename,
// which then replaces the entry in one crash-safe step. Any other request
// deletes the entry first (ApplyHide). Changed with the volume held alone.
struct PendingHide {
    bool pending = false;
    std::string path;
};

// Everything the mount holds, given to fuse_new and reached by each request
// through its context (Mounted): nothing of it lives in globals.
struct MountState {
    Volume volume;
    // Requests that only read the image share it; a change holds it alone.
    std::shared_mutex volumeLock;
    // Guards everything below. Taken after volumeLock, never before it.
    std::mutex stateLock;
    FolderViews views;
    SubfolderCounts subfolders;
    bool readOnly;
    MountOptions options;  // owners and modes as vfat shows them
    uid_t uid;  // who owns every entry (uid=, else the mounting user)
    gid_t gid;
    std::map<std::string, ino_t> inodes;  // by path, ASCII upper case: stable while mounted
    time_t rootStamp;                     // the root, which has no entry, shows this time
    ino_t nextInode;
    std::string image;
    std::map<ino_t, OpenFile> files;  // by inode number, which a rename carries along
    // Open files whose name is gone, by the hidden name libfuse gave them
    // (InodeKey of it): its requests reach the file there until the last close.
    std::map<std::string, ino_t> hidden;
    PendingHide hide;
    std::map<uint64_t, Handle> handles;
    uint64_t nextHandle;
    // When each entry's attributes last went to the kernel, by inode number
    // (see KernelKnows).
    std::map<ino_t, double> attributesSent;
    SpellingDrops drops;
};

// The mount the calling request serves.
MountState* Mounted()
{
    return static_cast<MountState*>(fuse_get_context()->private_data);
}

// How a request holds the volume: shared by those that only read it, alone
// for a change, or not at all (what only reads open files' bytes).
enum VolumeHold { kVolumeNotHeld, kVolumeShared, kVolumeAlone };

void ApplyHide(MountState* m, const char* replacing);

// The one way a request takes the mount's locks, the volume first, then the
// state (unless it needs the volume only); let go in the reverse order.
// Whoever holds the volume sees no hidden file's entry: a pending hide is
// applied first (taking the volume alone for it), unless the request is the
// rename to replacing, which replaces the entry itself.
struct Hold {
    MountState* m;
    VolumeHold volume;
    bool state;
    Hold(MountState* mount, VolumeHold held, bool withState = true, const char* replacing = nullptr)
        : m(mount), volume(held), state(withState)
    {
        if (volume == kVolumeShared) {
            m->volumeLock.lock_shared();
            // Read with the volume held: a hide changes only with it alone.
            while (m->hide.pending) {
                m->volumeLock.unlock_shared();
                m->volumeLock.lock();
                Apply(nullptr);
                m->volumeLock.unlock();
                m->volumeLock.lock_shared();
            }
        }
        if (volume == kVolumeAlone) {
            m->volumeLock.lock();
            if (m->hide.pending) Apply(replacing);
        }
        if (state) m->stateLock.lock();
    }
    void Apply(const char* replacing)
    {
        std::lock_guard<std::mutex> hold(m->stateLock);
        ApplyHide(m, replacing);
    }
    ~Hold()
    {
        if (state) m->stateLock.unlock();
        if (volume == kVolumeShared) m->volumeLock.unlock_shared();
        if (volume == kVolumeAlone) m->volumeLock.unlock();
    }
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;
};

// Paths as the kernel gives them, '/' between components: a name with a
// '\\' (which FAT forbids) names no entry, rather than two components as a
// path typed to the command line would.
bool NamesNoEntry(const char* path) { return path != nullptr && std::strchr(path, '\\') != nullptr; }

// The path as requests name it, components trimmed: "/" for the root.
std::string CleanPath(const char* path) { return LookupPath(path, "/"); }

// The path of the folder that holds path's last component ("/" for the root's).
std::string ParentPath(const char* path) { return ParentLookupPath(path, "/"); }

// The name the host sees: the long name, else the 8.3 name as shown, in UTF-8.
std::string HostName(const VolumeFolder* dir, int slot)
{
    std::string name;
    if (LongNameOf(dir, slot, &name) == 0) return name;
    std::string shown = ShownName(ReadDirEntry(dir, slot));
    std::vector<char> out(shown.size() * 4 + 1);
    size_t n = ImageNameToHost(shown.data(), shown.size(), out.data(), out.size());
    return std::string(out.data(), n);
}

// The core's results as the errno values programs expect of a file system:
// the mount's one table of them.
int VolumeErrno(int r)
{
    switch (r) {
    case kVolumeOk:
        return 0;
    case kVolumeNoSpace:
    case kVolumeNoSlot:
        return -ENOSPC;
    case kVolumeNotFound:
        return -ENOENT;
    case kVolumeExists:
        return -EEXIST;
    case kVolumeNotEmpty:
        return -ENOTEMPTY;
    case kVolumeNotAFolder:
        return -ENOTDIR;
    case kVolumeIsAFolder:
        return -EISDIR;
    case kVolumeBadName:
    case kVolumeNameEmpty:
    case kVolumeIntoItself:
        return -EINVAL;
    case kVolumeNameTooLong:
        return -ENAMETOOLONG;
    case kVolumeNameNotInCodePage:
        return -EILSEQ;
    case kVolumeReadOnly:
        return -EROFS;
    case kVolumeTooLarge:
        return -EFBIG;
    case kVolumeTooDeep:
        return -ENAMETOOLONG;
    case kVolumeNoMemory:
        return -ENOMEM;
    default:
        return -EIO;
    }
}

// ---- finding entries -------------------------------------------------------

// Where a path led: the entry, the folder holding it, and each component's
// folder and slot on the way.
struct Found {
    std::vector<ViewStep> trail;  // empty for the root
    int folderCluster;            // the folder holding the entry, 0 the root (the root's own too)
    int slot;                     // -1 for the root
    DirEntry entry;               // zeros for the root
};

// Resolves path through the core's views. Callers hold the volume and the
// state. 0 or -errno.
int Locate(MountState* m, const char* path, Found* found)
{
    // A descriptor of an unlinked file has no path.
    if (path == nullptr || NamesNoEntry(path)) return -ENOENT;
    EntryLocation at;
    int rc = VolumeErrno(ResolveEntry(&m->volume, &m->views, 0, path, &at, &found->trail));
    if (rc != 0) return rc;
    std::memset(&found->entry, 0, sizeof found->entry);
    found->slot = at.slot;
    found->folderCluster = at.folderCluster;
    if (at.slot >= 0) found->entry = ReadDirEntry(&found->trail.back().folder->dir, at.slot);
    return 0;
}

bool IsFolder(const Found& found)
{
    return found.slot < 0 || (found.entry.attribute & kAttrDirectory) != 0;
}

// The folder that is to hold path's last component: its first cluster, and
// the component ("" for the root itself). 0 or -errno.
int LocateParent(MountState* m, const char* path, int* folderCluster, std::string* name)
{
    if (NamesNoEntry(path)) {
        // Before the last name no folder has such a name; in it, it is a
        // character FAT forbids.
        std::string text = path;
        size_t lastName = text.rfind('/');
        bool inFolders = lastName != std::string::npos && text.find('\\') < lastName;
        return inFolders ? -ENOENT : -EINVAL;
    }
    std::string last;
    int rc = VolumeErrno(ResolveParent(&m->volume, &m->views, 0, path, folderCluster, &last));
    if (rc != 0) return rc;
    *name = last.empty() ? last : LookupName(last);
    return 0;
}

// The name a new entry is made by, as Linux's vfat takes it: trailing dots
// dropped ("a." makes a), nothing but dots no name at all (ENOENT), and the
// rest kept as it is or refused as the core judges such a name (a trailing
// space: EINVAL). Lookups drop trailing spaces too (LookupName); a new name
// never does. 0 or -errno.
int CheckNewName(const char* path)
{
    std::string name = path != nullptr ? path : "";
    size_t slash = name.rfind('/');
    if (slash != std::string::npos) name.erase(0, slash + 1);
    while (!name.empty() && name.back() == '.') name.pop_back();
    if (name.empty()) return -ENOENT;
    EntryNames names;
    return VolumeErrno(MakeExactEntryNames(name.data(), name.size(), &names));
}

// The hidden name libfuse gives an open file that is unlinked or renamed
// over, in its own folder: ".fuse_hidden" and 16 hex digits. The mount takes
// the rename to it for the unlink (HideOpenFile) and writes nothing of the
// name to the image.
bool IsHiddenName(const char* path)
{
    static const char kPrefix[] = ".fuse_hidden";
    const char* last = path != nullptr ? std::strrchr(path, '/') : nullptr;
    if (last == nullptr) return false;
    ++last;
    if (std::strncmp(last, kPrefix, sizeof kPrefix - 1) != 0) return false;
    const char* digits = last + sizeof kPrefix - 1;
    if (std::strlen(digits) != 16) return false;
    for (const char* c = digits; *c != 0; ++c)
        if (!std::isxdigit(static_cast<unsigned char>(*c))) return false;
    return true;
}

// The path by the names a listing shows.
std::string ListedPath(const Found& found)
{
    std::string listed;
    for (const ViewStep& step : found.trail) listed += "/" + HostName(&step.folder->dir, step.slot);
    return listed;
}

// A folder read for one change to work on, let go when the change is done.
struct ChangingFolder {
    VolumeFolder dir;
    ChangingFolder(Volume* volume, int firstCluster)
    {
        dir.volume = volume;
        LoadDirectory(&dir, firstCluster);
    }
    ~ChangingFolder() { ReleaseDirectory(&dir); }
};

// A folder's subfolders, counted once while the volume stays as it is.
int SubfoldersOf(MountState* m, int firstCluster)
{
    uint64_t change = VolumeChangeCount(&m->volume);
    if (m->subfolders.change != change) {
        m->subfolders.byCluster.clear();
        m->subfolders.change = change;
    }
    auto found = m->subfolders.byCluster.find(firstCluster);
    if (found != m->subfolders.byCluster.end()) return found->second;
    int count = CountSubfolders(&m->volume, firstCluster);
    m->subfolders.byCluster[firstCluster] = count;
    return count;
}

// ---- what the kernel keeps -------------------------------------------------

// The kernel keeps names and attributes this long. The mount holds the
// image's lock, so every change goes through it, and the kernel updates or
// drops what a change through a name changes.
constexpr double kKeptSeconds = 1.0;

double Now()
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// When each entry's attributes last went to the kernel (attributesSent). A
// listing sends them again only once half the time they are kept has gone:
// a walk that repeats itself then costs the kernel no attributes to take in,
// and the names it knows never run out of date in between. Under stateLock.
bool KernelKnows(MountState* m, ino_t inode, double now)
{
    auto found = m->attributesSent.find(inode);
    return found != m->attributesSent.end() && now - found->second < kKeptSeconds / 2;
}

// One entry under two spellings (another case, the 8.3 name beside the long
// one) is two entries to the kernel: a change through one leaves the other's
// attributes as they were, and an append through it would land at the old
// end. So every change has the kernel drop the attributes of each path it
// was given under another spelling than a listing's, and of the listed path.
// The kernel must not be told while it waits for the request being served
// (it may hold locks that request needs), so a thread of its own tells it.
void NoteSpelling(MountState* m, const std::string& path, const std::string& listed)
{
    if (path == listed || m->readOnly) return;
    m->drops.spelled.insert(path);
    m->drops.spelled.insert(listed);
}

void DropSpellings(MountState* m)
{
    if (m->drops.spelled.empty() || m->drops.fuse == nullptr) return;
    {
        std::lock_guard<std::mutex> hold(m->drops.lock);
        m->drops.queued.insert(m->drops.queued.end(), m->drops.spelled.begin(), m->drops.spelled.end());
        ++m->drops.batchesQueued;
    }
    m->drops.spelled.clear();
    m->drops.wake.notify_one();
}

void DropWorker(MountState* m)
{
    std::unique_lock<std::mutex> hold(m->drops.lock);
    while (!m->drops.stopping) {
        if (m->drops.queued.empty()) {
            m->drops.wake.wait(hold);
            continue;
        }
        std::vector<std::string> paths;
        paths.swap(m->drops.queued);
        uint64_t batches = m->drops.batchesQueued;
        hold.unlock();
        // A path the kernel does not hold answers -ENOENT: nothing to drop.
        for (const std::string& path : paths) fuse_invalidate_path(m->drops.fuse, path.c_str());
        hold.lock();
        m->drops.batchesTold = batches;
        m->drops.told.notify_all();
    }
}

// Waits until the kernel has dropped what the changes so far queued, so that
// a program sees the change under every spelling once its call returns. Only
// where the kernel holds nothing the drops need (a flush, a chmod, a change of
// stamps); and never longer than a second, should it hold something after all.
// Called with none of the mount's locks held.
void WaitForDrops(MountState* m)
{
    std::unique_lock<std::mutex> hold(m->drops.lock);
    uint64_t target = m->drops.batchesQueued;
    m->drops.told.wait_for(hold, std::chrono::seconds(1),
                           [&] { return m->drops.batchesTold >= target || m->drops.stopping; });
}

void StartDrops(MountState* m, struct fuse* fuse)
{
    m->drops.fuse = fuse;
    m->drops.stopping = false;
    m->drops.batchesQueued = 0;
    m->drops.batchesTold = 0;
    m->drops.worker = std::thread(DropWorker, m);
}

// Waits for what the thread is telling the kernel. Should the kernel hold
// that back for a request the mount no longer serves (ended by a signal
// while a program read through another spelling), it lets go at the unmount.
void StopDrops(MountState* m)
{
    if (!m->drops.worker.joinable()) return;
    {
        std::lock_guard<std::mutex> hold(m->drops.lock);
        m->drops.stopping = true;
    }
    m->drops.wake.notify_one();
    m->drops.told.notify_all();
    m->drops.worker.join();
    m->drops.fuse = nullptr;
}

// Every changing operation ends here. When a program that takes no lock
// wrote the image meanwhile, the operation has written nothing, and the
// image is read anew. Callers hold the volume alone and the state.
void EndChange(MountState* m)
{
    DropSpellings(m);
    ImageOperationDone(&m->volume.image);
    if (!ImageChangedElsewhere(&m->volume.image)) return;
    std::fprintf(stderr, "zobrel-cli: %s: the image was changed by another program; read again\n", m->image.c_str());
    CloseImage(&m->volume);
    GeometryFinding finding;
    if (OpenImage(&m->volume, m->image.c_str()) != kVolumeOk)
        std::fprintf(stderr, "zobrel-cli: %s: cannot open the image again\n", m->image.c_str());
    else if (CheckGeometryWritable(&m->volume, &finding) != kVolumeOk && !m->readOnly) {
        // The other program left no boot sector the core may write by.
        std::fprintf(stderr, "zobrel-cli: %s: %s; read-only from now on\n", m->image.c_str(),
                     GeometryMessage(finding).c_str());
        m->readOnly = true;
    }
}

// ---- open files ------------------------------------------------------------
// Callers hold the volume and the state; those that write it, the volume alone.

// Writes bytes to the image as the file at path, as put copies a host file
// of that name in: a file found by the name is replaced under its names,
// crash-safely. The entry is stamped now, or with *stamp. 0 or -errno.
int WriteBack(MountState* m, const std::string& path, const std::vector<uint8_t>& bytes, const int64_t* stamp = nullptr)
{
    int folderCluster;
    std::string name;
    int rc = LocateParent(m, path.c_str(), &folderCluster, &name);
    if (rc != 0) return rc;
    if (name.empty()) return -EISDIR;
    EntryNames names;
    rc = VolumeErrno(MakeEntryNames(name.data(), name.size(), &names));
    if (rc != 0) return rc;
    uint16_t date, time;
    HostUnixTimeToDosStamp(stamp != nullptr ? *stamp : static_cast<int64_t>(std::time(nullptr)), &date, &time);
    {
        ChangingFolder folder(&m->volume, folderCluster);
        if (folder.dir.DirectoryBuffer == nullptr) return -ENOMEM;
        rc = VolumeErrno(TransferInBytes(&folder.dir, name.c_str(), bytes.data(), bytes.size(), date, time));
    }
    EndChange(m);
    return rc;
}

// Whether the disk holds every open file once written back, the file skip
// (or a file not open, owning owned clusters) then holding size bytes: each
// write-back frees what its entry holds before it takes what it needs.
// The clusters the file skip (or a file not open, owning owned clusters)
// may hold once every open file is written back: each write-back frees what
// its entry holds before it takes what it needs.
int64_t ClustersAvailable(MountState* m, const OpenFile* skip, int owned)
{
    int64_t have = static_cast<int64_t>(CountFreeClusters(&m->volume)) + owned;
    for (const auto& open : m->files) {
        const OpenFile& f = open.second;
        if (&f == skip || f.path.empty() || !f.dirty) continue;
        have += f.owned - ClustersForSize(m->volume.geometry, f.data.size());
    }
    return have;
}

// The bytes the file skip (as ClustersAvailable) may hold: what fits on the
// disk. A file whose name is gone is never written back and needs no
// cluster; it may grow to the disk's size.
uint64_t RoomFor(MountState* m, const OpenFile* skip, int owned)
{
    if (skip != nullptr && skip->path.empty()) return LargestFileSize(m->volume.geometry);
    return std::min<uint64_t>(LargestFileSize(m->volume.geometry), ClusterBytes(m->volume.geometry, ClustersAvailable(m, skip, owned)));
}

// Whether the disk holds every open file once written back, the file skip
// (or a file not open, owning owned clusters) then holding size bytes.
bool DiskHolds(MountState* m, const OpenFile* skip, size_t size, int owned)
{
    if (size > LargestFileSize(m->volume.geometry)) return false;
    if (skip != nullptr && skip->path.empty()) return true;
    return ClustersForSize(m->volume.geometry, size) <= ClustersAvailable(m, skip, owned);
}

// Whether closing or flushing the file writes to the image.
bool NeedsWriteBack(const OpenFile* file)
{
    return !file->path.empty() && file->dirty;
}

// Writes a changed open file back under its present path. An unlinked or
// replaced file is never written back: its clusters went with its name.
int FlushFile(MountState* m, OpenFile* file)
{
    if (file->path.empty()) return 0;
    if (!file->dirty) return 0;
    int rc = WriteBack(m, file->path, file->data, file->stamped ? &file->stamp : nullptr);
    if (rc != 0) return rc;
    // An access date set while open outlives the entry the write-back made.
    if (file->accessDate != 0) {
        Found found;
        if (Locate(m, file->path.c_str(), &found) == 0 && found.slot >= 0) {
            ChangingFolder folder(&m->volume, found.folderCluster);
            SetEntryDates(&folder.dir, found.slot, nullptr, nullptr, &file->accessDate);
        }
        EndChange(m);
    }
    file->dirty = false;
    file->owned = static_cast<int>(ClustersForSize(m->volume.geometry, file->data.size()));
    return 0;
}

// The key of a path among the inode numbers: names match without ASCII case.
std::string InodeKey(const std::string& path) { return PathMatchKey(path, "/"); }

ino_t InodeOf(MountState* m, const std::string& path)
{
    std::string key = InodeKey(path);
    auto found = m->inodes.find(key);
    if (found != m->inodes.end()) return found->second;
    ino_t inode = m->nextInode++;
    m->inodes[key] = inode;
    return inode;
}

// A renamed entry keeps its number, and so does everything below it.
void MoveInodes(MountState* m, const std::string& from, const std::string& to)
{
    std::string fromKey = InodeKey(from), toKey = InodeKey(to);
    std::map<std::string, ino_t> moved;
    for (auto it = m->inodes.begin(); it != m->inodes.end();) {
        const std::string& key = it->first;
        bool below = key == fromKey || key.compare(0, fromKey.size() + 1, fromKey + "/") == 0;
        bool replaced = key == toKey || key.compare(0, toKey.size() + 1, toKey + "/") == 0;
        if (below) moved[toKey + key.substr(fromKey.size())] = it->second;
        it = below || replaced ? m->inodes.erase(it) : std::next(it);
    }
    for (const auto& move : moved) m->inodes[move.first] = move.second;
    // A hidden file below a renamed folder is found under its new path.
    std::map<std::string, ino_t> hidden;
    for (const auto& h : m->hidden) {
        const std::string& key = h.first;
        bool below = key.compare(0, fromKey.size() + 1, fromKey + "/") == 0;
        hidden[below ? toKey + key.substr(fromKey.size()) : key] = h.second;
    }
    m->hidden.swap(hidden);
}

void ForgetInode(MountState* m, const char* path)
{
    m->inodes.erase(InodeKey(path));
}

// The open file at path, or null when it is not open.
OpenFile* OpenFileAt(MountState* m, const char* path)
{
    if (path == nullptr) return nullptr;
    auto inode = m->inodes.find(InodeKey(path));
    if (inode == m->inodes.end()) return nullptr;
    auto found = m->files.find(inode->second);
    return found == m->files.end() ? nullptr : &found->second;
}

Handle* HandleOf(MountState* m, const struct fuse_file_info* fi)
{
    if (fi == nullptr) return nullptr;
    auto found = m->handles.find(fi->fh);
    return found == m->handles.end() ? nullptr : &found->second;
}

OpenFile* OpenFileOf(MountState* m, const struct fuse_file_info* fi)
{
    Handle* handle = HandleOf(m, fi);
    if (handle == nullptr) return nullptr;
    auto found = m->files.find(handle->file);
    return found == m->files.end() ? nullptr : &found->second;
}

// After a rename of from to to: open files at or below from are written
// back under their new paths, and a file open at to, which the rename
// replaced, keeps its bytes for its descriptors but has no name any more.
void MoveOpenFiles(MountState* m, const char* from, const char* to)
{
    std::string fromKey = InodeKey(from), toKey = InodeKey(to);
    if (fromKey == toKey) return;
    // Two names of one entry (its long name and its alias) are one file.
    OpenFile* replaced = OpenFileAt(m, to);
    if (replaced != nullptr && replaced != OpenFileAt(m, from)) replaced->path.clear();
    std::string target = CleanPath(to);
    for (auto& open : m->files) {
        OpenFile& f = open.second;
        if (f.path.empty()) continue;
        std::string key = InodeKey(f.path);
        if (key == fromKey)
            f.path = target;
        else if (key.compare(0, fromKey.size() + 1, fromKey + "/") == 0)
            f.path = target + f.path.substr(fromKey.size());
    }
}

// An entry was added to, removed from or renamed in the folder at path: its
// modification time becomes now, as Linux's vfat sets it (the window program
// and the other commands leave a folder's stamp as it was made). The root
// has no entry to carry it: the mount keeps its time.
void StampFolder(MountState* m, const std::string& path)
{
    time_t now = std::time(nullptr);
    if (path == "/") {
        m->rootStamp = now;
        return;
    }
    Found found;
    if (Locate(m, path.c_str(), &found) != 0 || found.slot < 0) return;
    uint16_t date, time;
    HostUnixTimeToDosStamp(static_cast<int64_t>(now), &date, &time);
    // Many changes within one 2-second step write the stamp once.
    if (found.entry.date == date && found.entry.time == time) return;
    ChangingFolder folder(&m->volume, found.folderCluster);
    SetEntryStamp(&folder.dir, found.slot, date, time);
}

// ---- attributes --------------------------------------------------------------

// vfat's showexec: the 8.3 extensions of programs.
bool RunsByExtension(const DirEntry& e)
{
    static const char* const kPrograms[] = {"EXE", "COM", "BAT"};
    for (const char* x : kPrograms)
        if (std::memcmp(e.extension, x, 3) == 0) return true;
    return false;
}

// The permission bits of an entry, as vfat makes them (fat_make_mode): a
// folder 0777 less dmask (a read-only folder stays writable, as without
// vfat's rodir); a file 0777, or 0666 with showexec unless its extension
// runs, less the write bits when it is read-only, less fmask.
mode_t PermissionsOf(const MountState* m, const DirEntry& e)
{
    if (e.attribute & kAttrDirectory) return 0777 & ~m->options.dmask;
    mode_t mode = m->options.showexec && !RunsByExtension(e) ? 0666 : 0777;
    if (e.attribute & kAttrReadOnly) mode &= ~0222;
    return mode & ~m->options.fmask;
}

// The attributes of an open file whose name is gone: its bytes, no links.
int StatOfUnnamed(MountState* m, const OpenFile* file, ino_t inode, struct stat* st)
{
    std::memset(st, 0, sizeof *st);
    st->st_uid = m->uid;
    st->st_gid = m->gid;
    st->st_ino = inode;
    st->st_mode = S_IFREG | file->mode;
    st->st_nlink = 0;
    st->st_size = static_cast<off_t>(file->data.size());
    st->st_mtime = st->st_ctime = st->st_atime = static_cast<time_t>(file->stamped ? file->stamp : std::time(nullptr));
    st->st_blksize = m->volume.geometry.clusterBytes;
    st->st_blocks = (st->st_size + 511) / 512;
    return 0;
}

// The open file at a hidden name, or null.
OpenFile* HiddenFile(MountState* m, const char* path, ino_t* inode)
{
    if (m->hidden.empty() || path == nullptr) return nullptr;
    auto hidden = m->hidden.find(InodeKey(path));
    if (hidden == m->hidden.end()) return nullptr;
    auto found = m->files.find(hidden->second);
    if (found == m->files.end()) return nullptr;
    *inode = hidden->second;
    return &found->second;
}

// The attributes of entry e, at path. Callers hold the volume and the state.
void FillStat(MountState* m, const DirEntry& e, uint16_t accessDate, const std::string& path, struct stat* st)
{
    std::memset(st, 0, sizeof *st);
    st->st_uid = m->uid;
    st->st_gid = m->gid;
    st->st_ino = InodeOf(m, path);
    int64_t stamp = HostDosStampToUnixTime(e.date, e.time);
    st->st_mtime = st->st_ctime = st->st_atime = static_cast<time_t>(stamp);
    // FAT keeps the day of the last access, not its time: the day's start.
    // The stamp's own day (the usual one) needs no second conversion.
    if (accessDate == e.date)
        st->st_atime = static_cast<time_t>(stamp - ((e.time >> 11) * 3600 + ((e.time >> 5) & 0x3F) * 60 + (e.time & 0x1F) * 2));
    else if (accessDate != 0)
        st->st_atime = static_cast<time_t>(HostDosStampToUnixTime(accessDate, 0));
    st->st_mode = PermissionsOf(m, e);
    if (e.attribute & kAttrDirectory) {
        st->st_mode |= S_IFDIR;
        st->st_nlink = 2 + static_cast<nlink_t>(SubfoldersOf(m, e.firstCluster));
        st->st_size = IsDataCluster(m->volume.geometry, e.firstCluster) ? static_cast<off_t>(FolderBytes(&m->volume, e.firstCluster)) : 0;
    } else {
        st->st_mode |= S_IFREG;
        st->st_nlink = 1;
        st->st_size = e.size;
        // An open file's size is what it holds now.
        const OpenFile* open = OpenFileAt(m, path.c_str());
        if (open != nullptr) st->st_size = static_cast<off_t>(open->data.size());
    }
    st->st_blksize = m->volume.geometry.clusterBytes;
    st->st_blocks = (st->st_size + 511) / 512;
    // The C library reads a folder in parts of this size, and the kernel asks
    // for a listing in parts as large: a folder of thousands goes out at once.
    if (e.attribute & kAttrDirectory) st->st_blksize = kListingPart;
}

void FillRootStat(MountState* m, struct stat* st)
{
    std::memset(st, 0, sizeof *st);
    st->st_uid = m->uid;
    st->st_gid = m->gid;
    st->st_mode = S_IFDIR | (0777 & ~m->options.dmask);
    st->st_nlink = 2 + static_cast<nlink_t>(SubfoldersOf(m, 0));
    st->st_ino = 1;
    st->st_size = static_cast<off_t>(FolderBytes(&m->volume, 0));
    st->st_blocks = (st->st_size + 511) / 512;
    st->st_blksize = kListingPart;
    st->st_mtime = st->st_ctime = st->st_atime = m->rootStamp;
}

// ---- the operations: each finds its mount (Mounted) and takes its locks
// through Hold, the volume shared to read, alone to change --------------------

int OpGetattr(const char* path, struct stat* st, struct fuse_file_info* fi)
{
    MountState* m = Mounted();
    Hold hold(m, kVolumeShared);
    if (path == nullptr) {
        Handle* handle = HandleOf(m, fi);
        OpenFile* file = OpenFileOf(m, fi);
        return file == nullptr ? -ENOENT : StatOfUnnamed(m, file, handle->file, st);
    }
    ino_t inode;
    if (OpenFile* hidden = HiddenFile(m, path, &inode)) {
        StatOfUnnamed(m, hidden, inode, st);
        st->st_nlink = 1;  // libfuse takes one off for a hidden file: 0, as vfat shows it
        return 0;
    }
    Found found;
    int rc = Locate(m, path, &found);
    if (rc != 0) return rc;
    if (found.slot < 0) {
        FillRootStat(m, st);
        return 0;
    }
    FillStat(m, found.entry, EntryAccessDate(&found.trail.back().folder->dir, found.slot), path, st);
    m->attributesSent[st->st_ino] = Now();
    NoteSpelling(m, path, ListedPath(found));
    return 0;
}

// The kernel may keep a folder's listing: it drops it when an entry of the
// folder is made, removed or renamed through the mount. (The high-level
// libfuse 3.14 does not pass cache_readdir on, so it lists anew each time.)
int OpOpendir(const char* path, struct fuse_file_info* fi)
{
    MountState* m = Mounted();
    Hold hold(m, kVolumeShared);
    Found found;
    int rc = Locate(m, path, &found);
    if (rc != 0) return rc;
    if (!IsFolder(found)) return -ENOTDIR;
    fi->cache_readdir = 1;
    return 0;
}

// One entry of a listing as it goes out.
struct Listed {
    std::string name;
    struct stat st;
    bool attributes;
};

// The folder at path as the core's view of it. Callers hold the volume and
// the state. 0 or -errno.
int ViewAt(MountState* m, const char* path, std::shared_ptr<const FolderView>* view)
{
    Found found;
    int rc = Locate(m, path, &found);
    if (rc != 0) return rc;
    if (!IsFolder(found)) return -ENOTDIR;
    if (found.slot >= 0 && !IsDataCluster(m->volume.geometry, found.entry.firstCluster)) return -EIO;
    *view = ViewFolder(&m->views, found.slot < 0 ? 0 : found.entry.firstCluster);
    return *view == nullptr ? -ENOMEM : 0;
}

// The entries of the view from the offset on: their slots and names. The
// view is read only: the names are made without the state held.
void ListFrom(const FolderView& view, off_t offset, std::vector<int>* slots, std::vector<Listed>* listed)
{
    off_t next = 2;
    for (int s : ShownSlots(&view.dir)) {
        if (!IsUserEntry(ReadDirEntry(&view.dir, s))) continue;
        if (++next <= offset) continue;
        slots->push_back(s);
        listed->push_back(Listed{HostName(&view.dir, s), {}, false});
    }
}

// Each listed entry's attributes, and whether they go out with it: when the
// kernel asks for them (plus) and may not hold them, so that a walk over the
// folder needs no request per entry. The kind always goes out, so that find
// need not stat each name to learn it. Callers hold the volume and the state.
void AttributesOfListed(MountState* m, const char* path, const FolderView& view, const std::vector<int>& slots,
                        bool plus, std::vector<Listed>* listed)
{
    std::string folder = std::strcmp(path, "/") == 0 ? "" : path;
    double now = Now();
    for (size_t i = 0; i < listed->size(); ++i) {
        Listed& entry = (*listed)[i];
        FillStat(m, ReadDirEntry(&view.dir, slots[i]), EntryAccessDate(&view.dir, slots[i]), folder + "/" + entry.name,
                 &entry.st);
        entry.attributes = plus && !KernelKnows(m, entry.st.st_ino, now);
    }
}

// Each entry carries the offset of the next one (. is 1, .. is 2, the n-th
// entry of the folder 2 + n), so that the listing goes out in as many parts
// as the kernel asks for: libfuse passes the attributes of a listing on only
// when it is filled this way, not from a listing filled at once. How many
// entries of listed went out.
size_t SendListing(void* buffer, fuse_fill_dir_t fill, off_t offset, const std::vector<Listed>& listed)
{
    const fuse_fill_dir_flags none = static_cast<fuse_fill_dir_flags>(0);
    if (offset < 1 && fill(buffer, ".", nullptr, 1, none) != 0) return 0;
    if (offset < 2 && fill(buffer, "..", nullptr, 2, none) != 0) return 0;
    off_t at = std::max<off_t>(offset, 2);
    size_t sent = 0;
    for (; sent < listed.size(); ++sent) {
        const Listed& entry = listed[sent];
        if (fill(buffer, entry.name.c_str(), &entry.st, ++at, entry.attributes ? FUSE_FILL_DIR_PLUS : none) != 0)
            break;
    }
    return sent;
}

// The volume is shared throughout; the state is held only while the
// listing is looked up, given its attributes and noted as sent.
int OpReaddir(const char* path, void* buffer, fuse_fill_dir_t fill, off_t offset, struct fuse_file_info*,
              enum fuse_readdir_flags flags)
{
    MountState* m = Mounted();
    Hold volume(m, kVolumeShared, false);
    std::shared_ptr<const FolderView> view;
    {
        Hold state(m, kVolumeNotHeld);
        int rc = ViewAt(m, path, &view);
        if (rc != 0) return rc;
    }
    std::vector<int> slots;
    std::vector<Listed> listed;
    ListFrom(*view, offset, &slots, &listed);
    {
        Hold state(m, kVolumeNotHeld);
        AttributesOfListed(m, path, *view, slots, (flags & FUSE_READDIR_PLUS) != 0, &listed);
    }
    size_t sent = SendListing(buffer, fill, offset, listed);
    Hold state(m, kVolumeNotHeld);
    double now = Now();
    for (size_t i = 0; i < sent; ++i)
        if (listed[i].attributes) m->attributesSent[listed[i].st.st_ino] = now;
    return 0;
}

// The entry of the file at path. Callers hold the volume and the state. 0 or -errno.
int LocateFile(MountState* m, const char* path, Found* found)
{
    int rc = Locate(m, path, found);
    if (rc != 0) return rc;
    return IsFolder(*found) ? -EISDIR : 0;
}

// Gives the descriptor the open file at path, read from the image when it
// is not open yet. Callers hold the volume and the state.
int OpenWith(MountState* m, const char* path, struct fuse_file_info* fi, bool truncate)
{
    // An open file whose name is gone, opened again (through /proc/PID/fd).
    ino_t hiddenInode;
    if (OpenFile* hidden = HiddenFile(m, path, &hiddenInode)) {
        if (truncate) {
            hidden->data.clear();
            hidden->dirty = true;
        }
        ++hidden->handles;
        fi->fh = m->nextHandle++;
        m->handles[fi->fh] = Handle{hiddenInode, (fi->flags & O_APPEND) != 0};
        return 0;
    }
    Found found;
    int rc = LocateFile(m, path, &found);
    // A hidden name whose file was closed meanwhile: the kernel opened it
    // through a name looked up before the file was unlinked or replaced.
    // ESTALE has it look the name up again (and open what it names now).
    if (rc == -ENOENT && IsHiddenName(path)) return -ESTALE;
    if (rc != 0) return rc;
    const DirEntry& e = found.entry;
    bool writing = (fi->flags & O_ACCMODE) != O_RDONLY;
    if (writing && m->readOnly) return -EROFS;
    // Who may write a read-only file the kernel judges by its mode
    // (default_permissions), as on vfat: the superuser may.
    ino_t inode = InodeOf(m, path);
    auto opened = m->files.find(inode);
    if (opened == m->files.end()) {
        OpenFile file;
        if (!truncate && ReadEntryBytes(&m->volume, e, &file.data) != 0) return -EIO;
        file.path = CleanPath(path);
        file.owned = ChainLength(&m->volume, e.firstCluster);
        file.mode = PermissionsOf(m, e);
        opened = m->files.emplace(inode, std::move(file)).first;
    }
    if (truncate) {
        opened->second.data.clear();
        opened->second.dirty = true;
    }
    ++opened->second.handles;
    fi->fh = m->nextHandle++;
    m->handles[fi->fh] = Handle{inode, (fi->flags & O_APPEND) != 0};
    return 0;
}

int OpOpen(const char* path, struct fuse_file_info* fi)
{
    MountState* m = Mounted();
    Hold hold(m, kVolumeShared);
    return OpenWith(m, path, fi, (fi->flags & O_TRUNC) != 0 && (fi->flags & O_ACCMODE) != O_RDONLY);
}

int OpCreate(const char* path, mode_t, struct fuse_file_info* fi)
{
    MountState* m = Mounted();
    if (m->readOnly) return -EROFS;
    Hold hold(m, kVolumeAlone);
    int rc = CheckNewName(path);
    if (rc != 0) return rc;
    rc = WriteBack(m, CleanPath(path), {});
    if (rc != 0) return rc;
    StampFolder(m, ParentPath(path));
    EndChange(m);
    return OpenWith(m, path, fi, false);
}

int OpRead(const char*, char* buffer, size_t size, off_t offset, struct fuse_file_info* fi)
{
    MountState* m = Mounted();
    Hold hold(m, kVolumeNotHeld);
    OpenFile* file = OpenFileOf(m, fi);
    if (file == nullptr) return -EBADF;
    const std::vector<uint8_t>& data = file->data;
    if (offset < 0 || static_cast<size_t>(offset) >= data.size()) return 0;
    size_t n = std::min(size, data.size() - static_cast<size_t>(offset));
    std::memcpy(buffer, data.data() + offset, n);
    return static_cast<int>(n);
}

int OpWrite(const char*, const char* buffer, size_t size, off_t offset, struct fuse_file_info* fi)
{
    MountState* m = Mounted();
    Hold hold(m, kVolumeShared);
    Handle* handle = HandleOf(m, fi);
    OpenFile* file = OpenFileOf(m, fi);
    if (file == nullptr) return -EBADF;
    if (offset < 0) return -EINVAL;
    std::vector<uint8_t>& data = file->data;
    // Appending lands at the end the file has now, whoever wrote it.
    uint64_t at = handle->append ? data.size() : static_cast<uint64_t>(offset);
    // No FAT file reaches 4 GB: a write from there is refused, one across
    // it cut short, as vfat does.
    if (at >= kLargestFatSize) return -EFBIG;
    size = static_cast<size_t>(std::min<uint64_t>(size, kLargestFatSize - at));
    if (!DiskHolds(m, file, std::max<uint64_t>(data.size(), at + size), file->owned)) {
        // As vfat: what fits is written, and the write says how much; a
        // write of which nothing fits is refused. The file keeps it all.
        uint64_t room = std::max<uint64_t>(data.size(), RoomFor(m, file, file->owned));
        if (at >= room) return -ENOSPC;
        size = static_cast<size_t>(std::min<uint64_t>(size, room - at));
    }
    size_t end = std::max(data.size(), static_cast<size_t>(at + size));
    data.resize(end, 0);
    std::memcpy(data.data() + at, buffer, size);
    file->dirty = true;
    return static_cast<int>(size);
}

// Cuts or extends the file at path, not open, and writes it back. Callers
// hold the volume alone and the state.
int TruncateEntry(MountState* m, const char* path, size_t size)
{
    Found found;
    int rc = LocateFile(m, path, &found);
    if (rc != 0) return rc;
    const DirEntry& e = found.entry;
    if (!DiskHolds(m, nullptr, size, ChainLength(&m->volume, e.firstCluster))) return -ENOSPC;
    std::vector<uint8_t> data;
    if (ReadEntryBytes(&m->volume, e, &data) != 0) return -EIO;
    data.resize(size, 0);
    return WriteBack(m, CleanPath(path), data);
}

// Ends its change itself: an open file's in FlushFile, another's in WriteBack.
int OpTruncate(const char* path, off_t size, struct fuse_file_info* fi)
{
    MountState* m = Mounted();
    if (m->readOnly) return -EROFS;
    if (size < 0) return -EINVAL;
    if (static_cast<uint64_t>(size) > kLargestFatSize) return -EFBIG;
    Hold hold(m, kVolumeAlone);
    // truncate(path) of an open file cuts the bytes its descriptors share.
    OpenFile* file = fi != nullptr ? OpenFileOf(m, fi) : OpenFileAt(m, path);
    if (fi != nullptr && file == nullptr) return -EBADF;
    if (file == nullptr) return TruncateEntry(m, path, static_cast<size_t>(size));
    if (!DiskHolds(m, file, static_cast<size_t>(size), file->owned)) return -ENOSPC;
    file->data.resize(static_cast<size_t>(size), 0);
    file->dirty = true;
    return FlushFile(m, file);
}

// A file is written back with the volume held alone; one that was only
// read is flushed and closed with it shared, waiting for no one.
int FlushWith(MountState* m, struct fuse_file_info* fi)
{
    {
        Hold hold(m, kVolumeShared);
        OpenFile* file = OpenFileOf(m, fi);
        if (file == nullptr) return 0;
        if (!NeedsWriteBack(file)) return FlushFile(m, file);  // writes nothing
    }
    Hold hold(m, kVolumeAlone);
    OpenFile* file = OpenFileOf(m, fi);
    return file == nullptr ? 0 : FlushFile(m, file);
}

// close() waits for the flush: once it returns, every spelling shows the file
// as written.
int OpFlush(const char*, struct fuse_file_info* fi)
{
    MountState* m = Mounted();
    int rc = FlushWith(m, fi);
    WaitForDrops(m);
    return rc;
}

int OpFsync(const char* path, int, struct fuse_file_info* fi)
{
    MountState* m = Mounted();
    int rc = OpFlush(path, fi);
    if (rc != 0) return rc;
    // fsync promises the file on the disk: the image's last writes are synced
    // too (not with -o nosync).
    Hold hold(m, kVolumeAlone, false);
    return ImageBarrier(&m->volume.image) != 0 ? -EIO : 0;
}

// Lets the descriptor go. The last descriptor of a file lets the file go:
// an unlinked or replaced file's bytes are dropped, never written back; a
// changed one is written back, which needs the volume alone (volumeAlone),
// else *retry is set and nothing changes.
int ReleaseHandle(MountState* m, const struct fuse_file_info* fi, bool volumeAlone, bool* retry)
{
    auto handle = m->handles.find(fi->fh);
    if (handle == m->handles.end()) return 0;
    auto found = m->files.find(handle->second.file);
    if (found == m->files.end()) {
        m->handles.erase(handle);
        return 0;
    }
    OpenFile* file = &found->second;
    if (file->handles == 1 && NeedsWriteBack(file) && !volumeAlone) {
        *retry = true;
        return 0;
    }
    m->handles.erase(handle);
    if (--file->handles > 0) return 0;
    int rc = FlushFile(m, file);
    m->files.erase(found);
    return rc;
}

int OpRelease(const char*, struct fuse_file_info* fi)
{
    MountState* m = Mounted();
    bool retry = false;
    {
        Hold hold(m, kVolumeShared);
        int rc = ReleaseHandle(m, fi, false, &retry);
        if (!retry) return rc;
    }
    Hold hold(m, kVolumeAlone);
    return ReleaseHandle(m, fi, true, &retry);
}

// ---- changes: each served through Change, which holds the volume alone and
// the state and ends with EndChange ------------------------------------------

int DoUnlink(MountState* m, const char* path)
{
    Found found;
    int rc = Locate(m, path, &found);
    if (rc != 0) return rc;
    if (IsFolder(found)) return -EISDIR;
    {
        ChangingFolder folder(&m->volume, found.folderCluster);
        rc = VolumeErrno(DeleteEntryWithLongName(&folder.dir, found.slot));
    }
    if (rc != 0) return rc;
    // Its descriptors keep the bytes until the last is closed; the clusters
    // went with the entry, so a crash meanwhile loses nothing else.
    OpenFile* open = OpenFileAt(m, path);
    if (open != nullptr) open->path.clear();
    ForgetInode(m, path);
    return 0;
}

// libfuse renames an open file that is unlinked, or renamed over, to a
// hidden name (IsHiddenName) and unlinks that at the last close. The rename
// is the unlink here, and the hidden name reaches the open file until then
// (HiddenFile): fstat, fchmod, futimens and fsync answer as for an unlinked
// file on vfat, with no link.
//
// The entry leaves the image later (ApplyHide): libfuse sends the rename
// that replaces a hidden file right after the hide, and that rename replaces
// the entry crash-safely; a kill between the two then leaves the old file
// under its name, never neither file. Until then the mount shows nothing of
// the entry, as after DoUnlink: every other request applies the hide first.
// Nothing is written here. Callers hold the volume alone and the state.
int HideOpenFile(MountState* m, const char* from, const char* hidden)
{
    auto inode = m->inodes.find(InodeKey(from));
    if (inode == m->inodes.end()) return -ENOENT;
    ino_t number = inode->second;
    Found found;
    int rc = Locate(m, from, &found);
    if (rc != 0) return rc;
    if (IsFolder(found)) return -EISDIR;
    // The descriptors keep the bytes, as after DoUnlink.
    OpenFileAt(m, from)->path.clear();
    ForgetInode(m, from);
    m->inodes[InodeKey(hidden)] = number;
    m->hidden[InodeKey(hidden)] = number;
    m->hide.pending = true;
    m->hide.path = CleanPath(from);
    return 0;
}

// Deletes the entry of the file a pending hide holds back, as DoUnlink does,
// unless replacing names it: that rename replaces the entry itself. Callers
// hold the volume alone and the state.
void ApplyHide(MountState* m, const char* replacing)
{
    if (!m->hide.pending) return;
    if (replacing != nullptr && InodeKey(replacing) == InodeKey(m->hide.path)) return;
    m->hide.pending = false;
    const char* path = m->hide.path.c_str();
    Found found;
    int rc = Locate(m, path, &found);
    // Gone only where another program changed the image meanwhile.
    if (rc == 0 && !IsFolder(found)) {
        {
            ChangingFolder folder(&m->volume, found.folderCluster);
            rc = VolumeErrno(DeleteEntryWithLongName(&folder.dir, found.slot));
        }
        if (rc == 0)
            StampFolder(m, ParentPath(path));
        else
            std::fprintf(stderr, "zobrel-cli: %s: %s: the entry of the removed file stays\n", m->image.c_str(), path);
    }
    EndChange(m);
}

// The unlink libfuse sends for a hidden name at the last close: the name
// goes, the image had nothing of it. Whether path was one.
bool ForgetHidden(MountState* m, const char* path)
{
    if (m->hidden.erase(InodeKey(path)) == 0) return false;
    ForgetInode(m, path);
    return true;
}

int DoMkdir(MountState* m, const char* path)
{
    int folderCluster;
    std::string name;
    int rc = LocateParent(m, path, &folderCluster, &name);
    if (rc != 0) return rc;
    if (name.empty()) return -EEXIST;
    rc = CheckNewName(path);
    if (rc != 0) return rc;
    std::shared_ptr<const FolderView> view = ViewFolder(&m->views, folderCluster);
    if (view == nullptr) return -ENOMEM;
    int slot;
    if (FindInView(*view, name, &slot) != kVolumeNotFound) return -EEXIST;
    EntryNames names;
    rc = VolumeErrno(MakeEntryNames(name.data(), name.size(), &names));
    if (rc != 0) return rc;
    ChangingFolder folder(&m->volume, folderCluster);
    return VolumeErrno(MakeDirectoryNamed(&folder.dir, names));
}

int DoRmdir(MountState* m, const char* path)
{
    Found found;
    int rc = Locate(m, path, &found);
    if (rc != 0) return rc;
    if (found.slot < 0) return -EBUSY;
    if (!IsFolder(found)) return -ENOTDIR;
    {
        ChangingFolder folder(&m->volume, found.folderCluster);
        rc = VolumeErrno(RemoveDirectory(&folder.dir, found.slot));
    }
    if (rc == 0) ForgetInode(m, path);
    return rc;
}

// As POSIX rename does (the core's RenameEntry): a file replaces a file, a
// folder an empty folder; open files follow their names.
int DoRename(MountState* m, const char* from, const char* to, unsigned int flags)
{
    if (flags != 0) return -EINVAL;
    Found found;
    int rc = Locate(m, from, &found);
    if (rc != 0) return rc;
    if (found.slot < 0) return -EBUSY;
    int targetCluster;
    std::string name;
    rc = LocateParent(m, to, &targetCluster, &name);
    if (rc != 0) return rc;
    if (name.empty()) return -EBUSY;
    rc = CheckNewName(to);
    if (rc != 0) return rc;
    EntryNames names;
    rc = VolumeErrno(MakeEntryNames(name.data(), name.size(), &names));
    if (rc != 0) return rc;
    {
        ChangingFolder folder(&m->volume, found.folderCluster);
        ChangingFolder target(&m->volume, targetCluster);
        if (folder.dir.DirectoryBuffer == nullptr || target.dir.DirectoryBuffer == nullptr) return -ENOMEM;
        rc = VolumeErrno(RenameEntry(&folder.dir, found.slot, &target.dir, name.c_str(), &names, true));
    }
    if (rc != 0) return rc;
    MoveOpenFiles(m, from, to);
    MoveInodes(m, from, to);
    return 0;
}

// The time a utimens request gives: now, or the one it names.
int64_t TimeGiven(const struct timespec* times, int which)
{
    if (times == nullptr || times[which].tv_nsec == UTIME_NOW) return static_cast<int64_t>(std::time(nullptr));
    return static_cast<int64_t>(times[which].tv_sec);
}

// The modification stamp and the access date (FAT keeps its day only).
int DoUtimens(MountState* m, const char* path, const struct timespec times[2], struct fuse_file_info* fi)
{
    bool setAccess = times == nullptr || times[0].tv_nsec != UTIME_OMIT;
    bool setStamp = times == nullptr || times[1].tv_nsec != UTIME_OMIT;
    if (!setAccess && !setStamp) return 0;
    int64_t when = TimeGiven(times, 1);
    uint16_t date, time, accessDate, accessTime;
    HostUnixTimeToDosStamp(when, &date, &time);
    HostUnixTimeToDosStamp(TimeGiven(times, 0), &accessDate, &accessTime);
    // A file open for writing keeps them when its bytes go back.
    OpenFile* open = path != nullptr ? OpenFileAt(m, path) : OpenFileOf(m, fi);
    if (open != nullptr) {
        if (setStamp) {
            open->stamped = true;
            open->stamp = when;
        }
        if (setAccess) open->accessDate = accessDate;
        if (open->path.empty()) return 0;
    }
    Found found;
    int rc = Locate(m, path, &found);
    if (rc != 0) return rc;
    if (found.slot < 0) return 0;  // the root has no entry to carry a stamp
    ChangingFolder folder(&m->volume, found.folderCluster);
    return VolumeErrno(SetEntryDates(&folder.dir, found.slot, setStamp ? &date : nullptr, setStamp ? &time : nullptr,
                                     setAccess ? &accessDate : nullptr));
}

// What a chmod from mode now to wanted comes to, as vfat judges it
// (fat_setattr, fat_sanitize_mode_change): -EPERM for setuid, setgid or
// sticky bits; otherwise the change is kept only when the read and execute
// bits stay as they are and the write bits are all (as the mask leaves
// them) or, for a file, none, which its read-only bit holds. 1 kept, *readOnly
// then what the bit becomes; 0 ignored, and the call still succeeds.
int ChmodRule(const MountOptions& options, bool folder, mode_t now, mode_t wanted, bool* readOnly)
{
    if (wanted & ~(S_IFMT | 0777)) return -EPERM;
    mode_t mask = folder ? options.dmask : options.fmask;
    mode_t perm = wanted & 0777 & ~mask;
    if ((perm & 0555) != (now & 0555)) return 0;
    mode_t allWrite = 0222 & ~mask;
    bool canHoldReadOnly = !folder && allWrite != 0;
    if ((perm & 0222) != allWrite && (!canHoldReadOnly || (perm & 0222) != 0)) return 0;
    *readOnly = (perm & 0222) == 0 && canHoldReadOnly;
    return 1;
}

int DoChmod(MountState* m, const char* path, mode_t mode)
{
    bool readOnly = false;
    // An open file whose name is gone has no entry to carry it.
    ino_t inode;
    const OpenFile* unnamed = path != nullptr ? HiddenFile(m, path, &inode) : nullptr;
    if (path == nullptr || unnamed != nullptr) {
        mode_t now = unnamed != nullptr ? unnamed->mode : 0777 & ~m->options.fmask;
        int rc = ChmodRule(m->options, false, now, mode, &readOnly);
        return rc < 0 && !m->options.quiet ? rc : 0;
    }
    Found found;
    int rc = Locate(m, path, &found);
    if (rc != 0) return rc;
    bool folder = IsFolder(found);
    mode_t now = found.slot < 0 ? 0777 & ~m->options.dmask : PermissionsOf(m, found.entry);
    rc = ChmodRule(m->options, folder, now, mode, &readOnly);
    if (rc < 0) return m->options.quiet ? 0 : rc;
    if (rc == 0 || folder) return 0;
    ChangingFolder changing(&m->volume, found.folderCluster);
    return VolumeErrno(SetEntryAttributes(&changing.dir, found.slot, readOnly ? kAttrReadOnly : 0,
                                          readOnly ? 0 : kAttrReadOnly));
}

// A change to a folder's entries stamps the folder, once the change is made.
int FolderChanged(MountState* m, int rc, const char* path)
{
    if (rc == 0) StampFolder(m, ParentPath(path));
    return rc;
}

// Serves a change as every change is served: refused on a read-only mount,
// else with the volume alone and the state held, and ended by EndChange.
// A pending hide of replacing is left to the work (see ApplyHide).
template <typename Work>
int Change(Work work, const char* replacing = nullptr)
{
    MountState* m = Mounted();
    if (m->readOnly) return -EROFS;
    Hold hold(m, kVolumeAlone, true, replacing);
    int rc = work(m);
    EndChange(m);
    return rc;
}

int OpUnlink(const char* path)
{
    return Change([=](MountState* m) {
        if (ForgetHidden(m, path)) return 0;
        return FolderChanged(m, DoUnlink(m, path), path);
    });
}

int OpMkdir(const char* path, mode_t)
{
    return Change([=](MountState* m) { return FolderChanged(m, DoMkdir(m, path), path); });
}

int OpRmdir(const char* path)
{
    return Change([=](MountState* m) { return FolderChanged(m, DoRmdir(m, path), path); });
}

// The hide of an open file writes nothing (HideOpenFile). A rename over a
// hidden file replaces the entry the hide left: the hide is done then.
int OpRename(const char* from, const char* to, unsigned int flags)
{
    return Change(
        [=](MountState* m) {
            if (flags == 0 && IsHiddenName(to) && OpenFileAt(m, from) != nullptr) return HideOpenFile(m, from, to);
            int rc = DoRename(m, from, to, flags);
            // Failed, the file is hidden all the same: libfuse's tree says so.
            if (m->hide.pending && rc == 0)
                m->hide.pending = false;
            else
                ApplyHide(m, nullptr);
            if (rc == 0 && ParentPath(from) != ParentPath(to)) StampFolder(m, ParentPath(from));
            return FolderChanged(m, rc, to);
        },
        to);
}

int OpUtimens(const char* path, const struct timespec times[2], struct fuse_file_info* fi)
{
    int rc = Change([=](MountState* m) { return DoUtimens(m, path, times, fi); });
    WaitForDrops(Mounted());
    return rc;
}

int OpChmod(const char* path, mode_t mode, struct fuse_file_info*)
{
    int rc = Change([=](MountState* m) { return DoChmod(m, path, mode); });
    WaitForDrops(Mounted());
    return rc;
}

// FAT has no owners: every entry is the one the mount shows (uid=, gid=),
// and stays so; a chown to another is EPERM, as on vfat, or with quiet
// succeeds and changes nothing.
int OpChown(const char* path, uid_t uid, gid_t gid, struct fuse_file_info*)
{
    MountState* m = Mounted();
    if (path != nullptr) {
        Hold hold(m, kVolumeShared);
        ino_t inode;
        Found found;
        int rc = HiddenFile(m, path, &inode) != nullptr ? 0 : Locate(m, path, &found);
        if (rc != 0) return rc;
    }
    bool same = (uid == static_cast<uid_t>(-1) || uid == m->uid) && (gid == static_cast<gid_t>(-1) || gid == m->gid);
    return same || m->options.quiet ? 0 : -EPERM;
}

// fallocate as vfat has it: mode 0 makes the file at least offset + length
// long (zeros), FALLOC_FL_KEEP_SIZE only asks for the room (the image keeps
// no clusters beyond a file's size, so nothing is taken ahead); any other
// mode is EOPNOTSUPP.
int OpFallocate(const char*, int mode, off_t offset, off_t length, struct fuse_file_info* fi)
{
    MountState* m = Mounted();
    if (mode != 0 && mode != FALLOC_FL_KEEP_SIZE) return -EOPNOTSUPP;
    if (offset < 0 || length <= 0) return -EINVAL;
    if (m->readOnly) return -EROFS;
    uint64_t end = static_cast<uint64_t>(offset) + static_cast<uint64_t>(length);
    if (end > kLargestFatSize) return -EFBIG;
    Hold hold(m, kVolumeAlone);
    OpenFile* file = OpenFileOf(m, fi);
    if (file == nullptr) return -EBADF;
    if (end <= file->data.size()) return 0;
    if (!DiskHolds(m, file, static_cast<size_t>(end), file->owned)) return -ENOSPC;
    if (mode == FALLOC_FL_KEEP_SIZE) return 0;
    file->data.resize(static_cast<size_t>(end), 0);
    file->dirty = true;
    return 0;
}

// FAT holds no extended attributes: every entry lists none, as on vfat.
int OpListxattr(const char*, char*, size_t) { return 0; }

int OpStatfs(const char*, struct statvfs* st)
{
    MountState* m = Mounted();
    Hold hold(m, kVolumeShared, false);
    std::memset(st, 0, sizeof *st);
    st->f_bsize = m->volume.geometry.clusterBytes;
    st->f_frsize = m->volume.geometry.clusterBytes;
    st->f_blocks = m->volume.geometry.dataClusters;
    st->f_bfree = st->f_bavail = static_cast<fsblkcnt_t>(CountFreeClusters(&m->volume));
    st->f_namemax = kMaxLongNameUnits;
    return 0;
}

// FAT holds files and folders only: no device, fifo, socket, symbolic or hard link.
int OpMknod(const char*, mode_t, dev_t) { return -EPERM; }
int OpSymlink(const char*, const char*) { return -EPERM; }
int OpLink(const char*, const char*) { return -EPERM; }

void* OpInit(struct fuse_conn_info* conn, struct fuse_config* config)
{
    // Every part of a listing may carry attributes, not only the first (the
    // kernel's default): a find leaves the kernel every name with its
    // attributes, and a du after it asks nothing per entry.
    conn->want &= ~FUSE_CAP_READDIRPLUS_AUTO;
    // Inode numbers are the mount's own. Names and attributes are kept for
    // a second (a program that takes no lock and changes the image meanwhile
    // is not seen for that long); a name not found is asked for again.
    config->use_ino = 1;
    config->entry_timeout = kKeptSeconds;
    config->attr_timeout = kKeptSeconds;
    config->negative_timeout = 0;
    // An unlinked file that is still open goes to a hidden name, so that
    // libfuse keeps a path for its requests (fstat, fchmod, ...); the mount
    // takes that rename for the unlink (HideOpenFile): the descriptors keep
    // the bytes in memory, and a crash meanwhile leaves no stray file.
    config->hard_remove = 0;
    // What fuse_new was given: every request reaches the mount through it.
    return fuse_get_context()->private_data;
}

// The operations FAT has, as libfuse's examples name them; the rest are
// left out (null), which GCC warns of even where the fields are named.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
const struct fuse_operations kOperations = {
    .getattr = OpGetattr,
    .mknod = OpMknod,
    .mkdir = OpMkdir,
    .unlink = OpUnlink,
    .rmdir = OpRmdir,
    .symlink = OpSymlink,
    .rename = OpRename,
    .link = OpLink,
    .chmod = OpChmod,
    .chown = OpChown,
    .truncate = OpTruncate,
    .open = OpOpen,
    .read = OpRead,
    .write = OpWrite,
    .statfs = OpStatfs,
    .flush = OpFlush,
    .release = OpRelease,
    .fsync = OpFsync,
    .listxattr = OpListxattr,
    .opendir = OpOpendir,
    .readdir = OpReaddir,
    .init = OpInit,
    .create = OpCreate,
    .utimens = OpUtimens,
    .fallocate = OpFallocate,
};
#pragma GCC diagnostic pop

// Sets the mount up and opens the image. kExitOk, or kExitFailed with the
// reason printed.
int OpenMount(MountState* m, const std::string& image, const MountOptions& options)
{
    InitVolume(&m->volume);
    m->views.volume = &m->volume;
    m->options = options;
    m->readOnly = options.readOnly || HostFileIsReadOnly(image.c_str());
    m->uid = options.uid;
    m->gid = options.gid;
    m->nextHandle = 1;
    m->nextInode = 2;
    m->rootStamp = std::time(nullptr);
    // Read again by name after another program changed it.
    char* absolute = realpath(image.c_str(), nullptr);
    m->image = absolute != nullptr ? absolute : image;
    std::free(absolute);
    // Mounted for long, the image is read, not mapped: a program that cuts
    // it short meanwhile must not end the mount with a bus error.
    ImageMapWhenOpening(false);
    // A listing of a large folder takes a block of up to a megabyte (see
    // kListingPart) per request: kept in the heap, not mapped and unmapped
    // each time, it costs no page faults after the first.
    mallopt(M_MMAP_THRESHOLD, 4 << 20);
    mallopt(M_TRIM_THRESHOLD, 16 << 20);
    OpenImagesAsTheyAre(&m->volume);
    VolumeResult opened = m->readOnly ? OpenImageReadOnly(&m->volume, image.c_str())
                                      : OpenImage(&m->volume, image.c_str());
    if (opened != kVolumeOk) {
        PrintImageOpenFailure(image, &m->volume);
        return kExitFailed;
    }
    if (RefuseUnwritableGeometry(&m->volume, image, !m->readOnly) != kExitOk) {
        CloseImage(&m->volume);
        return kExitFailed;
    }
    int crossed = 0;
    if (!m->readOnly && CheckChainsApart(&m->volume, &crossed) == kVolumeChainsCross) {
        std::fprintf(stderr, "zobrel-cli: %s: %s; mounted read-only (run `zobrel-cli check --repair %s` unmounted)\n",
                     image.c_str(), CrossedChainsMessage(crossed).c_str(), image.c_str());
        m->readOnly = true;
    }
    return kExitOk;
}

// Mounts at folder and serves requests until the unmount or a signal.
int Serve(MountState* m, const std::string& image, const std::string& folder, bool foreground)
{
    std::string options = "fsname=" + image + ",subtype=zobrel";
    if (m->readOnly) options += ",ro";
    // The kernel judges access by the modes shown, as for vfat; others
    // reach the mount where FUSE lets them.
    options += ",default_permissions";
    if (m->options.allowOther) options += ",allow_other";
    std::vector<std::string> args = {"zobrel-cli", "-o", options};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(&a[0]);
    struct fuse_args fuseArgs = FUSE_ARGS_INIT(static_cast<int>(argv.size()), argv.data());
    int status = kExitFailed;
    struct fuse* fuse = fuse_new(&fuseArgs, &kOperations, sizeof kOperations, m);
    if (fuse == nullptr) {
        std::fprintf(stderr, "zobrel-cli: %s: FUSE cannot start\n", folder.c_str());
    } else if (fuse_mount(fuse, folder.c_str()) != 0) {
        std::fprintf(stderr, "zobrel-cli: %s: cannot mount there\n", folder.c_str());
        fuse_destroy(fuse);
    } else {
        // Without -f the command returns here, the mount ready; a child serves it.
        fuse_daemonize(foreground ? 1 : 0);
        // After fuse_daemonize, which forks: a thread does not live through a fork.
        StartDrops(m, fuse);
        struct fuse_session* session = fuse_get_session(fuse);
        fuse_set_signal_handlers(session);
        // Requests on several threads, as they come.
        int served = fuse_loop_mt(fuse, 0);
        StopDrops(m);
        fuse_remove_signal_handlers(session);
        fuse_unmount(fuse);
        fuse_destroy(fuse);
        // A positive result is the signal (SIGTERM, SIGINT) that ended it: a clean end.
        status = served >= 0 ? kExitOk : kExitFailed;
    }
    fuse_opt_free_args(&fuseArgs);
    return status;
}

}  // namespace

MountOptions DefaultMountOptions()
{
    MountOptions options;
    options.uid = getuid();
    options.gid = getgid();
    mode_t mask = umask(022);
    umask(mask);
    options.fmask = options.dmask = mask & 0777;
    // Others may reach a user's mount only where /etc/fuse.conf allows it
    // (fusermount3 refuses the mount otherwise); the superuser always.
    options.allowOther = getuid() == 0;
    if (FILE* conf = std::fopen("/etc/fuse.conf", "r")) {
        char line[256];
        while (std::fgets(line, sizeof line, conf) != nullptr)
            if (std::strncmp(line, "user_allow_other", 16) == 0) options.allowOther = true;
        std::fclose(conf);
    }
    return options;
}

// The number after name= in word, in base (8 for masks). Whether it read.
bool TakeNumber(const std::string& word, const char* name, int base, unsigned long limit, unsigned long* value)
{
    size_t length = std::strlen(name);
    if (word.compare(0, length, name) != 0 || word.size() == length) return false;
    const char* digits = word.c_str() + length;
    if (*digits == '-' || *digits == '+' || std::isspace(static_cast<unsigned char>(*digits))) return false;
    char* end = nullptr;
    errno = 0;
    unsigned long v = std::strtoul(digits, &end, base);
    if (errno != 0 || *end != 0 || v > limit) return false;
    *value = v;
    return true;
}

bool TakeMountOption(const std::string& word, MountOptions* options)
{
    unsigned long v;
    if (word == "showexec")
        options->showexec = true;
    else if (word == "quiet")
        options->quiet = true;
    else if (word == "allow_other")
        options->allowOther = true;
    else if (TakeNumber(word, "uid=", 10, 0xFFFFFFFEul, &v))
        options->uid = static_cast<uid_t>(v);
    else if (TakeNumber(word, "gid=", 10, 0xFFFFFFFEul, &v))
        options->gid = static_cast<gid_t>(v);
    else if (TakeNumber(word, "umask=", 8, 0777, &v))
        options->fmask = options->dmask = static_cast<mode_t>(v);
    else if (TakeNumber(word, "fmask=", 8, 0777, &v))
        options->fmask = static_cast<mode_t>(v);
    else if (TakeNumber(word, "dmask=", 8, 0777, &v))
        options->dmask = static_cast<mode_t>(v);
    else
        return false;
    return true;
}

int MountImage(const std::string& image, const std::string& folder, const MountOptions& options, bool foreground)
{
    // Made when a mount starts: the other commands pay nothing for it.
    std::unique_ptr<MountState> state(new (std::nothrow) MountState());
    if (state == nullptr) {
        std::fprintf(stderr, "zobrel-cli: %s: out of memory\n", folder.c_str());
        return kExitFailed;
    }
    MountState* m = state.get();
    if (OpenMount(m, image, options) != kExitOk) return kExitFailed;
    int status = Serve(m, image, folder, foreground);
    ApplyHide(m, nullptr);
    for (auto& open : m->files) FlushFile(m, &open.second);
    m->views.byCluster.clear();
    CloseImage(&m->volume);
    return status;
}
