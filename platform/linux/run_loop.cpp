// Run loops: per thread, a queue of work items and a set of timers guarded by one mutex and one
// condition variable. The main thread's loop is also the target of the main dispatch queue
// (main_queue.cpp), and the main thread's first run of it finishes the application's launch.
#include "platform/run_loop.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <limits>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "platform/application.h"
#include "platform/linux/run_loop_queue.h"
#include "platform/main_queue.h"

namespace tavrel::platform {

struct RunLoopTimer {
    std::atomic<int> references{1};
    std::atomic<bool> added{false};  // a timer serves at most one loop, once
    double fire_date;                // guarded by the mutex of the loop it was added to
    double interval;                 // 0 for a one-shot timer
    TimerCallback callback;
    void* info;
};

struct RunLoop {
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::pair<WorkFunction, void*>> work;
    std::vector<RunLoopTimer*> timers;
    bool stop_requested = false;
    RunLoop* next_created = nullptr;  // see new_run_loop
};

namespace {

using Clock = std::chrono::steady_clock;

// Time-outs and waits at least this long (about 31 years) are treated as forever, which keeps
// 1e20 and infinity out of the clock's integer arithmetic.
constexpr double forever_seconds = 1e9;

// Seconds from the Unix epoch to 2001-01-01 00:00:00 UTC.
constexpr double reference_date_unix_seconds = 978307200.0;

// The main loop's other event source, once one is attached; never detached.
std::atomic<const MainLoopSource*> main_source{nullptr};

// Wakes whatever the loop waits in: its condition variable, and the main loop's other source.
void wake_loop(RunLoop* loop);

// Every loop ever made. Loops are never destroyed: another thread may still hold a pointer to
// stop a loop whose thread has ended. The list keeps them reachable, which also tells a leak
// checker that they are meant to stay.
std::atomic<RunLoop*> all_run_loops{nullptr};

RunLoop* new_run_loop()
{
    auto* loop = new RunLoop;
    loop->next_created = all_run_loops.load();
    while (!all_run_loops.compare_exchange_weak(loop->next_created, loop)) {
    }
    return loop;
}

Clock::duration clock_duration(double seconds)
{
    return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

// No deadline when the time-out is effectively forever; a negative or NaN time-out is 0.
std::optional<Clock::time_point> deadline_after(double seconds)
{
    if (seconds >= forever_seconds)
        return std::nullopt;
    if (!(seconds > 0))
        seconds = 0;
    return Clock::now() + clock_duration(seconds);
}

// The next fire date after `now` that keeps the timer's phase; missed firings are skipped.
double next_fire_date(double fire_date, double interval, double now)
{
    double next = fire_date + interval;
    if (next <= now)
        next = fire_date + (std::floor((now - fire_date) / interval) + 1) * interval;
    return next <= now ? now + interval : next;
}

// Fires every timer that is due, without the lock held, so that a callback may use the loop.
// Returns whether any fired.
bool fire_due_timers(RunLoop& loop, std::unique_lock<std::mutex>& lock)
{
    const double now = absolute_time_now();
    std::vector<RunLoopTimer*> due;
    for (auto it = loop.timers.begin(); it != loop.timers.end();) {
        RunLoopTimer* timer = *it;
        if (!(timer->fire_date <= now)) {
            ++it;
            continue;
        }
        if (timer->interval > 0) {
            timer->fire_date = next_fire_date(timer->fire_date, timer->interval, now);
            timer->references.fetch_add(1);
            ++it;
        } else {
            it = loop.timers.erase(it);  // the loop's reference now belongs to `due`
        }
        due.push_back(timer);
    }
    if (due.empty())
        return false;
    lock.unlock();
    for (RunLoopTimer* timer : due) {
        if (timer->callback != nullptr)
            timer->callback(timer, timer->info);
        run_loop_timer_release(timer);
    }
    lock.lock();
    return true;
}

// The earlier of the deadline and the next fire date; none when both are forever.
std::optional<Clock::time_point> next_wake(const RunLoop& loop,
                                           std::optional<Clock::time_point> deadline)
{
    double next_fire = std::numeric_limits<double>::infinity();
    for (const RunLoopTimer* timer : loop.timers)
        next_fire = std::fmin(next_fire, timer->fire_date);
    std::optional<Clock::time_point> wake_at = deadline;
    const double until_timer = next_fire - absolute_time_now();
    if (until_timer < forever_seconds) {
        const Clock::time_point timer_due = Clock::now() + clock_duration(std::fmax(until_timer, 0));
        if (!wake_at || timer_due < *wake_at)
            wake_at = timer_due;
    }
    return wake_at;
}

// Milliseconds until `wake_at`, rounded up so that a wait never ends before it; -1 for none.
int milliseconds_until(std::optional<Clock::time_point> wake_at)
{
    if (!wake_at)
        return -1;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(*wake_at - Clock::now()).count();
    return static_cast<int>(std::clamp<decltype(left)>(left, 0, std::numeric_limits<int>::max()));
}

// Waits until the earlier of the deadline and the next fire date, or until something wakes the
// loop (new work, a new timer, a stop). The main loop with another source waits in that source,
// which wake_loop wakes as well, and serves its events meanwhile.
void wait_for_wake(RunLoop& loop, std::unique_lock<std::mutex>& lock,
                   std::optional<Clock::time_point> deadline)
{
    const std::optional<Clock::time_point> wake_at = next_wake(loop, deadline);
    if (const MainLoopSource* source = main_source.load(); source && &loop == main_run_loop()) {
        lock.unlock();
        source->wait(milliseconds_until(wake_at));
        lock.lock();
        return;
    }
    if (wake_at)
        loop.wake.wait_until(lock, *wake_at);
    else
        loop.wake.wait(lock);
}

// Serves what the main loop's other source has ready, without waiting; between work items, so
// that a stream of work cannot starve it.
void serve_main_source_now(RunLoop& loop, std::unique_lock<std::mutex>& lock)
{
    if (const MainLoopSource* source = main_source.load(); source && &loop == main_run_loop()) {
        lock.unlock();
        source->wait(0);
        lock.lock();
    }
}

void wake_loop(RunLoop* loop)
{
    loop->wake.notify_all();
    if (const MainLoopSource* source = main_source.load(); source && loop == main_run_loop())
        source->wake();
}

}  // namespace

double absolute_time_now()
{
    const std::chrono::duration<double> since_epoch =
        std::chrono::system_clock::now().time_since_epoch();
    return since_epoch.count() - reference_date_unix_seconds;
}

RunLoopTimer* run_loop_timer_create(double fire_date, double interval, TimerCallback callback,
                                    void* info)
{
    auto* timer = new RunLoopTimer;
    timer->fire_date = std::isnan(fire_date) ? std::numeric_limits<double>::infinity() : fire_date;
    timer->interval = interval > 0 ? interval : 0;  // negative and NaN intervals: one-shot
    timer->callback = callback;
    timer->info = info;
    return timer;
}

void run_loop_timer_release(RunLoopTimer* timer)
{
    if (timer != nullptr && timer->references.fetch_sub(1, std::memory_order_acq_rel) == 1)
        delete timer;
}

RunLoop* main_run_loop()
{
    static RunLoop* const loop = new_run_loop();
    return loop;
}

RunLoop* current_run_loop()
{
    thread_local RunLoop* loop = nullptr;
    if (loop == nullptr)
        loop = is_main_thread() ? main_run_loop() : new_run_loop();
    return loop;
}

void run_loop_add_timer(RunLoop* loop, RunLoopTimer* timer)
{
    if (loop == nullptr || timer == nullptr || timer->added.exchange(true))
        return;
    timer->references.fetch_add(1);
    {
        std::lock_guard lock(loop->mutex);
        loop->timers.push_back(timer);
    }
    wake_loop(loop);
}

void run_loop_enqueue(RunLoop* loop, WorkFunction work, void* context)
{
    {
        std::lock_guard lock(loop->mutex);
        loop->work.emplace_back(work, context);
    }
    wake_loop(loop);
}

void run_loop_stop(RunLoop* loop)
{
    if (loop == nullptr)
        return;
    {
        std::lock_guard lock(loop->mutex);
        loop->stop_requested = true;
    }
    wake_loop(loop);
}

void run_loop_attach_main_source(const MainLoopSource* source)
{
    // Set before the main thread next waits: a wake from another thread that comes after its
    // work was queued under the loop's lock sees the source, so no wake is lost.
    main_source.store(source);
}

RunResult run_loop_run_in_mode(double seconds, bool return_after_source_handled)
{
    // Observers of did-finish-launching run before the first work item; later calls do nothing.
    if (is_main_thread())
        application_finish_launching();

    RunLoop& loop = *current_run_loop();
    const std::optional<Clock::time_point> deadline = deadline_after(seconds);
    std::unique_lock lock(loop.mutex);
    for (;;) {
        if (loop.stop_requested) {
            loop.stop_requested = false;
            return RunResult::stopped;
        }
        if (!loop.work.empty()) {
            const auto [work, context] = loop.work.front();
            loop.work.pop_front();
            // Without the lock, so that the item may queue more work or stop the loop.
            lock.unlock();
            work(context);
            lock.lock();
            serve_main_source_now(loop, lock);
            if (return_after_source_handled)
                return RunResult::handled_source;
        } else if (!fire_due_timers(loop, lock)) {
            if (loop.timers.empty())
                return RunResult::finished;
            if (deadline && Clock::now() >= *deadline)
                return RunResult::timed_out;
            wait_for_wake(loop, lock, deadline);
            continue;
        }
        // A steady stream of work or timers must not keep the loop past its time-out.
        if (deadline && Clock::now() >= *deadline) {
            if (loop.stop_requested) {
                loop.stop_requested = false;
                return RunResult::stopped;
            }
            return loop.work.empty() && loop.timers.empty() ? RunResult::finished
                                                            : RunResult::timed_out;
        }
    }
}

}  // namespace tavrel::platform
