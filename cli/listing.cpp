// zobrel-cli ls, info and cat: the volume shown, nothing changed.
#include "cli/listing.h"

#include <cstdio>
#include <string>
#include <vector>
#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

#include "cli/operands.h"
#include "cli/session.h"
#include "volume/directory.h"
#include "volume/entry_edit.h"
#include "volume/entry_text.h"
#include "volume/extract.h"
#include "volume/fat.h"
#include "volume/names.h"
#include "volume/path.h"
#include "volume/tree.h"
#include "volume/volume.h"

// ---- output --------------------------------------------------------------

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

// Columns a text takes on a terminal: East Asian wide characters take two.
static size_t TextWidth(const std::string& s)
{
#ifdef _WIN32
    // Host text is code page 932 there, whose double-byte characters take
    // two columns and single bytes (half-width katakana too) one.
    return s.size();
#endif
    size_t width = 0;
    for (size_t i = 0; i < s.size();) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        uint32_t code = c;
        size_t length = 1;
        if (c >= 0xF0) {
            code = c & 0x07, length = 4;
        } else if (c >= 0xE0) {
            code = c & 0x0F, length = 3;
        } else if (c >= 0xC0) {
            code = c & 0x1F, length = 2;
        }
        for (size_t k = 1; k < length && i + k < s.size(); ++k) code = (code << 6) | (s[i + k] & 0x3F);
        i += length;
        bool wide = (code >= 0x1100 && code <= 0x115F) || (code >= 0x2E80 && code <= 0xA4CF) ||
                    (code >= 0xAC00 && code <= 0xD7A3) || (code >= 0xF900 && code <= 0xFAFF) ||
                    (code >= 0xFE30 && code <= 0xFE4F) || (code >= 0xFF00 && code <= 0xFF60) ||
                    (code >= 0xFFE0 && code <= 0xFFE6);
        width += wide ? 2 : 1;
    }
    return width;
}

static void PrintPadded(const std::string& s, size_t width, bool right)
{
    size_t w = TextWidth(s);
    std::string pad(w < width ? width - w : 0, ' ');
    std::fputs(right ? (pad + s).c_str() : (s + pad).c_str(), stdout);
}

static std::string StatusLine(const VolumeFolder* dir)
{
    char status[kStatusTextSize];
    FormatStatusLine(DirectoryCounts(dir), status, sizeof status);
    return status;
}

// The volume's label as a JSON string, null when it has none.
static std::string LabelJson(VolumeFolder* dir)
{
    std::string label;
    return ShownVolumeLabel(dir, &label) == 0 ? JsonHostString(ToHostText(label)) : "null";
}

// One entry of ls --json.
static std::string JsonEntry(const VolumeFolder* dir, int slot)
{
    DirEntry e = ReadDirEntry(dir, slot);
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
    std::string out = "{\"index\":" + std::to_string(slot) + ",\"name\":" + JsonHostString(ToHostText(base)) +
                      ",\"ext\":" + JsonHostString(ToHostText(ext)) + ",\"display\":" + JsonHostString(ToHostText(ShownName(e))) +
                      ",\"raw\":\"" + HexBytes(e.name, 8) + HexBytes(e.extension, 3) + "\"";
    std::string longName;
    out += ",\"long_name\":" + (LongNameOf(dir, slot, &longName) == 0 ? JsonString(longName) : std::string("null"));
    return out + numbers;
}

// The counts of the current folder that close ls --json.
static std::string JsonCounts(VolumeFolder* dir)
{
    DirectoryCountValues counts = DirectoryCounts(dir);
    char tail[160];
    std::snprintf(tail, sizeof tail, ",\"files\":%ld,\"directories\":%ld,\"free\":%ld,\"total\":%ld}\n",
                  static_cast<long>(counts.files), static_cast<long>(counts.directories),
                  static_cast<long>(counts.freeBytes), static_cast<long>(counts.totalBytes));
    return tail;
}

