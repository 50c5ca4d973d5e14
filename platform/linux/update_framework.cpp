// The update framework on Linux: weak linking is stood in for by dlopen of
// Contents/Frameworks/libtavrel-update.so at the first presence test. The framework counts as
// present exactly when the library loads, exports its entry points and speaks this launcher's
// interface version; a bundle without it starts as usual and gets no updates. The host
// structure handed to it carries this process's one main queue, dialog service and URL session.
#include "platform/update_framework.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "framework/include/tavrel/update.h"
#include "platform/application.h"
#include "platform/bundle.h"
#include "platform/dialog.h"
#include "platform/main_queue.h"
#include "platform/url_session.h"
#include "update_format/elf_file.h"

namespace tavrel::platform {

namespace {

// The end of the time that the framework's data tasks may take, in steady-clock nanoseconds;
// 0 for none. Trivially destructible, as process-lifetime state here must be.
std::atomic<std::int64_t> request_deadline_ns{0};

// `total_seconds` (0: none) cut to what is left before the deadline; none when nothing is left.
std::optional<double> bounded_total(double total_seconds)
{
    const std::int64_t deadline = request_deadline_ns.load();
    if (deadline == 0)
        return total_seconds;
    const std::int64_t now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                 std::chrono::steady_clock::now().time_since_epoch())
                                 .count();
    if (now >= deadline)
        return std::nullopt;
    const double left = static_cast<double>(deadline - now) / 1e9;
    return total_seconds > 0.0 && total_seconds < left ? total_seconds : left;
}

// Loads the update library at most once per process, gathers its four entry points in a table, and
// fills the C structure of callbacks through which the library uses this process. Calls go both
// ways: the public functions at the end reach the library through framework(), and the library
// comes back through plain functions that turn its C arguments into the platform's C++ types. A
// failed load is remembered like a successful one: framework() then stays null, and problem()
// holds the reason unless the library or the bundle was simply absent.
struct Framework {
    decltype(&tavrel_update_interface_version) interface_version;
    decltype(&tavrel_updater_controller_start) start;
    decltype(&tavrel_updater_controller_check_for_updates) check_for_updates;
    decltype(&tavrel_update_compare_versions) compare_versions;
};

// Closes the library on each early return of load_framework(), until release() takes the handle
// out of its unique_ptr.
struct LibraryClose {
    void operator()(void* handle) const { dlclose(handle); }
};

// The field passed in decides the type that dlsym's untyped address is cast to. The cast checks
// nothing, so the signatures rest on the interface version compared in load_framework().
template <typename Function>
bool resolve(void* library, const char* name, Function& function)
{
    function = reinterpret_cast<Function>(dlsym(library, name));
    return function != nullptr;
}

// Written only by load_framework(), which runs while framework()'s static is initialised; a reader
// that calls framework() first therefore sees the finished text.
std::string& problem()
{
    static std::string* const text = new std::string;  // read after exit may have begun
    return *text;
}

// Why the library at `path` must not be handed to dlopen, or nothing. The loader maps each
// loadable segment as its program header describes it, so a library cut short (a copy or an
// unpacking that stopped) would end the process with SIGBUS at its first touch of a missing page;
// and opening a FIFO in its place would wait for a writer for ever. A header that is no ELF is
// left to dlopen, which says so itself.
std::optional<std::string> not_loadable(const std::string& path)
{
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;  // dlopen gives the reason
    struct stat status {};
    std::optional<std::string> reason;
    if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        reason = path + " is not a regular file.";
    } else if (const std::optional<std::uint64_t> needed = loaded_extent(fd)) {
        const auto size = static_cast<std::uint64_t>(status.st_size);
        if (*needed > size)
            reason = path + " is cut short: it has " + std::to_string(size) + " of the " +
                     std::to_string(*needed) + " bytes that it loads.";
    }
    close(fd);
    return reason;
}

