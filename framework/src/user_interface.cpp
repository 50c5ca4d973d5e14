// The texts of the updater's interface and the choice between a GTK dialog and the terminal,
// by the same rule as the launcher's alert: GTK when a display is reachable and GTK loads.
#include "framework/src/user_interface.h"

#include "framework/src/display_text.h"
#include "platform/gtk.h"

namespace tavrel::update {
namespace {

bool show(Message message)
{
    message.title = printable(message.title);
    message.primary = printable(message.primary);
    message.secondary = printable(message.secondary);
    if (const platform::Gtk* gtk = platform::gtk()) {
        return show_message_gtk(*gtk, message);
    }
    return show_message_terminal(message);
}

std::string title_for(const std::string& app_name)
{
    return "Software Update: " + app_name;
}

}  // namespace

OfferChoice show_update_offer(const UpdateOffer& offer)
{
    Message message;
    message.title = title_for(offer.app_name);
    message.primary = "A new version of " + offer.app_name + " is available.";
    message.secondary = offer.app_name + " " + offer.new_version + " is now available; you have " +
                        offer.current_version + ". Would you like to install it now?";
    const std::string notes = shown_release_notes(offer.release_notes);
    if (!notes.empty()) {
        message.secondary += "\n\nRelease notes:\n" + notes;
    }
    message.offers_install = true;
    return show(message) ? OfferChoice::install : OfferChoice::later;
}

void show_install_unavailable(const UpdateOffer& offer)
{
    Message message;
    message.title = title_for(offer.app_name);
    message.primary = "Installing updates is not available yet.";
    if (offer.download_url.empty()) {
        message.secondary =
            "The update feed gives no download for " + offer.app_name + " " + offer.new_version + ".";
    } else {
        message.secondary = "You can download " + offer.app_name + " " + offer.new_version +
                            " by hand from:\n" + visible_url(offer.download_url);
    }
    show(message);
}

void show_up_to_date(const std::string& app_name, const std::string& current_version)
{
    Message message;
    message.title = title_for(app_name);
    message.primary = "You're up to date.";
    message.secondary =
        app_name + " " + current_version + " is currently the newest version available.";
    show(message);
}

void show_check_error(const std::string& app_name, const std::string& error)
{
    Message message;
    message.kind = Message::Kind::error;
    message.title = title_for(app_name);
    message.primary = "The update check failed.";
    message.secondary = error;
    show(message);
}

}  // namespace tavrel::update
