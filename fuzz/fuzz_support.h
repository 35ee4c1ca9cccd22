// Shared by the fuzz targets: one scratch folder per process, the core's
// diagnostic lines silenced, inputs written out as image files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The process's scratch folder (in memory when the host has one), made on
// first use and removed at exit.
const std::string& FuzzScratch();
// Writes bytes as <scratch>/name and returns the path.
std::string FuzzWriteFile(const std::string& name, const uint8_t* data, size_t size);
// The core's lines to the standard error stream go nowhere; the fuzzer's and
// the sanitizers' own reports still reach the terminal.
void FuzzQuiet();
// A broken rule: says which, then aborts so that the input is kept.
[[noreturn]] void FuzzFail(const char* rule, const std::string& detail = "");
// Names directly in a folder (no "." and ".."); kinds: 'f' regular file, 'd' folder, 'o' other.
std::vector<std::pair<std::string, char>> FuzzFolder(const std::string& folder);
void FuzzEmptyFolder(const std::string& folder);
