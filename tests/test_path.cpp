// Paths typed as text resolve to exactly one entry, or fail and leave the current directory as it was.
#include "support.h"

#include "fixture/fixture.h"
#include "volume/path.h"

namespace fx = fixture;

namespace {

// Root: the label ZOBREL, README.TXT, TREE/SRC/README.TXT, "Meeting notes.txt" (MEETIN~1.TXT),
// the folder "日本語フォルダ" (NIHON~1), ABC.TXT and XYZ.TXT whose long name is
// "abc.txt" (so "abc.txt" names two entries), the label WORKDISK.
class PathTest : public TempDirTest {
protected:
    void SetUp() override
    {
        TempDirTest::SetUp();
        fx::Volume v;
        fx::FormatVolume(&v);
        fx::Placed p;
        const uint16_t date = fx::DosDate(2020, 1, 2), time = fx::DosTime(3, 4, 6);
        ASSERT_EQ(fx::AddVolumeLabel(&v, "ZOBREL     ", date, time, &p), fx::kOk);
        ASSERT_EQ(fx::AddFile(&v, 0, "README  TXT", fx::kAttrArchive, date, time, fx::PatternBytes(1, 10), &p), fx::kOk);
        ASSERT_EQ(fx::AddDirectory(&v, 0, "TREE       ", date, time, &p), fx::kOk);
        tree_ = p.firstCluster;
        ASSERT_EQ(fx::AddDirectory(&v, tree_, "SRC        ", date, time, &p), fx::kOk);
        src_ = p.firstCluster;
        ASSERT_EQ(fx::AddFile(&v, src_, "README  TXT", fx::kAttrArchive, date, time, fx::PatternBytes(2, 20), &p),
                  fx::kOk);
        ASSERT_EQ(fx::AddLongName(&v, 0, "Meeting notes.txt", "MEETIN~1TXT", &p), fx::kOk);
        ASSERT_EQ(fx::AddFile(&v, 0, "MEETIN~1TXT", fx::kAttrArchive, date, time, fx::PatternBytes(3, 30), &p),
                  fx::kOk);
        ASSERT_EQ(fx::AddLongName(&v, 0, "日本語フォルダ", "NIHON~1    ", &p), fx::kOk);
        ASSERT_EQ(fx::AddDirectory(&v, 0, "NIHON~1    ", date, time, &p), fx::kOk);
        japanese_ = p.firstCluster;
        ASSERT_EQ(fx::AddFile(&v, 0, "ABC     TXT", fx::kAttrArchive, date, time, fx::PatternBytes(4, 5), &p), fx::kOk);
        ASSERT_EQ(fx::AddLongName(&v, 0, "abc.txt", "XYZ     TXT", &p), fx::kOk);
        ASSERT_EQ(fx::AddFile(&v, 0, "XYZ     TXT", fx::kAttrArchive, date, time, fx::PatternBytes(5, 5), &p), fx::kOk);
        ASSERT_EQ(fx::AddVolumeLabel(&v, "WORKDISK   ", date, time, &p), fx::kOk);
        std::string path = Path("p.sav");
        ASSERT_EQ(fx::WriteSav(v, fx::UsedSectors(v), path.c_str()), fx::kFileOk);
        ::testing::internal::CaptureStderr();
        ASSERT_EQ(OpenImage(&vol, path.c_str()), kVolumeOk);
        ::testing::internal::GetCapturedStderr();
    }
    int tree_ = 0, src_ = 0, japanese_ = 0;
};

TEST_F(PathTest, ResolvesToExactlyTheEntryNamed)
{
    struct Case {
        const char* path;
        int start;           // 0 root, 1 TREE, 2 TREE/SRC
        int result;
        int folder;          // the same code: where the entry lies (or the folder named)
        const char* shown;   // the entry's shown name; "" for a folder named itself
    };
    const Case cases[] = {
        {"README.TXT", 0, kVolumeOk, 0, "README.TXT"},
        {"readme.txt", 0, kVolumeOk, 0, "README.TXT"},
        {"tree/src/readme.txt", 0, kVolumeOk, 2, "README.TXT"},
        {"TREE\\SRC\\README.TXT", 0, kVolumeOk, 2, "README.TXT"},
        {"/tree//src/", 1, kVolumeOk, 1, "SRC"},
        {"src/readme.txt", 1, kVolumeOk, 2, "README.TXT"},
        {"/readme.txt", 2, kVolumeOk, 0, "README.TXT"},
        {"../../readme.txt", 2, kVolumeOk, 0, "README.TXT"},
        {"tree/src/../../readme.txt", 0, kVolumeOk, 0, "README.TXT"},
        {"..", 2, kVolumeOk, 1, ""},
        {"/", 2, kVolumeOk, 0, ""},
        {".", 1, kVolumeOk, 1, ""},
        {"../..", 0, kVolumeOk, 0, ""},  // the root's parent is the root
        {"meeting NOTES.txt", 0, kVolumeOk, 0, "MEETIN~1.TXT"},
        {"MEETIN~1.TXT", 0, kVolumeOk, 0, "MEETIN~1.TXT"},
        {"日本語フォルダ/../readme.txt", 0, kVolumeOk, 0, "README.TXT"},
        {"ABC.TXT", 0, kVolumeAmbiguous, 0, nullptr},
        {"xyz.txt", 0, kVolumeOk, 0, "XYZ.TXT"},
        // Trailing dots and spaces of each component are dropped, as Windows and Linux vfat drop them.
        {"readme.txt.", 0, kVolumeOk, 0, "README.TXT"},
        {"tree./src. ./readme.txt . ", 0, kVolumeOk, 2, "README.TXT"},
        {"meeting notes.txt...", 0, kVolumeOk, 0, "MEETIN~1.TXT"},
        {"日本語フォルダ. /../readme.txt", 0, kVolumeOk, 0, "README.TXT"},
        {"tree/src.", 0, kVolumeOk, 1, "SRC"},
        {"...", 0, kVolumeNotFound, 0, nullptr},  // nothing but dots names nothing
        {"readme.txt.x", 0, kVolumeNotFound, 0, nullptr},
        {".readme.txt", 0, kVolumeNotFound, 0, nullptr},
    };
    const int folders[] = {0, tree_, src_};
    FolderViews views;
    views.volume = &vol;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        // Read through views or fresh, the resolver gives one answer.
        EntryLocation viewed, fresh;
        ASSERT_EQ(ResolveEntry(&vol, &views, folders[c.start], c.path, &viewed), c.result);
        ASSERT_EQ(ResolveEntry(&vol, nullptr, folders[c.start], c.path, &fresh), c.result);
        EXPECT_EQ(viewed.folderCluster, fresh.folderCluster);
        EXPECT_EQ(viewed.slot, fresh.slot);
        LoadDirectory(&vol.folder, folders[c.start]);
        int slot = -2;
        int result = ResolveHere(&vol.folder, c.path, &slot);
        ASSERT_EQ(result, c.result);
        if (result != kVolumeOk) {
            EXPECT_EQ(vol.folder.firstCluster, folders[c.start]);
            continue;
        }
        EXPECT_EQ(vol.folder.firstCluster, folders[c.folder]);
        if (c.shown[0] == '\0') {
            EXPECT_EQ(slot, -1);
        } else {
            ASSERT_GE(slot, 0);
            EXPECT_EQ(ShownName(ReadDirEntry(&vol.folder, slot)), c.shown);
        }
    }
}

