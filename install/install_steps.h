// Named steps of an install, for the tests that end an install at a chosen moment. A test sets
// TAVREL_INSTALL_TEST_STEPS_FD to the number of the writing end of a pipe it reads: every step
// then writes its name and a line feed there, and the step named by TAVREL_INSTALL_TEST_STOP_AT
// waits there while the test still reads the pipe, so that the test can kill the process at
// exactly that moment. Unless that descriptor is open for writing and is a pipe, a step does
// nothing, whatever else the environment holds.
#pragma once

namespace tavrel::install {

void install_step(const char* name);

// The descriptor of the steps pipe, or -1; kept open across the relaunch of a new version.
int install_steps_fd();

}  // namespace tavrel::install
