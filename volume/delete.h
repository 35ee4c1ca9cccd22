// Deleting files and long-name entries of the current directory.
#pragma once

// 1 deleted; 0 refused (a subdirectory, a volume label, a free slot) or the
// image could not be written, in which case nothing changed.
// Its long-name slots stay, as the Windows program leaves them.
int DeleteEntry(int slot);
// The same, and the long-name slots in front of the entry go first: a crash
// between leaves the file under its 8.3 name alone.
int DeleteEntryWithLongName(int slot);
// Marks every long-name entry deleted and flushes. 0 ok, 1 the image could not be written.
int DeleteLongNameEntries();
