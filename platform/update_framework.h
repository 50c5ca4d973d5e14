// The update framework, loaded with dlopen from Contents/Frameworks/libtavrel-update.so when the
// launcher starts, so that a bundle without it still starts and simply gets no updates.
#pragma once

namespace tavrel::platform {

// The delegate's two callbacks, as the framework reports them (on the main thread).
struct UpdaterDelegate {
    void (*did_finish_loading_appcast)(void* updater, void* appcast);
    void (*will_schedule_update_check_after_delay)(void* updater, double delay_seconds);
};

// Loads the framework on first call; true when it loaded and exports its entry points.
bool update_framework_present();

// Creates the framework's standard updater controller, which starts its updater by itself and
// lives until the process ends. Main thread only; requires update_framework_present().
void* updater_controller_create(const UpdaterDelegate* delegate);

// The controller's check-for-updates action with user interface; null controller does nothing.
void updater_controller_check_for_updates(void* controller, void* sender);

// The framework's default version comparator: -1 when `a` is older than `b`, 0 when they are
// the same version, 1 when `a` is newer. Requires update_framework_present().
int update_framework_compare_versions(const char* a, const char* b);

}  // namespace tavrel::platform
