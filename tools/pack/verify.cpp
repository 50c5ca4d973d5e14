// The live site's check (see verify.h): the feed fetched with the bounds an installation uses; its signature from the bundle's key; its expiry; the newest
// item against metadata.properties beside it; and every archive and manifest the feed names.
#include "tools/pack/verify.h"

#include <cstdio>
#include <ctime>
#include <map>
#include <stdexcept>
#include <vector>

#include "tools/pack/info_plist.h"
#include "tools/pack/site_fetch.h"
#include "tools/pack/update_keys.h"
#include "update_format/appcast.h"
#include "update_format/trust.h"
#include "update_format/version_compare.h"

namespace tavrel {
namespace {

namespace fs = std::filesystem;

// Collects the outcome of one run: each check prints its line to standard output at once, and only
// error() adds to the count that verify_site returns. Warnings therefore leave the result at zero.
struct Report {
    int errors = 0;
    void ok(const std::string& line) { std::printf("ok: %s\n", line.c_str()); }
    void warning(const std::string& line) { std::printf("warning: %s\n", line.c_str()); }
    void error(const std::string& line)
    {
        std::printf("error: %s\n", line.c_str());
        ++errors;
    }
};

// Parses key=value lines into a map. A line without an equals sign is skipped, a repeated key
// keeps its last value, and a last line without a newline still counts. There is no comment or
// escape syntax: "#a=b" yields the key "#a".
std::map<std::string, std::string> properties(const std::string& text)
{
    std::map<std::string, std::string> values;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        const std::string line = text.substr(start, end - start);
        const std::size_t equals = line.find('=');
        auto trimmed = [](std::string s) {
            const char* blanks = " \t\r";
            // For a blank string both searches return npos: the first erase then empties it, and
            // in the second npos + 1 wraps to 0, which is a valid position in an empty string.
            s.erase(0, s.find_first_not_of(blanks));
            s.erase(s.find_last_not_of(blanks) + 1);
            return s;
        };
        // The split is at the first equals sign, so "a = b=c" gives the key "a" and the value
        // "b=c".
        if (equals != std::string::npos)
            values[trimmed(line.substr(0, equals))] = trimmed(line.substr(equals + 1));
        start = end + 1;
    }
    return values;
}

// The newest item of the feed, by the installations' comparator.
const update::AppcastItem* newest_item(const update::Appcast& feed)
{
    // Stays null for a feed without items, which callers must handle. The comparison is strict, so
    // of two items with equal versions the earlier one is kept. The result points into feed.items
    // and is valid only as long as the feed is.
    const update::AppcastItem* newest = nullptr;
    for (const update::AppcastItem& item : feed.items)
        if (!newest || update::compare_versions(item.version, newest->version) > 0)
            newest = &item;
    return newest;
}

// Compares the version that metadata.properties announces with the newest one the feed offers. A
// file that cannot be fetched or lacks either key is one error and ends only this check;
// verify_site goes on to the archives.
void check_metadata(Report& report, const std::string& feed_url, const update::Appcast& feed)
{
    const std::size_t slash = feed_url.rfind('/');
    // Replaces the last path segment of the feed's URL, so stable/appcast.xml leads to
    // stable/metadata.properties.
    const std::string url = feed_url.substr(0, slash) + "/metadata.properties";
    const SiteFile fetched = fetch_site_file(url, 1024 * 1024);
    if (!fetched.body) {
        report.error("metadata.properties: " + fetched.problem);
        return;
    }
    const auto values = properties(*fetched.body);
    const auto version = values.find("app.version");
    const auto revision = values.find("app.revision");
    if (version == values.end() || revision == values.end()) {
        report.error(url + " holds no app.version and app.revision");
        return;
    }
    // The two values are joined into the form the feed's item versions are compared in:
    // app.version 1.4 and app.revision 7 become 1.4.7.
    const std::string announced = version->second + "." + revision->second;
    const update::AppcastItem* newest = newest_item(feed);
    const std::string offered = newest ? newest->version : std::string("nothing");
    // An empty feed counts as older than whatever is announced, so it takes the error branch
    // below, with "nothing" as the offered version.
    const int order = newest ? update::compare_versions(announced, newest->version) : 1;
    if (order > 0)
        report.error(url + " announces " + announced + ", but the feed's newest item is " + offered +
                     ": installations in aggressive-update mode would ask before every start for an "
                     "update the feed does not offer; upload the feed that goes with it");
    else if (order < 0)
        report.warning(url + " announces " + announced + ", older than the feed's newest item " + offered +
                       ": aggressive-update installations are not asked to update before they start");
    else
        report.ok(url + " announces " + announced + ", the feed's newest item");
}

// Checks the length of each archive and manifest the feed names and, with `download`, the
// archives' contents as well. A failure is reported and the loop moves on, so one run lists the
// problems of all items.
void check_files(Report& report, const update::Appcast& feed, const trust::PublicKey& key, bool download)
{
    for (const update::AppcastItem& item : feed.items) {
        std::vector<std::pair<std::string, std::optional<std::uint64_t>>> files;
        if (item.enclosure)
            files.emplace_back(item.enclosure->url, item.enclosure->length);
        if (item.manifest)
            files.emplace_back(item.manifest->url, item.manifest->length);
        for (const auto& [url, length] : files) {
            const std::string problem = site_file_length_problem(url, length.value_or(0));
            if (problem.empty())
                report.ok("version " + item.version + ": " + url + " serves its " + std::to_string(*length) +
                          " bytes");
            else
                report.error("version " + item.version + ": " + url + " " + problem);
        }
        // The contents check needs an archive with a stated length, because that length is passed
        // on as the limit of the fetch. Manifests get the length check only.
        if (!download || !item.enclosure || !item.enclosure->length)
            continue;
        const SiteFile whole = fetch_site_file(item.enclosure->url, static_cast<std::size_t>(*item.enclosure->length), 0);
        if (!whole.body) {
            report.error("version " + item.version + ": " + whole.problem);
            continue;
        }
        const trust::Verdict verdict =
            trust::verify_archive_bytes(trust::bytes_of(*whole.body), *item.enclosure, key);
        if (verdict.ok)
            report.ok("version " + item.version + ": the archive verifies (length, SHA-256, signature)");
        else
            report.error("version " + item.version + ": the archive does not verify: " + verdict.error);
    }
}

}  // namespace

