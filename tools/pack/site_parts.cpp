// The site's contents, deltas and manifests (see site_parts.h), with libzstd: multithreaded
// compression of each content; deltas in zstd's "patch from" mode, the earlier file as the
// prefix, long-distance matching on and a window that reaches back over the whole prefix.
#include "tools/pack/site_parts.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zstd.h>

#include <cerrno>
#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <thread>

#include "update_format/bundle_manifest.h"
#include "update_format/keys.h"
#include "tools/pack/bundle_archive.h"
#include "tools/pack/file_io.h"
#include "tools/pack/interruption.h"

namespace tavrel {
namespace {

namespace fs = std::filesystem;
using update::BundleManifest;
using update::ManifestEntry;
using update::ManifestEntryType;

// Levels chosen by measuring a 105 MB jlink bundle (bench/publish.py): contents are downloaded
// by every installation that lacks them, deltas by those a version behind.
constexpr int content_level = 12;
constexpr int delta_level = 12;

struct CctxFree {
    void operator()(ZSTD_CCtx* context) const { ZSTD_freeCCtx(context); }
};
struct DctxFree {
    void operator()(ZSTD_DCtx* context) const { ZSTD_freeDCtx(context); }
};

std::span<const unsigned char> bytes_of(const std::vector<char>& content)
{
    return {reinterpret_cast<const unsigned char*>(content.data()), content.size()};
}

void check(std::size_t status, const char* what)
{
    if (ZSTD_isError(status))
        throw std::runtime_error(std::string("zstd cannot ") + what + ": " + ZSTD_getErrorName(status));
}

int worker_count()
{
    return static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 1u, 16u));
}

// The smallest window log that reaches from the end of `size` bytes back to their start, within
// zstd's bounds on 64-bit systems (10 to 31). Installations decompress a file in one call into
// a buffer of its size, so a large window costs them no memory beyond the file itself.
int window_log_for(std::size_t size)
{
    int log = 10;
    while (log < 31 && (std::size_t{1} << log) < size)
        ++log;
    return log;
}

class Compressor {
public:
    Compressor() : context_(ZSTD_createCCtx())
    {
        if (!context_)
            throw std::runtime_error("zstd cannot start: out of memory");
    }

    // `content` compressed, with `prefix` as the earlier file of a delta when it is not empty.
    std::vector<char> compress(std::span<const char> content, std::span<const char> prefix)
    {
        ZSTD_CCtx* c = context_.get();
        check(ZSTD_CCtx_reset(c, ZSTD_reset_session_and_parameters), "reset");
        check(ZSTD_CCtx_setParameter(c, ZSTD_c_compressionLevel,
                                     prefix.empty() ? content_level : delta_level),
              "set the level");
        check(ZSTD_CCtx_setParameter(c, ZSTD_c_nbWorkers, worker_count()), "use threads");
        if (!prefix.empty()) {
            check(ZSTD_CCtx_setParameter(c, ZSTD_c_enableLongDistanceMatching, 1),
                  "match over long distances");
            check(ZSTD_CCtx_setParameter(c, ZSTD_c_windowLog,
                                         window_log_for(prefix.size() + content.size())),
                  "set the window");
            check(ZSTD_CCtx_refPrefix(c, prefix.data(), prefix.size()), "use the earlier file");
        }
        std::vector<char> out(ZSTD_compressBound(content.size()));
        const std::size_t size = ZSTD_compress2(c, out.data(), out.size(), content.data(), content.size());
        check(size, "compress");
        out.resize(size);
        return out;
    }

private:
    std::unique_ptr<ZSTD_CCtx, CctxFree> context_;
};

// The content that a blob of the site holds, checked against its digest; none when the blob is
// missing or damaged.
std::optional<std::vector<char>> blob_content(const fs::path& site, const std::string& sha256)
{
    const fs::path path = site / update::blob_name(sha256);
    std::error_code error;
    if (!fs::is_regular_file(fs::symlink_status(path, error)))
        return std::nullopt;
    const std::vector<char> blob = read_file(path);
    const unsigned long long size = ZSTD_getFrameContentSize(blob.data(), blob.size());
    if (size >= ZSTD_CONTENTSIZE_ERROR)
        return std::nullopt;
    std::vector<char> content(size);
    std::unique_ptr<ZSTD_DCtx, DctxFree> context(ZSTD_createDCtx());
    if (!context)
        return std::nullopt;
    const std::size_t made = ZSTD_decompressDCtx(context.get(), content.data(), content.size(),
                                                 blob.data(), blob.size());
    if (ZSTD_isError(made) || made != size ||
        trust::sha256_hex(bytes_of(content)) != sha256)
        return std::nullopt;
    return content;
}

// The size of a regular file of the site, or none when there is none.
std::optional<std::uint64_t> existing_size(const fs::path& path)
{
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode))
        return std::nullopt;
    return static_cast<std::uint64_t>(status.st_size);
}

