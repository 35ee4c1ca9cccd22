// The one volume of a program that works on one image at a time.
#include "volume/one_volume.h"

// Keeps one Volume for the whole program and offers the core's operations without a volume
// argument. A wrapper fetches the volume through TheVolume and passes it, its image or its current
// folder on as first argument to the function of the same name. The first call to TheVolume builds
// and initialises the volume; later ones return the same pointer. Results mostly pass through
// unchanged, but some become plain numbers or a TransferResult, and success is not the same number
// in all of them. Callers share the current folder, so a slot number is good only while that
// folder stays the same.
Volume* TheVolume()
{
    // The lambda runs once, on the first call, and the language makes other threads wait for it,
    // so nobody gets the pointer before InitVolume has returned. InitVolume is given &v because
    // calling TheVolume from in here would enter this same initialisation again.
    static Volume* volume = [] {
        static Volume v;
        InitVolume(&v);
        return &v;
    }();
    return volume;
}

// These references are bound when this file's globals are initialised, which builds the volume if
// TheVolume has not been called yet. The order against globals of other source files is not fixed,
// so an initialiser elsewhere must call TheVolume, which works at any time, and not use these
// names.
ImageFile& Image = TheVolume()->image;
VolumeFolder& CurrentDirectory = TheVolume()->folder;
// A reference to the pointer itself, not a copy of it: when the volume's table member gets another
// address, this name shows the new one at once, and assigning to this name changes the volume.
uint8_t*& AllocationTable = TheVolume()->table;

// Three results keep a meaning of their own and the default gathers the rest: kVolumeNoSlot
// becomes TransferNoDirEntry, 3, while kVolumeNotFound and kVolumeNoMemory both become
// TransferFailed, 1. A value added to VolumeResult would land there too, without a compile error.
TransferResult AsTransferResult(VolumeResult result)
{
    switch (result) {
    case kVolumeOk:
        return TransferOk;
    case kVolumeNoSpace:
        return TransferNoSpace;
    case kVolumeNoSlot:
        return TransferNoDirEntry;
    default:
        return TransferFailed;
    }
}

// The ImageFile pointer in front chooses the core's two-argument overload. Without it the call
// would name this very function and never end.
int OpenImageFile(const char* path)
{
    return OpenImageFile(&TheVolume()->image, path);
}

int OpenImageFileReadOnly(const char* path)
{
    return OpenImageFileReadOnly(&TheVolume()->image, path);
}

int BuildSectorMap()
{
    return BuildSectorMap(&TheVolume()->image);
}

int ReadSector(uint32_t sector, uint8_t* destination)
{
    return ReadSector(&TheVolume()->image, sector, destination);
}

int WriteSector(uint32_t sector, const uint8_t* source)
{
    return WriteSector(&TheVolume()->image, sector, source);
}

void CloseImageFile()
{
    CloseImageFile(&TheVolume()->image);
}

void ImageOperationDone()
{
    ImageOperationDone(&TheVolume()->image);
}

bool ImageChangedElsewhere()
{
    return ImageChangedElsewhere(&TheVolume()->image);
}

int ImageRefusedRecord(long* record, uint32_t* sector)
{
    return ImageRefusedRecord(&TheVolume()->image, record, sector);
}

int CommitImageFileAs(const char* target)
{
    return CommitImageFileAs(&TheVolume()->image, target);
}

long SectorDataOffset(uint32_t sector)
{
    return SectorDataOffset(&TheVolume()->image, sector);
}

bool SectorWriteCanTear(uint32_t sector, const uint8_t* before, const uint8_t* after)
{
    return SectorWriteCanTear(&TheVolume()->image, sector, before, after);
}

int BeginImageBatch()
{
    return BeginImageBatch(&TheVolume()->image);
}

int EndImageBatch()
{
    return EndImageBatch(&TheVolume()->image);
}

int ImageBarrier()
{
    return ImageBarrier(&TheVolume()->image);
}

int FindFreeSlot()
{
    return FindFreeSlot(&TheVolume()->folder);
}

