// The install of an offered update, after the user chose Install: download the archive (resumed
// after a broken connection), verify it, extract it into a hidden sibling of the bundle (or,
// when the site has the version's parts, download only those the installed bundle lacks and
// assemble the sibling from them and the installed files), check
// it and the bundle it replaces (still this application, older than the update), and swap it in
// atomically; or, asked to prepare it, stop short of the exchange and keep the staged version
// for an install to come (staged_update.h), which then only exchanges it in. Runs on a
// worker thread; the relaunch is relaunch.h's. At every
// moment the bundle's path holds one whole version (install/sibling_names.h says how).
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "messages/messages.h"
#include "platform/url_session.h"

namespace tavrel::update {

// Why the user cannot replace `bundle` (its folder must be writable and the bundle theirs); not
// present when they can.
messages::Message replace_problem(const std::filesystem::path& bundle);
// The problem as shown or logged: its sentence and what to do instead.
std::string replace_problem_text(const messages::Message& problem, messages::Language language);

// Where downloads of the bundle `identifier` are kept until installed:
// ${XDG_CACHE_HOME:-$HOME/.cache}/tavrel/<identifier>.
std::filesystem::path download_folder(const std::string& identifier);

struct InstallRequest {
    std::filesystem::path bundle;   // the running bundle's folder (Name.app)
    std::string identifier;         // its CFBundleIdentifier
    std::string running_version;    // its CFBundleVersion
    std::string version;            // the offered CFBundleVersion
    std::string url;                // the archive's URL: https, or http to a loopback address
    std::uint64_t length = 0;       // the archive's announced length
    std::string sha256;             // lowercase hex, names the partial download
    // The bytes of file content the archive expands to, as its signed feed declares; none for
    // a feed published before sizes were declared.
    std::optional<std::uint64_t> unpacked_size;
    std::filesystem::path download_folder;
    // The version's signed manifest (the feed item's), when the site has its parts: then the
    // install downloads only what the installed bundle lacks, or the archive when that costs no
    // more or anything of the parts fails (once, with one log line).
    std::string manifest_url;
    std::uint64_t manifest_length = 0;
    std::string manifest_sha256;
    // One line to the log (the plan, a fall back to the archive). May be empty.
    std::function<void(const std::string&)> log;
    // Runs one download (the host's URL session), on the calling thread.
    std::function<platform::FileDownloadResult(const platform::FileDownloadRequest&)> download;
    // Verifies the complete download; returns why it may not be installed, or "".
    std::function<std::string(const std::filesystem::path& archive)> verify;
    // Bytes so far and the whole length; false cancels. May be empty.
    std::function<bool(std::uint64_t received, std::uint64_t total)> progress;
    // Prepare the install and stop short of the exchange: download what it needs (the parts of
    // the plan, or the full archive, which is then verified), stage and check the new version
    // as an install does, seal it, and keep it beside the bundle with its record
    // (staged_update.h), the downloads kept in the download folder. A later install of the same
    // item then exchanges that sibling in once it is found as it was sealed; otherwise it
    // stages again from the downloads, going through every check again.
    bool prepare_only = false;
};

struct InstallOutcome {
    bool installed = false;
    bool cancelled = false;
    std::string error;                     // why not, as one sentence, when not installed
    std::filesystem::path launcher;        // the new version's launcher, when installed
    bool prepared = false;  // prepare_only: the new version is staged, checked and kept
    // `error` in the user's language, when the catalogue can say it; made only when shown.
    std::function<std::string()> shown_error;
};

InstallOutcome install_update(const InstallRequest& request);

}  // namespace tavrel::update
