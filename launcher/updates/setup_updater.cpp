// Updater start-up and update-check requests. main calls setup_updater first, on the main
// thread: it creates the log handle, tests for the update framework, may run the version probe,
// and registers the did-finish-launching observer that later creates the updater controller.
// Check requests from any thread travel to the main thread through the main queue.
#include <cstdarg>
#include <cstdlib>

#include "launcher/updates/first_start.h"
#include "launcher/updates/update_listener.h"
#include "launcher/updates/updater.h"
#include "launcher/updates/updater_internal.h"
#include "platform/application.h"
#include "platform/main_queue.h"
#include "platform/notification_center.h"
#include "platform/system_log.h"
#include "platform/update_framework.h"
#include "platform/url_session.h"

namespace tavrel {

platform::LogHandle* tavrel_log;

void updater_log(const char* format, ...)
{
    if (!platform::log_default_enabled(tavrel_log))
        return;
    std::va_list arguments;
    va_start(arguments, format);
    platform::log_default_v(tavrel_log, format, arguments);
    va_end(arguments);
}

}  // namespace tavrel

namespace {

using tavrel::updater_log;

// The framework's controller once the application has finished launching; written once and
// read only on the main thread, so it needs no lock. Never released.
void* updater_controller;

// The one delegate; it has no data, so the framework's callbacks need only reach it.
TavrelUpdateListener* listener;

// The console flag of the burned-in block, kept by setup_updater for the controller's start.
bool console_application;

void listener_did_finish_loading_appcast(void* updater, void* appcast)
{
    listener->updater_did_finish_loading_appcast(updater, appcast);
}

void listener_will_schedule_update_check_after_delay(void* updater, double delay)
{
    listener->updater_will_schedule_update_check_after_delay(updater, delay);
}

// The framework's lines go to the same log as the launcher's own, with the same prefix.
void log_framework_line(const char* line)
{
    updater_log("%s", line);
}

// On the main thread, when the application has finished launching. `check_now` is the forced
// path, where no application runs yet: only then may the framework ask on the terminal, and
// `forced_by_version` is the version that forced it.
void did_finish_launching(bool check_now, const std::string& forced_by_version)
{
    updater_log("Starting the update framework.");
    listener = new TavrelUpdateListener;
    const tavrel::platform::UpdaterHostHooks hooks{
        log_framework_line, listener_did_finish_loading_appcast,
        listener_will_schedule_update_check_after_delay, console_application, check_now,
        tavrel::quit_application_for_update,
        check_now ? tavrel::quit_before_application : nullptr,
        check_now && !forced_by_version.empty() ? forced_by_version.c_str() : nullptr};
    updater_controller = tavrel::platform::updater_controller_create(hooks);
    if (check_now)
        tavrel::platform::updater_controller_check_for_updates(updater_controller, nullptr);
}

// A check request's work item, on the main thread. Before launch has finished (or without the
// framework) there is no controller yet, and the request is not remembered.
void check_for_updates_on_main_thread(void*)
{
    updater_log("Checking for updates ...");
    tavrel::platform::updater_controller_check_for_updates(updater_controller, nullptr);
}

}  // namespace

namespace tavrel {

// Nothing here is handed over for later release, so no release pool is needed around it.
void setup_updater(bool aggressive_updates, bool console_app, bool run_on_main_thread)
{
    tavrel_log = platform::log_create("quenmar.tavrel", "updater");
    console_application = console_app;
    // The probe's request is the first thing an aggressive start waits for: the network library
    // loads on a thread of its own meanwhile, beside the first-start check, the framework's load
    // and the Info.plist read.
    if (aggressive_updates && !console_app)
        platform::url_session_load_early();
    check_first_start(console_app);

    if (!platform::update_framework_present()) {
        if (const std::string& problem = platform::update_framework_problem(); !problem.empty())
            updater_log("%s", problem.c_str());
        updater_log("Update framework not available; no updates will occur.");
        return;
    }

    // Presence is what counts: FORCE_UPDATE_CHECK with an empty value asks for the probe too.
    const bool probe_wanted = aggressive_updates || std::getenv("FORCE_UPDATE_CHECK") != nullptr;

    updater_log("Registering NSApplicationDidFinishLaunchingNotification callback to start "
                "the update framework.");

    if (probe_wanted) {
        if (console_app) {
            updater_log("Cannot check for updates for non-GUI applications; "
                        "aggressive_updates and FORCE_UPDATE_CHECK are ignored.");
        } else {
            run_version_probe();
        }
    }

    // The application takes the main thread, whose run loop then never runs: the framework is
    // never started and check requests wait for ever. Say so once, rather than go quiet.
    if (run_on_main_thread)
        updater_log("The application runs on the main thread, which then serves no run loop: "
                    "the update framework will not start and update checks will not run.");

    setup_finish_launch_observer(false);
}

// The registration lasts for the life of the process; its token is dropped on purpose.
void setup_finish_launch_observer(bool check_now, const std::string& forced_by_version)
{
    platform::notification_center_add_observer(
        platform::did_finish_launching_notification,
        [check_now, forced_by_version] { did_finish_launching(check_now, forced_by_version); });
}

void check_for_updates()
{
    platform::main_queue_async(check_for_updates_on_main_thread, nullptr);
}

}  // namespace tavrel

void Java_quenmar_tavrel_updater_OnlineUpdater_nCheckForUpdates(JNIEnv*, jclass)
{
    tavrel::check_for_updates();
}
