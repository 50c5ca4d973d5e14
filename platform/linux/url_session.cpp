// The URL session: every data task runs on a detached worker thread, whose completion runs there
// exactly once. http and https data tasks (the version probe's metadata.properties, the update
// framework's feed) go through the session's own HTTP client, which loads no library for http;
// file URLs and file downloads go through libcurl, loaded at their first use. Errors carry the
// URL loading system's codes and texts so that log lines read the same on every platform.
#include "platform/url_session.h"

#include <curl/curl.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <limits>
#include <memory>
#include <mutex>
#include <cstring>
#include <string>
#include <thread>
#include <utility>
#include <variant>

#include "platform/linux/http_client.h"
#include "platform/linux/http_url.h"
#include "platform/linux/url_errors.h"

namespace tavrel::platform {
namespace {

// libcurl, loaded when the first request starts rather than linked: it brings some thirty
// libraries with it, which every launch would pay for while most launches make no request.
struct Curl {
    decltype(&::curl_global_init) global_init;
    decltype(&::curl_easy_init) easy_init;
    decltype(&::curl_easy_cleanup) easy_cleanup;
    decltype(&::curl_easy_setopt) easy_setopt;
    decltype(&::curl_easy_perform) easy_perform;
    decltype(&::curl_easy_getinfo) easy_getinfo;
    decltype(&::curl_easy_strerror) easy_strerror;
    decltype(&::curl_url) url;
    decltype(&::curl_url_cleanup) url_cleanup;
    decltype(&::curl_url_set) url_set;
    decltype(&::curl_url_strerror) url_strerror;
};

// Set once, before the first transfer; the library stays loaded for the life of the process.
// Plain storage: nothing here may need construction or destruction at process start or exit.
const Curl* loaded_curl;
char curl_load_error[512];

void remember_load_error(const char* text)
{
    std::snprintf(curl_load_error, sizeof curl_load_error, "%s", text ? text : "unknown reason");
}

const Curl& curl() { return *loaded_curl; }

template <typename Function>
bool resolve(void* library, const char* name, Function& function)
{
    function = reinterpret_cast<Function>(dlsym(library, name));
    return function != nullptr;
}

// OpenSSL, which libcurl uses here, registers a cleanup with atexit when it is first set up.
// `exit` may run on any thread while a transfer or that very set-up runs on another, and the
// cleanup then frees what the other thread is using (a crash at exit). Setting OpenSSL up first
// with OPENSSL_INIT_NO_ATEXIT keeps that handler from ever being registered; the process's end
// releases its memory anyway. Looked up in libcurl's own dependencies, so that a libcurl built
// on another TLS library needs nothing of OpenSSL.
void init_openssl_without_exit_cleanup(void* library)
{
    using InitCrypto = int (*)(std::uint64_t options, const void* settings);
    constexpr std::uint64_t openssl_init_no_atexit = 0x00080000;
    if (void* symbol = dlsym(library, "OPENSSL_init_crypto")) {
        reinterpret_cast<InitCrypto>(symbol)(openssl_init_no_atexit, nullptr);
    }
}

const Curl* load_curl()
{
    void* library = dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        remember_load_error(dlerror());
        return nullptr;
    }
    auto* api = new Curl;  // process lifetime, like the library
    bool complete = resolve(library, "curl_global_init", api->global_init) &&
                    resolve(library, "curl_easy_init", api->easy_init) &&
                    resolve(library, "curl_easy_cleanup", api->easy_cleanup) &&
                    resolve(library, "curl_easy_setopt", api->easy_setopt) &&
                    resolve(library, "curl_easy_perform", api->easy_perform) &&
                    resolve(library, "curl_easy_getinfo", api->easy_getinfo) &&
                    resolve(library, "curl_easy_strerror", api->easy_strerror) &&
                    resolve(library, "curl_url", api->url) &&
                    resolve(library, "curl_url_cleanup", api->url_cleanup) &&
                    resolve(library, "curl_url_set", api->url_set) &&
                    resolve(library, "curl_url_strerror", api->url_strerror);
    if (!complete) {
        remember_load_error(dlerror());
        delete api;
        return nullptr;
    }
    init_openssl_without_exit_cleanup(library);
    if (api->global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
        remember_load_error("libcurl could not be initialised");
        delete api;
        return nullptr;
    }
    return api;
}

// True when libcurl is ready; loads and sets it up on the first call, from any thread.
bool init_curl_once()
{
    static std::once_flag once;
    std::call_once(once, [] { loaded_curl = load_curl(); });
    return loaded_curl != nullptr;
}

struct EasyDeleter {
    void operator()(CURL* handle) const { curl().easy_cleanup(handle); }
};
struct UrlDeleter {
    void operator()(CURLU* url) const { curl().url_cleanup(url); }
};
using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;
using UrlHandle = std::unique_ptr<CURLU, UrlDeleter>;

// The URL loading system's code and text for a failed transfer.
UrlError error_for_curl_code(CURLcode code, const char* error_buffer)
{
    std::string detail = error_buffer;
    while (!detail.empty() && (detail.back() == '\n' || detail.back() == '\r')) {
        detail.pop_back();
    }
    switch (code) {
    case CURLE_UNSUPPORTED_PROTOCOL:
        return unsupported_url_error(detail);
    case CURLE_URL_MALFORMAT:
        return bad_url_error(detail);
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
        return cannot_find_host_error(detail);
    case CURLE_COULDNT_CONNECT:
        return cannot_connect_error(detail);
    case CURLE_OPERATION_TIMEDOUT:
        return timed_out_error(detail);
    case CURLE_GOT_NOTHING:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_PARTIAL_FILE:
        return connection_lost_error(detail);
    case CURLE_TOO_MANY_REDIRECTS:
        return too_many_redirects_error(detail);
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_USE_SSL_FAILED:
        return secure_connection_error(detail);
    case CURLE_FILE_COULDNT_READ_FILE:
        return file_does_not_exist_error(detail);
    default:
        return unknown_error(detail.empty() ? curl().easy_strerror(code) : detail);
    }
}

// Parses the URL strictly (no guessed scheme: "example.com" is not a URL here, as it is not for
// the URL loading system), so that no string reaches the network that curl would reinterpret.
std::pair<UrlHandle, std::optional<UrlError>> parse_url(const std::string& text)
{
    UrlHandle url(curl().url());
    if (!url) {
        return {nullptr, unknown_error("out of memory")};
    }
    if (text.empty()) {
        return {nullptr, bad_url_error("empty URL")};
    }
    CURLUcode code = curl().url_set(url.get(), CURLUPART_URL, text.c_str(), 0);
    if (code == CURLUE_BAD_SCHEME || code == CURLUE_UNSUPPORTED_SCHEME) {
        return {nullptr, unsupported_url_error(curl().url_strerror(code))};
    }
    if (code != CURLUE_OK) {
        return {nullptr, bad_url_error(curl().url_strerror(code))};
    }
    return {std::move(url), std::nullopt};
}

struct Transfer {
    std::string body;
    std::size_t max_body_bytes = default_max_body_bytes;
    bool too_large = false;
};

size_t write_body(char* data, size_t size, size_t count, void* user)
{
    auto* transfer = static_cast<Transfer*>(user);
    const size_t bytes = size * count;
    if (bytes > transfer->max_body_bytes - transfer->body.size()) {
        transfer->too_large = true;
        return 0;  // ends the transfer with CURLE_WRITE_ERROR
    }
    transfer->body.append(data, bytes);
    return bytes;
}

// A positive time in whole milliseconds, rounded up, at least 1 and at most 30 days, so that
// no conversion overflows whatever a caller asks for.
long whole_milliseconds(double seconds)
{
    constexpr double longest_seconds = 30.0 * 24 * 3600;
    return std::max(1L, static_cast<long>(std::ceil(std::min(seconds, longest_seconds) * 1000.0)));
}

struct TaskResult {
    std::optional<std::string> body;
    std::optional<UrlResponse> response;
    std::optional<UrlError> error;
};

// A file URL's data task: libcurl reads the file, so that file URLs are read as libcurl reads
// them everywhere else; no response carries an HTTP status.
TaskResult run_file_transfer(const UrlRequest& request)
{
    auto [url, parse_error] = parse_url(request.url);
    if (parse_error) {
        return {std::nullopt, std::nullopt, parse_error};
    }
    EasyHandle easy(curl().easy_init());
    if (!easy) {
        return {std::nullopt, std::nullopt, unknown_error("curl_easy_init failed")};
    }
    Transfer transfer;
    transfer.max_body_bytes = request.max_body_bytes;
    char error_buffer[CURL_ERROR_SIZE] = {};
    CURL* handle = easy.get();
    curl().easy_setopt(handle, CURLOPT_CURLU, url.get());
    curl().easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "file");
    curl().easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    // Fails at once when the file is longer; write_body catches a file that grows meanwhile.
    curl().easy_setopt(handle, CURLOPT_MAXFILESIZE_LARGE,
                       static_cast<curl_off_t>(std::min<std::uintmax_t>(
                           request.max_body_bytes, std::numeric_limits<curl_off_t>::max())));
    curl().easy_setopt(handle, CURLOPT_ERRORBUFFER, error_buffer);
    curl().easy_setopt(handle, CURLOPT_WRITEFUNCTION, write_body);
    curl().easy_setopt(handle, CURLOPT_WRITEDATA, &transfer);

