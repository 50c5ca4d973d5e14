// A process that calls exit on one thread while others use the platform layer: threads blocked
// in main_queue_async_and_wait, items still queued, the main thread inside a work item, a timer
// callback or application_run, notifications posted and observers removed. Like the launcher, it
// first arranges to end before the libraries' exit-time destructors; the mode "end" shows what
// that end keeps: buffered standard output and the exit handlers registered later; the mode
// "late-library" loads a C++ library with dlopen first, whose exit-time destructor must not run
// while its atexit handler does. Whatever the moment, the process must end with the status given
// to exit (7), never crash or hang in an exit-time cleanup.
// Usage: queue_exit_fixture MODE DELAY_MICROSECONDS, or queue_exit_fixture late-library LIBRARY.
#include <dlfcn.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "platform/application.h"
#include "platform/main_queue.h"
#include "platform/notification_center.h"
#include "platform/run_loop.h"

namespace {

namespace platform = tavrel::platform;

constexpr int exit_status = 7;
constexpr int workers = 4;

std::atomic<long> items_run{0};

void count_item(void*)
{
    items_run.fetch_add(1, std::memory_order_relaxed);
}

// Keeps the main thread busy inside an item, so that others pile up behind it.
void slow_item(void*)
{
    std::this_thread::sleep_for(std::chrono::microseconds(200));
    items_run.fetch_add(1, std::memory_order_relaxed);
}

void exit_item(void*)
{
    std::exit(exit_status);
}

void do_nothing(platform::RunLoopTimer*, void*) {}

void count_timer(platform::RunLoopTimer*, void*)
{
    items_run.fetch_add(1, std::memory_order_relaxed);
}

void start_thread(void (*body)())
{
    std::thread(body).detach();
}

void exit_after(long delay)
{
    std::thread([delay] {
        std::this_thread::sleep_for(std::chrono::microseconds(delay));
        std::exit(exit_status);
    }).detach();
}

// Threads that wait for the main thread over and over, alternating quick and slow items.
void waiters()
{
    for (int i = 0; i < workers; ++i)
        start_thread([] {
            for (long n = 0;; ++n)
                platform::main_queue_async_and_wait(n % 2 ? slow_item : count_item, nullptr);
        });
}

// Threads that queue items without waiting, far faster than the main thread can run them.
void flooders()
{
    for (int i = 0; i < workers; ++i)
        start_thread([] {
            for (;;) {
                platform::main_queue_async(count_item, nullptr);
                std::this_thread::yield();
            }
        });
}

void notifiers()
{
    for (int i = 0; i < workers; ++i)
        start_thread([] {
            for (;;) {
                const void* observer = platform::notification_center_add_observer(
                    "exit-fixture", [] { items_run.fetch_add(1, std::memory_order_relaxed); });
                platform::notification_center_post("exit-fixture");
                platform::notification_center_remove_observer(observer);
            }
        });
}

// The bare loop of the process entry: a timer that never fires keeps the mode from being empty.
[[noreturn]] void serve_main_loop()
{
    platform::RunLoopTimer* timer = platform::run_loop_timer_create(1e20, 0.0, do_nothing, nullptr);
    platform::run_loop_add_timer(platform::current_run_loop(), timer);
    platform::run_loop_timer_release(timer);
    for (;;)
        platform::run_loop_run_in_mode(1e20, false);
}

void say_later_handler_ran()
{
    std::fputs("later exit handler ran\n", stderr);
}

void fail_usage()
{
    std::fputs("usage: queue_exit_fixture wait|flood|exit-in-item|timers|notify|application|end DELAY\n"
               "       queue_exit_fixture late-library LIBRARY\n",
               stderr);
    std::exit(2);
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 3)
        fail_usage();
    const char* mode = argv[1];
    const long delay = std::atol(argv[2]);
    platform::application_end_before_library_destructors();

    if (std::strcmp(mode, "end") == 0) {
        // No newline, and standard output is a pipe: the text stays in the buffer until the end.
        std::fputs("buffered text", stdout);
        std::atexit(say_later_handler_ran);
        exit_after(delay);
        serve_main_loop();
    }
    if (std::strcmp(mode, "late-library") == 0) {
        // Loaded after the end was arranged, like the libraries GTK loads at its first alert.
        void* library = dlopen(argv[2], RTLD_NOW | RTLD_LOCAL);
        if (library == nullptr) {
            std::fprintf(stderr, "queue_exit_fixture: %s\n", dlerror());
            return 2;
        }
        exit_after(0);
        serve_main_loop();
    }
    if (std::strcmp(mode, "wait") == 0) {
        waiters();
        exit_after(delay);
        serve_main_loop();
    }
    if (std::strcmp(mode, "flood") == 0) {
        flooders();
        waiters();
        exit_after(delay);
        serve_main_loop();
    }
    if (std::strcmp(mode, "exit-in-item") == 0) {
        // exit on the main thread itself, from a work item, while others wait for it.
        waiters();
        std::thread([delay] {
            std::this_thread::sleep_for(std::chrono::microseconds(delay));
            platform::main_queue_async(exit_item, nullptr);
        }).detach();
        serve_main_loop();
    }
    if (std::strcmp(mode, "timers") == 0) {
        for (int i = 1; i <= workers; ++i) {
            platform::RunLoopTimer* timer = platform::run_loop_timer_create(
                platform::absolute_time_now(), 0.0001 * i, count_timer, nullptr);
            platform::run_loop_add_timer(platform::main_run_loop(), timer);
            platform::run_loop_timer_release(timer);
        }
        waiters();
        exit_after(delay);
        serve_main_loop();
    }
    if (std::strcmp(mode, "notify") == 0) {
        notifiers();
        waiters();
        exit_after(delay);
        serve_main_loop();
    }
    if (std::strcmp(mode, "application") == 0) {
        // The application's event loop, stopped and entered again while others wait on it.
        waiters();
        start_thread([] {
            for (;;) {
                platform::application_stop();
                std::this_thread::yield();
            }
        });
        exit_after(delay);
        for (;;)
            platform::application_run();
    }
    fail_usage();
}
