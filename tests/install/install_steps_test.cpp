// The install's test hooks: a step writes its name only to a descriptor that is the writing end
// of a pipe, a stop holds only while that pipe has a reader, and nothing else the environment
// names (a file, a closed descriptor, a pipe whose reader is gone) holds or ends the process.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "install/install_steps.h"

namespace {

using tavrel::install::install_step;
using tavrel::install::install_steps_fd;

struct Pipe {
    Pipe() { EXPECT_EQ(pipe2(ends, O_CLOEXEC), 0); }
    ~Pipe()
    {
        close_reader();
        if (ends[1] >= 0)
            close(ends[1]);
    }
    Pipe(const Pipe&) = delete;
    Pipe& operator=(const Pipe&) = delete;
    void close_reader()
    {
        if (ends[0] >= 0)
            close(ends[0]);
        ends[0] = -1;
    }
    // What the pipe holds now, without waiting.
    std::string drained()
    {
        fcntl(ends[0], F_SETFL, O_NONBLOCK);
        std::string text;
        char buffer[256];
        for (ssize_t count; (count = read(ends[0], buffer, sizeof buffer)) > 0;)
            text.append(buffer, static_cast<std::size_t>(count));
        return text;
    }
    int ends[2] = {-1, -1};
};

class Steps : public testing::Test {
protected:
    void TearDown() override
    {
        unsetenv("TAVREL_INSTALL_TEST_STEPS_FD");
        unsetenv("TAVREL_INSTALL_TEST_STOP_AT");
    }
    static void name_fd(int fd) { setenv("TAVREL_INSTALL_TEST_STEPS_FD", std::to_string(fd).c_str(), 1); }
};

// Descriptors that are no steps pipe: each returns at once from a step that asks to stop there.
TEST_F(Steps, WhatIsNoWritablePipeIsNoStepsDescriptor)
{
    setenv("TAVREL_INSTALL_TEST_STOP_AT", "exchanged", 1);
    const std::filesystem::path file = std::filesystem::temp_directory_path() /
                                       ("install-steps-" + std::to_string(getpid()));
    const int regular = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(regular, 0);
    Pipe pipe;
    struct Case {
        const char* what;
        std::string value;
    };
    const Case cases[] = {
        {"unset", ""},
        {"not a number", "3x"},
        {"standard error", "2"},
        {"not open", "1000"},
        {"a regular file", std::to_string(regular)},
        {"the reading end of a pipe", std::to_string(pipe.ends[0])},
    };
    for (const Case& c : cases) {
        if (c.value.empty())
            unsetenv("TAVREL_INSTALL_TEST_STEPS_FD");
        else
            setenv("TAVREL_INSTALL_TEST_STEPS_FD", c.value.c_str(), 1);
        EXPECT_EQ(install_steps_fd(), -1) << c.what;
        install_step("exchanged");  // returns: a hang here ends the test by its timeout
    }
    close(regular);
    std::ifstream in(file);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "");
    std::filesystem::remove(file);
}

TEST_F(Steps, EveryStepWritesItsNameToThePipe)
{
    Pipe pipe;
    name_fd(pipe.ends[1]);
    setenv("TAVREL_INSTALL_TEST_STOP_AT", "exchanged", 1);
    EXPECT_EQ(install_steps_fd(), pipe.ends[1]);
    install_step("staged-synced");
    install_step("marker-written");
    EXPECT_EQ(pipe.drained(), "staged-synced\nmarker-written\n");
}

TEST_F(Steps, AStopHoldsUntilTheReaderIsGone)
{
    Pipe pipe;
    name_fd(pipe.ends[1]);
    setenv("TAVREL_INSTALL_TEST_STOP_AT", "exchanged", 1);
    std::atomic<bool> returned = false;
    std::thread install([&] {
        install_step("exchanged");
        returned = true;
    });
    char buffer[16] = {};
    ASSERT_EQ(read(pipe.ends[0], buffer, sizeof buffer), 10);
    EXPECT_EQ(std::string(buffer), "exchanged\n");
    EXPECT_FALSE(returned);
    pipe.close_reader();
    install.join();
    EXPECT_TRUE(returned);
}

// Without a reader the write fails: the process lives on (no SIGPIPE) and the step does not stop.
TEST_F(Steps, APipeWithoutAReaderNeitherEndsNorHoldsTheProcess)
{
    Pipe pipe;
    pipe.close_reader();
    name_fd(pipe.ends[1]);
    setenv("TAVREL_INSTALL_TEST_STOP_AT", "exchanged", 1);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        install_step("exchanged");
        install_step("exchanged");
        _exit(7);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 7) << "wait status " << status;
}

}  // namespace
