// One check of the update feed, the part that runs off the main thread: download the feed
// through the host's URL session, verify it when the bundle carries a key, parse it, and pick the
// update to offer. The outcome is handed to a callback on the download's worker; the controller
// carries it to the main thread.
#pragma once

#include <cstddef>
#include <ctime>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "messages/messages.h"
#include "framework/src/host.h"
#include "update_format/rollout.h"
#include "platform/url_session.h"
#include "update_format/appcast.h"
#include "update_format/trust.h"

namespace tavrel::update {

struct CheckOutcome {
    enum class Result { update_available, up_to_date, failed };
    Result result = Result::failed;
    std::optional<Appcast> appcast;     // the parsed feed, when it was loaded
    std::optional<AppcastItem> update;  // the newest newer item, when there is one
    std::string error;                  // why the check failed, as the log says it
    // The same in the user's language, when the catalogue can say it; made only when shown, so
    // that a check that shows nothing looks up no text.
    std::function<std::string()> shown_error;
    // Set when the feed was verified: the key that its archives must be signed with. Without
    // it an update may be offered but nothing may be downloaded or installed, and
    // `not_installable` says why.
    std::optional<trust::PublicKey> archive_key;
    messages::Message not_installable;
    bool verification_failed = false;  // the feed was refused by its signature checks
    std::string warning;               // a problem that did not stop the check
    std::string notice;                // a change of the installation's state worth a log line
    // The update is the version whose first start here ended before its main method and was
    // rolled back: an automatic check does not offer it; a check the user asks for offers it
    // and says so.
    bool update_failed_to_start = false;
    // The user chose Skip This Version for this version or a newer one: an automatic check does
    // not offer it; a check the user asks for offers it and says so.
    bool update_skipped = false;
    // Items that the installation's channels or the rollout held back, newest first of them.
    std::vector<std::string> held_back;
};

// What the feed is checked against. With a bundle key, a feed is accepted only when
// trust::accept_feed accepts it (signature and key chain, expiry, identifier, no replay); a
// refused feed is a failed check, and nothing of it is offered. Without a key (a bundle packed
// without one), the feed is read unverified and its updates can be offered but not installed.
struct FeedTrust {
    std::optional<trust::PublicKey> bundle_key;  // TavrelPublicKey
    messages::Message key_problem;               // why TavrelPublicKey is unusable, when it is
    std::string bundle_identifier;               // CFBundleIdentifier
    std::time_t now = 0;                         // the time to judge expiry by
};

// How long a feed request may wait for the server (connecting, or a stalled transfer).
inline constexpr double feed_request_timeout_seconds = 30.0;

// How long the whole feed download may take. A server that sends a byte now and then never
// stalls the transfer, and a check that never ends would hold a user's check session (and the
// forced check before launch) open for ever and stop all later automatic checks.
inline constexpr double feed_request_total_seconds = 60.0;

// The largest feed accepted (the format's bound, in appcast.h).
inline constexpr std::size_t feed_max_bytes = appcast_max_bytes;

// The outcome of a finished download of the feed against the bundle's version: the newest newer
// item that `choice` lets the installation see (every item when none is given). The choice's
// `now` is the user's clock; it is judged against the feed's signing time (rollout_clock).
CheckOutcome outcome_of_download(const std::optional<std::string>& body,
                                 const std::optional<platform::UrlResponse>& response,
                                 const std::optional<platform::UrlError>& error,
                                 const std::string& bundle_version,
                                 const FeedTrust& trust = {},
                                 const std::optional<ItemChoice>& choice = std::nullopt,
                                 const std::string& feed_url = "");

// True when `outcome` offers `failed_version`, the version that the installation's record
// (install/failed_version.h) names. A newer version is offered as usual.
bool offers_failed_version(const CheckOutcome& outcome, const std::optional<std::string>& failed_version);

// The record of the version the user skipped, in the installation's state folder (one line
// "version=<version>"); none when the identifier cannot name one.
std::optional<std::filesystem::path> skipped_version_path(const std::string& bundle_identifier);

// True when `outcome` offers a version that is not newer than `skipped_version`.
bool offers_skipped_version(const CheckOutcome& outcome, const std::optional<std::string>& skipped_version);

// Starts the download through the host's URL session and returns at once; `done` runs once, on
// a worker thread, with `update_failed_to_start` and `update_skipped` set from the records of the bundle
// `trust.bundle_identifier`. `trust.now` is replaced by the time the download ends.
// `user_check`: the user asked for it, and sees rolled-out items at once. `bundle_channels` is
// the Info.plist's TavrelChannels, which counts while the application has chosen none.
void check_feed(const Host& host, const std::string& feed_url, const std::string& bundle_version,
                FeedTrust trust, bool user_check, const std::string& bundle_channels,
                std::function<void(CheckOutcome)> done);

// This installation's rollout number, 0 to 1: drawn once and kept in its state folder
// ("number=" and six digits); the last in line (just below 1) when it cannot be kept.
double installation_number(const std::string& bundle_identifier);

}  // namespace tavrel::update
