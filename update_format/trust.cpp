// The feed and archive checks of trust.h: the signature line, the key chain, expiry, identifier
// and sequence, the archive's length, digest and signature, and the update URL rule.
#include "update_format/trust.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <cstring>
#include <system_error>
#include <thread>
#include <utility>

namespace tavrel::trust {
namespace {

using messages::Text;

// A refusal in both forms: the English sentence that errors and logs carry, and its catalogue
// row, which the update framework shows in the user's language. The catalogue's English row
// reads as `english` (a test holds them together); the sentence is built here so that the
// packer, which checks feeds too, carries no catalogue.
void refuse(std::string& error, messages::Message& reason, std::string english, Text id,
            std::vector<std::string> arguments = {})
{
    error = std::move(english);
    reason = {id, std::move(arguments)};
}

std::optional<std::uint64_t> parse_sequence(std::string_view text)
{
    std::uint64_t value = 0;
    const char* end = text.data() + text.size();
    const auto [rest, error] = std::from_chars(text.data(), end, value);
    if (text.empty() || error != std::errc() || rest != end)
        return std::nullopt;
    return value;
}

// Where the chain leads from a trusted key: the key that signs the feed, the keys it moved away
// from on the way (the trusted key first, when any rotation follows it), and whether the trusted
// key is the one the chain starts from (no rotation names it).
struct ChainEnd {
    PublicKey current{};
    std::vector<PublicKey> retired;
    bool trusted_starts_chain = false;
};

// The chain's end when the client trusts `trusted`, or none with `error` set.
std::optional<ChainEnd> chain_end(const std::vector<update::KeyRotationEntry>& rotations,
                                  const PublicKey& trusted, std::string& error,
                                  messages::Message& reason)
{
    std::vector<std::pair<PublicKey, Signature>> chain;
    for (std::size_t i = 0; i < rotations.size(); ++i) {
        std::optional<PublicKey> key = public_key_from_base64(rotations[i].public_key);
        std::optional<Signature> signature = signature_from_base64(rotations[i].signature);
        if (!key || !signature) {
            refuse(error, reason,
                   "key rotation " + std::to_string(i + 1) +
                       " of the update feed is not a base64 key and signature.",
                   Text::feed_rotation_not_base64, {std::to_string(i + 1)});
            return std::nullopt;
        }
        chain.emplace_back(*key, *signature);
    }
    // Start after the last rotation to the trusted key; when there is none, the trusted key is
    // the one the chain starts from.
    std::size_t next = 0;
    for (std::size_t i = chain.size(); i > 0; --i) {
        if (chain[i - 1].first == trusted) {
            next = i;
            break;
        }
    }
    ChainEnd end{trusted, {}, next == 0};
    for (std::size_t i = next; i < chain.size(); ++i) {
        if (!signature_is_valid(end.current, chain[i].first, chain[i].second)) {
            refuse(error, reason,
                   "key rotation " + std::to_string(i + 1) +
                       " of the update feed is not signed by a key this installation trusts.",
                   Text::feed_rotation_not_trusted, {std::to_string(i + 1)});
            return std::nullopt;
        }
        end.retired.push_back(end.current);
        end.current = chain[i].first;
    }
    return end;
}

// A read-only mapping of a whole file, unmapped and closed when it goes away.
class MappedFile {
public:
    explicit MappedFile(const std::filesystem::path& path)
    {
        fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        struct stat status {};
        if (fd_ < 0 || ::fstat(fd_, &status) != 0) {
            error_ = std::strerror(errno);
            return;
        }
        if (!S_ISREG(status.st_mode)) {
            error_ = "not a regular file";
            return;
        }
        size_ = static_cast<std::size_t>(status.st_size);
        if (size_ == 0) {
            return;
        }
        void* address = ::mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fd_, 0);
        if (address == MAP_FAILED) {
            error_ = std::strerror(errno);
            size_ = 0;
            return;
        }
        data_ = static_cast<const unsigned char*>(address);
    }
    ~MappedFile()
    {
        if (data_)
            ::munmap(const_cast<unsigned char*>(data_), size_);
        if (fd_ >= 0)
            ::close(fd_);
    }
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;

    const std::string& error() const { return error_; }
    std::span<const unsigned char> bytes() const { return {data_, size_}; }

private:
    int fd_ = -1;
    const unsigned char* data_ = nullptr;
    std::size_t size_ = 0;
    std::string error_;
};

bool is_loopback_host(std::string host)
{
    for (char& c : host)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    if (host == "localhost")
        return true;
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
        in6_addr address{};
        return ::inet_pton(AF_INET6, host.substr(1, host.size() - 2).c_str(), &address) == 1 &&
               IN6_IS_ADDR_LOOPBACK(&address);
    }
    in_addr address{};
    return ::inet_pton(AF_INET, host.c_str(), &address) == 1 &&
           (ntohl(address.s_addr) >> 24) == 127;
}

