// The URL session on libcurl: every data task is one easy transfer on a detached worker thread,
// whose completion runs there exactly once. Used by the version probe (metadata.properties) and
// by the update framework (its feed). Errors carry the URL loading system's codes and texts so
// that log lines read the same on every platform.
#include "platform/url_session.h"

#include <curl/curl.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <initializer_list>
#include <limits>
#include <memory>
#include <mutex>
#include <cstring>
#include <string>
#include <thread>
#include <utility>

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
    decltype(&::curl_free) free;
    decltype(&::curl_slist_append) slist_append;
    decltype(&::curl_slist_free_all) slist_free_all;
    decltype(&::curl_strequal) strequal;
    decltype(&::curl_url) url;
    decltype(&::curl_url_cleanup) url_cleanup;
    decltype(&::curl_url_set) url_set;
    decltype(&::curl_url_get) url_get;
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
                    resolve(library, "curl_free", api->free) &&
                    resolve(library, "curl_slist_append", api->slist_append) &&
                    resolve(library, "curl_slist_free_all", api->slist_free_all) &&
                    resolve(library, "curl_strequal", api->strequal) &&
                    resolve(library, "curl_url", api->url) &&
                    resolve(library, "curl_url_cleanup", api->url_cleanup) &&
                    resolve(library, "curl_url_set", api->url_set) &&
                    resolve(library, "curl_url_get", api->url_get) &&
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
struct SlistDeleter {
    void operator()(curl_slist* list) const { curl().slist_free_all(list); }
};
struct UrlDeleter {
    void operator()(CURLU* url) const { curl().url_cleanup(url); }
};
struct CurlStringDeleter {
    void operator()(char* text) const { curl().free(text); }
};
using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;
using HeaderList = std::unique_ptr<curl_slist, SlistDeleter>;
using UrlHandle = std::unique_ptr<CURLU, UrlDeleter>;
using CurlString = std::unique_ptr<char, CurlStringDeleter>;

UrlError url_error(long code, const std::string& text, const std::string& detail)
{
    std::string description = text;
    if (!detail.empty() && detail != text) {
        description += " (" + detail + ")";
    }
    return UrlError{url_error_domain, code, description};
}

// The URL loading system's code and text for a failed transfer.
UrlError error_for_curl_code(CURLcode code, const char* error_buffer)
{
    std::string detail = error_buffer;
    while (!detail.empty() && (detail.back() == '\n' || detail.back() == '\r')) {
        detail.pop_back();
    }
    switch (code) {
    case CURLE_UNSUPPORTED_PROTOCOL:
        return url_error(url_error_unsupported_url, "unsupported URL", detail);
    case CURLE_URL_MALFORMAT:
        return url_error(url_error_bad_url, "bad URL", detail);
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
        return url_error(url_error_cannot_find_host,
                         "A server with the specified hostname could not be found.", detail);
    case CURLE_COULDNT_CONNECT:
        return url_error(url_error_cannot_connect_to_host, "Could not connect to the server.",
                         detail);
    case CURLE_OPERATION_TIMEDOUT:
        return url_error(url_error_timed_out, "The request timed out.", detail);
    case CURLE_GOT_NOTHING:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_PARTIAL_FILE:
        return url_error(url_error_network_connection_lost, "The network connection was lost.",
                         detail);
    case CURLE_TOO_MANY_REDIRECTS:
        return url_error(url_error_too_many_redirects, "too many HTTP redirects", detail);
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
        return url_error(url_error_secure_connection_failed,
                         "An SSL error has occurred and a secure connection to the server "
                         "cannot be made.",
                         detail);
    case CURLE_FILE_COULDNT_READ_FILE:
        return url_error(url_error_file_does_not_exist,
                         "The requested URL was not found on this server.", detail);
    default:
        return url_error(url_error_unknown, "unknown error",
                         detail.empty() ? curl().easy_strerror(code) : detail);
    }
}

// Parses the URL strictly (no guessed scheme: "example.com" is not a URL here, as it is not for
// the URL loading system), so that no string reaches the network that curl would reinterpret.
std::pair<UrlHandle, std::optional<UrlError>> parse_url(const std::string& text)
{
    UrlHandle url(curl().url());
    if (!url) {
        return {nullptr, url_error(url_error_unknown, "unknown error", "out of memory")};
    }
    if (text.empty()) {
        return {nullptr, url_error(url_error_bad_url, "bad URL", "empty URL")};
    }
    CURLUcode code = curl().url_set(url.get(), CURLUPART_URL, text.c_str(), 0);
    if (code == CURLUE_BAD_SCHEME || code == CURLUE_UNSUPPORTED_SCHEME) {
        return {nullptr, url_error(url_error_unsupported_url, "unsupported URL",
                                   curl().url_strerror(code))};
    }
    if (code != CURLUE_OK) {
        return {nullptr, url_error(url_error_bad_url, "bad URL", curl().url_strerror(code))};
    }
    return {std::move(url), std::nullopt};
}

