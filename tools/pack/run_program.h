// Runs the JDK's tools (jdeps, jlink, java) as child programs: an argument vector, no shell,
// and a checked exit status.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace tavrel {

struct ProgramOutput {
    std::string standard_output;
    std::string standard_error;
};

// Runs `program` with `arguments` (not counting the program name) and standard input from
// /dev/null, in this process's environment without the variables that would add JVM options
// behind our back. Returns both outputs once the program has exited with status 0; otherwise
// throws std::runtime_error with one line that names the program, its status and the line of
// its output that tells why (its first line starting with "Error", or else its last line).
ProgramOutput run_program(const std::filesystem::path& program,
                          const std::vector<std::string>& arguments);

}  // namespace tavrel
