// `tavrel-pack prune`: removes from a site the compressed contents and deltas that publish wrote
// and that no manifest of the versions kept names any longer. Sites only grow otherwise: every
// publish adds the contents that changed and deltas from several earlier versions.
#pragma once

#include <cstddef>
#include <filesystem>

namespace tavrel {

struct PruneSettings {
    std::filesystem::path site;
    std::size_t keep = 0;  // the newest versions of the feed whose parts all stay
};

// Removes from the site's blobs/ and deltas/ each regular file named as publish names them
// (digests) that no manifest of the feed's `keep` newest versions names; nothing else. Refuses,
// removing nothing, when `keep` is 0, when the site has no feed, or when one of those manifests
// is missing or does not match its digest. Holds the site's lock. Prints what it removed.
// Throws std::runtime_error.
void prune_site(const PruneSettings& settings);

}  // namespace tavrel
