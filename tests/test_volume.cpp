// Volumes are values: two images open at once in one program, each on its own.
#include "support.h"

#include <string>
#include <vector>

#include "fixture/fixture.h"
#include "volume/delete.h"
#include "volume/entry_edit.h"
#include "volume/path.h"
#include "volume/transfer.h"
#include "volume/volume.h"

namespace fx = fixture;

namespace {

// The helpers work only on the Volume they are given, so any state shared between two volumes
// would show up as one image's change appearing in the other.
class TwoVolumesTest : public TempDirTest {
protected:
    // An image whose root holds README.TXT with the pattern of seed.
    std::string MakeImage(const char* name, uint32_t seed)
    {
        fx::Volume v;
        fx::FormatVolume(&v);
        fx::Placed p;
        const uint16_t date = fx::DosDate(2021, 5, 6), time = fx::DosTime(7, 8, 10);
        // EXPECT is used here because a failing ASSERT returns without a value, which a function
        // returning a string does not allow.
        EXPECT_EQ(fx::AddFile(&v, 0, "README  TXT", fx::kAttrArchive, date, time, fx::PatternBytes(seed, 3000), &p),
                  fx::kOk);
        std::string path = Path(name);
        EXPECT_EQ(fx::WriteSav(v, fx::UsedSectors(v), path.c_str()), fx::kFileOk);
        return path;
    }

    static void Open(Volume* vol, const std::string& path)
    {
        InitVolume(vol);
        ::testing::internal::CaptureStderr();
        // The result is kept until the capture of stderr has ended, because a failing ASSERT
        // returns at once and would leave the capture running.
        VolumeResult opened = OpenImage(vol, path.c_str());
        ::testing::internal::GetCapturedStderr();
        ASSERT_EQ(opened, kVolumeOk) << path;
    }

    // The bytes of the root's entry called name; empty when there is none.
    static Bytes BytesOf(Volume* vol, const char* name)
    {
        // The root is loaded on every call, so the search sees changes made since the last one and
        // the slot belongs to the current listing.
        LoadDirectory(&vol->folder, 0);
        int slot = -1;
        // The files in these tests hold 700 to 3000 bytes, so an empty result can stand for a
        // missing entry.
        if (FindEntryByText(&vol->folder, name, &slot) != kVolumeOk) return {};
        Bytes bytes;
        EXPECT_EQ(ReadEntryBytes(vol, ReadDirEntry(&vol->folder, slot), &bytes), 0);
        return bytes;
    }

    static VolumeResult Put(Volume* vol, const char* name, const Bytes& bytes)
    {
        LoadDirectory(&vol->folder, 0);
        return TransferInBytes(&vol->folder, name, bytes.data(), bytes.size(), fx::DosDate(2022, 1, 1), 0);
    }
};

TEST_F(TwoVolumesTest, EachImageTakesOnlyItsOwnChanges)
{
    // Different seeds give the two README.TXT files different bytes, so a read from the wrong
    // image cannot pass unnoticed.
    const std::string first = MakeImage("first.sav", 1), second = MakeImage("second.sav", 2);
    const Bytes firstReadme = fx::PatternBytes(1, 3000), secondReadme = fx::PatternBytes(2, 3000);
    const Bytes added = fx::PatternBytes(3, 1500), last = fx::PatternBytes(4, 700);
    Volume a, b;
    Open(&a, first);
    Open(&b, second);
    EXPECT_EQ(BytesOf(&a, "readme.txt"), firstReadme);
    EXPECT_EQ(BytesOf(&b, "readme.txt"), secondReadme);

    ASSERT_EQ(Put(&a, "NEW.TXT", added), kVolumeOk);
    EXPECT_EQ(BytesOf(&a, "new.txt"), added);
    EXPECT_TRUE(BytesOf(&b, "new.txt").empty()) << "a file put into one image shows in the other";

    // The slot to delete is looked up in b's freshly loaded root, since DeleteEntryWithLongName
    // takes a position and not a name.
    LoadDirectory(&b.folder, 0);
    int slot = -1;
    ASSERT_EQ(FindEntryByText(&b.folder, "readme.txt", &slot), kVolumeOk);
    ASSERT_EQ(DeleteEntryWithLongName(&b.folder, slot), kVolumeOk);
    EXPECT_EQ(BytesOf(&a, "readme.txt"), firstReadme) << "a deletion in one image reached the other";

    // Closing one leaves the other open and writable.
    CloseImage(&a);
    EXPECT_FALSE(VolumeIsOpen(&a));
    ASSERT_TRUE(VolumeIsOpen(&b));
    ASSERT_EQ(Put(&b, "LAST.TXT", last), kVolumeOk);
    CloseImage(&b);

    // Each file holds its own changes and nothing of the other's.
    Volume again;
    // Opening the closed files again shows what reached them, apart from anything a and b held in
    // memory.
    Open(&again, first);
    EXPECT_EQ(BytesOf(&again, "readme.txt"), firstReadme);
    EXPECT_EQ(BytesOf(&again, "new.txt"), added);
    EXPECT_TRUE(BytesOf(&again, "last.txt").empty());
    Open(&again, second);
    EXPECT_TRUE(BytesOf(&again, "readme.txt").empty());
    EXPECT_TRUE(BytesOf(&again, "new.txt").empty());
    EXPECT_EQ(BytesOf(&again, "last.txt"), last);
    CloseImage(&again);
}

}  // namespace
