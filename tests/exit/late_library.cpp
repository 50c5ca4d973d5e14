// A C++ library that a process loads with dlopen after it has started, as GTK loads Mesa and
// LLVM while it probes the display's OpenGL visuals: loading it registers the exit-time
// destructor of its static object and an atexit handler. The destructor frees what the object
// holds, as theirs do, while the process's other threads may still use it. Each says on
// standard error that it ran, in one write, so that the exit-time test sees which of them did.
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

void say(const char* line)
{
    (void)!write(STDERR_FILENO, line, std::strlen(line));
}

void say_exit_handler_ran()
{
    say("late library exit handler ran\n");
}

struct Held {
    std::string text = std::string(64, 'x');  // on the heap, freed by the destructor
    Held() { std::atexit(say_exit_handler_ran); }
    ~Held() { say("late library destructor ran\n"); }
};

Held held;

}  // namespace

extern "C" std::size_t late_library_held_size()
{
    return held.text.size();
}
