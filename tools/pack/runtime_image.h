// The bundle's Java runtime at Contents/runtime/Contents/Home: a symbolic link to a JDK, or a
// jlink image with just the modules the application needs and a class-data-sharing archive.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavrel {

// `listed` (module names separated by commas, as jdeps prints them or a user gives them) as a
// comma-separated list that starts with java.base and names each module once. Throws
// std::runtime_error when a name is not a module name.
std::string module_list(std::string_view listed);

// Makes `home` a symbolic link to the absolute path of `jdk`. Throws std::runtime_error when
// `jdk` does not look like a JDK (no bin/java, no lib/server/libjvm.so).
void link_runtime(const std::filesystem::path& jdk, const std::filesystem::path& home);

// The feature version of the JDK at `jdk` (25 for 25.0.3, 8 for 1.8.0_402) from the
// JAVA_VERSION line of its `release` file; none when that cannot be read.
std::optional<int> runtime_feature_version(const std::filesystem::path& jdk);

// The module of the Java-side launcher jar, which a jlink runtime holds.
inline constexpr const char* launcher_module_name = "quenmar.tavrel";

// Creates `home` (which must not exist yet) as a jlink image of `jdk` with `modules`, or with
// the modules jdeps finds in `jars` when `modules` is empty, and with the launcher's module
// from `launcher_jar`. Its class-data sharing archive holds the JDK's default classes and the
// launcher's own, and its JVM is checked to map it. Prints one line before each long step.
// Throws std::runtime_error when a step fails.
void build_runtime_image(const std::filesystem::path& jdk,
                         const std::vector<std::filesystem::path>& jars,
                         const std::optional<std::string>& modules,
                         const std::filesystem::path& launcher_jar,
                         const std::filesystem::path& home);

}  // namespace tavrel
