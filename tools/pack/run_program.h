// Runs the programs tavrel-pack starts (jdeps, jlink, the runtime's java, the training run of
// --app-cds): an argument vector and no shell, standard input from /dev/null, an environment
// without the JVM option variables, and a process group of its own that is killed as a whole
// once the program has ended, when its time is up, when a stop signal reaches tavrel-pack, or
// (the program itself) when tavrel-pack dies.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tavrel {

struct ProgramResult {
    enum class End { exited, signalled, timed_out };
    End end = End::exited;
    int code = 0;  // the exit status, or the signal number when signalled
    bool asked_to_end = false;  // RunExtras::ask_to_end_after came before the program ended
    std::string standard_output;  // at most the last kept_program_output bytes
    std::string standard_error;   // likewise
};

inline constexpr std::size_t kept_program_output = 1024 * 1024;

// What a run may have besides its arguments: variables added to its environment ("NAME=value",
// in place of the caller's), and a time after which the program is asked to end with SIGTERM
// (the program itself, not its group: a JVM that ends so may still start a child to finish).
struct RunExtras {
    std::vector<std::string> added;
    std::optional<std::chrono::milliseconds> ask_to_end_after;
};

// Runs `program` with `arguments` (not counting the program name), also without the variables
// named in `removed`, for at most `limit` (none: until it ends). How the program ended comes
// back as the result. Throws std::runtime_error when the program cannot be started, and
// Interrupted (interruption.h) when a stop signal came before or while it ran.
ProgramResult run_bounded(const std::filesystem::path& program,
                          const std::vector<std::string>& arguments,
                          const std::vector<std::string>& removed,
                          std::optional<std::chrono::milliseconds> limit,
                          const RunExtras& extras = {});

// run_bounded without a limit, for a program that must succeed: returns once it has exited with
// status 0; otherwise throws std::runtime_error with one line that names the program, its
// status and the line of its output that tells why (its first line starting with "Error", or
// else its last line).
ProgramResult run_program(const std::filesystem::path& program,
                          const std::vector<std::string>& arguments);

}  // namespace tavrel
