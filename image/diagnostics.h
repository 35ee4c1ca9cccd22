// The English diagnostic lines of the core. By default they go to the
// standard error stream as they stand; a front end with its own way of
// reporting installs a sink of its own.
#pragma once

// Progress lines ("Initializing.\n" and the like) can be silenced by a
// front end that has its own way of reporting; error lines always reach the sink.
extern bool ShowProgressLines;

// Where the lines go: each whole line with its "\n"; error is false for progress lines.
using DiagnosticSink = void (*)(const char* line, bool error);
// Installs sink; null puts back the standard error stream.
void SetDiagnosticSink(DiagnosticSink sink);

void ReportProgress(const char* line);
void ReportError(const char* line);
