// What tavrel-pack does when SIGINT, SIGTERM or SIGHUP asks it to stop: the handler kills the
// process group of the program it is running (jdeps, jlink, java, a training run) at once; the
// work then stops at its next step by throwing Interrupted, so that every staging directory and
// temporary file is removed as the stack unwinds, and main ends the process by the same signal.
// A second stop signal before that ends the process at once.
#pragma once

#include <signal.h>
#include <sys/types.h>

namespace tavrel {

// Thrown where the work stops after a stop signal. Not a std::exception, so that no handler
// that tolerates a failed step (the training run's) takes it for one.
struct Interrupted {
    int signal;
};

// Installs the handlers, once, at the start of main. A signal that was ignored when tavrel-pack
// started stays ignored, for it and for the programs it runs.
void stop_on_signals();

// The first stop signal received, or 0.
int stop_signal();

// Throws Interrupted once a stop signal has been received.
void throw_if_interrupted();

// Writes one line naming the signal and ends the process by that signal, as if it had not
// been caught (the shell sees the signal, not an exit status).
[[noreturn]] void end_by_signal(int signal);

// Blocks the stop signals while it lives, so that a child can be started and its group made
// known to the handler with no signal in between.
class StopSignalsHeld {
public:
    StopSignalsHeld();
    ~StopSignalsHeld();
    StopSignalsHeld(const StopSignalsHeld&) = delete;
    StopSignalsHeld& operator=(const StopSignalsHeld&) = delete;

private:
    sigset_t previous_;
};

// The process group that a stop signal kills; 0 for none. Cleared before the group's leader
// is reaped, so that the handler never signals a group id that may have been reused.
void set_child_group(pid_t group);

// In a forked child before exec (async-signal-safe): the stop signals get their default action
// back and none is blocked.
void restore_stop_signals_in_child();

}  // namespace tavrel
