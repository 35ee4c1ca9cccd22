// zobrel-cli: the volume operations from the command line.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "host/host.h"
#include "image/diagnostics.h"
#include "image/image_file.h"
#include "volume/directory.h"
#include "volume/entry_text.h"
#include "volume/fat.h"

static const char kUsage[] =
    "Usage: zobrel-cli [-v] COMMAND IMAGE [OPTIONS]\n"
    "\n"
    "Shows and edits a 720 KB FAT12 diskette kept in a sector-record image (.SAV, .DSK).\n"
    "\n"
    "Commands:\n"
    "  ls IMAGE [-d DIR] [--json]      list a directory of the image\n"
    "  info IMAGE [--json]             image size, records, free and total bytes, root counts\n"
    "\n"
    "DIR is a path inside the image, components separated by / or \\ (\"..\" is the\n"
    "parent entry). Names match the shown 8.3 name, ignoring ASCII case.\n"
    "\n"
    "Options:\n"
    "  -v              also show the progress lines of the image reader\n"
    "  --help          show this help\n"
    "  --version       show the version\n"
    "\n"
    "Exit status: 0 success, 1 the image cannot be opened or is bad, or a name is\n"
    "not found, 2 wrong usage.\n";

enum ExitCode { kExitOk = 0, kExitFailed = 1, kExitUsage = 2 };

struct CliOptions {
    std::string command;
    std::string image;
    std::string directory;
    bool haveDirectory;
    bool json;
    std::vector<std::string> operands;
};

static int UsageError(const char* message, const char* detail)
{
    if (detail)
        std::fprintf(stderr, "zobrel-cli: %s: %s\n", message, detail);
    else
        std::fprintf(stderr, "zobrel-cli: %s\n", message);
    std::fputs("Try 'zobrel-cli --help'.\n", stderr);
    return kExitUsage;
}

// ---- names ---------------------------------------------------------------

static bool IsLeadByte(unsigned char b)
{
    return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC);
}

// The shown name of an entry as code page 932 bytes: name up to the first
// space, then '.' and the extension up to its first space when there is one.
static std::string ShownName(const DirEntry& e)
{
    char name[8];
    DisplayNameBytes(e, name);
    std::string shown;
    for (int i = 0; i < 8 && name[i] != ' '; ++i) shown += name[i];
    if (e.extension[0] != ' ') {
        shown += '.';
        for (int i = 0; i < 3 && e.extension[i] != ' '; ++i) shown += static_cast<char>(e.extension[i]);
    }
    return shown;
}

// ASCII letters compare without case; the second byte of a double-byte
// character is compared as it stands.
static bool SameName(const std::string& a, const std::string& b)
{
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        unsigned char x = static_cast<unsigned char>(a[i]);
        unsigned char y = static_cast<unsigned char>(b[i]);
        if (IsLeadByte(x)) {
            if (x != y || i + 1 >= a.size() || a[i + 1] != b[i + 1]) return false;
            ++i;
            continue;
        }
        if (x >= 'a' && x <= 'z') x = static_cast<unsigned char>(x - 0x20);
        if (y >= 'a' && y <= 'z') y = static_cast<unsigned char>(y - 0x20);
        if (x != y) return false;
    }
    return true;
}

static std::string ToHostText(const std::string& bytes)
{
    std::vector<char> out(bytes.size() * 4 + 1);
    size_t n = ImageNameToHost(bytes.data(), bytes.size(), out.data(), out.size());
    return std::string(out.data(), n);
}

static std::string ToImageName(const std::string& hostName)
{
    char out[256];
    size_t n = HostNameToImage(hostName.c_str(), out, sizeof out);
    return std::string(out, n);
}

// The slots a file list shows, in slot order.
static std::vector<int> ShownSlots()
{
    std::vector<int> slots;
    for (int i = 0; i < CurrentDirectory.entryCount; ++i) {
        DirEntry e = ReadDirEntry(i);
        if (e.name[0] == kSlotEnd) break;
        if (e.name[0] == kSlotDeleted || e.attribute == kAttrLongName) continue;
        slots.push_back(i);
    }
    return slots;
}

// Slot of the shown entry called name (code page 932), or -1.
static int FindShownEntry(const std::string& name)
{
    for (int slot : ShownSlots())
        if (SameName(ShownName(ReadDirEntry(slot)), name)) return slot;
    return -1;
}

// ---- opening -------------------------------------------------------------

static std::vector<std::string> SplitImagePath(const std::string& path)
{
    std::vector<std::string> parts;
    std::string part;
    for (char c : path) {
        if (c == '/' || c == '\\') {
            if (!part.empty()) parts.push_back(part);
            part.clear();
        } else {
            part += c;
        }
    }
    if (!part.empty()) parts.push_back(part);
    return parts;
}

