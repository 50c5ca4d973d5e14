// The text of a signed update feed as `tavrel-pack publish` and `rotate-key` write it: the
// channel with its trust elements, the new item first and the earlier items as they were, and
// the signature line (the formats are in update_format/appcast.h and update_format/trust.h).
#pragma once

#include <cstdint>
#include <ctime>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "update_format/appcast.h"
#include "update_format/keys.h"

namespace tavrel {

// One published version, as its <item> says.
struct FeedItem {
    std::string version;        // CFBundleVersion
    std::string short_version;  // CFBundleShortVersionString
    std::optional<std::string> release_notes;
    std::time_t published = 0;
    std::string url;            // absolute
    std::uint64_t length = 0;
    std::uint64_t unpacked_size = 0;  // the bytes of file content the archive expands to
    std::string sha256;         // lowercase hex
    std::string signature;      // base64
    std::optional<update::ManifestReference> manifest;
    std::string channel;        // empty: the default channel
    bool critical = false;
    std::optional<double> rollout_days;  // a staged rollout from `published` over these days
};

// The channel's trust elements.
struct FeedChannel {
    std::string title;               // used only for a new feed
    std::string bundle_identifier;
    std::uint64_t sequence = 0;
    std::time_t expires = 0;
    std::time_t signed_at = 0;  // now, when the feed is signed; 0 writes no <tavrel:signed>
    std::vector<update::KeyRotationEntry> key_rotations;  // all of them, in order
};

// What `tavrel-pack rollout` does to one item's staged rollout.
enum class RolloutChange { pause, resume, complete };

// `body` with the rollout of the item of `version` changed at time `now`: pause records when
// it stopped, resume moves its start on by the time it was paused, complete removes it (every
// installation sees the item). Throws std::runtime_error when the feed has no such item, the
// item has no rollout, or the change does not fit its state (resume of a running rollout).
std::string with_rollout_changed(std::string_view body, const std::string& version,
                                 RolloutChange change, std::time_t now);

// New archive signatures of earlier items, by enclosure URL (after a key rotation).
using ArchiveSignatures = std::map<std::string, std::string>;

// The feed's signed bytes: `previous_body` (the signed bytes of the feed it replaces, when
// there is one) with its channel's trust elements replaced by `channel`'s and `item`, when
// given, before its first item. Its other channel elements and its items are kept as they
// were, except for the archive signatures that `resigned` replaces. Throws
// std::runtime_error when `previous_body` is not a feed this tool can extend.
std::string feed_body(const std::optional<std::string_view>& previous_body,
                      const FeedChannel& channel, const std::optional<FeedItem>& item,
                      const ArchiveSignatures& resigned = {});

// The whole feed file: `body` and its signature line by `key`.
std::string signed_feed_file(const std::string& body, const trust::SecretKey& key);

// RFC 822 date of an item's <pubDate>: "Mon, 02 Jun 2025 10:00:00 +0000".
std::string rfc822_date(std::time_t time);

}  // namespace tavrel
