// The aggressive-update version probe: before the application starts, fetch metadata.properties
// from the directory of the update feed, build the published version from it and compare it with
// the bundle's. When the bundle is older, run the application event loop with an immediate
// update check before the application: an install there relaunches into the new version at
// once; Quit in the offer ends the process with status 0; any other end of the interface lets
// the application start.
#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <exception>
#include <memory>
#include <semaphore>

#include "info_plist/keys.h"
#include "install/metadata_claim.h"
#include "launcher/updates/first_start.h"
#include "launcher/updates/updater.h"
#include "launcher/updates/updater_internal.h"
#include "platform/application.h"
#include "platform/bundle.h"
#include "platform/dialog.h"
#include "platform/system_log.h"
#include "platform/update_framework.h"
#include "platform/url_session.h"
#include "platform/utf8.h"

namespace tavrel {

namespace {


constexpr const char* feed_url_key = info_plist::feed_url_key;

// The byte length of the whitespace or line-break character that starts at `text[i]`, or 0.
// The set is Unicode's separators (Z*) with the controls U+0009 to U+000D and U+0085.
std::size_t space_length_at(std::string_view text, std::size_t i)
{
    auto byte = [&](std::size_t k) {
        return i + k < text.size() ? static_cast<unsigned char>(text[i + k]) : 0u;
    };
    unsigned b0 = byte(0);
    if (b0 == ' ' || (b0 >= 0x09 && b0 <= 0x0d))
        return 1;
    if (b0 == 0xc2 && (byte(1) == 0x85 || byte(1) == 0xa0))
        return 2;
    if (b0 == 0xe1 && byte(1) == 0x9a && byte(2) == 0x80)  // U+1680
        return 3;
    if (b0 == 0xe2 && byte(1) == 0x80) {
        unsigned b2 = byte(2);
        if ((b2 >= 0x80 && b2 <= 0x8a) || b2 == 0xa8 || b2 == 0xa9 || b2 == 0xaf)
            return 3;  // U+2000 to U+200A, U+2028, U+2029, U+202F
    }
    if (b0 == 0xe2 && byte(1) == 0x81 && byte(2) == 0x9f)  // U+205F
        return 3;
    if (b0 == 0xe3 && byte(1) == 0x80 && byte(2) == 0x80)  // U+3000
        return 3;
    return 0;
}

std::string_view trim(std::string_view text)
{
    while (std::size_t n = space_length_at(text, 0))
        text.remove_prefix(n);
    while (!text.empty()) {
        // The first byte of the last character: step back over at most three continuation bytes.
        std::size_t start = text.size() - 1;
        while (start > 0 && text.size() - start < 4 &&
               (static_cast<unsigned char>(text[start]) & 0xc0) == 0x80)
            --start;
        std::size_t n = space_length_at(text, start);
        if (n == 0 || start + n != text.size())
            break;
        text.remove_suffix(n);
    }
    return text;
}

// Signals the semaphore when the completion handler leaves, by whatever way, so that the
// waiting main thread is never left blocked by a handler that throws.
class SignalOnExit {
public:
    explicit SignalOnExit(std::binary_semaphore& semaphore) : semaphore_(semaphore) {}
    SignalOnExit(const SignalOnExit&) = delete;
    SignalOnExit& operator=(const SignalOnExit&) = delete;
    ~SignalOnExit() { semaphore_.release(); }

private:
    std::binary_semaphore& semaphore_;
};

// What the waiting side and the completion handler share. The handler holds its own reference,
// so the state outlives whichever side finishes last.
struct DownloadState {
    std::binary_semaphore done{0};
    MetadataDownload result;
};

// The request's timeout interval. It also bounds the whole download: the launch waits for it,
// and a server that sends a byte now and then would otherwise hold the launch for ever.
constexpr double metadata_timeout_seconds = 30.0;

// A metadata file is a few short lines; a body past this is no metadata file, and waiting for
// the session's much larger limit would only hold the launch longer.
constexpr std::size_t metadata_max_bytes = 1024 * 1024;

// Everything that runs before the application on the aggressive path (the probe's request, the
// forced check's feed and what the offer needs before it is shown) ends this long after the
// probe starts: a server that answers slowly, just inside each request's own bound, holds a
// start for this long and no longer.
constexpr double start_bound_seconds = 30.0;

using Clock = std::chrono::steady_clock;

double seconds_left(Clock::time_point deadline)
{
    return std::max(0.001, std::chrono::duration<double>(deadline - Clock::now()).count());
}

// Blocks the calling thread until the download has completed. The request bypasses caches and
// gives up after 30 seconds or at `deadline`, whichever comes first, and at once when the body
// grows past the limit above.
MetadataDownload download_string_from_url(const std::string& url, Clock::time_point deadline)
{
    auto state = std::make_shared<DownloadState>();
    const double bound = std::min(metadata_timeout_seconds, seconds_left(deadline));
    platform::UrlRequest request{url, platform::CachePolicy::reload_ignoring_local_and_remote_cache,
                                 bound, bound, metadata_max_bytes};
    try {
        platform::url_session_data_task(
            std::move(request),
            [state](std::optional<std::string> body, std::optional<platform::UrlResponse> response,
                    std::optional<platform::UrlError> error) {
                SignalOnExit signal(state->done);
                state->result = metadata_download_result(body, response, error);
            });
    } catch (const std::exception&) {
        // No worker could be started (threads or memory ran out), so no handler will signal:
        // a download error, never a start that ends the launch.
        return {std::nullopt, platform::make_url_error(platform::url_error_unknown)};
    }
    // The release in the handler happens before this acquire returns, so the result it wrote
    // is visible here.
    state->done.acquire();
    return std::move(state->result);
}

}  // namespace

MetadataDownload metadata_download_result(const std::optional<std::string>& body,
                                          const std::optional<platform::UrlResponse>& response,
                                          const std::optional<platform::UrlError>& error)
{
    if (error)
        return {std::nullopt, error};
    if (!response || !response->is_http)
        return {std::nullopt, platform::make_url_error(platform::url_error_unsupported_url)};
    long status = response->status_code;
    if (status >= 200 && status <= 299) {
        std::string text = body.value_or(std::string());
        if (!platform::is_valid_utf8(text))
            return {};
        return {std::move(text), std::nullopt};
    }
    if (status == 404)
        return {std::nullopt, platform::make_url_error(platform::url_error_file_does_not_exist)};
    if (status >= 500)
        return {std::nullopt, platform::make_url_error(platform::url_error_bad_server_response)};
    return {std::nullopt, platform::make_url_error(platform::url_error_bad_url)};
}

std::map<std::string, std::string> parse_metadata_properties(std::string_view text)
{
    // Editors on some systems begin a UTF-8 file with a byte-order mark; it is no part of the
    // first key.
    constexpr std::string_view byte_order_mark = "\xEF\xBB\xBF";
    if (text.starts_with(byte_order_mark))
        text.remove_prefix(byte_order_mark.size());
    std::map<std::string, std::string> properties;
    std::size_t line_start = 0;
    for (;;) {
        std::size_t line_end = text.find('\n', line_start);
        std::string_view line = text.substr(line_start, line_end == std::string_view::npos
                                                            ? std::string_view::npos
                                                            : line_end - line_start);
        std::size_t first = line.find('=');
        if (first != std::string_view::npos) {
            std::size_t second = line.find('=', first + 1);
            std::string_view key = trim(line.substr(0, first));
            std::string_view value = trim(line.substr(
                first + 1, second == std::string_view::npos ? std::string_view::npos
                                                            : second - first - 1));
            properties.insert_or_assign(std::string(key), std::string(value));
        }
        if (line_end == std::string_view::npos)
            return properties;
        line_start = line_end + 1;
    }
}

void quit_before_application()
{
    // The user chose not to update now, and the update must come before the application: it
    // does not start, and the next start asks again.
    std::exit(0);
}

void run_version_probe()
{
    const Clock::time_point deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                                          std::chrono::duration<double>(start_bound_seconds));
    const info_plist::ReadResult info = platform::main_bundle_info();
    if (!info.plist)
        updater_log("The Info.plist file in the package was not read: it %s.", info.problem.c_str());
    const info_plist::InfoPlist no_values;
    const info_plist::InfoPlist& values = info.plist ? *info.plist : no_values;

