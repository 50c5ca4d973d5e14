// Online updates: start-up of the update framework, update-check requests from any thread, and
// the aggressive-update version probe that may run before the application starts.
#pragma once

#include <jni.h>

#include <string>

namespace tavrel {

// Called first by main, on the main thread. Arranges the framework's start once the application
// has finished launching. In aggressive-update mode (or with FORCE_UPDATE_CHECK) it first probes
// the published version; when that is newer it shows the update interface before the
// application starts. An install there makes the process the new version; when the interface
// ends without one, this returns and the application starts as usual. With `run_on_main_thread` the application takes the main
// thread, and one log line says what that means for update checks.
void setup_updater(bool aggressive_updates, bool console_app, bool run_on_main_thread);

// Registers the did-finish-launching observer that creates the updater controller; with
// `check_now` it also starts a check with user interface at once, forced by
// `forced_by_version` (the version the metadata claimed; may be empty).
void setup_finish_launch_observer(bool check_now, const std::string& forced_by_version = {});

// Asks for an update check with user interface; returns at once, from any thread.
void check_for_updates();

}  // namespace tavrel

// The static native method OnlineUpdater.nCheckForUpdates; both arguments are ignored.
extern "C" JNIEXPORT void JNICALL
Java_quenmar_tavrel_updater_OnlineUpdater_nCheckForUpdates(JNIEnv* env, jclass updater_class);

// The static native method OnlineUpdater.nSetChannels: remembers the channels named in `names`
// (comma-separated) for this installation; IllegalArgumentException for a name that is no
// channel name, IllegalStateException when the choice cannot be kept.
extern "C" JNIEXPORT void JNICALL
Java_quenmar_tavrel_updater_OnlineUpdater_nSetChannels(JNIEnv* env, jclass updater_class, jstring names);
