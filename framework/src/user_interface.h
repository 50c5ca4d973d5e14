// The updater's user interface: the outcome of a check as a dialog of the host, which shows it
// and answers later on the main thread, so that the main queue goes on meanwhile. Where the host
// can show no dialog (no display, a console application) the outcome is a log line instead.
// The texts shown come from the message catalogue, in the user's language; the log lines
// written instead stay English and stand in user_interface.cpp.
#pragma once

#include <functional>
#include <string>
#include <utility>

#include "framework/src/host.h"
#include "messages/messages.h"

namespace tavrel::update {

struct UpdateOffer {
    std::string app_name;
    std::string current_version;  // as shown to the user
    std::string new_version;      // the item's short version string
    std::string release_notes;    // as published (plain text or HTML)
    std::string download_url;     // empty when the item has no enclosure
    // Why the user cannot install the update here (a folder they may not replace, as
    // replace_problem gives it): the offer then says so, gives the download instead, and asks
    // nothing.
    messages::Message install_problem;
    // This version was installed here before, and its first start ended before it had started:
    // the offer says so.
    bool failed_to_start_before = false;
    // The update must come before the application starts (the host's forced path): the
    // buttons are Install and Quit, and closing the offer is Quit.
    bool forced = false;
    // The user chose Skip This Version for it before (only a check they asked for shows it).
    bool skipped_before = false;
    // The publisher marked the update critical: the offer says it is important and has no
    // Skip This Version.
    bool critical = false;
    // The update was downloaded and verified in the background: the offer says it is ready,
    // Install only stages and exchanges it, and a second choice installs it when the
    // application quits.
    bool ready = false;
};

enum class OfferChoice { install, later, quit, skip, install_at_quit };

// The running and the offered version as the user reads them: the short versions, each with its
// revision in parentheses when the short versions are equal but the versions are not ("2.1 (8)"
// against "2.1 (7)"). The revision is what the version adds after the short version and a dot
// ("2.1.8" gives 8), else the whole version. Gives {current, offered}.
std::pair<std::string, std::string> versions_as_shown(const std::string& current_short,
                                                      const std::string& current_version,
                                                      const std::string& offered_short,
                                                      const std::string& offered_version);

// Every function below runs on the main thread and returns at once; `done` runs on the main
// thread once the user has answered, or at once when nothing could be shown.
void show_update_offer(const Host& host, const UpdateOffer& offer,
                       std::function<void(OfferChoice)> done);
// After Install, when this copy cannot install updates at all (`reason`: it has no update key).
void show_not_installable(const Host& host, const UpdateOffer& offer, const messages::Message& reason,
                          std::function<void()> done);
void show_install_error(const Host& host, const std::string& app_name, const std::string& error,
                        std::function<void()> done);
void show_up_to_date(const Host& host, const std::string& app_name,
                     const std::string& current_version, std::function<void()> done);
// `shown_error` is `error` in the user's language; when empty, `error` is shown as it is.
void show_check_error(const Host& host, const std::string& app_name, const std::string& error,
                      const std::string& shown_error,
                      std::function<void()> done);

}  // namespace tavrel::update
