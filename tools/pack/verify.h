// `tavrel-pack verify`: the publisher's check of the live update site, fetched as an
// installation of the bundle fetches it. One line a check: "ok: ...", "warning: ..." (the feed
// expires within 14 days, so a job can renew it in time) or "error: ..."; every line that names
// an HTTP status names the URL too.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace tavrel {

struct VerifySettings {
    std::optional<std::filesystem::path> bundle;  // its feed URL, key and identifier
    std::optional<std::string> feed_url;           // with public_key, instead of a bundle
    std::optional<std::filesystem::path> public_key;
    bool download = false;  // download every archive whole and check it
};

// Days of validity below which the feed's expiry is a warning.
inline constexpr int expiry_warning_days = 14;

// Runs the checks and prints their lines; the number of error lines.
int verify_site(const VerifySettings& settings);

}  // namespace tavrel
