// The host's services as the framework's code uses them: its log, its main queue, its dialogs
// and its URL session, reached through the TavrelUpdateHost that the controller was started
// with. The framework has no platform services of its own; everything goes through here.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "framework/src/release_notes.h"
#include "platform/url_session.h"
#include "tavrel/update.h"

namespace tavrel::update {

// The host's services. Copied from the host at start, read-only afterwards, so any thread may
// use it; the host's strings are not kept.
struct Host {
    TavrelUpdateHost services{};
    bool console_app = false;
    bool may_ask_on_terminal = false;
    std::string forced_by_version;  // the host's forced_by_version; empty when none
};

// The host's structure as this framework reads it, or none when it speaks another version of
// the interface; `problem` then says why, and `log` is the host's log when it could be reached.
std::optional<Host> accept_host(const TavrelUpdateHost* host, std::string& problem,
                                void (**log)(const char* line));

// One line to the host's log; nothing when the host gave none.
void log_line(const Host& host, const std::string& line);

// Runs `work` on the main thread, later. Exceptions it throws are logged there.
void post_to_main(const Host& host, std::function<void()> work);

// A dialog as the framework asks for one.
struct DialogRequest {
    int kind = TAVREL_DIALOG_INFORMATION;
    std::string title;
    std::string primary;
    std::string secondary;
    std::string details;
    std::vector<std::pair<std::string, int>> buttons;  // label, response; none: one OK (0)
    int default_response = TAVREL_DIALOG_CLOSED;      // Enter's button; closed: the first
    std::vector<NoteSpan> detail_spans;  // `details` formatted, when there are release notes
};

// Main thread. Opens the dialog; `answered` runs later on the main thread, with the response
// (TAVREL_DIALOG_CLOSED for a closed window). False when the host can show no dialog here:
// `answered` is then dropped without being called.
bool open_dialog(const Host& host, const DialogRequest& request,
                 std::function<void(int response)> answered);

// Starts a download through the host's URL session; `completion` runs once, on a worker.
void fetch(const Host& host, const platform::UrlRequest& request,
           platform::DataTaskCompletion completion);

// Main thread. Opens a dialog and keeps its handle, for a progress dialog that the framework
// updates and closes itself; null when the host can show no dialog here.
TavrelDialog* open_dialog_handle(const Host& host, const DialogRequest& request,
                                 std::function<void(int response)> answered);
void set_dialog_progress(const Host& host, TavrelDialog* dialog, double fraction,
                         const std::string& text);
void close_dialog(const Host& host, TavrelDialog* dialog);

// Runs a file download through the host's URL session on the calling thread. An error when
// the host has no file downloads.
platform::FileDownloadResult download_file(const Host& host,
                                           const platform::FileDownloadRequest& request);

// Whether the host can download files, which installing needs.
bool can_download_files(const Host& host);

// Asks the host to quit the application for an installed update; exit(0) when it gives no way.
void quit_application(const Host& host);

// The text of the exception being handled; call only inside a catch block.
std::string current_exception_text();

}  // namespace tavrel::update
