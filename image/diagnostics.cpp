#include "image/diagnostics.h"

#include <cstdio>

bool ShowProgressLines = true;

void ReportProgress(const char* line)
{
    if (ShowProgressLines) std::fputs(line, stderr);
}

void ReportError(const char* line)
{
    std::fputs(line, stderr);
}
