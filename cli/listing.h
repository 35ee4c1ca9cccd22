// zobrel-cli ls, info and cat: the volume and its files shown, nothing changed.
#pragma once

#include <vector>

#include "cli/cli.h"
#include "cli/operands.h"

int ListCommand(VolumeFolder* dir, const CliOptions& o);
int InfoCommand(VolumeFolder* dir, const CliOptions& o);
int CatCommand(VolumeFolder* dir, const CliOptions& o);

// The files' bytes one after the other on standard output, as cat writes
// them (get -o - too), the image closed first; a file that cannot be read
// whole is named by its shown path with shownNames, else as named. Exit code.
int WriteFilesOut(VolumeFolder* dir, const CliOptions& o, const std::vector<Target>& files, bool shownNames);
