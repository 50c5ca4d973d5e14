// The system log: syslog(3), with the handle's subsystem as identifier and its category in each
// line. With TAVREL_LOG_STDERR set in the environment every line is also written to standard
// error as "[subsystem:category] text", one line each; a mirror that cannot be written (a closed
// pipe) is dropped, and never ends the process.
#pragma once

#include <cstdarg>

namespace tavrel::platform {

struct LogHandle;

// A handle for a subsystem (reverse-DNS) and a category; created once, never released.
LogHandle* log_create(const char* subsystem, const char* category);

// Whether default-level lines of this handle are written at all.
bool log_default_enabled(const LogHandle* handle);

// Formats and writes one default-level line.
void log_default(const LogHandle* handle, const char* format, ...)
    __attribute__((format(printf, 2, 3)));
void log_default_v(const LogHandle* handle, const char* format, std::va_list arguments)
    __attribute__((format(printf, 2, 0)));

}  // namespace tavrel::platform
