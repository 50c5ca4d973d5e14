// Jar reading with libarchive: one pass over the entries, keeping their names, the manifest's
// text and what a module descriptor at the top declares.
#include "tools/pack/jar_file.h"

#include <archive.h>
#include <archive_entry.h>

#include <cstdint>
#include <memory>
#include <stdexcept>

namespace tavrel {
namespace {

// Reads a jar in one pass and gathers its entry names, its manifest's main class and class path,
// and the module name and requirements from a top-level descriptor. read_jar drives libarchive and
// hands the bytes of the two special entries, each read under a size limit, to parse_manifest and
// parse_module_descriptor, which work on plain bytes in memory. An unreadable archive or oversized
// entry throws, while a malformed descriptor just gives no module. holds_class then answers from
// the collected names without opening the jar again.
constexpr std::string_view manifest_entry = "META-INF/MANIFEST.MF";
constexpr std::string_view module_entry = "module-info.class";
// A module descriptor is a few hundred bytes; a bound keeps a hostile jar from filling memory.
constexpr std::size_t largest_module_descriptor = 1024 * 1024;
// A manifest is a few kilobytes; a bound keeps a hostile jar from filling memory.
constexpr std::size_t largest_manifest = 16 * 1024 * 1024;

struct ArchiveCloser {
    void operator()(archive* handle) const { archive_read_free(handle); }
};

std::string error_text(archive* handle)
{
    // libarchive gives null when it has recorded no error, hence the fallback text.
    const char* text = archive_error_string(handle);
    return text != nullptr ? text : "not a zip file";
}

// Changes ASCII letters only and ignores the locale. It is used for attribute names, which a
// manifest may write in any case.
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
    // Long manifest lines are wrapped, and a continuation starts with one space, which alone is
    // dropped. "Class-Path: a.jar li" followed by " b.jar" joins to "Class-Path: a.jar lib.jar".
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos)
            end = text.size();
        std::string_view line = text.substr(start, end - start);
        start = end + 1;
        if (line.ends_with('\r'))
            line.remove_suffix(1);
        if (line.empty())
            break;
        // With no line before it to continue, a first line that starts with a space is kept as a
        // line of its own.
        if (line.front() == ' ' && !lines.empty())
            lines.back() += line.substr(1);
        else
            lines.emplace_back(line);
    }
    return lines;
}

// Reads a class file's big-endian fields; a read past the end marks the reader failed.
struct ClassReader {
    std::string_view bytes;
    // Never passes bytes.size(), so the subtraction in the bounds checks cannot wrap around.
    std::size_t at = 0;
    // Stays set once set. Later reads then return 0 and move nothing, so callers can read several
    // fields and check once.
    bool failed = false;

    std::uint32_t read(std::size_t width)
    {
        if (failed || bytes.size() - at < width) {
            failed = true;
            return 0;
        }
        // Bytes 01 2C give 1 * 256 + 44 = 300. The unsigned char cast keeps bytes from 0x80 up
        // from being sign-extended into the higher bits.
        std::uint32_t value = 0;
        for (std::size_t i = 0; i < width; ++i)
            value = value << 8 | static_cast<unsigned char>(bytes[at++]);
        return value;
    }
    void skip(std::size_t width)
    {
        // A width taken from the file can be close to 4 GiB, so it is compared with what is left,
        // not added to `at` first.
        if (failed || bytes.size() - at < width)
            failed = true;
        else
            at += width;
    }
};

// The current entry's bytes, at most `limit` of them.
std::string entry_text(archive* reader, const std::filesystem::path& path, std::size_t limit,
                       const char* what)
{
    std::string text;
    char buffer[16384];
    la_ssize_t got = 0;
    while ((got = archive_read_data(reader, buffer, sizeof buffer)) > 0) {
        text.append(buffer, static_cast<std::size_t>(got));
        // Checked after each append, so the text can exceed the limit by at most one buffer before
        // this throws.
        if (text.size() > limit)
            throw std::runtime_error("the jar " + path.string() + " has an oversized " + what);
    }
    if (got < 0)
        throw std::runtime_error(std::string("cannot read the ") + what + " of " + path.string() +
                                 ": " + error_text(reader));
    return text;
}

}  // namespace

