#include "image/diagnostics.h"

#include <cstdio>

bool ShowProgressLines = true;
bool ShowErrorLines = true;

void ReportProgress(const char* line)
{
    if (ShowProgressLines) std::fputs(line, stderr);
}

void ReportError(const char* line)
{
    if (ShowErrorLines) std::fputs(line, stderr);
}
