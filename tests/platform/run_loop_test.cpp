// The run loop: its four results, re-entry after each of them, and how timers decide whether a
// mode is empty. Tests that use the main thread's loop run in a fresh process each.
#include "platform/run_loop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "platform/main_queue.h"
#include "tests/platform/fresh_process.h"
#include "tests/platform/run_result_printer.h"

namespace tavrel::platform {
namespace {

using tavrel::test::expect_in_fresh_process;

void do_nothing(RunLoopTimer*, void*) {}

// The process entry's recipe: a timer that never fires, added, and the creator's reference
// released at once, so that only the loop keeps it.
void add_far_future_timer(RunLoop* loop)
{
    RunLoopTimer* timer = run_loop_timer_create(1e20, 0.0, do_nothing, nullptr);
    run_loop_add_timer(loop, timer);
    run_loop_timer_release(timer);
}

std::thread stop_main_loop_soon()
{
    return std::thread([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        run_loop_stop(main_run_loop());
    });
}

std::atomic<int> work_runs{0};

void count_work(void*)
{
    ++work_runs;
}

struct ResultCase {
    const char* name;
    std::function<std::thread()> prepare;  // may return a thread that acts during the run
    double seconds;
    bool return_after_source_handled;
    RunResult expected;
    int expected_work_runs;
};

TEST(RunLoop, ResultsOfOneRunOnTheMainThread)
{
    const ResultCase cases[] = {
        {"empty mode", [] { return std::thread(); }, 10, false, RunResult::finished, 0},
        {"timer and short time-out",
         [] {
             add_far_future_timer(main_run_loop());
             return std::thread();
         },
         0.05, false, RunResult::timed_out, 0},
        {"stop from another thread",
         [] {
             add_far_future_timer(main_run_loop());
             return stop_main_loop_soon();
         },
         10, false, RunResult::stopped, 0},
        {"queued item, return after one",
         [] {
             add_far_future_timer(main_run_loop());
             main_queue_async(count_work, nullptr);
             return std::thread();
         },
         10, true, RunResult::handled_source, 1},
    };
    for (const ResultCase& c : cases) {
        SCOPED_TRACE(c.name);
        expect_in_fresh_process([&c] {
            std::thread helper = c.prepare();
            EXPECT_EQ(run_loop_run_in_mode(c.seconds, c.return_after_source_handled), c.expected);
            if (helper.joinable())
                helper.join();
            EXPECT_EQ(work_runs.load(), c.expected_work_runs);
        });
    }
}

TEST(RunLoop, ReenteredAfterEachResultItGoesOnServing)
{
    expect_in_fresh_process([] {
        add_far_future_timer(main_run_loop());
        EXPECT_EQ(run_loop_run_in_mode(0.01, false), RunResult::timed_out);

        std::thread stopper = stop_main_loop_soon();
        EXPECT_EQ(run_loop_run_in_mode(10, false), RunResult::stopped);
        stopper.join();

        main_queue_async(count_work, nullptr);
        EXPECT_EQ(run_loop_run_in_mode(10, true), RunResult::handled_source);
        EXPECT_EQ(work_runs.load(), 1);

        // Work that arrives while the loop waits wakes it; this item stops the loop in turn.
        std::thread submitter([] {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            main_queue_async(
                [](void*) {
                    ++work_runs;
                    run_loop_stop(main_run_loop());
                },
                nullptr);
        });
        EXPECT_EQ(run_loop_run_in_mode(10, false), RunResult::stopped);
        submitter.join();
        EXPECT_EQ(work_runs.load(), 2);
    });
}

TEST(RunLoop, OneShotTimerThatFiredLeavesTheModeEmpty)
{
    std::thread([] {
        int fired = 0;
        RunLoopTimer* timer = run_loop_timer_create(
            absolute_time_now() + 0.02, 0.0,
            [](RunLoopTimer*, void* info) { ++*static_cast<int*>(info); }, &fired);
        run_loop_add_timer(current_run_loop(), timer);
        run_loop_timer_release(timer);  // the loop's own reference keeps it until it fired
        EXPECT_EQ(run_loop_run_in_mode(10, false), RunResult::finished);
        EXPECT_EQ(fired, 1);
        EXPECT_EQ(run_loop_run_in_mode(10, false), RunResult::finished);
        EXPECT_EQ(fired, 1);
    }).join();
}

TEST(RunLoop, FarFutureTimerKeepsTheModeFromBeingEmpty)
{
    std::thread([] {
        add_far_future_timer(current_run_loop());
        EXPECT_EQ(run_loop_run_in_mode(0.02, false), RunResult::timed_out);
        EXPECT_EQ(run_loop_run_in_mode(0.02, false), RunResult::timed_out);
    }).join();
}

TEST(RunLoop, RepeatingTimerFiresAgainUntilItsCallbackStopsTheLoop)
{
    std::thread([] {
        int fired = 0;
        RunLoopTimer* timer = run_loop_timer_create(
            absolute_time_now(), 0.005,
            [](RunLoopTimer*, void* info) {
                if (++*static_cast<int*>(info) == 3)
                    run_loop_stop(current_run_loop());
            },
            &fired);
        run_loop_add_timer(current_run_loop(), timer);
        EXPECT_EQ(run_loop_run_in_mode(10, false), RunResult::stopped);
        EXPECT_EQ(fired, 3);
        run_loop_timer_release(timer);
    }).join();
}

TEST(RunLoop, EachThreadHasItsOwnLoop)
{
    RunLoop* worker_loop = nullptr;
    std::thread([&worker_loop] {
        worker_loop = current_run_loop();
        EXPECT_EQ(current_run_loop(), worker_loop);
    }).join();
    EXPECT_NE(worker_loop, nullptr);
    EXPECT_NE(worker_loop, main_run_loop());
    EXPECT_EQ(current_run_loop(), main_run_loop());  // the test's main thread is the process's
}

}  // namespace
}  // namespace tavrel::platform
