// A private X display for the training run of a window application (--app-cds-seconds): an Xvfb
// server that tavrel-pack starts for the run and stops after it, so that the application paints
// its windows somewhere while the packager's own display is never used.
#pragma once

#include <sys/types.h>

#include <string>

namespace tavrel {

// A running Xvfb, stopped (with everything it started) when this goes away.
class VirtualDisplay {
public:
    // Starts Xvfb (found on PATH) on a display number it picks itself and waits, at most a
    // bounded time, until it accepts clients. Throws std::runtime_error with one line that says
    // why when it cannot be started or does not come up.
    VirtualDisplay();
    ~VirtualDisplay();
    VirtualDisplay(const VirtualDisplay&) = delete;
    VirtualDisplay& operator=(const VirtualDisplay&) = delete;

    // The value for DISPLAY, such as ":7".
    const std::string& name() const { return name_; }

private:
    pid_t server_ = -1;
    std::string name_;
};

}  // namespace tavrel
