// The update feed ("appcast"): an RSS 2.0 document whose items are published versions. The
// parse is pure (no I/O), so that workers run it and tests drive it with literal documents.
//
// Format (framework/appcast-example.xml is a complete example):
//   <rss version="2.0" xmlns:tavrel="https://quenmar.dev/tavrel/appcast">
//     <channel>
//       <title>Sample</title>                           optional
//       <tavrel:bundleIdentifier>org.example.sample</..>  what trust.h checks: the bundle
//       <tavrel:sequence>12</tavrel:sequence>           identifier, a number that grows with
//       <tavrel:expires>2027-01-17T18:00:00Z</..>       every publish, the expiry (UTC) and
//       <tavrel:signed>2026-12-18T18:00:00Z</..>        (when the feed was signed; optional)
//       <tavrel:keyRotation publicKey="..."             the key rotations, in order; read
//                           signature="..."/>           here as published, checked there
//       <item>                                          one per published version
//         <title>Version 2.1</title>                    optional
//         <tavrel:version>217</tavrel:version>          the build version, compared with the
//                                                       bundle's CFBundleVersion; required
//                                                       here or on the enclosure
//         <tavrel:shortVersionString>2.1</...>          the version shown to the user;
//                                                       optional (then the version is shown)
//         <tavrel:releaseNotes>...</...>                optional, plain text or HTML; when
//         <description>...</description>                absent the description is used
//         <tavrel:channel>beta</tavrel:channel>          optional; none: the default channel
//         <tavrel:critical/>                             optional: an important update
//         <tavrel:rollout start="..." days="7"/>        optional: a staged rollout (rollout.h)
//         <enclosure url="https://..." length="123"     the download; optional
//                    type="application/gzip"
//                    tavrel:sha256="..."             lowercase hex of the archive's SHA-256
//                    tavrel:edSignature="..."        base64 Ed25519 signature of the archive
//                    tavrel:unpackedSize="456"       the bytes of file content it expands to;
//                                                    absent in feeds published before it was
//                    tavrel:version="217"                the version may stand here instead
//                    tavrel:shortVersionString="2.1"/>
//         <tavrel:manifest url="https://..."         the version's manifest (bundle_manifest.h),
//                          length="4567"              whose digest the signed feed thus
//                          sha256="..."/>             vouches for; optional
//       </item>
//     </channel>
//   </rss>
// The prefix is free: any prefix bound to the namespace URI above serves, on the element or any
// ancestor (a default namespace too). An element's own version wins over the enclosure's.
// Items without a version are ignored, with a warning. A document whose type declaration
// defines entities is refused: they are never expanded.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "messages/messages.h"

namespace tavrel::update {

inline constexpr const char* appcast_namespace_uri = "https://quenmar.dev/tavrel/appcast";

// The largest feed a client reads. Real feeds are well below a megabyte; a body much larger is
// no feed, and parsing it would cost the application many times its size in memory.
inline constexpr std::size_t appcast_max_bytes = 16u * 1024u * 1024u;

struct Enclosure {
    std::string url;
    std::optional<std::uint64_t> length;
    std::string type;
    std::string sha256;        // as published; checked by trust.h before anything is installed
    std::string ed_signature;  // base64, as published
    // The bytes of file content the archive expands to; none when the feed does not say, and
    // zero when it says something that is no number (then no content may be unpacked).
    std::optional<std::uint64_t> unpacked_size;
};

// One <tavrel:keyRotation>: a new key and the previous key's signature over its 32 bytes.
struct KeyRotationEntry {
    std::string public_key;  // base64, as published
    std::string signature;   // base64, as published
};

// <tavrel:manifest>: where the version's manifest is, and its length and digest as published.
struct ManifestReference {
    std::string url;
    std::optional<std::uint64_t> length;
    std::string sha256;
};

struct AppcastItem {
    std::string title;
    std::string version;
    std::string short_version;  // the version when the item names no short version
    std::string release_notes;  // as published: plain text or HTML; those without xml:lang
    // Notes with an xml:lang, in document order: (language tag, notes).
    std::vector<std::pair<std::string, std::string>> localized_notes;
    std::optional<Enclosure> enclosure;
    std::optional<ManifestReference> manifest;
    // Marks of the publisher, covered by the feed's signature like every other byte; see
    // rollout.h for what they mean.
    std::string channel;  // <tavrel:channel>: empty for the default channel
    bool critical = false;  // <tavrel:critical/>: skips the rollout, and the offer says so
    bool has_rollout = false;  // <tavrel:rollout start="RFC 3339" days="N" [paused="RFC 3339"]/>
    std::string rollout_start;
    std::string rollout_days;
    std::string rollout_paused;
};

struct Appcast {
    std::string title;
    // The channel's trust elements as published (empty when absent); trust.h reads them.
    std::string bundle_identifier;
    std::string sequence;
    std::string expires;
    std::string signed_at;  // <tavrel:signed>, RFC 3339: when the feed was signed
    std::vector<KeyRotationEntry> key_rotations;  // in document order
    std::vector<AppcastItem> items;     // in document order
    std::vector<std::string> warnings;  // items that were ignored, and why
};

struct AppcastParse {
    std::optional<Appcast> appcast;  // set when the document is a feed
    std::string error;               // why it is not, when appcast is empty (English)
    messages::Message reason;        // the same as the catalogue's row, for the user's reading
};

AppcastParse parse_appcast(std::string_view document);

// The item with the newest version that is newer than `current_version`, by the default
// comparator; the first of equal ones. Null when no item is newer.
const AppcastItem* newest_item_newer_than(const Appcast& appcast, std::string_view current_version);
// The same among the items that `visible` accepts.
const AppcastItem* newest_item_newer_than(const Appcast& appcast, std::string_view current_version,
                                          const std::function<bool(const AppcastItem&)>& visible);

}  // namespace tavrel::update
