// What the files of the online-update subsystem share among themselves: the log handle, the
// version probe that setup_updater runs, and the probe's pure parts, which the unit tests call.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "platform/system_log.h"
#include "platform/url_session.h"

namespace tavrel {

// The subsystem's one log handle; written once by setup_updater, only read afterwards.
extern platform::LogHandle* tavrel_log;

// One default-level line of the update machinery (the launcher's updater and the framework) to
// the system log through tavrel_log, when that level is enabled; mirrored to standard error
// only with TAVREL_LOG_STDERR. Callable from any thread once setup_updater has begun.
void updater_log(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The aggressive-update version probe, on the main thread inside setup_updater. Logs its
// outcome; when the published version is newer than the bundle's, it first shows the update
// interface, from which an install makes the process the new version. It returns on every
// other path, so that the application starts.
void run_version_probe();

// The forced offer's Quit: ends the process with status 0; no virtual machine exists yet.
[[noreturn]] void quit_before_application();

// What the download of metadata.properties hands back: a text, an error, or neither (a
// successful body that is not valid UTF-8).
struct MetadataDownload {
    std::optional<std::string> text;
    std::optional<platform::UrlError> error;
};

// The completion handler's decision, from what the URL session reported.
MetadataDownload metadata_download_result(const std::optional<std::string>& body,
                                          const std::optional<platform::UrlResponse>& response,
                                          const std::optional<platform::UrlError>& error);

// Key/value pairs of metadata.properties: one entry per line that holds "=", the key before
// the first "=" and the value up to the second, both trimmed of whitespace and line breaks.
// When a key occurs on several lines, the last one counts. A byte-order mark that begins the
// text is skipped.
std::map<std::string, std::string> parse_metadata_properties(std::string_view text);

}  // namespace tavrel