int WriteGrownDirectory(int slot, uint8_t freeMark)
{
    return WriteGrownDirectory(&TheVolume()->folder, slot, freeMark);
}

int WriteMovedEndMark(int slot)
{
    return WriteMovedEndMark(&TheVolume()->folder, slot);
}

int CommitNewEntry(const DirEntry& entry, int slot, uint8_t freeMark, bool grew)
{
    return CommitNewEntry(&TheVolume()->folder, entry, slot, freeMark, grew);
}

int FindFreeRun(int count)
{
    return FindFreeRun(&TheVolume()->folder, count);
}

int ReserveSlots(int count, bool* grew)
{
    return ReserveSlots(&TheVolume()->folder, count, grew);
}

// longSlots points at rows of 32 bytes, so longCount counts rows, not bytes: with longCount 3 the
// rows are longSlots[0] to longSlots[2], 96 bytes in all.
int CommitNewEntryRun(const DirEntry& entry, const uint8_t (*longSlots)[32], int longCount, int first, bool grew)
{
    return CommitNewEntryRun(&TheVolume()->folder, entry, longSlots, longCount, first, grew);
}

// The comparison keeps only success or failure, so the reason for a failure is lost here.
// DeleteEntryWithLongName hands its VolumeResult on unchanged.
int DeleteEntry(int slot)
{
    return DeleteEntry(&TheVolume()->folder, slot) == kVolumeOk ? 1 : 0;
}

VolumeResult DeleteEntryWithLongName(int slot)
{
    return DeleteEntryWithLongName(&TheVolume()->folder, slot);
}

VolumeResult DeleteLongNameEntries()
{
    return DeleteLongNameEntries(&TheVolume()->folder);
}

int DropLongNameSlots(int slot)
{
    return DropLongNameSlots(&TheVolume()->folder, slot);
}

int WriteDroppedSlots(int first, int slot)
{
    return WriteDroppedSlots(&TheVolume()->folder, first, slot);
}

DirEntry ReadDirEntry(int slot)
{
    return ReadDirEntry(&TheVolume()->folder, slot);
}

void WriteDirEntry(const DirEntry& entry, int slot)
{
    WriteDirEntry(&TheVolume()->folder, entry, slot);
}

void WriteCaseFlags(int slot, uint8_t caseFlags)
{
    WriteCaseFlags(&TheVolume()->folder, slot, caseFlags);
}

void LoadDirectory(int firstCluster)
{
    LoadDirectory(&TheVolume()->folder, firstCluster);
}

void ReleaseDirectory()
{
    ReleaseDirectory(&TheVolume()->folder);
}

int WriteDirectoryBack()
{
    return WriteDirectoryBack(&TheVolume()->folder);
}

int WriteDirectoryHoldingBack()
{
    return WriteDirectoryHoldingBack(&TheVolume()->folder);
}

int SlotSector(int slot, uint32_t* sector)
{
    return SlotSector(&TheVolume()->folder, slot, sector);
}

int WriteSlotSector(int slot, uint8_t firstByte)
{
    return WriteSlotSector(&TheVolume()->folder, slot, firstByte);
}

void AddPendingFreeMark(int slot, uint8_t freeMark)
{
    AddPendingFreeMark(&TheVolume()->folder, slot, freeMark);
}

void ClearPendingFreeMarks()
{
    ClearPendingFreeMarks(&TheVolume()->folder);
}

bool HasPendingFreeMarks()
{
    return HasPendingFreeMarks(&TheVolume()->folder);
}

void ApplyPendingFreeMarks(int firstSlot, int slotCount, uint8_t* bytes)
{
    ApplyPendingFreeMarks(&TheVolume()->folder, firstSlot, slotCount, bytes);
}

bool SlotSwitchCanTear(int slot)
{
    return SlotSwitchCanTear(&TheVolume()->folder, slot);
}

int ExtendDirectory(int firstCluster)
{
    return ExtendDirectory(&TheVolume()->folder, firstCluster);
}

