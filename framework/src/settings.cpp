// Reads the updater's settings from Info.plist with libplist (XML or binary). The framework reads
// the file itself because TavrelCheckInterval may be a number, not only a string.
#include "framework/src/settings.h"

#include <plist/plist.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <memory>

namespace tavrel::update {
namespace {

// An Info.plist is a few kilobytes; a larger file is not one.
constexpr std::size_t max_plist_bytes = 16u * 1024u * 1024u;

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
struct PlistFreer {
    void operator()(void* node) const { plist_free(static_cast<plist_t>(node)); }
};
using PlistRoot = std::unique_ptr<void, PlistFreer>;

std::optional<std::string> read_whole_file(const char* path)
{
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path, "rb"));
    if (!file) {
        return std::nullopt;
    }
    std::string content;
    char buffer[8192];
    while (const std::size_t count = std::fread(buffer, 1, sizeof buffer, file.get())) {
        content.append(buffer, count);
        if (content.size() > max_plist_bytes) {
            return std::nullopt;
        }
    }
    if (std::ferror(file.get())) {
        return std::nullopt;
    }
    return content;
}

std::optional<std::string> string_value(plist_t dict, const char* key)
{
    plist_t node = plist_dict_get_item(dict, key);
    if (!node || plist_get_node_type(node) != PLIST_STRING) {
        return std::nullopt;
    }
    const char* text = plist_get_string_ptr(node, nullptr);
    return text ? std::optional<std::string>(text) : std::nullopt;
}

// The interval the node names; none when it names none. libplist 2.2 keeps every integer as an
// unsigned 64-bit value, so a negative integer reads as a value above the signed range.
std::optional<double> interval_value(plist_t node)
{
    switch (plist_get_node_type(node)) {
    case PLIST_UINT: {
        std::uint64_t value = 0;
        plist_get_uint_val(node, &value);
        if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            return std::nullopt;
        }
        return static_cast<double>(value);
    }
    case PLIST_REAL: {
        double value = 0.0;
        plist_get_real_val(node, &value);
        return value;
    }
    case PLIST_STRING: {
        const char* text = plist_get_string_ptr(node, nullptr);
        return text ? parse_interval_text(text) : std::nullopt;
    }
    default:
        return std::nullopt;
    }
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
    UpdateSettings settings;
    settings.app_name = "the application";
    const std::string path = info_plist_path ? info_plist_path : "";
    const std::optional<std::string> content =
        path.empty() ? std::nullopt : read_whole_file(path.c_str());
    PlistRoot root;
    if (content && !content->empty()) {
        plist_t node = nullptr;
        plist_from_memory(content->data(), static_cast<std::uint32_t>(content->size()), &node);
        root.reset(node);
    }
    if (!root || plist_get_node_type(static_cast<plist_t>(root.get())) != PLIST_DICT) {
        settings.problems.push_back("tavrel-update: cannot read the Info.plist at \"" + path +
                                    "\"; no update checks will run.");
        return settings;
    }
    const auto dict = static_cast<plist_t>(root.get());

    settings.feed_url = string_value(dict, "TavrelFeedURL");
    if (settings.feed_url && settings.feed_url->empty()) {
        settings.feed_url.reset();
    }
    settings.bundle_version = string_value(dict, "CFBundleVersion");
    settings.bundle_identifier = string_value(dict, "CFBundleIdentifier").value_or("");
    settings.public_key = string_value(dict, "TavrelPublicKey");
    settings.display_version = string_value(dict, "CFBundleShortVersionString")
                                   .value_or(settings.bundle_version.value_or(""));
    if (auto name = string_value(dict, "CFBundleName"); name && !name->empty()) {
        settings.app_name = *name;
    } else if (auto executable = string_value(dict, "CFBundleExecutable");
               executable && !executable->empty()) {
        settings.app_name = *executable;
    }

    if (plist_t node = plist_dict_get_item(dict, "TavrelCheckInterval")) {
        const std::optional<double> interval = interval_value(node);
        if (interval && std::isfinite(*interval) && *interval > 0.0) {
            settings.check_interval = *interval;
        } else {
            settings.problems.push_back(
                "tavrel-update: TavrelCheckInterval in Info.plist is not a positive number of "
                "seconds; checking once a day.");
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
