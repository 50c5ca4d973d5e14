// The shared application object: no delegate, an event loop that serves the main run loop until
// it is stopped, the did-finish-launching notification, posted once, on the main thread, when
// the main thread first runs its loop (the bare loop of the process entry or application_run),
// and the process's end before the libraries' exit-time destructors.
#include "platform/application.h"

#include <dlfcn.h>
#include <pthread.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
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
// atexit handler registered later (those of the libraries that the JVM, GTK and the application
// load) and before the loader's run of the libraries' exit-time destructors, which _exit skips. glibc's fcloseall is exit's own end of stdio: it writes out every stream's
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

// The exit-time destructors of static objects, which the C++ runtime registers with
// __cxa_atexit, the object as argument. The C library would run those of every library loaded
// after this file's end handler (GTK loads Mesa and LLVM, thousands of them, at the first
// alert) among the exit handlers, on the exiting thread, while the main thread may still be
// inside those libraries. They are held here instead and run only when their library is
// finalised: when it is closed, or by the loader at an exit that reaches it. Newest first.
struct HeldDestructor {
    void (*destroy)(void*);
    void* object;
    void* library;
    HeldDestructor* next;
};
// Plain C types with constant initialisation: libraries register before any constructor here.
pthread_mutex_t held_mutex = PTHREAD_MUTEX_INITIALIZER;
HeldDestructor* held = nullptr;

// The entries of the first registrations: a start registers about fifty while its libraries
// load (most of them the virtual machine's), and an allocation for each cost more than the rest
// of the registration. Taken in order, under held_mutex, and never reused; malloc serves the rest.
constexpr std::size_t pooled_entries = 256;
HeldDestructor entry_pool[pooled_entries];
std::size_t entry_pool_used = 0;

HeldDestructor* new_entry()
{
    if (entry_pool_used < pooled_entries)
        return &entry_pool[entry_pool_used++];
    return static_cast<HeldDestructor*>(malloc(sizeof(HeldDestructor)));
}

void free_entry(HeldDestructor* entry)
{
    const auto address = reinterpret_cast<std::uintptr_t>(entry);
    const auto pool = reinterpret_cast<std::uintptr_t>(entry_pool);
    if (address < pool || address >= pool + sizeof entry_pool)
        free(entry);
}

// The C library's own definition, looked up at the first call. No function-local static: its
// guard, held across dlsym (which waits for the loader's lock), would deadlock against a thread
// whose dlopen runs a constructor that registers an atexit handler. Racing callers look it up
// alike.
template <typename Function>
Function c_library_definition(std::atomic<Function>& cache, const char* name)
{
    Function function = cache.load(std::memory_order_acquire);
    if (function == nullptr) {
        function = reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
        cache.store(function, std::memory_order_release);
    }
    return function;
}

using Register = int (*)(void (*)(void*), void*, void*);
using Finalize = void (*)(void*);
std::atomic<Register> c_library_atexit{nullptr};
std::atomic<Finalize> c_library_finalize{nullptr};

// Takes the held destructors of `library` (all of them for none) off the list, newest first.
HeldDestructor* take_held(void* library)
{
    HeldDestructor* taken = nullptr;
    HeldDestructor** tail = &taken;
    pthread_mutex_lock(&held_mutex);
    for (HeldDestructor** link = &held; *link != nullptr;) {
        HeldDestructor* entry = *link;
        if (library == nullptr || entry->library == library) {
            *link = entry->next;
            entry->next = nullptr;
            *tail = entry;
            tail = &entry->next;
        } else {
            link = &entry->next;
        }
    }
    pthread_mutex_unlock(&held_mutex);
    return taken;
}

}  // namespace

}  // namespace tavrel::platform

// The C++ runtime's registration, interposed for the whole process (the executable exports it):
// an atexit handler (no argument) stays with the C library, which runs it at exit.
extern "C" int __cxa_atexit(void (*destroy)(void*), void* object, void* library)
{
    using namespace tavrel::platform;
    if (object == nullptr)
        return c_library_definition(c_library_atexit, "__cxa_atexit")(destroy, object, library);
    pthread_mutex_lock(&held_mutex);
    HeldDestructor* entry = new_entry();
    if (entry != nullptr) {
        *entry = {destroy, object, library, held};
        held = entry;
    }
    pthread_mutex_unlock(&held_mutex);
    return entry != nullptr ? 0 : -1;
}

// Called as a library is finalised (closed, or by the loader at the end of an exit that gets
// there): its held destructors run, newest first, then the C library's own finalisation.
extern "C" void __cxa_finalize(void* library)
{
    using namespace tavrel::platform;
    // A destructor may register more; those run too.
    while (HeldDestructor* entry = take_held(library)) {
        while (entry != nullptr) {
            HeldDestructor* next = entry->next;
            entry->destroy(entry->object);
            free_entry(entry);
            entry = next;
        }
    }
    if (Finalize finalize = c_library_definition(c_library_finalize, "__cxa_finalize"))
        finalize(library);
}

namespace tavrel::platform {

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
