// A program with one deliberate fault per sanitizer, chosen by its first argument, so that the
// sanitizer suite can show that an instrumented program with a fault ends with the runtime's
// report and a failing status under the options the tests pass. "none" runs cleanly.
// It is linked with the platform layer, whose __cxa_atexit holds the exit-time destructors of
// static objects until their library is finalised, as in the launcher: "exit-destructor-race"
// shows that ThreadSanitizer still checks such a destructor against the other threads, and
// "exit-destructor-ordered" that it still sees the order from an object's construction on one
// thread to its destruction at exit on another.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace {

int shared_counter;  // written by two threads without synchronisation in "race"

int heap_overflow(long size)
{
    char* block = new char[static_cast<std::size_t>(size)];
    std::memset(block, 'x', static_cast<std::size_t>(size));
    const int past_the_end = block[size];  // one byte beyond the allocation
    delete[] block;
    return past_the_end;
}

int signed_overflow(long start)
{
    int value = static_cast<int>(start);
    value += 1;  // start is INT_MAX
    return value;
}

int race()
{
    std::thread writer([] { shared_counter = 1; });
    shared_counter = 2;
    writer.join();
    return shared_counter;
}

// Written by its exit-time destructor, held by the platform layer until the executable is
// finalised at exit. Volatile, so that the compiler keeps the destructor's store to an object
// whose life ends.
struct WrittenAtExit {
    volatile int value = 0;
    ~WrittenAtExit() { value = -1; }
};
WrittenAtExit written_at_exit;

// A relaxed flag tells the main thread when the other thread is done without ordering anything
// for ThreadSanitizer: what orders the other thread's accesses before the destructor, if
// anything, is the exit path itself.
std::atomic<bool> other_thread_done{false};

void exit_once_the_other_thread_is_done(std::thread& other)
{
    other.detach();
    while (!other_thread_done.load(std::memory_order_relaxed))
        std::this_thread::yield();
}

// A thread writes the object and nothing orders that write before the destructor's.
int exit_destructor_race()
{
    std::thread writer([] {
        written_at_exit.value = 1;
        other_thread_done.store(true, std::memory_order_relaxed);
    });
    exit_once_the_other_thread_is_done(writer);
    return 0;
}

// A function-local static built on another thread registers its destructor there; the
// registration orders the construction before the destruction at exit on the main thread.
struct BuiltElsewhere {
    volatile int value = 1;
    ~BuiltElsewhere() { value = -1; }
};

int exit_destructor_ordered()
{
    std::thread builder([] {
        static BuiltElsewhere built;
        (void)built;
        other_thread_done.store(true, std::memory_order_relaxed);
    });
    exit_once_the_other_thread_is_done(builder);
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s none|heap-overflow|signed-overflow|race|exit-destructor-race|"
                             "exit-destructor-ordered\n", argv[0]);
        return 2;
    }
    const char* fault = argv[1];
    int result = 0;
    if (std::strcmp(fault, "heap-overflow") == 0)
        result = heap_overflow(std::strtol("16", nullptr, 10));
    else if (std::strcmp(fault, "signed-overflow") == 0)
        result = signed_overflow(std::strtol("2147483647", nullptr, 10));
    else if (std::strcmp(fault, "race") == 0)
        result = race();
    else if (std::strcmp(fault, "exit-destructor-race") == 0)
        result = exit_destructor_race();
    else if (std::strcmp(fault, "exit-destructor-ordered") == 0)
        result = exit_destructor_ordered();
    else if (std::strcmp(fault, "none") != 0)
        return 2;
    std::printf("%s %d\n", fault, result);
    return 0;
}