TEST_F(PathTest, FailuresNameTheirReasonAndLeaveTheFolder)
{
    struct Case {
        const char* path;
        int result;
    };
    const Case cases[] = {
        {"nosuch/readme.txt", kVolumeNotFound},
        {"/tree/nosuch", kVolumeNotFound},
        {"src/../readme.txt", kVolumeNotFound},  // TREE holds no README.TXT
        {"../readme.txt/x", kVolumeNotAFolder},
        {"/tree/src/readme.txt/..", kVolumeNotAFolder},
        {"/abc.txt/x", kVolumeAmbiguous},
        {"README", kVolumeNotFound},            // no extension given: another name
        {"Meeting", kVolumeNotFound},
        {"日本語", kVolumeNotFound},
        {"/zobrel", kVolumeNotFound},           // the volume label is no entry a path names
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        LoadDirectory(&vol.folder, tree_);
        int slot = -2;
        EXPECT_EQ(ResolveHere(&vol.folder, c.path, &slot), c.result);
        EXPECT_EQ(slot, -2) << "the slot was set on failure";
        EXPECT_EQ(vol.folder.firstCluster, tree_);
    }
}

TEST_F(PathTest, EnteringTheJapaneseFolderByItsLongName)
{
    ASSERT_EQ(EnterFolderPath(&vol.folder, "日本語フォルダ"), kVolumeOk);
    EXPECT_EQ(vol.folder.firstCluster, japanese_);
    EXPECT_EQ(EnterFolderPath(&vol.folder, ".."), kVolumeOk);
    EXPECT_EQ(vol.folder.firstCluster, 0);
    EXPECT_EQ(EnterFolderPath(&vol.folder, "readme.txt"), kVolumeNotAFolder);
    EXPECT_EQ(vol.folder.firstCluster, 0);
}

