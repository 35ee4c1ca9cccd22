// The texts that the window program shows, narrow code page 932 strings.
// texts.cpp is saved as UTF-8 and compiled with -fexec-charset=CP932.
#pragma once

extern const char kWindowClassName[];
extern const char kProgramTitle[];
extern const char kTitleFormat[];

extern const char kOldWindowsText[];
extern const char kOldWindowsTitle[];

extern const char* const kColumnHeaders[5];

extern const char kErrorTitle[];
extern const char kConfirmTitle[];
extern const char kLoadImageFirstText[];
extern const char kNameExtractTargetText[];
extern const char kSelectFilesFirstText[];
extern const char kConfirmDeleteText[];
extern const char kConfirmDeleteLongNamesText[];
extern const char kDiskFullText[];
extern const char kNoDirEntryText[];
extern const char kTransferFailedText[];
extern const char kShellAllocatorErrorText[];
extern const char kShellAllocatorErrorTitle[];

extern const char kOpenImageTitle[];
extern const char kOpenImageFilter[];     // pairs of zero-ended texts, an empty text last
extern const char kTransferTitle[];
extern const char kTransferFilter[];
extern const char kChooseFolderTitle[];

extern const char kHelpFileName[];