std::optional<ModuleDescriptor> parse_module_descriptor(std::string_view class_file)
{
    ClassReader in{class_file};
    // Input shorter than four bytes reads as 0 and is turned away here too.
    if (in.read(4) != 0xCAFEBABE)
        return std::nullopt;
    in.skip(4);  // minor and major version
    // One more than the highest index, since slot 0 is not used. Two bytes cap it at 65535, which
    // bounds both vectors.
    const std::uint32_t count = in.read(2);
    // The constant pool: the UTF-8 texts by index, and which index names which module.
    std::vector<std::string_view> texts(count);
    // A Module entry may come before the text it points to, so only the index is stored here and
    // module_name resolves it after the loop. 0 means the slot is no Module entry.
    std::vector<std::uint32_t> module_names(count, 0);
    for (std::uint32_t index = 1; index < count && !in.failed; ++index) {
        switch (in.read(1)) {
        case 1: {  // Utf8 (a module name is plain ASCII in practice; the bytes are kept)
            std::uint32_t length = in.read(2);
            // If the length runs past the end, the text stays empty and the skip below marks the
            // reader failed.
            if (!in.failed && in.bytes.size() - in.at >= length)
                texts[index] = in.bytes.substr(in.at, length);
            in.skip(length);
            break;
        }
        case 19: module_names[index] = in.read(2); break;  // Module
        case 7: case 8: case 16: case 20: in.skip(2); break;
        case 15: in.skip(3); break;
        case 3: case 4: case 9: case 10: case 11: case 12: case 17: case 18: in.skip(4); break;
        // Together with the loop's own step, a long at index 5 puts the next entry at index 7.
        case 5: case 6: in.skip(8); ++index; break;  // a long or double takes two slots
        // The size of an unknown entry is unknown, so the position of everything after it would be
        // lost.
        default: return std::nullopt;
        }
    }
    // Follows two links: if index 6 is a Module entry holding 7, the name is texts[7]. Both
    // indexes come from the file and are checked before use. The result is a copy, because the
    // views point into the caller's bytes.
    auto module_name = [&](std::uint32_t index) -> std::optional<std::string> {
        if (index == 0 || index >= count || module_names[index] == 0 ||
            module_names[index] >= count || texts[module_names[index]].empty())
            return std::nullopt;
        return std::string(texts[module_names[index]]);
    };
    in.skip(6);  // access flags, this class, super class
    // A module descriptor has no interfaces, fields or methods.
    if (in.read(2) != 0 || in.read(2) != 0 || in.read(2) != 0)
        return std::nullopt;
    const std::uint32_t attributes = in.read(2);
    for (std::uint32_t i = 0; i < attributes && !in.failed; ++i) {
        const std::uint32_t name = in.read(2);
        const std::uint32_t length = in.read(4);
        // Other attributes are passed over by their stated length, so their layout need not be
        // known.
        if (name >= count || texts[name] != "Module") {
            in.skip(length);
            continue;
        }
        ModuleDescriptor descriptor;
        std::optional<std::string> own = module_name(in.read(2));
        in.skip(4);  // flags, version
        const std::uint32_t requires_count = in.read(2);
        for (std::uint32_t r = 0; r < requires_count && !in.failed; ++r) {
            std::optional<std::string> required = module_name(in.read(2));
            in.skip(4);  // flags, version
            // One unresolved requirement rejects the whole descriptor, so a caller never gets a
            // partial list.
            if (!required)
                return std::nullopt;
            descriptor.requires_modules.push_back(*required);
        }
        // The rest of the attribute is left unread, as the name and the requirements come first in
        // it.
        if (in.failed || !own)
            return std::nullopt;
        descriptor.name = *own;
        return descriptor;
    }
    return std::nullopt;
}

JarManifest parse_manifest(std::string_view text)
{
    JarManifest manifest;
    for (const std::string& line : main_section_lines(text)) {
        // Only the first colon separates, so a value may hold more of them, as a file: URL does.
        std::size_t colon = line.find(':');
        if (colon == std::string::npos)
            continue;
        std::string name = lower(line.substr(0, colon));
        std::string value = trimmed(std::string_view(line).substr(colon + 1));
        // A later non-empty Main-Class replaces an earlier one, while the entries of repeated
        // Class-Path lines add up.
        if (name == "main-class" && !value.empty()) {
            manifest.main_class = value;
        } else if (name == "class-path") {
            std::size_t at = 0;
            while (at < value.size()) {
                std::size_t blank = value.find_first_of(" \t", at);
                if (blank == std::string::npos)
                    blank = value.size();
                // Runs of blanks give no empty entries. In "a.jar  b.jar" the first name ends at
                // 5, the second blank at 6 adds nothing, and the next name starts at 7.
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
    // Only zip support is switched on, so libarchive does not accept other archive formats as
    // jars.
    archive_read_support_format_zip(reader.get());
    if (archive_read_open_filename(reader.get(), path.c_str(), 64 * 1024) != ARCHIVE_OK)
        throw std::runtime_error("cannot read the jar " + path.string() + ": " +
                                 error_text(reader.get()));
    JarContents contents;
    archive_entry* entry = nullptr;
    int status = ARCHIVE_OK;
    // Any status but ARCHIVE_OK ends the loop, warnings included, and the check after it accepts
    // only the end of the archive. A jar cut short therefore throws instead of giving a partial
    // list.
    while ((status = archive_read_next_header(reader.get(), &entry)) == ARCHIVE_OK) {
        const char* name = archive_entry_pathname(entry);
        if (name == nullptr)
            continue;
        contents.entries.insert(name);
        // The data must be read now, because moving to the next header gives up the current
        // entry's bytes. If a name occurs twice, the last entry wins.
        if (name == manifest_entry)
            contents.manifest = parse_manifest(
                entry_text(reader.get(), path, largest_manifest, "manifest"));
        else if (name == module_entry)
            contents.module = parse_module_descriptor(
                entry_text(reader.get(), path, largest_module_descriptor, "module descriptor"));
    }
    if (status != ARCHIVE_EOF)
        throw std::runtime_error("cannot read the jar " + path.string() + ": " +
                                 error_text(reader.get()));
    return contents;
}

bool holds_class(const JarContents& contents, std::string_view dotted_name)
{
    // "a.b.C" becomes "a/b/C.class", the form in which entries are stored.
    std::string file(dotted_name);
    for (char& c : file)
        if (c == '.')
            c = '/';
    file += ".class";
    if (contents.entries.contains(file))
        return true;
    // A multi-release jar may hold the class only as, say, META-INF/versions/11/a/b/C.class. The
    // slash put before the name keeps "xa/b/C.class" from matching, and any version number counts.
    for (const std::string& entry : contents.entries)
        if (entry.starts_with("META-INF/versions/") && entry.ends_with("/" + file))
            return true;
    return false;
}

}  // namespace tavrel
