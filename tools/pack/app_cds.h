// The opt-in class-data archive of a bundle (--app-cds): one training run of the packed
// application at pack time writes a dynamic archive of the classes it loaded, which later
// starts of the bundle map instead of loading those classes again.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "tools/pack/run_program.h"

namespace tavrel {

// The two launchers of a training run, burned before the bundle is assembled.
struct TrainingLaunchers {
    std::vector<char> training;      // its block writes the archive at the JVM's exit
    // The launcher whose block uses the archive, which has the given size in bytes.
    std::function<std::vector<char>(std::uintmax_t archive_size)> with_archive;
};

// Runs the training run of the bundle at `bundle` (at its final place: the JVM accepts the
// archive only where the jars were when it was written) with `arguments` and at most `limit`,
// without a display and without the update framework. When the run ends with status 0 and has
// written the archive, replaces the bundle's launcher `executable_name` by the one that uses
// it and returns true. Otherwise (also when the run cannot be set up or the new launcher cannot
// be written) prints one warning line on standard error, leaves no archive and the bundle's
// launcher as it was, and returns false.
bool train_app_cds(const std::filesystem::path& bundle, const std::string& executable_name,
                   const TrainingLaunchers& launchers, const std::vector<std::string>& arguments,
                   std::chrono::seconds limit);

// What went wrong with a training run, for the warning line: "failed with status 3
// (java.lang.IllegalStateException: broken)", "did not end within 5 s and was stopped", ...
// Empty when the run ended with status 0.
std::string training_failure(const ProgramResult& result, std::chrono::seconds limit);

}  // namespace tavrel
