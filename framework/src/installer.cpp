// The worker side of an install (see installer.h). Every failure leaves the running version as
// it was: a download that failed keeps its partial file for the next attempt, a staging that
// failed is removed, and nothing touches the bundle's path but the one atomic exchange.
#include "framework/src/installer.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <cstdlib>
#include <system_error>

#include "framework/src/bundle_archive.h"
#include "framework/src/bundle_assembly.h"
#include "framework/src/disk_room.h"
#include "framework/src/settings.h"
#include "framework/src/staged_update.h"
#include "framework/src/url_error_text.h"
#include "install/clean_up.h"
#include "install/exchange.h"
#include "install/first_start_marker.h"
#include "install/install_steps.h"
#include "install/staging.h"
#include "platform/url_session.h"
#include "update_format/bundle_manifest.h"
#include "update_format/keys.h"
#include "update_format/trust.h"

namespace tavrel::update {
namespace {

namespace fs = std::filesystem;

// A connection that breaks is tried again from where it stopped, this many times in all, and
// only while the whole download is within the floor rate's bound (see platform/url_session.h):
// a server that keeps breaking the connection, or keeps it too slow, cannot make the attempts
// last five times as long.
constexpr int download_attempts = 5;

double whole_download_seconds(std::uint64_t length)
{
    return static_cast<double>(length) / static_cast<double>(platform::default_floor_bytes_per_second) +
           platform::default_floor_window_seconds;
}

bool is_retryable(const platform::UrlError& error)
{
    return error.code == platform::url_error_network_connection_lost ||
           error.code == platform::url_error_timed_out ||
           error.code == platform::url_error_cannot_connect_to_host;
}

bool is_lowercase_hex(const std::string& text, std::size_t length)
{
    if (text.size() != length)
        return false;
    for (char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    }
    return true;
}

// One file to download: the archive, or a manifest or part of a plan (whose progress counts
// within the plan's bytes, after `before`).
struct Transfer {
    std::string url;
    fs::path path;
    std::uint64_t length = 0;
    std::uint64_t before = 0;
    std::uint64_t total = 0;  // the progress's whole; `length` when 0
    bool archive = false;     // names the archive's test steps
};

// Downloads into the partial file, resuming after broken connections. Empty on success. Once
// the user has cancelled, whatever the download then ends with, nothing is asked for again.
InstallOutcome download(const InstallRequest& request, const Transfer& transfer)
{
    const std::uint64_t total = transfer.total == 0 ? transfer.length : transfer.total;
    bool half_reported = false;
    bool start_reported = false;
    bool cancelled = false;
    std::uint64_t last_received = 0;
    const auto still_wanted = [&](std::uint64_t received) {
        last_received = received;
        if (!cancelled && request.progress &&
            !request.progress(std::min(transfer.before + received, total), total))
            cancelled = true;
        return !cancelled;
    };
    platform::FileDownloadRequest download;
    download.url = transfer.url;
    download.path = transfer.path.string();
    download.length = transfer.length;
    download.progress = [&](std::uint64_t received, std::uint64_t whole) {
        if (!transfer.archive)
            return still_wanted(received);
        if (!start_reported) {
            start_reported = true;
            install::install_step("download-started");
        }
        if (!half_reported && received * 2 >= whole) {
            half_reported = true;
            install::install_step("download-half");
        }
        return still_wanted(received);
    };
    const auto started = std::chrono::steady_clock::now();
    for (int attempt = 1;; ++attempt) {
        const platform::FileDownloadResult result = request.download(download);
        if (!result.error)
            return {};
        InstallOutcome outcome;
        const double spent = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        // Asked once more before a retry: a host may call the progress callback only as data
        // arrives, and a cancel while none did would be missed.
        const bool retry = attempt < download_attempts && is_retryable(*result.error) &&
                           spent < whole_download_seconds(transfer.length);
        if (result.error->code == platform::url_error_cancelled || cancelled ||
            (retry && !still_wanted(last_received))) {
            outcome.cancelled = true;
            outcome.error = "The download was cancelled.";
            return outcome;
        }
        if (retry) {
            if (transfer.archive)
                install::install_step("download-resumed");
            continue;
        }
        outcome.error = "The update could not be downloaded: " + result.error->description;
        outcome.shown_error = [error = *result.error] {
            return messages::text(messages::Text::install_not_downloaded, {url_error_as_shown(error)});
        };
        return outcome;
    }
}

// Gives the sealed staging folder the running bundle folder's mode and group, which it keeps
// once it takes the bundle's place: the staging was made private to this user (mkdtemp's 0700),
// and a bundle that other users start would be shut to them by the update. Set after the seal,
// whose changes in the folder a read-only mode would refuse, and synced. Throws
// std::system_error.
void take_bundle_folder_attributes(const fs::path& staging, const fs::path& bundle)
{
    const auto fail = [](const std::string& what) {
        throw std::system_error(errno, std::generic_category(), what);
    };
    struct stat status{};
    if (lstat(bundle.c_str(), &status) != 0)
        fail("cannot read " + bundle.string());
    // A group this user is no member of cannot be given: the folder keeps the user's own.
    if (lchown(staging.c_str(), static_cast<uid_t>(-1), status.st_gid) != 0 && errno != EPERM)
        fail("cannot set the group of " + staging.string());
    if (chmod(staging.c_str(), status.st_mode & 07777) != 0)
        fail("cannot set the mode of " + staging.string());
    install::sync_folder(staging);
}

// The write bits for group and others that the bundle folder has: an update may give its files
// and folders no write access the bundle folder itself does not give.
mode_t shared_write_of(const fs::path& bundle)
{
    struct stat status{};
    return lstat(bundle.c_str(), &status) == 0 ? status.st_mode & 022 : 0;
}

// Removes the downloads of other versions from the download folder: a version since superseded,
// a download that was cut short or cancelled, one whose install failed. Each is of no use once
// another version is installed, and would otherwise stay in the user's cache for good. Only
// files and folders named as downloads are removed: "<sha256>.partial" archives, the
// "<sha256>.parts" folders of plans and the "<sha256>.staged" records of staged versions (whose
// siblings the next clean-up removes).
void remove_other_downloads(const fs::path& folder, const fs::path& keep, const fs::path& keep_parts,
                            const fs::path& keep_record)
{
    std::error_code error;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        const fs::path& path = it->path();
        const std::string name = path.filename().string();
        std::error_code status_error;
        if (path != keep && name.ends_with(".partial") &&
            is_lowercase_hex(name.substr(0, name.size() - 8), 64) &&
            it->symlink_status(status_error).type() == fs::file_type::regular) {
            fs::remove(path, status_error);
        }
        if (path != keep_parts && name.ends_with(".parts") &&
            is_lowercase_hex(name.substr(0, name.size() - 6), 64) &&
            it->symlink_status(status_error).type() == fs::file_type::directory) {
            fs::remove_all(path, status_error);
        }
        // A record's temporary name is left over only by a process killed while writing it.
        const std::string record = name.ends_with(".staged.new") ? name.substr(0, name.size() - 4) : name;
        if (path != keep_record && record.ends_with(".staged") &&
            path.parent_path() / record != keep_record &&
            is_lowercase_hex(record.substr(0, record.size() - 7), 64) &&
            it->symlink_status(status_error).type() == fs::file_type::regular) {
            fs::remove(path, status_error);
        }
    }
}

InstallOutcome failed(std::string error)
{
    InstallOutcome outcome;
    outcome.error = std::move(error);
    return outcome;
}

// A reason from the catalogue: logged in English, shown in the user's language.
InstallOutcome failed(messages::Text reason, std::vector<std::string> arguments = {})
{
    messages::Message message{reason, std::move(arguments)};
    InstallOutcome outcome = failed(messages::english(message));
    outcome.shown_error = [message] { return messages::text(message); };
    return outcome;
}

// Too little room: logged in English, shown in the user's language.
InstallOutcome failed(const RoomShortage& shortage)
{
    InstallOutcome outcome = failed(room_text(shortage, messages::Language::en));
    outcome.shown_error = [shortage] { return room_text(shortage, messages::shown_language()); };
    return outcome;
}

// What a staged sibling made for `request` was made for.
StagedItem staged_item(const InstallRequest& request)
{
    return {request.bundle,  request.identifier, request.running_version,
            request.version, request.sha256,     request.manifest_sha256};
}

// The running version has started far enough to install an update: it is kept, and the version
// it replaced is no longer needed; nor is any other sibling left over, but the staging that
// this process holds. Throws std::system_error.
void clean_up_beside(const fs::path& bundle)
{
    install::confirm_first_start(bundle);
    install::remove_stale_siblings(bundle, [](const fs::path& folder) {
        return read_update_settings((folder / "Contents" / "Info.plist").c_str()).bundle_identifier;
    });
    install::install_step("stale-removed");
}

// Stages the new version beside the bundle with `fill` (which writes its entries into the empty
// staging folder and returns why it could not, or ""), checks it as every staged version is
// checked, and exchanges it in; or, to prepare, seals it and keeps it with its record. Not
// installed: nothing of the bundle changed.
InstallOutcome stage_and_exchange(
    const InstallRequest& request,
    const std::function<std::string(const fs::path&, const ExtractionLimits&)>& fill)
{
    fs::path staging;
    try {
        clean_up_beside(request.bundle);
        const fs::path folder = request.bundle.parent_path();
        ContentBound bound;
        if (const RoomShortage shortage = room_for_extraction(folder, request.unpacked_size, bound);
            shortage.present())
            return failed(shortage);
        staging = install::create_staging_sibling(request.bundle, request.identifier);
        install::install_step("staging-created");
        ExtractionLimits limits;
        limits.content_bytes = bound.bytes;
        if (bound.beyond.present())
            limits.beyond_content = room_text(bound.beyond, messages::Language::en);
        limits.shared_write = shared_write_of(request.bundle);
        std::string problem = fill(staging, limits);
        // An archive that holds more than the room given to it is said as that room's shortage.
        RoomShortage shortage = problem == limits.beyond_content ? bound.beyond : RoomShortage{};
        if (problem.empty())
            drop_shared_write(staging, limits.shared_write);
        const ExpectedBundle expected{request.identifier, request.version, request.running_version};
        if (problem.empty())
            problem = check_staged_bundle(staging, expected);
        if (problem.empty())
            problem = check_bundle_to_replace(request.bundle, expected);
        // The new version must have room to start and to record that start.
        if (problem.empty()) {
            shortage = room_after_extraction(folder);
            problem = room_text(shortage, messages::Language::en);
        }
        if (!problem.empty()) {
            install::remove_staging(staging);
            return shortage.present() ? failed(shortage) : failed(problem);
        }
        install::install_step("checked");
        install::seal_staged_bundle(staging);
        take_bundle_folder_attributes(staging, request.bundle);
        if (request.prepare_only) {
            // Kept locked by this process until the install (or its end), so that no other
            // process's clean-up takes it meanwhile.
            write_staged_record(request.download_folder, staged_item(request), staging);
            install::install_step("staged-recorded");
            InstallOutcome outcome;
            outcome.prepared = true;
            return outcome;
        }
        install::exchange_folders(staging, request.bundle);
    } catch (const std::system_error& e) {
        // Until the exchange the staging folder holds the new version; after it, the previous
        // version, which stays for a rollback, and the bundle's marker names it.
        const bool exchanged = !staging.empty() && install::marker_names(request.bundle, staging);
        if (!exchanged) {
            if (!staging.empty())
                install::remove_staging(staging);
            return failed(messages::Text::install_not_installed, {e.what()});
        }
    }
    InstallOutcome outcome;
    outcome.installed = true;
    return outcome;
}

// Exchanges in `staging`, the sibling prepared for this request and found as it was sealed:
// what could have changed since it was checked is checked again (the bundle it replaces, the
// room to start the new version, the bundle folder's mode and group), the rest was checked
// before the seal. Not installed: nothing of the bundle changed, and the staging is removed.
InstallOutcome install_prepared(const InstallRequest& request, const fs::path& staging)
{
    try {
        clean_up_beside(request.bundle);
        const ExpectedBundle expected{request.identifier, request.version, request.running_version};
        const std::string problem = check_bundle_to_replace(request.bundle, expected);
        const RoomShortage shortage =
            problem.empty() ? room_after_extraction(request.bundle.parent_path()) : RoomShortage{};
        if (!problem.empty() || shortage.present()) {
            install::remove_staging(staging);
            return shortage.present() ? failed(shortage) : failed(problem);
        }
        install::install_step("checked");
        struct stat bundle_status{};
        struct stat staged_status{};
        if (lstat(request.bundle.c_str(), &bundle_status) != 0 || lstat(staging.c_str(), &staged_status) != 0 ||
            (bundle_status.st_mode & 07777) != (staged_status.st_mode & 07777) ||
            bundle_status.st_gid != staged_status.st_gid)
            take_bundle_folder_attributes(staging, request.bundle);
        install::exchange_folders(staging, request.bundle);
    } catch (const std::system_error& e) {
        if (!install::marker_names(request.bundle, staging)) {
            install::remove_staging(staging);
            return failed(messages::Text::install_not_installed, {e.what()});
        }
    }
    InstallOutcome outcome;
    outcome.installed = true;
    return outcome;
}

// The outcome of an installed version with its launcher named; any other as it is.
InstallOutcome installed_outcome(const InstallRequest& request, InstallOutcome outcome)
{
    if (outcome.installed) {
        const fs::path plist = request.bundle / "Contents" / "Info.plist";
        outcome.launcher = request.bundle / "Contents" / "MacOS" /
                           read_update_settings(plist.c_str()).executable.value_or("");
    }
    return outcome;
}

// An install from the version's parts: installed, cancelled, or neither, and then the one log
// line that says why the full archive is downloaded instead.
struct PartsAttempt {
    InstallOutcome outcome;
    std::string archive_reason;
};

PartsAttempt instead(const std::string& why)
{
    return {{}, "The update downloads the full archive instead of its parts: " + why};
}

// Downloads the signed manifest, plans from the installed bundle, downloads what the plan names
// into `folder`, and assembles and installs the version from them. Every part's URL is the
// feed folder's (where the manifest's URL says the site is); nothing is used before its check:
// the manifest against the digest the feed names, every file made against the manifest.
PartsAttempt install_from_parts(const InstallRequest& request, const fs::path& folder)
{
    const std::string suffix = manifest_name(request.manifest_sha256);
    if (!is_sha256_hex(request.manifest_sha256) || !request.manifest_url.ends_with("/" + suffix) ||
        !trust::is_secure_update_url(request.manifest_url))
        return instead("the feed names its manifest in another form (" + request.manifest_url + ").");
    if (request.manifest_length == 0 || request.manifest_length > manifest_max_bytes)
        return instead("the feed gives its manifest no length, or one over " +
                       std::to_string(manifest_max_bytes) + " bytes.");
    const std::string site = request.manifest_url.substr(0, request.manifest_url.size() - suffix.size());
    std::error_code error;
    fs::create_directories(folder, error);
    if (error)
        return instead("the folder " + folder.string() + " cannot be made: " + error.message() + ".");
    const fs::path manifest_path = folder / fs::path(suffix).filename();
    if (InstallOutcome outcome =
            download(request, {request.manifest_url, manifest_path, request.manifest_length, 0, 0, false});
        !outcome.error.empty())
        return outcome.cancelled ? PartsAttempt{outcome, {}} : instead("its manifest: " + outcome.error);
    std::optional<ManifestParse> parsed;
    {
        std::ifstream in(manifest_path, std::ios::binary);
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (trust::sha256_hex({reinterpret_cast<const unsigned char*>(text.data()), text.size()}) !=
            request.manifest_sha256)
            return instead("its manifest does not match the digest the feed names.");
        parsed = parse_manifest(text);
    }
    if (!parsed->manifest)
        return instead(parsed->error);
    install::install_step("manifest-downloaded");
    const BundleManifest& manifest = *parsed->manifest;

    const UpdatePlan plan = plan_update(manifest, installed_files(request.bundle), request.length);
    if (plan.use_archive)
        return instead("its parts (" + std::to_string(plan.download_bytes) +
                       " bytes or more) cost no less than the archive.");
    if (request.log)
        request.log("The update downloads " + std::to_string(plan.downloads) + " of its parts (" +
                    std::to_string(plan.download_bytes) + " bytes) instead of the full archive (" +
                    std::to_string(request.length) + " bytes).");
    std::set<std::string> fetched;
    std::uint64_t before = 0;
    for (const PlannedFile& file : plan.files) {
        if (file.download.empty() || !fetched.insert(file.download).second)
            continue;
        const Transfer transfer{site + file.download, downloaded_part(folder, file.download),
                                file.download_size, before, plan.download_bytes, false};
        if (InstallOutcome outcome = download(request, transfer); !outcome.error.empty())
            return outcome.cancelled ? PartsAttempt{outcome, {}}
                                     : instead(file.download + ": " + outcome.error);
        before += file.download_size;
    }
    install::install_step("parts-downloaded");

    std::string assembly_problem;
    std::uint64_t content = 0;  // the manifest's files all together, saturating
    for (const ManifestEntry& entry : manifest.entries)
        content = entry.size > UINT64_MAX - content ? UINT64_MAX : content + entry.size;
    InstallOutcome outcome = stage_and_exchange(request, [&](const fs::path& staging,
                                                             const ExtractionLimits& limits) {
        // The same bound as an extraction's: what the feed declares, or the disk's room.
        if (content > limits.content_bytes)
            return assembly_problem = limits.beyond_content;
        assembly_problem = assemble_bundle(zstd_library(), {&manifest, &plan, request.bundle, folder, staging});
        if (assembly_problem.empty())
            install::install_step("assembled");
        return assembly_problem;
    });
    if (!outcome.installed && !outcome.prepared)
        return instead(outcome.error);
    return {outcome, {}};
}

}  // namespace

