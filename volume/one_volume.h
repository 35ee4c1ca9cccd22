// The one volume of a program that works on one image at a time (the
// window program): the core's operations under the names of its design,
// each acting on that volume and its current folder.
#pragma once

#include <cstdint>

#include "image/image_file.h"
#include "volume/add_entry.h"
#include "volume/delete.h"
#include "volume/directory.h"
#include "volume/entry_edit.h"
#include "volume/extract.h"
#include "volume/fat.h"
#include "volume/folders.h"
#include "volume/move.h"
#include "volume/names.h"
#include "volume/path.h"
#include "volume/transfer.h"
#include "volume/tree.h"
#include "volume/undo.h"
#include "volume/volume.h"

// The volume, its image, its table and its current folder.
Volume* TheVolume();
// Bound during start-up to members of the one volume and never rebound, so they stay valid when
// another image is opened; only the contents change.
extern ImageFile& Image;
extern VolumeFolder& CurrentDirectory;
// Read it afresh after opening or closing an image; a copy of the pointer does not follow the
// volume's.
extern uint8_t*& AllocationTable;
using DirectoryState = VolumeFolder;

// The results of TransferIn as the window program's design numbers them.
enum TransferResult {
    // The numbers are written out, so adding or reordering names does not shift them. Success is
    // 0: a bare truth test on the result is true on failure.
    TransferOk = 0,
    TransferFailed = 1,      // no volume, host file missing, too large, unreadable, or an image write failed
    TransferNoSpace = 2,     // not enough free clusters, or a full subdirectory cannot grow
    TransferNoDirEntry = 3,  // no free slot and the directory cannot grow (the root)
};
TransferResult AsTransferResult(VolumeResult result);

