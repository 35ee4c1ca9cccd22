// zobrel-cli put and get: files copied into the image and out of it.
#pragma once

#include "cli/cli.h"

struct VolumeFolder;

int PutCommand(VolumeFolder* dir, const CliOptions& o);
int GetCommand(VolumeFolder* dir, const CliOptions& o);
