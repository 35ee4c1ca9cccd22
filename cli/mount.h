// zobrel-cli mount: the image as a folder of the host (FUSE; not on Windows).
#pragma once

#include <string>

// Mounts image at folder, read-only with readOnly or when the image cannot be
// written; in the foreground until unmounted, or returning once the mount is
// ready. Exit code.
int MountImage(const std::string& image, const std::string& folder, bool readOnly, bool foreground);
