// What the updater reads from the bundle's Info.plist when its controller is created: the feed,
// the interval of automatic checks, the bundle's version and name for comparison and display.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace tavrel::update {

inline constexpr double default_check_interval_seconds = 86400.0;

// The first automatic check waits this long after the controller is created, so that its
// network library is loaded and set up after the application's own start, not beside it.
inline constexpr double default_first_check_delay_seconds = 10.0;

struct UpdateSettings {
    std::optional<std::string> feed_url;        // TavrelFeedURL
    double check_interval = default_check_interval_seconds;  // TavrelCheckInterval, seconds
    double first_check_delay = default_first_check_delay_seconds;  // TavrelFirstCheckDelay, seconds
    std::optional<std::string> bundle_version;  // CFBundleVersion, compared with the feed
    std::string bundle_identifier;              // CFBundleIdentifier, checked against the feed
    std::optional<std::string> public_key;      // TavrelPublicKey: base64 of the update key
    std::optional<std::string> executable;      // CFBundleExecutable, the launcher's name
    std::string display_version;  // CFBundleShortVersionString, else CFBundleVersion
    std::string app_name;         // CFBundleName, else CFBundleExecutable, else "the application"
    std::string channels;         // TavrelChannels as written: a comma-separated list
    // TavrelDownloadInBackground: an automatic check that finds an update downloads and
    // verifies it before it offers it.
    bool download_in_background = false;
    std::vector<std::string> problems;  // one line each, for standard error
};

// TavrelCheckInterval may be an integer, a real or a string holding a number; a value that is
// missing, not a number, not finite or not above zero gives the default of one day (a problem
// line says so, except when the key is simply absent). TavrelFirstCheckDelay is read the same
// way, but zero is allowed (the first check then starts at once) and a bad value gives its
// default of ten seconds. TavrelDownloadInBackground must be a boolean; any other value is a
// problem line and reads as false.
UpdateSettings read_update_settings(const char* info_plist_path);

// The interval a string names, as TavrelCheckInterval reads it; none when it names none.
std::optional<double> parse_interval_text(const std::string& text);

}  // namespace tavrel::update
