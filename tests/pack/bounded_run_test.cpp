// A program run under a time limit: its status, signal or timeout comes back as a result, its
// whole process group is gone afterwards (also what it left running), and its environment has
// no display and no JVM option variables.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

#include "tools/pack/bounded_run.h"

namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;
using tavrel::BoundedRunResult;

BoundedRunResult shell(const std::string& script, std::chrono::milliseconds limit = 30s,
                       const std::vector<std::string>& extra = {})
{
    std::vector<std::string> arguments{"-c", script, "sh"};
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    return tavrel::run_bounded("/bin/sh", arguments, {"DISPLAY", "WAYLAND_DISPLAY"}, limit);
}

// True when the process is gone or only a zombie waiting for its new parent to reap it.
bool ended(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    if (text.empty())
        return true;
    std::size_t paren = text.rfind(')');
    return paren != std::string::npos && paren + 2 < text.size() && text[paren + 2] == 'Z';
}

// The process the shell left behind has been killed by the time run_bounded returns; its new
// parent may take a moment to reap it, which is waited for here (not timed: a fault shows as a
// process still running after a generous wait).
void expect_killed(const std::string& pid_text)
{
    ASSERT_FALSE(pid_text.empty());
    pid_t pid = static_cast<pid_t>(std::stol(pid_text));
    for (int i = 0; i < 200 && !ended(pid); ++i)
        ::usleep(10000);
    EXPECT_TRUE(ended(pid)) << "process " << pid << " is still running";
    if (!ended(pid))
        ::kill(pid, SIGKILL);
}

TEST(BoundedRun, ReportsHowTheProgramEnded)
{
    struct Case {
        const char* script;
        BoundedRunResult::End end;
        int code;
        const char* out;
        const char* err;
    };
    for (const Case& c : {
             Case{"printf '%s|' \"$@\"; exit 7", BoundedRunResult::End::exited, 7,
                  "two words||-x|$HOME|", ""},
             Case{"echo said >&2; exit 0", BoundedRunResult::End::exited, 0, "", "said\n"},
             Case{"echo before; kill -TERM $$", BoundedRunResult::End::signalled, 15, "before\n", ""},
             Case{"cat", BoundedRunResult::End::exited, 0, "", ""},  // standard input is empty
         }) {
        BoundedRunResult result = shell(c.script, 30s, {"two words", "", "-x", "$HOME"});
        EXPECT_EQ(result.end, c.end) << c.script;
        EXPECT_EQ(result.code, c.code) << c.script;
        EXPECT_EQ(result.standard_output, c.out) << c.script;
        EXPECT_EQ(result.standard_error, c.err) << c.script;
    }
}

TEST(BoundedRun, StopsAProgramThatDoesNotEndWithEverythingItStarted)
{
    BoundedRunResult result = shell("sleep 600 & echo $!; exec sleep 600", 300ms);
    EXPECT_EQ(result.end, BoundedRunResult::End::timed_out);
    ASSERT_FALSE(result.standard_output.empty());
    expect_killed(result.standard_output);
}

// The program ends at once but leaves a process behind that holds its output open: the run
// ends with the program (not at the limit), and the leftover process is killed.
TEST(BoundedRun, EndsWithTheProgramAndKillsWhatItLeftRunning)
{
    BoundedRunResult result = shell("sleep 600 & echo $!; exit 5", 120s);
    EXPECT_EQ(result.end, BoundedRunResult::End::exited);
    EXPECT_EQ(result.code, 5);
    expect_killed(result.standard_output);
}

TEST(BoundedRun, KeepsTheTailOfLongOutput)
{
    BoundedRunResult result =
        shell("head -c 300000 /dev/zero; printf end; head -c 200000 /dev/zero >&2; printf END >&2");
    EXPECT_EQ(result.end, BoundedRunResult::End::exited);
    ASSERT_EQ(result.standard_output.size(), tavrel::bounded_run_kept_output);
    ASSERT_EQ(result.standard_error.size(), tavrel::bounded_run_kept_output);
    EXPECT_EQ(result.standard_output.substr(result.standard_output.size() - 4), "\0end"s);
    EXPECT_EQ(result.standard_error.substr(result.standard_error.size() - 4), "\0END"s);
}

TEST(BoundedRun, LeavesOutTheDisplayAndJvmOptionVariables)
{
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "JAVA_TOOL_OPTIONS", "_JAVA_OPTIONS",
                             "JDK_JAVA_OPTIONS", "TAVREL_PACK_TEST_KEPT", "DISPLAYED"})
        setenv(name, "set", 1);
    BoundedRunResult result = tavrel::run_bounded("/usr/bin/env", {}, {"DISPLAY", "WAYLAND_DISPLAY"}, 30s);
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "JAVA_TOOL_OPTIONS", "_JAVA_OPTIONS",
                             "JDK_JAVA_OPTIONS", "TAVREL_PACK_TEST_KEPT", "DISPLAYED"})
        unsetenv(name);
    const std::string& environment = result.standard_output;
    for (const char* gone : {"\nDISPLAY=", "\nWAYLAND_DISPLAY=", "JAVA_TOOL_OPTIONS=", "_JAVA_OPTIONS=",
                             "JDK_JAVA_OPTIONS="})
        EXPECT_EQ(("\n" + environment).find(gone), std::string::npos) << gone << " in " << environment;
    EXPECT_NE(("\n" + environment).find("\nTAVREL_PACK_TEST_KEPT=set\n"), std::string::npos);
    EXPECT_NE(("\n" + environment).find("\nDISPLAYED=set\n"), std::string::npos);
}

TEST(BoundedRun, AProgramThatCannotStartIsAnError)
{
    try {
        tavrel::run_bounded("/nonexistent/launcher", {}, {}, 30s);
        ADD_FAILURE() << "started";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "cannot run /nonexistent/launcher: No such file or directory");
    }
}

}  // namespace