// The views a front end resolves many paths through (the mount) find what
// a path fresh from the root finds, and fail for the same reasons.
TEST_F(PathTest, ViewsFindWhatPathsFind)
{
    struct Case {
        std::vector<std::string> names;
        int result;
        const char* shown;  // the entry found
    };
    const Case cases[] = {
        {{"README.TXT"}, kVolumeOk, "README.TXT"},
        {{"tree", "src", "readme.txt"}, kVolumeOk, "README.TXT"},
        {{"meeting NOTES.txt"}, kVolumeOk, "MEETIN~1.TXT"},
        {{"日本語フォルダ"}, kVolumeOk, "NIHON~1"},
        {{"xyz.txt"}, kVolumeOk, "XYZ.TXT"},
        {{"ABC.TXT"}, kVolumeAmbiguous, nullptr},
        {{"abc.txt", "x"}, kVolumeAmbiguous, nullptr},
        {{"readme.txt", "x"}, kVolumeNotAFolder, nullptr},
        {{"tree", "nosuch"}, kVolumeNotFound, nullptr},
        {{"zobrel"}, kVolumeNotFound, nullptr},
        {{"README"}, kVolumeNotFound, nullptr},
        {{"tree.", "src ", "readme.txt. "}, kVolumeOk, "README.TXT"},
        {{"日本語フォルダ."}, kVolumeOk, "NIHON~1"},
        {{"..."}, kVolumeNotFound, nullptr},
    };
    FolderViews views;
    views.volume = &vol;
    for (const Case& c : cases) {
        std::string path;
        for (const std::string& name : c.names) path += "/" + name;
        SCOPED_TRACE(path);
        std::vector<ViewStep> trail;
        EntryLocation at;
        ASSERT_EQ(ResolveEntry(&vol, &views, 0, path, &at, &trail), c.result);
        LoadDirectory(&vol.folder, 0);
        int slot = -2;
        ASSERT_EQ(ResolveHere(&vol.folder, path, &slot), c.result);
        if (c.result != kVolumeOk) continue;
        ASSERT_EQ(trail.size(), c.names.size());
        const ViewStep& last = trail.back();
        EXPECT_EQ(last.slot, slot);
        EXPECT_EQ(at.slot, slot);
        EXPECT_EQ(at.folderCluster, vol.folder.firstCluster);
        EXPECT_EQ(last.folder->dir.firstCluster, vol.folder.firstCluster);
        EXPECT_EQ(ShownName(ReadDirEntry(&last.folder->dir, last.slot)), c.shown);
    }
}

