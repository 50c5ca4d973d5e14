// The install's named steps (see install_steps.h): a line on the test's pipe, and a stop when
// the test asked for one at this step. A stop lasts only as long as the pipe has a reader, so
// nothing a user's environment can name holds an install for ever.
#include "install/install_steps.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

namespace tavrel::install {
namespace {

// Writes `line` to the pipe with SIGPIPE held back on this thread, so that a pipe whose reader
// is gone ends no process; false when it could not be written.
bool write_line(int fd, const std::string& line)
{
    sigset_t pipe_signal;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    sigset_t previous;
    pthread_sigmask(SIG_BLOCK, &pipe_signal, &previous);
    sigset_t pending;
    sigpending(&pending);
    const bool was_pending = sigismember(&pending, SIGPIPE) == 1;
    ssize_t written = 0;
    do {
        written = write(fd, line.data(), line.size());
    } while (written < 0 && errno == EINTR);
    if (written < 0 && errno == EPIPE && !was_pending) {
        const timespec now{};
        while (sigtimedwait(&pipe_signal, nullptr, &now) < 0 && errno == EINTR) {
        }
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return written == static_cast<ssize_t>(line.size());
}

// Returns once the pipe's reading end is closed (poll reports an error on the writing end then).
// The test that asked for the stop kills the process before that.
void hold_while_read(int fd)
{
    pollfd writer{fd, 0, 0};
    while (poll(&writer, 1, -1) < 0 && errno == EINTR) {
    }
}

}  // namespace

int install_steps_fd()
{
    const char* text = std::getenv("TAVREL_INSTALL_TEST_STEPS_FD");
    if (text == nullptr || *text == '\0')
        return -1;
    char* end = nullptr;
    const long number = std::strtol(text, &end, 10);
    if (*end != '\0' || number <= 2 || number >= 65536)
        return -1;
    const int fd = static_cast<int>(number);
    struct stat status {};
    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || (flags & O_ACCMODE) != O_WRONLY || fstat(fd, &status) != 0 ||
        !S_ISFIFO(status.st_mode))
        return -1;
    return fd;
}

void install_step(const char* name)
{
    const int fd = install_steps_fd();
    if (fd < 0)
        return;
    if (!write_line(fd, std::string(name) + "\n"))
        return;
    const char* stop_at = std::getenv("TAVREL_INSTALL_TEST_STOP_AT");
    if (stop_at != nullptr && std::strcmp(stop_at, name) == 0)
        hold_while_read(fd);
}

}  // namespace tavrel::install