// The rows of slots of the current folder as ls prints them, then its status line.
static void PrintRows(const VolumeFolder* dir, const CliOptions& o, const std::vector<int>& slots)
{
    std::vector<EntryCells> rows(slots.size());
    size_t width[kColumnCount] = {0, 0, 0, 0, 0};
    for (size_t r = 0; r < slots.size(); ++r) {
        FormatShownCells(ReadDirEntry(dir, slots[r]), slots[r], &rows[r]);
        for (int c = 0; c < kColumnCount; ++c) {
            if (c == kColumnName || c == kColumnExtension)
                std::snprintf(rows[r].text[c], kCellTextSize, "%s", ToHostText(rows[r].text[c]).c_str());
            size_t w = TextWidth(rows[r].text[c]);
            if (w > width[c]) width[c] = w;
        }
    }
    for (size_t r = 0; r < rows.size(); ++r) {
        const EntryCells& row = rows[r];
        std::string longName;
        bool withLongName = o.longNames && LongNameOf(dir, slots[r], &longName) == 0 &&
                            LongNameAsHostText(longName, &longName);
        for (int c = 0; c < kColumnCount; ++c) {
            if (c > 0) std::fputs("  ", stdout);
            bool right = c == kColumnNumber || c == kColumnSize;
            if (c == kColumnCount - 1 && !withLongName)
                std::fputs(row.text[c], stdout);
            else
                PrintPadded(row.text[c], width[c], right);
        }
        // The long name is the last column, so that its spaces need no quoting.
        if (withLongName) std::printf("  %s", longName.c_str());
        std::fputc('\n', stdout);
    }
    std::printf("%s\n", StatusLine(dir).c_str());
}

// ---- ls -R ---------------------------------------------------------------

// An ls -R on its way through the tree: the path of each folder as lines
// show it, and what is printed or gathered.
struct ListWalk {
    const CliOptions* o;
    std::vector<std::string> paths;  // the folders entered, the last the one at hand
    std::string next;                // the path of the folder the walk enters next
    std::string json;
    bool skipped;                    // a folder was not listed
};

static std::string SubPath(const VolumeFolder* dir, const std::string& folder, int slot)
{
    return (folder == "/" ? folder : folder + "/") + ToHostText(ShownName(ReadDirEntry(dir, slot)));
}

static bool IsListedFolder(const DirEntry& e)
{
    return IsUserEntry(e) && (e.attribute & kAttrDirectory);
}

// Each folder: a heading, the rows, the status line; its folders follow it.
static void PrintFolder(const VolumeFolder* folder, int depth, void* context)
{
    ListWalk* walk = static_cast<ListWalk*>(context);
    if (depth > 0) walk->paths.push_back(walk->next);
    std::printf("%s%s:\n", depth == 0 ? "" : "\n", walk->paths.back().c_str());
    PrintRows(folder, *walk->o, ShownSlots(folder));
}

static void NoteEntry(const VolumeFolder* folder, int slot, int, void* context)
{
    ListWalk* walk = static_cast<ListWalk*>(context);
    walk->next = SubPath(folder, walk->paths.back(), slot);
    if (walk->o->json) {
        // A folder's entry carries its own "entries", which the walk fills in.
        if (walk->json.back() != '[') walk->json += ",";
        std::string entry = JsonEntry(folder, slot);
        if (IsListedFolder(ReadDirEntry(folder, slot))) {
            entry.pop_back();
            entry += ",\"entries\":[";
        }
        walk->json += entry;
    }
}

static void JsonFolder(const VolumeFolder*, int depth, void* context)
{
    ListWalk* walk = static_cast<ListWalk*>(context);
    if (depth > 0) walk->paths.push_back(walk->next);
}

static void LeaveFolder(const VolumeFolder*, int depth, void* context)
{
    ListWalk* walk = static_cast<ListWalk*>(context);
    if (walk->o->json && depth > 0) walk->json += "]}";
    if (depth > 0) walk->paths.pop_back();
}

static void NotListed(const VolumeFolder*, int, VolumeResult why, void* context)
{
    ListWalk* walk = static_cast<ListWalk*>(context);
    if (walk->o->json) walk->json += "]}";
    if (why == kVolumeOk) return;  // no data cluster: a folder that holds nothing
    const char* words = why == kVolumeTooDeep    ? "folders nested too deep"
                        : why == kVolumeImageBad ? "a folder inside itself (a damaged image)"
                                                 : "the folder cannot be read";
    std::fprintf(stderr, "zobrel-cli: %s: %s, not listed\n", walk->next.c_str(), words);
    walk->skipped = true;
}

// ls -R of the current folder, shown as path. Exit code.
static int ListTree(VolumeFolder* dir, const CliOptions& o, const std::string& path)
{
    ListWalk walk{&o, {path}, "", "[", false};
    TreeVisit visit;
    visit.entered = o.json ? JsonFolder : PrintFolder;
    visit.entry = NoteEntry;
    visit.left = LeaveFolder;
    visit.skipped = NotListed;
    visit.context = &walk;
    if (WalkFolderTree(dir->volume, dir->firstCluster, visit) == kVolumeNoMemory) {
        std::fprintf(stderr, "zobrel-cli: %s: %s\n", path.c_str(), ResultMessage(kVolumeNoMemory));
        return kExitFailed;
    }
    if (o.json)
        std::fputs(("{\"directory\":" + JsonHostString(path) + ",\"entries\":" + walk.json + "]" + JsonCounts(dir)).c_str(),
                   stdout);
    return walk.skipped ? kExitFailed : kExitOk;
}

