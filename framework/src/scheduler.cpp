// The scheduler thread of automatic checks: one mutex and condition variable guard the due
// time; the thread waits for it, clears it, and fires outside the lock.
#include "framework/src/scheduler.h"

#include <pthread.h>

#include <algorithm>
#include <cmath>
#include <exception>
#include <thread>
#include <utility>

namespace tavrel::update {
namespace {

// Beyond this a delay is as good as never, and larger values would overflow the clock.
constexpr double max_delay_seconds = 10.0 * 365.0 * 86400.0;

}  // namespace

CheckScheduler::CheckScheduler(std::function<void()> fire,
                               std::function<void(const std::string&)> log)
    : fire_(std::move(fire)), log_(std::move(log))
{
    std::thread([this] {
        pthread_setname_np(pthread_self(), "tavrel-update");
        run();
    }).detach();
}

double CheckScheduler::schedule_after(double seconds)
{
    const double delay = std::isfinite(seconds) ? std::clamp(seconds, 0.0, max_delay_seconds)
                                                : max_delay_seconds;
    const auto due = std::chrono::steady_clock::now() +
                     std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                         std::chrono::duration<double>(delay));
    {
        std::lock_guard lock(mutex_);
        due_ = due;
    }
    wake_.notify_one();
    return delay;
}

void CheckScheduler::run()
{
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return due_.has_value(); });
        const auto due = *due_;
        // Woken early by a new schedule: wait for the new due time instead.
        if (wake_.wait_until(lock, due, [this, due] { return !due_ || *due_ != due; })) {
            continue;
        }
        due_.reset();
        lock.unlock();
        try {
            fire_();
        } catch (const std::exception& e) {
            log_(std::string("The automatic update check could not start: ") + e.what());
        } catch (...) {
            log_("The automatic update check could not start.");
        }
        lock.lock();
    }
}

}  // namespace tavrel::update
