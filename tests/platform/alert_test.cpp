// The alert without a display: both texts, repaired to valid UTF-8, on standard error, one line
// each, and the call returns. Runs in a fresh process with the display variables removed.
#include "platform/alert.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/gtk.h"
#include "tests/platform/fresh_process.h"

namespace tavrel::platform {
namespace {

using tavrel::test::expect_in_fresh_process;

TEST(Alert, WithoutADisplayWritesBothTextsToStandardErrorAndReturns)
{
    expect_in_fresh_process(
        [] {
            unsetenv("DISPLAY");
            unsetenv("WAYLAND_DISPLAY");
            EXPECT_FALSE(display_reachable());
            run_modal_alert("The application has experienced an internal error and must quit.",
                            "java.lang.IllegalStateException: nul \xC0\x80 and \xFF");
            EXPECT_EQ(gtk(), nullptr);
        },
        "The application has experienced an internal error and must quit.\n"
        "java.lang.IllegalStateException: nul \xE2\x90\x80 and \xEF\xBF\xBD\n");
}

TEST(Alert, EmptyDisplayVariablesCountAsNoDisplay)
{
    expect_in_fresh_process([] {
        setenv("DISPLAY", "", 1);
        setenv("WAYLAND_DISPLAY", "", 1);
        EXPECT_FALSE(display_reachable());
        setenv("DISPLAY", ":99", 1);
        EXPECT_TRUE(display_reachable());
    });
}

}  // namespace
}  // namespace tavrel::platform
