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

// Called when the forced update check has ended without an install of this process's own, just
// before the application starts: when another copy of the application has meanwhile put a new
// version at the bundle's path, this process's own folder has been moved away (and may be gone),
// so that version starts in its place (the process becomes its launcher); should that fail, the
// process ends with one line on standard error and status 1. Otherwise it returns at once.
void start_replaced_bundle_instead();

// The quit of an application that an install asked for: the Java side's listeners run and then
// System.exit(0), with its shutdown hooks; when no virtual machine runs yet, exit(0) at once.
// On the main thread.
void quit_application_for_update();

}  // namespace tavrel
