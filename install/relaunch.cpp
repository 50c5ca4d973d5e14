// The relaunch: an exit handler that replaces the ending process by the new version. It is
// registered last, so it runs first among the exit handlers, after the Java side's shutdown
// hooks (which run before the virtual machine calls exit). Everything it needs is prepared when
// it is armed; the handler itself only resets the signal state and calls execv.
//
// exit may come on two threads at once (the virtual machine's after System.exit, another at
// its own end): glibc hands each the next handler in turn, so the second would run the rest of
// them, down to the early end's _exit, while the first is still on its way into execv. A gate
// registered just below the relaunch holds that second thread until the exec ends it; and the
// relaunch pulls no descriptor and no signal handler from under the threads that still run
// until the exec.
#include "install/relaunch.h"

#include <fcntl.h>
#include <linux/close_range.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <vector>

#include "install/install_steps.h"

namespace tavrel::install {
namespace {

struct Relaunch {
    std::string launcher;
    std::string working_directory;
    std::vector<std::string> arguments;
    std::vector<char*> argv;
};

// Set once an install has swapped the new version in; process lifetime, never freed. Read by
// whichever thread calls exit.
std::atomic<Relaunch*> armed{nullptr};
bool handlers_registered = false;  // main thread only

std::vector<std::string> own_command_line()
{
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!in.is_open() || text.empty())
        throw std::runtime_error("the command line cannot be read from /proc/self/cmdline");
    std::vector<std::string> arguments;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find('\0', start);
        arguments.push_back(text.substr(start, end - start));
        start = end == std::string::npos ? text.size() : end + 1;
    }
    return arguments;
}

// Descriptors above standard error belong to the ending process (its jars, its sockets, its
// display connection); the new version gets none of them but the install test's steps pipe.
// They are marked to close at the exec rather than closed now: other threads run until the
// exec ends them, and one that found its display connection gone would end the process itself
// (the toolkit's I/O error handler calls _exit) before the exec.
void drop_inherited_descriptors_at_exec()
{
    auto drop = [](unsigned first, unsigned last) {
        if (first > last)
            return;
        if (syscall(SYS_close_range, first, last, CLOSE_RANGE_CLOEXEC) != 0)
            syscall(SYS_close_range, first, last, 0u);  // a kernel older than 5.11
    };
    const int keep = install_steps_fd();
    if (keep < 0) {
        drop(3u, ~0u);
        return;
    }
    drop(3u, static_cast<unsigned>(keep) - 1u);
    drop(static_cast<unsigned>(keep) + 1u, ~0u);
}

// The new process starts with no signal blocked and every one at its default action, as from a
// shell. execve resets the caught ones itself, so the virtual machine's handlers stay in place
// for its threads until then; the ignored ones would stay ignored across it.
void reset_signals_for_exec()
{
    sigset_t none;
    sigemptyset(&none);
    pthread_sigmask(SIG_SETMASK, &none, nullptr);
    for (int number = 1; number < NSIG; ++number) {
        struct sigaction current {};
        if (sigaction(number, nullptr, &current) == 0 && (current.sa_flags & SA_SIGINFO) == 0 &&
            current.sa_handler == SIG_IGN)
            signal(number, SIG_DFL);
    }
}

// Becomes the relaunch's launcher; returns only when execv fails, with its errno.
int become(const Relaunch& relaunch)
{
    install_step("relaunching");
    fflush_unlocked(stdout);
    fflush_unlocked(stderr);
    reset_signals_for_exec();
    if (!relaunch.working_directory.empty() && chdir(relaunch.working_directory.c_str()) != 0) {
        // The new version starts where the process now stands.
    }
    drop_inherited_descriptors_at_exec();
    execv(relaunch.launcher.c_str(), relaunch.argv.data());
    return errno;
}

void say_cannot_start(const Relaunch& relaunch, int error)
{
    dprintf(STDERR_FILENO, "tavrel-update: cannot start the new version %s: %s\n",
            relaunch.launcher.c_str(), std::strerror(error));
}

// The exit handler. A failed exec ends the process here with status 1, whatever the status of
// the exit that led here: the application quit to be replaced, and was not.
void relaunch_at_end(int, void*)
{
    Relaunch* relaunch = armed.load();
    if (relaunch == nullptr)
        return;
    say_cannot_start(*relaunch, become(*relaunch));
    _exit(1);
}

// Registered just before relaunch_at_end, so it is handed out just after it. The relaunch
// never returns, so a thread that gets here while it is armed called exit while another thread
// was in the relaunch: it waits for that thread's exec (or _exit) to end the process.
void await_relaunch(int, void*)
{
    if (armed.load() == nullptr)
        return;
    install_step("relaunch-awaited");
    for (;;)
        pause();
}

Relaunch* prepared(const std::filesystem::path& launcher, const std::string& working_directory)
{
    auto* relaunch = new Relaunch{launcher.string(), working_directory, own_command_line(), {}};
    for (std::string& argument : relaunch->arguments)
        relaunch->argv.push_back(argument.data());
    relaunch->argv.push_back(nullptr);
    return relaunch;
}

}  // namespace

std::string current_working_directory()
{
    std::vector<char> buffer(4096);
    while (getcwd(buffer.data(), buffer.size()) == nullptr) {
        if (errno != ERANGE)
            return {};
        buffer.resize(buffer.size() * 2);
    }
    return buffer.data();
}

void relaunch_at_exit(const std::filesystem::path& launcher, const std::string& working_directory)
{
    Relaunch* relaunch = prepared(launcher, working_directory);
    if (!handlers_registered) {
        // The gate first, so that it runs after the relaunch; until armed, both do nothing.
        if (on_exit(await_relaunch, nullptr) != 0 || on_exit(relaunch_at_end, nullptr) != 0) {
            delete relaunch;
            throw std::runtime_error("the relaunch cannot be arranged");
        }
        handlers_registered = true;
    }
    armed.store(relaunch);
    install_step("relaunch-armed");
}

void relaunch_now(const std::filesystem::path& launcher)
{
    Relaunch* relaunch = prepared(launcher, std::string());
    say_cannot_start(*relaunch, become(*relaunch));
    delete relaunch;
}

}  // namespace tavrel::install
