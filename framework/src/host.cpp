// The bridge from the framework's C++ to the host's C services: the version check of the host's
// structure, boxed closures for the main queue and for dialog answers, and the URL session's
// request and result in their C form. Nothing thrown here crosses into the host.
#include "framework/src/host.h"

#include <cstddef>
#include <cstdlib>
#include <exception>
#include <utility>

namespace tavrel::update {
namespace {

// The host fields this framework reads: all of them up to the last one it knows.
constexpr std::size_t host_size_needed =
    offsetof(TavrelUpdateHost, check_session_ended) + sizeof(TavrelUpdateHost::check_session_ended);

// The C entry point for work boxed by post_to_main. It takes the box over before running anything,
// so the box is freed whether the work returns or throws, and the host must call it once per box.
// An empty function lands in the catch as std::bad_function_call and is logged.
void run_boxed(void* context)
{
    std::unique_ptr<std::pair<Host, std::function<void()>>> work(
        static_cast<std::pair<Host, std::function<void()>>*>(context));
    try {
        work->second();
    } catch (...) {
        log_line(work->first, "Work on the main thread failed: " + current_exception_text());
    }
}

// What has to outlive open_dialog_handle until the answer arrives. The Host is a copy, so
// run_answer can log a failure after the caller's own Host is gone.
struct PendingAnswer {
    Host host;
    std::function<void(int)> answered;
};

void run_answer(void* context, int response)
{
    // The first answer destroys the box, so a second call with the same context would use freed
    // memory: one answer for each opened dialog.
    std::unique_ptr<PendingAnswer> answer(static_cast<PendingAnswer*>(context));
    try {
        answer->answered(response);
    } catch (...) {
        log_line(answer->host, "Answering a dialog failed: " + current_exception_text());
    }
}

struct PendingFetch {
    Host host;
    platform::DataTaskCompletion completion;
};

// Turns the host's C result into the three independent optionals that the completion takes. The
// flags decide what is present, not the pointers. An HTTP 404 without has_error arrives as
// response {true, 404} and no error, so the completion has to look at the status itself.
void complete_fetch(void* context, const TavrelUrlResult* result)
{
    std::unique_ptr<PendingFetch> pending(static_cast<PendingFetch*>(context));
    try {
        std::optional<std::string> body;
        std::optional<platform::UrlResponse> response;
        std::optional<platform::UrlError> error;
        // An empty body differs from none: has_body with a null pointer gives an empty string,
        // even if body_size says 10. The explicit size keeps zero bytes inside the body.
        if (result && result->has_body) {
            body.emplace(result->body ? result->body : "", result->body ? result->body_size : 0);
        }
        if (result && result->has_response) {
            response = platform::UrlResponse{result->is_http != 0, result->status_code};
        }
        // A missing result becomes an error too, so the completion does not get three empty
        // optionals in that case.
        if (!result) {
            error = platform::UrlError{platform::url_error_domain, platform::url_error_unknown,
                                       "The download gave no result."};
        } else if (result->has_error) {
            // Null strings are replaced because a std::string cannot be built from a null pointer.
            error = platform::UrlError{result->error_domain ? result->error_domain : "",
                                       result->error_code,
                                       result->error_description ? result->error_description : ""};
        }
        pending->completion(std::move(body), response, std::move(error));
    } catch (...) {
        log_line(pending->host, "Finishing a download failed: " + current_exception_text());
    }
}

}  // namespace

// Checks from the least knowledge to the most: the pointer, then the log, then version and size,
// then the required services. `log` is set before the version and size are judged, so a structure
// of the right version that is too short for the rest is refused with its log still usable.
std::optional<Host> accept_host(const TavrelUpdateHost* host, std::string& problem,
                                void (**log)(const char* line))
{
    *log = nullptr;
    if (!host) {
        problem = "The host gives no services; no update checks will run.";
        return std::nullopt;
    }
    // The first two fields are the same in every version of the structure.
    if (host->size >= offsetof(TavrelUpdateHost, log) + sizeof host->log &&
        host->interface_version == TAVREL_UPDATE_INTERFACE_VERSION) {
        *log = host->log;
    }
    if (host->interface_version != TAVREL_UPDATE_INTERFACE_VERSION || host->size < host_size_needed) {
        problem = "The host speaks version " + std::to_string(host->interface_version) +
                  " of the update interface (" + std::to_string(host->size) +
                  " bytes); this framework speaks version " +
                  std::to_string(TAVREL_UPDATE_INTERFACE_VERSION) + ". No update checks will run.";
        return std::nullopt;
    }
    // These two are required because post_to_main and fetch call them without a check; the other
    // services are tested for null where they are used.
    if (!host->run_on_main_queue || !host->url_data_task) {
        problem = "The host gives no main queue or no URL session; no update checks will run.";
        return std::nullopt;
    }
    Host accepted;
    accepted.services = *host;
    // Services appended to the structure later than the host was built are not there.
    if (host->size < offsetof(TavrelUpdateHost, quit_application) + sizeof host->quit_application) {
        // Null makes quit_application fall back to std::exit.
        accepted.services.quit_application = nullptr;
    }
    if (host->size < offsetof(TavrelUpdateHost, url_download_file) + sizeof host->url_download_file) {
        // Null makes can_download_files answer false and download_file return an error.
        accepted.services.url_download_file = nullptr;
    }
    if (host->size < offsetof(TavrelUpdateHost, quit_before_application) +
                         sizeof host->quit_before_application) {
        accepted.services.quit_before_application = nullptr;
    }
    // The size is tested first: in a shorter structure the field does not exist and must not be
    // read.
    if (host->size >= offsetof(TavrelUpdateHost, forced_by_version) + sizeof host->forced_by_version &&
        host->forced_by_version != nullptr) {
        accepted.forced_by_version = host->forced_by_version;
    }
    accepted.services.forced_by_version = nullptr;  // copied above; the string may go
    accepted.services.info_plist_path = nullptr;  // read once at start; the string may go
    accepted.console_app = host->console_app != 0;
    // A console application is never asked on the terminal, so the two flags are never both true.
    accepted.may_ask_on_terminal = host->may_ask_on_terminal != 0 && !accepted.console_app;
    return accepted;
}

void log_line(const Host& host, const std::string& line)
{
    if (host.services.log) {
        host.services.log(line.c_str());
    }
}

void post_to_main(const Host& host, std::function<void()> work)
{
    auto boxed = std::make_unique<std::pair<Host, std::function<void()>>>(host, std::move(work));
    // The box stays owned here during the call. Giving it up afterwards touches only the pointer,
    // not the box, so it makes no difference if the host has already run the work by then.
    host.services.run_on_main_queue(run_boxed, boxed.get());
    boxed.release();  // run_boxed owns it now
}

bool open_dialog(const Host& host, const DialogRequest& request,
                 std::function<void(int response)> answered)
{
    // The handle is dropped, so a dialog opened this way cannot be updated or closed by the
    // framework; it ends with the user's answer.
    return open_dialog_handle(host, request, std::move(answered)) != nullptr;
}

TavrelDialog* open_dialog_handle(const Host& host, const DialogRequest& request,
                                 std::function<void(int response)> answered)
{
    if (host.console_app || !host.services.dialog_open) {
        return nullptr;
    }
    // The buttons, and the spans below, only point into the request's strings. Both vectors must
    // be filled before data() is taken, since growth moves their elements, and must live until
    // dialog_open returns.
    std::vector<TavrelDialogButton> buttons;
    for (const auto& [label, response] : request.buttons) {
        buttons.push_back(TavrelDialogButton{label.c_str(), response});
    }
    auto answer = std::make_unique<PendingAnswer>(PendingAnswer{host, std::move(answered)});
    TavrelDialogSpec spec{};
    spec.size = sizeof spec;
    spec.kind = request.kind;
    spec.title = request.title.c_str();
    spec.primary = request.primary.c_str();
    // Empty texts go to the host as null, so it has one form for "not given".
    spec.secondary = request.secondary.empty() ? nullptr : request.secondary.c_str();
    spec.details = request.details.empty() ? nullptr : request.details.c_str();
    spec.buttons = buttons.empty() ? nullptr : buttons.data();
    spec.button_count = buttons.size();
    spec.may_ask_on_terminal = host.may_ask_on_terminal ? 1 : 0;
    spec.answered = run_answer;
    spec.context = answer.get();
    spec.default_response = request.default_response;
    std::vector<TavrelTextSpan> spans;
    for (const NoteSpan& span : request.detail_spans) {
        spans.push_back(TavrelTextSpan{span.text.c_str(), static_cast<int>(span.style),
                                       span.link.empty() ? nullptr : span.link.c_str()});
    }
    spec.detail_spans = spans.empty() ? nullptr : spans.data();
    spec.detail_span_count = spans.size();
    TavrelDialog* dialog = host.services.dialog_open(&spec);
    // No dialog means no answer: the unique_ptr frees the box, and `answered` is destroyed without
    // being called.
    if (!dialog) {
        return nullptr;
    }
    answer.release();  // run_answer owns it now
    return dialog;
}

void set_dialog_progress(const Host& host, TavrelDialog* dialog, double fraction,
                         const std::string& text)
{
    // A null dialog is accepted because progress posted to the main queue can arrive after the
    // install session has cleared its handle; such an update is dropped.
    if (dialog && host.services.dialog_set_progress) {
        host.services.dialog_set_progress(dialog, fraction, text.c_str());
    }
}

void close_dialog(const Host& host, TavrelDialog* dialog)
{
    if (dialog && host.services.dialog_close) {
        host.services.dialog_close(dialog);
    }
}

namespace {

// Shared by the two callbacks of one download_file call, on whose stack it lives.
struct FileDownloadCall {
    const platform::FileDownloadRequest* request;
    platform::FileDownloadResult result;
};

int file_download_progress(void* context, unsigned long long received, unsigned long long total)
{
    const auto* call = static_cast<FileDownloadCall*>(context);
    // The condition groups as (no callback || callback says go on) ? 1 : 0. Without a callback the
    // download goes on; 0 carries the callback's refusal to the host.
    return !call->request->progress || call->request->progress(received, total) ? 1 : 0;
}

// Response and error are filled separately, so a failed download can keep its HTTP status. Unlike
// in complete_fetch, a missing error domain or description gets a default text instead of an empty
// one.
void file_download_done(void* context, const TavrelUrlResult* result)
{
    auto* call = static_cast<FileDownloadCall*>(context);
    if (result && result->has_response) {
        call->result.response = platform::UrlResponse{result->is_http != 0, result->status_code};
    }
    if (!result || result->has_error) {
        call->result.error = platform::UrlError{
            result && result->error_domain ? result->error_domain : platform::url_error_domain,
            result ? result->error_code : platform::url_error_unknown,
            result && result->error_description ? result->error_description
                                                : "The download gave no result."};
    }
}

}  // namespace

bool can_download_files(const Host& host)
{
    return host.services.url_download_file != nullptr;
}

platform::FileDownloadResult download_file(const Host& host,
                                           const platform::FileDownloadRequest& request)
{
    // The host must have made its last callback before url_download_file returns: the result is
    // read right after, and the object ends with this function.
    FileDownloadCall call{&request, {}};
    if (!host.services.url_download_file) {
        call.result.error = platform::UrlError{platform::url_error_domain, platform::url_error_unknown,
                                               "The host cannot download files."};
        return call.result;
    }
    TavrelFileDownload c_request{};
    c_request.size = sizeof c_request;
    c_request.url = request.url.c_str();
    c_request.path = request.path.c_str();
    c_request.length = request.length;
    c_request.timeout_seconds = request.timeout_seconds;
    c_request.progress = file_download_progress;
    c_request.context = &call;
    host.services.url_download_file(&c_request, file_download_done, &call);
    return call.result;
}

void quit_application(const Host& host)
{
    if (host.services.quit_application) {
        host.services.quit_application();
    } else {
        // std::exit still runs the handlers registered for the process's exit.
        std::exit(0);
    }
}

void fetch(const Host& host, const platform::UrlRequest& request,
           platform::DataTaskCompletion completion)
{
    // Only this box outlasts the call. The C request and the strings it points to are good until
    // url_data_task returns, so a host that works on later needs its own copies.
    auto pending = std::make_unique<PendingFetch>(PendingFetch{host, std::move(completion)});
    TavrelUrlRequest c_request{};
    c_request.size = sizeof c_request;
    c_request.url = request.url.c_str();
    // Only this one policy bypasses the caches; any other leaves the flag at 0.
    c_request.bypass_caches =
        request.cache_policy == platform::CachePolicy::reload_ignoring_local_and_remote_cache;
    c_request.timeout_seconds = request.timeout_seconds;
    c_request.total_timeout_seconds = request.total_timeout_seconds;
    c_request.max_body_bytes = request.max_body_bytes;
    host.services.url_data_task(&c_request, complete_fetch, pending.get());
    pending.release();  // complete_fetch owns it now
}

std::string current_exception_text()
{
    try {
        // Rethrows the exception being handled to find its type. With none being handled, this
        // would end the process through std::terminate.
        throw;
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "an unknown exception";
    }
}

}  // namespace tavrel::update
