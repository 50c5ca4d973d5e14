// fork and exec into a process group of its own, then a loop that collects both outputs while
// it watches the program and the time: when the program ends or its time is up, the whole group
// is killed and the program reaped. The leader is killed before it is reaped, so its process
// id, which names the group, cannot have been reused by then.
#include "tools/pack/run_program.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string_view>

#include "launcher/config/java_option_environment_variables.h"
#include "tools/pack/interruption.h"
#include "tools/pack/pipe.h"

extern char** environ;

namespace tavrel {
namespace {

using Clock = std::chrono::steady_clock;

// After the group is killed, output still in the pipes is read for this long at most: a
// process that left the group (setsid) could keep a pipe open for ever.
constexpr std::chrono::milliseconds drain_grace{1000};
// How often the loop looks whether the program has ended while it waits for output.
constexpr std::chrono::milliseconds tick{50};

bool named(std::string_view entry, std::string_view name)
{
    return entry.starts_with(name) && entry.substr(name.size()).starts_with('=');
}

bool passed_to_child(std::string_view entry, const std::vector<std::string>& removed)
{
    for (std::string_view name : java_option_environment_variables)
        if (named(entry, name))
            return false;
    for (const std::string& name : removed)
        if (named(entry, name))
            return false;
    return true;
}

void keep_tail(std::string& text)
{
    if (text.size() > kept_program_output)
        text.erase(0, text.size() - kept_program_output);
}

// Reads whatever the open pipes offer, waiting at most `wait` for the first of it; closes a
// pipe's read end at its end. With both pipes closed it only waits.
void read_ready(Pipe* pipes[2], std::string* targets[2], std::chrono::milliseconds wait)
{
    pollfd fds[2];
    for (int i = 0; i < 2; ++i)
        fds[i] = {pipes[i]->ends[0], POLLIN, 0};
    int ready = ::poll(fds, 2, static_cast<int>(std::max<long>(wait.count(), 0)));
    if (ready <= 0)
        return;  // nothing yet, or EINTR: the caller's loop comes back
    for (int i = 0; i < 2; ++i) {
        if (fds[i].fd < 0 || fds[i].revents == 0)
            continue;
        char buffer[8192];
        ssize_t got = ::read(fds[i].fd, buffer, sizeof buffer);
        if (got > 0) {
            targets[i]->append(buffer, static_cast<std::size_t>(got));
            if (targets[i]->size() > 2 * kept_program_output)
                keep_tail(*targets[i]);
        } else if (got == 0 || errno != EINTR) {
            pipes[i]->close_end(0);
        }
    }
}

// In the forked child: hands errno to the parent through `report` and ends.
[[noreturn]] void give_up(int report)
{
    int error = errno;
    ssize_t ignored = ::write(report, &error, sizeof error);
    (void)ignored;
    ::_exit(127);
}

// The forked child: only async-signal-safe calls from here to execve. A failure before the
// program runs is written to `report` as an errno value.
[[noreturn]] void become_program(const char* program, char* const* argv, char* const* envp,
                                 pid_t parent, int out, int err, int report)
{
    if (::setpgid(0, 0) != 0 || ::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0)
        give_up(report);
    if (::getppid() != parent)  // tavrel-pack died before the death signal was armed
        ::_exit(127);
    int input = ::open("/dev/null", O_RDONLY);
    if (input < 0 || ::dup2(input, 0) < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0)
        give_up(report);
    restore_stop_signals_in_child();
    ::execve(program, argv, envp);
    give_up(report);
}

// The line of a program's output that best says what went wrong: the JDK's tools print an
// "Error: ..." line and then, often, a stack trace, so the first such line wins over the last;
// without one, the last line that is not a stack frame (jdeps ends with its exception's trace).
std::string telling_line(const std::string& text)
{
    std::string last;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(start, end - start);
        start = end + 1;
        std::size_t first = line.find_first_not_of(" \t\r");
        if (first == std::string::npos)
            continue;
        line = line.substr(first, line.find_last_not_of(" \t\r") - first + 1);
        if (line.starts_with("Error"))
            return line;
        // A Java stack trace's frames say where, not why: its exception line says why.
        if (!line.starts_with("at ") && !(line.starts_with("... ") && line.ends_with(" more")))
            last = line;
    }
    return last;
}

}  // namespace