int OpenImageFile(const char* path);
int OpenImageFileReadOnly(const char* path);
int BuildSectorMap();
int ReadSector(uint32_t sector, uint8_t* destination);
int WriteSector(uint32_t sector, const uint8_t* source);
void CloseImageFile();
void ImageOperationDone();
bool ImageChangedElsewhere();
int ImageRefusedRecord(long* record, uint32_t* sector);
int CommitImageFileAs(const char* target);
long SectorDataOffset(uint32_t sector);
bool SectorWriteCanTear(uint32_t sector, const uint8_t* before, const uint8_t* after);
int BeginImageBatch();
int EndImageBatch();
int ImageBarrier();
int FindFreeSlot();
int WriteGrownDirectory(int slot, uint8_t freeMark);
int WriteMovedEndMark(int slot);
int CommitNewEntry(const DirEntry& entry, int slot, uint8_t freeMark, bool grew);
int FindFreeRun(int count);
int ReserveSlots(int count, bool* grew);
int CommitNewEntryRun(const DirEntry& entry, const uint8_t (*longSlots)[32], int longCount, int first, bool grew);
// Returns 1 when the entry was deleted and 0 on failure. EnterDirectory and GoUp count the same
// way, but ExtractEntry and OpenImage return 0 for success, so check the sense before testing a
// result.
int DeleteEntry(int slot);
VolumeResult DeleteEntryWithLongName(int slot);
VolumeResult DeleteLongNameEntries();
int DropLongNameSlots(int slot);
int WriteDroppedSlots(int first, int slot);
// The entry comes back by value: changing it leaves the folder as it was until it is given to
// WriteDirEntry.
DirEntry ReadDirEntry(int slot);
void WriteDirEntry(const DirEntry& entry, int slot);
void WriteCaseFlags(int slot, uint8_t caseFlags);
// Returns nothing, so a failed load shows only in the folder: the path code takes a null
// DirectoryBuffer after the call as lack of memory. Cluster 0 means the root.
void LoadDirectory(int firstCluster);
void ReleaseDirectory();
int WriteDirectoryBack();
int WriteDirectoryHoldingBack();
int SlotSector(int slot, uint32_t* sector);
int WriteSlotSector(int slot, uint8_t firstByte);
void AddPendingFreeMark(int slot, uint8_t freeMark);
void ClearPendingFreeMarks();
bool HasPendingFreeMarks();
void ApplyPendingFreeMarks(int firstSlot, int slotCount, uint8_t* bytes);
bool SlotSwitchCanTear(int slot);
int ExtendDirectory(int firstCluster);
int FindClusterForNewData();
DirectoryCountValues DirectoryCounts();
int EnterDirectory(int slot);
int GoUp();
VolumeResult SetEntryAttributes(int slot, uint8_t set, uint8_t clear);
VolumeResult SetEntryStamp(int slot, uint16_t dosDate, uint16_t dosTime);
int ReadVolumeLabel(uint8_t label11[11]);
int ReadBootLabel(uint8_t label11[11]);
int ShownVolumeLabel(std::string* label);
VolumeResult SetVolumeLabel(const uint8_t label11[11]);
int ReadEntryBytes(const DirEntry& entry, std::vector<uint8_t>* out);
// 0 on success, 1 on failure of whatever kind; ExtractEntryNamed returns the VolumeResult.
int ExtractEntry(const char* hostFolder, int slot);
VolumeResult ExtractEntryNamed(const char* hostFolder, int slot, bool longNames);
VolumeResult ExtractEntryTo(const char* hostPath, int slot);
int HostNameForSlot(int slot, bool longNames, char* out, size_t outSize);
uint16_t FatGet(int cluster);
void FatSet(int cluster, uint16_t value);
int FindFreeCluster();
int FindFreeClusterFrom(int first);
int CountFreeClusters();
int ChainLength(int first);
void FreeChain(int first);
int ChainStart(ChainWalk* walk, int first);
int ChainNext(ChainWalk* walk);
VolumeResult MakeDirectory(const uint8_t name11[11]);
VolumeResult MakeDirectoryNamed(const EntryNames& names);
VolumeResult RemoveDirectory(int slot);
bool DirectoryIsEmpty(int firstCluster);
int CountSubfolders(int firstCluster);
VolumeResult MoveEntry(int slot, int targetCluster, const uint8_t name11[11]);
VolumeResult MoveEntryNamed(int slot, int targetCluster, const EntryNames* names);
VolumeResult MoveOverFile(int slot, int targetCluster, int targetSlot);
VolumeResult RenameEntry(int slot, int targetCluster, const char* utf8Name, const EntryNames* names, bool replace);
int MakeShortAlias(const uint8_t* name, size_t length, uint8_t name11[11]);
int GatherLongName(int slot, uint16_t units[kMaxLongNameUnits], size_t* count, int* firstSlot);
int AssignAlias(EntryNames* names);
// Goes up through the slots, keeps the live ones and stops at the end mark: with live entries in 0
// and 2, none in 1 and the end mark in 3, the result is 0 and 2.
std::vector<int> ShownSlots();
// Returns 0 with the long name as UTF-8, or 1 when the slot has none that can be gathered; *utf8
// then keeps its old text.
int LongNameOf(int slot, std::string* utf8);
int FindShownEntry(const std::string& name);
// Compares the stored bytes, 8 of the name and 3 of the extension, without folding case: an entry
// stored as README and TXT is not found by readme and txt. Returns the first slot that fits, or
// -1.
int FindStoredName(const uint8_t name11[11]);
int EnterPathComponent(const std::string& name);
int LeaveToRootNamingPath(std::vector<std::string>* names);
void EntryMatchKeys(int slot, std::string* shortKey, std::string* longKey);
int FindEntryByText(const std::string& utf8Name, int* slot);
int EnterFolderByText(const std::string& utf8Name);
int WalkToParent(const std::string& utf8Path, std::string* last);
int ResolvePath(const std::string& utf8Path, int* slot);
std::vector<int> FindEntriesByPattern(const std::string& utf8Pattern);
int ResolvePattern(const std::string& utf8Path, std::vector<int>* slots);
int FindSlotForName(const DirEntry& entry);
TransferResult TransferIn(const char* hostPath);
// Returns the VolumeResult itself, where TransferIn folds most failures into TransferFailed.
VolumeResult TransferInNamed(const char* hostPath, bool longNames);
VolumeResult TransferInBytes(const char* utf8Name, const uint8_t* bytes, size_t size, uint16_t dosDate, uint16_t dosTime);
int EntryReplacedBy(const char* hostPath, bool longNames);
VolumeResult TransferInOnce(const char* hostPath, bool longNames, CopiedIn* copied);
VolumeResult RemoveTree(int slot, std::string* failedName, TreeNotice notice = nullptr);
// copied stands before notice, so a caller that wants only a notice must still write nullptr for
// copied.
VolumeResult PutTree(const char* hostPath, std::string* failedPath, bool longNames, CopiedIn* copied = nullptr, TreeNotice notice = nullptr);
VolumeResult GetTree(const char* hostFolder, int slot, std::string* failedPath, bool longNames, TreeNotice notice = nullptr);
int TakeSnapshot(VolumeSnapshot* snapshot);
void RestoreSnapshot(const VolumeSnapshot* snapshot);
VolumeResult WriteFailure();
void InitVolume();
// 0 on success and 2 on failure, never 1; OpenImageReadOnly does the same.
int OpenImage(const char* path);
int OpenImageReadOnly(const char* path);
void CloseImage();
bool VolumeIsOpen();
int ReadCluster(int cluster, uint8_t* destination);
int WriteCluster(int cluster, const uint8_t* source);
int ReadSectorOrZeros(uint32_t sector, uint8_t* bytes);
int FlushVolume();
int WriteTableCopies();
void DeferFlushes(bool on);
bool FlushesAreDeferred();
int FlushVolumeUnlessDeferred();
int FlushDeferred();
