// A program that has the image open must not write over what another
// program wrote meanwhile: before an operation's first write the image file
// is checked against the state this program last saw.
#include "support.h"

#include <fcntl.h>
#include <sys/stat.h>

#include "volume/delete.h"
#include "volume/transfer.h"

namespace {

enum ChangeBehind { kRewriteInPlace, kAppendRecord, kOnlyTouched };

struct ChangedCase {
    const char* what;
    ChangeBehind how;
};

const ChangedCase kChangedCases[] = {
    {"a sector rewritten in place", kRewriteInPlace},
    {"a record appended", kAppendRecord},
    {"only the time of the last write", kOnlyTouched},
};

class ImageChanged : public TempDirTest {
protected:
    std::string HostFile(const std::string& name, size_t count)
    {
        std::string path = Path(name);
        WriteWholeFile(path, Bytes(count, 0x5A));
        return path;
    }
    VolumeResult Transfer(const std::string& path)
    {
        ::testing::internal::CaptureStderr();
        VolumeResult r = TransferInNamed(&vol.folder, path.c_str(), false);
        ::testing::internal::GetCapturedStderr();
        return r;
    }
    // What another program does, through a stream of its own. The time of
    // the last write is set a second on, as the host's clock may not have
    // moved since this program's own last write.
    void Change(const std::string& path, ChangeBehind how)
    {
        std::FILE* f = std::fopen(path.c_str(), "r+b");
        ASSERT_NE(f, nullptr);
        if (how == kRewriteInPlace) {
            std::fseek(f, 4 + 100, SEEK_SET);
            std::fputs("another", f);
        } else if (how == kAppendRecord) {
            std::fseek(f, 0, SEEK_END);
            Bytes record = Record(1400, FilledSector(0x77));
            std::fwrite(record.data(), 1, record.size(), f);
        }
        std::fclose(f);
        struct stat status;
        ASSERT_EQ(stat(path.c_str(), &status), 0);
        struct timespec times[2] = {{0, UTIME_OMIT}, {status.st_mtim.tv_sec + 1, status.st_mtim.tv_nsec}};
        ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    }
};

TEST_F(ImageChanged, WritesAreRefusedAfterAnotherProgramWrote)
{
    for (const ChangedCase& c : kChangedCases) {
        SCOPED_TRACE(c.what);
        std::string image = OpenVolume({});
        ASSERT_EQ(Transfer(HostFile("a.bin", 3000)), kVolumeOk);
        ImageOperationDone(&vol.image);
        Change(image, c.how);
        Bytes changed = ReadWholeFile(image);

        EXPECT_EQ(Transfer(HostFile("b.bin", 100)), kVolumeChangedElsewhere);
        EXPECT_TRUE(ImageChangedElsewhere(&vol.image));
        // Undoing the failed transfer writes nothing either, nor does a delete.
        EXPECT_NE(DeleteEntry(&vol.folder, 0), kVolumeOk);
        EXPECT_EQ(ReadWholeFile(image), changed);

        // Read again, the image takes writes.
        CloseImage(&vol);
        ::testing::internal::CaptureStderr();
        ASSERT_EQ(OpenImage(&vol, image.c_str()), kVolumeOk);
        ::testing::internal::GetCapturedStderr();
        EXPECT_FALSE(ImageChangedElsewhere(&vol.image));
        EXPECT_EQ(Transfer(HostFile("b.bin", 100)), kVolumeOk);
        CloseImage(&vol);
    }
}

TEST_F(ImageChanged, OwnWritesAreNotMistakenForAnotherProgram)
{
    OpenVolume({});
    // One operation after the other, each ended as the window program ends
    // them, and several without an end between them, as one command runs.
    ASSERT_EQ(Transfer(HostFile("a.bin", 3000)), kVolumeOk);
    ImageOperationDone(&vol.image);
    ASSERT_EQ(Transfer(HostFile("b.bin", 5000)), kVolumeOk);
    ImageOperationDone(&vol.image);
    ImageOperationDone(&vol.image);
    ASSERT_EQ(Transfer(HostFile("c.bin", 10)), kVolumeOk);
    EXPECT_EQ(DeleteEntry(&vol.folder, 0), kVolumeOk);
    ImageOperationDone(&vol.image);
    EXPECT_EQ(DeleteEntry(&vol.folder, 1), kVolumeOk);
    EXPECT_FALSE(ImageChangedElsewhere(&vol.image));
}

TEST_F(ImageChanged, ReadOnlyOperationsDoNotAcceptAChange)
{
    // A change noticed by no write yet must still be noticed by the next
    // operation that writes, however many operations only read between.
    std::string image = OpenVolume({});
    ASSERT_EQ(Transfer(HostFile("a.bin", 3000)), kVolumeOk);
    ImageOperationDone(&vol.image);
    Change(image, kAppendRecord);
    ImageOperationDone(&vol.image);
    ImageOperationDone(&vol.image);
    EXPECT_NE(DeleteEntry(&vol.folder, 0), kVolumeOk);
    EXPECT_TRUE(ImageChangedElsewhere(&vol.image));
}

}  // namespace