int FindClusterForNewData()
{
    return FindClusterForNewData(&TheVolume()->folder);
}

DirectoryCountValues DirectoryCounts()
{
    return DirectoryCounts(&TheVolume()->folder);
}

int EnterDirectory(int slot)
{
    return EnterDirectory(&TheVolume()->folder, slot) == kVolumeOk ? 1 : 0;
}

// FolderNamesFromRoot relies on the core's GoUp turning the folder it is given into its parent.
// Here that is the current folder, so slot numbers found before a successful call no longer fit
// after it.
int GoUp()
{
    return GoUp(&TheVolume()->folder) == kVolumeOk ? 1 : 0;
}

VolumeResult SetEntryAttributes(int slot, uint8_t set, uint8_t clear)
{
    return SetEntryAttributes(&TheVolume()->folder, slot, set, clear);
}

VolumeResult SetEntryStamp(int slot, uint16_t dosDate, uint16_t dosTime)
{
    return SetEntryStamp(&TheVolume()->folder, slot, dosDate, dosTime);
}

int ReadVolumeLabel(uint8_t label11[11])
{
    return ReadVolumeLabel(&TheVolume()->folder, label11);
}

int ReadBootLabel(uint8_t label11[11])
{
    return ReadBootLabel(TheVolume(), label11);
}

int ShownVolumeLabel(std::string* label)
{
    return ShownVolumeLabel(&TheVolume()->folder, label);
}

VolumeResult SetVolumeLabel(const uint8_t label11[11])
{
    return SetVolumeLabel(&TheVolume()->folder, label11);
}

int ReadEntryBytes(const DirEntry& entry, std::vector<uint8_t>* out)
{
    return ReadEntryBytes(TheVolume(), entry, out);
}

int ExtractEntry(const char* hostFolder, int slot)
{
    return ExtractEntry(&TheVolume()->folder, hostFolder, slot) == kVolumeOk ? 0 : 1;
}

VolumeResult ExtractEntryNamed(const char* hostFolder, int slot, bool longNames)
{
    return ExtractEntryNamed(&TheVolume()->folder, hostFolder, slot, longNames);
}

VolumeResult ExtractEntryTo(const char* hostPath, int slot)
{
    return ExtractEntryTo(&TheVolume()->folder, hostPath, slot);
}

int HostNameForSlot(int slot, bool longNames, char* out, size_t outSize)
{
    return HostNameForSlot(&TheVolume()->folder, slot, longNames, out, outSize);
}

uint16_t FatGet(int cluster)
{
    return FatGet(TheVolume(), cluster);
}

void FatSet(int cluster, uint16_t value)
{
    FatSet(TheVolume(), cluster, value);
}

int FindFreeCluster()
{
    return FindFreeCluster(TheVolume());
}

int FindFreeClusterFrom(int first)
{
    return FindFreeClusterFrom(TheVolume(), first);
}

int CountFreeClusters()
{
    return CountFreeClusters(TheVolume());
}

int ChainLength(int first)
{
    return ChainLength(TheVolume(), first);
}

void FreeChain(int first)
{
    FreeChain(TheVolume(), first);
}

int ChainStart(ChainWalk* walk, int first)
{
    return ChainStart(TheVolume(), walk, first);
}

int ChainNext(ChainWalk* walk)
{
    return ChainNext(TheVolume(), walk);
}

VolumeResult MakeDirectory(const uint8_t name11[11])
{
    return MakeDirectory(&TheVolume()->folder, name11);
}

VolumeResult MakeDirectoryNamed(const EntryNames& names)
{
    return MakeDirectoryNamed(&TheVolume()->folder, names);
}

VolumeResult RemoveDirectory(int slot)
{
    return RemoveDirectory(&TheVolume()->folder, slot);
}

bool DirectoryIsEmpty(int firstCluster)
{
    return DirectoryIsEmpty(TheVolume(), firstCluster);
}

int CountSubfolders(int firstCluster)
{
    return CountSubfolders(TheVolume(), firstCluster);
}

