// The timer of automatic update checks: a thread of its own that sleeps until the next check
// is due and then calls `fire` on that thread (the controller's `fire` hands the check to the
// main queue). It lives as long as the process, like the controller that owns it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>

namespace tavrel::update {

class CheckScheduler {
public:
    // Starts the thread. Create with `new` and never destroy: the detached thread uses the
    // object until the process ends.
    explicit CheckScheduler(std::function<void()> fire);
    CheckScheduler(const CheckScheduler&) = delete;
    CheckScheduler& operator=(const CheckScheduler&) = delete;

    // Makes the next check due after `seconds` (at most ten years), replacing a pending one.
    void schedule_after(double seconds);

private:
    void run();

    std::function<void()> fire_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::optional<std::chrono::steady_clock::time_point> due_;  // guarded by mutex_
};

}  // namespace tavrel::update
