// Publishing a bundle and rotating the feed's key. Everything is read and checked first; the
// archive is written under a temporary name and checked, then the new feed is built and read
// back as a client that has only the bundle's key would read it, and only then do the files
// take their names: the archive (never replacing a file), appcast.xml, metadata.properties.
#include "tools/pack/publish.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <functional>
#include <future>
#include <limits>
#include <stdexcept>
#include <string>

#include "install/channels.h"
#include "tools/installer/install_description.h"
#include "tools/pack/bundle_archive.h"
#include "tools/pack/feed_writer.h"
#include "tools/pack/file_io.h"
#include "tools/pack/info_plist.h"
#include "tools/pack/interruption.h"
#include "tools/pack/markdown.h"
#include "tools/pack/site_lock.h"
#include "tools/pack/site_parts.h"
#include "tools/pack/update_keys.h"
#include "update_format/bundle_manifest.h"
#include "update_format/elf_file.h"
#include "update_format/trust.h"
#include "update_format/version_compare.h"

namespace tavrel {
namespace {

namespace fs = std::filesystem;

// The name matters twice: it is the file read and written in the site, and feed_folder_url()
// demands that the bundle's feed URL end in it, so that installations fetch the file publish()
// writes.
constexpr const char* feed_name = "appcast.xml";
constexpr const char* metadata_name = "metadata.properties";

// The site's feed as it stands, checked to be signed through the publisher's key.
struct SiteFeed {
    std::string file;
    // The result of checking `file` against the publisher's key. It also holds the parsed appcast,
    // from which the callers take the items, the identifier, the sequence and the earlier key
    // rotations.
    trust::FeedSignatureCheck check;
    // The returned view is meant to point into `file`, so use it only while this SiteFeed lives
    // and `file` is unchanged. It is worked out again at each call because a view stored beside
    // the string could dangle once the struct is moved.
    std::string_view body() const
    {
        std::string ignored;
        return trust::split_signed_feed(file, ignored).value_or(trust::SignedFeed{}).body;
    }
};

// An empty result means the site has no feed yet: publish() then starts a new one, while
// renew_feed() and rotate_key() refuse. A feed that is present but fails a check throws, so it is
// never mistaken for a missing one and overwritten.
std::optional<SiteFeed> current_feed(const fs::path& site, const trust::PublicKey& key,
                                     const fs::path& key_file)
{
    const fs::path path = site / feed_name;
    std::error_code error;
    // symlink_status looks at the link itself, so a dangling link named appcast.xml counts as
    // present and does not pass for a first publish.
    if (!fs::exists(fs::symlink_status(path, error)))
        return std::nullopt;
    const std::vector<char> content = read_file(path);
    SiteFeed feed{std::string(content.begin(), content.end()), {}};
    feed.check = trust::check_feed_signature(feed.file, key);
    if (!feed.check.valid)
        throw std::runtime_error(path.string() + " cannot be extended with the key in " +
                                 key_file.string() + ": " + feed.check.error);
    // The check follows the feed's rotations from the given key to current_key. A key that was
    // rotated away from therefore still gives a valid result, and this comparison is what stops a
    // publisher from signing with it.
    if (feed.check.current_key != key)
        throw std::runtime_error(path.string() + " has been rotated to a later key than the one in " +
                                 key_file.string() + "; sign with the key it was rotated to");
    return feed;
}

// The sequence of the next feed: one more than the last, and never less than the time in
// seconds. So a site whose feed was lost and is published afresh still outgrows every sequence
// that installations have accepted, instead of being refused by all of them as a replay.
std::uint64_t next_sequence(const std::optional<SiteFeed>& previous)
{
    const auto now = static_cast<std::uint64_t>(std::time(nullptr));
    if (!previous)
        return now;
    // Adding one to the largest 64-bit value would wrap round to 0, below what installations have
    // already accepted.
    if (previous->check.sequence == std::numeric_limits<std::uint64_t>::max())
        throw std::runtime_error("the feed's sequence number cannot grow any further");
    // With a last sequence of 1000 and a clock at 1500 the result is 1500. With the clock at 1000,
    // as when publishing twice in one second, or set back to 900, it is 1001.
    return std::max(previous->check.sequence + 1, now);
}

std::time_t expiry(std::uint64_t valid_days)
{
    // The upper limit is tested before the multiplication below, on the unsigned value, so a huge
    // count is refused before it is converted to time_t. Zero days would give a feed that expires
    // as it is made.
    if (valid_days == 0 || valid_days > longest_feed_valid_days)
        throw std::runtime_error("--feed-valid-days must be from 1 to " +
                                 std::to_string(longest_feed_valid_days));
    // 86400 is the seconds in a day, so 30 days add 2592000 to the present time.
    return std::time(nullptr) + static_cast<std::time_t>(valid_days) * 86400;
}

// The feed URL's folder, with its final "/", from a URL that names appcast.xml.
std::string feed_folder_url(const std::string& feed_url)
{
    // The slash belongs to the ending, so a URL whose last segment is "myappcast.xml" is refused.
    // Otherwise the cut below would leave "my" at the end of the folder.
    const std::string ending = std::string("/") + feed_name;
    if (feed_url.find_first_of("?#") != std::string::npos || !feed_url.ends_with(ending))
        throw std::runtime_error("the bundle's feed URL " + feed_url + " does not name a file " +
                                 feed_name + " without query or fragment, which publish writes");
    // Cuts off the 11 characters of the file name but keeps the slash: "/app/appcast.xml" becomes
    // "/app/", and publish() appends the escaped archive name directly to it.
    return feed_url.substr(0, feed_url.size() - std::string_view(feed_name).size());
}

// A file name as a URL path segment: unreserved characters as they are, the rest %-escaped.
std::string url_segment(const std::string& name)
{
    std::string out;
    // The bytes are taken as unsigned, so one above 0x7F stays positive and prints as two hex
    // digits. A space becomes %20, and a two-byte UTF-8 letter C3 A9 becomes %C3%A9.
    for (unsigned char c : name) {
        const bool unreserved = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                                (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' ||
                                c == '~';
        if (unreserved) {
            out += static_cast<char>(c);
        } else {
            // Room for the percent sign, two hex digits and the terminating zero.
            char escaped[4];
            std::snprintf(escaped, sizeof escaped, "%%%02X", c);
            out += escaped;
        }
    }
    return out;
}

// The file name in the site of an archive that an enclosure URL names: its last path segment,
// %-escapes undone.
std::string archive_file_name(const std::string& url)
{
    // Without a slash, rfind gives npos, and npos + 1 wraps to 0, so the whole text is taken as
    // the segment.
    const std::string segment = url.substr(url.rfind('/') + 1);
    std::string name;
    for (std::size_t i = 0; i < segment.size(); ++i) {
        // An escape counts only when two hex digits follow within the segment. "a%20b" becomes "a
        // b", while a "%2" at the end or "%zz" is kept as it stands, so stoi never sees text it
        // cannot parse.
        if (segment[i] == '%' && i + 2 < segment.size() && std::isxdigit(static_cast<unsigned char>(segment[i + 1])) &&
            std::isxdigit(static_cast<unsigned char>(segment[i + 2]))) {
            name += static_cast<char>(std::stoi(segment.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            name += segment[i];
        }
    }
    return name;
}

// True when `text` is UTF-8 that XML 1.0 can carry: no control characters but tab, line feed
// and carriage return, no surrogates, no U+FFFE or U+FFFF.
bool is_xml_text(std::string_view text)
{
    for (std::size_t i = 0; i < text.size();) {
        const auto byte = static_cast<unsigned char>(text[i]);
        // The first byte tells the length of the sequence. 0 marks bytes that cannot begin one:
        // the continuation bytes 0x80 to 0xBF, and 0xC0 and 0xC1, which could only start overlong
        // forms.
        std::size_t length = byte < 0x80 ? 1 : byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC2 ? 2 : 0;
        // The length is compared with what is left of the text before the inner loop reads on, so
        // a sequence cut off at the end is refused and not read past.
        if (length == 0 || byte > 0xF4 || i + length > text.size())
            return false;
        // The mask keeps the payload bits of the first byte: 0x1F, 0x0F or 0x07 for lengths 2, 3
        // and 4. For E2 82 AC the code starts as 2, then becomes 0x82 and finally 0x20AC.
        std::uint32_t code = length == 1 ? byte : byte & (0x7F >> length);
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80)
                return false;
            code = (code << 6) | (next & 0x3F);
        }
        // The smallest code that needs each length, indexed by length. E0 80 80 decodes to 0,
        // which is below 0x800, so this overlong form is refused; F4 90 80 80 gives 0x110000 and
        // fails the upper bound.
        const std::uint32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
        if (code < smallest[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF) ||
            code == 0xFFFE || code == 0xFFFF ||
            (code < 0x20 && code != '\t' && code != '\n' && code != '\r'))
            return false;
        i += length;
    }
    return true;
}

std::string release_notes(const fs::path& path)
{
    const std::vector<char> content = read_file(path);
    std::string notes(content.begin(), content.end());
    if (!is_xml_text(notes))
        throw std::runtime_error("the notes file " + path.string() +
                                 " is not UTF-8 text (control characters other than tab and "
                                 "line breaks cannot stand in a feed)");
    // Markdown goes into the feed as the HTML that installations format.
    const std::string extension = path.extension().string();
    if (extension == ".md" || extension == ".markdown")
        return markdown_to_html(notes);
    return notes;
}

// A file of the site written in full under a temporary name beside its final one (with mode
// 0644), removed unless commit() gave it its name. So a failure or a stop signal at any step
// before the commits leaves the site as it was.
class StagedFile {
public:
    StagedFile(const fs::path& final_path, const std::function<void(int)>& write) : final_(final_path)
    {
        // The rename would put a regular file in place of a link (not the file it names), a
        // folder or a device: such a site is refused before anything takes its name.
        struct stat existing {};
        if (::lstat(final_path.c_str(), &existing) == 0 && !S_ISREG(existing.st_mode))
            throw std::runtime_error(final_path.string() + " exists and is not a regular file; "
                                     "tavrel-pack writes only regular files");
        path_ = (final_path.parent_path() / ("." + final_path.filename().string() + ".tmp-XXXXXX"))
                    .string();
        int fd = ::mkstemp(path_.data());
        if (fd < 0) {
            path_.clear();
            throw std::runtime_error("cannot create a file in " + final_path.parent_path().string() +
                                     ": " + system_error_text());
        }
        // A constructor that throws runs no destructor: the temporary file is removed here.
        try {
            write(fd);
            const bool written = ::fchmod(fd, 0644) == 0 && ::fsync(fd) == 0;
            const bool closed = ::close(fd) == 0;
            fd = -1;
            if (!written || !closed)
                throw std::runtime_error("cannot write " + path_ + ": " + system_error_text());
        } catch (...) {
            if (fd >= 0)
                ::close(fd);
            ::unlink(path_.c_str());
            throw;
        }
    }
    ~StagedFile()
    {
        if (!path_.empty())
            ::unlink(path_.c_str());
    }
    StagedFile(const StagedFile&) = delete;
    StagedFile& operator=(const StagedFile&) = delete;

    const std::string& path() const { return path_; }

    // Gives the file its name, replacing a file there only when `replace` says so.
    void commit(bool replace)
    {
        const int status = replace ? ::rename(path_.c_str(), final_.c_str())
                                   : ::renameat2(AT_FDCWD, path_.c_str(), AT_FDCWD, final_.c_str(),
                                                 RENAME_NOREPLACE);
        if (status != 0)
            throw std::runtime_error("cannot put " + final_.string() + " in place: " +
                                     system_error_text());
        path_.clear();
    }

private:
    fs::path final_;
    std::string path_;
};

void write_text_to(int fd, std::string_view text, const std::string& name)
{
    while (!text.empty()) {
        const ssize_t written = ::write(fd, text.data(), text.size());
        if (written < 0 && errno == EINTR)
            continue;
        if (written < 0)
            throw std::runtime_error("cannot write " + name + ": " + system_error_text());
        text.remove_prefix(static_cast<std::size_t>(written));
    }
}

StagedFile staged_text(const fs::path& path, const std::string& text)
{
    return StagedFile(path, [&](int fd) { write_text_to(fd, text, path.string()); });
}

// The bundle's launcher, checked as installations check an update before they install it: an
// executable file that CFBundleExecutable names, whose configuration area holds a block that
// the launcher's parser reads.
void check_launcher(const fs::path& bundle, const std::string& executable, const std::string& where)
{
    if (executable.empty() || executable == "." || executable == ".." ||
        executable.find('/') != std::string::npos)
        throw std::runtime_error("the bundle names no launcher (CFBundleExecutable" + where + ")");
    const fs::path launcher = bundle / "Contents" / "MacOS" / executable;
    struct stat status {};
    if (::lstat(launcher.c_str(), &status) != 0 || !S_ISREG(status.st_mode) ||
        (status.st_mode & S_IXUSR) == 0)
        throw std::runtime_error("the bundle's launcher " + launcher.string() + " is not an " +
                                 "executable file; installations would refuse this version");
    const std::vector<char> image = read_file(launcher);
    try {
        const std::size_t area = find_reserved_area(image);
        check_burned_block(image, area);
    } catch (const std::runtime_error& error) {
        throw std::runtime_error("the bundle's launcher " + launcher.string() + " carries no " +
                                 "launch configuration that installations can read (" +
                                 error.what() + "); pack the bundle again");
    }
}

// The bundle's Info.plist with every value that publishing needs.
InfoPlist published_values(const fs::path& bundle)
{
    std::error_code error;
    if (!fs::is_directory(bundle, error))
        throw std::runtime_error("the bundle " + bundle.string() + " is not a directory");
    InfoPlist values = read_info_plist(bundle / "Contents" / "Info.plist");
    const std::string where = " in " + (bundle / "Contents" / "Info.plist").string();
    if (values.identifier.empty())
        throw std::runtime_error("there is no CFBundleIdentifier" + where);
    if (values.bundle_version.find('.') == std::string::npos)
        throw std::runtime_error("the CFBundleVersion \"" + values.bundle_version + "\"" + where +
                                 " is not version.revision");
    // The version names the archive's file and stands in the feed, which clients read with
    // its blanks at either end trimmed away: the installed bundle would then not be the
    // offered version.
    const std::string& version = values.bundle_version;
    const bool blank_at_an_end = std::string_view(" \t\r\n").find(version.front()) != std::string_view::npos ||
                                 std::string_view(" \t\r\n").find(version.back()) != std::string_view::npos;
    const bool unnameable = std::any_of(version.begin(), version.end(), [](char c) {
        return c == '/' || static_cast<unsigned char>(c) < 0x20 || c == 0x7f;
    });
    if (blank_at_an_end || unnameable)
        throw std::runtime_error("the CFBundleVersion" + where + " holds a / or a control character, "
                                 "or begins or ends with a blank, which a version in the feed and "
                                 "its archive's file name cannot hold");
    if (!values.feed_url || values.feed_url->empty())
        throw std::runtime_error("the bundle has no update feed (TavrelFeedURL" + where +
                                 "); pack it with --feed-url");
    // The enclosures are the feed's folder; installations download only over these URLs.
    if (!trust::is_secure_update_url(*values.feed_url))
        throw std::runtime_error("the bundle's feed URL " + *values.feed_url + " is neither https nor "
                                 "http to this machine, and installations download updates from "
                                 "no other address, so none could install this version; pack it "
                                 "with an https --feed-url");
    if (!values.public_key)
        throw std::runtime_error("the bundle carries no update key (TavrelPublicKey" + where +
                                 "), so it could never install the updates published after it; "
                                 "pack it with --public-key");
    if (!trust::public_key_from_base64(*values.public_key))
        throw std::runtime_error("the TavrelPublicKey" + where + " is not a base64 public key");
    check_launcher(bundle, values.executable, where);
    if (values.short_version.empty())
        values.short_version = values.bundle_version;
    return values;
}

// Installations check every archive against the feed's current key, so a rotation signs
// again, with the new key, each archive of the site that its item's digest and signature still
// vouch for. One that is missing or does not match keeps its old signature, with a warning:
// installations that follow the rotation will refuse it.
ArchiveSignatures resigned_archives(const fs::path& site, const update::Appcast& feed,
                                    const trust::SecretKey& key, const trust::SecretKey& new_key)
{
    // Keyed by the enclosure URL exactly as the feed spells it. Archives that fail the checks get
    // no entry, and feed_body() receives this map to put the new signatures into the items.
    ArchiveSignatures resigned;
    for (const update::AppcastItem& item : feed.items) {
        if (!item.enclosure)
            continue;
        const fs::path path = site / archive_file_name(item.enclosure->url);
        std::error_code error;
        std::string problem;
        if (!fs::is_regular_file(path, error)) {
            problem = "is not in " + site.string();
        } else {
            const std::vector<char> bytes = read_file(path);
            const auto archive = trust::bytes_of(std::string_view(bytes.data(), bytes.size()));
            // The old key must vouch for the file before the new key signs it. Signing whatever
            // lies under the name would give a replaced or damaged archive a valid signature.
            const trust::Verdict verdict = trust::verify_archive_bytes(archive, *item.enclosure, key.public_key());
            if (verdict.ok)
                resigned[item.enclosure->url] = trust::base64_text(trust::sign(new_key, archive));
            else
                problem = "does not match its item (" + verdict.error + ")";
        }
        // A problem with one archive only warns and does not stop the rotation or the signing of
        // the others.
        if (!problem.empty())
            std::fprintf(stderr, "tavrel-pack: warning: %s %s; version %s keeps its old signature, "
                                 "which installations will refuse from now on\n",
                         path.c_str(), problem.c_str(), item.version.c_str());
    }
    return resigned;
}

// The manifests of the feed's `count` newest versions that have one, newest first.
std::vector<std::string> newest_manifests(const std::optional<SiteFeed>& previous, std::size_t count)
{
    if (!previous)
        return {};
    std::vector<const update::AppcastItem*> items;
    for (const update::AppcastItem& item : previous->check.appcast.items)
        if (item.manifest && update::is_sha256_hex(item.manifest->sha256))
            items.push_back(&item);
    std::stable_sort(items.begin(), items.end(), [](const auto* a, const auto* b) {
        return update::compare_versions(a->version, b->version) > 0;
    });
    std::vector<std::string> digests;
    for (std::size_t i = 0; i < items.size() && i < count; ++i)
        digests.push_back(items[i]->manifest->sha256);
    return digests;
}

void write_text(const fs::path& path, const std::string& text)
{
    write_file_atomically(path, text, 0644);
}

}  // namespace

void publish(const PublishSettings& settings)
{
    const InfoPlist bundle = published_values(settings.bundle);
    const fs::path& site = settings.site;
    const SiteLock lock(site, true);
    trust::SecretKey key;
    read_secret_key_file(settings.key, key);
    const std::optional<SiteFeed> previous = current_feed(site, key.public_key(), settings.key);
    if (previous) {
        const update::Appcast& feed = previous->check.appcast;
        if (feed.bundle_identifier != bundle.identifier)
            throw std::runtime_error("the bundle's identifier " + bundle.identifier +
                                     " differs from " + feed.bundle_identifier + ", the one of " +
                                     (site / feed_name).string());
        const update::AppcastItem* newest = nullptr;
        for (const update::AppcastItem& item : feed.items)
            if (!newest || update::compare_versions(item.version, newest->version) > 0)
                newest = &item;
        if (newest && update::compare_versions(bundle.bundle_version, newest->version) <= 0)
            throw std::runtime_error("version " + bundle.bundle_version + " is not newer than " +
                                     newest->version + ", already in " +
                                     (site / feed_name).string());
    }
    const std::uint64_t sequence = next_sequence(previous);
    const std::time_t expires = expiry(settings.feed_valid_days);
    const std::string folder_url = feed_folder_url(*bundle.feed_url);
    const std::string archive_name =
        file_name_from(bundle.name, bundle.executable) + "-" + bundle.bundle_version + ".tar.gz";
    const fs::path archive_path = site / archive_name;
    std::error_code error;
    if (fs::exists(fs::symlink_status(archive_path, error)))
        throw std::runtime_error(archive_path.string() + " exists, but the feed does not name it " +
                                 "(left by a publish that did not finish?); remove it and publish again");
    std::optional<std::string> notes;
    if (settings.notes)
        notes = release_notes(*settings.notes);

    // The parts are written while the archive is: each is a file of its own, named by its
    // digest, that no feed names until the feed below is in place.
    std::future<SiteParts> parts_written = std::async(std::launch::async, [&] {
        return write_site_parts(settings.bundle, site, newest_manifests(previous, settings.delta_versions));
    });
    std::optional<StagedFile> archive_staged;
    BundleArchiveSummary summary;
    try {
        archive_staged.emplace(archive_path,
                               [&](int fd) { summary = write_bundle_archive(settings.bundle, fd); });
    } catch (...) {
        parts_written.wait();
        throw;
    }
    StagedFile& archive = *archive_staged;
    SiteParts parts = parts_written.get();
    if (summary.shared_writable != 0)
        std::fprintf(stderr, "tavrel-pack: warning: %llu files and folders of %s are writable by "
                             "group or others; the archive gives them without that permission\n",
                     static_cast<unsigned long long>(summary.shared_writable),
                     settings.bundle.c_str());
    const std::vector<char> bytes = read_file(archive.path());
    const auto archive_bytes = trust::bytes_of(std::string_view(bytes.data(), bytes.size()));
    FeedItem item;
    item.version = bundle.bundle_version;
    item.short_version = bundle.short_version;
    item.release_notes = notes;
    item.published = std::time(nullptr);
    item.url = folder_url + url_segment(archive_name);
    item.length = bytes.size();
    item.unpacked_size = summary.unpacked_size;
    item.sha256 = trust::sha256_hex(archive_bytes);
    item.signature = trust::base64_text(trust::sign(key, archive_bytes));
    item.manifest = update::ManifestReference{folder_url + update::manifest_name(parts.manifest_sha256),
                                              parts.manifest.size(), parts.manifest_sha256};
    if (!settings.channel.empty() && settings.channel != install::default_channel) {
        if (!install::is_channel_name(settings.channel))
            throw std::runtime_error("--channel " + settings.channel + " is not a channel name (1 to "
                                     "64 of a-z, 0-9, '.', '_' and '-', starting with a letter or digit)");
        item.channel = settings.channel;
    }
    item.critical = settings.critical;
    if (settings.rollout_days && !settings.critical)
        item.rollout_days = static_cast<double>(*settings.rollout_days);

    FeedChannel channel;
    channel.title = bundle.name.empty() ? bundle.executable : bundle.name;
    channel.bundle_identifier = bundle.identifier;
    channel.sequence = sequence;
    channel.expires = expires;
    channel.signed_at = std::time(nullptr);
    if (previous)
        channel.key_rotations = previous->check.appcast.key_rotations;
    const std::string feed = signed_feed_file(
        feed_body(previous ? std::optional<std::string_view>(previous->body()) : std::nullopt,
                  channel, item),
        key);
    if (feed.size() > update::appcast_max_bytes)
        throw std::runtime_error("the new feed would hold " + std::to_string(feed.size()) +
                                 " bytes, more than the " + std::to_string(update::appcast_max_bytes) +
                                 " that clients read; shorten the release notes");

    // Read the feed as a fresh installation of this very bundle will, with only its own key.
    const trust::FeedSignatureCheck check = trust::verify_feed(
        feed, {bundle.identifier, *trust::public_key_from_base64(*bundle.public_key), 0},
        std::time(nullptr));
    if (!check.valid)
        throw std::runtime_error("installations of this bundle could not verify the feed it would "
                                 "be published in (" + check.error + "); pack it with "
                                 "--public-key of the key that signs the feed, " +
                                 public_key_file(settings.key).string());
    const trust::Verdict archive_check = trust::verify_archive_bytes(
        archive_bytes, check.appcast.items.front().enclosure.value_or(update::Enclosure{}),
        check.current_key);
    if (!archive_check.ok)
        throw std::runtime_error("the new archive does not verify: " + archive_check.error);

    const std::size_t dot = bundle.bundle_version.rfind('.');
    StagedFile feed_file = staged_text(site / feed_name, feed);
    StagedFile metadata_file = staged_text(
        site / metadata_name, "app.version=" + bundle.bundle_version.substr(0, dot) +
                                  "\napp.revision=" + bundle.bundle_version.substr(dot + 1) + "\n");

    // Everything is written; a stop signal from here on waits until the files have their
    // names, in the order a client reads them: the parts and the archive before the feed that
    // names them, the feed before the metadata that announces it.
    throw_if_interrupted();
    {
        const StopSignalsHeld held;
        commit_site_parts(parts);
        archive.commit(false);
        try {
            feed_file.commit(true);
        } catch (...) {
            // No feed names the archive: it goes, so that publishing again finds the site as
            // it was.
            ::unlink(archive_path.c_str());
            throw;
        }
        metadata_file.commit(true);
    }
    std::printf("Published %s %s into %s:\n", channel.title.c_str(), bundle.short_version.c_str(),
                site.c_str());
    std::printf("  %s (%zu bytes)\n", archive_name.c_str(), bytes.size());
    std::printf("  %s (%zu bytes); %llu new contents (%llu bytes) in blobs, %llu new deltas (%llu "
                "bytes) from %zu earlier versions in deltas\n",
                update::manifest_name(parts.manifest_sha256).c_str(), parts.manifest.size(),
                static_cast<unsigned long long>(parts.contents_written),
                static_cast<unsigned long long>(parts.content_bytes_written),
                static_cast<unsigned long long>(parts.deltas_written),
                static_cast<unsigned long long>(parts.delta_bytes_written), parts.delta_sources);
    std::printf("  %s (sequence %llu, valid until %s; publish again or renew it before then)\n",
                feed_name, static_cast<unsigned long long>(sequence), trust::utc_text(expires).c_str());
    std::printf("  %s\n", metadata_name);
    if (!item.channel.empty())
        std::printf("  in channel %s: only installations that opted into it see it\n", item.channel.c_str());
    if (item.rollout_days)
        std::printf("  as a staged rollout over %g days (tavrel-pack rollout --pause, --resume, "
                    "--complete)\n", *item.rollout_days);
    std::printf("After uploading %s, check the live site as installations will see it:\n"
                "  tavrel-pack verify --bundle %s\n",
                site.c_str(), settings.bundle.c_str());
}

void renew_feed(const RenewalSettings& settings)
{
    const fs::path& site = settings.site;
    const SiteLock lock(site);
    trust::SecretKey key;
    read_secret_key_file(settings.key, key);
    const std::optional<SiteFeed> previous = current_feed(site, key.public_key(), settings.key);
    if (!previous)
        throw std::runtime_error("there is no " + std::string(feed_name) + " in " + site.string() +
                                 " to renew");
    FeedChannel channel;
    channel.bundle_identifier = previous->check.appcast.bundle_identifier;
    channel.sequence = next_sequence(previous);
    channel.expires = expiry(settings.feed_valid_days);
    channel.signed_at = std::time(nullptr);
    channel.key_rotations = previous->check.appcast.key_rotations;
    const std::string feed = signed_feed_file(feed_body(previous->body(), channel, std::nullopt), key);
    const trust::FeedSignatureCheck check = trust::check_feed_signature(feed, key.public_key());
    if (!check.valid)
        throw std::runtime_error("the renewed feed does not verify: " + check.error);
    write_text(site / feed_name, feed);
    std::printf("%s is renewed (sequence %llu, valid until %s).\n", (site / feed_name).c_str(),
                static_cast<unsigned long long>(channel.sequence),
                trust::utc_text(channel.expires).c_str());
}

void change_rollout(const RolloutSettings& settings)
{
    const fs::path& site = settings.site;
    const SiteLock lock(site);
    trust::SecretKey key;
    read_secret_key_file(settings.key, key);
    const std::optional<SiteFeed> previous = current_feed(site, key.public_key(), settings.key);
    if (!previous)
        throw std::runtime_error("there is no " + std::string(feed_name) + " in " + site.string());
    const std::time_t now = std::time(nullptr);
    const std::string changed =
        with_rollout_changed(previous->body(), settings.version, settings.change, now);
    FeedChannel channel;
    channel.bundle_identifier = previous->check.appcast.bundle_identifier;
    channel.sequence = next_sequence(previous);
    channel.expires = expiry(settings.feed_valid_days);
    channel.signed_at = now;
    channel.key_rotations = previous->check.appcast.key_rotations;
    const std::string feed = signed_feed_file(feed_body(changed, channel, std::nullopt), key);
    const trust::FeedSignatureCheck check = trust::check_feed_signature(feed, key.public_key());
    if (!check.valid)
        throw std::runtime_error("the changed feed does not verify: " + check.error);
    write_text(site / feed_name, feed);
    const char* done = settings.change == RolloutChange::pause    ? "paused"
                       : settings.change == RolloutChange::resume ? "resumed"
                                                                  : "completed";
    std::printf("The rollout of version %s is %s; %s is signed again (sequence %llu, valid until "
                "%s). Upload it.\n",
                settings.version.c_str(), done, (site / feed_name).c_str(),
                static_cast<unsigned long long>(channel.sequence), trust::utc_text(channel.expires).c_str());
}

void rotate_key(const RotationSettings& settings)
{
    const fs::path& site = settings.site;
    const SiteLock lock(site);
    trust::SecretKey key;
    read_secret_key_file(settings.key, key);
    trust::SecretKey new_key;
    read_secret_key_file(settings.new_key, new_key);
    const trust::PublicKey next = new_key.public_key();
    if (next == key.public_key())
        throw std::runtime_error(settings.new_key.string() + " holds the feed's current key");
    const std::optional<SiteFeed> previous = current_feed(site, key.public_key(), settings.key);
    if (!previous)
        throw std::runtime_error("there is no " + std::string(feed_name) + " in " + site.string() +
                                 " to rotate; a first publish needs no rotation (pack the bundle "
                                 "with --public-key of the key you mean to use)");
    FeedChannel channel;
    channel.bundle_identifier = previous->check.appcast.bundle_identifier;
    channel.sequence = next_sequence(previous);
    channel.expires = expiry(settings.feed_valid_days);
    channel.signed_at = std::time(nullptr);
    channel.key_rotations = previous->check.appcast.key_rotations;
    channel.key_rotations.push_back(
        {trust::base64_text(next), trust::base64_text(trust::sign(key, next))});
    const ArchiveSignatures resigned = resigned_archives(site, previous->check.appcast, key, new_key);
    const std::string feed =
        signed_feed_file(feed_body(previous->body(), channel, std::nullopt, resigned), new_key);

    // Installations that trust the old key must reach the new one through this feed.
    const trust::FeedSignatureCheck check = trust::check_feed_signature(feed, key.public_key());
    if (!check.valid || check.current_key != next)
        throw std::runtime_error("the rotated feed does not verify from the old key: " + check.error);
    write_text(site / feed_name, feed);
    std::printf("%s now hands over from the key in %s to the key in %s (sequence %llu, valid "
                "until %s).\n",
                (site / feed_name).c_str(), settings.key.c_str(), settings.new_key.c_str(),
                static_cast<unsigned long long>(channel.sequence),
                trust::utc_text(channel.expires).c_str());
    std::printf("From now on publish with --key %s and pack bundles with --public-key %s.\n",
                settings.new_key.c_str(), public_key_file(settings.new_key).c_str());
}

}  // namespace tavrel
