// A process that calls exit on one thread while its main thread keeps using GTK and Xlib, as
// the main thread does while an alert or an update dialog comes up and System.exit runs on a
// thread of the JVM. Like the launcher, it first arranges to end before the libraries'
// exit-time destructors. The process must end with the status given to exit (7), never crash
// in Xlib's. Usage: gtk_exit_fixture DELAY_MICROSECONDS (needs DISPLAY).
#include <dlfcn.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "platform/application.h"
#include "platform/gtk.h"

namespace {

constexpr int exit_status = 7;

using ErrorHandler = int (*)(void* display, void* event);
using SetErrorHandler = ErrorHandler (*)(ErrorHandler handler);

// Xlib's error-handler switch takes the library's global lock, as GDK's error traps do many
// times while a window is realised.
SetErrorHandler set_error_handler()
{
    void* xlib = dlopen("libX11.so.6", RTLD_NOW | RTLD_NOLOAD);
    void* symbol = xlib != nullptr ? dlsym(xlib, "XSetErrorHandler") : nullptr;
    return reinterpret_cast<SetErrorHandler>(symbol);
}

}  // namespace

int main(int argc, char** argv)
{
    const long delay = argc > 1 ? std::atol(argv[1]) : 0;
    tavrel::platform::application_end_before_library_destructors();
    const tavrel::platform::Gtk* g = tavrel::platform::gtk();
    if (g == nullptr) {
        std::fputs("gtk_exit_fixture: GTK could not be loaded or initialised\n", stderr);
        return 2;
    }
    SetErrorHandler set_handler = set_error_handler();
    if (set_handler == nullptr) {
        std::fputs("gtk_exit_fixture: Xlib is not loaded\n", stderr);
        return 2;
    }
    std::thread([delay] {
        std::this_thread::sleep_for(std::chrono::microseconds(delay));
        std::exit(exit_status);
    }).detach();
    for (;;) {
        void* dialog = g->message_dialog_new(nullptr, tavrel::platform::gtk_dialog_modal,
                                             tavrel::platform::gtk_message_other,
                                             tavrel::platform::gtk_buttons_ok, "%s", "exit");
        g->widget_destroy(dialog);
        for (int i = 0; i < 10000; ++i)
            set_handler(set_handler(nullptr));
        tavrel::platform::gtk_drain_events(*g);
    }
}
