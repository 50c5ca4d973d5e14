// The URL session: each request on a worker thread of its own, its completion called there
// exactly once with the body, the response and the error. Protocols http, https and file, all
// on libcurl, which is loaded at the first request (or earlier, when a start asks for it).
// Redirects are followed only to https or to http on this machine, never from https to http;
// TLS 1.2 at least, verified against the system's certificates in /etc/ssl/certs whatever the
// environment says; proxies as the environment names them. The timeout is an idle timeout
// (connecting, or a transfer that stalls), and a request may also bound its whole duration and
// its body's size; caches are bypassed on request. A file download resumes a broken one with a
// range request and is bounded as a whole by a floor rate.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace tavrel::platform {

inline constexpr const char* url_error_domain = "NSURLErrorDomain";

// Error codes of the URL loading system that this layer reports or that callers make.
inline constexpr long url_error_unknown = -1;
inline constexpr long url_error_cancelled = -999;
inline constexpr long url_error_bad_url = -1000;
inline constexpr long url_error_timed_out = -1001;
inline constexpr long url_error_unsupported_url = -1002;
inline constexpr long url_error_cannot_find_host = -1003;
inline constexpr long url_error_cannot_connect_to_host = -1004;
inline constexpr long url_error_network_connection_lost = -1005;
inline constexpr long url_error_bad_server_response = -1011;
inline constexpr long url_error_too_many_redirects = -1007;
inline constexpr long url_error_file_does_not_exist = -1100;
inline constexpr long url_error_data_length_exceeds_maximum = -1103;
inline constexpr long url_error_secure_connection_failed = -1200;

struct UrlError {
    std::string domain;
    long code = 0;
    std::string description;  // the localized description
};

// An error in `domain` with `code` and no further information; its description is the
// platform's generic one: "The operation couldn't be completed. (NSURLErrorDomain error -1100.)"
UrlError make_url_error(long code, const char* domain = url_error_domain);

struct UrlResponse {
    bool is_http = false;  // false for file URLs: no HTTP status
    long status_code = 0;  // meaningful only when is_http
};

enum class CachePolicy { protocol_default, reload_ignoring_local_and_remote_cache };

// The session's largest body: no feed or metadata file comes near it, and an endless body must
// not exhaust the memory of the application.
inline constexpr std::size_t default_max_body_bytes = 64u * 1024u * 1024u;

struct UrlRequest {
    std::string url;
    CachePolicy cache_policy = CachePolicy::protocol_default;
    // The idle timeout: the longest wait for a connection or for progress of the transfer.
    double timeout_seconds = 60.0;
    // The longest the whole request may take, redirects included; 0 for no bound beyond the
    // idle timeout. A server that keeps sending a byte now and then never trips the idle
    // timeout, so a caller that someone waits for sets this.
    double total_timeout_seconds = 0.0;
    // A larger body ends the request with error -1103, as soon as the server announces such a
    // length or once that many bytes have arrived.
    std::size_t max_body_bytes = default_max_body_bytes;
};

// body: the bytes received (none when the request failed); response: none when no response
// arrived; error: set when the request failed before or while receiving the response.
using DataTaskCompletion =
    std::function<void(std::optional<std::string> body, std::optional<UrlResponse> response,
                       std::optional<UrlError> error)>;

// Starts the request and returns at once; `completion` runs once on a worker thread, never on
// the calling thread.
void url_session_data_task(UrlRequest request, DataTaskCompletion completion);

// Starts loading the session's network library on a thread of its own and returns at once, for
// a start that will make a request soon: the first request then finds it loaded, or waits only
// for the rest of the load.
void url_session_load_early();

// A download into a file, from https or http on this machine only, every redirect included. The bytes already in the file are kept and
// only the rest is asked for (a range request); a server that sends the whole file instead
// makes the file start again. The whole file is bounded by its announced length.
// A download slower than this over a window of this length is given up: 8 KiB a second moves an
// archive of 25 MB in under an hour, and a server that drips far below it would hold the
// install, and on the forced path the start, for days.
inline constexpr std::uint64_t default_floor_bytes_per_second = 8 * 1024;
inline constexpr double default_floor_window_seconds = 30.0;

struct FileDownloadRequest {
    std::string url;
    std::string path;           // made (mode 0600) when missing
    std::uint64_t length = 0;   // the whole file's announced length; a longer body fails
    double timeout_seconds = 30.0;  // connecting, and a stall when there is no floor rate
    // The floor rate: the download fails (-1001) once fewer than `floor_bytes_per_second`
    // arrive in `floor_window_seconds`, and once it has taken longer than the bytes left need
    // at that rate plus one window, so that a server that drips holds it for a bounded time
    // only. 0 turns the floor off.
    std::uint64_t floor_bytes_per_second = default_floor_bytes_per_second;
    double floor_window_seconds = default_floor_window_seconds;
    // Called as bytes arrive, with the file's length so far and the whole length; false
    // cancels the download (error -999). May be empty.
    std::function<bool(std::uint64_t received, std::uint64_t total)> progress;
};

struct FileDownloadResult {
    std::optional<UrlResponse> response;  // none when no response arrived
    std::optional<UrlError> error;        // none when the file holds all `length` bytes
};

// Runs the download on the calling thread, until the file is complete, the transfer fails or
// the progress callback cancels it. A file that is complete already makes no request.
FileDownloadResult url_session_download_file(const FileDownloadRequest& request);

}  // namespace tavrel::platform
