// The URL session: every data task runs on a detached worker thread, whose completion runs there
// exactly once. http and https data tasks (the version probe's metadata.properties, the update
// framework's feed) go through the session's own HTTP client, which loads no library for http,
// unless the environment names a proxy for them: the session's client speaks to servers only,
// so those go through libcurl, which reads the proxy variables itself. File URLs and file
// downloads go through libcurl too, loaded at its first use. Errors carry the URL loading
// system's codes and texts so that log lines read the same on every platform.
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
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <initializer_list>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <system_error>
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
    decltype(&::curl_slist_append) slist_append;
    decltype(&::curl_slist_free_all) slist_free_all;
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
                    resolve(library, "curl_url_strerror", api->url_strerror) &&
                    resolve(library, "curl_slist_append", api->slist_append) &&
                    resolve(library, "curl_slist_free_all", api->slist_free_all);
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
struct SlistDeleter {
    void operator()(curl_slist* list) const { curl().slist_free_all(list); }
};
using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;
using UrlHandle = std::unique_ptr<CURLU, UrlDeleter>;
using HeaderList = std::unique_ptr<curl_slist, SlistDeleter>;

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

// The proxy environment, read as libcurl reads it, so that a data task goes through libcurl
// whenever libcurl would send it to a proxy; a case read here more widely than libcurl reads it
// costs only the slower transport. http takes `http_proxy` alone (libcurl never reads
// HTTP_PROXY, which a CGI request's Proxy header would set), https `https_proxy` or
// `HTTPS_PROXY`, both then `all_proxy` or `ALL_PROXY`.
bool proxy_named_for(const http::Url& url)
{
    const auto named = [](const char* name) {
        const char* value = std::getenv(name);
        return value && *value;
    };
    if (url.secure ? named("https_proxy") || named("HTTPS_PROXY") : named("http_proxy"))
        return true;
    return named("all_proxy") || named("ALL_PROXY");
}

// Host names compare in ASCII, whatever the locale.
bool equal_ignoring_case(std::string_view a, std::string_view b)
{
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return lower(x) == lower(y); });
}

// Whether `no_proxy` (or, when that is not set, `NO_PROXY`) keeps the URL's host from the proxy:
// the whole list "*", or an entry that is the host or a domain that ends it ("example.com" and
// ".example.com" both cover "www.example.com", not "notexample.com"), compared without case; an
// address only by an entry that is the same address in the same form. Entries are separated by
// commas; one that libcurl might read otherwise (blanks inside it, an address range) keeps
// nothing from the proxy here, and libcurl then decides.
bool kept_from_proxy(const http::Url& url)
{
    const char* list = std::getenv("no_proxy");
    if (!list)
        list = std::getenv("NO_PROXY");
    if (!list)
        return false;
    std::string_view entries(list);
    if (entries == "*")
        return true;
    std::string_view host(url.host);
    if (!url.host_is_address && host.ends_with('.'))
        host.remove_suffix(1);
    while (!entries.empty()) {
        const std::size_t comma = entries.find(',');
        std::string_view entry = entries.substr(0, comma);
        entries.remove_prefix(comma == std::string_view::npos ? entries.size() : comma + 1);
        const std::size_t first = entry.find_first_not_of(" \t");
        if (first == std::string_view::npos)
            continue;
        entry = entry.substr(first, entry.find_last_not_of(" \t") + 1 - first);
        if (entry.find_first_of(" \t") != std::string_view::npos)
            continue;
        if (url.host_is_address) {
            if (equal_ignoring_case(entry, host))
                return true;
            continue;
        }
        if (entry.ends_with('.'))
            entry.remove_suffix(1);
        if (entry.starts_with('.'))
            entry.remove_prefix(1);
        if (entry.empty())
            continue;
        if (equal_ignoring_case(entry, host))
            return true;
        if (entry.size() < host.size() && host[host.size() - entry.size() - 1] == '.' &&
            equal_ignoring_case(entry, host.substr(host.size() - entry.size())))
            return true;
    }
    return false;
}

