// The worker side of an update check: the feed's download, its verification, its parse and the
// choice of the update, with the texts of the ways a check fails.
#include "framework/src/feed_check.h"

#include <exception>
#include <utility>

#include "install/failed_version.h"
#include "update_format/version_compare.h"
#include "install/state_file.h"

namespace tavrel::update {
namespace {

// The feed's parse: verified through the trust record when the bundle has a key, else as it is.
// Returns none with `outcome` filled when the feed is refused.
std::optional<Appcast> trusted_appcast(const std::string& body, const FeedTrust& trust,
                                       CheckOutcome& outcome)
{
    if (!trust.bundle_key) {
        outcome.not_installable =
            trust.key_problem.empty()
                ? "This copy of the application was packed without an update key, so updates "
                  "can be offered but not installed."
                : trust.key_problem;
        AppcastParse parsed = parse_appcast(body);
        if (!parsed.appcast) {
            outcome.error = std::move(parsed.error);
        }
        return std::move(parsed.appcast);
    }
    std::string problem;
    std::optional<std::filesystem::path> record = trust::trust_record_path(trust.bundle_identifier, problem);
    if (!record) {
        outcome.verification_failed = true;
        outcome.error = "The update feed cannot be checked: " + problem + ".";
        return std::nullopt;
    }
    trust::FeedAcceptance accepted =
        trust::accept_feed(body, {trust.bundle_identifier, *trust.bundle_key, *record}, trust.now);
    outcome.warning = std::move(accepted.warning);
    if (!accepted.feed.valid) {
        outcome.verification_failed = true;
        outcome.error = "The update feed was refused: " + accepted.feed.error;
        return std::nullopt;
    }
    outcome.archive_key = accepted.feed.current_key;
    return std::move(accepted.feed.appcast);
}

}  // namespace

CheckOutcome outcome_of_download(const std::optional<std::string>& body,
                                 const std::optional<platform::UrlResponse>& response,
                                 const std::optional<platform::UrlError>& error,
                                 const std::string& bundle_version, const FeedTrust& trust)
{
    CheckOutcome outcome;
    const std::string failed = "The update feed could not be downloaded: ";
    if (error) {
        outcome.error = failed + error->description;
        return outcome;
    }
    if (response && response->is_http &&
        (response->status_code < 200 || response->status_code > 299)) {
        outcome.error = failed + "the server answered with HTTP status " +
                        std::to_string(response->status_code) + ".";
        return outcome;
    }
    if (!body) {
        outcome.error = failed + "no data arrived.";
        return outcome;
    }
    std::optional<Appcast> appcast = trusted_appcast(*body, trust, outcome);
    if (!appcast) {
        outcome.archive_key.reset();
        return outcome;
    }
    // Items that all lack a version say nothing about what was published: "up to date" would
    // be a guess. A feed with no items at all has simply published nothing yet.
    if (appcast->items.empty() && !appcast->warnings.empty()) {
        outcome.archive_key.reset();
        outcome.error = "The update feed has no item with a version.";
        return outcome;
    }
    outcome.appcast = std::move(appcast);
    if (const AppcastItem* newest = newest_item_newer_than(*outcome.appcast, bundle_version)) {
        outcome.update = *newest;
        outcome.result = CheckOutcome::Result::update_available;
    } else {
        outcome.result = CheckOutcome::Result::up_to_date;
    }
    return outcome;
}

bool offers_failed_version(const CheckOutcome& outcome, const std::optional<std::string>& failed_version)
{
    return outcome.update && failed_version &&
           compare_versions(outcome.update->version, *failed_version) == 0;
}

std::optional<std::filesystem::path> skipped_version_path(const std::string& bundle_identifier)
{
    return install::state_file_path(bundle_identifier, "skipped-version");
}

bool offers_skipped_version(const CheckOutcome& outcome, const std::optional<std::string>& skipped_version)
{
    return outcome.update && skipped_version &&
           compare_versions(outcome.update->version, *skipped_version) <= 0;
}

void check_feed(const Host& host, const std::string& feed_url, const std::string& bundle_version,
                FeedTrust trust, std::function<void(CheckOutcome)> done)
{
    platform::UrlRequest request;
    request.url = feed_url;
    request.cache_policy = platform::CachePolicy::reload_ignoring_local_and_remote_cache;
    request.timeout_seconds = feed_request_timeout_seconds;
    request.total_timeout_seconds = feed_request_total_seconds;
    request.max_body_bytes = feed_max_bytes;
    fetch(
        host, request,
        [bundle_version, trust = std::move(trust), done = std::move(done)](
            std::optional<std::string> body, std::optional<platform::UrlResponse> response,
            std::optional<platform::UrlError> error) {
            CheckOutcome outcome;
            try {
                FeedTrust now_trust = trust;
                now_trust.now = std::time(nullptr);
                outcome = outcome_of_download(body, response, error, bundle_version, now_trust);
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
                outcome = CheckOutcome{};
                outcome.error = std::string("The update feed could not be read: ") + e.what();
            }
            done(std::move(outcome));
        });
}

}  // namespace tavrel::update
