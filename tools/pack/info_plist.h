// The bundle's Contents/Info.plist: the keys the launcher and the update framework read.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace tavrel {

struct InfoPlist {
    std::string executable;     // CFBundleExecutable
    std::string identifier;     // CFBundleIdentifier
    std::string name;           // CFBundleName
    std::string bundle_version; // CFBundleVersion
    std::string short_version;  // CFBundleShortVersionString
    std::optional<std::string> feed_url;           // TavrelFeedURL
    std::optional<std::uint64_t> check_interval;   // TavrelCheckInterval, in seconds
    std::optional<std::string> public_key;         // TavrelPublicKey, base64 of the update key
    std::optional<std::uint64_t> first_check_delay;  // TavrelFirstCheckDelay, in seconds
    std::optional<std::string> icon_file;          // CFBundleIconFile, in Contents/Resources
    std::string startup_wm_class;  // TavrelStartupWMClass, the windows' X11 class
    std::optional<std::string> channels;           // TavrelChannels, comma-separated
    bool download_in_background = false;  // TavrelDownloadInBackground, written only when true
};

// The property list as an XML document.
std::string info_plist_xml(const InfoPlist& values);

// The string values above from a bundle's Info.plist (XML or binary); a missing or non-string
// value reads as empty (or none). Throws std::runtime_error naming the file when it is no
// property list.
InfoPlist read_info_plist(const std::filesystem::path& path);

}  // namespace tavrel