// Whether the session's own client may connect to the URL's server itself.
bool reached_directly(const http::Url& url)
{
    return !proxy_named_for(url) || kept_from_proxy(url);
}

// The trust store of every https request, whatever the environment or libcurl's build says:
// the system's certificates, as the session's own client reads them.
constexpr const char* trusted_certificates = "/etc/ssl/certs";

// The same bound as the session's HTTP client, for data tasks and downloads on libcurl.
constexpr int max_redirects = 10;

// An http or https data task on libcurl, under the same bounds and rules as the session's own
// client: the idle timeout for connecting and for a stalled transfer, the total timeout over
// every redirect, the body limit, and redirects followed here, one at a time, so that each is
// judged by http_url.h's rule against the URL it came from (from https only to https).
TaskResult run_proxied_transfer(const UrlRequest& request, http::Url url)
{
    if (!init_curl_once())
        return {std::nullopt, std::nullopt,
                unknown_error(std::string("the network library could not be loaded: ") + curl_load_error)};
    EasyHandle easy(curl().easy_init());
    if (!easy)
        return {std::nullopt, std::nullopt, unknown_error("curl_easy_init failed")};
    // A total bound no longer than the idle timeout is the only bound, so that one bound, with
    // one text, ends every request that runs too long.
    double timeout = request.timeout_seconds;
    if (!(timeout > 0.0) || !std::isfinite(timeout))
        timeout = 60.0;
    const double total = request.total_timeout_seconds;
    const bool total_bound = total > 0.0 && std::isfinite(total);
    const bool idle_bound = !total_bound || total > timeout;
    const auto total_end = std::chrono::steady_clock::now() + std::chrono::milliseconds(
                                                                  total_bound ? whole_milliseconds(total) : 0L);

    HeaderList headers;
    if (request.cache_policy == CachePolicy::reload_ignoring_local_and_remote_cache) {
        headers = make_headers({"Cache-Control: no-cache", "Pragma: no-cache"});
        if (!headers)
            return {std::nullopt, std::nullopt, unknown_error("out of memory")};
    }
    Transfer transfer;
    transfer.max_body_bytes = request.max_body_bytes;
    char error_buffer[CURL_ERROR_SIZE] = {};
    CURL* handle = easy.get();
    curl().easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
    curl().easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 0L);
    curl().easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl().easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
    curl().easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
    curl().easy_setopt(handle, CURLOPT_CAINFO, static_cast<const char*>(nullptr));
    curl().easy_setopt(handle, CURLOPT_CAPATH, trusted_certificates);
    if (idle_bound) {
        curl().easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, whole_milliseconds(timeout));
        curl().easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl().easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, (whole_milliseconds(timeout) + 999) / 1000);
    }
    // Fails at once when the server announces a longer body; write_body catches the rest.
    curl().easy_setopt(handle, CURLOPT_MAXFILESIZE_LARGE,
                       static_cast<curl_off_t>(std::min<std::uintmax_t>(
                           request.max_body_bytes, std::numeric_limits<curl_off_t>::max())));
    curl().easy_setopt(handle, CURLOPT_ACCEPT_ENCODING, "deflate, gzip");
    curl().easy_setopt(handle, CURLOPT_USERAGENT, "tavrel");
    curl().easy_setopt(handle, CURLOPT_ERRORBUFFER, error_buffer);
    curl().easy_setopt(handle, CURLOPT_WRITEFUNCTION, write_body);
    curl().easy_setopt(handle, CURLOPT_WRITEDATA, &transfer);
    if (headers)
        curl().easy_setopt(handle, CURLOPT_HTTPHEADER, headers.get());

    std::optional<UrlResponse> last_response;
    for (int redirects = 0;; ++redirects) {
        const std::string url_text = http::url_text(url);
        curl().easy_setopt(handle, CURLOPT_URL, url_text.c_str());
        if (total_bound) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(total_end - std::chrono::steady_clock::now());
            curl().easy_setopt(handle, CURLOPT_TIMEOUT_MS, std::max(1L, static_cast<long>(left.count())));
        }
        transfer.body.clear();
        transfer.too_large = false;
        error_buffer[0] = '\0';
        const CURLcode code = curl().easy_perform(handle);

        TaskResult result;
        long status = 0;
        curl().easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
        result.response = status != 0 ? std::optional(UrlResponse{true, status}) : last_response;
        // libcurl takes every 1xx status as an interim answer and reads on for a final one, so a
        // server whose answer is a 1xx status makes it fail on what follows. Such a status is the
        // server's answer, as the session's own client reports it; a timeout or an oversized
        // body stays what it is.
        const bool interim_status_was_the_answer = status >= 100 && status <= 199 &&
                                                   code != CURLE_OPERATION_TIMEDOUT && !transfer.too_large &&
                                                   code != CURLE_FILESIZE_EXCEEDED;
        if (interim_status_was_the_answer) {
            result.body = std::string();
            return result;
        }
        if (transfer.too_large || code == CURLE_FILESIZE_EXCEEDED) {
            result.error = too_large_error(request.max_body_bytes);
            return result;
        }
        if (code != CURLE_OK) {
            result.error = error_for_curl_code(code, error_buffer);
            return result;
        }
        const char* location = nullptr;
        curl().easy_getinfo(handle, CURLINFO_REDIRECT_URL, &location);
        if (status < 300 || status > 399 || !location) {
            result.body = std::move(transfer.body);
            return result;
        }
        last_response = result.response;
        if (redirects == max_redirects) {
            result.error = too_many_redirects_error("Maximum (" + std::to_string(max_redirects) +
                                                    ") redirects followed");
            return result;
        }
        const std::string target = location;
        if (std::optional<UrlError> refused = http::refused_redirect(url, target)) {
            result.error = std::move(refused);
            return result;
        }
        std::variant<http::Url, UrlError> next = http::parse_http_url(target);
        if (UrlError* error = std::get_if<UrlError>(&next)) {
            result.error = std::move(*error);
            return result;
        }
        url = std::get<http::Url>(std::move(next));
    }
}

