// Test helper: runs one URL session data task and waits, at most 30 s, for its completion, so a
// task that never completes fails the test instead of hanging it. The shared state outlives a
// completion that comes late.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "platform/url_session.h"

namespace tavrel::test {

// What the completion was handed, the thread it ran on and how often it ran.
struct FetchOutcome {
    std::optional<std::string> body;
    std::optional<platform::UrlResponse> response;
    std::optional<platform::UrlError> error;
    std::thread::id thread;
    int calls = 0;
};

inline FetchOutcome fetch(const platform::UrlRequest& request)
{
    struct Shared {
        std::mutex mutex;
        std::condition_variable called;
        FetchOutcome outcome;
    };
    auto shared = std::make_shared<Shared>();
    platform::url_session_data_task(
        request, [shared](std::optional<std::string> body, std::optional<platform::UrlResponse> response,
                          std::optional<platform::UrlError> error) {
            std::lock_guard lock(shared->mutex);
            ++shared->outcome.calls;
            shared->outcome.body = std::move(body);
            shared->outcome.response = response;
            shared->outcome.error = std::move(error);
            shared->outcome.thread = std::this_thread::get_id();
            shared->called.notify_all();
        });
    std::unique_lock lock(shared->mutex);
    const bool completed = shared->called.wait_for(lock, std::chrono::seconds(30),
                                                   [&] { return shared->outcome.calls > 0; });
    EXPECT_TRUE(completed) << "the completion never ran for " << request.url;
    return shared->outcome;
}

}  // namespace tavrel::test