int ListCommand(VolumeFolder* dir, const CliOptions& o)
{
    std::string shownPath;
    int rc = OpenAndEnter(dir, o, &shownPath, false);
    if (rc != kExitOk) return rc;
    std::vector<int> slots;
    if (!o.operands.empty()) {
        // A folder operand is listed; a file operand lists its own row, a
        // pattern the rows it matches.
        std::vector<int> matched;
        if (ResolveOperands(dir, o.operands[0], dir->firstCluster, &matched) != kExitOk) return kExitFailed;
        int slot = IsPattern(o.operands[0]) ? -1 : matched[0];
        if (IsPattern(o.operands[0])) {
            if (o.recursive) {
                std::fprintf(stderr, "zobrel-cli: %s: ls -R lists folders, not a pattern\n", o.operands[0].c_str());
                return kExitFailed;
            }
            slots = matched;
        }
        DirEntry e = ReadDirEntry(dir, slot);
        if (slot >= 0 && (e.attribute & kAttrDirectory) && EnterDirectory(dir, slot) != kVolumeOk) {
            std::fprintf(stderr, "zobrel-cli: %s: the folder cannot be entered\n", o.operands[0].c_str());
            return kExitFailed;
        }
        if (slot >= 0 && !(e.attribute & kAttrDirectory)) slots.push_back(slot);
        shownPath = CurrentFolderPath(dir);
    }
    if (o.recursive && slots.empty()) return ListTree(dir, o, shownPath);
    if (slots.empty()) slots = ShownSlots(dir);
    if (o.json) {
        std::string out = "{\"directory\":" + JsonHostString(shownPath) + ",\"label\":" + LabelJson(dir) + ",\"entries\":[";
        for (size_t i = 0; i < slots.size(); ++i) out += (i == 0 ? "" : ",") + JsonEntry(dir, slots[i]);
        out += "]" + JsonCounts(dir);
        std::fputs(out.c_str(), stdout);
    } else {
        PrintRows(dir, o, slots);
    }
    return kExitOk;
}

// The volume serial number as DOS shows it (1A2B-3C4D); empty when the boot
// sector holds none.
static std::string SerialText(Volume* vol)
{
    uint32_t serial = 0;
    if (ReadBootSerial(vol, &serial) != 0) return "";
    char text[16];
    std::snprintf(text, sizeof text, "%04X-%04X", static_cast<unsigned>(serial >> 16), static_cast<unsigned>(serial & 0xFFFF));
    return text;
}

int InfoCommand(VolumeFolder* dir, const CliOptions& o)
{
    std::string shownPath;
    int rc = OpenAndEnter(dir, o, &shownPath, false);
    if (rc != kExitOk) return rc;
    long fileSize = 0;
    if (std::fseek(dir->volume->image.handle, 0, SEEK_END) == 0) fileSize = std::ftell(dir->volume->image.handle);
    DirectoryCountValues counts = DirectoryCounts(dir);
    std::string serial = SerialText(dir->volume);
    // The layout the core reads and writes the volume by, and where it came from.
    const VolumeGeometry& g = dir->volume->geometry;
    const StandardGeometry* standard = StandardGeometryOf(g);
    std::string diskette = standard != nullptr ? standard->name : "no standard diskette";
    static const char* const kFrom[] = {"boot sector", "media byte", "container", "--geometry"};
    const char* from = kFrom[dir->volume->geometrySource];
    const char* container = ImageContainerName(&dir->volume->image);
    bool records = ImageContainerKind(&dir->volume->image) == kContainerRecords;
    int tracks = g.heads * g.sectorsPerTrack;
    int cylinders = tracks > 0 ? g.totalSectors / tracks : 0;
    if (o.json) {
        std::printf("{\"image\":%s,\"label\":%s,\"serial\":%s,\"bytes\":%ld,\"records\":%d,\"free\":%ld,\"total\":%ld,\"files\":%ld,\"directories\":%ld,"
                    "\"bytes_per_sector\":%d,\"sectors_per_cluster\":%d,\"sectors\":%d,\"root_entries\":%d,"
                    "\"cylinders\":%d,\"heads\":%d,\"sectors_per_track\":%d,\"diskette\":%s,\"geometry_from\":%s,"
                    "\"container\":%s}\n",
                    JsonHostString(o.image).c_str(), LabelJson(dir).c_str(),
                    serial.empty() ? "null" : JsonString(serial).c_str(), fileSize, dir->volume->image.NextRecordIndex,
                    static_cast<long>(counts.freeBytes), static_cast<long>(counts.totalBytes),
                    static_cast<long>(counts.files), static_cast<long>(counts.directories), g.bytesPerSector,
                    g.sectorsPerCluster, g.totalSectors, g.rootEntries, cylinders, g.heads, g.sectorsPerTrack,
                    standard != nullptr ? JsonString(standard->name).c_str() : "null", JsonString(from).c_str(),
                    JsonString(container).c_str());
    } else {
        std::printf("Image:        %s\n", o.image.c_str());
        std::string label;
        std::printf("Label:        %s\n", ShownVolumeLabel(dir, &label) == 0 ? EscapedText(ToHostText(label)).c_str() : "(none)");
        std::printf("Serial:       %s\n", serial.empty() ? "(none)" : serial.c_str());
        std::printf("File size:    %ld bytes\n", fileSize);
        std::printf("Container:    %s\n", container);
        if (records)
            std::printf("Records:      %d of %d sectors\n", dir->volume->image.NextRecordIndex, g.totalUnits);
        std::printf("Diskette:     %s (from the %s)\n", diskette.c_str(), from);
        std::printf("Free:         %ld bytes\n", static_cast<long>(counts.freeBytes));
        std::printf("Total:        %ld bytes\n", static_cast<long>(counts.totalBytes));
        std::printf("Root:         %ld files, %ld folders\n", static_cast<long>(counts.files),
                    static_cast<long>(counts.directories));
        std::printf("Geometry:     %d cylinders, %d heads, %d sectors a track; %d bytes a sector, %d sectors a "
                    "cluster, %d sectors, %d root entries\n",
                    cylinders, g.heads, g.sectorsPerTrack, g.bytesPerSector,
                    g.sectorsPerCluster, g.totalSectors, g.rootEntries);
    }
    return kExitOk;
}

