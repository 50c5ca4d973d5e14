// What `show` tells of a bundle folder beside its launcher's block: who the application is
// (Info.plist), how it is updated (feed, key, framework) and what runtime it carries.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tools/pack/show.h"

namespace tavrel {

struct BundleIdentity {
    std::string name;
    std::string identifier;
    std::string version;         // CFBundleShortVersionString
    std::string bundle_version;  // CFBundleVersion, version.revision
    std::optional<std::string> revision;  // the block's -Dapp.revision=
    std::optional<std::string> feed_url;
    bool public_key = false;
    bool framework = false;
    std::filesystem::path launcher;  // relative to the bundle
    std::optional<std::filesystem::path> linked_runtime;  // the JDK a linked runtime points at
    std::optional<std::string> java_version;  // from the runtime's release file
    std::vector<std::string> modules;          // likewise
};

// Reads the bundle at `bundle` (the folder that holds Contents/) and the block of its launcher.
// Throws std::runtime_error with one line when it is no bundle: no Info.plist, an executable
// name that is no plain file name, or a launcher without a readable block.
BundleIdentity read_bundle_identity(const std::filesystem::path& bundle, BurnedBlock& block);

// The `KEY="value"` lines of a runtime's release file, for JAVA_VERSION and MODULES.
std::optional<std::string> release_value(const std::string& release_text, const std::string& key);

// Several lines, one fact each, before the block's own lines.
std::string describe_bundle(const BundleIdentity& identity);

// One JSON object on one line: the block's object (block_json) with the key "bundle" added,
// whose strings are text (UTF-8 decoded), unlike the block's bytes.
std::string bundle_json(const BundleIdentity& identity, const BurnedBlock& block);

}  // namespace tavrel
