// GTK 3, loaded at run time with dlopen so that nothing requires it or a display to start. Once
// loaded, the main thread's run loop serves GTK's main context too (run_loop.h), so a dialog
// can stay open while the main queue goes on: no nested loop is needed to keep it alive.
#pragma once

namespace tavrel::platform {

// GTK's gboolean is an int, not a C++ bool.
using GBoolean = int;

// The GTK and GLib entry points that the alert and the dialogs use.
struct Gtk {
    void* (*message_dialog_new)(void* parent, int flags, int type, int buttons,
                                const char* format, ...);
    void (*message_dialog_format_secondary_text)(void* dialog, const char* format, ...);
    void* (*message_dialog_get_message_area)(void* dialog);
    void* (*dialog_add_button)(void* dialog, const char* text, int response_id);
    int (*dialog_run)(void* dialog);
    void (*widget_destroy)(void* widget);
    void (*widget_show_all)(void* widget);
    void (*widget_grab_focus)(void* widget);
    void (*widget_set_size_request)(void* widget, int width, int height);
    void (*window_set_title)(void* window, const char* title);
    void (*window_set_position)(void* window, int position);
    GBoolean (*window_set_icon_from_file)(void* window, const char* file, void** error);
    void (*container_add)(void* container, void* widget);
    void (*box_pack_start)(void* box, void* child, GBoolean expand, GBoolean fill, unsigned padding);
    void* (*scrolled_window_new)(void* hadjustment, void* vadjustment);
    void (*scrolled_window_set_policy)(void* window, int horizontal, int vertical);
    void* (*text_view_new)();
    void* (*text_view_get_buffer)(void* view);
    void (*text_view_set_editable)(void* view, GBoolean editable);
    void (*text_view_set_cursor_visible)(void* view, GBoolean visible);
    void (*text_view_set_wrap_mode)(void* view, int mode);
    void (*text_buffer_set_text)(void* buffer, const char* text, int length);
    void* (*label_new)(const char* text);
    void (*label_set_text)(void* label, const char* text);
    void* (*pixbuf_new_from_file_at_scale)(const char* file, int width, int height,
                                           GBoolean preserve_aspect_ratio, void** error);
    void* (*image_new_from_pixbuf)(void* pixbuf);
    void (*message_dialog_set_image)(void* dialog, void* image);
    void (*object_unref)(void* object);
    void (*label_set_markup)(void* label, const char* markup);
    void (*label_set_line_wrap)(void* label, GBoolean wrap);
    void (*label_set_selectable)(void* label, GBoolean selectable);
    void (*label_set_xalign)(void* label, float xalign);
    void (*label_set_yalign)(void* label, float yalign);
    void* (*progress_bar_new)();
    void (*progress_bar_set_fraction)(void* bar, double fraction);
    void (*progress_bar_pulse)(void* bar);
    unsigned long (*signal_connect_data)(void* instance, const char* signal, void (*handler)(),
                                         void* data, void (*destroy_data)(void*, void*), int flags);
    GBoolean (*events_pending)();
    GBoolean (*main_iteration_do)(GBoolean blocking);
};

// GTK's constants that these callers use.
inline constexpr int gtk_dialog_modal = 1;
inline constexpr int gtk_win_pos_center = 1;
inline constexpr int gtk_message_info = 0;
inline constexpr int gtk_message_error = 3;
inline constexpr int gtk_message_other = 4;
inline constexpr int gtk_buttons_none = 0;
inline constexpr int gtk_buttons_ok = 1;
inline constexpr int gtk_response_ok = -5;
inline constexpr int gtk_policy_automatic = 1;
inline constexpr int gtk_policy_never = 2;
inline constexpr int gtk_wrap_word_char = 3;

// True when DISPLAY or WAYLAND_DISPLAY is set.
bool display_reachable();

// GTK, loaded and initialised on first use, on the main thread; null when no display is
// reachable or GTK cannot be loaded or initialised. Loaded once for the life of the process.
const Gtk* gtk();

// Lets GTK finish pending work (a destroyed dialog disappearing from the screen).
void gtk_drain_events(const Gtk& gtk);

}  // namespace tavrel::platform