// Opens the image and walks into DIR; shownPath gets "/A/B". Exit code.
static int OpenAndEnter(const CliOptions& o, std::string* shownPath)
{
    if (OpenImage(o.image.c_str()) != 0) {
        std::fprintf(stderr, "zobrel-cli: %s: cannot open the image, or it is not a sector-record image\n",
                     o.image.c_str());
        return kExitFailed;
    }
    std::vector<std::string> trail;
    for (const std::string& component : SplitImagePath(o.directory)) {
        if (component == ".") continue;
        int slot = FindShownEntry(ToImageName(component));
        DirEntry e = ReadDirEntry(slot);
        if (slot < 0 || !(e.attribute & kAttrDirectory) || EnterDirectory(slot) != 1) {
            std::fprintf(stderr, "zobrel-cli: %s: no directory '%s' in the image\n", o.image.c_str(),
                         o.directory.c_str());
            CloseImage();
            return kExitFailed;
        }
        if (IsDotDotEntry(e)) {
            if (!trail.empty()) trail.pop_back();
        } else {
            trail.push_back(ToHostText(ShownName(e)));
        }
    }
    shownPath->clear();
    for (const std::string& name : trail) *shownPath += "/" + name;
    if (shownPath->empty()) *shownPath = "/";
    return kExitOk;
}

// ---- output --------------------------------------------------------------