    const CURLcode code = curl().easy_perform(handle);
    if (transfer.too_large || code == CURLE_FILESIZE_EXCEEDED)
        return {std::nullopt, std::nullopt, too_large_error(request.max_body_bytes)};
    if (code != CURLE_OK)
        return {std::nullopt, std::nullopt, error_for_curl_code(code, error_buffer)};
    return {std::move(transfer.body), UrlResponse{false, 0}, std::nullopt};
}

// The data task's answer: http and https on the session's HTTP client, file URLs on libcurl.
TaskResult run_request(const UrlRequest& request)
{
    const std::optional<std::string> scheme = http::url_scheme(request.url);
    if (scheme == "file") {
        if (!init_curl_once())
            return {std::nullopt, std::nullopt,
                    unknown_error(std::string("the network library could not be loaded: ") + curl_load_error)};
        return run_file_transfer(request);
    }
    std::variant<http::Url, UrlError> url = http::parse_http_url(request.url);
    if (UrlError* error = std::get_if<UrlError>(&url))
        return {std::nullopt, std::nullopt, std::move(*error)};
    http::Result result = http::get(request, std::get<http::Url>(url));
    return {std::move(result.body), result.response, std::move(result.error)};
}

void run_task(const UrlRequest& request, const DataTaskCompletion& completion)
{
    TaskResult result;
    try {
        result = run_request(request);
    } catch (const std::exception& e) {
        result = {std::nullopt, std::nullopt, unknown_error(e.what())};
    }
    // The completion runs once whatever happens inside it; an exception it raises cannot go
    // anywhere useful from a worker thread, so it is reported and the thread ends.
    try {
        completion(std::move(result.body), std::move(result.response), std::move(result.error));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tavrel: the completion of a URL request raised an exception: %s\n",
                     e.what());
    } catch (...) {
        std::fprintf(stderr, "tavrel: the completion of a URL request raised an exception\n");
    }
}

