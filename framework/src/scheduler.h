// The timer of automatic update checks: a thread of its own that sleeps until the next check
// is due and then calls `fire` on that thread (the controller's `fire` hands the check to the
// main queue). It lives as long as the process, like the controller that owns it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

namespace tavrel::update {

class CheckScheduler {
public:
    // Starts the thread. Create with `new` and never destroy: the detached thread uses the
    // object until the process ends. `log` gets the line of a check that could not start.
    CheckScheduler(std::function<void()> fire, std::function<void(const std::string&)> log);
    CheckScheduler(const CheckScheduler&) = delete;
    CheckScheduler& operator=(const CheckScheduler&) = delete;

    // Makes the next check due after `seconds` (at most ten years), replacing a pending one.
    // Returns the delay it waits, which is what the delegate is told.
    double schedule_after(double seconds);

private:
    void run();

    std::function<void()> fire_;
    std::function<void(const std::string&)> log_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::optional<std::chrono::steady_clock::time_point> due_;  // guarded by mutex_
};

}  // namespace tavrel::update
