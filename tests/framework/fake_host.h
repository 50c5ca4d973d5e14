// Test helpers: a fake host for libtavrel-update.so whose main queue is a queue that the test
// thread drains (the test thread plays the main thread), whose dialogs and log are records that
// the test reads and answers, and whose URL session is the platform layer's own; and a delegate
// that records what it is told.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/update_framework.h"
#include "tavrel/update.h"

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

// A dialog the framework asked the host to open, with the answer it is waiting for.
struct ShownDialog {
    int kind = 0;
    std::string title;
    std::string primary;
    std::string secondary;
    std::string details;
    std::vector<std::pair<std::string, int>> buttons;
    bool may_ask_on_terminal = false;
    int default_response = TAVREL_DIALOG_CLOSED;
    void (*answered)(void*, int) = nullptr;
    void* context = nullptr;
};

// Test thread only. With can_show_dialogs false the host shows none, as without a display.
inline std::vector<ShownDialog>& dialogs = *new std::vector<ShownDialog>;
inline bool can_show_dialogs = true;

inline std::string text_of(const char* text)
{
    return text ? text : "";
}

inline TavrelDialog* fake_dialog_open(const TavrelDialogSpec* spec)
{
    EXPECT_EQ(std::this_thread::get_id(), main_thread);
    if (!can_show_dialogs) {
        return nullptr;
    }
    ShownDialog shown;
    shown.kind = spec->kind;
    shown.title = text_of(spec->title);
    shown.primary = text_of(spec->primary);
    shown.secondary = text_of(spec->secondary);
    shown.details = text_of(spec->details);
    for (std::size_t i = 0; i < spec->button_count; ++i) {
        shown.buttons.emplace_back(text_of(spec->buttons[i].label), spec->buttons[i].response);
    }
    shown.may_ask_on_terminal = spec->may_ask_on_terminal != 0;
    shown.default_response = spec->default_response;
    shown.answered = spec->answered;
    shown.context = spec->context;
    dialogs.push_back(std::move(shown));
    return reinterpret_cast<TavrelDialog*>(dialogs.size());
}

// The user answers dialog `index` (as the host does, on the main thread).
inline void answer(std::size_t index, int response)
{
    ASSERT_LT(index, dialogs.size());
    ASSERT_NE(dialogs[index].answered, nullptr) << "dialog " << index << " was answered before";
    auto [answered, context] = std::pair(dialogs[index].answered, dialogs[index].context);
    dialogs[index].answered = nullptr;
    answered(context, response);
}

// The host's log: any thread writes, the test reads.
inline std::mutex& log_mutex = *new std::mutex;
inline std::vector<std::string>& log_lines = *new std::vector<std::string>;

inline void fake_log(const char* line)
{
    std::lock_guard lock(log_mutex);
    log_lines.emplace_back(line);
}

// The lines logged since the last call.
inline std::vector<std::string> take_log()
{
    std::lock_guard lock(log_mutex);
    std::vector<std::string> lines = std::move(log_lines);
    log_lines.clear();
    return lines;
}

// A host of the current interface: the fake main queue, dialogs and log above, the platform
// layer's URL session.
inline TavrelUpdateHost fake_host(const char* info_plist_path)
{
    const platform::UpdaterHostHooks hooks{fake_log, nullptr, nullptr, false, false, nullptr, nullptr};
    TavrelUpdateHost host = platform::updater_host(hooks, info_plist_path);
    host.run_on_main_queue = fake_run_on_main_queue;
    host.dialog_open = fake_dialog_open;
    host.dialog_set_progress = nullptr;
    host.dialog_close = nullptr;
    host.check_session_ended = fake_check_session_ended;
    return host;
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
