// The shared application object: no delegate, an event loop that serves the main run loop until
// it is stopped, the did-finish-launching notification, posted once, on the main thread, when
// the main thread first runs its loop (the bare loop of the process entry or application_run),
// and the process's end before the libraries' exit-time destructors.
#include "platform/application.h"

#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <mutex>

#include "platform/main_queue.h"
#include "platform/notification_center.h"
#include "platform/run_loop.h"

namespace tavrel::platform {
namespace {

// A timeout long enough to count as forever for run_loop_run_in_mode.
constexpr double forever = 1e20;

std::atomic<bool> launched{false};

std::mutex run_state_mutex;
int running = 0;              // nesting depth of application_run
bool stop_requested = false;  // for the innermost application_run

void do_nothing(RunLoopTimer*, void*) {}

// Runs among the exit handlers, on the thread that called exit, with its status, after every
// handler registered later (those of the libraries that the JVM and the application load, the
// record's destructor) and before the loader's run of the libraries' exit-time destructors,
// which _exit skips. glibc's fcloseall is exit's own end of stdio: it writes out every stream's
// buffer without taking the stream's lock, which another thread may hold for good (a read from
// a terminal), and leaves the streams open and unbuffered for whatever still writes.
void end_process(int status, void*)
{
    fcloseall();
    _exit(status);
}

// The application's own event source: like the window-server connection of a desktop
// application it keeps the main loop's mode from being empty, so that application_run waits for
// work instead of spinning on `finished`. It lives as long as the process.
void keep_main_loop_busy()
{
    static RunLoopTimer* const timer = [] {
        RunLoopTimer* never_fires = run_loop_timer_create(forever, 0.0, do_nothing, nullptr);
        run_loop_add_timer(main_run_loop(), never_fires);
        return never_fires;
    }();
    (void)timer;
}

}  // namespace

void* application_delegate()
{
    return nullptr;
}

void application_run()
{
    keep_main_loop_busy();
    {
        std::lock_guard lock(run_state_mutex);
        ++running;
        stop_requested = false;  // a stop from before this run does not end it
    }
    for (;;) {
        run_loop_run_in_mode(forever, false);
        std::lock_guard lock(run_state_mutex);
        if (stop_requested) {
            stop_requested = false;
            --running;
            return;
        }
    }
}

void application_stop()
{
    {
        std::lock_guard lock(run_state_mutex);
        if (running == 0)
            return;
        stop_requested = true;
    }
    run_loop_stop(main_run_loop());
}

void application_finish_launching()
{
    // Launching finishes on the main thread; a call elsewhere leaves that to the main thread.
    if (!is_main_thread() || launched.exchange(true))
        return;
    notification_center_post(did_finish_launching_notification);
}

void application_end_before_library_destructors()
{
    // Should the registration fail, exit keeps its usual course.
    on_exit(end_process, nullptr);
}

}  // namespace tavrel::platform
