// Deleting files and long-name entries of the current directory.
#pragma once

// 1 deleted; 0 refused (a subdirectory, a volume label, a free slot) or the
// image could not be written, in which case nothing changed.
int DeleteEntry(int slot);
// Marks every long-name entry deleted and flushes. 0 ok, 1 the image could not be written.
int DeleteLongNameEntries();
