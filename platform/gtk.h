// GTK 3, loaded at run time with dlopen so that nothing requires it or a display to start.
#pragma once

namespace tavrel::platform {

// The handful of GTK entry points that the alert and the update interface use.
struct Gtk {
    bool (*init_check)(int* argc, char*** argv);
    void* (*message_dialog_new)(void* parent, int flags, int type, int buttons,
                                const char* format, ...);
    void (*message_dialog_format_secondary_text)(void* dialog, const char* format, ...);
    void* (*dialog_add_button)(void* dialog, const char* text, int response_id);
    int (*dialog_run)(void* dialog);
    void (*widget_destroy)(void* widget);
    void (*window_set_title)(void* window, const char* title);
    bool (*events_pending)();
    bool (*main_iteration_do)(bool blocking);
};

// GTK's constants that these callers use.
inline constexpr int gtk_dialog_modal = 1;
inline constexpr int gtk_message_info = 0;
inline constexpr int gtk_message_error = 3;
inline constexpr int gtk_message_other = 4;
inline constexpr int gtk_buttons_none = 0;
inline constexpr int gtk_buttons_ok = 1;

// True when DISPLAY or WAYLAND_DISPLAY is set.
bool display_reachable();

// GTK, loaded and initialised on first use, on the main thread; null when no display is
// reachable or GTK cannot be loaded or initialised. Loaded once for the life of the process.
const Gtk* gtk();

// Lets GTK finish pending work (a destroyed dialog disappearing from the screen).
void gtk_drain_events(const Gtk& gtk);

}  // namespace tavrel::platform
