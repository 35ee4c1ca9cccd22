// The geometry of a FAT12 diskette and the table of standard ones.
#include "volume/geometry.h"
