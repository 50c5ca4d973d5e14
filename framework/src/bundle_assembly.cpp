// Assembly of a staged bundle from local files and downloaded parts (see bundle_assembly.h).
// Installed files and downloads are read through read-only mappings; a file's new content is
// made in memory (decompressed, or patched with the installed file as the delta's prefix),
// checked against the manifest's size and digest, and only then written. Folders are made
// private to the user while the entries are written and take their modes at the end.
#include "framework/src/bundle_assembly.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <system_error>
#include <thread>

#include "framework/src/file_digest.h"
#include "install/install_steps.h"

namespace tavrel::update {
namespace {

namespace fs = std::filesystem;

// A whole regular file, mapped read-only, or an empty view for an empty file.
class Mapping {
public:
    // Opens `path` without following a final link; `error` says why when it cannot.
    Mapping(const fs::path& path, std::string& error)
    {
        const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) {
            error = path.string() + " cannot be opened: " + std::strerror(errno);
            return;
        }
        struct stat status {};
        if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
            error = path.string() + " is not a regular file";
        } else if (status.st_size > 0) {
            void* data = ::mmap(nullptr, static_cast<std::size_t>(status.st_size), PROT_READ,
                                MAP_PRIVATE, fd, 0);
            if (data == MAP_FAILED)
                error = path.string() + " cannot be read: " + std::strerror(errno);
            else
                bytes_ = {static_cast<const unsigned char*>(data), static_cast<std::size_t>(status.st_size)};
        }
        ::close(fd);
        ok_ = error.empty();
    }
    ~Mapping()
    {
        if (!bytes_.empty())
            ::munmap(const_cast<unsigned char*>(bytes_.data()), bytes_.size());
    }
    Mapping(const Mapping&) = delete;
    Mapping& operator=(const Mapping&) = delete;

    bool ok() const { return ok_; }
    std::span<const unsigned char> bytes() const { return bytes_; }

private:
    std::span<const unsigned char> bytes_;
    bool ok_ = false;
};

struct DctxFree {
    const ZstdLibrary* zstd;
    void operator()(ZSTD_DCtx* context) const { zstd->free_dctx(context); }
};
using Dctx = std::unique_ptr<ZSTD_DCtx, DctxFree>;

std::string refused(const std::string& path, const std::string& why)
{
    return "The update's file " + path + " cannot be assembled: " + why + ".";
}

bool write_all(int fd, std::span<const unsigned char> bytes)
{
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        bytes = bytes.subspan(static_cast<std::size_t>(written));
    }
    return true;
}

// Writes `bytes` as the new file `path` with `mode`, after checking them against the entry.
std::string write_checked(const fs::path& path, const ManifestEntry& entry,
                          std::span<const unsigned char> bytes)
{
    if (bytes.size() != entry.size)
        return refused(entry.path, "it has " + std::to_string(bytes.size()) + " bytes, not the " +
                                       std::to_string(entry.size) + " the manifest names");
    if (file_sha256_hex(bytes) != entry.sha256)
        return refused(entry.path, "its content does not match the manifest's digest");
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return refused(entry.path, std::string("it cannot be created: ") + std::strerror(errno));
    const bool written = write_all(fd, bytes) && ::fchmod(fd, entry.mode & 0777) == 0;
    const int reason = errno;
    const bool closed = ::close(fd) == 0;
    if (!written || !closed)
        return refused(entry.path, std::string("it cannot be written: ") + std::strerror(reason));
    return {};
}

// A file that is present with the entry's mode becomes a second name of the present one (the
// same folder, so the same file system) instead of a copy: the previous version, which keeps
// the other name only until the new version's first start is confirmed, is never changed by an
// install, and the bundle's files are not written while it runs. The new name is checked
// against the entry like any file, after the others (check_file). False when no link was made
// (another mode, a file system without links): the caller copies.
bool made_link(const fs::path& source, const fs::path& target, const ManifestEntry& entry)
{
    struct stat status {};
    return ::lstat(source.c_str(), &status) == 0 && S_ISREG(status.st_mode) &&
           (status.st_mode & 07777) == (entry.mode & 0777) && ::link(source.c_str(), target.c_str()) == 0;
}

