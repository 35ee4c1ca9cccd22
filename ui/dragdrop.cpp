// Files dropped on the main window: an image to open, or host files to copy in.
#include "ui/ui.h"

#include <shellapi.h>
#include <cstdlib>
#include <cstring>

#include "volume/transfer.h"
#include "ui/one_volume.h"

/* True when the last component of path ends in ".sav", in any case. */
static bool IsImageFileName(const char* path)
{
    char extension[_MAX_EXT];
    _splitpath(path, nullptr, nullptr, nullptr, extension);
    return _stricmp(extension, ".sav") == 0;
}

/* WM_DROPFILES: with no image the first file may be one; otherwise copy every file in. */
void HandleDroppedFiles(HDROP drop)
{
    UINT count = DragQueryFileA(drop, 0xFFFFFFFF, nullptr, 0);
    char path[kPathBufferSize];
    // Files dropped on an open image change it; the first file of a drop on
    // no image may open one.
    bool changing = ImageLoaded;
    if (changing && !BeginImageChange()) {
        ShowTransferError(TransferFailed);
        DragFinish(drop);
        return;
    }
    for (UINT i = 0; i < count; ++i) {
        // A path the buffer cannot hold would come back cut short, naming another file.
        bool fits = DragQueryFileA(drop, i, nullptr, 0) < sizeof path;
        if (fits) DragQueryFileA(drop, i, path, sizeof path);
        if (!ImageLoaded) {
            // Only the first file counts, and only as an image.
            if (!fits || !IsImageFileName(path)) {
                DragFinish(drop);
                return;
            }
            LoadImageFile(path);
            break;
        }
        TransferResult result = fits ? TransferIn(path) : TransferFailed;
        if (result != TransferOk) {
            ShowTransferError(result);
            break;
        }
    }
    if (changing) EndImageChange();
    DragFinish(drop);
    // Once for the whole drop; with no image open these leave the window as it is.
    UpdateStatusLine();
    FillList();
    UpdateWindow(FileList);
    UpdateWindow(StatusBar);
}
