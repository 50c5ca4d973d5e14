// The training run of --app-cds. The JVM ties a dynamic archive to the absolute paths of the
// jars and of the runtime it was written with, so the run happens once the bundle is at its
// final place. It runs from a scratch copy of the bundle's skeleton beside it (its own MacOS
// folder holding the training launcher, Resources and runtime linked to the bundle's), so the
// launcher resolves the bundle's own jars and runtime but finds no update framework: training
// never checks for updates. The bundle itself keeps its working launcher throughout.
#include "tools/pack/app_cds.h"

#include <signal.h>

#include <cstdio>
#include <optional>
#include <stdexcept>
#include <system_error>

#include "tools/pack/bundle_settings.h"
#include "tools/pack/file_io.h"
#include "tools/pack/virtual_display.h"

namespace tavrel {
namespace {

namespace fs = std::filesystem;

// A training run must not open windows on the packager's display, nor have an update forced.
const std::vector<std::string> hidden_variables{"DISPLAY", "WAYLAND_DISPLAY", "FORCE_UPDATE_CHECK"};

constexpr std::size_t longest_words = 200;

// The line of a run's output that best says why it failed: the last one that does not begin
// with white space (the "at" lines of a Java stack trace do), "[" (the JVM's log lines do) or
// "Picked up " (the JVM's notice of an option variable),
// with control characters made visible as "?" and cut to a readable length.
std::string last_words(const std::string& text)
{
    std::string found;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(start, end - start);
        start = end + 1;
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t'))
            line.pop_back();
        // "Picked up JAVA_TOOL_OPTIONS: ..." is the notice of the JVM that writes an
        // ahead-of-time cache after the run, never the reason the run failed.
        if (line.empty() || line.front() == ' ' || line.front() == '\t' || line.front() == '[' ||
            line.starts_with("Picked up "))
            continue;
        found = line;
    }
    if (found.size() > longest_words)
        found = found.substr(0, longest_words) + "...";
    for (char& c : found)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            c = '?';
    return found;
}

// One line, whatever the reason's text holds.
void warn_without_archive(std::string what)
{
    for (char& c : what)
        if (c == '\n' || c == '\r')
            c = ' ';
    std::fflush(stdout);
    std::fprintf(stderr,
                 "tavrel-pack: warning: the training run %s; the bundle is built without a "
                 "class-data archive\n",
                 what.c_str());
}

bool usable_archive(const fs::path& archive)
{
    std::error_code error;
    return fs::is_regular_file(fs::symlink_status(archive, error)) &&
           fs::file_size(archive, error) > 0 && !error;
}

// Removes the archive when it goes away, unless kept: whatever ends the step early, no archive
// that the block does not name is left behind (a partial one would crash a JVM that maps it).
// The configuration file of a training JVM that was stopped before it wrote the cache goes too.
struct ArchiveGuard {
    fs::path path;
    bool keep = false;
    ~ArchiveGuard()
    {
        std::error_code ignored;
        fs::remove(path.parent_path() / app_cds_configuration_name, ignored);
        if (!keep)
            fs::remove(path, ignored);
    }
};

}  // namespace

std::string training_failure(const ProgramResult& result, std::chrono::seconds limit)
{
    std::string words = last_words(result.standard_error);
    if (words.empty())
        words = last_words(result.standard_output);
    std::string because = words.empty() ? "" : " (" + words + ")";
    switch (result.end) {
    case ProgramResult::End::timed_out:
        return "did not end within " + std::to_string(limit.count()) + " s and was stopped";
    case ProgramResult::End::signalled:
        return "was ended by signal " + std::to_string(result.code) + because;
    case ProgramResult::End::exited:
        break;
    }
    // A JVM that SIGTERM ends runs its shutdown and exits with 128 plus the signal's number.
    if (result.code == 0 || (result.asked_to_end && result.code == 128 + SIGTERM))
        return "";
    return "failed with status " + std::to_string(result.code) + because;
}

namespace {

// train_app_cds without the catch: throws when the run cannot be set up or its launcher written.
bool train(const fs::path& bundle, const std::string& executable_name,
           const TrainingLaunchers& launchers, const TrainingRun& run)
{
    fs::path contents = fs::canonical(bundle) / "Contents";
    ArchiveGuard archive{contents / "Resources" / app_cds_archive_name};
    fs::remove(archive.path);

    StagingDirectory scratch(bundle);  // never committed: removed with the training launcher
    fs::path scratch_contents = scratch.path() / "Contents";
    fs::create_directories(scratch_contents / "MacOS");
    fs::create_directory_symlink(contents / "Resources", scratch_contents / "Resources");
    fs::create_directory_symlink(contents / "runtime", scratch_contents / "runtime");
    fs::path trainer = scratch_contents / "MacOS" / executable_name;
    write_file_atomically(trainer, launchers.training, 0755);

    RunExtras extras;
    std::optional<VirtualDisplay> display;
    if (run.ask_to_end_after) {
        extras.ask_to_end_after = *run.ask_to_end_after;
        if (run.window_application) {
            display.emplace();
            extras.added.push_back("DISPLAY=" + display->name());
        }
        std::printf("Running the application for %lld s%s to train its class-data archive, then "
                    "asking it to end (at most %lld s in all)\n",
                    static_cast<long long>(run.ask_to_end_after->count()),
                    display ? " under a virtual display of its own" : "",
                    static_cast<long long>(run.limit.count()));
    } else {
        std::printf("Running the application once to train its class-data archive (at most %lld s)\n",
                    static_cast<long long>(run.limit.count()));
    }
    std::fflush(stdout);
    auto started = std::chrono::steady_clock::now();
    ProgramResult result = run_bounded(trainer, run.arguments, hidden_variables, run.limit, extras);
    std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;
    display.reset();

    std::string failure = training_failure(result, run.limit);
    if (failure.empty() && !usable_archive(archive.path))
        failure = "ended without writing an archive";
    if (!failure.empty()) {
        warn_without_archive(failure);
        return false;
    }
    std::uintmax_t size = fs::file_size(archive.path);
    write_file_atomically(contents / "MacOS" / executable_name, launchers.with_archive(size), 0755);
    archive.keep = true;
    std::printf("The class-data archive is in the bundle: Contents/Resources/%s (%ju KiB; the "
                "training run took %.1f s)\n",
                app_cds_archive_name, size / 1024, took.count());
    return true;
}

}  // namespace

bool train_app_cds(const fs::path& bundle, const std::string& executable_name,
                   const TrainingLaunchers& launchers, const TrainingRun& run)
{
    try {
        return train(bundle, executable_name, launchers, run);
    } catch (const std::exception& error) {
        // The bundle is complete without the archive, so this is no reason to fail the pack.
        warn_without_archive(std::string("could not be carried out: ") + error.what());
        return false;
    }
}

}  // namespace tavrel
