// The application object: did-finish-launching is posted once, on the main thread, at the first
// run of the main loop and before its first work item; application_stop ends application_run
// and leaves the bare loop alone. Each test owns a fresh process.
#include "platform/application.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/main_queue.h"
#include "platform/notification_center.h"
#include "platform/run_loop.h"
#include "tests/platform/fresh_process.h"
#include "tests/platform/run_result_printer.h"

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
