// Test helpers: Info.plist files written from a list of entries, and the shared temporary
// directory.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "tests/support/temp_dir.h"

namespace tavrel::test {

// One entry of a plist dictionary: the key and its value written as plist XML
// (e.g. "<string>1.0</string>" or "<integer>3600</integer>").
using PlistEntry = std::pair<std::string, std::string>;

inline std::string plist_xml(const std::vector<PlistEntry>& entries)
{
    std::string xml =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
        "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
        "<plist version=\"1.0\"><dict>\n";
    for (const auto& [key, value] : entries) {
        xml += "<key>" + key + "</key>" + value + "\n";
    }
    return xml + "</dict></plist>\n";
}

inline std::string string_value(const std::string& text)
{
    return "<string>" + text + "</string>";
}

}  // namespace tavrel::test
