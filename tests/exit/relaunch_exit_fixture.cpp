// A process that arranges, like the launcher after an install, the early end before the
// libraries' exit-time destructors and then the relaunch into a new version (this same fixture,
// started again), and ends by exit from other threads than the main one:
//   other-thread  a second thread calls exit; then the main thread does, once a line arrives on
//                 standard input (the test sends it once the relaunch is under way);
//   two-threads   two threads call exit at the same moment;
//   watched       the main thread calls exit while another thread checks a descriptor of its own
//                 over and over and ends the process with status 3 once it is gone, as a
//                 toolkit's I/O error handler does when its display connection breaks;
//   exec-fails    the new version's launcher does not exist.
// Before arming, it ignores SIGUSR1, catches SIGUSR2, blocks SIGTERM on every thread and moves
// away from the working directory it had; the new version must start with none of that.
// Usage: relaunch_exit_fixture MODE, in the working directory to come back to. With the
// install's steps pipe, the steps show where each thread is. The new version writes one line,
// "relaunched" with its arguments, working directory, descriptors and signal state, and ends
// with status 5.
#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "install/relaunch.h"
#include "platform/application.h"

namespace {

constexpr const char* generation_variable = "RELAUNCH_EXIT_FIXTURE_GENERATION";

std::string open_descriptors()
{
    std::string list;
    DIR* folder = opendir("/proc/self/fd");
    if (folder == nullptr)
        return "unknown";
    const int own = dirfd(folder);
    while (dirent* entry = readdir(folder)) {
        if (entry->d_name[0] == '.' || std::atoi(entry->d_name) == own)
            continue;
        list += (list.empty() ? "" : ",") + std::string(entry->d_name);
    }
    closedir(folder);
    return list;
}

std::string disposition(int number)
{
    struct sigaction current {};
    sigaction(number, nullptr, &current);
    if ((current.sa_flags & SA_SIGINFO) == 0 && current.sa_handler == SIG_DFL)
        return "default";
    if ((current.sa_flags & SA_SIGINFO) == 0 && current.sa_handler == SIG_IGN)
        return "ignored";
    return "caught";
}

[[noreturn]] void run_as_new_version(int argc, char** argv)
{
    std::string arguments;
    for (int i = 1; i < argc; ++i)
        arguments += std::string(i > 1 ? " " : "") + argv[i];
    char directory[4096] = "";
    if (getcwd(directory, sizeof directory) == nullptr)
        std::strcpy(directory, "unknown");
    sigset_t blocked;
    pthread_sigmask(SIG_SETMASK, nullptr, &blocked);
    std::printf("relaunched args=[%s] cwd=%s fds=%s usr1=%s usr2=%s term-blocked=%s\n", arguments.c_str(),
                directory, open_descriptors().c_str(), disposition(SIGUSR1).c_str(),
                disposition(SIGUSR2).c_str(), sigismember(&blocked, SIGTERM) ? "yes" : "no");
    std::fflush(stdout);
    std::_Exit(5);
}

void note_signal(int) {}

// The old version's signal state, which the new one must not inherit: threads started later
// inherit the blocked SIGTERM.
void change_signal_state()
{
    signal(SIGUSR1, SIG_IGN);
    signal(SIGUSR2, note_signal);
    sigset_t term;
    sigemptyset(&term);
    sigaddset(&term, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &term, nullptr);
}

[[noreturn]] void fail(const char* text)
{
    std::fprintf(stderr, "relaunch_exit_fixture: %s\n", text);
    std::_Exit(2);
}

}  // namespace

int main(int argc, char** argv)
{
    if (const char* generation = std::getenv(generation_variable); generation && std::strcmp(generation, "2") == 0)
        run_as_new_version(argc, argv);
    if (argc < 2)
        fail("usage: relaunch_exit_fixture other-thread|two-threads|watched|exec-fails");
    const std::string mode = argv[1];
    tavrel::platform::application_end_before_library_destructors();
    setenv(generation_variable, "2", 1);
    change_signal_state();

    const std::string working_directory = tavrel::install::current_working_directory();
    const std::string launcher = mode == "exec-fails" ? working_directory + "/no-such-launcher" : "/proc/self/exe";
    tavrel::install::relaunch_at_exit(launcher, working_directory);
    if (chdir("/") != 0)
        fail("cannot leave the working directory");

    if (mode == "other-thread") {
        std::thread([] { std::exit(0); }).detach();
        char line[16];
        if (std::fgets(line, sizeof line, stdin) == nullptr)
            fail("standard input ended");
        std::exit(0);
    }
    if (mode == "two-threads") {
        pthread_barrier_t start;
        pthread_barrier_init(&start, nullptr, 2);
        std::thread([&start] {
            pthread_barrier_wait(&start);
            std::exit(0);
        }).detach();
        pthread_barrier_wait(&start);
        std::exit(0);
    }
    if (mode == "watched") {
        int connection[2];
        if (pipe(connection) != 0)
            fail("cannot make a pipe");
        std::atomic<bool> watching{false};
        std::thread([&watching, descriptor = connection[0]] {
            watching = true;
            while (fcntl(descriptor, F_GETFD) != -1) {
            }
            _exit(3);
        }).detach();
        while (!watching)
            std::this_thread::yield();
        std::exit(0);
    }
    if (mode == "exec-fails")
        std::exit(0);
    fail("unknown mode");
}
