// Threads on Linux: pthreads, detached from the start, the name set by the thread itself before
// its body runs (a detached thread's handle may be gone by the time its creator could use it).
#include "platform/thread.h"

#include <pthread.h>

#include <cstring>
#include <memory>

#include "platform/system_log.h"

namespace tavrel::platform {
namespace {

// What the new thread needs; it takes ownership when it starts.
struct Start {
    std::string name;
    void (*body)(void*);
    void* context;
};

void* run(void* raw)
{
    std::unique_ptr<Start> start(static_cast<Start*>(raw));
    name_this_thread(start->name.c_str());
    void (*body)(void*) = start->body;
    void* context = start->context;
    start.reset();
    body(context);
    return nullptr;
}

struct Attributes {
    pthread_attr_t value;
    Attributes() { pthread_attr_init(&value); }
    ~Attributes() { pthread_attr_destroy(&value); }
    Attributes(const Attributes&) = delete;
    Attributes& operator=(const Attributes&) = delete;
};

// An error number, 0 once the thread runs and owns `start`.
int create(Start* start, std::size_t stack_size)
{
    Attributes attributes;
    pthread_attr_setdetachstate(&attributes.value, PTHREAD_CREATE_DETACHED);
    pthread_attr_setguardsize(&attributes.value, 0);
    if (stack_size != 0) {
        if (int error = pthread_attr_setstacksize(&attributes.value, stack_size))
            return error;
    }
    pthread_t thread;
    return pthread_create(&thread, &attributes.value, run, start);
}

}  // namespace

void name_this_thread(const char* name)
{
    // The kernel keeps 15 bytes of a thread's name and refuses a longer one.
    pthread_setname_np(pthread_self(), std::string(name).substr(0, 15).c_str());
}

std::optional<std::string> thread_start(const char* name, std::size_t stack_size, void (*body)(void* context),
                                        void* context)
{
    // The kernel keeps 15 bytes of a thread's name and refuses a longer one.
    const std::string short_name = std::string(name).substr(0, 15);
    auto start = std::make_unique<Start>(Start{short_name, body, context});
    int error = create(start.get(), stack_size);
    if (error != 0 && stack_size != 0) {
        // Too small for the thread library, or too large to map: the default may still serve.
        // Said before the thread starts, since its body may end the process at once.
        LogHandle* log = log_create("quenmar.tavrel", "thread");
        if (log_default_enabled(log))
            log_default(log,
                        "The thread %s cannot have a stack of %zu bytes (%s); it gets the system's "
                        "default stack.",
                        short_name.c_str(), stack_size, std::strerror(error));
        error = create(start.get(), 0);
    }
    if (error != 0)
        return std::string(std::strerror(error));
    start.release();  // the thread owns it now
    return std::nullopt;
}

}  // namespace tavrel::platform
