// The system log on Linux: syslog(3) stands in for the unified log. The first handle opens the
// log with its subsystem as identifier; every line carries its handle's category. For tests and
// developers, TAVREL_LOG_STDERR (any value) copies each line to standard error as well.
#include "platform/system_log.h"

#include <pthread.h>
#include <signal.h>
#include <syslog.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace tavrel::platform {

struct LogHandle {
    std::string subsystem;
    std::string category;
    bool copy_to_stderr;
};

namespace {

std::string format_line(const char* format, std::va_list arguments)
{
    std::va_list copy;
    va_copy(copy, arguments);
    int length = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    if (length < 0)
        return format;
    std::vector<char> buffer(static_cast<std::size_t>(length) + 1);
    std::vsnprintf(buffer.data(), buffer.size(), format, arguments);
    return std::string(buffer.data(), static_cast<std::size_t>(length));
}

// Once standard error has refused a line (a closed pipe, a full disk), the mirror stays off.
std::atomic<bool> mirror_broken{false};

// Blocks SIGPIPE on the calling thread while the mirror writes. A write to a pipe whose reader
// has gone raises SIGPIPE on the writing thread; blocked, it stays pending there and is taken
// back before the mask is restored, so the line's EPIPE never ends the process. The disposition
// stays as it is for everything else: the JVM, and the application's own writes, keep the
// behaviour they have under java.
class SigpipeBlocked {
public:
    SigpipeBlocked()
    {
        sigemptyset(&pipe_only_);
        sigaddset(&pipe_only_, SIGPIPE);
        sigset_t pending;
        sigpending(&pending);
        was_pending_ = sigismember(&pending, SIGPIPE) == 1;
        pthread_sigmask(SIG_BLOCK, &pipe_only_, &old_mask_);
    }
    SigpipeBlocked(const SigpipeBlocked&) = delete;
    SigpipeBlocked& operator=(const SigpipeBlocked&) = delete;
    ~SigpipeBlocked()
    {
        if (raised_ && !was_pending_) {
            const timespec no_wait{0, 0};
            while (sigtimedwait(&pipe_only_, nullptr, &no_wait) < 0 && errno == EINTR) {
            }
        }
        pthread_sigmask(SIG_SETMASK, &old_mask_, nullptr);
    }
    void raised() { raised_ = true; }

private:
    sigset_t pipe_only_;
    sigset_t old_mask_;
    bool was_pending_ = false;
    bool raised_ = false;
};

// One write call for the whole line, so that lines from several threads never interleave.
void write_to_stderr(const std::string& line)
{
    if (mirror_broken.load(std::memory_order_relaxed))
        return;
    const int saved_errno = errno;
    SigpipeBlocked blocked;
    std::size_t written = 0;
    while (written < line.size()) {
        ssize_t n = ::write(STDERR_FILENO, line.data() + written, line.size() - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (n < 0 && errno == EPIPE)
                blocked.raised();
            mirror_broken.store(true, std::memory_order_relaxed);
            break;
        }
        written += static_cast<std::size_t>(n);
    }
    errno = saved_errno;
}

}  // namespace

// The handle lives until the process ends: syslog keeps a pointer to the identifier string.
// The environment is read here, once: later lines may come from any thread, while another
// thread may be changing the environment.
LogHandle* log_create(const char* subsystem, const char* category)
{
    auto* handle = new LogHandle{subsystem, category, std::getenv("TAVREL_LOG_STDERR") != nullptr};
    // Opened once, with the first handle's subsystem; a static's guard costs a start less than
    // std::call_once, whose first use binds the C++ runtime's once machinery.
    static const bool opened = (openlog(handle->subsystem.c_str(), LOG_PID, LOG_USER), true);
    (void)opened;
    return handle;
}

// Linux has no per-level switch for this log, so default-level lines are always written.
bool log_default_enabled(const LogHandle* handle)
{
    return handle != nullptr;
}

void log_default(const LogHandle* handle, const char* format, ...)
{
    std::va_list arguments;
    va_start(arguments, format);
    log_default_v(handle, format, arguments);
    va_end(arguments);
}

void log_default_v(const LogHandle* handle, const char* format, std::va_list arguments)
{
    if (handle == nullptr)
        return;
    // Most lines are fixed texts: without a conversion there is nothing to format or copy.
    std::string formatted;
    const char* text = format;
    if (std::strchr(format, '%') != nullptr) {
        formatted = format_line(format, arguments);
        text = formatted.c_str();
    }

    syslog(LOG_NOTICE, "[%s] %s", handle->category.c_str(), text);
    if (handle->copy_to_stderr)
        write_to_stderr("[" + handle->subsystem + ":" + handle->category + "] " + text + "\n");
}

}  // namespace tavrel::platform
