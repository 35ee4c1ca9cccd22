// The one vocabulary of results of the core, from the host layer up: what
// an operation came to. Each front end words them with one table of its own.
#pragma once

// What an operation of the volume came to: 0 success, every other value one
// reason. Each front end turns them into its own words with one table (the
// command line's messages, the mount's errno values, the window program's
// warnings).
enum VolumeResult : int {
    kVolumeOk = 0,
    kVolumeWriteFailed = 1,        // an image read or write failed; the volume is as it was
    kVolumeNoSpace = 2,            // not enough free clusters (a subfolder that cannot grow included)
    kVolumeNoSlot = 3,             // no free slot, and the folder cannot grow (the root)
    kVolumeNotFound = 4,           // no such entry, or no such host file or folder
    kVolumeExists = 5,             // an entry of that name is there already
    kVolumeNotEmpty = 6,           // the folder holds entries other than "." and ".."
    kVolumeNotAFolder = 7,         // a folder was needed
    kVolumeIsAFolder = 8,          // a file was needed
    kVolumeBadName = 9,            // a name FAT forbids: a character, empty, too long, a wildcard
    kVolumeNameNotInCodePage = 10, // a character code page 932 cannot hold
    kVolumeReadOnly = 11,          // the image is open for reading only
    kVolumeChangedElsewhere = 12,  // another program changed the image: every write is refused
    kVolumeImageBad = 13,          // the image's structures are damaged (a loop, an entry that cannot go)
    kVolumeRefused = 14,           // an entry no operation may change: ".", "..", the label, a long-name slot
    kVolumeIntoItself = 15,        // a folder would move into itself or below itself
    kVolumeTooDeep = 16,           // folders nested deeper than kTreeDepthLimit
    kVolumeTooLarge = 17,          // a host file of 4 GiB or more: FAT cannot hold it
    kVolumeHostFailed = 18,        // a host file or folder cannot be read, made or written
    kVolumeNotOpen = 19,           // no image is open
    kVolumeAmbiguous = 20,         // a path matches more than one entry
    kVolumeNoMemory = 21,          // the program ran out of memory; the volume is as it was
    kVolumeNameTooLong = 22,       // a name of more than 255 UTF-16 units
    kVolumeNameEmpty = 23,         // nothing left of a name: empty, only dots and spaces, "." or ".."
    kVolumeReplaceThroughAlias = 24,  // the name reaches a file with a long name through its 8.3 alias
    kVolumeReplaceCutName = 25,    // the name, cut to 8.3, reaches a file that has no long name
    kVolumeReplaceProtected = 26,  // the file the name reaches is read-only, hidden or system
    kVolumeReplaceCopiedIn = 27,   // the name reaches a file the same command copied in before
    kVolumeKeptExisting = 28,      // a host file is there and is kept, as asked (get -n)
    kVolumeHostReadOnly = 29,      // a read-only host file is there: not replaced unless forced
    kVolumeInUse = 30,             // another program holds a lock on the file that excludes this one
    kVolumeSameFile = 31,          // source and target of a whole-image copy are one file
    kVolumeNotDiskette = 32,       // a flat file's size or boot sector is not the 720 KB layout
    kVolumeRepaired = 33,          // repairs were made, and the volume is now clean
    kVolumeChainsCross = 34,       // two entries (or an entry and a folder) reach one cluster, or a chain loops
};
