// The update framework's delegate, TavrelUpdateListener: the framework calls it on the main
// thread when it has loaded its feed and when it schedules its next automatic check; each call
// writes one line to the system log. Neither callback looks at its updater argument.
#include "launcher/updates/update_listener.h"

#include <cmath>
#include <cstdint>
#include <cstdio>

#include "launcher/updates/updater_internal.h"

namespace tavrel {

std::string format_delay(double delay_seconds)
{
    // The conversion to an unsigned 32-bit count wraps as the unsigned arithmetic of the
    // format requires.
    auto n = static_cast<std::uint32_t>(std::lround(delay_seconds));
    unsigned hours = n / 3600;
    unsigned minutes = (n / 60) % 60;
    unsigned seconds = n % 60;
    char text[32];
    std::snprintf(text, sizeof text, "%02u:%02u:%02u", hours, minutes, seconds);
    return text;
}

}  // namespace tavrel

using tavrel::platform::log_default;
using tavrel::platform::log_default_enabled;

void TavrelUpdateListener::updaterDidFinishLoadingAppcast(void*, void*) const
{
    if (log_default_enabled(tavrel::tavrel_log))
        log_default(tavrel::tavrel_log, "Finished loading appcast.");
}

void TavrelUpdateListener::updaterWillScheduleUpdateCheckAfterDelay(void*, double delay) const
{
    if (log_default_enabled(tavrel::tavrel_log))
        log_default(tavrel::tavrel_log, "Will schedule update check after delay %s",
                    tavrel::format_delay(delay).c_str());
}