// A view is read once while the volume stays as it is; after a change the
// views are read anew, and a view held from before stays whole.
TEST_F(PathTest, ViewsAreReadAnewAfterAChange)
{
    FolderViews views;
    views.volume = &vol;
    std::shared_ptr<const FolderView> before = ViewFolder(&views, 0);
    ASSERT_NE(before, nullptr);
    EXPECT_EQ(ViewFolder(&views, 0), before) << "read again without a change";
    int slot = -1;
    ASSERT_EQ(FindInView(*before, "readme.txt", &slot), kVolumeOk);

    LoadDirectory(&vol.folder, 0);
    ASSERT_EQ(DeleteEntryWithLongName(&vol.folder, slot), kVolumeOk);
    std::shared_ptr<const FolderView> after = ViewFolder(&views, 0);
    ASSERT_NE(after, nullptr);
    EXPECT_NE(after, before);
    int found = -1;
    EXPECT_EQ(FindInView(*after, "readme.txt", &found), kVolumeNotFound);
    EXPECT_EQ(FindInView(*before, "readme.txt", &found), kVolumeOk);
    EXPECT_EQ(found, slot);
}

// Every lookup compares the typed name with each entry's 8.3 name as it
// goes; the keys a folder view indexes are made apart (EntryMatchKeys). Over
// random 8.3 names of printable ASCII, spaces and lower case among them, a
// name is found by its key, in any case, and by no key one character off.
TEST(PathLookup, EveryShortNameIsFoundByItsKeyAndNoOther)
{
    std::srand(20261218);
    // The bytes an 8.3 name may hold; '.' is none of them.
    const char alphabet[] = "ABCXYZabcxyz019 ~!#$%&'()-@^_{}";
    for (int round = 0; round < 3000; ++round) {
        std::vector<uint8_t> bytes(2 * kSlotSize, 0);
        uint8_t* raw = bytes.data();
        for (int i = 0; i < 11; ++i) raw[i] = static_cast<uint8_t>(alphabet[std::rand() % (sizeof alphabet - 1)]);
        if (raw[0] == ' ') raw[0] = 'Q';
        raw[kSlotAttribute] = kAttrArchive;
        VolumeFolder dir;
        dir.DirectoryBuffer = raw;
        dir.entryCount = 2;
        std::string shortKey, longKey;
        EntryMatchKeys(&dir, 0, &shortKey, &longKey);
        SCOPED_TRACE(std::string(reinterpret_cast<const char*>(raw), 11) + " as " + shortKey);
        int slot = -1;
        EXPECT_EQ(FindEntryByText(&dir, shortKey, &slot), kVolumeOk);
        std::string lower = shortKey;
        for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        EXPECT_EQ(FindEntryByText(&dir, lower, &slot), kVolumeOk);
        std::string longer = shortKey + "A", shorter = shortKey.substr(0, shortKey.size() - 1);
        std::string other = shortKey;
        other[std::rand() % other.size()] ^= 0x40;
        for (const std::string& wrong : {longer, shorter, other}) {
            if (MatchKey(LookupName(wrong)) != shortKey && !wrong.empty()) {
                EXPECT_EQ(FindEntryByText(&dir, wrong, &slot), kVolumeNotFound) << wrong;
            }
        }
        dir.DirectoryBuffer = nullptr;
    }
}