messages::Message replace_problem(const fs::path& bundle)
{
    using messages::Text;
    struct stat bundle_status{};
    if (lstat(bundle.c_str(), &bundle_status) != 0 || !S_ISDIR(bundle_status.st_mode))
        return {Text::reason_folder_missing, {bundle.string()}};
    if (bundle_status.st_uid != geteuid())
        return {Text::reason_other_owner, {bundle.string()}};
    const fs::path parent = bundle.parent_path();
    if (access(parent.c_str(), W_OK | X_OK) != 0)
        return {Text::reason_parent_not_writable, {parent.string()}};
    return {};
}

std::string replace_problem_text(const messages::Message& problem, messages::Language language)
{
    if (!problem.present())
        return {};
    return messages::text_in(language, problem) + " " +
           messages::text_in(language, messages::Text::reason_replace_yourself);
}

fs::path download_folder(const std::string& identifier)
{
    const char* cache = std::getenv("XDG_CACHE_HOME");
    fs::path base;
    if (cache != nullptr && cache[0] == '/') {
        base = cache;
    } else {
        const char* home = std::getenv("HOME");
        base = fs::path(home != nullptr && home[0] == '/' ? home : "/tmp") / ".cache";
    }
    return base / "tavrel" / identifier;
}

InstallOutcome install_update(const InstallRequest& request)
{
    if (!trust::is_secure_update_url(request.url))
        return failed(messages::Text::install_address_not_secure, {request.url});
    if (!is_lowercase_hex(request.sha256, 64))
        return failed(messages::Text::install_no_digest);
    if (request.length == 0)
        return failed(messages::Text::install_no_length);
    if (const messages::Message problem = replace_problem(request.bundle); problem.present()) {
        InstallOutcome outcome = failed(replace_problem_text(problem, messages::Language::en));
        outcome.shown_error = [problem] { return replace_problem_text(problem, messages::shown_language()); };
        return outcome;
    }
    if (!request.verify)
        return failed(messages::Text::install_cannot_verify);
    if (!request.download)
        return failed(messages::Text::install_cannot_download_here);

    std::error_code error;
    fs::create_directories(request.download_folder, error);
    if (error)
        return failed(messages::Text::install_cannot_download_into,
                      {request.download_folder.string(), error.message()});
    const fs::path partial = request.download_folder / (request.sha256 + ".partial");
    const fs::path parts = request.download_folder / (request.sha256 + ".parts");
    const fs::path record = staged_record_path(request.download_folder, request.sha256);
    remove_other_downloads(request.download_folder, partial, parts, record);

    // A version staged and checked beforehand for exactly this item is exchanged in as it is.
    const StagedFind staged = find_staged(request.download_folder, staged_item(request));
    if (staged.recorded && staged.problem.empty()) {
        install::install_step("staged-found");
        if (request.prepare_only) {
            InstallOutcome outcome;
            outcome.prepared = true;
            return outcome;
        }
        InstallOutcome outcome = install_prepared(request, staged.staging);
        if (outcome.installed) {
            fs::remove_all(parts, error);
            fs::remove(partial, error);
            fs::remove(record, error);
        }
        return installed_outcome(request, outcome);
    }
    // Otherwise it is staged again from the downloads, once, with every check, and a staging
    // kept by this process for another item goes (the next clean-up removes any other).
    if (staged.recorded && request.log)
        request.log("The update's staged copy is not used: " + staged.problem +
                    " It is staged again from what is downloaded.");
    if (const fs::path held = install::held_staging(); !held.empty())
        install::remove_staging(held);
    fs::remove(record, error);

    // A whole archive kept from an earlier download (one in the background that the plan sent
    // to the archive, or an install that failed after it) is used again, after its checks.
    const bool archive_kept = fs::file_size(partial, error) == request.length && !error;
    if (!request.manifest_sha256.empty() && !archive_kept) {
        PartsAttempt attempt = install_from_parts(request, parts);
        if (attempt.outcome.installed || attempt.outcome.cancelled || attempt.outcome.prepared) {
            if (attempt.outcome.installed)
                fs::remove_all(parts, error);
            return installed_outcome(request, attempt.outcome);
        }
        // Once: what failed here is not tried again, and the full archive has its own checks.
        if (request.log && !attempt.archive_reason.empty())
            request.log(attempt.archive_reason);
        fs::remove_all(parts, error);
    }
    if (InstallOutcome outcome = download(request, {request.url, partial, request.length, 0, 0, true});
        !outcome.error.empty())
        return outcome;
    install::install_step("downloaded");

    if (std::string problem = request.verify(partial); !problem.empty()) {
        // A download that does not verify is of no use for a later attempt either.
        fs::remove(partial, error);
        return failed(problem);
    }
    install::install_step("verified");

    if (InstallOutcome outcome = stage_and_exchange(request, [&](const fs::path& staging,
                                                                 const ExtractionLimits& limits) {
            std::string problem = extract_bundle_archive(partial, staging, limits);
            install::install_step("extracted");
            return problem;
        });
        !outcome.installed)
        return outcome;
    fs::remove(partial, error);
    fs::remove(record, error);
    install::install_step("download-removed");
    InstallOutcome outcome;
    outcome.installed = true;
    return installed_outcome(request, outcome);
}

}  // namespace tavrel::update
