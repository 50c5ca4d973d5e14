// Threads of the launcher's own: started detached, named, with the caller's stack size and no
// guard region of the thread library below the stack (the JVM lays out guard pages of its own in
// the stack of a thread that enters it).
#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace tavrel::platform {

// Starts a detached thread named `name` (the system keeps its first 15 bytes) that runs
// body(context), with a stack of `stack_size` bytes (0: the system's default) and no guard
// region. When the system refuses that stack size, the thread runs with the default one and
// one line in the system log says so. Returns nothing once the thread runs, or the system's
// reason why no thread could be started (the default stack did not fit either, or no thread
// can be had).
std::optional<std::string> thread_start(const char* name, std::size_t stack_size, void (*body)(void* context),
                                        void* context);

// Names the calling thread `name` (the system keeps its first 15 bytes), for a thread that
// another means started. Only a label: a name the system refuses changes nothing else.
void name_this_thread(const char* name);

}  // namespace tavrel::platform
