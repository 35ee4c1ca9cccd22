// savconv: converts between flat 720 KB images and sector-record images,
// so that images made and checked by mtools and dosfstools can be opened here.
#include <cstdio>
#include <cstring>

#include "fixture/fixture.h"

static int Usage()
{
    std::fputs("usage: savconv to-sav FLAT SAV\n"
               "       savconv to-flat SAV FLAT\n",
               stderr);
    return 2;
}

/* Flat image to records in sector order: the system area, every non-zero
   sector and both sectors of every cluster in use. 0 ok, 1 failed. */
static int ToSav(const char* flatPath, const char* savPath)
{
    fixture::Volume v;
    if (fixture::ReadFlat(flatPath, &v) != fixture::kFileOk) {
        std::fprintf(stderr, "savconv: %s is not a readable 737280-byte image\n", flatPath);
        return 1;
    }
    if (fixture::WriteSav(v, fixture::UsedSectors(v), savPath) != fixture::kFileOk) {
        std::fprintf(stderr, "savconv: cannot write %s\n", savPath);
        return 1;
    }
    return 0;
}

/* Record image to a flat image; absent sectors become zeros. 0 ok, 1 failed. */
static int ToFlat(const char* savPath, const char* flatPath)
{
    fixture::Volume v;
    if (fixture::ReadSav(savPath, &v, nullptr) != fixture::kFileOk) {
        std::fprintf(stderr, "savconv: %s is not a readable sector-record image\n", savPath);
        return 1;
    }
    if (fixture::WriteFlat(v, flatPath) != fixture::kFileOk) {
        std::fprintf(stderr, "savconv: cannot write %s\n", flatPath);
        return 1;
    }
    return 0;
}

int main(int argc, char** argv)
{
    if (argc != 4) return Usage();
    if (std::strcmp(argv[1], "to-sav") == 0) return ToSav(argv[2], argv[3]);
    if (std::strcmp(argv[1], "to-flat") == 0) return ToFlat(argv[2], argv[3]);
    return Usage();
}