// The loaded framework, or null. A library that loads stays loaded for the life of the process:
// its code serves the controller until exit, so it is never closed.
Framework* load_framework()
{
    // No bundle (its path did not fit) means no framework: never a library outside the bundle.
    std::string contents = main_bundle_contents_path();
    if (contents.empty())
        return nullptr;
    std::string path = contents + "/Frameworks/libtavrel-update.so";
    if (access(path.c_str(), F_OK) != 0)
        return nullptr;
    if (std::optional<std::string> reason = not_loadable(path)) {
        problem() = "Cannot load the update framework: " + *reason;
        return nullptr;
    }
    // Lazy binding: a start looks up none of the functions that only a check or an install
    // calls. Each is the C library's under a symbol version that the loader checks here, so no
    // later call can fail to bind.
    std::unique_ptr<void, LibraryClose> library(dlopen(path.c_str(), RTLD_LAZY | RTLD_LOCAL));
    if (!library) {
        problem() = std::string("Cannot load the update framework: ") + dlerror();
        return nullptr;
    }
    Framework framework{};
    if (!resolve(library.get(), "tavrel_update_interface_version", framework.interface_version) ||
        !resolve(library.get(), "tavrel_updater_controller_start", framework.start) ||
        !resolve(library.get(), "tavrel_updater_controller_check_for_updates",
                 framework.check_for_updates) ||
        !resolve(library.get(), "tavrel_update_compare_versions", framework.compare_versions)) {
        const char* reason = dlerror();
        problem() = "The update framework " + path + " lacks an entry point: " +
                    (reason != nullptr ? reason : "null symbol");
        return nullptr;
    }
    if (const int version = framework.interface_version(); version != TAVREL_UPDATE_INTERFACE_VERSION) {
        problem() = "The update framework " + path + " speaks version " + std::to_string(version) +
                    " of the update interface; this launcher speaks version " +
                    std::to_string(TAVREL_UPDATE_INTERFACE_VERSION) + ".";
        return nullptr;
    }
    library.release();
    return new Framework(framework);
}

// The static's initialisation lets concurrent first callers wait for one load. A null result is
// kept too, so a library added later is not seen by this process.
Framework* framework()
{
    static Framework* const loaded = load_framework();
    return loaded;
}

// `context` is the hooks copy that updater_controller_create() puts in the delegate; a hook left
// null is skipped.
void forward_did_finish_loading_appcast(void* context, void* updater, void* appcast)
{
    auto* hooks = static_cast<const UpdaterHostHooks*>(context);
    if (hooks->did_finish_loading_appcast != nullptr)
        hooks->did_finish_loading_appcast(updater, appcast);
}

void forward_will_schedule_update_check_after_delay(void* context, void* updater, double delay)
{
    auto* hooks = static_cast<const UpdaterHostHooks*>(context);
    if (hooks->will_schedule_update_check_after_delay != nullptr)
        hooks->will_schedule_update_check_after_delay(updater, delay);
}

// Fills the host's check_session_ended slot. The separate quit_application slot takes the caller's
// hook instead.
void stop_application()
{
    application_stop();
}

void run_on_main_queue(void (*work)(void* context), void* context)
{
    main_queue_async(work, context);
}

// ---- Dialogs ----

TavrelDialog* open_dialog(const TavrelDialogSpec* spec)
{
    // A framework built before default_response was appended passes a shorter description.
    constexpr std::size_t size_without_default = offsetof(TavrelDialogSpec, default_response);
    if (spec == nullptr || spec->size < size_without_default || spec->answered == nullptr)
        return nullptr;
    // A dialog that asks: the time from here on is the user's, not a server's.
    if (spec->kind != TAVREL_DIALOG_PROGRESS)
        request_deadline_ns = 0;
    try {
        auto text = [](const char* s) { return std::string(s != nullptr ? s : ""); };
        DialogContent content;
        content.kind = spec->kind == TAVREL_DIALOG_ERROR      ? DialogKind::error
                       : spec->kind == TAVREL_DIALOG_PROGRESS ? DialogKind::progress
                                                              : DialogKind::information;
        content.title = text(spec->title);
        content.primary = text(spec->primary);
        content.secondary = text(spec->secondary);
        content.details = text(spec->details);
        for (std::size_t i = 0; spec->buttons != nullptr && i < spec->button_count; ++i)
            content.buttons.emplace_back(text(spec->buttons[i].label), spec->buttons[i].response);
        content.may_ask_on_terminal = spec->may_ask_on_terminal != 0;
        if (spec->size >= offsetof(TavrelDialogSpec, detail_spans))
            content.default_response = spec->default_response;
        if (spec->size >= sizeof(TavrelDialogSpec)) {
            for (std::size_t i = 0; spec->detail_spans != nullptr && i < spec->detail_span_count; ++i) {
                const TavrelTextSpan& span = spec->detail_spans[i];
                content.detail_spans.push_back({text(span.text), span.style, text(span.link)});
            }
        }
        auto answered = [callback = spec->answered, context = spec->context](int response) {
            callback(context, response);
        };
        return reinterpret_cast<TavrelDialog*>(dialog_open(std::move(content), answered));
    } catch (const std::exception&) {
        return nullptr;  // the framework logs the outcome it could not show
    }
}

