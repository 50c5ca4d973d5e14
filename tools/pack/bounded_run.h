// Runs a program that tavrel-pack does not trust to end by itself (the application's training
// run): under a time limit, in a process group of its own that is killed as a whole, with the
// program's failure reported as a result rather than an exception.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace tavrel {

struct BoundedRunResult {
    enum class End { exited, signalled, timed_out };
    End end = End::exited;
    int code = 0;  // the exit status, or the signal number when signalled
    std::string standard_output;  // at most the last bounded_run_kept_output bytes
    std::string standard_error;   // likewise
};

inline constexpr std::size_t bounded_run_kept_output = 64 * 1024;

// Runs `program` with `arguments` (not counting the program name), standard input from
// /dev/null, in this process's environment without the JVM option variables and without the
// variables named in `removed`. The program gets a process group of its own; that whole group
// is killed (SIGKILL) once the program has ended, so that nothing it started outlives the run,
// or when it has not ended within `limit`. The program is also killed if tavrel-pack dies
// first. Throws std::runtime_error only when the program cannot be started.
BoundedRunResult run_bounded(const std::filesystem::path& program,
                             const std::vector<std::string>& arguments,
                             const std::vector<std::string>& removed,
                             std::chrono::milliseconds limit);

}  // namespace tavrel
