// The one volume of a program that works on one image at a time.
#include "ui/one_volume.h"

#include "volume/delete.h"
#include "volume/extract.h"
#include "volume/folders.h"
#include "volume/path.h"
#include "volume/transfer.h"

// Passes calls from the window program on to the core's functions, supplying the single volume,
// its image or its current folder. The volume is built on first use and shared by everything here.
// Detailed core results are reduced on the way back to small codes, whose meaning of zero differs
// between functions.
Volume* TheVolume()
{
    // The initialiser runs only once, so InitVolume cannot reset a volume already in use.
    static Volume* volume = [] {
        static Volume v;
        InitVolume(&v);
        return &v;
    }();
    return volume;
}

// Bound during static initialisation, which builds the volume then unless an earlier initialiser
// already called TheVolume.
VolumeFolder& CurrentDirectory = TheVolume()->folder;

TransferResult AsTransferResult(VolumeResult result)
{
    switch (result) {
    case kVolumeOk:
        return TransferOk;
    case kVolumeNoSpace:
        return TransferNoSpace;
    case kVolumeNoSlot:
        return TransferNoDirEntry;
    // Any other failure, such as kVolumeWriteFailed, becomes TransferFailed.
    default:
        return TransferFailed;
    }
}

void ImageOperationDone()
{
    ImageOperationDone(&TheVolume()->image);
}

bool ImageChangedElsewhere()
{
    return ImageChangedElsewhere(&TheVolume()->image);
}

int DeleteEntry(int slot)
{
    return DeleteEntry(&TheVolume()->folder, slot) == kVolumeOk ? 1 : 0;
}

VolumeResult DeleteLongNameEntries()
{
    return DeleteLongNameEntries(&TheVolume()->folder);
}

DirEntry ReadDirEntry(int slot)
{
    return ReadDirEntry(&TheVolume()->folder, slot);
}

DirectoryCountValues DirectoryCounts()
{
    return DirectoryCounts(&TheVolume()->folder);
}

int EnterDirectory(int slot)
{
    return EnterDirectory(&TheVolume()->folder, slot) == kVolumeOk ? 1 : 0;
}

int GoUp()
{
    return GoUp(&TheVolume()->folder) == kVolumeOk ? 1 : 0;
}

int ExtractEntry(const char* hostFolder, int slot)
{
    // Zero means success here, the reverse of DeleteEntry and EnterDirectory.
    return ExtractEntry(&TheVolume()->folder, hostFolder, slot) == kVolumeOk ? 0 : 1;
}

std::string CurrentFolderPath()
{
    VolumeFolder* dir = &TheVolume()->folder;
    std::vector<std::string> names;
    std::string path = "/";
    // Names A and B give "/A/B/"; when the lookup fails the path stays "/".
    if (FolderNamesFromRoot(dir->volume, dir->firstCluster, &names) == kVolumeOk)
        for (const std::string& name : names) path += ImageNameText(name) + "/";
    return path;
}

void EnterDeepestFolder(const std::string& utf8Path)
{
    VolumeFolder* dir = &TheVolume()->folder;
    int folder = 0;
    size_t reached = 0;
    ResolveExisting(dir->volume, 0, utf8Path, &folder, &reached);
    // The folder already shown is not loaded again.
    if (folder != dir->firstCluster) LoadDirectory(dir, folder);
}

TransferResult TransferIn(const char* hostPath)
{
    return AsTransferResult(TransferIn(&TheVolume()->folder, hostPath));
}

int OpenImage(const char* path)
{
    return OpenImage(TheVolume(), path) == kVolumeOk ? 0 : 2;
}

void CloseImage()
{
    CloseImage(TheVolume());
}
