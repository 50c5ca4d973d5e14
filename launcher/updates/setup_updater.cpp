// Updater start-up and update-check requests. main calls setup_updater first, on the main
// thread: it creates the log handle, tests for the update framework, may run the version probe,
// and registers the did-finish-launching observer that later creates the updater controller.
// Check requests from any thread travel to the main thread through the main queue.
#include <cstdlib>

#include "launcher/updates/update_listener.h"
#include "launcher/updates/updater.h"
#include "launcher/updates/updater_internal.h"
#include "platform/application.h"
#include "platform/main_queue.h"
#include "platform/notification_center.h"
#include "platform/system_log.h"
#include "platform/update_framework.h"

namespace tavrel {

platform::LogHandle* tavrel_log;

}  // namespace tavrel

namespace {

using tavrel::tavrel_log;
using tavrel::platform::log_default;
using tavrel::platform::log_default_enabled;

// The framework's controller once the application has finished launching; written once and
// read only on the main thread, so it needs no lock. Never released.
void* updaterController;

// The one delegate; it has no data, so the framework's callbacks need only reach it.
TavrelUpdateListener* listener;

void listener_did_finish_loading_appcast(void* updater, void* appcast)
{
    listener->updaterDidFinishLoadingAppcast(updater, appcast);
}

void listener_will_schedule_update_check_after_delay(void* updater, double delay)
{
    listener->updaterWillScheduleUpdateCheckAfterDelay(updater, delay);
}

// On the main thread, when the application has finished launching.
void did_finish_launching(bool check_now)
{
    if (log_default_enabled(tavrel_log))
        log_default(tavrel_log, "Starting the update framework.");
    listener = new TavrelUpdateListener;
    static constexpr tavrel::platform::UpdaterDelegate delegate{
        listener_did_finish_loading_appcast, listener_will_schedule_update_check_after_delay};
    updaterController = tavrel::platform::updater_controller_create(&delegate);
    if (check_now)
        tavrel::platform::updater_controller_check_for_updates(updaterController, nullptr);
}

// A check request's work item, on the main thread. Before launch has finished (or without the
// framework) there is no controller yet, and the request is not remembered.
void check_for_updates_on_main_thread(void*)
{
    if (log_default_enabled(tavrel_log))
        log_default(tavrel_log, "Checking for updates ...");
    tavrel::platform::updater_controller_check_for_updates(updaterController, nullptr);
}

}  // namespace

namespace tavrel {

// Nothing here is handed over for later release, so no release pool is needed around it.
void setup_updater(bool aggressive_updates, bool console_app)
{
    tavrel_log = platform::log_create("quenmar.tavrel", "updater");

    if (!platform::update_framework_present()) {
        if (log_default_enabled(tavrel_log))
            log_default(tavrel_log, "Update framework not available; no updates will occur.");
        return;
    }

    // Presence is what counts: FORCE_UPDATE_CHECK with an empty value asks for the probe too.
    bool probe_wanted = aggressive_updates || std::getenv("FORCE_UPDATE_CHECK") != nullptr;

    if (log_default_enabled(tavrel_log))
        log_default(tavrel_log,
                    "Registering NSApplicationDidFinishLaunchingNotification callback to start "
                    "the update framework.");

    if (probe_wanted) {
        if (console_app) {
            if (log_default_enabled(tavrel_log))
                log_default(tavrel_log,
                            "Cannot check for updates for non-GUI applications; "
                            "aggressive_updates and FORCE_UPDATE_CHECK are ignored.");
        } else {
            run_version_probe();
        }
    }

    setup_finish_launch_observer(false);
}

// The registration lasts for the life of the process; its token is dropped on purpose.
void setup_finish_launch_observer(bool check_now)
{
    platform::notification_center_add_observer(platform::did_finish_launching_notification,
                                               [check_now] { did_finish_launching(check_now); });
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