VolumeResult MoveEntry(int slot, int targetCluster, const uint8_t name11[11])
{
    return MoveEntry(&TheVolume()->folder, slot, targetCluster, name11);
}

VolumeResult MoveEntryNamed(int slot, int targetCluster, const EntryNames* names)
{
    return MoveEntryNamed(&TheVolume()->folder, slot, targetCluster, names);
}

VolumeResult MoveOverFile(int slot, int targetCluster, int targetSlot)
{
    return MoveOverFile(&TheVolume()->folder, slot, targetCluster, targetSlot);
}

VolumeResult RenameEntry(int slot, int targetCluster, const char* utf8Name, const EntryNames* names, bool replace)
{
    return RenameEntry(&TheVolume()->folder, slot, targetCluster, utf8Name, names, replace);
}

int MakeShortAlias(const uint8_t* name, size_t length, uint8_t name11[11])
{
    return MakeShortAlias(&TheVolume()->folder, name, length, name11);
}

// The bound on units is not checked, since an array parameter is only a pointer: the caller must
// bring room for kMaxLongNameUnits units, as the core's LongNameOf does. That function uses units
// and count only when kVolumeOk comes back.
int GatherLongName(int slot, uint16_t units[kMaxLongNameUnits], size_t* count, int* firstSlot)
{
    return GatherLongName(&TheVolume()->folder, slot, units, count, firstSlot);
}

int AssignAlias(EntryNames* names)
{
    return AssignAlias(&TheVolume()->folder, names);
}

std::vector<int> ShownSlots()
{
    return ShownSlots(&TheVolume()->folder);
}

int LongNameOf(int slot, std::string* utf8)
{
    return LongNameOf(&TheVolume()->folder, slot, utf8);
}

int FindShownEntry(const std::string& name)
{
    return FindShownEntry(&TheVolume()->folder, name);
}

int FindStoredName(const uint8_t name11[11])
{
    return FindStoredName(&TheVolume()->folder, name11);
}

int EnterPathComponent(const std::string& name)
{
    return EnterPathComponent(&TheVolume()->folder, name);
}

int LeaveToRootNamingPath(std::vector<std::string>* names)
{
    return LeaveToRootNamingPath(&TheVolume()->folder, names);
}

// Both keys have a to z raised to capitals and other bytes left alone, so names can be compared
// with ==. An entry without a long name gets an empty longKey, which must be skipped and not used
// as a key.
void EntryMatchKeys(int slot, std::string* shortKey, std::string* longKey)
{
    EntryMatchKeys(&TheVolume()->folder, slot, shortKey, longKey);
}

// Each user entry is tried by its 8.3 name and, if that fails, by its long name. The search goes
// on after a hit, since a second matching entry gives kVolumeAmbiguous; *slot is written only with
// kVolumeOk.
int FindEntryByText(const std::string& utf8Name, int* slot)
{
    return FindEntryByText(&TheVolume()->folder, utf8Name, slot);
}

int EnterFolderByText(const std::string& utf8Name)
{
    return EnterFolderByText(&TheVolume()->folder, utf8Name);
}

int WalkToParent(const std::string& utf8Path, std::string* last)
{
    return WalkToParent(&TheVolume()->folder, utf8Path, last);
}

int ResolvePath(const std::string& utf8Path, int* slot)
{
    return ResolvePath(&TheVolume()->folder, utf8Path, slot);
}

// An entry counts once if its 8.3 name or its long name fits. A dot is an ordinary character in
// the pattern: *.* finds README.TXT but not README, unless that entry's long name holds a dot. No
// match gives an empty vector.
std::vector<int> FindEntriesByPattern(const std::string& utf8Pattern)
{
    return FindEntriesByPattern(&TheVolume()->folder, utf8Pattern);
}

// The folder pointer picks the overload that works from the current folder; the one taking a
// Volume needs a start cluster and hands back the folder it reached.
int ResolvePattern(const std::string& utf8Path, std::vector<int>* slots)
{
    return ResolvePattern(&TheVolume()->folder, utf8Path, slots);
}

