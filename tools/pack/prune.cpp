// The site's pruning (see prune.h): the feed's kept versions are read from its signed body,
// their manifests are read and checked against the digests the feed names, and every part they
// name is kept. Only files whose names have the form of a digest are ever removed.
#include "tools/pack/prune.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "update_format/appcast.h"
#include "update_format/bundle_manifest.h"
#include "update_format/keys.h"
#include "update_format/trust.h"
#include "update_format/version_compare.h"
#include "tools/pack/file_io.h"
#include "tools/pack/site_lock.h"

namespace tavrel {
namespace {

namespace fs = std::filesystem;

update::Appcast site_feed(const fs::path& site)
{
    const fs::path path = site / "appcast.xml";
    std::error_code error;
    // symlink_status does not follow links, so a feed that is a symbolic link is refused just like
    // a missing one.
    if (!fs::is_regular_file(fs::symlink_status(path, error)))
        throw std::runtime_error("there is no feed " + path.string() + " to prune by");
    const std::vector<char> file = read_file(path);
    std::string problem;
    const std::optional<trust::SignedFeed> signed_feed =
        trust::split_signed_feed(std::string_view(file.data(), file.size()), problem);
    if (!signed_feed)
        throw std::runtime_error(path.string() + " is not a signed feed: " + problem);
    // Reads the body that the split returned and not the whole file, so text outside the signed
    // part has no say in what is kept.
    update::AppcastParse parsed = update::parse_appcast(signed_feed->body);
    if (!parsed.appcast)
        throw std::runtime_error(path.string() + " cannot be read: " + parsed.error);
    // The explicit move is needed: a member of a local is not moved from on return by itself.
    return std::move(*parsed.appcast);
}

// The names of every part the kept versions' manifests name.
std::set<std::string> needed_parts(const fs::path& site, const update::Appcast& feed, std::size_t keep)
{
    // Pointers into feed.items, so sorting leaves the feed as it is and copies no item; they hold
    // while the caller's feed lives.
    std::vector<const update::AppcastItem*> items;
    for (const update::AppcastItem& item : feed.items)
        items.push_back(&item);
    // Newest first, whatever the feed's order; equal versions keep the order they have there. With
    // keep 2, the versions 1.0, 1.2 and 1.1 leave 1.2 and 1.1 to be read.
    std::stable_sort(items.begin(), items.end(), [](const auto* a, const auto* b) {
        return update::compare_versions(a->version, b->version) > 0;
    });
    std::set<std::string> needed;
    for (std::size_t i = 0; i < items.size() && i < keep; ++i) {
        // An item without a manifest names no parts but still uses up one of the kept places.
        if (!items[i]->manifest)
            continue;
        const std::string& digest = items[i]->manifest->sha256;
        // The digest comes from the feed and becomes part of a path, so its form is checked first.
        // One of the wrong form is kept out of the name, and the test below refuses it before
        // anything is read.
        const fs::path path = site / update::manifest_name(update::is_sha256_hex(digest) ? digest : "");
        std::error_code error;
        const std::string refusal = "nothing is pruned: the manifest of version " +
                                    items[i]->version + ", " + path.string() + ", ";
        // An unusable manifest has to stop the run instead of being skipped: its parts would be
        // absent from the result, and prune_site would remove them as not needed.
        if (!update::is_sha256_hex(digest) || !fs::is_regular_file(fs::symlink_status(path, error)))
            throw std::runtime_error(refusal + "is missing");
        const std::vector<char> text = read_file(path);
        if (trust::sha256_hex({reinterpret_cast<const unsigned char*>(text.data()), text.size()}) != digest)
            throw std::runtime_error(refusal + "does not match the digest the feed names");
        const update::ManifestParse parsed = update::parse_manifest(std::string_view(text.data(), text.size()));
        if (!parsed.manifest)
            throw std::runtime_error(refusal + "cannot be read: " + parsed.error);
        for (const update::ManifestEntry& entry : parsed.manifest->entries) {
            // Just the entries for files have contents stored as parts.
            if (entry.type != update::ManifestEntryType::file)
                continue;
            // prune_site looks names up as folder, slash, file name, so the set must hold them in
            // that form.
            needed.insert(update::blob_name(entry.sha256));
            for (const update::ManifestDelta& delta : entry.deltas)
                needed.insert(update::delta_name(delta.from_sha256, entry.sha256));
        }
    }
    return needed;
}

// True when `name` is a part's file name in `folder` as publish writes them.
bool is_part_name(const std::string& folder, const std::string& name)
{
    if (!name.ends_with(".zst"))
        return false;
    // The 4 is the length of ".zst".
    const std::string stem = name.substr(0, name.size() - 4);
    if (folder == "blobs")
        return update::is_sha256_hex(stem);
    // A delta is named by two digests of 64 characters with a dash between: 64 + 1 + 64 = 129, the
    // dash at index 64 and the second digest from 65. The length is tested first, as the index and
    // both substr calls depend on it.
    return stem.size() == 129 && stem[64] == '-' && update::is_sha256_hex(stem.substr(0, 64)) &&
           update::is_sha256_hex(stem.substr(65));
}

}  // namespace

void prune_site(const PruneSettings& settings)
{
    // Zero would leave the set of needed names empty, and every part on the site would then be
    // removed.
    if (settings.keep == 0)
        throw std::runtime_error("--keep must be at least 1: the newest version's parts always stay");
    // Taken before the feed is read and held until the function returns, so choosing the parts and
    // removing them happen under the same lock.
    const SiteLock lock(settings.site);
    // The whole set is complete before the first removal, so a bad feed or manifest throws with
    // the site untouched.
    const std::set<std::string> needed = needed_parts(settings.site, site_feed(settings.site), settings.keep);
    std::uint64_t removed = 0;
    std::uint64_t freed = 0;
    for (const std::string folder : {"blobs", "deltas"}) {
        const fs::path path = settings.site / folder;
        struct stat status {};
        // A site without one of the folders is fine, and lstat makes a symbolic link in its place
        // count as no folder, so nothing is removed through it.
        if (::lstat(path.c_str(), &status) != 0 || !S_ISDIR(status.st_mode))
            continue;
        std::error_code error;
        for (fs::directory_iterator it(path, error), end; !error && it != end; it.increment(error)) {
            const std::string name = it->path().filename().string();
            struct stat file {};
            // Whatever does not look like a part is left alone, and so are links and folders that
            // carry a part's name. The lstat comes last, so it is spent just on candidates for
            // removal; it also supplies the size added below.
            if (!is_part_name(folder, name) || needed.contains(folder + "/" + name) ||
                ::lstat(it->path().c_str(), &file) != 0 || !S_ISREG(file.st_mode))
                continue;
            // Stops at the first failure. Parts already removed stay removed, and a later run
            // works out the rest afresh.
            if (::unlink(it->path().c_str()) != 0)
                throw std::runtime_error("cannot remove " + it->path().string() + ": " +
                                         system_error_text());
            ++removed;
            freed += static_cast<std::uint64_t>(file.st_size);
        }
        // A failed step also ends the loop, so without this test a folder read halfway would be
        // reported as fully pruned.
        if (error)
            throw std::runtime_error("cannot read " + path.string() + ": " + error.message());
    }
    std::printf("Pruned %s: removed %llu parts (%llu bytes) that none of the %zu newest versions "
                "names.\n",
                settings.site.c_str(), static_cast<unsigned long long>(removed),
                static_cast<unsigned long long>(freed), settings.keep);
}

}  // namespace tavrel
