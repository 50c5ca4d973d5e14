// The check of the user's JVM options on the bundle's runtime before the bundle is written: an
// option the runtime's JVM refuses fails the pack with the JVM's whole reason, and options that
// only work together (a module path and the modules on it, an unlock flag and what it unlocks)
// are tried together.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace tavrel {

// The options of `options` that option `index` is tried with when it is tried on its own: for
// --add-modules and --limit-modules the module paths; for --add-reads, --add-exports,
// --add-opens and --patch-module also the --add-modules; for a -XX: option the -XX:+Unlock...
// flags. Each in the order given.
std::vector<std::string> option_context(const std::vector<std::string>& options, std::size_t index);

// What the JVM said when it refused to start: every line of its output but the two generic
// ones that follow any refusal, joined with "; " (a few lines at most).
std::string jvm_refusal_reason(std::string_view output);

// Tries `options` with the runtime at `home` ("&&" standing for `resources`): together, and
// when that fails, each with its context, so that every refused option is named on a line of
// its own, with the JVM's reason. Throws std::runtime_error with the last refusal, after
// printing the others on standard error.
void try_jvm_options(const std::filesystem::path& home, const std::filesystem::path& resources,
                     const std::vector<std::string>& options);

}  // namespace tavrel
