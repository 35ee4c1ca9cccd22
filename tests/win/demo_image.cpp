// Writes a small demonstration image to the path given as the argument:
// a label, a few files (two with code page 932 names) and a subdirectory.
#include <cstdio>

#include "fixture_image.h"

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fputs("usage: zobrel_demo_image IMAGE\n", stderr);
        return 2;
    }
    FixtureImage image;
    FixtureSlot label = FileSlot("ZOBREL DEMO", 0, DosDate(2024, 4, 1), DosTime(9, 0, 0));
    label.attribute = 0x08;
    image.root = {
        label,
        FileSlot("README  TXT", 1234, DosDate(2024, 4, 1), DosTime(9, 30, 12)),
        FileSlot("AUTOEXECBAT", 87, DosDate(1995, 8, 24), DosTime(11, 11, 10)),
        FileSlot("CONFIG  SYS", 112, DosDate(1995, 8, 24), DosTime(11, 12, 0)),
        FileSlot("\x93\xfa\x96\x7b\x8c\xea  TXT", 2048, DosDate(2003, 3, 3), DosTime(3, 3, 4)),   // 日本語
        FileSlot("\x83\x81\x83\x82    DOC", 5000, DosDate(2010, 10, 10), DosTime(10, 10, 10)),   // メモ
        FileSlot("PICTURE BMP", 30054, DosDate(1999, 12, 31), DosTime(23, 59, 58)),
        DirSlot("GAMES      ", 2),
    };
    image.directories = {
        {2, 1, {DotSlot(2), DotDotSlot(0), FileSlot("TETRIS  EXE", 40960), FileSlot("SCORES  DAT", 64)}},
    };
    for (int cluster = 3; cluster < 40; ++cluster) image.usedClusters.push_back(cluster);
    if (!WriteFixtureImage(image, argv[1])) {
        std::fprintf(stderr, "zobrel_demo_image: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
