// One check of the update feed, the part that runs off the main thread: download the feed
// through the URL session, parse it, and pick the update to offer. The outcome is handed to a
// callback on the download's worker; the controller carries it to the main thread.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "framework/src/appcast.h"
#include "platform/url_session.h"

namespace tavrel::update {

struct CheckOutcome {
    enum class Result { update_available, up_to_date, failed };
    Result result = Result::failed;
    std::optional<Appcast> appcast;     // the parsed feed, when it was loaded
    std::optional<AppcastItem> update;  // the newest newer item, when there is one
    std::string error;                  // why the check failed
};

// How long a feed request may wait for the server (connecting, or a stalled transfer).
inline constexpr double feed_request_timeout_seconds = 30.0;

// The outcome of a finished download of the feed against the bundle's version.
CheckOutcome outcome_of_download(const std::optional<std::string>& body,
                                 const std::optional<platform::UrlResponse>& response,
                                 const std::optional<platform::UrlError>& error,
                                 const std::string& bundle_version);

// Starts the download and returns at once; `done` runs once, on a worker thread.
void check_feed(const std::string& feed_url, const std::string& bundle_version,
                std::function<void(CheckOutcome)> done);

}  // namespace tavrel::update
