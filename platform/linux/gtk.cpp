// GTK 3 loaded at run time: the launcher neither links GTK nor needs a display to start. The
// library is opened at most once, on the main thread, at the first use that finds a display,
// and stays loaded for the life of the process.
#include "platform/gtk.h"

#include <dlfcn.h>

#include <cstdlib>

#include "platform/main_queue.h"

namespace tavrel::platform {
namespace {

// GTK's gboolean is an int, not a C++ bool, so the entry points that take or return one are
// called through these adapters rather than through a mismatched function type.
using GBoolean = int;

struct BooleanEntryPoints {
    GBoolean (*init_check)(int* argc, char*** argv);
    GBoolean (*events_pending)();
    GBoolean (*main_iteration_do)(GBoolean blocking);
};

BooleanEntryPoints boolean_entry_points;  // written once on the main thread before use

bool init_check(int* argc, char*** argv)
{
    return boolean_entry_points.init_check(argc, argv) != 0;
}

bool events_pending()
{
    return boolean_entry_points.events_pending() != 0;
}

bool main_iteration_do(bool blocking)
{
    return boolean_entry_points.main_iteration_do(blocking ? 1 : 0) != 0;
}

template <typename Function>
bool resolve(void* library, const char* name, Function& function)
{
    void* symbol = dlsym(library, name);
    function = reinterpret_cast<Function>(symbol);
    return symbol != nullptr;
}

Gtk loaded_gtk;

const Gtk* load_gtk()
{
    void* library = dlopen("libgtk-3.so.0", RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr)
        return nullptr;
    Gtk& g = loaded_gtk;
    BooleanEntryPoints& b = boolean_entry_points;
    void (*disable_setlocale)() = nullptr;
    const bool resolved =
        resolve(library, "gtk_init_check", b.init_check) &&
        resolve(library, "gtk_message_dialog_new", g.message_dialog_new) &&
        resolve(library, "gtk_message_dialog_format_secondary_text",
                g.message_dialog_format_secondary_text) &&
        resolve(library, "gtk_dialog_add_button", g.dialog_add_button) &&
        resolve(library, "gtk_dialog_run", g.dialog_run) &&
        resolve(library, "gtk_widget_destroy", g.widget_destroy) &&
        resolve(library, "gtk_window_set_title", g.window_set_title) &&
        resolve(library, "gtk_events_pending", b.events_pending) &&
        resolve(library, "gtk_main_iteration_do", b.main_iteration_do) &&
        resolve(library, "gtk_disable_setlocale", disable_setlocale);
    if (!resolved) {
        dlclose(library);
        return nullptr;
    }
    g.init_check = init_check;
    g.events_pending = events_pending;
    g.main_iteration_do = main_iteration_do;
    // GTK would otherwise call setlocale while the JVM's threads run, which is not thread-safe
    // and would change how the C library formats numbers for the whole process.
    disable_setlocale();
    // A failed initialisation may have left GTK half set up, so the library is not closed.
    return g.init_check(nullptr, nullptr) ? &g : nullptr;
}

bool is_set(const char* name)
{
    const char* value = std::getenv(name);
    return value != nullptr && value[0] != '\0';
}

}  // namespace

bool display_reachable()
{
    return is_set("DISPLAY") || is_set("WAYLAND_DISPLAY");
}

const Gtk* gtk()
{
    // GTK belongs to the main thread; elsewhere there is none, and nothing is loaded.
    if (!is_main_thread())
        return nullptr;
    // Touched only on the main thread, so no lock is needed.
    static bool tried = false;
    static const Gtk* loaded = nullptr;
    if (!tried) {
        tried = true;
        if (display_reachable())
            loaded = load_gtk();
    }
    return loaded;
}

void gtk_drain_events(const Gtk& g)
{
    // Bounded, so that a source that never stops producing events cannot hold the caller.
    for (int i = 0; i < 10000 && g.events_pending(); ++i)
        g.main_iteration_do(false);
}

}  // namespace tavrel::platform
