// The URL session's data tasks (url_session.h): each on a detached worker thread of its own,
// whose completion runs there exactly once. http and https go through libcurl with the
// session's shared options (http_transfer.h); file URLs are read by libcurl too and carry no
// HTTP status. The bounds: an idle timeout (connecting, or a stalled transfer), an optional
// total over every redirect, and a body limit counted on the decoded bytes.
#include <pthread.h>
#include <signal.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <exception>
#include <limits>
#include <memory>
#include <system_error>

#include "platform/linux/curl_library.h"
#include "platform/linux/http_transfer.h"
#include "platform/linux/url_errors.h"
#include "platform/linux/url_rules.h"
#include "platform/url_session.h"

namespace tavrel::platform {
namespace {

using Clock = std::chrono::steady_clock;

struct TaskResult {
    std::optional<std::string> body;
    std::optional<UrlResponse> response;
    std::optional<UrlError> error;
};

struct Body {
    std::string data;
    std::size_t limit = default_max_body_bytes;
    bool too_large = false;
};

// Receives the body as libcurl has decoded it, so the limit counts what gzip or deflate
// inflate to, not what travelled.
size_t write_body(char* data, size_t size, size_t count, void* user)
{
    auto* body = static_cast<Body*>(user);
    const size_t bytes = size * count;
    if (bytes > body->limit - body->data.size()) {
        body->too_large = true;
        return 0;  // ends the transfer with CURLE_WRITE_ERROR
    }
    body->data.append(data, bytes);
    return bytes;
}

void set_body_options(CURL* handle, Body& body)
{
    const curl::Api& curl = curl::api();
    // Fails at once when the server announces a longer body; write_body catches the rest.
    curl.easy_setopt(handle, CURLOPT_MAXFILESIZE_LARGE,
                     static_cast<curl_off_t>(std::min<std::uintmax_t>(body.limit, std::numeric_limits<curl_off_t>::max())));
    curl.easy_setopt(handle, CURLOPT_WRITEFUNCTION, write_body);
    curl.easy_setopt(handle, CURLOPT_WRITEDATA, &body);
}

TaskResult run_file_transfer(CURL* handle, CURLU* url, const UrlRequest& request)
{
    const curl::Api& curl = curl::api();
    Body body;
    body.limit = request.max_body_bytes;
    char error_buffer[CURL_ERROR_SIZE] = {};
    curl.easy_setopt(handle, CURLOPT_CURLU, url);
    curl.easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "file");
    curl.easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl.easy_setopt(handle, CURLOPT_ERRORBUFFER, error_buffer);
    set_body_options(handle, body);
    const CURLcode code = curl.easy_perform(handle);
    if (body.too_large || code == CURLE_FILESIZE_EXCEEDED)
        return {std::nullopt, std::nullopt, too_large_error(request.max_body_bytes)};
    if (code != CURLE_OK)
        return {std::nullopt, std::nullopt, curl::error_for(code, error_buffer)};
    return {std::move(body.data), UrlResponse{false, 0}, std::nullopt};
}

TaskResult run_http_transfer(CURL* handle, const std::string& url, const UrlRequest& request)
{
    const curl::Api& curl = curl::api();
    // A total bound no longer than the idle timeout is the only bound, so that one bound, with
    // one text, ends every request that runs too long.
    double idle = request.timeout_seconds;
    if (!(idle > 0.0) || !std::isfinite(idle))
        idle = 60.0;
    const double total = request.total_timeout_seconds;
    const bool total_bound = total > 0.0 && std::isfinite(total);
    const Clock::time_point end = Clock::now() + std::chrono::milliseconds(total_bound ? curl::whole_milliseconds(total) : 0L);
    if (!total_bound || total > idle) {
        curl.easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, curl::whole_milliseconds(idle));
        curl.easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl.easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, (curl::whole_milliseconds(idle) + 999) / 1000);
    }
    curl::HeaderList headers;
    if (request.cache_policy == CachePolicy::reload_ignoring_local_and_remote_cache) {
        curl_slist* first = curl.slist_append(nullptr, "Cache-Control: no-cache");
        headers.reset(first);
        if (!first || !curl.slist_append(first, "Pragma: no-cache"))
            return {std::nullopt, std::nullopt, unknown_error("out of memory")};
        curl.easy_setopt(handle, CURLOPT_HTTPHEADER, headers.get());
    }
    curl.easy_setopt(handle, CURLOPT_ACCEPT_ENCODING, "deflate, gzip");
    Body body;
    body.limit = request.max_body_bytes;
    set_body_options(handle, body);
    char error_buffer[CURL_ERROR_SIZE] = {};
    http_transfer::Heads heads;
    http_transfer::set_options(handle, error_buffer, heads);

    const http_transfer::Outcome outcome =
        http_transfer::perform(handle, error_buffer, heads, url, [&](const std::string&) {
            body.data.clear();
            body.too_large = false;
            if (total_bound) {
                const auto left = std::chrono::ceil<std::chrono::milliseconds>(end - Clock::now()).count();
                curl.easy_setopt(handle, CURLOPT_TIMEOUT_MS, std::max(1L, static_cast<long>(left)));
            }
        });
    TaskResult result;
    if (outcome.status != 0)
        result.response = UrlResponse{true, outcome.status};
    if (outcome.refused) {
        result.error = outcome.refused;
        return result;
    }
    // libcurl takes every 1xx status as an interim answer and reads on for a final one, so a
    // server whose answer is a 1xx status makes it fail on what follows. Such a status is the
    // server's answer; a timeout or an oversized body stays what it is.
    const bool too_large = body.too_large || outcome.code == CURLE_FILESIZE_EXCEEDED;
    if (outcome.status >= 100 && outcome.status <= 199 && outcome.code != CURLE_OPERATION_TIMEDOUT && !too_large) {
        result.body = std::string();
        return result;
    }
    if (too_large)
        result.error = too_large_error(request.max_body_bytes);
    else if (outcome.code != CURLE_OK)
        result.error = curl::error_for(outcome.code, error_buffer);
    else
        result.body = std::move(body.data);
    return result;
}

TaskResult run_request(const UrlRequest& request)
{
    if (!curl::load())
        return {std::nullopt, std::nullopt, curl::load_error()};
    url_rules::Parsed parsed = url_rules::parse(request.url, true);
    if (parsed.error)
        return {std::nullopt, std::nullopt, std::move(parsed.error)};
    curl::EasyHandle easy(curl::api().easy_init());
    if (!easy)
        return {std::nullopt, std::nullopt, unknown_error("curl_easy_init failed")};
    if (url_rules::url_scheme(request.url) == "file")
        return run_file_transfer(easy.get(), parsed.url.get(), request);
    return run_http_transfer(easy.get(), request.url, request);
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
        std::fprintf(stderr, "tavrel: the completion of a URL request raised an exception: %s\n", e.what());
    } catch (...) {
        std::fprintf(stderr, "tavrel: the completion of a URL request raised an exception\n");
    }
}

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
    // Detached from the start: an exit on another thread never finds a finished worker that is
    // still joinable. The thread library's guard page stays below its stack.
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

}  // namespace tavrel::platform
