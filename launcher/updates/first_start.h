// The launcher's part of an install: the first start of a newly installed version, and the
// rollback to the previous version when that first start ended before the main method.
#pragma once

namespace tavrel {

// Called by setup_updater before anything else of the update machinery. When the last first
// start of this version ended before the main method ran, the version that failed is
// remembered (install/failed_version.h), the previous version is put back, the user is told why
// (a log line, and an alert or a line on standard error), and the process becomes the previous
// version: this call then does not return. When an earlier process's removal of the previous
// version was cut short, this start finishes it. Without a marker (most starts) this costs one
// failed open and lists no folder.
void check_first_start(bool console_app);

// Called just before the application's main method: the new version has started once, so its
// marker becomes the removal marker and the previous version is removed on a thread of its
// own. An exit waits a few seconds at most for that removal; when the process ends first, the
// next start finishes it.
void note_main_method_reached();

// The quit of an application that an install asked for: the Java side's listeners run and then
// System.exit(0), with its shutdown hooks; when no virtual machine runs yet, exit(0) at once.
// On the main thread.
void quit_application_for_update();

}  // namespace tavrel
