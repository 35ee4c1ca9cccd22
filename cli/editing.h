// zobrel-cli rm, rmlfn, mkdir, rmdir, mv, attrib and label: entries of the
// image changed, every operand checked before the first change.
#pragma once

#include "cli/cli.h"

struct VolumeFolder;

int RemoveCommand(VolumeFolder* dir, const CliOptions& o);
int RemoveLongNamesCommand(VolumeFolder* dir, const CliOptions& o);
int MakeDirectoryCommand(VolumeFolder* dir, const CliOptions& o);
int RemoveDirectoryCommand(VolumeFolder* dir, const CliOptions& o);
int MoveCommand(VolumeFolder* dir, const CliOptions& o);
int AttributesCommand(VolumeFolder* dir, const CliOptions& o);
int LabelCommand(VolumeFolder* dir, const CliOptions& o);
