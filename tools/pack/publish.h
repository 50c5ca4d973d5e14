// `tavrel-pack publish`, `renew` and `rotate-key`: the publisher's side of signed updates.
// The site directory is the folder that the bundle's feed URL names; publishing writes into it
// the bundle's archive, appcast.xml (signed) and metadata.properties, each to a temporary name
// first and then renamed, so that a reader sees the old files or the new ones, never half.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "tools/pack/feed_writer.h"

namespace tavrel {

// The days a feed stays valid unless --feed-valid-days says otherwise, and the most it may ask.
inline constexpr std::uint64_t default_feed_valid_days = 30;
inline constexpr std::uint64_t longest_feed_valid_days = 3650;

struct PublishSettings {
    std::filesystem::path bundle;
    std::filesystem::path site;
    std::filesystem::path key;  // the secret key file
    std::optional<std::filesystem::path> notes;
    std::uint64_t feed_valid_days = default_feed_valid_days;
    // The earlier versions (newest first) whose files deltas are made from.
    std::size_t delta_versions = 3;
    std::string channel;                       // --channel: empty for the default channel
    bool critical = false;                     // --critical: skips any rollout
    std::optional<std::uint64_t> rollout_days;  // --rollout-days: a staged rollout over N days
};

// Publishes the bundle as the feed's newest version. Refuses, before writing anything, a
// bundle without a feed URL or public key, one whose launcher or links installations would
// refuse, a version not newer than the feed's newest, a
// bundle whose identifier differs from the feed's, a feed signed by another key, and a bundle
// whose key could not verify the feed it is published in. Prints what it wrote. Throws
// std::runtime_error with a message for the user.
void publish(const PublishSettings& settings);

struct RenewalSettings {
    std::filesystem::path site;
    std::filesystem::path key;  // the feed's current secret key file
    std::uint64_t feed_valid_days = default_feed_valid_days;
};

// Signs the site's feed again, as it is, with a later sequence and a new expiry, so that
// installations keep accepting it while no new version is published. Throws std::runtime_error.
void renew_feed(const RenewalSettings& settings);

struct RotationSettings {
    std::filesystem::path site;
    std::filesystem::path key;      // the feed's current secret key file
    std::filesystem::path new_key;  // the secret key file to move to (from generate-key)
    std::uint64_t feed_valid_days = default_feed_valid_days;
};

struct RolloutSettings {
    std::filesystem::path site;
    std::filesystem::path key;  // the feed's current secret key file
    std::string version;        // the item's version (CFBundleVersion)
    RolloutChange change = RolloutChange::pause;
    std::uint64_t feed_valid_days = default_feed_valid_days;
};

// Pauses, resumes or completes the staged rollout of one item and signs the feed again, so that
// installations follow at their next check. Throws std::runtime_error.
void change_rollout(const RolloutSettings& settings);

// Adds a rotation to the new key, signed by the current one, to the site's feed, and signs
// the feed with the new key. Prints what to do next. Throws std::runtime_error.
void rotate_key(const RotationSettings& settings);

}  // namespace tavrel
