// Runs a scenario in a newly started copy of the test program: GoogleTest's "threadsafe"
// death-test style executes the binary again for the one test, so the scenario owns a process
// whose main thread, main run loop and once-only launch state no other test has touched. The
// scenario's own expectations decide the child's exit status; an alarm ends a child that hangs.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

namespace tavrel::test {

// The child must exit with status 0 and write exactly `expected_stderr` to standard error.
inline void expect_in_fresh_process(const std::function<void()>& scenario,
                                    const std::string& expected_stderr = "")
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            alarm(20);
            scenario();
            std::fflush(stdout);
            std::exit(::testing::Test::HasFailure() ? 1 : 0);
        },
        ::testing::ExitedWithCode(0), ::testing::Matcher<const std::string&>(expected_stderr));
}

}  // namespace tavrel::test
