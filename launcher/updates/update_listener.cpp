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
    // The nearest whole number of seconds, halves away from zero, held as an unsigned 32-bit
    // count: reduced modulo 2^32, as a conversion to an unsigned type wraps. The reduction is
    // done in floating point, where it is exact for every finite value, because std::lround of
    // a value beyond the range of long (or of NaN) gives no defined result. A delay that is not
    // a finite number counts as none.
    constexpr double modulus = 4294967296.0;
    std::uint32_t n = 0;
    if (std::isfinite(delay_seconds)) {
        double wrapped = std::fmod(std::round(delay_seconds), modulus);
        if (wrapped < 0)
            wrapped += modulus;
        n = static_cast<std::uint32_t>(wrapped);
    }
    unsigned hours = n / 3600;
    unsigned minutes = (n / 60) % 60;
    unsigned seconds = n % 60;
    char text[32];
    std::snprintf(text, sizeof text, "%02u:%02u:%02u", hours, minutes, seconds);
    return text;
}

}  // namespace tavrel


void TavrelUpdateListener::updater_did_finish_loading_appcast(void*, void*) const
{
    tavrel::updater_log("Finished loading appcast.");
}

void TavrelUpdateListener::updater_will_schedule_update_check_after_delay(void*, double delay) const
{
    tavrel::updater_log("Will schedule update check after delay %s",
                        tavrel::format_delay(delay).c_str());
}
