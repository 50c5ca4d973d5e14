// Child programs: arguments reach them unchanged (no shell), both outputs are collected, a
// failure becomes one line with the program's last words, and JVM option variables are dropped.
#include <gtest/gtest.h>

#include <cstdlib>
#include <stdexcept>
#include <string>

#include "tools/pack/run_program.h"

namespace {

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
    tavrel::ProgramOutput output =
        tavrel::run_program("/bin/echo", {"two words", "$HOME", "; false", "*"});
    EXPECT_EQ(output.standard_output, "two words $HOME ; false *\n");
    EXPECT_EQ(output.standard_error, "");
}

TEST(RunProgram, CollectsLargeOutputOnBothChannels)
{
    tavrel::ProgramOutput output = tavrel::run_program(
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
    EXPECT_EQ(failure("/bin/sh", {"-c", "echo only on stdout; exit 4"}),
              "sh failed with status 4: only on stdout");
    EXPECT_EQ(failure("/bin/sh", {"-c", "kill -9 $$"}), "sh was ended by signal 9");
    EXPECT_EQ(failure("/nonexistent/jlink", {}),
              "cannot run /nonexistent/jlink: No such file or directory");
}

TEST(RunProgram, DropsVariablesThatAddJvmOptions)
{
    setenv("JAVA_TOOL_OPTIONS", "-Dinjected=1", 1);
    setenv("_JAVA_OPTIONS", "-Dinjected=2", 1);
    setenv("JDK_JAVA_OPTIONS", "-Dinjected=3", 1);
    setenv("TAVREL_PACK_TEST_KEPT", "kept", 1);
    std::string environment = tavrel::run_program("/usr/bin/env", {}).standard_output;
    unsetenv("JAVA_TOOL_OPTIONS");
    unsetenv("_JAVA_OPTIONS");
    unsetenv("JDK_JAVA_OPTIONS");
    unsetenv("TAVREL_PACK_TEST_KEPT");
    EXPECT_EQ(environment.find("injected"), std::string::npos) << environment;
    EXPECT_NE(environment.find("TAVREL_PACK_TEST_KEPT=kept\n"), std::string::npos);
}

TEST(RunProgram, StandardInputIsEmpty)
{
    EXPECT_EQ(tavrel::run_program("/bin/cat", {}).standard_output, "");
}

}  // namespace
