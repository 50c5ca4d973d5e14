// Reading and writing the manifest of a published version (format in bundle_manifest.h). The
// reader takes outside input: every number, digest, path and link is checked before it is used,
// and an entry whose parent is not a folder declared before it is refused, so that nothing an
// installation builds from a manifest can lead through a link or out of the bundle.
#include "update_format/bundle_manifest.h"

#include <algorithm>
#include <charconv>
#include <set>

#include "update_format/link_rule.h"

namespace tavrel::update {
namespace {

// The three prefixes carry their own slash, so the name functions at the end of the file only join
// strings.
constexpr std::string_view blobs_folder = "blobs/";
constexpr std::string_view deltas_folder = "deltas/";
constexpr std::string_view manifests_folder = "manifests/";

// Blanks separate fields and line breaks separate lines, so neither may stand bare in a path; '%'
// must be escaped because it starts an escape. Bytes from 0x80 up pass unchanged, which leaves
// UTF-8 names readable. The parameter is unsigned because those bytes would be negative in a
// signed char and would pass the <= 0x20 test.
bool needs_escape(unsigned char c)
{
    return c <= 0x20 || c == 0x7f || c == '%';
}

// Writes each byte that needs it as '%' and two upper-case hex digits: a blank (0x20) gives 0x20
// >> 4 = 2 and 0x20 & 15 = 0, hence "%20". unescaped() reverses this, and its hex_value() takes
// upper case only, so the table here must stay upper case.
std::string escaped(std::string_view text)
{
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        if (needs_escape(c)) {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

// Returns -1 for anything else, lower-case digits included, which unescaped() turns into a
// refusal.
int hex_value(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// The bytes a field stands for; none when an escape is malformed, a byte that must be escaped
// stands bare, or the result holds a NUL (no file name can).
std::optional<std::string> unescaped(std::string_view field)
{
    std::string out;
    for (std::size_t i = 0; i < field.size(); ++i) {
        const auto c = static_cast<unsigned char>(field[i]);
        if (c != '%') {
            if (needs_escape(c))
                return std::nullopt;
            out += static_cast<char>(c);
            continue;
        }
        // Both digits must lie within the field: in "a%4" the '%' is at 1 and 1 + 2 reaches the
        // size 3, so it is refused before the reads below could run past the end.
        if (i + 2 >= field.size())
            return std::nullopt;
        const int high = hex_value(field[i + 1]);
        const int low = hex_value(field[i + 2]);
        if (high < 0 || low < 0 || (high == 0 && low == 0))
            return std::nullopt;
        out += static_cast<char>(high * 16 + low);
        // Skips the two digits; the loop's own step then passes the last of them.
        i += 2;
    }
    return out;
}

std::optional<std::uint64_t> number(std::string_view field)
{
    std::uint64_t value = 0;
    // Plain decimal: no sign, no leading zero but in "0" itself.
    if (field.empty() || (field.size() > 1 && field.front() == '0'))
        return std::nullopt;
    const auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), value);
    // A value beyond 64 bits comes back as an error, and a field such as "12x" stops before its
    // end; both are refused rather than cut short.
    if (error != std::errc() || end != field.data() + field.size())
        return std::nullopt;
    return value;
}

// Reads one to four octal digits, so "755" and "0755" both give 7 * 64 + 5 * 8 + 5 = 493. The
// length limit keeps the sum far from overflow, and the last check refuses bits above the nine
// permission bits, as in "1755".
std::optional<unsigned> mode_bits(std::string_view field)
{
    if (field.empty() || field.size() > 4)
        return std::nullopt;
    unsigned value = 0;
    for (char c : field) {
        if (c < '0' || c > '7')
            return std::nullopt;
        value = value * 8 + static_cast<unsigned>(c - '0');
    }
    if (value > 0777)
        return std::nullopt;
    return value;
}

// Gives three digits whatever the value, taken from bits 6, 3 and 0 upwards: 493 becomes "755" and
// 5 becomes "005". Higher bits are not written.
std::string octal(unsigned mode)
{
    std::string text;
    for (int shift = 6; shift >= 0; shift -= 3)
        text += static_cast<char>('0' + ((mode >> shift) & 7));
    return text;
}

// Splits at every single blank, so two blanks in a row or one at the end yield an empty field and
// change the count that Reader::line() tests. There is at least one field even for an empty line,
// which makes f[0] valid there. The views point into the line and own nothing.
std::vector<std::string_view> fields_of(std::string_view line)
{
    std::vector<std::string_view> fields;
    std::size_t start = 0;
    for (;;) {
        const std::size_t blank = line.find(' ', start);
        fields.push_back(line.substr(start, blank == std::string_view::npos ? std::string_view::npos
                                                                            : blank - start));
        if (blank == std::string_view::npos)
            return fields;
        start = blank + 1;
    }
}

// The number of folders above the entry (1 for Contents/x), or none when the path is not a
// plain relative path under Contents.
std::optional<std::size_t> depth_of(std::string_view path)
{
    std::size_t parts = 0;
    std::size_t start = 0;
    for (;;) {
        const std::size_t slash = path.find('/', start);
        const std::string_view part = path.substr(
            start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
        // An empty part covers a leading, doubled or trailing slash as well as an empty path.
        if (part.empty() || part == "." || part == "..")
            return std::nullopt;
        if (parts == 0 && part != "Contents")
            return std::nullopt;
        ++parts;
        // The last part is the entry itself and is not counted: "Contents" gives 0 and
        // "Contents/a/b" gives 2.
        if (slash == std::string_view::npos)
            return parts - 1;
        start = slash + 1;
    }
}

std::string parent_of(std::string_view path)
{
    const std::size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? std::string() : std::string(path.substr(0, slash));
}

// Holds the state of one parse: the entries accepted so far, all their decoded paths, and those
// among them that are folders. The checks on a line depend on the lines before it, so lines must
// be fed in document order. After a problem is returned the state may be half updated, and the
// parse ends there.
struct Reader {
    BundleManifest manifest;
    std::set<std::string, std::less<>> names;
    std::set<std::string, std::less<>> folders;

    // Why the entry's path may not stand, or an empty string; records it when it may.
    std::string place(ManifestEntry& entry, std::string_view field)
    {
        const std::optional<std::string> path = unescaped(field);
        if (!path)
            return "a malformed path";
        // Named in its escaped form, so that the line stays one printable line.
        const std::string shown(field);
        const std::optional<std::size_t> depth = depth_of(*path);
        if (!depth)
            return "a path that is not a plain path under Contents: " + shown;
        // At depth 0 the path is Contents itself, which must be a folder and the first entry. Any
        // deeper entry needs its parent among the folders already read, so a file or link can
        // never serve as a parent.
        if (*depth == 0 ? entry.type != ManifestEntryType::folder || !manifest.entries.empty()
                        : !folders.contains(parent_of(*path)))
            return "an entry whose folder does not stand before it: " + shown;
        if (!names.insert(*path).second)
            return "an entry twice: " + shown;
        if (entry.type == ManifestEntryType::folder)
            folders.insert(*path);
        // The depth tells how many folders the target can climb from where the link stands.
        if (entry.type == ManifestEntryType::link &&
            trust::judge_link(*depth, entry.link_target) != trust::LinkTarget::inside)
            return "a link that points outside the application's folder: " + shown;
        entry.path = *path;
        return {};
    }

    // Handles one line without its line break and returns the problem, or an empty string. The
    // kinds are "d mode path", "f mode size sha256 blob_size path", "l path target" and "p
    // from_sha256 size"; a wrong number of fields falls through to the last branch.
    std::string line(std::string_view text)
    {
        const std::vector<std::string_view> f = fields_of(text);
        ManifestEntry entry;
        if (f[0] == "d" && f.size() == 3) {
            entry.type = ManifestEntryType::folder;
            const std::optional<unsigned> mode = mode_bits(f[1]);
            if (!mode)
                return "a malformed mode";
            entry.mode = *mode;
            if (std::string problem = place(entry, f[2]); !problem.empty())
                return problem;
        } else if (f[0] == "f" && f.size() == 6) {
            entry.type = ManifestEntryType::file;
            const std::optional<unsigned> mode = mode_bits(f[1]);
            const std::optional<std::uint64_t> size = number(f[2]);
            const std::optional<std::uint64_t> blob_size = number(f[4]);
            if (!mode || !size || !blob_size || !is_sha256_hex(f[3]))
                return "a malformed file line";
            entry.mode = *mode;
            entry.size = *size;
            entry.sha256 = f[3];
            entry.blob_size = *blob_size;
            if (std::string problem = place(entry, f[5]); !problem.empty())
                return problem;
        } else if (f[0] == "l" && f.size() == 3) {
            entry.type = ManifestEntryType::link;
            const std::optional<std::string> target = unescaped(f[2]);
            if (!target)
                return "a malformed link target";
            entry.link_target = *target;
            if (std::string problem = place(entry, f[1]); !problem.empty())
                return problem;
        } else if (f[0] == "p" && f.size() == 3) {
            const std::optional<std::uint64_t> size = number(f[2]);
            if (!size || !is_sha256_hex(f[1]))
                return "a malformed delta line";
            // A delta line belongs to the file line above it. Delta lines add no entry, so several
            // may follow one file, while a folder or link in between ends the group.
            if (manifest.entries.empty() || manifest.entries.back().type != ManifestEntryType::file)
                return "a delta that follows no file";
            ManifestEntry& file = manifest.entries.back();
            const bool known = std::any_of(file.deltas.begin(), file.deltas.end(),
                                           [&](const ManifestDelta& d) { return d.from_sha256 == f[1]; });
            if (f[1] == file.sha256 || known)
                return "a delta from the file itself or given twice: " + escaped(file.path);
            file.deltas.push_back({std::string(f[1]), *size});
            // Returns here so that the unused entry is not appended below.
            return {};
        } else {
            return "a line of no known kind";
        }
        manifest.entries.push_back(std::move(entry));
        return {};
    }
};

}  // namespace

// Only lower case passes, so that equal digests are equal strings and can be compared directly, as
// the delta check does.
bool is_sha256_hex(std::string_view text)
{
    return text.size() == 64 && std::all_of(text.begin(), text.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

// Checks the size before any other work, then the first line, then hands each further line to one
// Reader. The first problem ends the parse, so a caller gets either a complete manifest or an
// error, never a partial one.
ManifestParse parse_manifest(std::string_view text)
{
    const auto refused = [](const std::string& why, std::size_t line) {
        return ManifestParse{std::nullopt, "The update's manifest holds " + why + " (line " +
                                               std::to_string(line) + ")."};
    };
    if (text.size() > manifest_max_bytes)
        return {std::nullopt, "The update's manifest is larger than " +
                                  std::to_string(manifest_max_bytes) + " bytes."};
    // Also refuses an empty text, and guarantees that the search for a line break in the loop
    // below always finds one.
    if (!text.ends_with('\n'))
        return {std::nullopt, "The update's manifest does not end with a line break."};
    Reader reader;
    std::size_t number_of_line = 0;
    for (std::size_t start = 0; start < text.size();) {
        const std::size_t end = text.find('\n', start);
        const std::string_view line = text.substr(start, end - start);
        start = end + 1;
        ++number_of_line;
        if (number_of_line == 1) {
            if (line != manifest_first_line)
                return {std::nullopt, "The update's manifest is not one this version reads."};
            continue;
        }
        if (std::string problem = reader.line(line); !problem.empty())
            return refused(problem, number_of_line);
    }
    if (reader.manifest.entries.empty())
        return {std::nullopt, "The update's manifest holds no entries."};
    return {std::move(reader.manifest), {}};
}

// Writes entries in the order given and checks nothing, so the caller must already have folders
// before their contents for parse_manifest() to accept the result.
std::string manifest_text(const BundleManifest& manifest)
{
    std::string text(manifest_first_line);
    text += '\n';
    for (const ManifestEntry& entry : manifest.entries) {
        switch (entry.type) {
        case ManifestEntryType::folder:
            text += "d " + octal(entry.mode) + " " + escaped(entry.path) + "\n";
            break;
        case ManifestEntryType::file:
            text += "f " + octal(entry.mode) + " " + std::to_string(entry.size) + " " + entry.sha256 +
                    " " + std::to_string(entry.blob_size) + " " + escaped(entry.path) + "\n";
            // Must come directly after the file's own line, which is how the reader knows whose
            // deltas they are.
            for (const ManifestDelta& delta : entry.deltas)
                text += "p " + delta.from_sha256 + " " + std::to_string(delta.size) + "\n";
            break;
        case ManifestEntryType::link:
            text += "l " + escaped(entry.path) + " " + escaped(entry.link_target) + "\n";
            break;
        }
    }
    return text;
}

// The name follows from the digest alone, so equal digests share one blob. The digest is inserted
// as given; those taken from a parsed manifest have passed is_sha256_hex() and hold no slash.
std::string blob_name(std::string_view sha256)
{
    return std::string(blobs_folder) + std::string(sha256) + ".zst";
}

// The old content's digest comes first: from "a..." to "b..." gives "deltas/a...-b....zst".
// Swapping the arguments names a different file.
std::string delta_name(std::string_view from_sha256, std::string_view to_sha256)
{
    return std::string(deltas_folder) + std::string(from_sha256) + "-" + std::string(to_sha256) +
           ".zst";
}

std::string manifest_name(std::string_view sha256)
{
    return std::string(manifests_folder) + std::string(sha256) + ".txt";
}

}  // namespace tavrel::update