// The site's folder of a part, made when missing; anything but a folder there is refused.
void make_folder(const fs::path& folder)
{
    struct stat status {};
    if (::lstat(folder.c_str(), &status) == 0) {
        if (!S_ISDIR(status.st_mode))
            throw std::runtime_error(folder.string() + " exists and is not a folder; publish keeps "
                                     "the parts of each version there");
        return;
    }
    if (::mkdir(folder.c_str(), 0755) != 0)
        throw std::runtime_error("cannot make the folder " + folder.string() + ": " +
                                 system_error_text());
}

// The earlier manifests to make deltas from, each read and checked against its digest.
std::vector<BundleManifest> earlier(const fs::path& site, const std::vector<std::string>& digests)
{
    std::vector<BundleManifest> manifests;
    for (const std::string& digest : digests) {
        const fs::path path = site / update::manifest_name(digest);
        std::string problem;
        if (!update::is_sha256_hex(digest) || !existing_size(path)) {
            problem = "is missing";
        } else {
            const std::vector<char> text = read_file(path);
            update::ManifestParse parsed = update::parse_manifest(std::string_view(text.data(), text.size()));
            if (trust::sha256_hex(bytes_of(text)) != digest)
                problem = "does not match the digest its feed item names";
            else if (!parsed.manifest)
                problem = "cannot be read: " + parsed.error;
            else
                manifests.push_back(std::move(*parsed.manifest));
        }
        if (!problem.empty())
            std::fprintf(stderr, "tavrel-pack: warning: the manifest %s %s; no deltas are made "
                                 "from its version\n",
                         path.c_str(), problem.c_str());
    }
    return manifests;
}

void write_all(int fd, const std::vector<char>& content, const std::string& path)
{
    std::size_t done = 0;
    while (done < content.size()) {
        const ssize_t written = ::write(fd, content.data() + done, content.size() - done);
        if (written < 0 && errno == EINTR)
            continue;
        if (written < 0)
            throw std::runtime_error("cannot write " + path + ": " + system_error_text());
        done += static_cast<std::size_t>(written);
    }
}

}  // namespace

PendingPart::PendingPart(const fs::path& site, std::string name, const std::vector<char>& content)
    : site_(site), name_(std::move(name))
{
    std::string flat = name_;
    std::replace(flat.begin(), flat.end(), '/', '-');
    path_ = (site / ("." + flat + ".tmp-XXXXXX")).string();
    const int fd = ::mkstemp(path_.data());
    if (fd < 0) {
        path_.clear();
        throw std::runtime_error("cannot create a file in " + site.string() + ": " + system_error_text());
    }
    try {
        write_all(fd, content, path_);
        if (::fchmod(fd, 0644) != 0 || ::fsync(fd) != 0)
            throw std::runtime_error("cannot write " + path_ + ": " + system_error_text());
    } catch (...) {
        ::close(fd);
        ::unlink(path_.c_str());
        path_.clear();
        throw;
    }
    if (::close(fd) != 0) {
        ::unlink(path_.c_str());
        path_.clear();
        throw std::runtime_error("cannot write " + site.string() + "/" + name_ + ": " + system_error_text());
    }
}

PendingPart::~PendingPart()
{
    if (!path_.empty())
        ::unlink(path_.c_str());
}

void PendingPart::commit()
{
    const fs::path final_path = site_ / name_;
    make_folder(final_path.parent_path());
    if (::rename(path_.c_str(), final_path.c_str()) != 0)
        throw std::runtime_error("cannot put " + final_path.string() + " in place: " + system_error_text());
    path_.clear();
}

void commit_site_parts(SiteParts& parts)
{
    // The manifest last: it names the others.
    for (const std::unique_ptr<PendingPart>& part : parts.pending)
        part->commit();
    parts.pending.clear();
}

std::optional<std::string> unversioned_path(std::string_view path)
{
    const std::size_t slash = path.rfind('/');
    const std::size_t name_start = slash == std::string_view::npos ? 0 : slash + 1;
    const std::string_view name = path.substr(name_start);
    // The extension follows the last dot, unless that dot starts the name (a hidden file) or
    // only digits follow it (the end of a version: "foo-1.2").
    const std::size_t dot = name.rfind('.');
    const bool has_extension = dot != std::string_view::npos && dot != 0 &&
                               name.find_first_not_of("0123456789", dot + 1) != std::string_view::npos;
    const std::size_t stem_size = has_extension ? dot : name.size();
    for (std::size_t i = 1; i + 1 < stem_size; ++i) {
        const char c = name[i];
        if ((c == '-' || c == '_') && name[i + 1] >= '0' && name[i + 1] <= '9')
            return std::string(path.substr(0, name_start)) + std::string(name.substr(0, i)) +
                   std::string(name.substr(stem_size));
    }
    return std::nullopt;
}