// Why the file at `path` is not the entry's, or an empty string.
std::string check_file(const fs::path& path, const ManifestEntry& entry)
{
    std::string error;
    const Mapping file(path, error);
    if (!file.ok())
        return refused(entry.path, error);
    if (file.bytes().size() != entry.size)
        return refused(entry.path, "it has " + std::to_string(file.bytes().size()) + " bytes, not the " +
                                       std::to_string(entry.size) + " the manifest names");
    if (file_sha256_hex(file.bytes()) != entry.sha256)
        return refused(entry.path, "its content does not match the manifest's digest");
    return {};
}

// Runs `work(i)` for every i below `count` on a few threads (this one among them).
void on_threads(std::size_t count, const std::function<void(std::size_t)>& work)
{
    std::atomic<std::size_t> next{0};
    const auto run = [&] {
        for (std::size_t i; (i = next++) < count;)
            work(i);
    };
    const unsigned threads = std::clamp(std::thread::hardware_concurrency(), 1u, 4u);
    std::vector<std::thread> workers;
    try {
        for (unsigned t = 1; t < threads && t < count; ++t)
            workers.emplace_back(run);
    } catch (const std::system_error&) {
        // Fewer threads: this one does the rest.
    }
    run();
    for (std::thread& worker : workers)
        worker.join();
}

// The content that a compressed download makes, with `prefix` as the delta's source (empty for
// a whole content), bounded by the entry's size; `error` says why when it makes none.
std::unique_ptr<unsigned char[]> decompressed(const ZstdLibrary& zstd, ZSTD_DCtx* context,
                                              std::span<const unsigned char> compressed,
                                              std::span<const unsigned char> prefix,
                                              const ManifestEntry& entry, std::string& error)
{
    const unsigned long long declared = zstd.frame_content_size(compressed.data(), compressed.size());
    if (declared >= ZSTD_CONTENTSIZE_ERROR || declared != entry.size) {
        error = "the download does not declare the manifest's size";
        return nullptr;
    }
    zstd.dctx_reset(context, ZSTD_reset_session_and_parameters);
    if (!prefix.empty()) {
        const std::size_t status = zstd.dctx_ref_prefix(context, prefix.data(), prefix.size());
        if (zstd.is_error(status)) {
            error = std::string("the delta's source cannot be used: ") + zstd.error_name(status);
            return nullptr;
        }
    }
    const std::size_t capacity = entry.size == 0 ? 1 : static_cast<std::size_t>(entry.size);
    std::unique_ptr<unsigned char[]> content(new (std::nothrow) unsigned char[capacity]);
    if (!content) {
        error = "there is not enough memory";
        return nullptr;
    }
    const std::size_t made =
        zstd.decompress_dctx(context, content.get(), capacity, compressed.data(), compressed.size());
    if (zstd.is_error(made)) {
        error = std::string(prefix.empty() ? "its download does not decompress: "
                                           : "its delta does not apply: ") +
                zstd.error_name(made);
        return nullptr;
    }
    if (made != entry.size) {
        error = "the download makes " + std::to_string(made) + " bytes, not the manifest's " +
                std::to_string(entry.size);
        return nullptr;
    }
    return content;
}

std::string assemble_file(const ZstdLibrary& zstd, ZSTD_DCtx* context, const Assembly& assembly,
                          const PlannedFile& planned, const ManifestEntry& entry,
                          std::vector<const ManifestEntry*>& linked)
{
    const fs::path target = assembly.staging / entry.path;
    std::string error;
    if (planned.source == FileSource::installed || planned.source == FileSource::earlier) {
        const fs::path& folder =
            planned.source == FileSource::installed ? assembly.installed : assembly.staging;
        if (made_link(folder / planned.from_path, target, entry)) {
            linked.push_back(&entry);
            return {};
        }
        const Mapping source(folder / planned.from_path, error);
        if (!source.ok())
            return refused(entry.path, error);
        return write_checked(target, entry, source.bytes());
    }
    const Mapping download(downloaded_part(assembly.downloads, planned.download), error);
    if (!download.ok())
        return refused(entry.path, error);
    std::unique_ptr<unsigned char[]> content;
    if (planned.source == FileSource::delta) {
        const Mapping source(assembly.installed / planned.from_path, error);
        if (!source.ok())
            return refused(entry.path, error);
        content = decompressed(zstd, context, download.bytes(), source.bytes(), entry, error);
    } else {
        content = decompressed(zstd, context, download.bytes(), {}, entry, error);
    }
    if (!content)
        return refused(entry.path, error);
    return write_checked(target, entry, {content.get(), static_cast<std::size_t>(entry.size)});
}

}  // namespace

