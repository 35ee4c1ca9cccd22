/*
 * Routes progress and error lines through one shared sink, dropping progress lines while their
 * switch is off.
 */
#include "image/diagnostics.h"

#include <cstdio>

bool ShowProgressLines = true;

static void StandardErrorSink(const char* line, bool) { std::fputs(line, stderr); }

static DiagnosticSink Sink = StandardErrorSink;

// Sink never becomes null here, so both reporters call it unchecked.
void SetDiagnosticSink(DiagnosticSink sink) { Sink = sink != nullptr ? sink : StandardErrorSink; }

void ReportProgress(const char* line)
{
    if (ShowProgressLines) Sink(line, false);
}

void ReportError(const char* line)
{
    Sink(line, true);
}