// The request with what is left of its total bound after `start`.
UrlRequest with_time_left(UrlRequest request, std::chrono::steady_clock::time_point start)
{
    const double total = request.total_timeout_seconds;
    if (total > 0.0 && std::isfinite(total)) {
        const double spent = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        request.total_timeout_seconds = std::max(0.001, total - spent);
    }
    return request;
}

// The data task's answer: http and https on the session's HTTP client unless a proxy is named
// for them, file URLs and proxied requests on libcurl. A redirect from a server reached directly
// to one behind the proxy starts the request again on libcurl, within what is left of its total
// bound.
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
    const http::Url& first = std::get<http::Url>(url);
    if (!reached_directly(first))
        return run_proxied_transfer(request, first);
    const auto start = std::chrono::steady_clock::now();
    http::Result result = http::get(request, first, reached_directly);
    if (result.handed_over)
        return run_proxied_transfer(with_time_left(request, start), first);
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

namespace {

struct DataTask {
    UrlRequest request;
    DataTaskCompletion completion;
};

void* run_data_task(void* raw)
{
    const std::unique_ptr<DataTask> task(static_cast<DataTask*>(raw));
    pthread_setname_np(pthread_self(), "tavrel-url");
    // A write to a connection the server has closed raises SIGPIPE on the writing thread,
    // which would end the process; blocked here, it stays pending on this thread alone and
    // goes with it, and the write fails with EPIPE instead.
    sigset_t pipe_signal;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
    run_task(task->request, task->completion);
    return nullptr;
}

}  // namespace

void url_session_data_task(UrlRequest request, DataTaskCompletion completion)
{
    // Detached from the start, whichever transport the task takes: an exit on another thread
    // never finds a finished worker that is still joinable. The thread library's guard page
    // stays below its stack.
    auto task = std::make_unique<DataTask>(DataTask{std::move(request), std::move(completion)});
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    pthread_t worker;
    const int error = pthread_create(&worker, &attributes, run_data_task, task.get());
    pthread_attr_destroy(&attributes);
    if (error != 0)
        throw std::system_error(error, std::generic_category(), "no thread for the URL request");
    task.release();  // the worker owns it now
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