ProgramResult run_bounded(const std::filesystem::path& program,
                          const std::vector<std::string>& arguments,
                          const std::vector<std::string>& removed,
                          std::optional<std::chrono::milliseconds> limit,
                          const RunExtras& extras)
{
    std::string program_text = program.string();
    std::vector<std::string> owned(arguments);
    std::vector<char*> argv{program_text.data()};
    for (std::string& argument : owned)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    std::vector<std::string> replaced = removed;
    std::vector<std::string> added = extras.added;
    for (const std::string& entry : added)
        replaced.push_back(entry.substr(0, entry.find('=')));
    std::vector<char*> envp;
    for (char** entry = environ; *entry != nullptr; ++entry)
        if (passed_to_child(*entry, replaced))
            envp.push_back(*entry);
    for (std::string& entry : added)
        envp.push_back(entry.data());
    envp.push_back(nullptr);

    Pipe out;
    Pipe err;
    Pipe report;
    pid_t parent = ::getpid();
    pid_t pid = -1;
    {
        // A stop signal that comes from here on finds the group known to the handler.
        StopSignalsHeld held;
        throw_if_interrupted();
        pid = ::fork();
        if (pid < 0)
            throw std::runtime_error("cannot run " + program_text + ": " + std::strerror(errno));
        if (pid == 0)
            become_program(program_text.c_str(), argv.data(), envp.data(), parent, out.ends[1],
                           err.ends[1], report.ends[1]);
        ::setpgid(pid, pid);  // also here, so that the group exists whichever side runs first
        set_child_group(pid);
    }
    out.close_end(1);
    err.close_end(1);
    report.close_end(1);

    int start_error = 0;
    ssize_t got = 0;
    do
        got = ::read(report.ends[0], &start_error, sizeof start_error);
    while (got < 0 && errno == EINTR);
    if (got == static_cast<ssize_t>(sizeof start_error)) {
        set_child_group(0);
        int ignored = 0;
        ::waitpid(pid, &ignored, 0);
        throw std::runtime_error("cannot run " + program_text + ": " + std::strerror(start_error));
    }

    ProgramResult result;
    Pipe* pipes[2] = {&out, &err};
    std::string* targets[2] = {&result.standard_output, &result.standard_error};
    const std::optional<Clock::time_point> deadline =
        limit ? std::optional(Clock::now() + *limit) : std::nullopt;
    const std::optional<Clock::time_point> ask_at =
        extras.ask_to_end_after ? std::optional(Clock::now() + *extras.ask_to_end_after) : std::nullopt;
    bool timed_out = false;
    for (;;) {
        siginfo_t info{};
        int waited = ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT);
        if (waited == 0 && info.si_pid == pid)
            break;  // ended; still a zombie, so the group id is still ours
        if (waited != 0 && errno != EINTR)
            break;
        std::chrono::milliseconds wait = tick;
        if (ask_at && !result.asked_to_end && Clock::now() >= *ask_at) {
            ::kill(pid, SIGTERM);  // still ours: it has not been reaped
            result.asked_to_end = true;
        }
        if (deadline) {
            Clock::time_point now = Clock::now();
            if (now >= *deadline) {
                timed_out = true;
                break;
            }
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - now);
            wait = std::min(left + std::chrono::milliseconds(1), tick);
        }
        read_ready(pipes, targets, wait);
    }
    ::kill(-pid, SIGKILL);
    set_child_group(0);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    throw_if_interrupted();

    const Clock::time_point grace_end = Clock::now() + drain_grace;
    while ((out.ends[0] >= 0 || err.ends[0] >= 0) && Clock::now() < grace_end)
        read_ready(pipes, targets, std::chrono::duration_cast<std::chrono::milliseconds>(
                                       grace_end - Clock::now()) + std::chrono::milliseconds(1));
    keep_tail(result.standard_output);
    keep_tail(result.standard_error);

    if (timed_out) {
        result.end = ProgramResult::End::timed_out;
    } else if (WIFSIGNALED(status)) {
        result.end = ProgramResult::End::signalled;
        result.code = WTERMSIG(status);
    } else {
        result.end = ProgramResult::End::exited;
        result.code = WEXITSTATUS(status);
    }
    return result;
}

ProgramResult run_program(const std::filesystem::path& program,
                          const std::vector<std::string>& arguments)
{
    ProgramResult result = run_bounded(program, arguments, {}, std::nullopt);
    if (result.end == ProgramResult::End::exited && result.code == 0)
        return result;
    std::string name = program.filename().string();
    std::string said = telling_line(result.standard_error);
    if (said.empty())
        said = telling_line(result.standard_output);
    said = said.empty() ? "" : ": " + said;
    if (result.end == ProgramResult::End::signalled)
        throw std::runtime_error(name + " was ended by signal " + std::to_string(result.code) + said);
    throw std::runtime_error(name + " failed with status " + std::to_string(result.code) + said);
}

}  // namespace tavrel
