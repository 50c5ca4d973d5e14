// The updater's messages as GTK message dialogs, through the GTK entry points that the platform
// layer loads at run time. Texts are passed as "%s" arguments, never as formats.
#include "framework/src/user_interface.h"
#include "platform/gtk.h"

namespace tavrel::update {
namespace {

// Response identifiers of our own buttons; GTK's own responses (closing the window) are
// negative and count as Later.
constexpr int response_install = 1;
constexpr int response_later = 2;

}  // namespace

bool show_message_gtk(const platform::Gtk& gtk, const Message& message)
{
    const int type = message.kind == Message::Kind::error ? platform::gtk_message_error
                                                          : platform::gtk_message_info;
    const int buttons = message.offers_install ? platform::gtk_buttons_none : platform::gtk_buttons_ok;
    void* dialog = gtk.message_dialog_new(nullptr, platform::gtk_dialog_modal, type, buttons, "%s",
                                          message.primary.c_str());
    if (!dialog) {
        return show_message_terminal(message);
    }
    if (!message.secondary.empty()) {
        gtk.message_dialog_format_secondary_text(dialog, "%s", message.secondary.c_str());
    }
    gtk.window_set_title(dialog, message.title.c_str());
    if (message.offers_install) {
        gtk.dialog_add_button(dialog, "Later", response_later);
        gtk.dialog_add_button(dialog, "Install", response_install);
    }
    const int response = gtk.dialog_run(dialog);
    gtk.widget_destroy(dialog);
    platform::gtk_drain_events(gtk);
    return message.offers_install && response == response_install;
}

}  // namespace tavrel::update
