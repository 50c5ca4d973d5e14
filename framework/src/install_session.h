// What follows the user's Install: the install runs on a worker thread while the host's
// progress dialog (a bar under a display, a line on a terminal) shows it and offers Cancel; its
// end comes back to the main thread, which either relaunches into the new version (after the
// application has quit through its ordinary exit path) or says why not.
#pragma once

#include <filesystem>
#include <functional>
#include <string>

#include "framework/src/host.h"
#include "framework/src/installer.h"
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
    // On the install's worker before it starts; may be empty. It waits there for a download in
    // the background to end, which would otherwise write the same files.
    std::function<void()> before_install;
};

// Main thread. Opens the progress dialog, starts the install and returns at once.
void start_install(InstallSession session);

// Main thread. From now on, the application's end (after the Java side's shutdown hooks)
// installs the session's item from what is already downloaded, without a relaunch: the next
// start is the new version. Nothing is downloaded then; what is missing or fails its checks
// leaves the running version in place, with one log line. Throws std::runtime_error when the
// process's end cannot be arranged.
void install_at_process_end(InstallSession session);

// The install of the session's item as installer.h takes it: the host's downloads, the archive
// checked against the feed's signature, lines to the host's log; no progress.
InstallRequest install_request(const InstallSession& session);

}  // namespace tavrel::update
