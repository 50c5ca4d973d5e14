// The stop-signal handler and the state it shares with the work, kept to what a handler may
// touch: a sig_atomic_t for the signal and a lock-free atomic for the child's group.
#include "tools/pack/interruption.h"

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstring>

namespace tavrel {
namespace {

constexpr int stop_signals[] = {SIGINT, SIGTERM, SIGHUP};

volatile std::sig_atomic_t received = 0;
std::atomic<pid_t> child_group{0};
static_assert(std::atomic<pid_t>::is_always_lock_free);
// Which of stop_signals have our handler (the others were ignored at start).
volatile std::sig_atomic_t handled[3] = {0, 0, 0};

extern "C" void on_stop_signal(int signal)
{
    pid_t group = child_group.load();
    if (group > 0)
        ::kill(-group, SIGKILL);
    if (received == 0) {
        received = signal;
        return;
    }
    // A second stop signal while the work has not yet reached a step where it stops (a long
    // copy, say): the user insists, so the signal's own action ends the process now, once this
    // handler returns and the signal is no longer blocked.
    ::signal(signal, SIG_DFL);
    ::raise(signal);
}

}  // namespace

void stop_on_signals()
{
    for (int i = 0; i < 3; ++i) {
        struct sigaction current {};
        ::sigaction(stop_signals[i], nullptr, &current);
        if (current.sa_handler == SIG_IGN)
            continue;
        struct sigaction action {};
        action.sa_handler = on_stop_signal;
        sigemptyset(&action.sa_mask);
        // Restarted system calls keep library code (file copies, reads) from failing halfway;
        // the work looks at the signal at its next step, and a running child is killed at once.
        action.sa_flags = SA_RESTART;
        ::sigaction(stop_signals[i], &action, nullptr);
        handled[i] = 1;
    }
}

int stop_signal()
{
    return received;
}

void throw_if_interrupted()
{
    if (received != 0)
        throw Interrupted{received};
}

void end_by_signal(int signal)
{
    std::fflush(stdout);
    std::fprintf(stderr, "tavrel-pack: stopped by signal %d (%s)\n", signal, ::strsignal(signal));
    std::fflush(stderr);
    ::signal(signal, SIG_DFL);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal);
    ::sigprocmask(SIG_UNBLOCK, &only, nullptr);
    ::raise(signal);
    ::_exit(128 + signal);  // not reached: the default action of every stop signal ends the process
}

StopSignalsHeld::StopSignalsHeld()
{
    sigset_t blocked;
    sigemptyset(&blocked);
    for (int signal : stop_signals)
        sigaddset(&blocked, signal);
    ::sigprocmask(SIG_BLOCK, &blocked, &previous_);
}

StopSignalsHeld::~StopSignalsHeld()
{
    ::sigprocmask(SIG_SETMASK, &previous_, nullptr);
}

void set_child_group(pid_t group)
{
    child_group.store(group);
}

void restore_stop_signals_in_child()
{
    for (int i = 0; i < 3; ++i)
        if (handled[i])
            ::signal(stop_signals[i], SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
}

}  // namespace tavrel
