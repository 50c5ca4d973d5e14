// The worker side of an update check: the feed's download, its verification, its parse and the
// choice of the update, with the texts of the ways a check fails.
#include "framework/src/feed_check.h"

#include <cstdio>
#include <exception>
#include <random>
#include <utility>

#include "framework/src/url_error_text.h"
#include "install/channels.h"
#include "install/failed_version.h"
#include "install/metadata_claim.h"
#include "install/state_file.h"
#include "update_format/version_compare.h"

namespace tavrel::update {
namespace {

// The feed's parse: verified through the trust record when the bundle has a key, else as it is.
// Returns none with `outcome` filled when the feed is refused.
std::optional<Appcast> trusted_appcast(const std::string& body, const FeedTrust& trust,
                                       CheckOutcome& outcome)
{
    // A bundle without a usable key still gets its feed parsed, so that an update can be shown. No
    // `archive_key` is set on this path and `not_installable` carries the reason, which together
    // keep the update from being installed.
    if (!trust.bundle_key) {
        outcome.not_installable = trust.key_problem.present()
                                      ? trust.key_problem
                                      : messages::Message{messages::Text::reason_no_update_key, {}};
        AppcastParse parsed = parse_appcast(body);
        if (!parsed.appcast) {
            outcome.error = std::move(parsed.error);
            outcome.shown_error = [reason = std::move(parsed.reason)] { return messages::text(reason); };
        }
        // After a failed parse this is an empty optional, which the caller reads as a refusal.
        // `verification_failed` stays false here, since no signature was checked.
        return std::move(parsed.appcast);
    }
    std::string problem;
    std::optional<std::filesystem::path> record = trust::trust_record_path(trust.bundle_identifier, problem);
    // Without a path for the trust record there is nothing to hold the feed against, so a bundle
    // that has a key refuses the feed here; it does not fall back to the unverified parse above.
    if (!record) {
        outcome.verification_failed = true;
        outcome.error = "The update feed cannot be checked: " + problem + ".";
        outcome.shown_error = [problem] { return messages::text(messages::Text::feed_cannot_be_checked, {problem}); };
        return std::nullopt;
    }
    trust::FeedAcceptance accepted =
        trust::accept_feed(body, {trust.bundle_identifier, *trust.bundle_key, *record}, trust.now);
    // Taken over before the validity test, so that a refused feed still reports the warning along
    // with its error.
    outcome.warning = std::move(accepted.warning);
    if (!accepted.feed.valid) {
        outcome.verification_failed = true;
        outcome.error = "The update feed was refused: " + accepted.feed.error;
        // The reason is captured by value because the text is looked up only when the failure is
        // shown, long after `accepted` is gone.
        outcome.shown_error = [reason = accepted.feed.reason] {
            return messages::text(messages::Text::feed_refused, {messages::text(reason)});
        };
        return std::nullopt;
    }
    if (accepted.new_trust_root) {
        // A copy installed afresh: what the record kept for the copy before it (the version
        // that failed there, the one skipped there) must not hold this one back.
        outcome.notice = "This copy of the application carries an update key that its trust "
                         "record has never held, so it was installed afresh: update trust starts "
                         "again from its key.";
        // Forgetting the old records is a side task: when it throws, the check goes on with the
        // verified feed, and the failure is added to whatever warning accept_feed left, after a
        // space.
        try {
            install::forget_copy_records(trust.bundle_identifier);
        } catch (const std::exception& e) {
            outcome.warning += (outcome.warning.empty() ? "" : " ") +
                               std::string("The records of the copy installed before this one "
                                           "remain: ") + e.what();
        }
    }
    // The key comes from the accepted feed and not from `trust.bundle_key`: archives are held to
    // the key that the feed's verification ended with.
    outcome.archive_key = accepted.feed.current_key;
    return std::move(accepted.feed.appcast);
}

}  // namespace

// Works as a chain of gates: transport error, HTTP status, missing body, trust and parse, then a
// feed without usable items. `result` starts as `failed`, so each early return only has to fill in
// the texts; it changes only at the end, once a feed has been accepted and searched.
CheckOutcome outcome_of_download(const std::optional<std::string>& body,
                                 const std::optional<platform::UrlResponse>& response,
                                 const std::optional<platform::UrlError>& error,
                                 const std::string& bundle_version, const FeedTrust& trust,
                                 const std::optional<ItemChoice>& choice, const std::string& feed_url)
{
    CheckOutcome outcome;
    const std::string failed = "The update feed could not be downloaded: ";
    if (error) {
        outcome.error = failed + error->description;
        outcome.shown_error = [error = *error] {
            return messages::text(messages::Text::feed_not_downloaded, {url_error_as_shown(error)});
        };
        return outcome;
    }
    // Only HTTP responses have a status to judge; others go on to the body test. Anything outside
    // 200 to 299 fails, so a 304 is an error too, and a server's error page is never parsed as a
    // feed.
    if (response && response->is_http &&
        (response->status_code < 200 || response->status_code > 299)) {
        outcome.error = failed + "the server answered with HTTP status " +
                        std::to_string(response->status_code) +
                        (feed_url.empty() ? std::string() : " for " + feed_url) + ".";
        outcome.shown_error = [status = std::to_string(response->status_code), feed_url] {
            using messages::Text;
            return messages::text(Text::feed_not_downloaded,
                                  {feed_url.empty() ? messages::text(Text::feed_http_status, {status})
                                                    : messages::text(Text::feed_http_status_for, {status, feed_url})});
        };
        return outcome;
    }
    // Only an absent body counts as no data. An empty string that did arrive goes on to the trust
    // check and the parser.
    if (!body) {
        outcome.error = failed + "no data arrived.";
        outcome.shown_error = [] {
            return messages::text(messages::Text::feed_not_downloaded,
                                  {messages::text(messages::Text::feed_no_data)});
        };
        return outcome;
    }
    std::optional<Appcast> appcast = trusted_appcast(*body, trust, outcome);
    if (!appcast) {
        // A failed outcome must not carry a key that archives could be checked against.
        outcome.archive_key.reset();
        return outcome;
    }
    // Items that all lack a version say nothing about what was published: "up to date" would
    // be a guess. A feed with no items at all has simply published nothing yet.
    if (appcast->items.empty() && !appcast->warnings.empty()) {
        outcome.archive_key.reset();
        outcome.error = "The update feed has no item with a version.";
        outcome.shown_error = [] { return messages::text(messages::Text::feed_no_item_with_version); };
        return outcome;
    }
    outcome.appcast = std::move(appcast);
    // The defaults matter only as a placeholder: without a `choice`, `visible` accepts each item
    // before it looks at `judged`.
    ItemChoice judged = choice.value_or(ItemChoice{});
    // Has to follow the move into `outcome.appcast`, since the feed's signing time is read from
    // there.
    judged.now = rollout_clock(judged.now, trust::parse_utc_text(outcome.appcast->signed_at));
    // This test also records: each item it turns down is added to `held_back`, in the order in
    // which the search asks about them.
    auto visible = [&](const AppcastItem& item) {
        if (!choice || item_visible(item, judged)) {
            return true;
        }
        outcome.held_back.push_back(item.short_version);
        return false;
    };
    // The pointer leads into `outcome.appcast`, so the item is copied into `update`, which then
    // stands on its own when the outcome is moved. If the newer items were all held back, the
    // result is `up_to_date`, and `held_back` tells the difference.
    if (const AppcastItem* newest = newest_item_newer_than(*outcome.appcast, bundle_version, visible)) {
        outcome.update = *newest;
        outcome.result = CheckOutcome::Result::update_available;
    } else {
        outcome.result = CheckOutcome::Result::up_to_date;
    }
    return outcome;
}

bool offers_failed_version(const CheckOutcome& outcome, const std::optional<std::string>& failed_version)
{
    // Compared as versions, not as strings, and only for equality: an older or newer version than
    // the one that failed is not marked.
    return outcome.update && failed_version &&
           compare_versions(outcome.update->version, *failed_version) == 0;
}

std::optional<std::filesystem::path> skipped_version_path(const std::string& bundle_identifier)
{
    return install::state_file_path(bundle_identifier, install::skipped_version_record);
}

bool offers_skipped_version(const CheckOutcome& outcome, const std::optional<std::string>& skipped_version)
{
    // A critical update is offered even after its version was skipped.
    return outcome.update && !outcome.update->critical && skipped_version &&
           compare_versions(outcome.update->version, *skipped_version) <= 0;
}

double installation_number(const std::string& bundle_identifier)
{
    // The highest number that six digits can give, 999999 / 1000000.
    constexpr double last_in_line = 0.999999;
    const std::optional<std::filesystem::path> record =
        install::state_file_path(bundle_identifier, install::rollout_record);
    if (!record) {
        return last_in_line;
    }
    // Accepts exactly six digits, so `std::stoi` can neither throw nor overflow on what a damaged
    // record holds. "042500" gives 0.0425; "42500" gives none, and a new number is drawn and
    // written over it.
    auto number_of = [](const std::string& digits) -> std::optional<double> {
        if (digits.size() != 6 || digits.find_first_not_of("0123456789") != std::string::npos) {
            return std::nullopt;
        }
        return std::stoi(digits) / 1000000.0;
    };
    if (const std::optional<std::string> kept = install::remembered_state_value(*record, "number")) {
        if (const std::optional<double> number = number_of(*kept)) {
            return *number;
        }
    }
    std::random_device random;
    char digits[8];
    // The padding keeps a small draw readable later: 42 is stored as "000042", which passes the
    // six-digit test and reads back as 0.000042.
    std::snprintf(digits, sizeof digits, "%06u", static_cast<unsigned>(random() % 1000000u));
    try {
        install::remember_state_value(*record, "number", digits);
    } catch (const std::exception&) {
        return last_in_line;  // a number not kept would change at every check
    }
    // Read back from the stored digits, so that this first call returns the same value as later
    // ones.
    return *number_of(digits);
}

void check_feed(const Host& host, const std::string& feed_url, const std::string& bundle_version,
                FeedTrust trust, bool user_check, const std::string& bundle_channels,
                std::function<void(CheckOutcome)> done)
{
    platform::UrlRequest request;
    request.url = feed_url;
    // A cached copy could hide an update published since.
    request.cache_policy = platform::CachePolicy::reload_ignoring_local_and_remote_cache;
    request.timeout_seconds = feed_request_timeout_seconds;
    request.total_timeout_seconds = feed_request_total_seconds;
    request.max_body_bytes = feed_max_bytes;
    // The callback owns copies of all it needs, because check_feed returns before the download
    // ends.
    fetch(
        host, request,
        [host, bundle_version, feed_url, trust = std::move(trust), user_check, bundle_channels,
         done = std::move(done)](
            std::optional<std::string> body, std::optional<platform::UrlResponse> response,
            std::optional<platform::UrlError> error) {
            CheckOutcome outcome;
            try {
                // The captured `trust` is const inside the callback, so the time of the download's
                // end goes into a copy.
                FeedTrust now_trust = trust;
                now_trust.now = std::time(nullptr);
                ItemChoice choice;
                choice.user_check = user_check;
                // Channels remembered for the installation replace the bundle's list entirely; the
                // two are not merged.
                choice.channels = install::remembered_channels(trust.bundle_identifier)
                                      .value_or(install::channel_list(bundle_channels));
                std::optional<double> number;  // drawn or read at most once a check
                // Holds references to locals of this block, which is enough because
                // outcome_of_download uses the choice only during its call. Drawing on demand
                // means that no number is read or created unless an item's visibility asks for it.
                choice.installation_number = [&number, &trust] {
                    if (!number) {
                        number = installation_number(trust.bundle_identifier);
                    }
                    return *number;
                };
                choice.now = now_trust.now;
                outcome = outcome_of_download(body, response, error, bundle_version, now_trust, choice,
                                              feed_url);
                // The flags only mark the update and leave it in the outcome; whether to offer it
                // is left to the receiver. A record without a path counts as no version, so its
                // flag stays false.
                if (outcome.update) {
                    const std::optional<std::filesystem::path> record =
                        install::failed_version_path(trust.bundle_identifier);
                    outcome.update_failed_to_start = offers_failed_version(
                        outcome, record ? install::remembered_failed_version(*record) : std::nullopt);
                    const std::optional<std::filesystem::path> skipped =
                        skipped_version_path(trust.bundle_identifier);
                    outcome.update_skipped = offers_skipped_version(
                        outcome, skipped ? install::remembered_state_value(*skipped, "version")
                                         : std::nullopt);
                }
            } catch (const std::exception& e) {
                // Starts from a fresh outcome, so that an exception halfway leaves no update, key
                // or flag from the part that had succeeded.
                outcome = CheckOutcome{};
                outcome.error = std::string("The update feed could not be read: ") + e.what();
                outcome.shown_error = [what = std::string(e.what())] {
                    return messages::text(messages::Text::feed_not_read, {what});
                };
            }
            // The signed feed has the last word over the unsigned metadata: the newer version
            // that the host was told of, which the feed does not hold, is remembered.
            if (outcome.result == CheckOutcome::Result::up_to_date && !host.forced_by_version.empty()) {
                try {
                    install::remember_metadata_shown_wrong(trust.bundle_identifier, host.forced_by_version);
                } catch (const std::exception& e) {
                    log_line(host, std::string("The metadata's claim shown wrong by the feed cannot be recorded: ") +
                                       e.what());
                }
            }
            // Outside both try blocks, so that it is reached after a caught exception as well; one
            // thrown by `done` itself is not turned into a failed check.
            done(std::move(outcome));
        });
}

}  // namespace tavrel::update
