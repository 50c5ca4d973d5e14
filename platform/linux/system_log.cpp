// The system log on Linux: syslog(3) stands in for the unified log. The first handle opens the
// log with its subsystem as identifier; every line carries its handle's category. For tests and
// developers, TAVREL_LOG_STDERR (any value) copies each line to standard error as well.
#include "platform/system_log.h"

#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace tavrel::platform {

struct LogHandle {
    std::string subsystem;
    std::string category;
    bool copy_to_stderr;
};

namespace {

std::once_flag open_once;

std::string format_line(const char* format, std::va_list arguments)
{
    // Most lines are fixed texts: without a conversion there is nothing to format.
    if (std::strchr(format, '%') == nullptr)
        return format;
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

// One write call for the whole line, so that lines from several threads never interleave.
void write_to_stderr(const std::string& line)
{
    std::size_t written = 0;
    while (written < line.size()) {
        ssize_t n = ::write(STDERR_FILENO, line.data() + written, line.size() - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        written += static_cast<std::size_t>(n);
    }
}

}  // namespace

// The handle lives until the process ends: syslog keeps a pointer to the identifier string.
// The environment is read here, once: later lines may come from any thread, while another
// thread may be changing the environment.
LogHandle* log_create(const char* subsystem, const char* category)
{
    auto* handle = new LogHandle{subsystem, category, std::getenv("TAVREL_LOG_STDERR") != nullptr};
    std::call_once(open_once, [handle] { openlog(handle->subsystem.c_str(), LOG_PID, LOG_USER); });
    return handle;
}

// Linux has no per-level switch for this log, so default-level lines are always written.
bool log_default_enabled(const LogHandle* handle)
{
    return handle != nullptr;
}

void log_default(const LogHandle* handle, const char* format, ...)
{
    if (handle == nullptr)
        return;
    std::va_list arguments;
    va_start(arguments, format);
    std::string text = format_line(format, arguments);
    va_end(arguments);

    syslog(LOG_NOTICE, "[%s] %s", handle->category.c_str(), text.c_str());
    if (handle->copy_to_stderr)
        write_to_stderr("[" + handle->subsystem + ":" + handle->category + "] " + text + "\n");
}

}  // namespace tavrel::platform