void set_dialog_progress(TavrelDialog* dialog, double fraction, const char* text)
{
    // An exception must not cross the C interface, and there is no result to report it in, so the
    // update is dropped.
    try {
        dialog_set_progress(reinterpret_cast<Dialog*>(dialog), fraction, text != nullptr ? text : "");
    } catch (const std::exception&) {
    }
}

void close_dialog(TavrelDialog* dialog)
{
    dialog_close(reinterpret_cast<Dialog*>(dialog));
}

// ---- URL session ----

// A request's result in its C form, pointing into `body`, `response` and `error`.
TavrelUrlResult c_result(const std::optional<std::string>& body,
                         const std::optional<UrlResponse>& response,
                         const std::optional<UrlError>& error)
{
    TavrelUrlResult result{};
    // The flag tells an empty body from none: an empty one has has_body set and body_size 0, while
    // a failed request has neither flag nor pointer.
    result.has_body = body.has_value();
    result.body = body ? body->data() : nullptr;
    result.body_size = body ? body->size() : 0;
    result.has_response = response.has_value();
    // A file URL's response, UrlResponse{false, 0}, gives has_response set, is_http clear and
    // status_code 0.
    result.is_http = response && response->is_http;
    result.status_code = response ? response->status_code : 0;
    result.has_error = error.has_value();
    result.error_domain = error ? error->domain.c_str() : nullptr;
    result.error_code = error ? error->code : 0;
    result.error_description = error ? error->description.c_str() : nullptr;
    return result;
}

void url_data_task(const TavrelUrlRequest* request,
                   void (*completion)(void* context, const TavrelUrlResult* result), void* context)
{
    auto complete = [completion, context](const std::optional<std::string>& body,
                                          const std::optional<UrlResponse>& response,
                                          const std::optional<UrlError>& error) {
        const TavrelUrlResult result = c_result(body, response, error);
        completion(context, &result);
    };
    try {
        if (request == nullptr || request->size < sizeof(TavrelUrlRequest) || request->url == nullptr) {
            complete(std::nullopt, std::nullopt, make_url_error(url_error_bad_url));
            return;
        }
        UrlRequest session_request;
        session_request.url = request->url;
        session_request.cache_policy = request->bypass_caches
                                           ? CachePolicy::reload_ignoring_local_and_remote_cache
                                           : CachePolicy::protocol_default;
        session_request.timeout_seconds = request->timeout_seconds;
        const std::optional<double> total = bounded_total(request->total_timeout_seconds);
        if (!total) {
            complete(std::nullopt, std::nullopt,
                     UrlError{url_error_domain, url_error_timed_out,
                              "The request timed out. (the time that updates may hold the start has run out)"});
            return;
        }
        session_request.total_timeout_seconds = *total;
        session_request.max_body_bytes = request->max_body_bytes;
        url_session_data_task(std::move(session_request),
                              [complete](std::optional<std::string> body,
                                         std::optional<UrlResponse> response,
                                         std::optional<UrlError> error) {
                                  complete(body, response, error);
                              });
    } catch (const std::exception&) {
        // No worker could be started: the request completes at once, with an error.
        complete(std::nullopt, std::nullopt, make_url_error(url_error_unknown));
    }
}