// The request's extra header lines; none when memory runs out.
HeaderList make_headers(std::initializer_list<const char*> lines)
{
    curl_slist* list = nullptr;
    for (const char* line : lines) {
        curl_slist* longer = curl().slist_append(list, line);
        if (!longer) {
            curl().slist_free_all(list);
            return nullptr;
        }
        list = longer;
    }
    return HeaderList(list);
}

// Redirects stay on http(s); from an https URL only to https, so that no answer meant to be
// private or signed travels the rest of the way in the clear.
void set_redirect_policy(CURL* handle, CURLU* url)
{
    char* scheme = nullptr;
    curl().url_get(url, CURLUPART_SCHEME, &scheme, 0);
    const CurlString owned(scheme);
    const bool secure = scheme && curl().strequal(scheme, "https");
    curl().easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, secure ? "https" : "http,https");
}

// The error of a refused redirect, when the transfer ended on one; none otherwise.
std::optional<UrlError> refused_redirect(CURL* handle, CURLcode code)
{
    if (code != CURLE_UNSUPPORTED_PROTOCOL)
        return std::nullopt;
    const char* target = nullptr;
    curl().easy_getinfo(handle, CURLINFO_REDIRECT_URL, &target);
    if (!target || std::strncmp(target, "http:", 5) != 0)
        return std::nullopt;
    return url_error(url_error_unsupported_url, "unsupported URL",
                     std::string("a redirect from https to http was refused: ") + target);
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

TaskResult run_transfer(const UrlRequest& request)
{
    auto [url, parse_error] = parse_url(request.url);
    if (parse_error) {
        return {std::nullopt, std::nullopt, parse_error};
    }
    EasyHandle easy(curl().easy_init());
    if (!easy) {
        return {std::nullopt, std::nullopt,
                url_error(url_error_unknown, "unknown error", "curl_easy_init failed")};
    }
    // The timeout bounds each wait (connecting, or a transfer that delivers nothing), not the
    // whole download: a slow but living connection is not cut off by it. Only the total bound,
    // when the request sets one, limits the whole; when it is no longer than the idle timeout,
    // it alone is set, so that one bound, with one text, ends every request that runs too long.
    double timeout = request.timeout_seconds;
    if (!(timeout > 0.0) || !std::isfinite(timeout)) {
        timeout = 60.0;
    }
    const double total = request.total_timeout_seconds;
    const bool total_bound = total > 0.0 && std::isfinite(total);
    const bool idle_bound = !total_bound || total > timeout;
    const long idle_seconds = (whole_milliseconds(timeout) + 999) / 1000;
    const long connect_ms = whole_milliseconds(timeout);
    const long total_ms = total_bound ? whole_milliseconds(total) : 0L;

    HeaderList headers;
    if (request.cache_policy == CachePolicy::reload_ignoring_local_and_remote_cache) {
        headers = make_headers({"Cache-Control: no-cache", "Pragma: no-cache"});
    }

    Transfer transfer;
    transfer.max_body_bytes = request.max_body_bytes;
    char error_buffer[CURL_ERROR_SIZE] = {};
    CURL* handle = easy.get();
    curl().easy_setopt(handle, CURLOPT_CURLU, url.get());
    curl().easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https,file");
    set_redirect_policy(handle, url.get());
    curl().easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
    curl().easy_setopt(handle, CURLOPT_MAXREDIRS, 10L);
    curl().easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    if (idle_bound) {
        curl().easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, connect_ms);
        curl().easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl().easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, idle_seconds);
    }
    if (total_bound) {
        curl().easy_setopt(handle, CURLOPT_TIMEOUT_MS, total_ms);
    }
    // Fails at once when the server announces a longer body; write_body catches the rest.
    curl().easy_setopt(handle, CURLOPT_MAXFILESIZE_LARGE,
                       static_cast<curl_off_t>(std::min<std::uintmax_t>(
                           request.max_body_bytes, std::numeric_limits<curl_off_t>::max())));
    curl().easy_setopt(handle, CURLOPT_ACCEPT_ENCODING, "");
    curl().easy_setopt(handle, CURLOPT_USERAGENT, "tavrel");
    curl().easy_setopt(handle, CURLOPT_ERRORBUFFER, error_buffer);
    curl().easy_setopt(handle, CURLOPT_WRITEFUNCTION, write_body);
    curl().easy_setopt(handle, CURLOPT_WRITEDATA, &transfer);
    if (headers) {
        curl().easy_setopt(handle, CURLOPT_HTTPHEADER, headers.get());
    }

    const CURLcode code = curl().easy_perform(handle);

    TaskResult result;
    const char* scheme = nullptr;
    curl().easy_getinfo(handle, CURLINFO_SCHEME, &scheme);
    const bool is_http = scheme && (curl().strequal(scheme, "http") || curl().strequal(scheme, "https"));
    long status = 0;
    curl().easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
    if (is_http && status != 0) {
        result.response = UrlResponse{true, status};
    }
    // libcurl takes every 1xx status as an interim answer and reads on for a final one, so a
    // server whose answer is a 1xx status makes it fail on what follows (a body it cannot read
    // as a response head, or the end of the connection). Such a status is the server's answer,
    // to be reported like any other; a timeout or an oversized body stays what it is.
    const bool interim_status_was_the_answer = status >= 100 && status <= 199 && is_http &&
                                               code != CURLE_OPERATION_TIMEDOUT &&
                                               !transfer.too_large &&
                                               code != CURLE_FILESIZE_EXCEEDED;
    if (code != CURLE_OK && !interim_status_was_the_answer) {
        if (std::optional<UrlError> redirect = refused_redirect(handle, code)) {
            result.error = std::move(redirect);
        } else if (transfer.too_large || code == CURLE_FILESIZE_EXCEEDED) {
            result.error = url_error(url_error_data_length_exceeds_maximum,
                                     "resource exceeds maximum size",
                                     "more than " + std::to_string(request.max_body_bytes) +
                                         " bytes");
        } else {
            result.error = error_for_curl_code(code, error_buffer);
        }
        return result;
    }
    if (!is_http) {
        result.response = UrlResponse{false, 0};
    }
    result.body = std::move(transfer.body);
    return result;
}

