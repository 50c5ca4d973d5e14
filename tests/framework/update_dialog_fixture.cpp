// A minimal host of libtavrel-update.so for end-to-end tests of its interface: it creates the
// controller for the Info.plist given as argument, starts a user check at once, serves the main
// queue on the main thread, and exits 0 once the check session has ended ("session ended" on
// standard output), or 2 when no work reaches its main queue for 60 seconds.
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <utility>

#include "tavrel/update.h"

namespace {

std::mutex queue_mutex;
std::condition_variable queue_changed;
std::deque<std::pair<void (*)(void*), void*>> queue;
bool session_ended = false;  // main thread only

void run_on_main_queue(void (*work)(void*), void* context)
{
    std::lock_guard lock(queue_mutex);
    queue.emplace_back(work, context);
    queue_changed.notify_all();
}

void check_session_ended()
{
    session_ended = true;
}

void appcast_loaded(void*, void*, void*)
{
    std::printf("appcast loaded\n");
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: update_dialog_fixture INFO_PLIST\n");
        return 2;
    }
    const TavrelUpdateHost host{argv[1], run_on_main_queue, check_session_ended};
    const TavrelUpdaterDelegate delegate{nullptr, appcast_loaded, nullptr};
    TavrelUpdaterController* controller = tavrel_updater_controller_create(&host, &delegate);
    tavrel_updater_controller_check_for_updates(controller, nullptr);

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!session_ended) {
        std::unique_lock lock(queue_mutex);
        if (!queue_changed.wait_until(lock, deadline, [] { return !queue.empty(); })) {
            std::fprintf(stderr, "update_dialog_fixture: the check session did not end\n");
            return 2;
        }
        const auto [work, context] = queue.front();
        queue.pop_front();
        lock.unlock();
        work(context);
    }
    std::printf("session ended\n");
    std::fflush(stdout);
    return 0;
}
