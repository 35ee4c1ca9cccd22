// Cutting back a failed append or batch through the open file, whatever its name and the current folder.
// Portable: it also runs as a Windows program, where the image's name is code page 932.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "image/diagnostics.h"
#include "image/image_file.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes Records(const std::vector<uint32_t>& sectors)
{
    Bytes image;
    for (uint32_t s : sectors) {
        for (int i = 0; i < 4; ++i) image.push_back(static_cast<uint8_t>(s >> (8 * i)));
        image.insert(image.end(), 512, static_cast<uint8_t>(s));
    }
    return image;
}

Bytes ReadAll(const std::string& path)
{
    Bytes data;
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return data;
    int c;
    while ((c = std::fgetc(f)) != EOF) data.push_back(static_cast<uint8_t>(c));
    std::fclose(f);
    return data;
}

void WriteAll(const std::string& path, const Bytes& data)
{
    std::FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr) << path;
    std::fwrite(data.data(), 1, data.size(), f);
    std::fclose(f);
}

std::vector<uint32_t> SectorsOf(const Bytes& image)
{
    std::vector<uint32_t> order;
    for (size_t at = 0; at + 4 <= image.size(); at += kRecordSize)
        order.push_back(image[at] | (image[at + 1] << 8) | (image[at + 2] << 16) |
                        (static_cast<uint32_t>(image[at + 3]) << 24));
    return order;
}

int WriteFilled(ImageFile* file, uint32_t sector)
{
    uint8_t data[kSectorSize];
    for (uint8_t& b : data) b = static_cast<uint8_t>(sector);
    return WriteSector(file, sector, data);
}

// The image is opened by a relative name in folder a; then the current folder
// becomes b, which holds another file of that name. Failed appends must cut the
// image back, and leave the other file byte for byte.
TEST(ImageCutBack, FailedAppendsCutTheOpenFileNotTheOneOfItsName)
{
    struct NameCase {
        const char* what;
        const char* name;
    };
    const NameCase cases[] = {
        {"plain name", "img.sav"},
        {"code page 932 name whose second byte is a backslash", "\x95\x5C.sav"},  // 表.sav
    };
    namespace fs = std::filesystem;
    fs::path here = fs::current_path();
    fs::path base = fs::temp_directory_path() / ("zobrel-cutback-" + std::to_string(std::rand()));
    fs::create_directories(base / "a");
    fs::create_directories(base / "b");
    ShowProgressLines = false;
    for (const NameCase& c : cases) {
        SCOPED_TRACE(c.what);
        ImageFile file;
        std::string image = (base / "a").string() + "/" + c.name;
        std::string decoy = (base / "b").string() + "/" + c.name;
        Bytes start = Records({3});
        Bytes other = Records({1, 2, 4});
        WriteAll(image, start);
        WriteAll(decoy, other);
        fs::current_path(base / "a");
        int opened = OpenImageFile(&file, c.name);
        fs::current_path(base / "b");
        ASSERT_EQ(opened, 0);

        // An append whose data get only part of the way.
        ImageFaultsReset();
        ImageFaultPlan.failWriteAt = 2;
        ImageFaultPlan.partialBytes = 100;
        EXPECT_EQ(WriteFilled(&file, 10), 1);
        // A batch whose third append fails, with two records still in the stream's buffer.
        ImageFaultsReset();
        ImageFaultPlan.failWriteAt = 5;
        BeginImageBatch(&file);
        EXPECT_EQ(WriteFilled(&file, 11), 0);
        EXPECT_EQ(WriteFilled(&file, 12), 0);
        EXPECT_EQ(WriteFilled(&file, 14), 1);
        EXPECT_EQ(EndImageBatch(&file), 0);
        ImageFaultsReset();
        // The image goes on working.
        EXPECT_EQ(WriteFilled(&file, 13), 0);
        CloseImageFile(&file);
        fs::current_path(here);
        EXPECT_EQ(ReadAll(decoy), other);
        EXPECT_EQ(SectorsOf(ReadAll(image)), (std::vector<uint32_t>{3, 13}));
    }
    std::error_code ignored;
    fs::remove_all(base, ignored);
}

}  // namespace
