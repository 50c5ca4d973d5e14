// The programs tavrel-pack runs: arguments reach them unchanged (no shell), both outputs are
// collected (the tail of long ones), how a program ended comes back as a result or, for a
// program that must succeed, as one line with its last words; its whole process group is gone
// afterwards (also what it left running), and its environment has no JVM option variables and
// none of the variables asked to be left out.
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

#include "tools/pack/run_program.h"

namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;
using tavrel::ProgramResult;

ProgramResult shell(const std::string& script, std::chrono::milliseconds limit = 30s,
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

TEST(RunBounded, ReportsHowTheProgramEnded)
{
    struct Case {
        const char* script;
        ProgramResult::End end;
        int code;
        const char* out;
        const char* err;
    };
    for (const Case& c : {
             Case{"printf '%s|' \"$@\"; exit 7", ProgramResult::End::exited, 7,
                  "two words||-x|$HOME|", ""},
             Case{"echo said >&2; exit 0", ProgramResult::End::exited, 0, "", "said\n"},
             Case{"echo before; kill -TERM $$", ProgramResult::End::signalled, 15, "before\n", ""},
             Case{"cat", ProgramResult::End::exited, 0, "", ""},  // standard input is empty
         }) {
        ProgramResult result = shell(c.script, 30s, {"two words", "", "-x", "$HOME"});
        EXPECT_EQ(result.end, c.end) << c.script;
        EXPECT_EQ(result.code, c.code) << c.script;
        EXPECT_EQ(result.standard_output, c.out) << c.script;
        EXPECT_EQ(result.standard_error, c.err) << c.script;
    }
}

TEST(RunBounded, StopsAProgramThatDoesNotEndWithEverythingItStarted)
{
    ProgramResult result = shell("sleep 600 & echo $!; exec sleep 600", 300ms);
    EXPECT_EQ(result.end, ProgramResult::End::timed_out);
    ASSERT_FALSE(result.standard_output.empty());
    expect_killed(result.standard_output);
}

// The program ends at once but leaves a process behind that holds its output open: the run
// ends with the program (not at the limit), and the leftover process is killed.
TEST(RunBounded, EndsWithTheProgramAndKillsWhatItLeftRunning)
{
    ProgramResult result = shell("sleep 600 & echo $!; exit 5", 120s);
    EXPECT_EQ(result.end, ProgramResult::End::exited);
    EXPECT_EQ(result.code, 5);
    expect_killed(result.standard_output);
}

TEST(RunBounded, KeepsTheTailOfLongOutput)
{
    ProgramResult result =
        shell("head -c 1500000 /dev/zero; printf end; head -c 1100000 /dev/zero >&2; printf END >&2");
    EXPECT_EQ(result.end, ProgramResult::End::exited);
    ASSERT_EQ(result.standard_output.size(), tavrel::kept_program_output);
    ASSERT_EQ(result.standard_error.size(), tavrel::kept_program_output);
    EXPECT_EQ(result.standard_output.substr(result.standard_output.size() - 4), "\0end"s);
    EXPECT_EQ(result.standard_error.substr(result.standard_error.size() - 4), "\0END"s);
}

TEST(RunBounded, LeavesOutTheDisplayAndJvmOptionVariables)
{
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "JAVA_TOOL_OPTIONS", "_JAVA_OPTIONS",
                             "JDK_JAVA_OPTIONS", "TAVREL_PACK_TEST_KEPT", "DISPLAYED"})
        setenv(name, "set", 1);
    ProgramResult result = tavrel::run_bounded("/usr/bin/env", {}, {"DISPLAY", "WAYLAND_DISPLAY"}, 30s);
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

TEST(RunBounded, AProgramThatCannotStartIsAnError)
{
    try {
        tavrel::run_bounded("/nonexistent/launcher", {}, {}, 30s);
        ADD_FAILURE() << "started";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "cannot run /nonexistent/launcher: No such file or directory");
    }
}

std::string failure(const std::string& program, const std::vector<std::string>& arguments)
{
    try {
        tavrel::run_program(program, arguments);
    } catch (const std::runtime_error& error) {
        return error.what();
    }
    return "";
}

TEST(RunProgram, PassesArgumentsVerbatim)
{
    tavrel::ProgramResult output =
        tavrel::run_program("/bin/echo", {"two words", "$HOME", "; false", "*"});
    EXPECT_EQ(output.standard_output, "two words $HOME ; false *\n");
    EXPECT_EQ(output.standard_error, "");
}

TEST(RunProgram, CollectsLargeOutputOnBothChannels)
{
    tavrel::ProgramResult output = tavrel::run_program(
        "/bin/sh", {"-c", "head -c 300000 /dev/zero; head -c 200000 /dev/zero >&2"});
    EXPECT_EQ(output.standard_output.size(), 300000u);
    EXPECT_EQ(output.standard_error.size(), 200000u);
}

TEST(RunProgram, ReportsAFailureInOneLine)
{
    EXPECT_EQ(failure("/bin/false", {}), "false failed with status 1");
    EXPECT_EQ(failure("/bin/sh", {"-c", "echo warning >&2; echo 'Error: module not found' >&2; "
                                        "echo '  at Resolver.findFail' >&2; exit 3"}),
              "sh failed with status 3: Error: module not found");
    EXPECT_EQ(failure("/bin/sh", {"-c", "echo first >&2; echo '  last words  ' >&2; echo >&2; exit 2"}),
              "sh failed with status 2: last words");
    EXPECT_EQ(failure("/bin/sh",
                      {"-c", "echo 'Exception in thread \"main\" java.lang.module.FindException: "
                             "Module java.activation not found, required by java.xml.bind' >&2; "
                             "printf '\\tat jdk.jdeps/com.sun.tools.jdeps.Main.main(Main.java:49)\\n"
                             "\\t... 3 more\\n' >&2; exit 1"}),
              "sh failed with status 1: Exception in thread \"main\" java.lang.module.FindException: "
              "Module java.activation not found, required by java.xml.bind");
    EXPECT_EQ(failure("/bin/sh", {"-c", "echo only on stdout; exit 4"}),
              "sh failed with status 4: only on stdout");
    EXPECT_EQ(failure("/bin/sh", {"-c", "kill -9 $$"}), "sh was ended by signal 9");
    EXPECT_EQ(failure("/nonexistent/jlink", {}),
              "cannot run /nonexistent/jlink: No such file or directory");
}

TEST(RunProgram, StandardInputIsEmpty)
{
    EXPECT_EQ(tavrel::run_program("/bin/cat", {}).standard_output, "");
}

}  // namespace
