// The system log: syslog(3), with the handle's subsystem as identifier and its category in each
// line. With TAVREL_LOG_STDERR set in the environment every line is also written to standard
// error as "[subsystem:category] text", one line each.
#pragma once

namespace tavrel::platform {

struct LogHandle;

// A handle for a subsystem (reverse-DNS) and a category; created once, never released.
LogHandle* log_create(const char* subsystem, const char* category);

// Whether default-level lines of this handle are written at all.
bool log_default_enabled(const LogHandle* handle);

// Formats and writes one default-level line.
void log_default(const LogHandle* handle, const char* format, ...)
    __attribute__((format(printf, 2, 3)));

}  // namespace tavrel::platform
