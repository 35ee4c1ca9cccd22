// Whole-image commands of zobrel-cli: new, export, import and check. The
// work is done in disk/; these parse the options and print.
#pragma once

#include "cli/cli.h"

int NewCommand(const CliOptions& o);
int ConvertCommand(const CliOptions& o);
int ExportCommand(const CliOptions& o);
int ImportCommand(const CliOptions& o);
int CheckCommand(const CliOptions& o);