int FindSlotForName(const DirEntry& entry)
{
    return FindSlotForName(&TheVolume()->folder, entry);
}

// The core's call yields a VolumeResult, which is mapped before it leaves.
TransferResult TransferIn(const char* hostPath)
{
    return AsTransferResult(TransferIn(&TheVolume()->folder, hostPath));
}

VolumeResult TransferInNamed(const char* hostPath, bool longNames)
{
    return TransferInNamed(&TheVolume()->folder, hostPath, longNames);
}

VolumeResult TransferInBytes(const char* utf8Name, const uint8_t* bytes, size_t size, uint16_t dosDate, uint16_t dosTime)
{
    return TransferInBytes(&TheVolume()->folder, utf8Name, bytes, size, dosDate, dosTime);
}

int EntryReplacedBy(const char* hostPath, bool longNames)
{
    return EntryReplacedBy(&TheVolume()->folder, hostPath, longNames);
}

VolumeResult TransferInOnce(const char* hostPath, bool longNames, CopiedIn* copied)
{
    return TransferInOnce(&TheVolume()->folder, hostPath, longNames, copied);
}

// The default for notice stands in the header alone; C++ does not allow it to be given a second
// time here.
VolumeResult RemoveTree(int slot, std::string* failedName, TreeNotice notice)
{
    return RemoveTree(&TheVolume()->folder, slot, failedName, notice);
}

VolumeResult PutTree(const char* hostPath, std::string* failedPath, bool longNames, CopiedIn* copied, TreeNotice notice)
{
    return PutTree(&TheVolume()->folder, hostPath, failedPath, longNames, copied, notice);
}

VolumeResult GetTree(const char* hostFolder, int slot, std::string* failedPath, bool longNames, TreeNotice notice)
{
    return GetTree(&TheVolume()->folder, hostFolder, slot, failedPath, longNames, notice);
}

int TakeSnapshot(VolumeSnapshot* snapshot)
{
    return TakeSnapshot(&TheVolume()->folder, snapshot);
}

void RestoreSnapshot(const VolumeSnapshot* snapshot)
{
    RestoreSnapshot(&TheVolume()->folder, snapshot);
}

VolumeResult WriteFailure()
{
    return WriteFailure(TheVolume());
}

// TheVolume has already initialised the volume by the time its pointer gets here, so if this is
// the program's very first call, InitVolume runs on it twice.
void InitVolume()
{
    InitVolume(TheVolume());
}

int OpenImage(const char* path)
{
    return OpenImage(TheVolume(), path) == kVolumeOk ? 0 : 2;
}

int OpenImageReadOnly(const char* path)
{
    return OpenImageReadOnly(TheVolume(), path) == kVolumeOk ? 0 : 2;
}

void CloseImage()
{
    CloseImage(TheVolume());
}

bool VolumeIsOpen()
{
    return VolumeIsOpen(TheVolume());
}

int ReadCluster(int cluster, uint8_t* destination)
{
    return ReadCluster(TheVolume(), cluster, destination);
}

int WriteCluster(int cluster, const uint8_t* source)
{
    return WriteCluster(TheVolume(), cluster, source);
}

int ReadSectorOrZeros(uint32_t sector, uint8_t* bytes)
{
    return ReadSectorOrZeros(TheVolume(), sector, bytes);
}

// Takes the current folder, whose volume member leads on to the volume; WriteTableCopies is given
// the volume alone.
int FlushVolume()
{
    return FlushVolume(&TheVolume()->folder);
}

int WriteTableCopies()
{
    return WriteTableCopies(TheVolume());
}

void DeferFlushes(bool on)
{
    DeferFlushes(TheVolume(), on);
}

bool FlushesAreDeferred()
{
    return FlushesAreDeferred(TheVolume());
}

int FlushVolumeUnlessDeferred()
{
    return FlushVolumeUnlessDeferred(&TheVolume()->folder);
}

int FlushDeferred()
{
    return FlushDeferred(&TheVolume()->folder);
}
