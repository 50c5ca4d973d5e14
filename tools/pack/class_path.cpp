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

// A Class-Path entry that names no jar: its jar, the entry as written and the file it names.
struct Missing {
    fs::path jar;
    std::string entry;
    fs::path file;
};

// The name a jar has without a "-debian" ending or a version ("jackson-core-2.14.1.jar" and
// "jackson-core-debian.jar" are both "jackson-core"): Debian installs a jar under its plain name
// with links of its versioned one, and applications name either.
std::string jar_root(std::string stem)
{
    if (stem.ends_with("-debian"))
        stem.resize(stem.size() - 7);
    for (std::size_t dash = stem.find('-'); dash != std::string::npos; dash = stem.find('-', dash + 1))
        if (dash + 1 < stem.size() && stem[dash + 1] >= '0' && stem[dash + 1] <= '9')
            return stem.substr(0, dash);
    return stem;
}

// The jars in the folder of `missing` that are the same jar under another name.
std::vector<fs::path> other_names(const fs::path& missing)
{
    std::vector<fs::path> found;
    const std::string root = jar_root(missing.stem().string());
    std::error_code error;
    for (const fs::directory_entry& entry : fs::directory_iterator(missing.parent_path(), error)) {
        const fs::path& path = entry.path();
        std::error_code ignored;
        if (path.extension() != ".jar" || path == missing || !fs::is_regular_file(path, ignored))
            continue;
        if (jar_root(path.stem().string()) == root)
            found.push_back(path);
    }
    std::sort(found.begin(), found.end());
    return found;
}

// A folder of the system's (/usr/share, /opt): no bundle copies one whole.
bool system_folder(const fs::path& folder)
{
    std::error_code error;
    fs::path real = fs::weakly_canonical(folder, error);
    if (error)
        real = folder.lexically_normal();
    std::size_t depth = 0;
    for (const fs::path& part : real.relative_path())
        depth += part.empty() ? 0 : 1;
    return depth <= 2;
}

constexpr std::size_t named_in_summary = 3;

struct Completion {
    std::vector<fs::path> jars;
    std::set<fs::path> seen;
    std::vector<Missing> missing;

    // Adds `jar` and then, depth first, the jars its manifest names.
    void add(const fs::path& jar)
    {
        std::error_code error;
        fs::path canonical = fs::canonical(jar, error);
        if (error)
            canonical = fs::absolute(jar).lexically_normal();
        if (!seen.insert(canonical).second)
            return;
        jars.push_back(jar);
        for (const std::string& entry : read_jar(jar).manifest.class_path) {
            fs::path file = class_path_entry_file(jar, entry);
            if (file.empty())
                continue;
            std::error_code missing_error;
            if (fs::is_directory(file, missing_error)) {
                warn(jar.string() + " names " + entry + " in its Class-Path, but " + file.string() +
                     (system_folder(file)
                          ? " is a folder of the system, which a bundle does not copy; it is left "
                            "out (put what the application needs from it in a folder of its own, "
                            "and give that with --class-dir)"
                          : " is a folder (give it with --class-dir)"));
                continue;
            }
            if (!fs::is_regular_file(file, missing_error)) {
                missing.push_back({jar, entry, file});
                continue;
            }
            add(file);
        }
    }

    // Whether the class path carries the jar `absent` names under another of its names, from
    // any folder (PDFsam's jar names lib/commons-lang3-debian.jar beside itself, where its
    // folder of links holds commons-lang3.jar).
    bool carried_as(const fs::path& absent) const
    {
        const std::string root = jar_root(absent.stem().string());
        return std::any_of(jars.begin(), jars.end(), [&](const fs::path& jar) {
            return jar_root(jar.stem().string()) == root;
        });
    }

    // One line for each jar whose Class-Path names jars that do not exist: how many, and the
    // first few. An entry whose jar the class path carries under another name (Debian's
    // versioned or "-debian" names) is no loss and goes unsaid; one found beside the missing
    // name under another name but not carried is named with it.
    void warn_missing() const
    {
        std::vector<fs::path> order;
        for (const Missing& miss : missing)
            if (std::find(order.begin(), order.end(), miss.jar) == order.end())
                order.push_back(miss.jar);
        for (const fs::path& jar : order) {
            std::vector<std::string> named;
            for (const Missing& miss : missing) {
                if (miss.jar != jar)
                    continue;
                if (carried_as(miss.file))
                    continue;
                std::vector<fs::path> others = other_names(miss.file);
                named.push_back(miss.file.string() +
                                (others.empty() ? "" : " (here as " + others.front().string() +
                                                           ": give it with --jar)"));
            }
            if (named.empty())
                continue;
            if (named.size() == 1) {
                warn(jar.string() + " names a jar in its Class-Path that does not exist, " +
                     named.front() + "; it is not carried");
                continue;
            }
            std::string listed;
            for (std::size_t i = 0; i < named.size() && i < named_in_summary; ++i)
                listed += (i == 0 ? "" : ", ") + named[i];
            if (named.size() > named_in_summary)
                listed += " and " + std::to_string(named.size() - named_in_summary) + " more";
            warn(jar.string() + " names " + std::to_string(named.size()) +
                 " jars in its Class-Path that do not exist, which are not carried: " + listed);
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
    completion.warn_missing();
    return completion.jars;
}

}  // namespace tavrel
