// Jar reading with libarchive: one pass over the entries, keeping their names and the
// manifest's text.
#include "tools/pack/jar_file.h"

#include <archive.h>
#include <archive_entry.h>

#include <memory>
#include <stdexcept>

namespace tavrel {
namespace {

// read_jar walks the zip, collects the entry names and passes the manifest's text to
// parse_manifest, which rebuilds the logical lines before it splits them into names and values.
// holds_class then answers from the collected names alone, without opening the jar again. The
// helpers share no state, and a libarchive failure becomes an exception that names the jar.
constexpr std::string_view manifest_entry = "META-INF/MANIFEST.MF";
// A manifest is a few kilobytes; a bound keeps a hostile jar from filling memory.
constexpr std::size_t largest_manifest = 16 * 1024 * 1024;

struct ArchiveCloser {
    void operator()(archive* handle) const { archive_read_free(handle); }
};

std::string error_text(archive* handle)
{
    // libarchive returns null when it has recorded no error text, and a std::string must not be
    // built from null.
    const char* text = archive_error_string(handle);
    return text != nullptr ? text : "not a zip file";
}

// Folds ASCII letters only, so the result does not depend on the locale.
std::string lower(std::string_view text)
{
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return out;
}

std::string trimmed(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r'))
        text.remove_suffix(1);
    return std::string(text);
}

// The main section's logical lines: up to the first empty line, continuations joined.
std::vector<std::string> main_section_lines(std::string_view text)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    // For example "Class-Path: a.jar b\r\n .jar\r\n" gives the single line "Class-Path: a.jar
    // b.jar".
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos)
            end = text.size();
        std::string_view line = text.substr(start, end - start);
        // After a last line without a newline this is one past the size, which ends the loop.
        start = end + 1;
        if (line.ends_with('\r'))
            line.remove_suffix(1);
        // The sections after the empty line describe single entries; a Main-Class there must not
        // count.
        if (line.empty())
            break;
        // Just the one leading blank is dropped. A second one belongs to the value and may
        // separate two Class-Path entries.
        if (line.front() == ' ' && !lines.empty())
            lines.back() += line.substr(1);
        else
            lines.emplace_back(line);
    }
    return lines;
}

}  // namespace

JarManifest parse_manifest(std::string_view text)
{
    JarManifest manifest;
    for (const std::string& line : main_section_lines(text)) {
        std::size_t colon = line.find(':');
        if (colon == std::string::npos)
            continue;
        std::string name = lower(line.substr(0, colon));
        std::string value = trimmed(std::string_view(line).substr(colon + 1));
        // An empty Main-Class leaves the value unset. When the attribute is repeated the last
        // non-empty one wins, while repeated Class-Path lines add up.
        if (name == "main-class" && !value.empty()) {
            manifest.main_class = value;
        } else if (name == "class-path") {
            std::size_t at = 0;
            while (at < value.size()) {
                std::size_t blank = value.find_first_of(" \t", at);
                if (blank == std::string::npos)
                    blank = value.size();
                // Two blanks in a row give a zero-length piece, which is skipped: "a.jar  b.jar"
                // yields two entries, not three.
                if (blank > at)
                    manifest.class_path.push_back(value.substr(at, blank - at));
                at = blank + 1;
            }
        }
    }
    return manifest;
}

JarContents read_jar(const std::filesystem::path& path)
{
    std::unique_ptr<archive, ArchiveCloser> reader(archive_read_new());
    if (!reader)
        throw std::runtime_error("out of memory reading " + path.string());
    archive_read_support_format_zip(reader.get());
    if (archive_read_open_filename(reader.get(), path.c_str(), 64 * 1024) != ARCHIVE_OK)
        throw std::runtime_error("cannot read the jar " + path.string() + ": " +
                                 error_text(reader.get()));
    JarContents contents;
    archive_entry* entry = nullptr;
    int status = ARCHIVE_OK;
    while ((status = archive_read_next_header(reader.get(), &entry)) == ARCHIVE_OK) {
        const char* name = archive_entry_pathname(entry);
        if (name == nullptr)
            continue;
        contents.entries.insert(name);
        // The right side is a string_view, so this compares text, not pointers, and it does so
        // with regard to case.
        if (name != manifest_entry)
            continue;
        std::string text;
        char buffer[16384];
        la_ssize_t got = 0;
        while ((got = archive_read_data(reader.get(), buffer, sizeof buffer)) > 0) {
            text.append(buffer, static_cast<std::size_t>(got));
            // Checked after each append, so the text passes the bound by at most one buffer before
            // the read is given up.
            if (text.size() > largest_manifest)
                throw std::runtime_error("the jar " + path.string() + " has an oversized manifest");
        }
        if (got < 0)
            throw std::runtime_error("cannot read the manifest of " + path.string() + ": " +
                                     error_text(reader.get()));
        contents.manifest = parse_manifest(text);
    }
    // The loop ends on the first status other than ARCHIVE_OK, so even a libarchive warning on a
    // header rejects the jar; only a clear end of archive is accepted.
    if (status != ARCHIVE_EOF)
        throw std::runtime_error("cannot read the jar " + path.string() + ": " +
                                 error_text(reader.get()));
    return contents;
}

bool holds_class(const JarContents& contents, std::string_view dotted_name)
{
    std::string file(dotted_name);
    for (char& c : file)
        if (c == '.')
            c = '/';
    file += ".class";
    if (contents.entries.contains(file))
        return true;
    // A versioned copy looks like "META-INF/versions/17/org/example/Main.class". The slash before
    // the suffix keeps "Main.class" from matching "OtherMain.class".
    for (const std::string& entry : contents.entries)
        if (entry.starts_with("META-INF/versions/") && entry.ends_with("/" + file))
            return true;
    return false;
}

}  // namespace tavrel