// Unusable settings or an unusable bundle throw before anything is fetched, while problems found
// on the site become error lines and are counted in the result.
int verify_site(const VerifySettings& settings)
{
    std::string feed_url;
    std::string identifier;
    trust::PublicKey key{};
    // A bundle takes precedence: when one is given, feed_url and public_key in the settings are
    // ignored.
    if (settings.bundle) {
        const InfoPlist bundle = read_info_plist(*settings.bundle / "Contents" / "Info.plist");
        if (!bundle.feed_url)
            throw std::runtime_error(settings.bundle->string() + " was packed without --feed-url");
        if (!bundle.public_key || !trust::public_key_from_base64(*bundle.public_key))
            throw std::runtime_error(settings.bundle->string() + " carries no valid update key "
                                     "(pack it with --public-key)");
        feed_url = *bundle.feed_url;
        identifier = bundle.identifier;
        key = *trust::public_key_from_base64(*bundle.public_key);
    } else {
        if (!settings.feed_url || !settings.public_key)
            throw std::runtime_error("verify needs --bundle, or --feed-url with --public-key");
        feed_url = *settings.feed_url;
        key = read_public_key_file(*settings.public_key);
    }

    Report report;
    const SiteFile feed = fetch_site_file(feed_url, update::appcast_max_bytes);
    if (!feed.body) {
        report.error("the feed " + feed.problem);
        return report.errors;
    }
    report.ok("the feed " + feed_url + " was reached (" + std::to_string(feed.body->size()) + " bytes)");

    // Signature, key chain and identifier as an installation that trusts the bundle's key judges
    // them; expiry apart, so that it gets its own line.
    trust::FeedSignatureCheck check = trust::check_feed_signature(*feed.body, key);
    // The appcast, expiry and current key in `check` are used only past this point, so nothing
    // from a feed whose signature fails steers the later fetches.
    if (!check.valid) {
        report.error("the feed's signature: " + check.error);
        return report.errors;
    }
    // The identifier is empty when the feed URL and key were given directly, and the comparison is
    // then skipped. A mismatch is counted but does not stop the remaining checks.
    if (!identifier.empty() && check.appcast.bundle_identifier != identifier) {
        report.error("the feed is for " + check.appcast.bundle_identifier + ", not " + identifier);
    } else {
        report.ok("the feed is signed through its key chain (" +
                  std::to_string(check.appcast.key_rotations.size()) + " rotations), sequence " +
                  std::to_string(check.sequence));
    }
    const std::time_t now = std::time(nullptr);
    // Division drops the part day: 13 days and 23 hours left gives 13 and a warning, exactly 14
    // days gives 14 and passes. Under a day gives 0, so expiry itself is decided on the seconds,
    // before the day count is looked at.
    const long days_left = static_cast<long>((check.expires - now) / 86400);
    const std::string until = trust::utc_text(check.expires);
    if (check.expires <= now)
        report.error("the feed expired at " + until + "; installations refuse it until it is signed "
                     "again (tavrel-pack renew)");
    else if (days_left < expiry_warning_days)
        report.warning("the feed expires at " + until + ", in " + std::to_string(days_left) +
                       " days; renew it before then (tavrel-pack renew)");
    else
        report.ok("the feed is valid until " + until + " (" + std::to_string(days_left) + " days)");

    check_metadata(report, feed_url, check.appcast);
    // Archives are checked against the key that the feed's signature check ended on, not the one
    // it started from, since the feed can carry key rotations.
    check_files(report, check.appcast, check.current_key, settings.download);
    return report.errors;
}

}  // namespace tavrel