// A file download's state, shared with libcurl's write callback.
struct FileTransfer {
    CURL* handle = nullptr;
    int fd = -1;
    std::uint64_t start = 0;    // bytes in the file when the request was made
    std::uint64_t written = 0;  // bytes of this response written after `start`
    std::uint64_t length = 0;
    const FileDownloadRequest* request = nullptr;
    bool checked_status = false;
    bool redirect = false;  // a redirect's body, which is not the file's
    bool too_long = false;
    bool cancelled = false;
    bool write_failed = false;
};

size_t write_file(char* data, size_t size, size_t count, void* user)
{
    auto* transfer = static_cast<FileTransfer*>(user);
    const size_t bytes = size * count;
    if (!transfer->checked_status) {
        transfer->checked_status = true;
        long status = 0;
        curl().easy_getinfo(transfer->handle, CURLINFO_RESPONSE_CODE, &status);
        transfer->redirect = status >= 300 && status < 400;
        // A server that ignores the range sends the whole file: start the file again.
        if (!transfer->redirect && status != 206 && transfer->start > 0) {
            if (ftruncate(transfer->fd, 0) != 0) {
                transfer->write_failed = true;
                return 0;
            }
            transfer->start = 0;
        }
    }
    if (transfer->redirect)
        return bytes;
    if (bytes > transfer->length - transfer->start - transfer->written) {
        transfer->too_long = true;
        return 0;
    }
    const off_t offset = static_cast<off_t>(transfer->start + transfer->written);
    for (size_t done = 0; done < bytes;) {
        const ssize_t n = pwrite(transfer->fd, data + done, bytes - done,
                                 offset + static_cast<off_t>(done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            transfer->write_failed = true;
            return 0;
        }
        done += static_cast<size_t>(n);
    }
    transfer->written += bytes;
    if (transfer->request->progress &&
        !transfer->request->progress(transfer->start + transfer->written, transfer->length)) {
        transfer->cancelled = true;
        return 0;
    }
    return bytes;
}

// Called by libcurl about once a second even while no data arrives, so that a cancel is seen
// while the server sends nothing: the progress callback is asked again with unchanged counts.
int poll_cancel(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    auto* transfer = static_cast<FileTransfer*>(user);
    if (transfer->request->progress &&
        !transfer->request->progress(transfer->start + transfer->written, transfer->length)) {
        transfer->cancelled = true;
        return 1;  // ends the transfer with CURLE_ABORTED_BY_CALLBACK
    }
    return 0;
}

// The same bound as the session's HTTP client.
constexpr int max_redirects = 10;

struct FdCloser {
    int fd;
    ~FdCloser() { close(fd); }
};

FileDownloadResult run_file_download(const FileDownloadRequest& request)
{
    std::variant<http::Url, UrlError> parsed = http::parse_http_url(request.url);
    if (UrlError* error = std::get_if<UrlError>(&parsed))
        return {std::nullopt, std::move(*error)};
    const http::Url& url = std::get<http::Url>(parsed);
    const std::string url_text = http::url_text(url);
    const int fd = open(request.path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return {std::nullopt, url_error(url_error_unknown, "cannot write the download",
                                        request.path + ": " + std::strerror(errno))};
    const FdCloser closer{fd};
    struct stat status{};
    fstat(fd, &status);
    std::uint64_t present = static_cast<std::uint64_t>(status.st_size);
    if (present > request.length) {
        if (ftruncate(fd, 0) != 0)
            return {std::nullopt, url_error(url_error_unknown, "cannot write the download",
                                            request.path + ": " + std::strerror(errno))};
        present = 0;
    }
    if (present == request.length)
        return {};

    EasyHandle easy(curl().easy_init());
    if (!easy)
        return {std::nullopt, url_error(url_error_unknown, "unknown error", "curl_easy_init failed")};
    CURL* handle = easy.get();
    double timeout = request.timeout_seconds;
    if (!(timeout > 0.0) || !std::isfinite(timeout))
        timeout = 30.0;
    FileTransfer transfer;
    transfer.handle = handle;
    transfer.fd = fd;
    transfer.start = present;
    transfer.length = request.length;
    transfer.request = &request;
    char error_buffer[CURL_ERROR_SIZE] = {};
    curl().easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
    // Redirects are followed here rather than by libcurl, under the session's one rule
    // (http::refused_redirect), so that a refused one is named as the data tasks name it.
    curl().easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 0L);
    curl().easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl().easy_setopt(handle, CURLOPT_FAILONERROR, 1L);
    curl().easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, whole_milliseconds(timeout));
    curl().easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl().easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, (whole_milliseconds(timeout) + 999) / 1000);
    curl().easy_setopt(handle, CURLOPT_USERAGENT, "tavrel");
    curl().easy_setopt(handle, CURLOPT_ERRORBUFFER, error_buffer);
    curl().easy_setopt(handle, CURLOPT_WRITEFUNCTION, write_file);
    curl().easy_setopt(handle, CURLOPT_WRITEDATA, &transfer);
    curl().easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
    curl().easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, poll_cancel);
    curl().easy_setopt(handle, CURLOPT_XFERINFODATA, &transfer);
    // A range rather than libcurl's resume, which fails on a server that sends the whole file
    // again; write_file starts the file again then. Every redirect's target is asked for the
    // same range.
    const std::string range = std::to_string(present) + "-";
    if (present > 0)
        curl().easy_setopt(handle, CURLOPT_RANGE, range.c_str());

    http::Url from = url;
    std::string current = url_text;
    CURLcode code = CURLE_OK;
    long http_status = 0;
    std::optional<UrlError> redirect_error;
    for (int redirects = 0;; ++redirects) {
        transfer.checked_status = false;
        transfer.redirect = false;
        error_buffer[0] = '\0';
        curl().easy_setopt(handle, CURLOPT_URL, current.c_str());
        code = curl().easy_perform(handle);
        http_status = 0;
        curl().easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &http_status);
        if (code != CURLE_OK || http_status < 300 || http_status >= 400)
            break;
        const char* target = nullptr;
        curl().easy_getinfo(handle, CURLINFO_REDIRECT_URL, &target);
        if (!target) {
            redirect_error = url_error(url_error_bad_server_response,
                                       "the server answered with HTTP status " + std::to_string(http_status),
                                       "a redirect without a location");
            break;
        }
        if (redirects == max_redirects) {
            redirect_error = too_many_redirects_error("Maximum (" + std::to_string(max_redirects) +
                                                      ") redirects followed");
            break;
        }
        redirect_error = http::refused_redirect(from, target);
        if (redirect_error)
            break;
        std::variant<http::Url, UrlError> next = http::parse_http_url(target);
        if (UrlError* error = std::get_if<UrlError>(&next)) {
            redirect_error = std::move(*error);
            break;
        }
        from = std::get<http::Url>(std::move(next));
        current = http::url_text(from);
    }

    FileDownloadResult result;
    if (http_status != 0)
        result.response = UrlResponse{true, http_status};
    if (transfer.cancelled) {
        result.error = url_error(url_error_cancelled, "cancelled", "");
    } else if (redirect_error) {
        result.error = std::move(redirect_error);
    } else if (transfer.too_long) {
        result.error = url_error(url_error_data_length_exceeds_maximum, "resource exceeds maximum size",
                                 "more than the announced " + std::to_string(request.length) + " bytes");
    } else if (transfer.write_failed) {
        result.error = url_error(url_error_unknown, "cannot write the download",
                                 request.path + ": " + std::strerror(errno));
    } else if (code == CURLE_HTTP_RETURNED_ERROR && http_status == 416) {
        // The range lies beyond what the server has: what is kept is not part of this file.
        const bool emptied = ftruncate(fd, 0) == 0;
        result.error = url_error(url_error_network_connection_lost, "The network connection was lost.",
                                 emptied ? "the server refused to resume the download"
                                         : "the server refused to resume the download, and "
                                           "the partial file cannot be emptied");
    } else if (code == CURLE_HTTP_RETURNED_ERROR) {
        result.error = url_error(http_status == 404 ? url_error_file_does_not_exist
                                                    : url_error_bad_server_response,
                                 "the server answered with HTTP status " + std::to_string(http_status), "");
    } else if (code != CURLE_OK) {
        result.error = error_for_curl_code(code, error_buffer);
    } else if (transfer.start + transfer.written != request.length) {
        result.error = url_error(url_error_network_connection_lost, "The network connection was lost.",
                                 "the download ended after " +
                                     std::to_string(transfer.start + transfer.written) + " of " +
                                     std::to_string(request.length) + " bytes");
    }
    return result;
}

}  // namespace

