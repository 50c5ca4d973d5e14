// The shared application object: its delegate (always none here), its event loop, and the
// did-finish-launching notification, posted once on the main thread the first time the main
// thread runs its run loop, whether through the bare loop or through application_run.
#pragma once

namespace tavrel::platform {

inline constexpr const char* did_finish_launching_notification =
    "NSApplicationDidFinishLaunchingNotification";

// The delegate installed on the application object; none is ever installed, so null.
void* application_delegate();

// Serves the main run loop on the main thread until application_stop is called.
void application_run();

// Makes a running application_run return; callable from any thread. Does nothing to the bare
// run loop of the process entry, which goes on serving its queue.
void application_stop();

// Posts did-finish-launching the first time it is called; later calls do nothing. The run loop
// calls it when the main thread first runs its loop.
void application_finish_launching();

// Makes exit, from any thread, end the process once the exit handlers registered after this
// call have run, with every stdio stream flushed: the loaded libraries' own exit-time destructors
// never run, so none can tear down what other threads still use (Xlib frees its global lock,
// while the main thread may be inside GTK or the JVM's desktop toolkit inside Xlib).
void application_end_before_library_destructors();

}  // namespace tavrel::platform
