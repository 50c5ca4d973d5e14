// The update framework's delegate: it reports two of the framework's events (feed loaded, next
// automatic check scheduled) to the system log and touches no launcher state.
#pragma once

#include <string>

// Exported from the executable under its name, like the native method; it has no data.
class __attribute__((visibility("default"))) TavrelUpdateListener {
public:
    void updater_did_finish_loading_appcast(void* updater, void* appcast) const;
    void updater_will_schedule_update_check_after_delay(void* updater, double delay) const;
};

namespace tavrel {

// The delay as "hh:mm:ss": rounded to whole seconds, halves away from zero, in an unsigned
// 32-bit count; hours are not reduced modulo 24 and take more digits when needed.
std::string format_delay(double delay_seconds);

}  // namespace tavrel