UrlError make_url_error(long code, const char* domain)
{
    const std::string name = domain ? domain : url_error_domain;
    return UrlError{name, code,
                    "The operation couldn't be completed. (" + name + " error " +
                        std::to_string(code) + ".)"};
}

void url_session_data_task(UrlRequest request, DataTaskCompletion completion)
{
    std::thread worker([request = std::move(request), completion = std::move(completion)] {
        pthread_setname_np(pthread_self(), "tavrel-url");
        // A write to a connection the server has closed raises SIGPIPE on the writing thread,
        // which would end the process; blocked here, it stays pending on this thread alone and
        // goes with it, and the write fails with EPIPE instead.
        sigset_t pipe_signal;
        sigemptyset(&pipe_signal);
        sigaddset(&pipe_signal, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
        run_task(request, completion);
    });
    worker.detach();
}

FileDownloadResult url_session_download_file(const FileDownloadRequest& request)
{
    try {
        if (!init_curl_once())
            return {std::nullopt,
                    url_error(url_error_unknown, "unknown error",
                              std::string("the network library could not be loaded: ") + curl_load_error)};
        return run_file_download(request);
    } catch (const std::exception& e) {
        return {std::nullopt, url_error(url_error_unknown, "unknown error", e.what())};
    }
}

}  // namespace tavrel::platform
