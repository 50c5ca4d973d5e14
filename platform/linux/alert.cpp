// The modal alert on the main thread: a GTK message dialog with one OK button when a display is
// reachable and GTK loads, otherwise the two texts on standard error. The button's label comes
// from the message catalogue: GTK translates nothing in a process whose locale stays C. Both texts are repaired to
// valid UTF-8 first, because the JVM hands over modified UTF-8 and GTK rejects invalid text.
#include "platform/alert.h"

#include <cstdio>
#include <optional>
#include <string>

#include "info_plist/keys.h"
#include "messages/messages.h"
#include "platform/bundle.h"
#include "platform/gtk.h"
#include "platform/utf8.h"

namespace tavrel::platform {
namespace {

// The alert's window title: the bundle's name (CFBundleName), or none outside a bundle.
std::string application_name()
{
    const info_plist::ReadResult info = main_bundle_info();
    if (!info.plist)
        return "";
    std::optional<std::string> name = info_plist::string_value(*info.plist, info_plist::name_key);
    return name ? repair_utf8(name->c_str()) : "";
}

}  // namespace

void run_modal_alert(const char* message_text, const char* informative_text)
{
    const std::string message = repair_utf8(message_text != nullptr ? message_text : "");
    const std::string informative = repair_utf8(informative_text != nullptr ? informative_text : "");

    const Gtk* g = gtk();
    if (g == nullptr) {
        // One write, so that the two lines stay together among other threads' output.
        const std::string lines = message + "\n" + informative + "\n";
        std::fwrite(lines.data(), 1, lines.size(), stderr);
        std::fflush(stderr);
        return;
    }

    // The texts are user data: they go through "%s", never as a format of their own.
    void* dialog = g->message_dialog_new(nullptr, gtk_dialog_modal, gtk_message_other,
                                         gtk_buttons_none, "%s", message.c_str());
    void* ok = g->dialog_add_button(dialog, messages::text(messages::Text::button_ok).c_str(),
                                    gtk_response_ok);
    g->message_dialog_format_secondary_text(dialog, "%s", informative.c_str());
    g->window_set_title(dialog, application_name().c_str());
    g->window_set_position(dialog, gtk_win_pos_center);
    if (std::string icon = main_bundle_icon_path(); !icon.empty())
        g->window_set_icon_from_file(dialog, icon.c_str(), nullptr);  // no icon is no failure
    g->widget_show_all(dialog);
    g->widget_grab_focus(ok);  // Enter dismisses the alert
    g->dialog_run(dialog);  // the response (OK, Escape, window closed) does not matter
    g->widget_destroy(dialog);
    // Without this the destroyed window would stay on screen until GTK next runs.
    gtk_drain_events(*g);
}

}  // namespace tavrel::platform