static std::string JsonString(const std::string& text)
{
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
            out += escaped;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

static std::string HexBytes(const uint8_t* bytes, int count)
{
    std::string out;
    char two[3];
    for (int i = 0; i < count; ++i) {
        std::snprintf(two, sizeof two, "%02X", bytes[i]);
        out += two;
    }
    return out;
}

// Characters shown on a terminal: UTF-8 continuation bytes take no column.
static size_t TextWidth(const std::string& s)
{
    size_t width = 0;
    for (unsigned char c : s)
        if ((c & 0xC0) != 0x80) ++width;
    return width;
}

static void PrintPadded(const std::string& s, size_t width, bool right)
{
    size_t w = TextWidth(s);
    std::string pad(w < width ? width - w : 0, ' ');
    std::fputs(right ? (pad + s).c_str() : (s + pad).c_str(), stdout);
}

static std::string StatusLine()
{
    char status[kStatusTextSize];
    FormatStatusLine(DirectoryCounts(), status, sizeof status);
    return status;
}

static int ListCommand(const CliOptions& o)
{
    std::string shownPath;
    int rc = OpenAndEnter(o, &shownPath);
    if (rc != kExitOk) return rc;
    std::vector<int> slots = ShownSlots();
    DirectoryCountValues counts = DirectoryCounts();
    if (o.json) {
        std::string out = "{\"directory\":" + JsonString(shownPath) + ",\"entries\":[";
        bool first = true;
        for (int slot : slots) {
            DirEntry e = ReadDirEntry(slot);
            EntryCells cells;
            FormatEntryCells(e, slot, true, &cells);
            char name[8];
            DisplayNameBytes(e, name);
            std::string base, ext;
            for (int i = 0; i < 8 && name[i] != ' '; ++i) base += name[i];
            for (int i = 0; i < 3 && e.extension[i] != ' '; ++i) ext += static_cast<char>(e.extension[i]);
            char numbers[160];
            std::snprintf(numbers, sizeof numbers, ",\"attr\":%u,\"date\":%u,\"time\":%u,\"stamp\":\"%s\",\"cluster\":%u,\"size\":%lu}",
                          e.attribute, e.date, e.time, cells.text[kColumnStamp], e.firstCluster,
                          static_cast<unsigned long>(e.size));
            out += first ? "" : ",";
            first = false;
            out += "{\"index\":" + std::to_string(slot) + ",\"name\":" + JsonString(ToHostText(base)) +
                   ",\"ext\":" + JsonString(ToHostText(ext)) + ",\"display\":" + JsonString(ToHostText(ShownName(e))) +
                   ",\"raw\":\"" + HexBytes(e.name, 8) + HexBytes(e.extension, 3) + "\"" + numbers;
        }
        char tail[160];
        std::snprintf(tail, sizeof tail, "],\"files\":%ld,\"directories\":%ld,\"free\":%ld,\"total\":%ld}\n",
                      static_cast<long>(counts.files), static_cast<long>(counts.directories),
                      static_cast<long>(counts.freeBytes), static_cast<long>(counts.totalBytes));
        out += tail;
        std::fputs(out.c_str(), stdout);
    } else {
        std::vector<EntryCells> rows(slots.size());
        size_t width[kColumnCount] = {0, 0, 0, 0, 0};
        for (size_t r = 0; r < slots.size(); ++r) {
            FormatEntryCells(ReadDirEntry(slots[r]), slots[r], true, &rows[r]);
            for (int c = 0; c < kColumnCount; ++c) {
                if (c == kColumnName || c == kColumnExtension)
                    std::snprintf(rows[r].text[c], kCellTextSize, "%s", ToHostText(rows[r].text[c]).c_str());
                size_t w = TextWidth(rows[r].text[c]);
                if (w > width[c]) width[c] = w;
            }
        }
        for (const EntryCells& row : rows) {
            for (int c = 0; c < kColumnCount; ++c) {
                if (c > 0) std::fputs("  ", stdout);
                bool right = c == kColumnNumber || c == kColumnSize;
                if (c == kColumnCount - 1)
                    std::fputs(row.text[c], stdout);
                else
                    PrintPadded(row.text[c], width[c], right);
            }
            std::fputc('\n', stdout);
        }
        std::printf("%s\n", StatusLine().c_str());
    }
    CloseImage();
    return kExitOk;
}

static int InfoCommand(const CliOptions& o)
{
    std::string shownPath;
    int rc = OpenAndEnter(o, &shownPath);
    if (rc != kExitOk) return rc;
    long fileSize = 0;
    if (std::fseek(Image.handle, 0, SEEK_END) == 0) fileSize = std::ftell(Image.handle);
    DirectoryCountValues counts = DirectoryCounts();
    if (o.json) {
        std::printf("{\"image\":%s,\"bytes\":%ld,\"records\":%d,\"free\":%ld,\"total\":%ld,\"files\":%ld,\"directories\":%ld}\n",
                    JsonString(o.image).c_str(), fileSize, Image.NextRecordIndex,
                    static_cast<long>(counts.freeBytes), static_cast<long>(counts.totalBytes),
                    static_cast<long>(counts.files), static_cast<long>(counts.directories));
    } else {
        std::printf("Image:        %s\n", o.image.c_str());
        std::printf("File size:    %ld bytes\n", fileSize);
        std::printf("Records:      %d of %d sectors\n", Image.NextRecordIndex, kSectorCount);
        std::printf("Free:         %ld bytes\n", static_cast<long>(counts.freeBytes));
        std::printf("Total:        %ld bytes\n", static_cast<long>(counts.totalBytes));
        std::printf("Root:         %ld files, %ld directories\n", static_cast<long>(counts.files),
                    static_cast<long>(counts.directories));
    }
    CloseImage();
    return kExitOk;
}

// ---- command line --------------------------------------------------------

struct CommandInfo {
    const char* name;
    int (*run)(const CliOptions&);
    bool takesDirectory;
    bool takesJson;
    int minOperands;
    int maxOperands;   // -1: any number
};

static const CommandInfo kCommands[] = {
    {"ls", ListCommand, true, true, 0, 0},
    {"info", InfoCommand, false, true, 0, 0},
};

int main(int argc, char** argv)
{
    ShowProgressLines = false;
    int i = 1;
    for (; i < argc && argv[i][0] == '-'; ++i) {
        std::string a = argv[i];
        if (a == "--help" || a == "-h") {
            std::fputs(kUsage, stdout);
            return kExitOk;
        }
        if (a == "--version") {
            std::puts("zobrel-cli 1.11");
            return kExitOk;
        }
        if (a == "-v") {
            ShowProgressLines = true;
            continue;
        }
        return UsageError("unknown option", argv[i]);
    }
    if (i >= argc) return UsageError("no command given", nullptr);
    const CommandInfo* command = nullptr;
    for (const CommandInfo& c : kCommands)
        if (std::strcmp(c.name, argv[i]) == 0) command = &c;
    if (command == nullptr) return UsageError("unknown command", argv[i]);

    CliOptions o;
    o.command = argv[i++];
    o.haveDirectory = false;
    o.json = false;
    bool optionsEnded = false;
    for (; i < argc; ++i) {
        std::string a = argv[i];
        if (!optionsEnded && a == "--") {
            optionsEnded = true;
        } else if (!optionsEnded && (a == "--help" || a == "-h")) {
            std::fputs(kUsage, stdout);
            return kExitOk;
        } else if (!optionsEnded && a == "-v") {
            ShowProgressLines = true;
        } else if (!optionsEnded && a == "--json" && command->takesJson) {
            o.json = true;
        } else if (!optionsEnded && a == "-d" && command->takesDirectory) {
            if (i + 1 >= argc) return UsageError("-d needs a directory", nullptr);
            o.directory = argv[++i];
            o.haveDirectory = true;
        } else if (!optionsEnded && a.size() > 1 && a[0] == '-') {
            return UsageError("unknown option", argv[i]);
        } else if (o.image.empty()) {
            o.image = a;
        } else {
            o.operands.push_back(a);
        }
    }
    if (o.image.empty()) return UsageError("no image given", nullptr);
    int count = static_cast<int>(o.operands.size());
    if (count < command->minOperands) return UsageError("missing operand for", command->name);
    if (command->maxOperands >= 0 && count > command->maxOperands)
        return UsageError("too many operands for", command->name);
    return command->run(o);
}
