// Reads the updater's settings from Info.plist with the Info.plist reader (XML or binary). The
// framework reads the file itself because TavrelCheckInterval may be a number, not only a string.
#include "framework/src/settings.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <variant>

#include "framework/src/plist_library.h"
#include "info_plist/info_plist.h"
#include "info_plist/keys.h"

namespace tavrel::update {
namespace {

// The interval a value names; none when it names none. libplist keeps every integer as an
// unsigned 64-bit value, so a negative integer reads as a value above the signed range.
std::optional<double> interval_value(const info_plist::Value& value)
{
    if (const auto* integer = std::get_if<std::uint64_t>(&value)) {
        if (*integer > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            return std::nullopt;
        }
        return static_cast<double>(*integer);
    }
    if (const auto* real = std::get_if<double>(&value)) {
        return *real;
    }
    if (const auto* text = std::get_if<std::string>(&value)) {
        return parse_interval_text(*text);
    }
    return std::nullopt;
}

}  // namespace

std::optional<double> parse_interval_text(const std::string& text)
{
    // Read the same whatever the process's locale: the JVM sets the locale from the environment
    // while the controller may be reading its settings, and strtod would then refuse "1.5" (and
    // take "1,5") in every locale that writes a decimal comma. std::from_chars never looks at
    // the locale. Blanks may stand before the number, blanks and tabs after it; one "+" may
    // lead, as strtod allowed.
    const char* position = text.data();
    const char* const end = text.data() + text.size();
    while (position != end && (*position == ' ' || (*position >= '\t' && *position <= '\r'))) {
        ++position;
    }
    if (position != end && *position == '+') {
        ++position;
        if (position != end && *position == '-') {
            return std::nullopt;
        }
    }
    double value = 0.0;
    const auto [number_end, error] = std::from_chars(position, end, value);
    if (error != std::errc()) {
        return std::nullopt;
    }
    position = number_end;
    while (position != end && (*position == ' ' || *position == '\t')) {
        ++position;
    }
    if (position != end) {
        return std::nullopt;
    }
    return value;
}

UpdateSettings read_update_settings(const char* info_plist_path)
{
    using namespace info_plist;
    UpdateSettings settings;
    settings.app_name = "the application";
    const std::string path = info_plist_path ? info_plist_path : "";
    const ReadResult info =
        path.empty() ? ReadResult{std::nullopt, "has no path"} : read_file(path, plist_library);
    if (!info.plist) {
        settings.problems.push_back("tavrel-update: the Info.plist at \"" + path +
                                    "\" was not read: it " + info.problem +
                                    "; no update checks will run.");
        return settings;
    }
    const InfoPlist& values = *info.plist;

    settings.feed_url = string_value(values, feed_url_key);
    if (settings.feed_url && settings.feed_url->empty()) {
        settings.feed_url.reset();
    }
    settings.bundle_version = string_value(values, bundle_version_key);
    settings.bundle_identifier = string_value(values, identifier_key).value_or("");
    settings.public_key = string_value(values, public_key_key);
    settings.channels = string_value(values, channels_key).value_or("");
    settings.executable = string_value(values, executable_key);
    settings.display_version = string_value(values, short_version_key)
                                   .value_or(settings.bundle_version.value_or(""));
    if (auto name = string_value(values, name_key); name && !name->empty()) {
        settings.app_name = *name;
    } else if (settings.executable && !settings.executable->empty()) {
        settings.app_name = *settings.executable;
    }

    if (const Value* value = find(values, check_interval_key)) {
        const std::optional<double> interval = interval_value(*value);
        if (interval && std::isfinite(*interval) && *interval > 0.0) {
            settings.check_interval = *interval;
        } else {
            settings.problems.push_back(
                "tavrel-update: TavrelCheckInterval in Info.plist is not a positive number of "
                "seconds; checking once a day.");
        }
    }
    if (const Value* value = find(values, first_check_delay_key)) {
        const std::optional<double> delay = interval_value(*value);
        if (delay && std::isfinite(*delay) && *delay >= 0.0) {
            settings.first_check_delay = *delay;
        } else {
            settings.problems.push_back(
                "tavrel-update: TavrelFirstCheckDelay in Info.plist is not a number of seconds "
                "of zero or more; the first check waits ten seconds.");
        }
    }
    if (const Value* value = find(values, download_in_background_key)) {
        if (const auto* flag = std::get_if<bool>(value)) {
            settings.download_in_background = *flag;
        } else {
            settings.problems.push_back(
                "tavrel-update: TavrelDownloadInBackground in Info.plist is not true or false; "
                "updates are downloaded when Install is chosen.");
        }
    }
    if (!settings.feed_url) {
        settings.problems.push_back(
            "tavrel-update: no TavrelFeedURL in Info.plist; no update checks will run.");
    }
    if (!settings.bundle_version) {
        settings.problems.push_back(
            "tavrel-update: no CFBundleVersion in Info.plist; updates cannot be compared.");
    }
    return settings;
}

}  // namespace tavrel::update
