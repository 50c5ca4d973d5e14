// Work done at the process's end, among the exit handlers: after the Java side's shutdown hooks
// (which run before the virtual machine calls exit) and before the early end that flushes and
// ends the process. An update chosen to be installed when the application quits runs here.
#pragma once

#include <functional>

namespace tavrel::install {

// From now on, the end of the process (exit on any thread, or on several at once) runs `work`
// once, on the thread that calls exit first; another thread that calls exit meanwhile waits
// until it is done. `work` must not throw. Throws std::runtime_error when the exit handlers
// cannot be registered; a second call replaces work not yet run.
void run_at_process_end(std::function<void()> work);

}  // namespace tavrel::install