// ---- cat ---------------------------------------------------------------------

// A folder or the label named where cat wants a file.
static TargetCheck CheckCatFile(VolumeFolder*, const CliOptions& o, const std::vector<Target>&, bool, Target* t, void*)
{
    if (t->slot >= 0 && !(t->entry.attribute & (kAttrDirectory | kAttrVolumeLabel))) return kTake;
    std::fprintf(stderr, "zobrel-cli: %s: %s\n", EscapedText(o.operands[t->operand]).c_str(),
                 t->slot >= 0 && (t->entry.attribute & kAttrVolumeLabel) ? "the volume label, not a file"
                                                                          : "a folder, not a file");
    return kRefuse;
}

// What cat writes: the files' bytes, and the first file not read whole.
struct CatBytes {
    bool shownNames;  // lines name a file by its shown path, not as named
    std::vector<uint8_t> bytes;
    std::string unread;
};

static TargetActed ReadCatFile(VolumeFolder* dir, const CliOptions&, const Target& t, size_t, void* context)
{
    CatBytes* out = static_cast<CatBytes*>(context);
    std::vector<uint8_t> file;
    if (ReadEntryBytes(dir->volume, t.entry, &file) != 0 && out->unread.empty())
        out->unread = out->shownNames ? t.shown : t.named;
    out->bytes.insert(out->bytes.end(), file.begin(), file.end());
    return kActedOk;
}

int WriteFilesOut(VolumeFolder* dir, const CliOptions& o, const std::vector<Target>& files, bool shownNames)
{
    CatBytes out{shownNames, {}, ""};
    ForEachTarget(dir, o, files, ReadCatFile, &out);
    // The image is let go before the bytes go out to a reader that may be slow.
    CloseImage(dir->volume);
#ifdef _WIN32
    // The bytes as they are: in text mode each LF would go out as CR LF.
    _setmode(_fileno(stdout), _O_BINARY);
#endif
    if (!out.bytes.empty() && std::fwrite(out.bytes.data(), 1, out.bytes.size(), stdout) != out.bytes.size())
        return kExitFailed;
    if (!out.unread.empty()) {
        std::fprintf(stderr, "zobrel-cli: %s: the file cannot be read whole\n", EscapedText(out.unread).c_str());
        return kExitFailed;
    }
    return kExitOk;
}

// cat PATH...: the files one after the other, as cat of several files;
// a pattern stands for the files it matches. Every path is found first: one
// that names no file refuses the command and nothing is written.
int CatCommand(VolumeFolder* dir, const CliOptions& o)
{
    int rc = OpenRoot(dir, o, false);
    if (rc != kExitOk) return rc;
    OperandRules rules;
    rules.base = 0;
    rules.nothingTaken = "file";
    rules.check = CheckCatFile;
    std::vector<Target> files;
    if (!CollectTargets(dir, o, o.operands.size(), rules, &files)) return kExitFailed;
    return WriteFilesOut(dir, o, files, false);
}
