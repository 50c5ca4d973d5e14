// What follows the user's Install: the install runs on a worker thread while the host's
// progress dialog (a bar under a display, a line on a terminal) shows it and offers Cancel; its
// end comes back to the main thread, which either relaunches into the new version (after the
// application has quit through its ordinary exit path) or says why not.
#pragma once

#include <filesystem>
#include <functional>
#include <string>

#include "framework/src/host.h"
#include "update_format/appcast.h"
#include "update_format/keys.h"

namespace tavrel::update {

struct InstallSession {
    Host host;
    std::filesystem::path bundle;  // the running bundle's folder
    std::string app_name;
    std::string identifier;          // CFBundleIdentifier
    std::string running_version;     // CFBundleVersion
    AppcastItem item;                // the offered item, from a verified feed
    trust::PublicKey archive_key{};  // the verified feed's current key
    // On the main thread once the install has ended without a relaunch (or just before one).
    std::function<void()> ended;
};

// Main thread. Opens the progress dialog, starts the install and returns at once.
void start_install(InstallSession session);

}  // namespace tavrel::update
