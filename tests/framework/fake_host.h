// Test helpers: a fake host for libtavrel-update.so whose main queue is a queue that the test
// thread drains (the test thread plays the main thread), and a delegate that records what it
// is told.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace tavrel::test {

// The fake main queue. Work is posted from workers and the scheduler thread and run by
// drain_until on the test thread. Never destroyed, as those threads may outlive a test.
inline std::mutex& queue_mutex = *new std::mutex;
inline std::condition_variable& queue_changed = *new std::condition_variable;
inline std::deque<std::pair<void (*)(void*), void*>>& queue =
    *new std::deque<std::pair<void (*)(void*), void*>>;
inline int sessions_ended = 0;  // test thread only
inline std::thread::id main_thread;  // set by the test before it creates a controller

inline void fake_run_on_main_queue(void (*work)(void*), void* context)
{
    std::lock_guard lock(queue_mutex);
    queue.emplace_back(work, context);
    queue_changed.notify_all();
}

inline void fake_check_session_ended()
{
    EXPECT_EQ(std::this_thread::get_id(), main_thread);
    ++sessions_ended;
}

// Runs posted work on this thread until `done` holds; false when it still does not after 20 s.
inline bool drain_until(const std::function<bool()>& done)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done()) {
        std::unique_lock lock(queue_mutex);
        if (!queue_changed.wait_until(lock, deadline, [] { return !queue.empty(); })) {
            return false;
        }
        const auto [work, context] = queue.front();
        queue.pop_front();
        lock.unlock();
        work(context);
    }
    return true;
}

// What the delegate saw. Made with new and never freed: a controller keeps its delegate's
// context for the life of the process.
struct Recorder {
    int appcasts = 0;
    std::vector<double> delays;
    bool off_main_thread = false;
};

// Controllers and recorders live until the process ends; this keeps them reachable, so that a
// leak checker does not count them.
template <typename T>
T* kept(T* object)
{
    static auto* objects = new std::vector<const void*>();
    objects->push_back(object);
    return object;
}

inline void record_appcast(void* context, void* updater, void* appcast)
{
    auto* recorder = static_cast<Recorder*>(context);
    recorder->off_main_thread |= std::this_thread::get_id() != main_thread;
    EXPECT_NE(updater, nullptr);
    EXPECT_NE(appcast, nullptr);
    ++recorder->appcasts;
}

inline void record_delay(void* context, void*, double delay)
{
    auto* recorder = static_cast<Recorder*>(context);
    recorder->off_main_thread |= std::this_thread::get_id() != main_thread;
    recorder->delays.push_back(delay);
}

}  // namespace tavrel::test