void run_task(const UrlRequest& request, const DataTaskCompletion& completion)
{
    TaskResult result;
    try {
        if (init_curl_once()) {
            result = run_transfer(request);
        } else {
            result.error = url_error(url_error_unknown, "unknown error",
                                     std::string("the network library could not be loaded: ") + curl_load_error);
        }
    } catch (const std::exception& e) {
        result = {std::nullopt, std::nullopt, url_error(url_error_unknown, "unknown error", e.what())};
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
        // A server that ignores the range sends the whole file: start the file again.
        if (status != 206 && transfer->start > 0) {
            if (ftruncate(transfer->fd, 0) != 0) {
                transfer->write_failed = true;
                return 0;
            }
            transfer->start = 0;
        }
    }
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

struct FdCloser {
    int fd;
    ~FdCloser() { close(fd); }
};

FileDownloadResult run_file_download(const FileDownloadRequest& request)
{
    auto [url, parse_error] = parse_url(request.url);
    if (parse_error)
        return {std::nullopt, parse_error};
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
    curl().easy_setopt(handle, CURLOPT_CURLU, url.get());
    curl().easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
    set_redirect_policy(handle, url.get());
    curl().easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
    curl().easy_setopt(handle, CURLOPT_MAXREDIRS, 10L);
    curl().easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl().easy_setopt(handle, CURLOPT_FAILONERROR, 1L);
    curl().easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, whole_milliseconds(timeout));
    curl().easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl().easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, (whole_milliseconds(timeout) + 999) / 1000);
    curl().easy_setopt(handle, CURLOPT_USERAGENT, "tavrel");
    curl().easy_setopt(handle, CURLOPT_ERRORBUFFER, error_buffer);
    curl().easy_setopt(handle, CURLOPT_WRITEFUNCTION, write_file);
    curl().easy_setopt(handle, CURLOPT_WRITEDATA, &transfer);
    // A range rather than libcurl's resume, which fails on a server that sends the whole file
    // again; write_file starts the file again then.
    const std::string range = std::to_string(present) + "-";
    if (present > 0)
        curl().easy_setopt(handle, CURLOPT_RANGE, range.c_str());

    const CURLcode code = curl().easy_perform(handle);

    FileDownloadResult result;
    long http_status = 0;
    curl().easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &http_status);
    if (http_status != 0)
        result.response = UrlResponse{true, http_status};
    if (transfer.cancelled) {
        result.error = url_error(url_error_cancelled, "cancelled", "");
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
        std::optional<UrlError> redirect = refused_redirect(handle, code);
        result.error = redirect ? *redirect : error_for_curl_code(code, error_buffer);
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