// split_signed_feed, with the refusal's row.
std::optional<SignedFeed> split(std::string_view file, std::string& error, messages::Message& reason)
{
    if (!file.ends_with('\n')) {
        refuse(error, reason, "The update feed carries no signature line.", Text::feed_no_signature_line);
        return std::nullopt;
    }
    const std::size_t previous_end = file.rfind('\n', file.size() - 2);
    const std::size_t start = previous_end == std::string_view::npos ? 0 : previous_end + 1;
    std::string_view line = file.substr(start);
    if (!line.starts_with(feed_signature_prefix) || !line.ends_with(feed_signature_suffix)) {
        refuse(error, reason, "The update feed carries no signature line.", Text::feed_no_signature_line);
        return std::nullopt;
    }
    line.remove_prefix(feed_signature_prefix.size());
    line.remove_suffix(feed_signature_suffix.size());
    std::optional<Signature> signature = signature_from_base64(line);
    if (!signature) {
        refuse(error, reason, "The update feed's signature line holds no base64 signature.",
               Text::feed_signature_not_base64);
        return std::nullopt;
    }
    return SignedFeed{file.substr(0, start), *signature};
}

}  // namespace

std::optional<SignedFeed> split_signed_feed(std::string_view file, std::string& error)
{
    messages::Message reason;
    return split(file, error, reason);
}

std::string feed_signature_line(const Signature& signature)
{
    return std::string(feed_signature_prefix) + base64_text(signature) +
           std::string(feed_signature_suffix);
}

FeedSignatureCheck check_feed_signature(std::string_view file, const PublicKey& trusted_key)
{
    FeedSignatureCheck check;
    std::optional<SignedFeed> signed_feed = split(file, check.error, check.reason);
    if (!signed_feed)
        return check;
    // The chain is read from the signed bytes before the signature is known to be good: only
    // keys that this installation's trusted key vouches for are ever used.
    update::AppcastParse parsed = update::parse_appcast(signed_feed->body);
    if (!parsed.appcast) {
        check.error = std::move(parsed.error);
        check.reason = std::move(parsed.reason);
        return check;
    }
    std::optional<ChainEnd> chain = chain_end(parsed.appcast->key_rotations, trusted_key, check.error, check.reason);
    if (!chain)
        return check;
    if (!signature_is_valid(chain->current, bytes_of(signed_feed->body), signed_feed->signature)) {
        refuse(check.error, check.reason, "The update feed is not signed by a key this installation trusts.",
               Text::feed_not_signed_by_trusted_key);
        return check;
    }
    const update::Appcast& appcast = *parsed.appcast;
    std::optional<std::uint64_t> sequence = parse_sequence(appcast.sequence);
    std::optional<std::time_t> expires = parse_utc_text(appcast.expires);
    if (appcast.bundle_identifier.empty()) {
        refuse(check.error, check.reason, "The update feed names no bundle identifier.",
               Text::feed_no_bundle_identifier);
    } else if (!sequence) {
        refuse(check.error, check.reason, "The update feed has no valid sequence number.",
               Text::feed_no_sequence);
    } else if (!expires) {
        refuse(check.error, check.reason, "The update feed has no valid expiry time.", Text::feed_no_expiry);
    } else {
        check.valid = true;
        check.appcast = std::move(*parsed.appcast);
        check.current_key = chain->current;
        check.retired_keys = std::move(chain->retired);
        check.trusted_key_starts_chain = chain->trusted_starts_chain;
        check.sequence = *sequence;
        check.expires = *expires;
    }
    return check;
}

FeedSignatureCheck verify_feed(std::string_view file, const FeedExpectation& expectation,
                               std::time_t now)
{
    FeedSignatureCheck check = check_feed_signature(file, expectation.trusted_key);
    if (!check.valid)
        return check;
    check.valid = false;
    if (check.expires <= now) {
        refuse(check.error, check.reason,
               "The update feed expired at " + utc_text(check.expires) + "; its publisher has not renewed it.",
               Text::feed_expired, {utc_text(check.expires)});
    } else if (check.appcast.bundle_identifier != expectation.bundle_identifier) {
        refuse(check.error, check.reason,
               "The update feed is for " + check.appcast.bundle_identifier +
                   ", not for this application (" + expectation.bundle_identifier + ").",
               Text::feed_for_other_application,
               {check.appcast.bundle_identifier, expectation.bundle_identifier});
    } else if (check.sequence < expectation.highest_sequence) {
        refuse(check.error, check.reason,
               "The update feed is older than one this installation has accepted (sequence " +
                   std::to_string(check.sequence) + " after " +
                   std::to_string(expectation.highest_sequence) + "); it may be a replay.",
               Text::feed_older_than_accepted,
               {std::to_string(check.sequence), std::to_string(expectation.highest_sequence)});
    } else {
        check.valid = true;
    }
    return check;
}

