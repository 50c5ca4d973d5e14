// The launcher's fatal paths and its alert: bail's exact line and status, JLI_MemAlloc's memory
// and its failure, and show_alert on the main thread both with and without a main-thread launch.
// The alerts take the no-display path, so their texts arrive on standard error.
#include "launcher/fatal.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "platform/application.h"
#include "platform/main_queue.h"
#include "platform/notification_center.h"
#include "platform/run_loop.h"
#include "tests/platform/fresh_process.h"

// Under AddressSanitizer a failed allocation then returns null, as the C library's malloc does,
// so that the failure path under test is the real one. Without the sanitizer nothing calls it.
extern "C" const char* __asan_default_options()
{
    return "allocator_may_return_null=1";
}

namespace tavrel {
namespace {

using tavrel::test::expect_in_fresh_process;

TEST(Bail, WritesTheMessageAndOneNewlineThenExitsWithStatus1)
{
    EXPECT_EXIT(bail("x=%d", 5), ::testing::ExitedWithCode(1),
                ::testing::Matcher<const std::string&>("x=5\n"));
    EXPECT_EXIT(bail("x=%d\n", 5), ::testing::ExitedWithCode(1),
                ::testing::Matcher<const std::string&>("x=5\n\n"));
    EXPECT_EXIT(bail("Path to executable is too long, have 2048 bytes buffer space."),
                ::testing::ExitedWithCode(1),
                ::testing::Matcher<const std::string&>(
                    "Path to executable is too long, have 2048 bytes buffer space.\n"));
    // A text of the catalogue, with its argument; English, as the unit tests read English.
    EXPECT_EXIT(bail(messages::Text::jvm_not_created, {"0xfffffffa"}), ::testing::ExitedWithCode(1),
                ::testing::Matcher<const std::string&>("Failed to create JVM: Error 0xfffffffa\n"));
}

TEST(JliMemAlloc, ReturnsUsableMemory)
{
    constexpr std::size_t size = 1 << 20;
    auto* block = static_cast<unsigned char*>(JLI_MemAlloc(size));
    ASSERT_NE(block, nullptr);
    std::memset(block, 0xA5, size);
    EXPECT_EQ(block[0], 0xA5);
    EXPECT_EQ(block[size - 1], 0xA5);
    std::free(block);

    // Whatever malloc gives for 0 bytes; the C library here gives a block that can be freed.
    void* empty = JLI_MemAlloc(0);
    EXPECT_NE(empty, nullptr);
    std::free(empty);
}

TEST(JliMemAlloc, FailureReportsMallocsErrorAndExitsWithStatus1)
{
#ifdef __SANITIZE_ADDRESS__
    // The sanitizer reports the failed allocation on a line of its own first.
    const auto expected = ::testing::ContainsRegex("\nmalloc: Cannot allocate memory\n$");
#else
    const auto expected = ::testing::Matcher<const std::string&>("malloc: Cannot allocate memory\n");
#endif
    EXPECT_EXIT(JLI_MemAlloc(SIZE_MAX / 2), ::testing::ExitedWithCode(1), expected);
}

void no_display()
{
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
}

TEST(ShowAlert, OnTheMainThreadWithoutALoopWhenTheLaunchRunsThere)
{
    expect_in_fresh_process(
        [] {
            no_display();
            // No delegate is installed, so the alert's removal step leaves this one in place.
            int observed = 0;
            platform::notification_center_add_observer("ShowAlertTest", [&observed] { ++observed; });
            // The main loop's first run would post this: the alert must not need the loop.
            int launches = 0;
            platform::notification_center_add_observer(platform::did_finish_launching_notification,
                                                       [&launches] { ++launches; });

            show_alert("Message text", "Informative text");
            std::fputs("returned\n", stderr);

            EXPECT_EQ(launches, 0);
            platform::notification_center_post("ShowAlertTest");
            EXPECT_EQ(observed, 1);
        },
        "Message text\nInformative text\nreturned\n");
}

void do_nothing(platform::RunLoopTimer*, void*) {}

TEST(ShowAlert, FromAnotherThreadReturnsOnlyAfterTheMainThreadShowedIt)
{
    expect_in_fresh_process(
        [] {
            no_display();
            platform::RunLoopTimer* timer =
                platform::run_loop_timer_create(1e20, 0.0, do_nothing, nullptr);
            platform::run_loop_add_timer(platform::main_run_loop(), timer);
            platform::run_loop_timer_release(timer);
            // Holds the main thread up first, so that a caller let go too early would write
            // its line before the alert's.
            platform::main_queue_async(
                [](void*) { std::this_thread::sleep_for(std::chrono::milliseconds(200)); },
                nullptr);

            std::thread jvm_thread([] {
                show_alert("Message text", "Informative text");
                std::fputs("returned\n", stderr);
                platform::main_queue_async(
                    [](void*) { platform::run_loop_stop(platform::main_run_loop()); }, nullptr);
            });
            while (platform::run_loop_run_in_mode(10, false) != platform::RunResult::stopped) {
            }
            jvm_thread.join();
        },
        "Message text\nInformative text\nreturned\n");
}

}  // namespace
}  // namespace tavrel
