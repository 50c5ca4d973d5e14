// Runtime steps of a bundle. The JDK's own tools do the work (jdeps finds the modules, jlink
// writes the image, its JVM writes the shared archive), run without a shell.
#include "tools/pack/runtime_image.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <set>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "tools/pack/file_io.h"
#include "tools/pack/jar_file.h"
#include "tools/pack/run_program.h"

namespace tavrel {
namespace {

namespace fs = std::filesystem;

// --modules ALL: every module of the JDK.
constexpr std::string_view all_modules = "ALL";

bool module_name_character(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           c == '.' || c == '_';
}

// Writes the image's default archives from the JDK's default class list (which jlink copies
// into lib/classlist) with the image's own JVM, as jlink's own archive step does: one for
// compressed and one for plain object pointers.
void write_class_data_archives(const fs::path& home)
{
    fs::path java = home / "bin" / "java";
    fs::path server = home / "lib" / "server";
    run_program(java, {"-Xshare:dump", "-XX:SharedArchiveFile=" + (server / "classes.jsa").string()});
    run_program(java, {"-XX:-UseCompressedOops", "-Xshare:dump",
                       "-XX:SharedArchiveFile=" + (server / "classes_nocoops.jsa").string()});
}

void require_file(const fs::path& path, const fs::path& jdk)
{
    std::error_code error;
    if (!fs::is_regular_file(path, error))
        throw std::runtime_error(jdk.string() + " is not a usable JDK: " + path.string() +
                                 " is missing");
}

// Whether the JDK ships jmods; a JDK without them (as some builds of JDK 24 and later are) links
// from its own run-time image.
bool has_jmods(const fs::path& jdk)
{
    std::error_code error;
    return fs::is_regular_file(jdk / "jmods" / "java.base.jmod", error);
}

// The modules of the JDK: the names of its jmods/*.jmod files, or without jmods what its java
// lists ("name@version" a line).
std::set<std::string> jdk_modules(const fs::path& jdk)
{
    std::set<std::string> names;
    if (!has_jmods(jdk)) {
        require_file(jdk / "bin" / "java", jdk);
        std::string listed = run_program(jdk / "bin" / "java", {"--list-modules"}).standard_output;
        std::size_t start = 0;
        while (start < listed.size()) {
            std::size_t end = std::min(listed.find('\n', start), listed.size());
            std::string line = listed.substr(start, end - start);
            start = end + 1;
            std::size_t at = line.find('@');
            if (at != std::string::npos)
                names.insert(line.substr(0, at));
        }
        return names;
    }
    std::error_code error;
    for (const fs::directory_entry& entry : fs::directory_iterator(jdk / "jmods", error))
        if (entry.path().extension() == ".jmod")
            names.insert(entry.path().stem().string());
    if (error)
        throw std::runtime_error("cannot list the modules of " + jdk.string() + ": " +
                                 error.message());
    return names;
}

std::string joined(const std::set<std::string>& names)
{
    std::string text;
    for (const std::string& name : names)
        text += (text.empty() ? "" : ",") + name;
    return text;
}

}  // namespace

std::vector<fs::path> carry_jdk_settings(const fs::path& jdk_conf, const fs::path& image_conf)
{
    auto listing_failed = [&](const std::error_code& error) {
        return std::runtime_error("cannot list the runtime's settings in " + image_conf.string() +
                                  ": " + error.message());
    };
    std::vector<fs::path> carried;
    std::error_code error;
    fs::recursive_directory_iterator files(image_conf, error);
    for (; !error && files != fs::recursive_directory_iterator(); files.increment(error)) {
        std::error_code ignored;
        if (files->is_symlink(ignored) || !files->is_regular_file(ignored))
            continue;
        const fs::path relative = files->path().lexically_relative(image_conf);
        const fs::path jdk_file = jdk_conf / relative;
        // Only the files that the image has: a file the JDK's administrator added (a password
        // file of the management agent, say) is no part of the runtime and may be a secret.
        if (!fs::is_regular_file(jdk_file, ignored))
            continue;
        std::vector<char> wanted = read_file(jdk_file);
        if (wanted == read_file(files->path()))
            continue;
        write_file_atomically(files->path(), wanted, file_mode(files->path()));
        carried.push_back(relative);
    }
    if (error)
        throw listing_failed(error);
    std::sort(carried.begin(), carried.end());
    return carried;
}

std::optional<int> runtime_feature_version(const fs::path& jdk)
{
    std::vector<char> bytes;
    try {
        bytes = read_file(jdk / "release");
    } catch (const std::exception&) {
        return std::nullopt;
    }
    const std::string_view text(bytes.data(), bytes.size());
    constexpr std::string_view key = "JAVA_VERSION=\"";
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = std::min(text.find('\n', start), text.size());
        std::string_view line = text.substr(start, end - start);
        start = end + 1;
        if (!line.starts_with(key))
            continue;
        line.remove_prefix(key.size());
        int feature = 0;
        auto [rest, error] = std::from_chars(line.data(), line.data() + line.size(), feature);
        if (error != std::errc())
            return std::nullopt;
        // Before JDK 9 the version read 1.N.
        if (feature == 1 && rest != line.data() + line.size() && *rest == '.')
            std::from_chars(rest + 1, line.data() + line.size(), feature);
        return feature;
    }
    return std::nullopt;
}

