// The application's class path as tavrel-pack carries it: the jars given with --jar (a folder
// stands for its *.jar files in name order) and every jar their manifests' Class-Path names,
// each right after the jar that names it, as the JVM searches them.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace tavrel {

// The jars to carry, each once, for the --jar values `given`. Prints one warning line on
// standard error for each link in a folder that leads nowhere (it is skipped), for each
// Class-Path entry that names a folder, and for each jar whose Class-Path names files that do
// not exist (how many and the first few; one the class path carries under another of Debian's
// names is not counted). Throws std::runtime_error with one
// line when a given path does not exist or a jar cannot be read.
std::vector<std::filesystem::path> complete_class_path(const std::vector<std::filesystem::path>& given);

// A Class-Path entry of the jar `jar` as a file path: relative entries are relative to the
// jar's folder, "file:" URLs and %-escapes are understood. Empty for an entry that is not a
// local file (another URL scheme).
std::filesystem::path class_path_entry_file(const std::filesystem::path& jar, const std::string& entry);

}  // namespace tavrel
