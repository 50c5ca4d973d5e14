// A directory is a bundle of ours when its layout, its mark and its launcher all say so; a
// user's folder, a JDK or a folder of jars fails at least one of these. Inputs are compared by
// path components, both as written and resolved, so that neither "a/../b" nor a symbolic link
// into the old bundle hides an input that replacing it would delete.
#include "tools/pack/bundle_mark.h"

#include <algorithm>
#include <iterator>
#include <set>
#include <stdexcept>
#include <system_error>

#include "tools/pack/file_io.h"
#include "update_format/elf_file.h"

namespace tavrel {
namespace {

namespace fs = std::filesystem;

constexpr const char* mark_first_line = "Built by tavrel-pack, which may replace this bundle (--force).";
constexpr const char* mark_list_line =
    "It wrote these paths, and --force replaces the bundle only while it holds no others:";

// Whether `path` is `directory` or lies inside it, component by component.
bool within(const fs::path& path, const fs::path& directory)
{
    auto p = path.begin();
    for (auto d = directory.begin(); d != directory.end(); ++d, ++p) {
        if (d->empty() && std::next(d) == directory.end())
            break;  // a trailing "/" of the directory
        if (p == path.end() || *p != *d)
            return false;
    }
    return true;
}

// A path as written (made absolute) and with its symbolic links resolved.
std::vector<fs::path> spellings(const fs::path& path)
{
    std::vector<fs::path> forms{fs::absolute(path).lexically_normal()};
    std::error_code error;
    fs::path resolved = fs::weakly_canonical(path, error);
    if (!error)
        forms.push_back(resolved);
    return forms;
}

// A path as the mark lists it: one line, whatever the name holds.
std::string listed_name(const fs::path& path)
{
    std::string name;
    for (char c : path.string()) {
        if (c == '\\')
            name += "\\\\";
        else if (c == '\n')
            name += "\\n";
        else
            name += c;
    }
    return name;
}

std::string read_text(const fs::path& path)
{
    std::vector<char> content = read_file(path);
    return std::string(content.begin(), content.end());
}

}  // namespace

std::string bundle_mark(const std::string& executable, const std::vector<fs::path>& written)
{
    std::string text = std::string(mark_first_line) + "\n" + executable + "\n" + mark_list_line + "\n";
    for (const fs::path& path : written)
        text += listed_name(path) + "\n";
    return text;
}

std::vector<fs::path> bundle_paths(const fs::path& bundle)
{
    std::vector<fs::path> paths;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(bundle))
        paths.push_back(entry.path().lexically_relative(bundle));
    std::sort(paths.begin(), paths.end());
    return paths;
}

namespace {

std::optional<std::string> why_not_a_built_bundle(const fs::path& directory)
{
    std::error_code error;
    if (!fs::is_directory(fs::symlink_status(directory, error)))
        return "it is not a directory";
    std::set<std::string> strangers;  // sorted, so that the line names the same one each time
    for (const fs::directory_entry& entry : fs::directory_iterator(directory))
        if (entry.path().filename() != "Contents")
            strangers.insert(entry.path().filename().string());
    if (!strangers.empty())
        return "it holds " + *strangers.begin() + ", which a bundle does not";
    fs::path contents = directory / "Contents";
    fs::path mark = contents / bundle_mark_name;
    if (!fs::is_directory(fs::symlink_status(contents, error)) ||
        !fs::is_regular_file(fs::symlink_status(mark, error)))
        return "it has no Contents/" + std::string(bundle_mark_name);
    std::string text;
    try {
        text = read_text(mark);
    } catch (const std::runtime_error& failure) {
        return failure.what();
    }
    std::vector<std::string> lines;
    for (std::size_t start = 0; start < text.size();) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    const std::string executable = lines.size() > 1 ? lines[1] : "";
    if (lines.empty() || lines[0] != mark_first_line || executable.empty() ||
        executable.find('/') != std::string::npos || executable == "." || executable == "..")
        return "its Contents/" + std::string(bundle_mark_name) + " is not tavrel-pack's";
    if (lines.size() < 3 || lines[2] != mark_list_line)
        return "its Contents/" + std::string(bundle_mark_name) +
               " does not list what tavrel-pack wrote, so what else it holds cannot be told";
    fs::path launcher = contents / "MacOS" / executable;
    if (!fs::is_regular_file(fs::symlink_status(launcher, error)))
        return "it has no launcher Contents/MacOS/" + executable;
    try {
        find_reserved_area(read_file(launcher));
    } catch (const std::runtime_error&) {
        return "its Contents/MacOS/" + executable + " is no tavrel launcher";
    }
    // Whatever the bundle holds that tavrel-pack did not write there was put there by someone
    // else (a file the user added, say), and is theirs.
    std::set<std::string> listed(lines.begin() + 3, lines.end());
    for (const fs::path& path : bundle_paths(directory))
        if (!listed.contains(listed_name(path)))
            strangers.insert(path.string());
    if (!strangers.empty())
        return "it holds " + *strangers.begin() + ", which tavrel-pack did not put there";
    return std::nullopt;
}

}  // namespace

std::optional<std::string> not_a_built_bundle(const fs::path& directory)
{
    try {
        return why_not_a_built_bundle(directory);
    } catch (const fs::filesystem_error& error) {
        return "it cannot be read: " + error.code().message();
    }
}

void check_replaceable(const fs::path& destination, const std::vector<fs::path>& inputs)
{
    if (std::optional<std::string> why = not_a_built_bundle(destination))
        throw std::runtime_error(destination.string() + " is not a bundle built by tavrel-pack (" +
                                 *why + "); --force replaces only those, so nothing was changed");
    for (const fs::path& input : inputs)
        if (lies_within(input, destination))
            throw std::runtime_error(destination.string() + " holds " + input.string() +
                                     ", an input of this bundle; --force does not replace it, so "
                                     "nothing was changed");
}

bool lies_within(const fs::path& path, const fs::path& directory)
{
    for (const fs::path& path_form : spellings(path))
        for (const fs::path& directory_form : spellings(directory))
            if (within(path_form, directory_form))
                return true;
    return false;
}

}  // namespace tavrel
