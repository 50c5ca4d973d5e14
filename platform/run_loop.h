// A run loop for the process's main thread, and for any thread that asks for its own: a queue of
// work items and timers that the owning thread serves while it runs the loop. Other threads hand
// work to the main thread through main_queue.h, which appends to the main thread's loop.
#pragma once

namespace tavrel::platform {

// Why run_loop_run_in_mode returned; the values are those of the macOS run loop.
enum class RunResult : int {
    finished = 1,        // no timer and no pending work: nothing left to serve
    stopped = 2,         // run_loop_stop was called
    timed_out = 3,       // the time limit passed
    handled_source = 4,  // one work item ran and the caller asked to return after one
};

struct RunLoop;
struct RunLoopTimer;
using TimerCallback = void (*)(RunLoopTimer* timer, void* info);

// Seconds since 2001-01-01 00:00:00 UTC, the run loop's reference date for fire dates.
double absolute_time_now();

// A new timer that first fires at `fire_date` (an absolute time) and then every `interval`
// seconds; an interval of 0 makes a one-shot timer, which leaves its loop after it fired.
// The caller holds one reference; a run loop that the timer is added to holds its own.
RunLoopTimer* run_loop_timer_create(double fire_date, double interval, TimerCallback callback,
                                    void* info);
void run_loop_timer_release(RunLoopTimer* timer);

// The calling thread's run loop, created on first use and never destroyed.
RunLoop* current_run_loop();
RunLoop* main_run_loop();

void run_loop_add_timer(RunLoop* loop, RunLoopTimer* timer);

// Runs the calling thread's loop: runs work items in submission order and fires due timers until
// the loop is stopped, `seconds` have passed, or nothing is left to serve; with
// `return_after_source_handled` it also returns after the first work item that ran.
// The first run of the main thread's loop finishes the application's launch (application.h).
RunResult run_loop_run_in_mode(double seconds, bool return_after_source_handled);

// Makes the loop's current or next run return `stopped`; callable from any thread.
void run_loop_stop(RunLoop* loop);

// An event source that the main thread's loop serves beside its own work and timers: GTK's main
// context, once GTK is loaded. `wait` waits at most `timeout_ms` (-1: without limit, 0: not at
// all) for the source's events or a wake and dispatches what came, on the main thread; `wake`
// makes a wait return, from any thread.
struct MainLoopSource {
    void (*wait)(int timeout_ms);
    void (*wake)();
};

// Main thread, once; the source is served for the life of the process.
void run_loop_attach_main_source(const MainLoopSource* source);

}  // namespace tavrel::platform