std::vector<InstalledFile> installed_files(const fs::path& bundle)
{
    std::vector<fs::path> paths;
    std::error_code error;
    fs::recursive_directory_iterator walk(bundle / "Contents", fs::directory_options::none, error);
    for (; !error && walk != fs::recursive_directory_iterator(); walk.increment(error)) {
        std::error_code status_error;
        if (walk->symlink_status(status_error).type() == fs::file_type::regular)
            paths.push_back(walk->path());
    }
    // Hashed on a few threads: the whole bundle is read, and hashing is most of an install's
    // own work when little was downloaded.
    std::vector<std::optional<InstalledFile>> hashed(paths.size());
    on_threads(paths.size(), [&](std::size_t i) {
        std::string problem;
        const Mapping mapping(paths[i], problem);
        if (mapping.ok())
            hashed[i] = InstalledFile{paths[i].lexically_relative(bundle).string(), mapping.bytes().size(),
                                      file_sha256_hex(mapping.bytes())};
    });
    std::vector<InstalledFile> files;
    for (std::optional<InstalledFile>& file : hashed)
        if (file)
            files.push_back(std::move(*file));
    return files;
}

fs::path downloaded_part(const fs::path& downloads, const std::string& name)
{
    // The digests make each name unique within its folder, and blobs and deltas differ in form.
    return downloads / fs::path(name).filename();
}

std::string assemble_bundle(const ZstdLoad& load, const Assembly& assembly)
{
    if (!load.functions)
        return "This copy cannot assemble the update: " + load.error + ".";
    const ZstdLibrary& zstd = *load.functions;
    Dctx context(zstd.create_dctx(), DctxFree{&zstd});
    if (!context)
        return "The update cannot be assembled: out of memory.";
    const BundleManifest& manifest = *assembly.manifest;
    std::vector<const PlannedFile*> planned(manifest.entries.size(), nullptr);
    for (const PlannedFile& file : assembly.plan->files)
        if (file.entry < planned.size())
            planned[file.entry] = &file;
    std::vector<const ManifestEntry*> linked;  // checked after the loop, on a few threads
    try {
        bool any = false;
        for (std::size_t i = 0; i < manifest.entries.size(); ++i) {
            const ManifestEntry& entry = manifest.entries[i];
            const fs::path target = assembly.staging / entry.path;
            std::string problem;
            switch (entry.type) {
            case ManifestEntryType::folder:
                if (::mkdir(target.c_str(), 0700) != 0)
                    problem = refused(entry.path, std::string("its folder cannot be made: ") +
                                                      std::strerror(errno));
                break;
            case ManifestEntryType::link:
                if (::symlink(entry.link_target.c_str(), target.c_str()) != 0)
                    problem = refused(entry.path, std::string("its link cannot be made: ") +
                                                      std::strerror(errno));
                break;
            case ManifestEntryType::file:
                problem = planned[i] ? assemble_file(zstd, context.get(), assembly, *planned[i], entry, linked)
                                     : refused(entry.path, "the plan does not name it");
                break;
            }
            if (!problem.empty())
                return problem;
            if (!any)
                install::install_step("assembling");
            any = true;
        }
        std::vector<std::string> problems(linked.size());
        on_threads(linked.size(), [&](std::size_t i) {
            problems[i] = check_file(assembly.staging / linked[i]->path, *linked[i]);
        });
        for (const std::string& problem : problems)
            if (!problem.empty())
                return problem;
        // Last, so that a folder without write permission took its entries first; the deepest
        // first, so that no folder shuts its parent's later change out.
        for (std::size_t i = manifest.entries.size(); i-- > 0;) {
            const ManifestEntry& entry = manifest.entries[i];
            if (entry.type == ManifestEntryType::folder &&
                ::chmod((assembly.staging / entry.path).c_str(), entry.mode & 0777) != 0)
                return refused(entry.path, std::string("its folder's mode cannot be set: ") +
                                               std::strerror(errno));
        }
    } catch (const std::bad_alloc&) {
        return "The update cannot be assembled: out of memory.";
    }
    return {};
}

}  // namespace tavrel::update
