// Fuzz target: the manifest of a published version, which an installation reads from the site.
// A refused manifest says why in one sentence; an accepted one holds only entries an installation
// may write (plain paths under Contents, each below a folder declared before it, once each;
// digests of 64 lowercase hex; modes without set-id bits), and writing it again reads back the
// same entries.
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>

#include "tests/fuzz/fuzz_check.h"
#include "update_format/bundle_manifest.h"

namespace {

using tavrel::fuzz::check;
namespace update = tavrel::update;

bool is_plain_path(const std::string& path)
{
    if (path != "Contents" && !path.starts_with("Contents/"))
        return false;
    for (std::size_t start = 0;;) {
        const std::size_t slash = path.find('/', start);
        const std::string part = path.substr(start, slash == std::string::npos ? slash : slash - start);
        if (part.empty() || part == "." || part == ".." || part.find('\0') != std::string::npos)
            return false;
        if (slash == std::string::npos)
            return true;
        start = slash + 1;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const update::ManifestParse parsed = update::parse_manifest(tavrel::fuzz::as_text(data, size));
    if (!parsed.manifest) {
        check(!parsed.error.empty() && parsed.error.back() == '.' &&
                  parsed.error.find('\n') == std::string::npos,
              "a refused manifest says why in one sentence");
        return 0;
    }
    std::set<std::string> folders;
    std::set<std::string> names;
    for (const update::ManifestEntry& entry : parsed.manifest->entries) {
        check(is_plain_path(entry.path), "every path is plain and under Contents");
        check(names.insert(entry.path).second, "no path twice");
        const std::size_t slash = entry.path.rfind('/');
        check(slash == std::string::npos ? entry.type == update::ManifestEntryType::folder
                                         : folders.contains(entry.path.substr(0, slash)),
              "every entry lies in a folder declared before it");
        check(entry.mode <= 0777, "no set-id bits");
        if (entry.type == update::ManifestEntryType::folder)
            folders.insert(entry.path);
        if (entry.type == update::ManifestEntryType::file) {
            check(update::is_sha256_hex(entry.sha256), "a file's digest is 64 lowercase hex");
            for (const update::ManifestDelta& delta : entry.deltas)
                check(update::is_sha256_hex(delta.from_sha256) && delta.from_sha256 != entry.sha256,
                      "a delta's source is another digest");
        }
        if (entry.type == update::ManifestEntryType::link)
            check(!entry.link_target.empty() && entry.link_target.front() != '/', "links are relative");
    }
    const update::ManifestParse again = update::parse_manifest(update::manifest_text(*parsed.manifest));
    check(again.manifest && again.manifest->entries.size() == parsed.manifest->entries.size() &&
              update::manifest_text(*again.manifest) == update::manifest_text(*parsed.manifest),
          "a manifest written again reads back the same");
    return 0;
}