std::string module_list(std::string_view listed)
{
    std::vector<std::string> modules{"java.base"};
    std::size_t start = 0;
    while (start <= listed.size()) {
        std::size_t comma = listed.find(',', start);
        if (comma == std::string_view::npos)
            comma = listed.size();
        std::string_view name = listed.substr(start, comma - start);
        while (!name.empty() && (name.front() == ' ' || name.front() == '\n'))
            name.remove_prefix(1);
        while (!name.empty() && (name.back() == ' ' || name.back() == '\n' || name.back() == '\r'))
            name.remove_suffix(1);
        start = comma + 1;
        if (name.empty())
            continue;
        bool valid = name.front() != '.' && name.back() != '.';
        for (char c : name)
            valid = valid && module_name_character(c);
        if (name.starts_with("ALL-"))
            throw std::runtime_error(std::string(name) + " is not taken here; --modules ALL " +
                                     "takes every module of the JDK");
        if (!valid)
            throw std::runtime_error("\"" + std::string(name) + "\" is not a module name");
        bool known = false;
        for (const std::string& module : modules)
            known = known || module == name;
        if (!known)
            modules.emplace_back(name);
    }
    std::string joined;
    for (const std::string& module : modules)
        joined += (joined.empty() ? "" : ",") + module;
    return joined;
}

void link_runtime(const fs::path& jdk, const fs::path& home)
{
    require_file(jdk / "bin" / "java", jdk);
    require_file(jdk / "lib" / "server" / "libjvm.so", jdk);
    fs::create_directories(home.parent_path());
    fs::create_directory_symlink(fs::absolute(jdk).lexically_normal(), home);
}

std::string jdeps_module_list(std::string_view output)
{
    while (!output.empty() && (output.back() == '\n' || output.back() == '\r' || output.back() == ' '))
        output.remove_suffix(1);
    std::size_t newline = output.rfind('\n');
    if (newline != std::string_view::npos)
        output.remove_prefix(newline + 1);
    try {
        return module_list(output);
    } catch (const std::runtime_error& error) {
        throw std::runtime_error(std::string("jdeps printed an unexpected module list: ") +
                                 error.what());
    }
}

std::string resolved_module_list(std::string_view shown)
{
    std::set<std::string> names;  // in name order, for a readable list
    std::size_t start = 0;
    while (start < shown.size()) {
        std::size_t end = std::min(shown.find('\n', start), shown.size());
        std::string_view line = shown.substr(start, end - start);
        start = end + 1;
        // "root M jrt:/M", "M requires N jrt:/N", "M binds N jrt:/N"
        std::vector<std::string_view> words;
        for (std::size_t at = 0; at < line.size();) {
            std::size_t blank = std::min(line.find(' ', at), line.size());
            if (blank > at)
                words.push_back(line.substr(at, blank - at));
            at = blank + 1;
        }
        if (words.size() >= 2 && words[0] == "root")
            names.emplace(words[1]);
        else if (words.size() >= 3 && (words[1] == "requires" || words[1] == "binds"))
            names.emplace(words[2]);
    }
    return module_list(joined(names));
}

std::optional<MissingModule> jdeps_missing_module(std::string_view output)
{
    constexpr std::string_view before = "Module ", middle = " not found, required by ";
    std::size_t at = output.find(middle);
    if (at == std::string_view::npos)
        return std::nullopt;
    std::size_t name_start = output.rfind(before, at);
    if (name_start == std::string_view::npos)
        return std::nullopt;
    name_start += before.size();
    std::size_t by_start = at + middle.size();
    std::size_t by_end = by_start;
    while (by_end < output.size() && module_name_character(output[by_end]))
        ++by_end;
    MissingModule found{std::string(output.substr(name_start, at - name_start)),
                        std::string(output.substr(by_start, by_end - by_start))};
    while (!found.required_by.empty() && found.required_by.back() == '.')
        found.required_by.pop_back();  // the sentence's full stop
    bool named = !found.missing.empty() && !found.required_by.empty();
    for (char c : found.missing)
        named = named && module_name_character(c);
    return named ? std::optional(found) : std::nullopt;
}

