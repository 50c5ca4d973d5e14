// The relaunch after an install: the process becomes the new version (execv) with the command
// line it was started with and the working directory it had when the install began. While an
// application runs it is asked to quit through its ordinary exit path first (the host's quit,
// which lets the Java side save and run its shutdown hooks); the exec happens among the exit
// handlers, whichever thread calls exit.
#pragma once

#include <filesystem>
#include <string>

namespace tavrel::install {

// The process's working directory, to be taken before the swap moves folders around.
std::string current_working_directory();

// From now on, the end of the process (exit on any thread, or on several at once) starts
// `launcher` in its place, once; should that exec fail, the process ends with one line on
// standard error and status 1. Throws std::runtime_error when the command line cannot be read
// or the exit handlers cannot be registered.
void relaunch_at_exit(const std::filesystem::path& launcher, const std::string& working_directory);

// Becomes `launcher` now, with this process's command line, in its working directory. Returns
// only when that fails, after a line on standard error.
void relaunch_now(const std::filesystem::path& launcher);

}  // namespace tavrel::install