TEST(PatternTest, MatchesAsGlobsDoWithoutAsciiCase)
{
    struct Case {
        const char* pattern;
        const char* text;
        bool match;
    };
    const Case cases[] = {
        {"*.TXT", "README.TXT", true},
        {"*.txt", "readme.Txt", true},
        {"*.TXT", "MAKEFILE", false},
        {"*.*", "MAKEFILE", false},  // as mtools: a name without a dot has no ".*"
        {"*", "", true},
        {"?", "", false},
        {"???.TXT", "ABC.TXT", true},
        {"??.TXT", "ABC.TXT", false},
        {"README.TX?", "README.TX", false},
        {"a*b*c", "aXbYbZc", true},
        {"a*b*c", "aXbYbZ", false},
        {"*a", "bbba", true},
        {"**", "x", true},
        {"*?*?", "ab", true},
        {"*?*?", "a", false},
        {"*notes*", "Meeting notes.txt", true},
        {"[ab]*", "a", false},  // brackets stand for themselves
        {"[ab]*", "[AB]x", true},
        {"日?語*", "日本語フォルダ", true},  // '?' is one character, not one byte
        {"??", "日本", true},
        {"?", "日本", false},
        {"日本*", "日本語", true},
        {"本*", "日本語", false},
        {"é*", "É", false},  // only ASCII letters ignore case
        {"a*a*a*a*a*a*a*b", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.pattern) + " ~ " + c.text);
        EXPECT_EQ(MatchesPattern(c.pattern, c.text), c.match);
    }
    EXPECT_TRUE(HasWildcard("a*"));
    EXPECT_TRUE(HasWildcard("?"));
    EXPECT_FALSE(HasWildcard("a.b"));
}

// The shown names of slots, in order, joined by spaces.
static std::string ShownNamesOf(Volume& vol, const std::vector<int>& slots)
{
    std::string names;
    for (int slot : slots) names += (names.empty() ? "" : " ") + (slot < 0 ? std::string("-") : ShownName(ReadDirEntry(&vol.folder, slot)));
    return names;
}

TEST_F(PathTest, PatternsMatchShortOrLongNamesButNeverDotsOrTheLabel)
{
    struct Case {
        const char* pattern;
        int start;  // 0 root, 1 TREE
        const char* shown;
    };
    const Case cases[] = {
        {"*.TXT", 0, "README.TXT MEETIN~1.TXT ABC.TXT XYZ.TXT"},
        {"*", 0, "README.TXT TREE MEETIN~1.TXT NIHON~1 ABC.TXT XYZ.TXT"},
        {"meeting*", 0, "MEETIN~1.TXT"},
        {"abc.*", 0, "ABC.TXT XYZ.TXT"},  // XYZ.TXT by its long name
        {"日本*", 0, "NIHON~1"},
        {"t?ee", 0, "TREE"},
        {"W*", 0, ""},
        {"*.c", 0, ""},
        {"*", 1, "SRC"},
        {".*", 1, ""},
    };
    const int folders[] = {0, tree_};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pattern);
        LoadDirectory(&vol.folder, folders[c.start]);
        EXPECT_EQ(ShownNamesOf(vol, FindEntriesByPattern(&vol.folder, c.pattern)), c.shown);
    }
}

TEST_F(PathTest, PatternPathsGiveTheirFolder)
{
    struct Case {
        const char* path;
        int result;
        int folder;  // 0 root, 1 TREE, 2 TREE/SRC: where the entries lie
        const char* shown;
    };
    const Case cases[] = {
        {"/tree/src/*.txt", kVolumeOk, 2, "README.TXT"},
        {"src/*", kVolumeOk, 2, "README.TXT"},
        {"../*.txt", kVolumeOk, 0, "README.TXT MEETIN~1.TXT ABC.TXT XYZ.TXT"},
        {"src/readme.txt", kVolumeOk, 2, "README.TXT"},  // a plain path: its one entry
        {"..", kVolumeOk, 0, "-"},
        {"src/*.c", kVolumeNotFound, 1, ""},
        {"nosuch/*", kVolumeNotFound, 1, ""},
        {"/t*/src/*", kVolumeBadName, 1, ""},
        {"/tree/s?c/readme.txt", kVolumeBadName, 1, ""},
        {"/abc.txt/*", kVolumeAmbiguous, 1, ""},
    };
    const int folders[] = {0, tree_, src_};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        std::vector<int> slots;
        int folder = tree_;
        ASSERT_EQ(ResolvePattern(&vol, tree_, c.path, &folder, &slots), c.result);
        EXPECT_EQ(folder, folders[c.folder]);
        LoadDirectory(&vol.folder, folder);
        EXPECT_EQ(ShownNamesOf(vol, slots), c.shown);
    }
}

}  // namespace
