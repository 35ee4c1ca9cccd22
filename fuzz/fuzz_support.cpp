// Scratch folders, quiet diagnostics and findings for the fuzz targets.
#include "fuzz/fuzz_support.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "image/diagnostics.h"

namespace {

std::FILE* g_report = nullptr;  // the real standard error stream

void RemoveScratch()
{
    // The error_code overload reports failure without throwing; an exception leaving an exit
    // handler would end in std::terminate.
    std::error_code ignored;
    std::filesystem::remove_all(FuzzScratch(), ignored);
}

}  // namespace

const std::string& FuzzScratch()
{
    static std::string folder;
    if (folder.empty()) {
        // Thousands of small files a second: a memory-backed folder when the host has one.
        const char* base = std::getenv("TMPDIR");
        // A TMPDIR that is set but empty counts as unset.
        std::string root = base && *base                      ? std::string(base)
                           : access("/dev/shm", W_OK) == 0 ? std::string("/dev/shm")
                                                             : std::filesystem::temp_directory_path().string();
        std::string pattern = root + "/zobrel-fuzz-XXXXXX";
        // mkdtemp overwrites the six X's in place, so it needs a writable, zero-terminated copy.
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back('\0');
        if (mkdtemp(name.data()) == nullptr) FuzzFail("scratch folder", pattern);
        folder = name.data();
        // Registered once the static string exists, so at exit the handler runs before that string
        // is destroyed and can still read the path.
        std::atexit(RemoveScratch);
    }
    return folder;
}

std::string FuzzWriteFile(const std::string& name, const uint8_t* data, size_t size)
{
    std::string path = FuzzScratch() + "/" + name;
    // "wb" truncates, so a short input written under a reused name keeps no tail of a longer one.
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) FuzzFail("scratch file", path);
    if (size > 0 && std::fwrite(data, 1, size, f) != size) FuzzFail("scratch file", path);
    std::fclose(f);
    return path;
}

void FuzzQuiet()
{
    if (g_report != nullptr) return;
    ShowProgressLines = false;
    // Only stdio's stderr pointer is swapped below; descriptor 2 stays open, so reports written
    // straight to it still show.
    int copy = dup(2);
    g_report = copy >= 0 ? fdopen(copy, "w") : nullptr;
    std::FILE* sink = std::fopen("/dev/null", "w");
    if (sink != nullptr) stderr = sink;
}

void FuzzFail(const char* rule, const std::string& detail)
{
    std::FILE* out = g_report != nullptr ? g_report : stderr;
    std::fprintf(out, "\n== zobrel fuzz: broken rule: %s\n%s\n", rule, detail.c_str());
    // abort need not flush stdio buffers, so the message is pushed out first.
    std::fflush(out);
    std::abort();
}

std::vector<std::pair<std::string, char>> FuzzFolder(const std::string& folder)
{
    std::vector<std::pair<std::string, char>> names;
    DIR* d = opendir(folder.c_str());
    // A folder that cannot be opened looks the same to callers as an empty one.
    if (d == nullptr) return names;
    while (dirent* e = readdir(d)) {
        std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        struct stat st;
        char kind = 'o';
        // lstat does not follow links, so a link to a regular file is 'o', not 'f'.
        if (lstat((folder + "/" + name).c_str(), &st) == 0) kind = S_ISREG(st.st_mode) ? 'f' : S_ISDIR(st.st_mode) ? 'd' : 'o';
        names.push_back({name, kind});
    }
    closedir(d);
    return names;
}

void FuzzEmptyFolder(const std::string& folder)
{
    // The list is complete before the first removal, so nothing is deleted under an open directory
    // stream.
    for (const auto& n : FuzzFolder(folder)) {
        std::error_code ignored;
        std::filesystem::remove_all(folder + "/" + n.first, ignored);
    }
}