Verdict verify_archive_bytes(std::span<const unsigned char> archive,
                             const update::Enclosure& enclosure, const PublicKey& key)
{
    if (!enclosure.length)
        return {false, "The update's enclosure declares no length."};
    if (archive.size() != *enclosure.length)
        return {false, "The downloaded update has " + std::to_string(archive.size()) +
                           " bytes, not the " + std::to_string(*enclosure.length) +
                           " that the feed declares."};
    // The digest and the signature each read the whole archive; they are computed at the same
    // time, on this thread and one more, and judged in this order once both are done.
    const std::optional<Signature> signature = signature_from_base64(enclosure.ed_signature);
    bool signed_by_key = false;
    std::string digest;
    {
        std::jthread signature_check;
        if (signature) {
            try {
                signature_check = std::jthread(
                    [&] { signed_by_key = signature_is_valid(key, archive, *signature); });
            } catch (const std::system_error&) {
                // No second thread: the signature is checked here after the digest.
            }
        }
        digest = sha256_hex(archive);
        if (signature && !signature_check.joinable())
            signed_by_key = signature_is_valid(key, archive, *signature);
    }
    if (digest != enclosure.sha256)
        return {false, "The downloaded update's SHA-256 digest differs from the feed's."};
    if (!signature)
        return {false, "The update's enclosure carries no base64 signature."};
    if (!signed_by_key)
        return {false, "The downloaded update is not signed by the feed's key."};
    return {true, {}};
}

Verdict verify_archive(const std::filesystem::path& file, const update::Enclosure& enclosure,
                       const PublicKey& key)
{
    MappedFile mapped(file);
    if (!mapped.error().empty())
        return {false, "The downloaded update " + file.string() + " cannot be read: " +
                           mapped.error() + "."};
    return verify_archive_bytes(mapped.bytes(), enclosure, key);
}

std::string utc_text(std::time_t time)
{
    std::tm fields{};
    ::gmtime_r(&time, &fields);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &fields);
    return text;
}

std::optional<std::time_t> parse_utc_text(std::string_view text)
{
    // YYYY-MM-DDTHH:MM:SSZ
    constexpr std::string_view shape = "dddd-dd-ddTdd:dd:ddZ";
    if (text.size() != shape.size())
        return std::nullopt;
    for (std::size_t i = 0; i < shape.size(); ++i) {
        const bool digit = text[i] >= '0' && text[i] <= '9';
        if (shape[i] == 'd' ? !digit : text[i] != shape[i])
            return std::nullopt;
    }
    auto number = [&](std::size_t at, std::size_t length) {
        int value = 0;
        for (std::size_t i = at; i < at + length; ++i)
            value = value * 10 + (text[i] - '0');
        return value;
    };
    std::tm fields{};
    fields.tm_year = number(0, 4) - 1900;
    fields.tm_mon = number(5, 2) - 1;
    fields.tm_mday = number(8, 2);
    fields.tm_hour = number(11, 2);
    fields.tm_min = number(14, 2);
    fields.tm_sec = number(17, 2);
    const std::tm asked = fields;
    const std::time_t time = ::timegm(&fields);
    // timegm normalises out-of-range fields (February 30th); such a text names no time.
    if (fields.tm_year != asked.tm_year || fields.tm_mon != asked.tm_mon ||
        fields.tm_mday != asked.tm_mday || fields.tm_hour != asked.tm_hour ||
        fields.tm_min != asked.tm_min || fields.tm_sec != asked.tm_sec)
        return std::nullopt;
    return time;
}

bool is_secure_update_url(std::string_view url)
{
    auto starts_with_scheme = [&](std::string_view scheme) {
        if (url.size() < scheme.size())
            return false;
        for (std::size_t i = 0; i < scheme.size(); ++i) {
            char c = url[i];
            if (c >= 'A' && c <= 'Z')
                c = static_cast<char>(c - 'A' + 'a');
            if (c != scheme[i])
                return false;
        }
        return true;
    };
    if (starts_with_scheme("https://"))
        return url.size() > 8;
    if (!starts_with_scheme("http://"))
        return false;
    std::string_view authority = url.substr(7);
    authority = authority.substr(0, authority.find_first_of("/?#"));
    // Parsers disagree about back slashes and blanks in an authority; such a URL is refused
    // rather than read one way here and another by the URL session.
    for (char c : authority)
        if (c == '\\' || static_cast<unsigned char>(c) <= 0x20 || static_cast<unsigned char>(c) >= 0x7f)
            return false;
    if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos)
        authority.remove_prefix(at + 1);
    std::string_view host = authority;
    if (host.starts_with('[')) {
        const std::size_t close = host.find(']');
        if (close == std::string_view::npos)
            return false;
        std::string_view rest = host.substr(close + 1);
        if (!rest.empty() && !rest.starts_with(':'))
            return false;
        host = host.substr(0, close + 1);
    } else {
        host = host.substr(0, host.find(':'));
    }
    return is_loopback_host(std::string(host));
}

}  // namespace tavrel::trust
