// Whether an update can be trusted: the checks that stand between a fetched feed or a
// downloaded archive and anything being installed, and the record of what this installation has
// accepted. tavrel-pack builds feeds that pass these checks; the update framework runs them.
// Pure apart from the trust record's file; no platform services, no logging, no network.
//
// A signed feed (appcast.xml) ends with one line, exactly
//     <!-- tavrel-feed-signature: BASE64 -->\n
// where BASE64 is the Ed25519 signature, by the feed's current key, of every byte before that
// line. Its channel carries <tavrel:bundleIdentifier>, <tavrel:sequence> (decimal; grows with
// every publish or rotation), <tavrel:expires> (UTC, "2027-01-17T18:00:00Z") and zero or more
// <tavrel:keyRotation publicKey="NEW" signature="SIG"/> in the order they happened, SIG being
// the previous key's signature of NEW's 32 bytes. The chain starts at the key the first bundles
// shipped with (which the feed does not name); the current key is the last rotation's key, or
// that first key when there is no rotation.
//
// A client trusts one key: the one in its trust record, else the bundle's TavrelPublicKey. It
// finds that key in the chain (the last rotation whose key it is; when none is, it is taken as
// the first key), checks every later rotation with the key before it, and requires the feed
// and every archive to be signed by the chain's last key. So a client that has accepted a
// rotation no longer accepts a chain that the old key alone could make. Because archives are
// checked against the current key, a rotation must sign the feed's archives again with the new
// key (tavrel-pack rotate-key does); otherwise the newest release could not be installed from
// the moment the publisher moved to a new key.
#pragma once

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "update_format/appcast.h"
#include "update_format/keys.h"

