// The bundle's Java runtime at Contents/runtime/Contents/Home: a symbolic link to a JDK, or a
// jlink image with the modules the application needs and a class-data-sharing archive.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavrel {

// Modules that provide services found by lookup at run time, which jdeps cannot see in the
// application's classes: locale data, the zip file system, the elliptic-curve and PKCS#11
// crypto providers and the extra charsets. Every one that the JDK has is in every runtime but
// one made from an explicit --modules list (JDK 22 and later have the elliptic-curve provider
// in java.base).
inline constexpr const char* default_service_modules[] = {
    "jdk.charsets", "jdk.crypto.cryptoki", "jdk.crypto.ec", "jdk.localedata", "jdk.zipfs"};

// --modules detected: the modules jdeps finds in the jars, with the service modules.
inline constexpr std::string_view detected_modules = "detected";

// What the runtime is asked to hold: `modules` is --modules (a list, "ALL" for every module of
// the JDK, "detected" for those jdeps finds; none means the modules that the JDK's java resolves
// for code on the class path), and `added` the lists of --add-modules, on top of any of these.
struct ModuleRequest {
    std::optional<std::string> modules;
    std::vector<std::string> added;
};

// The modules of the JDK's boot layer as `java --show-module-resolution` prints it: every
// root and every module that one requires or binds as a service provider, comma-separated,
// starting with java.base.
std::string resolved_module_list(std::string_view shown);

// When jdeps failed because a modular jar requires a module that nothing provides, its text
// says "Module X not found, required by Y": the missing module X and the requiring module Y.
struct MissingModule {
    std::string missing;
    std::string required_by;
};
std::optional<MissingModule> jdeps_missing_module(std::string_view output);

// `listed` (module names separated by commas, as jdeps prints them or a user gives them) as a
// comma-separated list that starts with java.base and names each module once. Throws
// std::runtime_error when a name is not a module name; names such as ALL-MODULE-PATH are
// refused with a line that names ALL.
std::string module_list(std::string_view listed);

// The module list in what `jdeps --print-module-deps` printed on standard output: its last
// line, so that the warnings it prints before (a split package, say) are never read as names.
std::string jdeps_module_list(std::string_view output);

// The comma-separated modules the runtime gets for `request` from `jdk`. By default those that
// the JDK's java resolves for an application on the class path, as it would run under `java
// -cp`: every module that exports an API, what those require and the service providers they
// bind (the set the JDK's packager takes by default, less the incubator modules, which java
// resolves only when asked). With "detected", those jdeps finds in `jars` and the service
// modules: a jar that is a module requiring one that nothing provides is named in one warning
// and read as a plain jar, its requirements that the JDK has added. Prints one line saying
// which set it takes. Throws std::runtime_error with one line when java or jdeps fails or a
// module is not in the JDK.
std::string runtime_modules(const std::filesystem::path& jdk,
                            const std::vector<std::filesystem::path>& jars,
                            const ModuleRequest& request);

// Makes `home` a symbolic link to the absolute path of `jdk`. Throws std::runtime_error when
// `jdk` does not look like a JDK (no bin/java, no lib/server/libjvm.so).
void link_runtime(const std::filesystem::path& jdk, const std::filesystem::path& home);

// The feature version of the JDK at `jdk` (25 for 25.0.3, 8 for 1.8.0_402) from the
// JAVA_VERSION line of its `release` file; none when that cannot be read.
std::optional<int> runtime_feature_version(const std::filesystem::path& jdk);

// Gives each settings file of a new runtime image's conf folder `image_conf` the content of the
// file at the same place in the JDK's `jdk_conf` (links followed), where the two differ; files
// that only the JDK has are left out. Returns the changed files, relative to `image_conf`, in
// order. Throws std::runtime_error with one line when a file cannot be read or written.
std::vector<std::filesystem::path> carry_jdk_settings(const std::filesystem::path& jdk_conf,
                                                      const std::filesystem::path& image_conf);

// Creates `home` (which must not exist yet) as a jlink image of `jdk` with `modules` (from
// runtime_modules). Its class-data sharing archive holds the JDK's default classes, and its JVM
// is checked to map it. The
// JDK's classes keep their source file and line numbers, so that stack traces name them. Its
// settings files are the JDK's own (carry_jdk_settings), and one line names those that differ
// from the modules' defaults. Prints one line before the long step. Throws std::runtime_error when a step fails.
void build_runtime_image(const std::filesystem::path& jdk, const std::string& modules,
                         const std::filesystem::path& home);

}  // namespace tavrel