namespace {

// The modules that the JDK's java puts in the boot layer of an application on the class path.
std::string class_path_default_modules(const fs::path& jdk)
{
    require_file(jdk / "bin" / "java", jdk);
    std::printf("Taking the modules the JDK's java resolves for an application on its class path "
                "(--modules detected takes only those jdeps finds in the jars: a smaller runtime "
                "that can miss what code loads by reflection)\n");
    std::fflush(stdout);
    ProgramResult shown = run_program(jdk / "bin" / "java", {"--show-module-resolution", "-version"});
    return resolved_module_list(shown.standard_output + "\n" + shown.standard_error);
}

// The modules jdeps finds in `jars`. A modular jar that requires a module no jar and no JDK
// module provides makes jdeps fail: that jar is then given to jdeps on its class path, where it
// reads as a plain jar, and the modules it requires that the JDK has are added.
std::string detected_jar_modules(const fs::path& jdk, const std::vector<fs::path>& jars,
                                 const std::set<std::string>& available)
{
    require_file(jdk / "bin" / "jdeps", jdk);
    std::printf("Finding the modules the jars need with jdeps (it cannot see what reflection, "
                "services, scripting or plugins load: add such modules with --add-modules "
                "M,..., or leave out --modules for the runtime java gives class-path code)\n");
    std::fflush(stdout);
    std::vector<fs::path> analysed = jars, plain;
    std::vector<std::pair<std::string, std::string>> plain_modules;  // module, its jar
    std::string extra;
    for (;;) {
        std::vector<std::string> arguments{"--print-module-deps", "--ignore-missing-deps",
                                           "--multi-release", "17"};
        if (!plain.empty()) {
            std::string class_path;
            for (const fs::path& jar : plain)
                class_path += (class_path.empty() ? "" : ":") + jar.string();
            arguments.insert(arguments.end(), {"--class-path", class_path});
        }
        for (const fs::path& jar : analysed)
            arguments.push_back(jar.string());
        ProgramResult result = run_bounded(jdk / "bin" / "jdeps", arguments, {}, std::nullopt);
        if (result.end == ProgramResult::End::exited && result.code == 0)
            return jdeps_module_list(result.standard_output) + extra;
        std::optional<MissingModule> missing =
            jdeps_missing_module(result.standard_error + "\n" + result.standard_output);
        auto module_jar = analysed.end();
        std::optional<ModuleDescriptor> descriptor;
        if (missing) {
            for (auto jar = analysed.begin(); jar != analysed.end() && !descriptor; ++jar) {
                std::error_code error;
                if (!fs::is_regular_file(*jar, error))
                    continue;
                std::optional<ModuleDescriptor> declared = read_jar(*jar).module;
                if (declared && declared->name == missing->required_by) {
                    module_jar = jar;
                    descriptor = declared;
                }
            }
        }
        if (!descriptor) {  // not the fault this loop mends
            try {
                run_program(jdk / "bin" / "jdeps", arguments);
            } catch (const std::runtime_error& error) {
                throw std::runtime_error(std::string(error.what()) +
                                         " (without --modules detected the runtime needs no jdeps)");
            }
        }
        auto provider = std::find_if(plain_modules.begin(), plain_modules.end(),
                                     [&](const auto& moved) { return moved.first == missing->missing; });
        if (provider == plain_modules.end())
            std::fprintf(stderr,
                         "tavrel-pack: warning: %s is the module %s, which requires the module %s "
                         "that neither the JDK nor the jars provide; jdeps reads it as a plain jar, "
                         "and the runtime gets the modules it requires that the JDK has\n",
                         module_jar->c_str(), descriptor->name.c_str(), missing->missing.c_str());
        else
            std::fprintf(stderr,
                         "tavrel-pack: warning: %s is the module %s, which requires %s of %s; "
                         "jdeps reads it as a plain jar too\n",
                         module_jar->c_str(), descriptor->name.c_str(), missing->missing.c_str(),
                         provider->second.c_str());
        plain_modules.emplace_back(descriptor->name, module_jar->string());
        for (const std::string& required : descriptor->requires_modules)
            if (available.contains(required))
                extra += "," + required;
        plain.push_back(*module_jar);
        analysed.erase(module_jar);
    }
}

// A JDK without jmods links from its own run-time image, which jlink refuses to do with its own
// module jdk.jlink, and so with jdk.jpackage, the one module that requires it: a runtime that
// takes the JDK's modules wholesale (the default, ALL) goes without the two there.
std::string linkable(const fs::path& jdk, const std::string& modules)
{
    if (has_jmods(jdk))
        return modules;
    std::string kept;
    std::size_t start = 0;
    while (start < modules.size()) {
        std::size_t comma = std::min(modules.find(',', start), modules.size());
        std::string name = modules.substr(start, comma - start);
        if (name != "jdk.jlink" && name != "jdk.jpackage")
            kept += (kept.empty() ? "" : ",") + name;
        start = comma + 1;
    }
    return kept;
}

}  // namespace

