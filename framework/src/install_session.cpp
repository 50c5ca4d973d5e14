// The install session: the worker runs installer.h's install with the trust library's archive
// check and the host's file download; progress goes to the host's progress dialog through the
// main queue; the end is handled on the main thread. A failed install is one log line and one
// message, and the running version goes on as it was.
#include "framework/src/install_session.h"

#include <pthread.h>

#include <atomic>
#include <cstdio>
#include <exception>
#include <memory>
#include <thread>
#include <utility>

#include "framework/src/installer.h"
#include "framework/src/user_interface.h"
#include "install/end_of_process.h"
#include "install/relaunch.h"
#include "messages/messages.h"
#include "update_format/trust.h"

namespace tavrel::update {
namespace {

constexpr int response_cancel = 1;

// What the worker, the main thread and the dialog share.
struct Shared {
    InstallSession session;
    std::string working_directory;
    TavrelDialog* dialog = nullptr;  // main thread only
    std::atomic<bool> cancelled{false};
    int shown_percent = -1;  // worker only
};

// Megabytes with one decimal, written with the user's decimal separator ("1,5" in German):
// snprintf would use the C locale's point, as the launcher never sets a locale.
std::string megabytes(std::uint64_t bytes)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", static_cast<double>(bytes) / 1e6);
    std::string shown = text;
    if (const std::size_t point = shown.find('.'); point != std::string::npos)
        shown.replace(point, 1, messages::text(messages::Text::decimal_separator));
    return shown;
}

void finish_on_main(const std::shared_ptr<Shared>& shared, const InstallOutcome& outcome)
{
    const InstallSession& session = shared->session;
    close_dialog(session.host, shared->dialog);
    shared->dialog = nullptr;
    const std::string what = session.app_name + " " + session.item.short_version;
    if (!outcome.installed) {
        log_line(session.host, "The update to " + what + " was not installed: " + outcome.error);
        if (outcome.cancelled) {
            session.ended();
        } else {
            show_install_error(session.host, session.app_name,
                               outcome.shown_error ? outcome.shown_error() : outcome.error,
                               [shared] { shared->session.ended(); });
        }
        return;
    }
    try {
        install::relaunch_at_exit(outcome.launcher, shared->working_directory);
    } catch (const std::exception& e) {
        log_line(session.host, what + " is installed but cannot be started now (" + e.what() +
                                   "); it starts the next time.");
        session.ended();
        return;
    }
    log_line(session.host, what + " is installed; the application restarts with it.");
    session.ended();
    quit_application(session.host);
}

}  // namespace

InstallRequest install_request(const InstallSession& s)
{
    InstallRequest request;
    request.bundle = s.bundle;
    request.identifier = s.identifier;
    request.running_version = s.running_version;
    request.version = s.item.version;
    if (s.item.enclosure) {
        request.url = s.item.enclosure->url;
        request.length = s.item.enclosure->length.value_or(0);
        request.sha256 = s.item.enclosure->sha256;
        request.unpacked_size = s.item.enclosure->unpacked_size;
    }
    request.download_folder = download_folder(s.identifier);
    if (s.item.manifest) {
        request.manifest_url = s.item.manifest->url;
        request.manifest_length = s.item.manifest->length.value_or(0);
        request.manifest_sha256 = s.item.manifest->sha256;
    }
    // The session outlives the request: both sit in what the worker holds.
    request.log = [&s](const std::string& line) { log_line(s.host, line); };
    request.download = [&s](const platform::FileDownloadRequest& download) {
        return download_file(s.host, download);
    };
    request.verify = [&s](const std::filesystem::path& archive) {
        const trust::Verdict verdict = trust::verify_archive(archive, *s.item.enclosure, s.archive_key);
        return verdict.ok ? std::string() : verdict.error;
    };
    return request;
}

void install_at_process_end(InstallSession session)
{
    auto owned = std::make_shared<InstallSession>(std::move(session));
    install::run_at_process_end([owned]() noexcept {
        const InstallSession& s = *owned;
        const std::string what = s.app_name + " " + s.item.short_version;
        try {
            InstallRequest request = install_request(s);
            // The process is ending: only files already downloaded whole are used.
            request.download = [](const platform::FileDownloadRequest& download) {
                platform::FileDownloadResult result;
                std::error_code error;
                if (std::filesystem::file_size(download.path, error) != download.length || error)
                    result.error = platform::UrlError{
                        platform::url_error_domain, platform::url_error_unknown,
                        "it was not downloaded whole before the application's end."};
                return result;
            };
            const InstallOutcome outcome = s.item.enclosure
                ? install_update(request)
                : InstallOutcome{false, false, "The update feed gives no download.", {}, false, {}};
            log_line(s.host, outcome.installed
                                 ? what + " is installed; it starts the next time."
                                 : "The update to " + what + " was not installed at the application's end: " +
                                       outcome.error + " The version you have stays.");
        } catch (const std::exception& e) {
            log_line(s.host, "The update to " + what + " was not installed at the application's end: " +
                                 e.what() + ". The version you have stays.");
        } catch (...) {
        }
    });
}

void start_install(InstallSession session)
{
    auto shared = std::make_shared<Shared>();
    shared->session = std::move(session);
    // Taken now: once the folders are exchanged, a working directory inside the bundle would
    // name the previous version.
    shared->working_directory = install::current_working_directory();
    const InstallSession& opened = shared->session;
    DialogRequest progress;
    progress.kind = TAVREL_DIALOG_PROGRESS;
    progress.title = messages::text(messages::Text::update_title, {opened.app_name});
    progress.primary =
        messages::text(messages::Text::installing, {opened.app_name, opened.item.short_version});
    progress.buttons = {{messages::text(messages::Text::button_cancel), response_cancel}};
    shared->dialog = open_dialog_handle(opened.host, progress, [shared](int) {
        // Cancel, or the window closed: the download stops at its next block.
        shared->dialog = nullptr;
        shared->cancelled = true;
    });

    std::thread([shared] {
        pthread_setname_np(pthread_self(), "tavrel-install");
        const InstallSession& s = shared->session;
        if (s.before_install)
            s.before_install();
        InstallRequest request = install_request(s);
        request.progress = [shared](std::uint64_t received, std::uint64_t total) {
            const int percent = total == 0 ? 100 : static_cast<int>(received * 100 / total);
            if (percent != shared->shown_percent) {
                shared->shown_percent = percent;
                const std::string text = messages::text(messages::Text::megabytes_of,
                                                        {megabytes(received), megabytes(total)});
                post_to_main(shared->session.host, [shared, percent, text] {
                    set_dialog_progress(shared->session.host, shared->dialog, percent / 100.0, text);
                });
            }
            return !shared->cancelled.load();
        };
        InstallOutcome outcome;
        try {
            outcome = s.item.enclosure
                          ? install_update(request)
                          : InstallOutcome{false, false, "The update feed gives no download.", {}, false, {}};
        } catch (const std::exception& e) {
            outcome = InstallOutcome{false, false,
                                     std::string("The update could not be installed: ") + e.what(), {}, false, {}};
        }
        post_to_main(s.host, [shared, outcome] { finish_on_main(shared, outcome); });
    }).detach();
}

}  // namespace tavrel::update
