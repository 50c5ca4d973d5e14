// The relaunch: an exit handler that replaces the ending process by the new version. It is
// registered last, so it runs first among the exit handlers, after the Java side's shutdown
// hooks (which run before the virtual machine calls exit). Everything it needs is prepared when
// it is armed; the handler itself only resets the signal state and calls execv.
#include "install/relaunch.h"

#include <fcntl.h>
#include <linux/close_range.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <vector>

#include "install/install_steps.h"

namespace tavrel::install {
namespace {

struct Relaunch {
    std::string launcher;
    std::string working_directory;
    std::vector<std::string> arguments;
    std::vector<char*> argv;
};

// Set once an install has swapped the new version in; process lifetime, never freed.
Relaunch* armed;

std::vector<std::string> own_command_line()
{
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!in.is_open() || text.empty())
        throw std::runtime_error("the command line cannot be read from /proc/self/cmdline");
    std::vector<std::string> arguments;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find('\0', start);
        arguments.push_back(text.substr(start, end - start));
        start = end == std::string::npos ? text.size() : end + 1;
    }
    return arguments;
}

// Descriptors above standard error belong to the ending process (its jars, its sockets); the
// new version gets none of them but the install test's steps pipe.
void close_inherited_descriptors()
{
    const int keep = install_steps_fd();
    if (keep < 0) {
        syscall(SYS_close_range, 3u, ~0u, 0u);
        return;
    }
    if (keep > 3)
        syscall(SYS_close_range, 3u, static_cast<unsigned>(keep - 1), 0u);
    syscall(SYS_close_range, static_cast<unsigned>(keep + 1), ~0u, 0u);
}

void relaunch_at_end(int, void*)
{
    Relaunch* relaunch = armed;
    if (relaunch == nullptr)
        return;
    install_step("relaunching");
    fflush_unlocked(stdout);
    fflush_unlocked(stderr);
    // The virtual machine blocks and catches signals on its threads; the new process starts
    // with the defaults, as from a shell.
    sigset_t none;
    sigemptyset(&none);
    pthread_sigmask(SIG_SETMASK, &none, nullptr);
    for (int number = 1; number < NSIG; ++number)
        signal(number, SIG_DFL);
    if (!relaunch->working_directory.empty() && chdir(relaunch->working_directory.c_str()) != 0) {
        // The new version starts where the process now stands.
    }
    close_inherited_descriptors();
    execv(relaunch->launcher.c_str(), relaunch->argv.data());
    const char* reason = std::strerror(errno);
    dprintf(STDERR_FILENO, "tavrel-update: cannot start the new version %s: %s\n",
            relaunch->launcher.c_str(), reason);
}

Relaunch* prepared(const std::filesystem::path& launcher, const std::string& working_directory)
{
    auto* relaunch = new Relaunch{launcher.string(), working_directory, own_command_line(), {}};
    for (std::string& argument : relaunch->arguments)
        relaunch->argv.push_back(argument.data());
    relaunch->argv.push_back(nullptr);
    return relaunch;
}

}  // namespace

std::string current_working_directory()
{
    std::vector<char> buffer(4096);
    while (getcwd(buffer.data(), buffer.size()) == nullptr) {
        if (errno != ERANGE)
            return {};
        buffer.resize(buffer.size() * 2);
    }
    return buffer.data();
}

void relaunch_at_exit(const std::filesystem::path& launcher, const std::string& working_directory)
{
    Relaunch* relaunch = prepared(launcher, working_directory);
    const bool first = armed == nullptr;
    armed = relaunch;
    if (first && on_exit(relaunch_at_end, nullptr) != 0)
        throw std::runtime_error("the relaunch cannot be arranged");
    install_step("relaunch-armed");
}

void relaunch_now(const std::filesystem::path& launcher)
{
    armed = prepared(launcher, std::string());
    relaunch_at_end(0, nullptr);
    armed = nullptr;
}

}  // namespace tavrel::install
