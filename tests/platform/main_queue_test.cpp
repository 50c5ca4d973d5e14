// The main dispatch queue: items from any thread run on the main thread in submission order,
// and async_and_wait returns only after its item has run. Each test owns a fresh process, whose
// main thread serves its loop the way the process entry does.
#include "platform/main_queue.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <thread>
#include <utility>
#include <vector>

#include "platform/run_loop.h"
#include "tests/platform/fresh_process.h"
#include "tests/platform/run_result_printer.h"

namespace tavrel::platform {
namespace {

using tavrel::test::expect_in_fresh_process;

void do_nothing(RunLoopTimer*, void*) {}

// A mode with nothing in it makes run_loop_run_in_mode return finished at once, so a timer due in
// the far future keeps the loop waiting for items that other threads have yet to submit.
void keep_main_loop_waiting()
{
    RunLoopTimer* timer = run_loop_timer_create(1e20, 0.0, do_nothing, nullptr);
    run_loop_add_timer(main_run_loop(), timer);
    // The loop's own reference keeps the timer from here on, so the release has to come after the
    // add.
    run_loop_timer_release(timer);
}

constexpr int submitters = 4;
constexpr int items_per_submitter = 200;

struct Item {
    int submitter;
    int sequence;
};

std::vector<std::pair<int, int>> ran;  // touched on the main thread only
int ran_elsewhere = 0;

void record(void* context)
{
    const auto* item = static_cast<const Item*>(context);
    if (!is_main_thread())
        ++ran_elsewhere;
    ran.emplace_back(item->submitter, item->sequence);
}

TEST(MainQueue, ItemsFromSeveralThreadsRunOnTheMainThreadInSubmissionOrder)
{
    expect_in_fresh_process([] {
        keep_main_loop_waiting();
        // The queue is handed bare pointers into this table, and static storage keeps them valid
        // however late an item runs. Each thread writes only its own row.
        static std::array<std::array<Item, items_per_submitter>, submitters> items;
        std::vector<std::thread> threads;
        for (int s = 0; s < submitters; ++s) {
            threads.emplace_back([s] {
                for (int i = 0; i < items_per_submitter; ++i) {
                    // The item is complete before its address is queued and is not written again,
                    // so record reads a settled value.
                    items[s][i] = {s, i};
                    main_queue_async(record, &items[s][i]);
                }
            });
        }
        constexpr std::size_t total = submitters * items_per_submitter;
        // The second argument makes the run return after it handled a source, so the size is
        // looked at again until all 4 * 200 = 800 items ran. Ten seconds without one end the loop
        // too.
        while (ran.size() < total) {
            if (run_loop_run_in_mode(10, true) != RunResult::handled_source)
                break;  // an item went missing; the checks below say so
        }
        for (std::thread& t : threads)
            t.join();

        ASSERT_EQ(ran.size(), total);
        EXPECT_EQ(ran_elsewhere, 0);
        // Threads interleave freely, so only the order within one submitter is checked: its
        // numbers must come as 0, 1, 2 and so on. After a mismatch the count goes on from the
        // number seen, so one gap is not reported for every later item.
        std::array<int, submitters> next{};
        for (const auto& [submitter, sequence] : ran) {
            EXPECT_EQ(sequence, next[submitter]) << "submitter " << submitter;
            next[submitter] = sequence + 1;
        }
    });
}

struct Handshake {
    int value = 0;
    bool on_main_thread = false;
};

TEST(MainQueue, AsyncAndWaitReturnsOnlyAfterItsItemRan)
{
    expect_in_fresh_process([] {
        keep_main_loop_waiting();
        Handshake handshake;
        // This value and the next start as the opposite of what is expected, so a caller that
        // never got to set them fails the checks.
        int seen_by_caller = -1;
        bool caller_on_main_thread = true;
        std::thread caller([&] {
            caller_on_main_thread = is_main_thread();
            main_queue_async_and_wait(
                [](void* context) {
                    // Slow on purpose: a caller released early would read the old value.
                    std::this_thread::sleep_for(std::chrono::milliseconds(100));
                    auto* h = static_cast<Handshake*>(context);
                    h->on_main_thread = is_main_thread();
                    h->value = 42;
                },
                &handshake);
            seen_by_caller = handshake.value;
            // Queued after the waited item, the stop cannot end the run before that item has run.
            main_queue_async([](void*) { run_loop_stop(main_run_loop()); }, nullptr);
        });
        // With false the run goes on past the handshake item and ends only through the stop.
        EXPECT_EQ(run_loop_run_in_mode(10, false), RunResult::stopped);
        caller.join();
        EXPECT_FALSE(caller_on_main_thread);
        EXPECT_TRUE(handshake.on_main_thread);
        EXPECT_EQ(seen_by_caller, 42);
    });
}

TEST(MainQueue, AsyncAndWaitOnTheMainThreadRunsTheItemDirectly)
{
    ASSERT_TRUE(is_main_thread());
    int value = 0;
    // Nobody serves the loop here, so an item left waiting in the queue would block this call for
    // good.
    main_queue_async_and_wait([](void* context) { *static_cast<int*>(context) = 7; }, &value);
    EXPECT_EQ(value, 7);
}

TEST(MainQueue, OnlyTheProcesssFirstThreadIsTheMainThread)
{
    EXPECT_TRUE(is_main_thread());
    bool worker_is_main = true;
    std::thread([&worker_is_main] { worker_is_main = is_main_thread(); }).join();
    EXPECT_FALSE(worker_is_main);
}

}  // namespace
}  // namespace tavrel::platform
