// The mark that tells a bundle built by tavrel-pack from any other directory, and the checks that
// --force relies on before it replaces a directory: only such a bundle is replaced, and never
// one that holds an input of the bundle being built.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tavrel {

// The mark's file, in Contents/. Its first line says what made the bundle, its second names the
// launcher in Contents/MacOS; after a third line that says so, every line names a path that
// tavrel-pack wrote, relative to the bundle ("\\" and "\n" in a name written as such escapes).
inline constexpr const char* bundle_mark_name = "tavrel-pack.txt";

// The content of the mark of a bundle whose launcher is Contents/MacOS/`executable` and whose
// paths, relative to the bundle, are `written`.
std::string bundle_mark(const std::string& executable,
                        const std::vector<std::filesystem::path>& written);

// Every path under `bundle` (links not followed), relative to it, in order.
std::vector<std::filesystem::path> bundle_paths(const std::filesystem::path& bundle);

// Why `directory` is not a bundle that tavrel-pack built, or nothing when it is one: a real
// directory (no symbolic link) that holds only Contents, whose mark names a launcher in
// Contents/MacOS that is a regular file with the launcher's reserved area, and that holds no
// path that its mark does not list.
std::optional<std::string> not_a_built_bundle(const std::filesystem::path& directory);

// Throws std::runtime_error, with one line for the user, when --force must not replace
// `destination`: it is not a bundle that tavrel-pack built, or it holds one of `inputs` (each
// compared as given, made absolute, and with every symbolic link resolved).
void check_replaceable(const std::filesystem::path& destination,
                       const std::vector<std::filesystem::path>& inputs);

// Whether `path` is `directory` or lies inside it, compared the same ways.
bool lies_within(const std::filesystem::path& path, const std::filesystem::path& directory);

}  // namespace tavrel