SiteParts write_site_parts(const fs::path& bundle, const fs::path& site,
                           const std::vector<std::string>& earlier_manifests)
{
    const std::vector<BundleEntry> entries = bundle_entries(bundle);
    const std::vector<BundleManifest> sources = earlier(site, earlier_manifests);
    // The earlier versions' files by path and by unversioned path, newest version first.
    using Files = std::map<std::string, const ManifestEntry*, std::less<>>;
    std::vector<Files> by_path(sources.size());
    std::vector<std::multimap<std::string, const ManifestEntry*, std::less<>>> by_unversioned(sources.size());
    for (std::size_t i = 0; i < sources.size(); ++i)
        for (const ManifestEntry& entry : sources[i].entries)
            if (entry.type == ManifestEntryType::file) {
                by_path[i].emplace(entry.path, &entry);
                if (std::optional<std::string> key = unversioned_path(entry.path))
                    by_unversioned[i].emplace(std::move(*key), &entry);
            }
    // The file of an earlier version that a delta for `entry` starts from: the one at the same
    // path, else of those whose unversioned path is the same, the one nearest in size (a
    // foo-1.2-sources.jar beside foo-1.2.jar is also "foo.jar").
    const auto namesake = [&](std::size_t version, const ManifestEntry& entry) -> const ManifestEntry* {
        if (const auto same = by_path[version].find(entry.path); same != by_path[version].end())
            return same->second;
        const std::optional<std::string> key = unversioned_path(entry.path);
        if (!key)
            return nullptr;
        const ManifestEntry* nearest = nullptr;
        const auto distance = [&](const ManifestEntry* e) {
            return e->size > entry.size ? e->size - entry.size : entry.size - e->size;
        };
        const auto [first, last] = by_unversioned[version].equal_range(*key);
        for (auto it = first; it != last; ++it)
            if (!nearest || distance(it->second) < distance(nearest))
                nearest = it->second;
        return nearest;
    };

    SiteParts parts;
    parts.delta_sources = sources.size();
    // The size of each part by name, of those already in the site and those made here.
    std::map<std::string, std::uint64_t> sizes;
    const auto size_of = [&](const std::string& name) -> std::optional<std::uint64_t> {
        if (const auto made = sizes.find(name); made != sizes.end())
            return made->second;
        return existing_size(site / name);
    };
    const auto add = [&](const std::string& name, const std::vector<char>& content) {
        parts.pending.push_back(std::make_unique<PendingPart>(site, name, content));
        sizes[name] = content.size();
    };
    Compressor compressor;
    BundleManifest manifest;
    for (const BundleEntry& item : entries) {
        throw_if_interrupted();
        ManifestEntry entry;
        entry.path = item.name;
        // As the archive carries it: no write for group or others.
        entry.mode = item.status.st_mode & 0755;
        if (S_ISDIR(item.status.st_mode)) {
            entry.type = ManifestEntryType::folder;
        } else if (S_ISLNK(item.status.st_mode)) {
            entry.type = ManifestEntryType::link;
            entry.link_target = item.link_target;
        } else {
            entry.type = ManifestEntryType::file;
            const std::vector<char> content = read_file(bundle / item.name);
            entry.size = content.size();
            entry.sha256 = trust::sha256_hex(bytes_of(content));
            const std::string blob = update::blob_name(entry.sha256);
            if (const std::optional<std::uint64_t> size = size_of(blob)) {
                entry.blob_size = *size;
            } else {
                const std::vector<char> compressed = compressor.compress(content, {});
                add(blob, compressed);
                entry.blob_size = compressed.size();
                ++parts.contents_written;
                parts.content_bytes_written += compressed.size();
            }
            for (std::size_t version = 0; version < sources.size(); ++version) {
                const ManifestEntry* earlier_file = namesake(version, entry);
                if (!earlier_file || earlier_file->sha256 == entry.sha256 ||
                    std::any_of(entry.deltas.begin(), entry.deltas.end(), [&](const auto& d) {
                        return d.from_sha256 == earlier_file->sha256;
                    }))
                    continue;
                const std::string& from = earlier_file->sha256;
                const std::string delta = update::delta_name(from, entry.sha256);
                if (const std::optional<std::uint64_t> size = size_of(delta)) {
                    if (*size < entry.blob_size)
                        entry.deltas.push_back({from, *size});
                    continue;
                }
                const std::optional<std::vector<char>> old = blob_content(site, from);
                if (!old || old->empty())
                    continue;
                const std::vector<char> compressed = compressor.compress(content, *old);
                // A delta no smaller than the whole content (a jar's compressed entries, say)
                // would never be chosen.
                if (compressed.size() >= entry.blob_size)
                    continue;
                add(delta, compressed);
                entry.deltas.push_back({from, compressed.size()});
                ++parts.deltas_written;
                parts.delta_bytes_written += compressed.size();
            }
        }
        manifest.entries.push_back(std::move(entry));
    }
    parts.manifest = update::manifest_text(manifest);
    // What installations will read must read back as written.
    const update::ManifestParse parsed = update::parse_manifest(parts.manifest);
    if (!parsed.manifest)
        throw std::runtime_error("the bundle's manifest does not read back: " + parsed.error);
    parts.manifest_sha256 = trust::sha256_hex(
        {reinterpret_cast<const unsigned char*>(parts.manifest.data()), parts.manifest.size()});
    add(update::manifest_name(parts.manifest_sha256),
        std::vector<char>(parts.manifest.begin(), parts.manifest.end()));
    return parts;
}

}  // namespace tavrel
