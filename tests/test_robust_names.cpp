// Extraction names: every byte value in every name position, dot names, device names and code page 932 second bytes.
#include "support.h"

#include "host/host.h"
#include "volume/extract.h"

namespace {

class RobustNameTest : public TempDirTest {
protected:
    void SetUp() override
    {
        TempDirTest::SetUp();
        // Two folders above the chosen one, so that a name climbing out of it would show.
        out_ = Path("a/b/out");
        std::filesystem::create_directories(out_);
        FlatVolume v;
        v.SetFat(2, 0xFFF);
        std::memcpy(v.ClusterPtr(2), "hello", 5);
        OpenVolume(v.Image());
    }
    // Extracts a root entry named by 11 bytes; checks that it landed as one
    // regular file directly in the chosen folder or was refused, and that
    // nothing else appeared anywhere. Returns ExtractEntry's result.
    int ExtractNamed(const uint8_t name11[11])
    {
        DirEntry e = ReadDirEntry(&vol.folder, 0);
        std::memcpy(e.name, name11, 8);
        std::memcpy(e.extension, name11 + 8, 3);
        e.attribute = 0x20;
        e.firstCluster = 2;
        e.size = 5;
        e.date = (20 << 9) | (1 << 5) | 1;
        WriteDirEntry(&vol.folder, e, 0);
        int rc = (ExtractEntry(&vol.folder, out_.c_str(), 0) == kVolumeOk ? 0 : 1);

        std::vector<std::filesystem::path> landed;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(dir_)) {
            const std::filesystem::path& p = entry.path();
            if (p == Path("v.sav") || p == Path("a") || p == Path("a/b") || p == out_) continue;
            landed.push_back(p);
        }
        if (rc == 0) {
            EXPECT_EQ(landed.size(), 1u);
            if (landed.size() == 1) {
                EXPECT_EQ(landed[0].parent_path(), std::filesystem::path(out_));
                EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(landed[0])));
                EXPECT_EQ(ReadWholeFile(landed[0].string()), (Bytes{'h', 'e', 'l', 'l', 'o'}));
            }
        } else {
            EXPECT_TRUE(landed.empty());
        }
        for (const auto& p : landed) std::filesystem::remove_all(p);
        return rc;
    }
    std::string out_;
};

TEST_F(RobustNameTest, EveryByteInEveryPositionLandsInTheFolderOrIsRefused)
{
    const uint8_t base[11] = {'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H', 'X', 'Y', 'Z'};
    for (int position = 0; position < 11; ++position) {
        for (int value = 0; value < 256; ++value) {
            SCOPED_TRACE("byte " + std::to_string(value) + " at " + std::to_string(position));
            uint8_t name[11];
            std::memcpy(name, base, 11);
            name[position] = static_cast<uint8_t>(value);
            int rc = ExtractNamed(name);
#ifndef _WIN32
            // On POSIX only what could name another folder, and control bytes, are refused;
            // a leading 0x05 stands for 0xE5 and is no control byte.
            bool control = value < 0x20 && !(position == 0 && value == 0x05);
            bool refused = control || value == '/' || value == '\\' || value == ':';
            EXPECT_EQ(rc, refused ? 1 : 0);
#else
            (void)rc;
#endif
        }
    }
}

struct SpecialName {
    const char* what;
    const char* name11;
    int posixResult;   // 0 lands, 1 refused
    bool device;       // a name Windows keeps for a device: refused there
};

TEST_F(RobustNameTest, DotDeviceAndDoubleByteNames)
{
    const SpecialName cases[] = {
        {"dot", ".          ", 1, false},
        {"dot dot", "..         ", 1, false},
        {"all spaces", "           ", 1, false},
        {"dot with an extension", ".       TXT", 0, false},
        {"dot dot with an extension", "..      TXT", 0, false},
        {"CON", "CON        ", 0, true},
        {"CON with an extension", "CON     TXT", 0, true},
        {"lower-case con", "con        ", 0, true},
        {"PRN", "PRN        ", 0, true},
        {"AUX", "AUX     DAT", 0, true},
        {"NUL", "NUL        ", 0, true},
        {"COM1", "COM1       ", 0, true},
        {"LPT9", "LPT9    TXT", 0, true},
        {"COM0 is no device", "COM0       ", 0, false},
        {"CONX is no device", "CONX       ", 0, false},
        {"katakana so: second byte 0x5C", "\x83\x5C      TXT", 0, false},
        {"hyou: second byte 0x5C", "\x95\x5C      TXT", 0, false},
        {"two characters ending in 0x5C", "\x94\x5C\x97\x5C    TXT", 0, false},
        {"0x5C second byte at the end of the name", "ABCDEF\x83\x5CTXT", 0, false},
        {"0x5C second byte in the extension", "A       \x8F\x5C ", 0, false},
        {"lead byte without its pair before 0x5C", "ABCDEFG\x83\\  ", 1, false},
        {"unassigned lead byte with 0x5C", "\x85\x5C      TXT", 0, false},
        {"lone lead byte before the padding", "A\x83      TXT", 0, false},
        {"0x5C alone", "\\       TXT", 1, false},
        {"dot dot slash", "../X    TXT", 1, false},
        {"drive letter", "C:      TXT", 1, false},
    };
    for (const SpecialName& c : cases) {
        SCOPED_TRACE(c.what);
        int rc = ExtractNamed(reinterpret_cast<const uint8_t*>(c.name11));
#ifdef _WIN32
        if (c.device) EXPECT_EQ(rc, 1);
#else
        EXPECT_EQ(rc, c.posixResult);
#endif
    }
}

}  // namespace
