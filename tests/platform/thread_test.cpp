// The thread service: the body runs on a thread of its own with its context, the name, the
// stack size and no guard region; a stack size that the system refuses gives the default stack
// and one log line; a thread that cannot be started at all is an error text, not a crash.
#include "platform/thread.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <stdlib.h>
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <semaphore>
#include <string>
#include <thread>

#include "tests/platform/fresh_process.h"

namespace tavrel::platform {
namespace {

// What the body saw of its own thread.
struct Seen {
    std::binary_semaphore done{0};
    void* context = nullptr;
    bool other_thread = false;
    std::thread::id creator;
    std::string name;
    std::size_t stack_size = 0;
    std::size_t guard_size = 1;
};

void observe(void* context)
{
    auto* seen = static_cast<Seen*>(context);
    seen->context = context;
    seen->other_thread = std::this_thread::get_id() != seen->creator;
    char name[16] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    seen->name = name;
    pthread_attr_t attributes;
    if (pthread_getattr_np(pthread_self(), &attributes) == 0) {
        pthread_attr_getstacksize(&attributes, &seen->stack_size);
        pthread_attr_getguardsize(&attributes, &seen->guard_size);
        pthread_attr_destroy(&attributes);
    }
    seen->done.release();
}

TEST(Thread, RunsTheBodyNamedWithItsStackAndNoGuardRegion)
{
    const struct {
        const char* name;
        std::size_t stack_size;
        const char* expected_name;
    } cases[] = {
        {"java-main", 2097152, "java-main"},
        {"a-name-longer-than-fifteen-bytes", 8388608, "a-name-longer-t"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Seen seen;
        seen.creator = std::this_thread::get_id();
        ASSERT_EQ(thread_start(c.name, c.stack_size, observe, &seen), std::nullopt);
        seen.done.acquire();
        EXPECT_EQ(seen.context, &seen);
        EXPECT_TRUE(seen.other_thread);
        EXPECT_EQ(seen.name, c.expected_name);
        EXPECT_EQ(seen.stack_size, c.stack_size);
        EXPECT_EQ(seen.guard_size, 0u);
    }
}

std::size_t default_stack_size()
{
    pthread_attr_t attributes;
    pthread_getattr_default_np(&attributes);
    std::size_t size = 0;
    pthread_attr_getstacksize(&attributes, &size);
    pthread_attr_destroy(&attributes);
    return size;
}

TEST(Thread, AStackSizeTheSystemRefusesGivesTheDefaultStackAndALogLine)
{
    const struct {
        std::size_t stack_size;
        const char* reason;
    } cases[] = {
        {1, "Invalid argument"},                         // below the thread library's least
        {std::size_t{1} << 46, "Resource temporarily unavailable"},  // more than can be mapped
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stack_size);
        // A sanitizer's own thread set-up has other limits and reports of its own.
        if (c.stack_size > 1 && std::getenv("TAVREL_SANITIZE") != nullptr)
            continue;
        const std::string line = "[quenmar.tavrel:thread] The thread refused cannot have a stack of " +
                                 std::to_string(c.stack_size) + " bytes (" + c.reason +
                                 "); it gets the system's default stack.\n";
        test::expect_in_fresh_process(
            [&] {
                setenv("TAVREL_LOG_STDERR", "1", 1);
                Seen seen;
                seen.creator = std::this_thread::get_id();
                EXPECT_EQ(thread_start("refused", c.stack_size, observe, &seen), std::nullopt);
                seen.done.acquire();
                EXPECT_TRUE(seen.other_thread);
                EXPECT_EQ(seen.stack_size, default_stack_size());
                EXPECT_EQ(seen.guard_size, 0u);
            },
            line);
    }
}

TEST(Thread, AThreadThatCannotBeStartedIsAnErrorText)
{
    if (std::getenv("TAVREL_SANITIZE") != nullptr)
        GTEST_SKIP() << "a sanitizer's shadow memory does not fit under an address-space limit";
    test::expect_in_fresh_process([] {
        // No room left for any thread's stack: neither the asked size nor the default fits.
        rlimit limit{};
        ASSERT_EQ(getrlimit(RLIMIT_AS, &limit), 0);
        std::FILE* statm = std::fopen("/proc/self/statm", "r");
        ASSERT_NE(statm, nullptr);
        unsigned long pages = 0;
        ASSERT_EQ(std::fscanf(statm, "%lu", &pages), 1);
        std::fclose(statm);
        limit.rlim_cur = pages * static_cast<unsigned long>(sysconf(_SC_PAGESIZE)) + (1 << 20);
        ASSERT_EQ(setrlimit(RLIMIT_AS, &limit), 0);
        Seen seen;
        EXPECT_EQ(thread_start("no-room", 2097152, observe, &seen),
                  std::optional<std::string>("Resource temporarily unavailable"));
    });
}

}  // namespace
}  // namespace tavrel::platform
