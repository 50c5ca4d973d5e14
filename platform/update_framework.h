// The update framework, loaded with dlopen from Contents/Frameworks/libtavrel-update.so when the
// launcher starts, so that a bundle without it still starts and simply gets no updates. The
// framework gets the process's own services through its host structure: this layer's main
// queue, dialogs and URL session, and the log and delegate that the launcher gives.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "framework/include/tavrel/update.h"

namespace tavrel::platform {

// What the launcher adds to this layer's services when it creates the controller.
struct UpdaterHostHooks {
    void (*log)(const char* line);  // the updater's log
    void (*did_finish_loading_appcast)(void* updater, void* appcast);
    void (*will_schedule_update_check_after_delay)(void* updater, double delay_seconds);
    bool console_app;          // the framework shows no dialog, only logs
    bool may_ask_on_terminal;  // no application runs yet: a dialog may ask on the terminal
    // Asks the application to quit through its ordinary exit path before an installed update
    // takes its place; ends the process at once when no application runs yet. May be null.
    void (*quit_application)();
    // Only for the controller created before the application because the update must come
    // first: the offer's Quit calls it, and it ends the process with status 0. Null elsewhere.
    void (*quit_before_application)();
    // With quit_before_application: the newer version that the unsigned metadata claimed.
    const char* forced_by_version = nullptr;
};

// Loads the framework on first call; true when it loaded, exports its entry points and speaks
// this launcher's version of the interface.
bool update_framework_present();

// Why a framework that is in the bundle cannot be used (it does not load, lacks an entry
// point, or speaks another version of the interface); empty when it can, or is not there.
const std::string& update_framework_problem();

// The host structure that hands the framework this layer's services (main queue, dialogs, URL
// session; the end of a check session stops application_run) and the hooks' log and flags.
// `info_plist_path` must outlive the controller's start. Test hosts use it to get the very
// services that the launcher gives.
TavrelUpdateHost updater_host(const UpdaterHostHooks& hooks, const char* info_plist_path);

// Creates the framework's standard updater controller, which starts its updater by itself and
// lives until the process ends. Main thread only; requires update_framework_present().
void* updater_controller_create(const UpdaterHostHooks& hooks);

// The controller's check-for-updates action with user interface; null controller does nothing.
void updater_controller_check_for_updates(void* controller, void* sender);

// While a deadline is set, every data task the framework starts ends by it at the latest (with
// error -1001 once it has passed): the forced path bounds what runs before the application
// starts. The deadline goes with a call given none, and when the framework opens a dialog
// that asks the user, whose time to answer is no server's.
void updater_bound_requests(std::optional<std::chrono::steady_clock::time_point> deadline);

// The framework's default version comparator: -1 when `a` is older than `b`, 0 when they are
// the same version, 1 when `a` is newer. Requires update_framework_present().
int update_framework_compare_versions(const char* a, const char* b);

}  // namespace tavrel::platform