    std::optional<std::string> bundle_version =
        info_plist::string_value(values, info_plist::bundle_version_key);
    if (!bundle_version) {
        updater_log("Could not find key '%s' in the Info.plist file in the package.",
                    info_plist::bundle_version_key);
        return;
    }
    updater_log("Version from bundle: %s", bundle_version->c_str());

    std::optional<std::string> feed_url = info_plist::string_value(values, feed_url_key);
    if (!feed_url) {
        updater_log("Key '%s' not found in the Info.plist file in the package.",
                    feed_url_key);
        return;
    }

    // A literal search over the raw string: a "/" in a query or fragment counts too.
    std::size_t last_slash = feed_url->rfind('/');
    if (last_slash == std::string::npos) {
        updater_log("Malformed %s: no '/' found.", feed_url_key);
        return;
    }
    std::string metadata_url = feed_url->substr(0, last_slash) + "/metadata.properties";

    // A string that makes no valid URL is not tested here: the URL session reports it as an
    // error, which ends the probe below.
    MetadataDownload download = download_string_from_url(metadata_url, deadline);
    if (download.error) {
        updater_log("Download metadata.properties failed: %s",
                    download.error->description.c_str());
        return;
    }

    std::map<std::string, std::string> properties =
        parse_metadata_properties(download.text.value_or(std::string()));
    auto version = properties.find("app.version");
    auto revision = properties.find("app.revision");
    if (version == properties.end() || revision == properties.end()) {
        updater_log("Version or revision not found in metadata.");
        return;
    }

    std::string published_version = version->second + "." + revision->second;
    updater_log("Version from metadata: %s", published_version.c_str());

    if (platform::update_framework_compare_versions(bundle_version->c_str(),
                                                    published_version.c_str()) >= 0)
        return;

    // The metadata is not signed: a version that the signed feed showed wrong once does not
    // hold the start again.
    const std::string identifier = info_plist::string_value(values, info_plist::identifier_key).value_or("");
    if (install::metadata_shown_wrong(identifier, published_version)) {
        updater_log("The update feed showed at an earlier start that version %s is not published; "
                    "the application starts without the update check.",
                    published_version.c_str());
        return;
    }

    // The bundle is older: show the update interface instead of starting the application.
    setup_finish_launch_observer(true, published_version);
    updater_log("Forcing an update check with UI due to new version availability and "
                "aggressive updates mode being enabled.");
    updater_log("The update check may hold the start %.1f s more.", seconds_left(deadline));
    platform::updater_bound_requests(deadline);
    platform::application_run();
    platform::updater_bound_requests(std::nullopt);
    // The interface has ended without installing (an install relaunches into the new version
    // and never comes back here, Quit ends the process): an offer that cannot be installed, up
    // to date, no way to ask, or a failed check. The application starts
    // as usual, so that a forced update can never lock the user out.
    updater_log("The forced update check ended without an install; starting the application.");
    // The forced path's controller lives on and makes later offers: they must not read the
    // standard input that belongs to the application from now on.
    platform::dialogs_leave_terminal_to_application();
    // Another copy may have installed meanwhile, moving this copy's folder away.
    start_replaced_bundle_instead();
}

}  // namespace tavrel