std::string runtime_modules(const fs::path& jdk, const std::vector<fs::path>& jars,
                            const ModuleRequest& request)
{
    std::set<std::string> available = jdk_modules(jdk);
    std::string wanted;
    if (request.modules && *request.modules == all_modules) {
        wanted = linkable(jdk, module_list(joined(available)));
    } else if (request.modules && *request.modules != detected_modules) {
        wanted = module_list(*request.modules);
    } else {
        wanted = request.modules ? detected_jar_modules(jdk, jars, available)
                                 : linkable(jdk, class_path_default_modules(jdk));
        for (const char* service : default_service_modules)
            if (available.contains(service))
                wanted += std::string(",") + service;
    }
    for (const std::string& added : request.added) {
        if (added == all_modules)
            throw std::runtime_error("--add-modules takes module names; --modules ALL takes every "
                                     "module of the JDK");
        wanted += "," + added;
    }
    wanted = module_list(wanted);
    std::size_t start = 0;
    while (start < wanted.size()) {
        std::size_t comma = std::min(wanted.find(',', start), wanted.size());
        std::string name = wanted.substr(start, comma - start);
        if (!available.contains(name))
            throw std::runtime_error("the module " + name + " is not in the JDK " + jdk.string());
        start = comma + 1;
    }
    return wanted;
}

void build_runtime_image(const fs::path& jdk, const std::string& modules, const fs::path& home)
{
    require_file(jdk / "bin" / "jlink", jdk);
    const bool jmods = has_jmods(jdk);
    std::printf("Linking a Java runtime with modules %s (this takes a while)\n", modules.c_str());
    std::fflush(stdout);
    fs::create_directories(home.parent_path());
    // The classes keep their debug attributes (no --strip-debug): a stack trace then names the
    // JDK's source files and lines instead of "Unknown Source".
    // The launcher's own Java side is no module of the image: the launcher defines it to the boot
    // loader from the classes built into it, which costs a start fewer instructions than the
    // classes of a module that the application class loader finds, even mapped from an archive.
    std::vector<std::string> arguments;
    if (jmods)
        arguments = {"--module-path", (jdk / "jmods").string()};
    arguments.insert(arguments.end(), {"--add-modules", modules, "--no-header-files",
                                       "--no-man-pages", "--output", home.string()});
    run_program(jdk / "bin" / "jlink", arguments);
    // jlink writes each module's settings as the module ships them; the JDK's own conf folder
    // holds them as its owner set them (Debian keeps them in /etc/java-N-openjdk, where an
    // administrator may have turned TLS algorithms off). The bundle behaves as its JDK does.
    std::vector<fs::path> carried = carry_jdk_settings(jdk / "conf", home / "conf");
    if (!carried.empty()) {
        std::string names;
        for (const fs::path& file : carried)
            names += (names.empty() ? "conf/" : ", conf/") + file.string();
        std::printf("The runtime carries the JDK's own settings where they differ from the "
                    "modules' defaults: %s\n", names.c_str());
        std::fflush(stdout);
    }
    // Written with the image's own JVM, so the archive always matches the image.
    write_class_data_archives(home);
    std::error_code error;
    if (!fs::is_regular_file(home / "lib" / "server" / "classes.jsa", error))
        throw std::runtime_error("jlink made a runtime without a class-data-sharing archive");
    // -Xshare:on makes the JVM refuse to start when it cannot map the archive.
    run_program(home / "bin" / "java", {"-Xshare:on", "-version"});
}

}  // namespace tavrel
