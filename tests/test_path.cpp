// Paths typed as text resolve to exactly one entry, or fail and leave the current directory as it was.
#include "support.h"

#include "fixture/fixture.h"
#include "volume/path.h"

namespace fx = fixture;

namespace {

// Root: README.TXT, TREE/SRC/README.TXT, "Meeting notes.txt" (MEETIN~1.TXT),
// the folder "日本語フォルダ" (NIHON~1), ABC.TXT and XYZ.TXT whose long name is
// "abc.txt" (so "abc.txt" names two entries).
class PathTest : public TempDirTest {
protected:
    void SetUp() override
    {
        TempDirTest::SetUp();
        fx::Volume v;
        fx::FormatVolume(&v);
        fx::Placed p;
        const uint16_t date = fx::DosDate(2020, 1, 2), time = fx::DosTime(3, 4, 6);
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
        std::string path = Path("p.sav");
        ASSERT_EQ(fx::WriteSav(v, fx::UsedSectors(v), path.c_str()), fx::kFileOk);
        ::testing::internal::CaptureStderr();
        ASSERT_EQ(OpenImage(path.c_str()), 0);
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
        {"README.TXT", 0, kPathFound, 0, "README.TXT"},
        {"readme.txt", 0, kPathFound, 0, "README.TXT"},
        {"tree/src/readme.txt", 0, kPathFound, 2, "README.TXT"},
        {"TREE\\SRC\\README.TXT", 0, kPathFound, 2, "README.TXT"},
        {"/tree//src/", 1, kPathFound, 1, "SRC"},
        {"src/readme.txt", 1, kPathFound, 2, "README.TXT"},
        {"/readme.txt", 2, kPathFound, 0, "README.TXT"},
        {"../../readme.txt", 2, kPathFound, 0, "README.TXT"},
        {"tree/src/../../readme.txt", 0, kPathFound, 0, "README.TXT"},
        {"..", 2, kPathFound, 1, ""},
        {"/", 2, kPathFound, 0, ""},
        {".", 1, kPathFound, 1, ""},
        {"../..", 0, kPathFound, 0, ""},  // the root's parent is the root
        {"meeting NOTES.txt", 0, kPathFound, 0, "MEETIN~1.TXT"},
        {"MEETIN~1.TXT", 0, kPathFound, 0, "MEETIN~1.TXT"},
        {"日本語フォルダ/../readme.txt", 0, kPathFound, 0, "README.TXT"},
        {"ABC.TXT", 0, kPathAmbiguous, 0, nullptr},
        {"xyz.txt", 0, kPathFound, 0, "XYZ.TXT"},
    };
    const int folders[] = {0, tree_, src_};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        LoadDirectory(folders[c.start]);
        int slot = -2;
        int result = ResolvePath(c.path, &slot);
        ASSERT_EQ(result, c.result);
        if (result != kPathFound) {
            EXPECT_EQ(CurrentDirectory.firstCluster, folders[c.start]);
            continue;
        }
        EXPECT_EQ(CurrentDirectory.firstCluster, folders[c.folder]);
        if (c.shown[0] == '\0') {
            EXPECT_EQ(slot, -1);
        } else {
            ASSERT_GE(slot, 0);
            EXPECT_EQ(ShownName(ReadDirEntry(slot)), c.shown);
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
        {"nosuch/readme.txt", kPathNotFound},
        {"/tree/nosuch", kPathNotFound},
        {"src/../readme.txt", kPathNotFound},  // TREE holds no README.TXT
        {"../readme.txt/x", kPathNotAFolder},
        {"/tree/src/readme.txt/..", kPathNotAFolder},
        {"/abc.txt/x", kPathAmbiguous},
        {"README", kPathNotFound},            // no extension given: another name
        {"Meeting", kPathNotFound},
        {"日本語", kPathNotFound},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        LoadDirectory(tree_);
        int slot = -2;
        EXPECT_EQ(ResolvePath(c.path, &slot), c.result);
        EXPECT_EQ(slot, -2) << "the slot was set on failure";
        EXPECT_EQ(CurrentDirectory.firstCluster, tree_);
    }
}

TEST_F(PathTest, EnteringTheJapaneseFolderByItsLongName)
{
    ASSERT_EQ(EnterFolderByText("日本語フォルダ"), kPathFound);
    EXPECT_EQ(CurrentDirectory.firstCluster, japanese_);
    EXPECT_EQ(EnterFolderByText(".."), kPathFound);
    EXPECT_EQ(CurrentDirectory.firstCluster, 0);
    EXPECT_EQ(EnterFolderByText("readme.txt"), kPathNotAFolder);
    EXPECT_EQ(CurrentDirectory.firstCluster, 0);
}

}  // namespace
