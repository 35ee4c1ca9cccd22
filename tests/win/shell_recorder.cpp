// Stands in for the program that the shell starts for a file or an address:
// appends its second argument, and a line end, to the file named by the first.
#include <cstdio>

int main(int argc, char** argv)
{
    if (argc < 3) return 2;
    std::FILE* log = std::fopen(argv[1], "ab");
    if (log == nullptr) return 1;
    std::fprintf(log, "%s\n", argv[2]);
    return std::fclose(log) == 0 ? 0 : 1;
}
