// The bundle's Contents/Info.plist: the keys the launcher and the update framework read.
#pragma once

#include <cstdint>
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
};

// The property list as an XML document.
std::string info_plist_xml(const InfoPlist& values);

}  // namespace tavrel
