// The one volume of the window program, which works on one image at a time:
// the core's operations it calls, under the names of its design, each acting
// on that volume and its current folder. Every other program and the tests
// pass their Volume or VolumeFolder to the core themselves (volume/volume.h).
#pragma once

#include <string>
#include <vector>

#include "volume/directory.h"
#include "volume/volume.h"

// The volume, and its current folder.
Volume* TheVolume();
extern VolumeFolder& CurrentDirectory;

// The results of TransferIn as the window program's design numbers them.
enum TransferResult {
    TransferOk = 0,
    TransferFailed = 1,      // no volume, host file missing, too large, unreadable, or an image write failed
    TransferNoSpace = 2,     // not enough free clusters, or a full subdirectory cannot grow
    TransferNoDirEntry = 3,  // no free slot and the directory cannot grow (the root)
};
TransferResult AsTransferResult(VolumeResult result);

int OpenImage(const char* path);  // 0 opened, 2 not
void CloseImage();
void ImageOperationDone();
bool ImageChangedElsewhere();
DirEntry ReadDirEntry(int slot);
DirectoryCountValues DirectoryCounts();
int EnterDirectory(int slot);  // 1 entered, 0 not
int GoUp();                    // 1 went up, 0 not
// The folder shown, as a path of names from the root (UTF-8, ending in '/').
std::string CurrentFolderPath();
// Shows the deepest folder of a path CurrentFolderPath gave that is still there.
void EnterDeepestFolder(const std::string& utf8Path);
int DeleteEntry(int slot);     // 1 deleted, 0 not
VolumeResult DeleteLongNameEntries();
int ExtractEntry(const char* hostFolder, int slot);  // 0 extracted, 1 not
TransferResult TransferIn(const char* hostPath);
