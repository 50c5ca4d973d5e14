// The opt-in class-data archive of a bundle (--app-cds): one training run of the packed
// application at pack time writes a dynamic archive of the classes it loaded, which later
// starts of the bundle map instead of loading those classes again.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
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

// How the training run goes: the application's arguments, the most it may take, and for an
// application that does not end by itself how long it runs before it is asked to end (SIGTERM,
// as at a logout: the JVM writes the archive as it exits), with a display of its own for a
// window application.
struct TrainingRun {
    std::vector<std::string> arguments;
    std::chrono::seconds limit{0};
    std::optional<std::chrono::seconds> ask_to_end_after;
    bool window_application = false;
};

// Runs the training run of the bundle at `bundle` (at its final place: the JVM accepts the
// archive only where the jars were when it was written) as `run` says, without the update
// framework, and without a display unless it runs a window application for a given time, which
// gets a private Xvfb (the packager's display is never used). When the run ends with status 0,
// or as asked, and has written the archive, replaces the bundle's launcher `executable_name` by
// the one that uses it and returns true. Otherwise (also when the run cannot be set up or the
// new launcher cannot be written) prints one warning line on standard error, leaves no archive
// and the bundle's launcher as it was, and returns false.
bool train_app_cds(const std::filesystem::path& bundle, const std::string& executable_name,
                   const TrainingLaunchers& launchers, const TrainingRun& run);

// What went wrong with a training run, for the warning line: "failed with status 3
// (java.lang.IllegalStateException: broken)", "did not end within 5 s and was stopped", ...
// Empty when the run ended with status 0, or with the status of a JVM ended by SIGTERM after
// it was asked to end so.
std::string training_failure(const ProgramResult& result, std::chrono::seconds limit);

}  // namespace tavrel
