// What tavrel-pack reads inside an application's jars: the manifest's Main-Class and Class-Path,
// the module a modular jar declares, and which class files a jar holds, so that a class path
// can be completed and a main class looked up before anything is written.
#pragma once

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace tavrel {

struct JarManifest {
    std::optional<std::string> main_class;
    std::vector<std::string> class_path;  // the entries as written, blank-separated in the file
};

// The main section of a manifest's text: continuation lines (beginning with one blank) joined,
// attribute names matched without regard to case, as the JDK reads them.
JarManifest parse_manifest(std::string_view text);

// What a modular jar's module-info.class declares: its name and the modules it requires.
struct ModuleDescriptor {
    std::string name;
    std::vector<std::string> requires_modules;
};

// The descriptor in the bytes of a module-info.class file; none when the bytes are not a
// well-formed class file with a Module attribute.
std::optional<ModuleDescriptor> parse_module_descriptor(std::string_view class_file);

struct JarContents {
    JarManifest manifest;
    std::set<std::string> entries;  // every entry's name, e.g. "org/example/Main.class"
    std::optional<ModuleDescriptor> module;  // from a module-info.class at the jar's top
};

// Reads the jar at `path`. Throws std::runtime_error naming the jar when it is not a readable
// zip file.
JarContents read_jar(const std::filesystem::path& path);

// Whether `contents` holds the class `dotted_name` (e.g. "org.example.Main"), at its plain
// place or in a versioned folder of a multi-release jar.
bool holds_class(const JarContents& contents, std::string_view dotted_name);

}  // namespace tavrel
