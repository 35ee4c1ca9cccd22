// The texts that the window program shows.
#include "ui/texts.h"

// Defines the strings the window code hands to the ANSI Windows calls. A const object is private
// to its file by default in C++, so the extern declarations in the header, included first, are
// what let other files link to these.
const char kWindowClassName[] = "zobrel_class";
const char kProgramTitle[] = "Zobrel";
const char kTitleFormat[] = "%s - Zobrel";

const char kOldWindowsText[] = "Windows 2000以降のWindowsでのみ\n動作します。";
const char kOldWindowsTitle[] = "お詫び";

// InsertListColumns pairs these with kColumnWidths by index, so both must keep the same order.
const char* const kColumnHeaders[5] = {"エントリ順", "ファイル名", "拡張子", "サイズ", "更新時刻"};

const char kErrorTitle[] = "エラー";
const char kConfirmTitle[] = "確認";
const char kLoadImageFirstText[] = "仮想フロッピーディスクファイルを読み込んでください。";
const char kNameExtractTargetText[] = "展開するファイルを指定してください。";
const char kSelectFilesFirstText[] = "ファイルを選択してから実行してください。";
const char kConfirmDeleteText[] = "選択したファイルを削除しますか？";
const char kConfirmDeleteLongNamesText[] = "ロングファイル名を削除しますか？";
const char kDiskFullText[] = "仮想フロッピーディスクに空きがありません。";
const char kNoDirEntryText[] = "ディレクトリエントリの空きがありません。";
const char kTransferFailedText[] = "ファイル転送に失敗しました。";
const char kShellAllocatorErrorText[] = "SHGetMalloc Error";
const char kShellAllocatorErrorTitle[] = "Error";

const char kOpenImageTitle[] = "仮想フロッピーディスクファイルを開く";
// Each pair is a label and its pattern; the literal's own terminating zero supplies the empty text
// that ends the list.
const char kOpenImageFilter[] =
    "仮想フロッピーディスクファイル(*.SAV)\0*.SAV\0"
    "ディスクイメージファイル(*.DSK)\0*.DSK\0"
    "全てのファイル (*.*)\0*.*\0";
const char kTransferTitle[] = "転送するファイルを選択";
const char kTransferFilter[] = "全てのファイル (*.*)\0*.*\0";
const char kChooseFolderTitle[] = "ターゲットディレクトリの選択";

const char kHelpFileName[] = "Zobrelhelp.html";
