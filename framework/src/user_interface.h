// The updater's user interface: the outcome of a check shown modally on the main thread, in a
// GTK dialog when a display and GTK are there, otherwise on the terminal (standard error, and
// standard input for the answer when it is a terminal). All texts stand in user_interface.cpp.
#pragma once

#include <string>

namespace tavrel::platform {
struct Gtk;
}

namespace tavrel::update {

struct UpdateOffer {
    std::string app_name;
    std::string current_version;  // as shown to the user
    std::string new_version;      // the item's short version string
    std::string release_notes;    // as published (plain text or HTML)
    std::string download_url;     // empty when the item has no enclosure
};

enum class OfferChoice { install, later };

// A message the interface shows: one OK button, or the two choices Install and Later.
struct Message {
    enum class Kind { information, error };
    Kind kind = Kind::information;
    std::string title;
    std::string primary;
    std::string secondary;
    bool offers_install = false;
};

// Every function below runs on the main thread and returns once the user has answered.
OfferChoice show_update_offer(const UpdateOffer& offer);
void show_install_unavailable(const UpdateOffer& offer);
void show_up_to_date(const std::string& app_name, const std::string& current_version);
void show_check_error(const std::string& app_name, const std::string& error);

// The two ways of showing a message; true when the user chose Install.
bool show_message_gtk(const platform::Gtk& gtk, const Message& message);
bool show_message_terminal(const Message& message);

}  // namespace tavrel::update
