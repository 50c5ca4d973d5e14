// posix_spawn with two pipes, drained together with poll so that a child that fills one of
// them never blocks while we wait on the other.
#include "tools/pack/run_program.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string_view>

#include "tools/pack/pipe.h"

extern char** environ;

namespace tavrel {
namespace {

struct SpawnActions {
    posix_spawn_file_actions_t actions;
    SpawnActions() { posix_spawn_file_actions_init(&actions); }
    ~SpawnActions() { posix_spawn_file_actions_destroy(&actions); }
    SpawnActions(const SpawnActions&) = delete;
    SpawnActions& operator=(const SpawnActions&) = delete;
};

// These would hand the child JVM options that nobody asked tavrel-pack for.
bool passed_to_children(std::string_view entry)
{
    for (std::string_view name : {"_JAVA_OPTIONS=", "JDK_JAVA_OPTIONS=", "JAVA_TOOL_OPTIONS="})
        if (entry.starts_with(name))
            return false;
    return true;
}

void drain(Pipe& out, Pipe& err, ProgramOutput& output)
{
    std::string* targets[2] = {&output.standard_output, &output.standard_error};
    Pipe* pipes[2] = {&out, &err};
    while (pipes[0]->ends[0] >= 0 || pipes[1]->ends[0] >= 0) {
        pollfd fds[2];
        for (int i = 0; i < 2; ++i)
            fds[i] = {pipes[i]->ends[0], POLLIN, 0};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            throw std::runtime_error(std::string("cannot read a child's output: ") +
                                     std::strerror(errno));
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0)
                continue;
            char buffer[8192];
            ssize_t got = ::read(fds[i].fd, buffer, sizeof buffer);
            if (got > 0)
                targets[i]->append(buffer, static_cast<std::size_t>(got));
            else if (got == 0 || errno != EINTR)
                pipes[i]->close_end(0);
        }
    }
}

// The line of a child's output that best says what went wrong: the JDK's tools print an
// "Error: ..." line and then, often, a stack trace, so the first such line wins over the last.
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
        last = line;
    }
    return last;
}

}  // namespace

ProgramOutput run_program(const std::filesystem::path& program,
                          const std::vector<std::string>& arguments)
{
    std::string name = program.filename().string();
    std::vector<char*> argv;
    std::string program_text = program.string();
    argv.push_back(program_text.data());
    std::vector<std::string> owned(arguments);
    for (std::string& argument : owned)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (char** entry = environ; *entry != nullptr; ++entry)
        if (passed_to_children(*entry))
            envp.push_back(*entry);
    envp.push_back(nullptr);

    Pipe out;
    Pipe err;
    SpawnActions spawn;
    posix_spawn_file_actions_addopen(&spawn.actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&spawn.actions, out.ends[1], 1);
    posix_spawn_file_actions_adddup2(&spawn.actions, err.ends[1], 2);
    pid_t pid = -1;
    int spawned = ::posix_spawn(&pid, program_text.c_str(), &spawn.actions, nullptr, argv.data(),
                                envp.data());
    if (spawned != 0)
        throw std::runtime_error("cannot run " + program_text + ": " + std::strerror(spawned));
    out.close_end(1);
    err.close_end(1);

    ProgramOutput output;
    try {
        drain(out, err, output);
    } catch (...) {
        int ignored = 0;
        ::waitpid(pid, &ignored, 0);  // reap the child before the error goes up
        throw;
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            throw std::runtime_error("cannot wait for " + name + ": " + std::strerror(errno));
    }
    std::string said = telling_line(output.standard_error);
    if (said.empty())
        said = telling_line(output.standard_output);
    said = said.empty() ? "" : ": " + said;
    if (WIFSIGNALED(status))
        throw std::runtime_error(name + " was ended by signal " + std::to_string(WTERMSIG(status)) +
                                 said);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error(name + " failed with status " +
                                 std::to_string(WEXITSTATUS(status)) + said);
    return output;
}

}  // namespace tavrel
