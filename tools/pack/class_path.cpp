// Class-path completion. Jars are compared by their canonical paths, so that a jar reached
// both through a folder of links and through a manifest is carried once.
#include "tools/pack/class_path.h"

#include <algorithm>
#include <cstdio>
#include <set>
#include <stdexcept>
#include <system_error>

#include "tools/pack/jar_file.h"

namespace tavrel {
namespace {

namespace fs = std::filesystem;

void warn(const std::string& line)
{
    std::fprintf(stderr, "tavrel-pack: warning: %s\n", line.c_str());
}

// Gives 0 to 15 for a hex digit of either case and -1 for anything else, which unescaped uses to
// tell a real escape from a stray percent sign.
int hex_value(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Decodes in one pass and never rescans its output: "a%20b" gives "a b" (2 * 16 + 0 = 32, a
// space), while "%2520" gives "%20". A "%" without two hex digits after it is kept as it stands.
std::string unescaped(const std::string& text)
{
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // The bound is tested first, so both digits exist before they are read; in "100%" the last
        // character fails it and is copied.
        if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
            out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

// The *.jar files of a folder in name order, links that lead nowhere skipped with a warning.
std::vector<fs::path> folder_jars(const fs::path& folder)
{
    std::vector<fs::path> jars;
    std::error_code error;
    // A folder that cannot be opened sets the error and yields an empty range, so the loop is
    // skipped and the check after it throws.
    for (const fs::directory_entry& entry : fs::directory_iterator(folder, error)) {
        if (entry.path().extension() != ".jar")
            continue;
        std::error_code ignored;
        // The test follows links, so a listed name whose target is gone counts as not existing.
        if (!fs::exists(entry.path(), ignored)) {
            warn("skipping " + entry.path().string() + ": a link to nothing");
            continue;
        }
        // A folder whose name ends in ".jar" is left out here without a warning.
        if (fs::is_regular_file(entry.path(), ignored))
            jars.push_back(entry.path());
    }
    if (error)
        throw std::runtime_error("cannot list the folder " + folder.string() + ": " +
                                 error.message());
    // Directory iteration has no defined order; sorting keeps the class path the same from run to
    // run.
    std::sort(jars.begin(), jars.end());
    return jars;
}

// One object serves a whole complete_class_path call, so a jar is recognised across different
// --jar values as well as across manifests.
struct Completion {
    std::vector<fs::path> jars;
    std::set<fs::path> seen;

    // Adds `jar` and then, depth first, the jars its manifest names.
    void add(const fs::path& jar)
    {
        std::error_code error;
        fs::path canonical = fs::canonical(jar, error);
        // A path that cannot be resolved still gets a stable key; a file that is really missing
        // then fails in read_jar.
        if (error)
            canonical = fs::absolute(jar).lexically_normal();
        // The key is recorded before the manifest is followed, so jars that name each other end
        // the recursion: a naming b and b naming a gives a, b.
        if (!seen.insert(canonical).second)
            return;
        // The jar goes in before the ones it names, under the path it was reached by, not its
        // canonical one. If a names b and c, and b names d, the result is a, b, d, c.
        jars.push_back(jar);
        for (const std::string& entry : read_jar(jar).manifest.class_path) {
            fs::path file = class_path_entry_file(jar, entry);
            if (file.empty())
                continue;
            std::error_code missing;
            if (!fs::is_regular_file(file, missing)) {
                warn(jar.string() + " names " + entry + " in its Class-Path, but " +
                     file.string() + (fs::is_directory(file, missing)
                                          ? " is a folder (give it with --class-dir)"
                                          : " does not exist; it is not carried"));
                continue;
            }
            add(file);
        }
    }
};

}  // namespace

fs::path class_path_entry_file(const fs::path& jar, const std::string& entry)
{
    std::string text = entry;
    if (text.starts_with("file:")) {
        text = text.substr(5);
        if (text.starts_with("//"))  // file://host/path: only the local host is a file
            text = text.starts_with("///") ? text.substr(2) : "";
    } else if (text.find("://") != std::string::npos || text.starts_with("jar:") ||
               text.starts_with("http:") || text.starts_with("https:")) {
        return {};
    }
    if (text.empty())
        return {};
    // Escapes are decoded only after the scheme tests, so an escaped colon or slash cannot turn a
    // file name into a URL.
    fs::path path(unescaped(text));
    if (path.is_relative())
        path = jar.parent_path() / path;
    // The path is tidied by its text alone, without looking at the disk: "../b.jar" in
    // /app/lib/a.jar gives /app/b.jar.
    return path.lexically_normal();
}

std::vector<fs::path> complete_class_path(const std::vector<fs::path>& given)
{
    Completion completion;
    for (const fs::path& path : given) {
        std::error_code error;
        // The overload with an error code does not throw for a missing path, which leaves the
        // choice of message to the branches below.
        fs::file_status status = fs::status(path, error);
        if (fs::is_directory(status)) {
            std::vector<fs::path> jars = folder_jars(path);
            if (jars.empty())
                throw std::runtime_error("--jar " + path.string() + " is a folder without jars");
            for (const fs::path& jar : jars)
                completion.add(jar);
        } else if (fs::is_regular_file(status)) {
            completion.add(path);
        } else if (fs::exists(status)) {
            throw std::runtime_error("the jar " + path.string() + " is not a regular file");
        } else {
            throw std::runtime_error("the jar " + path.string() + " does not exist");
        }
    }
    return completion.jars;
}

}  // namespace tavrel
