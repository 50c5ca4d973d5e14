// The URL session's file downloads (url_session.h), on the caller's thread: the bytes already in
// the file are kept and the rest asked for with a range request (a server that sends the whole
// file again starts it over); every hop, the first included, must be https or http to this
// machine; the whole download is bounded by a floor rate, so that no server holds it for long.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <exception>
#include <limits>

#include "messages/messages.h"
#include "platform/linux/curl_library.h"
#include "platform/linux/http_transfer.h"
#include "platform/linux/url_errors.h"
#include "platform/linux/url_rules.h"
#include "platform/url_session.h"

namespace tavrel::platform {
namespace {

// A file download's state, shared with libcurl's callbacks.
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
        curl::api().easy_getinfo(transfer->handle, CURLINFO_RESPONSE_CODE, &status);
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
        const ssize_t n = pwrite(transfer->fd, data + done, bytes - done, offset + static_cast<off_t>(done));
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

UrlError cannot_write(const std::string& path)
{
    return url_error(url_error_unknown, "cannot write the download", path + ": " + std::strerror(errno));
}

// The longest the rest of the download may take: what the bytes left need at the floor rate,
// and one window more for connecting and a slow start; none when the floor is off.
std::optional<long> deadline_ms(const FileDownloadRequest& request, std::uint64_t left)
{
    if (request.floor_bytes_per_second == 0 || !(request.floor_window_seconds > 0.0))
        return std::nullopt;
    const double seconds = static_cast<double>(left) / static_cast<double>(request.floor_bytes_per_second) +
                           request.floor_window_seconds;
    return curl::whole_milliseconds(seconds);
}

FileDownloadResult run_file_download(const FileDownloadRequest& request)
{
    const curl::Api& curl = curl::api();
    if (url_rules::Parsed parsed = url_rules::parse(request.url, false); parsed.error)
        return {std::nullopt, std::move(parsed.error)};
    if (!url_rules::secure_or_local(request.url))
        return {std::nullopt, unsupported_url_error("a download from http elsewhere than this machine was refused: " +
                                                    request.url)};
    const int fd = open(request.path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return {std::nullopt, cannot_write(request.path)};
    const FdCloser closer{fd};
    struct stat status{};
    fstat(fd, &status);
    std::uint64_t present = static_cast<std::uint64_t>(status.st_size);
    if (present > request.length) {
        if (ftruncate(fd, 0) != 0)
            return {std::nullopt, cannot_write(request.path)};
        present = 0;
    }
    if (present == request.length)
        return {};

    curl::EasyHandle easy(curl.easy_init());
    if (!easy)
        return {std::nullopt, unknown_error("curl_easy_init failed")};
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
    http_transfer::Heads heads;
    http_transfer::set_options(handle, error_buffer, heads);
    curl.easy_setopt(handle, CURLOPT_FAILONERROR, 1L);
    curl.easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, curl::whole_milliseconds(timeout));
    // The floor rate over its window is libcurl's low-speed bound; without a floor, a transfer
    // that stalls for the idle timeout fails.
    const bool floor = deadline_ms(request, 0).has_value();
    curl.easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT,
                     floor ? static_cast<long>(std::min<std::uint64_t>(request.floor_bytes_per_second,
                                                                       std::numeric_limits<long>::max()))
                           : 1L);
    curl.easy_setopt(handle, CURLOPT_LOW_SPEED_TIME,
                     (curl::whole_milliseconds(floor ? std::max(request.floor_window_seconds, 1.0) : timeout) + 999) / 1000);
    curl.easy_setopt(handle, CURLOPT_WRITEFUNCTION, write_file);
    curl.easy_setopt(handle, CURLOPT_WRITEDATA, &transfer);
    curl.easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
    curl.easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, poll_cancel);
    curl.easy_setopt(handle, CURLOPT_XFERINFODATA, &transfer);
    // A range rather than libcurl's resume, which fails on a server that sends the whole file
    // again; write_file starts the file again then. Every redirect's target is asked for the
    // same range.
    const std::string range = std::to_string(present) + "-";
    if (present > 0)
        curl.easy_setopt(handle, CURLOPT_RANGE, range.c_str());
    using Clock = std::chrono::steady_clock;
    const std::optional<long> whole = deadline_ms(request, request.length - present);
    const Clock::time_point end = Clock::now() + std::chrono::milliseconds(whole.value_or(0));

    const http_transfer::Outcome outcome =
        http_transfer::perform(handle, error_buffer, heads, request.url, [&](const std::string&) {
            transfer.checked_status = false;
            transfer.redirect = false;
            if (whole) {
                const auto left = std::chrono::ceil<std::chrono::milliseconds>(end - Clock::now()).count();
                curl.easy_setopt(handle, CURLOPT_TIMEOUT_MS, std::max(1L, static_cast<long>(left)));
            }
        });
    const long http_status = outcome.status;
    const CURLcode code = outcome.code;

    FileDownloadResult result;
    if (http_status != 0)
        result.response = UrlResponse{true, http_status};
    if (transfer.cancelled) {
        result.error = url_error(url_error_cancelled, "cancelled", "");
    } else if (outcome.refused) {
        result.error = outcome.refused;
    } else if (code == CURLE_OK && http_status >= 300 && http_status <= 399) {
        result.error = url_error(url_error_bad_server_response,
                                 "the server answered with HTTP status " + std::to_string(http_status),
                                 "a redirect without a location");
    } else if (transfer.too_long) {
        result.error = url_error(url_error_data_length_exceeds_maximum,
                                 messages::text_in(messages::Language::en, messages::Text::url_exceeds_maximum_size),
                                 "more than the announced " + std::to_string(request.length) + " bytes");
    } else if (transfer.write_failed) {
        result.error = cannot_write(request.path);
    } else if (code == CURLE_HTTP_RETURNED_ERROR && http_status == 416) {
        // The range lies beyond what the server has: what is kept is not part of this file.
        const bool emptied = ftruncate(fd, 0) == 0;
        result.error = connection_lost_error(emptied ? "the server refused to resume the download"
                                                     : "the server refused to resume the download, and "
                                                       "the partial file cannot be emptied");
    } else if (code == CURLE_HTTP_RETURNED_ERROR) {
        result.error = url_error(http_status == 404 ? url_error_file_does_not_exist : url_error_bad_server_response,
                                 "the server answered with HTTP status " + std::to_string(http_status) +
                                     " for " + request.url,
                                 "");
    } else if (code != CURLE_OK) {
        result.error = curl::error_for(code, error_buffer);
    } else if (transfer.start + transfer.written != request.length) {
        result.error = connection_lost_error("the download ended after " +
                                             std::to_string(transfer.start + transfer.written) + " of " +
                                             std::to_string(request.length) + " bytes");
    }
    return result;
}

}  // namespace

FileDownloadResult url_session_download_file(const FileDownloadRequest& request)
{
    try {
        if (!curl::load())
            return {std::nullopt, curl::load_error()};
        return run_file_download(request);
    } catch (const std::exception& e) {
        return {std::nullopt, unknown_error(e.what())};
    }
}

}  // namespace tavrel::platform
