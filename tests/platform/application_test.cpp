// The application object: did-finish-launching is posted once, on the main thread, at the first
// run of the main loop and before its first work item; application_stop ends application_run
// and leaves the bare loop alone. Each test owns a fresh process.
#include "platform/application.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

#include "platform/main_queue.h"
#include "platform/notification_center.h"
#include "platform/run_loop.h"
#include "tests/platform/fresh_process.h"
#include "tests/platform/run_result_printer.h"

// The C++ runtime's registration and finalisation, which the platform layer defines for the
// whole process.
extern "C" int __cxa_atexit(void (*destroy)(void*), void* object, void* library);
extern "C" void __cxa_finalize(void* library);

namespace tavrel::platform {
namespace {

using tavrel::test::expect_in_fresh_process;

std::atomic<int> launch_posts{0};
std::atomic<int> launch_posts_off_main_thread{0};

void observe_launch()
{
    notification_center_add_observer(did_finish_launching_notification, [] {
        ++launch_posts;
        if (!is_main_thread())
            ++launch_posts_off_main_thread;
    });
}

void do_nothing(RunLoopTimer*, void*) {}

std::vector<std::intptr_t>* finalised;

void record_finalised(void* object)
{
    finalised->push_back(reinterpret_cast<std::intptr_t>(object));
}

// A static object's destructor is held until its library is finalised, and then runs once, with
// those of the same library, newest first: the first registrations of a process take their
// entries from a fixed pool, the rest from the allocator, and both kinds go back.
TEST(Application, HeldDestructorsRunNewestFirstWhenTheirLibraryIsFinalised)
{
    expect_in_fresh_process([] {
        static char library;
        static char other_library;
        std::vector<std::intptr_t> order;
        finalised = &order;
        constexpr std::intptr_t registrations = 1000;  // well beyond the pool
        for (std::intptr_t i = 1; i <= registrations; ++i)
            EXPECT_EQ(__cxa_atexit(record_finalised, reinterpret_cast<void*>(i),
                                   i % 2 == 1 ? &library : &other_library),
                      0);
        std::vector<std::intptr_t> odd;
        std::vector<std::intptr_t> even;
        for (std::intptr_t i = registrations; i >= 1; --i)
            (i % 2 == 1 ? odd : even).push_back(i);
        __cxa_finalize(&library);
        EXPECT_EQ(order, odd);
        order.clear();
        __cxa_finalize(&library);
        EXPECT_TRUE(order.empty());
        __cxa_finalize(&other_library);
        EXPECT_EQ(order, even);
    });
}

TEST(Application, HasNoDelegate)
{
    EXPECT_EQ(application_delegate(), nullptr);
}

TEST(Application, FirstMainLoopRunPostsDidFinishLaunchingOnceBeforeServingWork)
{
    expect_in_fresh_process([] {
        observe_launch();
        // Called on another thread it leaves the launch to the main thread.
        std::thread([] { application_finish_launching(); }).join();
        EXPECT_EQ(launch_posts.load(), 0);

        static int posts_seen_by_first_item = -1;
        main_queue_async([](void*) { posts_seen_by_first_item = launch_posts; }, nullptr);
        EXPECT_EQ(run_loop_run_in_mode(10, false), RunResult::finished);
        EXPECT_EQ(posts_seen_by_first_item, 1);
        EXPECT_EQ(run_loop_run_in_mode(10, false), RunResult::finished);
        application_finish_launching();
        EXPECT_EQ(launch_posts.load(), 1);
        EXPECT_EQ(launch_posts_off_main_thread.load(), 0);
    });
}

TEST(Application, StopEndsApplicationRunFromAnyThread)
{
    expect_in_fresh_process([] {
        observe_launch();
        // No timer of the test's own: application_run must wait for work, not finish.
        std::thread stopper([] {
            main_queue_async_and_wait([](void*) {}, nullptr);  // application_run is serving
            application_stop();
        });
        application_run();
        stopper.join();
        EXPECT_EQ(launch_posts.load(), 1);

        main_queue_async([](void*) { application_stop(); }, nullptr);  // from the main thread
        application_run();
        EXPECT_EQ(launch_posts.load(), 1);
        EXPECT_EQ(launch_posts_off_main_thread.load(), 0);
    });
}

TEST(Application, StopWithoutApplicationRunLeavesTheBareLoopRunning)
{
    expect_in_fresh_process([] {
        RunLoopTimer* timer = run_loop_timer_create(1e20, 0.0, do_nothing, nullptr);
        run_loop_add_timer(main_run_loop(), timer);
        run_loop_timer_release(timer);
        std::thread([] { application_stop(); }).join();
        EXPECT_EQ(run_loop_run_in_mode(0.05, false), RunResult::timed_out);
    });
}

}  // namespace
}  // namespace tavrel::platform
