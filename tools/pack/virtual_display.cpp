// Xvfb as a child of its own process group that dies with tavrel-pack (PR_SET_PDEATHSIG). It
// picks a free display number itself and writes it to a pipe (-displayfd) once it accepts
// clients, which is the moment the training run may start; it is asked to end with SIGTERM, so
// that it removes its socket and lock file, and killed if it does not within a few seconds.
#include "tools/pack/virtual_display.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "tools/pack/interruption.h"
#include "tools/pack/pipe.h"

namespace tavrel {
namespace {

// How long Xvfb may take to accept clients, and to end once asked.
constexpr std::chrono::milliseconds start_limit{30000};
constexpr std::chrono::milliseconds end_limit{5000};

// Waits until `pid` has ended or `limit` has passed; true when it has ended (it stays a zombie
// for the caller to reap).
bool ended_within(pid_t pid, std::chrono::milliseconds limit)
{
    int handle = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (handle < 0)
        return false;
    pollfd ready{handle, POLLIN, 0};
    int polled = 0;
    do
        polled = ::poll(&ready, 1, static_cast<int>(limit.count()));
    while (polled < 0 && errno == EINTR);
    ::close(handle);
    return polled > 0;
}

void stop(pid_t server)
{
    ::kill(-server, SIGTERM);
    if (!ended_within(server, end_limit))
        ::kill(-server, SIGKILL);
    int status = 0;
    while (::waitpid(server, &status, 0) < 0 && errno == EINTR) {
    }
}

// In the forked child: only async-signal-safe calls up to execvp.
[[noreturn]] void become_server(pid_t parent, int display_fd, char* const* argv)
{
    if (::setpgid(0, 0) != 0 || ::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != parent)
        ::_exit(127);
    int null = ::open("/dev/null", O_RDWR);
    if (null < 0 || ::dup2(null, 0) < 0 || ::dup2(null, 1) < 0 || ::dup2(null, 2) < 0)
        ::_exit(127);
    // The pipe's write end is close-on-exec like every descriptor of tavrel-pack; Xvfb keeps it.
    if (::fcntl(display_fd, F_SETFD, 0) != 0)
        ::_exit(127);
    restore_stop_signals_in_child();
    ::execvp(argv[0], argv);
    ::_exit(127);
}

}  // namespace

VirtualDisplay::VirtualDisplay()
{
    Pipe display;
    std::vector<std::string> words{"Xvfb", "-displayfd", std::to_string(display.ends[1]),
                                   "-nolisten", "tcp", "-noreset", "-screen", "0", "1280x1024x24"};
    std::vector<char*> argv;
    for (std::string& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    pid_t parent = ::getpid();
    pid_t pid = ::fork();
    if (pid < 0)
        throw std::runtime_error(std::string("cannot start Xvfb: ") + std::strerror(errno));
    if (pid == 0)
        become_server(parent, display.ends[1], argv.data());
    ::setpgid(pid, pid);
    server_ = pid;
    display.close_end(1);

    // Xvfb writes the display number and a newline once it accepts clients; an end of the pipe
    // before that means it ended (or could not be run at all).
    std::string number;
    const auto deadline = std::chrono::steady_clock::now() + start_limit;
    while (number.empty() || number.back() != '\n') {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd ready{display.ends[0], POLLIN, 0};
        int polled = left.count() > 0 ? ::poll(&ready, 1, static_cast<int>(left.count())) : 0;
        if (polled < 0 && errno == EINTR) {
            throw_if_interrupted();
            continue;
        }
        char buffer[32];
        ssize_t got = polled > 0 ? ::read(display.ends[0], buffer, sizeof buffer) : 0;
        if (got <= 0) {
            stop(server_);
            throw std::runtime_error(
                polled > 0 ? "Xvfb could not be run or ended at once (the xvfb package installs it)"
                           : "Xvfb did not accept clients within 30 s");
        }
        number.append(buffer, static_cast<std::size_t>(got));
    }
    number.pop_back();
    if (number.empty() || number.find_first_not_of("0123456789") != std::string::npos) {
        stop(server_);
        throw std::runtime_error("Xvfb named no display number");
    }
    name_ = ":" + number;
}

VirtualDisplay::~VirtualDisplay()
{
    stop(server_);
}

}  // namespace tavrel
