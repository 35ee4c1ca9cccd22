// The English diagnostic lines of the core, written to the standard error stream.
#pragma once

// Progress lines ("Initializing.\n" and the like) can be silenced by a
// front end that has its own way of reporting; error lines always appear.
extern bool ShowProgressLines;
// Error lines likewise, where the front end says the same in a line of its own.
extern bool ShowErrorLines;

void ReportProgress(const char* line);
void ReportError(const char* line);