// Unlike a data task, this blocks the calling thread for the whole transfer and completes on it
// before returning.
void url_download_file(const TavrelFileDownload* request,
                       void (*completion)(void* context, const TavrelUrlResult* result), void* context)
{
    std::optional<UrlError> error;
    std::optional<UrlResponse> response;
    try {
        if (request == nullptr || request->size < sizeof(TavrelFileDownload) || request->url == nullptr ||
            request->path == nullptr) {
            error = make_url_error(url_error_bad_url);
        } else {
            FileDownloadRequest download;
            download.url = request->url;
            download.path = request->path;
            download.length = request->length;
            download.timeout_seconds = request->timeout_seconds;
            if (request->progress != nullptr) {
                // Capturing the caller's pointer is sound because the download call below returns
                // only after the last progress call. A 0 from the callback becomes false, which
                // cancels the transfer.
                download.progress = [request](std::uint64_t received, std::uint64_t total) {
                    return request->progress(request->context, received, total) != 0;
                };
            }
            FileDownloadResult done = url_session_download_file(download);
            error = std::move(done.error);
            response = done.response;
        }
    } catch (const std::exception&) {
        error = make_url_error(url_error_unknown);
    }
    // The body is absent even on success, as the bytes are in the file. The completion stands
    // outside the try block, so an exception from it cannot cause a second one.
    const TavrelUrlResult result = c_result(std::nullopt, response, error);
    completion(context, &result);
}

}  // namespace

void updater_bound_requests(std::optional<std::chrono::steady_clock::time_point> deadline)
{
    request_deadline_ns =
        deadline ? std::max<std::int64_t>(1, std::chrono::duration_cast<std::chrono::nanoseconds>(
                                                 deadline->time_since_epoch())
                                                 .count())
                 : 0;
}

TavrelUpdateHost updater_host(const UpdaterHostHooks& hooks, const char* info_plist_path)
{
    TavrelUpdateHost host{};
    host.size = sizeof host;
    host.interface_version = TAVREL_UPDATE_INTERFACE_VERSION;
    host.info_plist_path = info_plist_path;
    host.console_app = hooks.console_app ? 1 : 0;
    host.may_ask_on_terminal = hooks.may_ask_on_terminal ? 1 : 0;
    host.log = hooks.log;
    host.run_on_main_queue = run_on_main_queue;
    host.dialog_open = open_dialog;
    host.dialog_set_progress = set_dialog_progress;
    host.dialog_close = close_dialog;
    host.url_data_task = url_data_task;
    host.check_session_ended = stop_application;
    host.quit_application = hooks.quit_application;
    host.url_download_file = url_download_file;
    host.quit_before_application = hooks.quit_before_application;
    host.forced_by_version = hooks.forced_by_version;
    return host;
}

bool update_framework_present()
{
    return framework() != nullptr;
}

// Triggers the load first, so the answer does not depend on an earlier presence test. Empty means
// present or simply not in the bundle.
const std::string& update_framework_problem()
{
    framework();
    return problem();
}

// The host's strings and hooks are made once and never freed: the controller keeps pointers to
// the hooks until the process ends. The path is held here as well, because the framework drops
// its pointer after reading the file, which would leave the string unreachable (a leak).
void* updater_controller_create(const UpdaterHostHooks& hooks)
{
    Framework* loaded = framework();
    if (loaded == nullptr)
        return nullptr;
    static const std::string* const info_plist_path =
        new std::string(main_bundle_contents_path() + "/Info.plist");
    auto* hooks_copy = new UpdaterHostHooks(hooks);
    // The host and the delegate live on this stack frame only; what outlasts the call is the path
    // and the hooks copy they point to.
    const TavrelUpdateHost host = updater_host(hooks, info_plist_path->c_str());
    TavrelUpdaterDelegate framework_delegate{hooks_copy, forward_did_finish_loading_appcast,
                                             forward_will_schedule_update_check_after_delay};
    return loaded->start(&host, &framework_delegate);
}

// A null controller is what updater_controller_create() returns without a framework, so callers
// may pass its result on unchecked.
void updater_controller_check_for_updates(void* controller, void* sender)
{
    Framework* loaded = framework();
    if (controller == nullptr || loaded == nullptr)
        return;
    loaded->check_for_updates(static_cast<TavrelUpdaterController*>(controller), sender);
}

// Without a framework the answer is 0, so a 0 alone does not show that the versions were compared.
int update_framework_compare_versions(const char* a, const char* b)
{
    Framework* loaded = framework();
    if (loaded == nullptr)
        return 0;
    return loaded->compare_versions(a, b);
}

}  // namespace tavrel::platform