namespace tavrel::trust {

// The feed signature line, before and after its base64.
inline constexpr std::string_view feed_signature_prefix = "<!-- tavrel-feed-signature: ";
inline constexpr std::string_view feed_signature_suffix = " -->\n";

// A feed file cut at its signature line: `body` is what the signature covers (a view into the
// file given).
struct SignedFeed {
    std::string_view body;
    Signature signature{};
};

// Cuts a feed file at its last line; none (and `error` says why) when the file does not end
// with a well-formed signature line.
std::optional<SignedFeed> split_signed_feed(std::string_view file, std::string& error);

// The signature line that follows `body` to make a signed feed file. `body` must end with a
// line feed.
std::string feed_signature_line(const Signature& signature);

// A feed whose signature and key chain have been checked, from a client's trusted key.
struct FeedSignatureCheck {
    bool valid = false;
    std::string error;                // one sentence, when not valid (English, for the log)
    messages::Message reason;         // the same as the catalogue's row, for the user's reading
    update::Appcast appcast;          // parsed from the signed bytes only
    PublicKey current_key{};          // the chain's last key, which signed the feed
    std::vector<PublicKey> retired_keys;  // the keys the chain moved away from, from the trusted
                                          // key on, in order (empty when no rotation followed it)
    bool trusted_key_starts_chain = false;  // no rotation names the trusted key
    std::uint64_t sequence = 0;
    std::time_t expires = 0;
};

// Checks the signature line, the key chain from `trusted_key` and the feed signature, and parses
// the signed bytes (which must be a feed with a bundle identifier, a sequence and an expiry).
// Nothing about time, identifier or earlier sequences is judged here.
FeedSignatureCheck check_feed_signature(std::string_view file, const PublicKey& trusted_key);

// What an installation knows when it judges a feed.
struct FeedExpectation {
    std::string bundle_identifier;       // CFBundleIdentifier of the running bundle
    PublicKey trusted_key{};             // the trust record's key, else the bundle's
    std::uint64_t highest_sequence = 0;  // the trust record's sequence, else 0
};

// check_feed_signature, then: the feed has not expired at `now`, names `bundle_identifier`, and
// its sequence is at least `highest_sequence` (equal is the same feed fetched again; lower is a
// replay of an older feed). `valid` is true only when every check passed.
FeedSignatureCheck verify_feed(std::string_view file, const FeedExpectation& expectation,
                               std::time_t now);

// Checks a downloaded archive against its enclosure, in this order: its length equals the
// declared length, its SHA-256 equals tavrel:sha256, and tavrel:edSignature is a valid
// signature of its bytes by `key` (the current key of the verified feed it came from). Reads
// the file through a read-only mapping; the file must not change while this runs.
struct Verdict {
    bool ok = false;
    std::string error;  // one sentence, when not ok
};
Verdict verify_archive(const std::filesystem::path& file, const update::Enclosure& enclosure,
                       const PublicKey& key);
Verdict verify_archive_bytes(std::span<const unsigned char> archive,
                             const update::Enclosure& enclosure, const PublicKey& key);

// What an installation has accepted: the key it trusts from now on and the highest sequence,
// and where that trust came from: the bundle key the record was seeded from and every key a
// rotation took it away from. A record written before records kept their history has none
// (`origin` empty); so has one whose history was left behind by an older copy that rotated it.
struct TrustRecord {
    PublicKey key{};
    std::uint64_t sequence = 0;
    std::optional<PublicKey> origin{};
    std::vector<PublicKey> retired{};  // in the order they were retired
};

// How a bundle's key stands to the trust record.
enum class KeyStanding {
    current,          // the record's key
    retired,          // the key it was seeded from, or one a rotation retired
    history_unknown,  // another key, and the record knows no history: counted as retired
    new_root,         // a key the record has never seen: a copy installed afresh
};
KeyStanding key_standing(const TrustRecord& record, const PublicKey& bundle_key);

// ${XDG_STATE_HOME:-$HOME/.local/state}/tavrel/<identifier>/trust, with the environment's
// values; none (and `error` says why) when neither is usable or the identifier could name
// another place (empty, "/", a leading ".", characters outside letters, digits, "._-").
std::optional<std::filesystem::path> trust_record_path(std::string_view bundle_identifier,
                                                       std::string& error);
std::optional<std::filesystem::path> trust_record_path(std::string_view bundle_identifier,
                                                       const char* xdg_state_home,
                                                       const char* home, std::string& error);

// Reads the trust record: the file at `path` ("key=BASE64" and "sequence=DECIMAL" lines, the
// form every version reads) and its history beside it (trust_history_path). A missing file is no
// record (nullopt, empty error); a file that exists but cannot be read or parsed is nullopt with
// `error` set. A history that is missing, damaged, or written for another key than the record's
// (an older copy moved the record on without it) leaves the record without history.
std::optional<TrustRecord> load_trust_record(const std::filesystem::path& path, std::string& error);

// The file beside the record at `record_path` that holds its history: "current=BASE64" (the
// record's key when it was written), "origin=BASE64", then one "retired=BASE64" line per key.
std::filesystem::path trust_history_path(const std::filesystem::path& record_path);

// Writes the history (when the record has one), then the record, each through a temporary file
// in the same directory and a rename, after fsync, creating the directories (mode 0700) as
// needed. A record never stands beside a history that lacks a key it retired: a failure between
// the two writes leaves a history for another key than the record's, which counts as none.
// False with `error` on failure; the previous record is then untouched.
bool store_trust_record(const std::filesystem::path& path, const TrustRecord& record,
                        std::string& error);

// One installation's judgement of a fetched feed: the record is read (else the bundle's key and
// sequence 0 are used), the feed verified, and on acceptance the record is updated to the
// feed's current key and sequence, with the keys the feed's rotations retired. A bundle key that
// the record has never seen (KeyStanding::new_root) is a trust root of its own: the feed is
// verified from it as from a first record, and the record seeded again from it once a feed is
// accepted. A record that cannot be written is a warning, not a refusal.
struct Installation {
    std::string bundle_identifier;
    PublicKey bundle_key{};          // TavrelPublicKey of the running bundle
    std::filesystem::path record_path;
};
struct FeedAcceptance {
    FeedSignatureCheck feed;     // feed.valid: accepted, and feed.current_key signs its archives
    std::string warning;         // a problem that did not stop the acceptance
    bool new_trust_root = false;  // accepted from a bundle key the record had never seen
};
FeedAcceptance accept_feed(std::string_view file, const Installation& installation,
                           std::time_t now);

// The RFC 3339 UTC text of a time ("2027-01-17T18:00:00Z"), and its reading; the reading takes
// exactly that form (a "Z" zone, no fraction) and none otherwise.
std::string utc_text(std::time_t time);
std::optional<std::time_t> parse_utc_text(std::string_view text);

// True when updates may travel over `url`: https, or http to a loopback host (127.0.0.0/8,
// [::1], localhost). Anything else lets a network path read or alter what is fetched.
bool is_secure_update_url(std::string_view url);

}  // namespace tavrel::trust
