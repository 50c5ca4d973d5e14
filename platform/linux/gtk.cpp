// GTK 3 loaded at run time: the launcher neither links GTK nor needs a display to start. The
// library is opened at most once, on the main thread, at the first use that finds a display,
// and stays loaded for the life of the process. From then on the main thread's run loop also
// serves GLib's default main context, so dialogs live without a nested loop of their own.
#include "platform/gtk.h"

#include <dlfcn.h>
#include <poll.h>

#include <cstdlib>
#include <vector>

#include "platform/main_queue.h"
#include "platform/run_loop.h"

namespace tavrel::platform {
namespace {

// GLib's main context, driven from outside as GLib documents it: prepare, query, poll, check,
// dispatch. On Unix a GPollFD has the layout of struct pollfd, so poll(2) serves.
struct GLibLoop {
    void* (*context_default)();
    GBoolean (*context_acquire)(void* context);
    void (*context_release)(void* context);
    GBoolean (*context_prepare)(void* context, int* priority);
    int (*context_query)(void* context, int max_priority, int* timeout, pollfd* fds, int n_fds);
    GBoolean (*context_check)(void* context, int max_priority, pollfd* fds, int n_fds);
    void (*context_dispatch)(void* context);
    void (*context_wakeup)(void* context);
};

GLibLoop glib;       // written once on the main thread, before the source is attached
void* glib_context;  // GLib's default main context
// Main thread only. Never destroyed, like every platform object: exit may come while the main
// thread polls.
std::vector<pollfd>* poll_fds;

// The shorter of two poll timeouts, where -1 is none.
int shorter(int a, int b)
{
    if (a < 0)
        return b;
    if (b < 0)
        return a;
    return a < b ? a : b;
}

void glib_wait(int timeout_ms)
{
    // Another owner (never expected: GTK belongs to the main thread) leaves the wait to it.
    if (!glib.context_acquire(glib_context))
        return;
    int priority = 0;
    glib.context_prepare(glib_context, &priority);
    int glib_timeout = -1;
    int count = 0;
    std::vector<pollfd>& fds = *poll_fds;
    for (;;) {
        count = glib.context_query(glib_context, priority, &glib_timeout, fds.data(),
                                   static_cast<int>(fds.size()));
        if (count <= static_cast<int>(fds.size()))
            break;
        fds.resize(static_cast<std::size_t>(count));
    }
    poll(fds.data(), static_cast<nfds_t>(count), shorter(glib_timeout, timeout_ms));
    glib.context_check(glib_context, priority, fds.data(), count);
    glib.context_dispatch(glib_context);
    glib.context_release(glib_context);
}

void glib_wake()
{
    glib.context_wakeup(glib_context);
}

constexpr MainLoopSource glib_source{glib_wait, glib_wake};

template <typename Function>
bool resolve(void* library, const char* name, Function& function)
{
    void* symbol = dlsym(library, name);
    function = reinterpret_cast<Function>(symbol);
    return symbol != nullptr;
}

Gtk loaded_gtk;

bool resolve_all(void* library, GBoolean (*&init_check)(int*, char***), void (*&disable_setlocale)())
{
    Gtk& g = loaded_gtk;
    // dlsym on GTK's handle also finds the symbols of GTK's own dependencies (GLib, GObject).
    return resolve(library, "gtk_init_check", init_check) &&
           resolve(library, "gtk_disable_setlocale", disable_setlocale) &&
           resolve(library, "gtk_message_dialog_new", g.message_dialog_new) &&
           resolve(library, "gtk_message_dialog_format_secondary_text",
                   g.message_dialog_format_secondary_text) &&
           resolve(library, "gtk_message_dialog_get_message_area",
                   g.message_dialog_get_message_area) &&
           resolve(library, "gtk_dialog_add_button", g.dialog_add_button) &&
           resolve(library, "gtk_dialog_run", g.dialog_run) &&
           resolve(library, "gtk_widget_destroy", g.widget_destroy) &&
           resolve(library, "gtk_widget_show_all", g.widget_show_all) &&
           resolve(library, "gtk_widget_grab_focus", g.widget_grab_focus) &&
           resolve(library, "gtk_widget_set_size_request", g.widget_set_size_request) &&
           resolve(library, "gtk_window_set_title", g.window_set_title) &&
           resolve(library, "gtk_window_set_position", g.window_set_position) &&
           resolve(library, "gtk_window_set_icon_from_file", g.window_set_icon_from_file) &&
           resolve(library, "gtk_container_add", g.container_add) &&
           resolve(library, "gtk_box_pack_start", g.box_pack_start) &&
           resolve(library, "gtk_scrolled_window_new", g.scrolled_window_new) &&
           resolve(library, "gtk_scrolled_window_set_policy", g.scrolled_window_set_policy) &&
           resolve(library, "gtk_text_view_new", g.text_view_new) &&
           resolve(library, "gtk_text_view_get_buffer", g.text_view_get_buffer) &&
           resolve(library, "gtk_text_view_set_editable", g.text_view_set_editable) &&
           resolve(library, "gtk_text_view_set_cursor_visible", g.text_view_set_cursor_visible) &&
           resolve(library, "gtk_text_view_set_wrap_mode", g.text_view_set_wrap_mode) &&
           resolve(library, "gtk_text_buffer_set_text", g.text_buffer_set_text) &&
           resolve(library, "gtk_label_new", g.label_new) &&
           resolve(library, "gtk_label_set_text", g.label_set_text) &&
           resolve(library, "gdk_pixbuf_new_from_file_at_scale", g.pixbuf_new_from_file_at_scale) &&
           resolve(library, "gtk_image_new_from_pixbuf", g.image_new_from_pixbuf) &&
           resolve(library, "gtk_message_dialog_set_image", g.message_dialog_set_image) &&
           resolve(library, "g_object_unref", g.object_unref) &&
           resolve(library, "gtk_label_set_markup", g.label_set_markup) &&
           resolve(library, "gtk_label_set_line_wrap", g.label_set_line_wrap) &&
           resolve(library, "gtk_label_set_selectable", g.label_set_selectable) &&
           resolve(library, "gtk_label_set_xalign", g.label_set_xalign) &&
           resolve(library, "gtk_label_set_yalign", g.label_set_yalign) &&
           resolve(library, "gtk_progress_bar_new", g.progress_bar_new) &&
           resolve(library, "gtk_progress_bar_set_fraction", g.progress_bar_set_fraction) &&
           resolve(library, "gtk_progress_bar_pulse", g.progress_bar_pulse) &&
           resolve(library, "g_signal_connect_data", g.signal_connect_data) &&
           resolve(library, "gtk_events_pending", g.events_pending) &&
           resolve(library, "gtk_main_iteration_do", g.main_iteration_do) &&
           resolve(library, "g_main_context_default", glib.context_default) &&
           resolve(library, "g_main_context_acquire", glib.context_acquire) &&
           resolve(library, "g_main_context_release", glib.context_release) &&
           resolve(library, "g_main_context_prepare", glib.context_prepare) &&
           resolve(library, "g_main_context_query", glib.context_query) &&
           resolve(library, "g_main_context_check", glib.context_check) &&
           resolve(library, "g_main_context_dispatch", glib.context_dispatch) &&
           resolve(library, "g_main_context_wakeup", glib.context_wakeup);
}

const Gtk* load_gtk()
{
    void* library = dlopen("libgtk-3.so.0", RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr)
        return nullptr;
    GBoolean (*init_check)(int*, char***) = nullptr;
    void (*disable_setlocale)() = nullptr;
    void* (*default_display)() = nullptr;
    if (!resolve_all(library, init_check, disable_setlocale) ||
        !resolve(library, "gdk_display_get_default", default_display)) {
        dlclose(library);
        return nullptr;
    }
    // A GTK-based toolkit of the application may have set GTK up already (it has a display
    // then); it is used as it is, since GTK warns when told about its locale after the fact.
    if (default_display() == nullptr) {
        // GTK would otherwise call setlocale while the JVM's threads run, which is not
        // thread-safe and would change how the C library formats numbers for the whole process.
        // This is the process's one GTK initialisation, so the call comes before it.
        disable_setlocale();
        // A failed initialisation may have left GTK half set up, so the library is not closed.
        if (init_check(nullptr, nullptr) == 0)
            return nullptr;
    }
    glib_context = glib.context_default();
    poll_fds = new std::vector<pollfd>(16);
    run_loop_attach_main_source(&glib_source);
    return &loaded_gtk;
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
        g.main_iteration_do(0);
}

}  // namespace tavrel::platform
