// The bundle's archive with libarchive: the bundle is walked and checked first (so nothing is
// written for a bundle that cannot be published), then every entry is written in name order,
// with owner root, the file's own permission bits but write for group and others, and its
// modification time.
#include "tools/pack/bundle_archive.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "tools/pack/file_io.h"
#include "tools/pack/interruption.h"
#include "update_format/link_rule.h"

namespace tavrel {
namespace {

namespace fs = std::filesystem;

// Releasing a writer that is still open also closes it, but any error from that is lost here. This
// covers the paths that throw; on success write_bundle_archive closes the writer itself and checks
// the result.
struct ArchiveFree {
    void operator()(archive* writer) const { archive_write_free(writer); }
};
struct EntryFree {
    void operator()(archive_entry* entry) const { archive_entry_free(entry); }
};

BundleEntry contents_folder(const fs::path& bundle)
{
    BundleEntry entry;
    entry.name = "Contents";
    if (::lstat((bundle / entry.name).c_str(), &entry.status) != 0 || !S_ISDIR(entry.status.st_mode))
        throw std::runtime_error(bundle.string() + " has no Contents folder; it is no bundle");
    return entry;
}

}  // namespace

std::vector<BundleEntry> bundle_entries(const fs::path& bundle)
{
    std::vector<BundleEntry> entries{contents_folder(bundle)};
    std::error_code error;
    fs::recursive_directory_iterator walk(bundle / "Contents", fs::directory_options::none, error);
    if (error)
        throw std::runtime_error("cannot read the bundle " + bundle.string() + ": " + error.message());
    for (; walk != fs::recursive_directory_iterator(); walk.increment(error)) {
        if (error)
            throw std::runtime_error("cannot read the bundle " + bundle.string() + ": " +
                                     error.message());
        BundleEntry entry;
        entry.name = walk->path().lexically_relative(bundle).string();
        if (::lstat(walk->path().c_str(), &entry.status) != 0)
            throw std::runtime_error("cannot examine " + walk->path().string() + ": " +
                                     system_error_text());
        const mode_t type = entry.status.st_mode & S_IFMT;
        if (type == S_IFLNK) {
            entry.link_target = fs::read_symlink(walk->path()).string();
            // By the rule that installations extract links by.
            const trust::LinkTarget target = trust::judge_link(
                static_cast<std::size_t>(std::count(entry.name.begin(), entry.name.end(), '/')),
                entry.link_target);
            if (target == trust::LinkTarget::outside)
                throw std::runtime_error(
                    walk->path().string() + " is a link to " + entry.link_target +
                    ", outside the bundle; a published bundle must hold everything it uses "
                    "(pack it without --link-runtime)");
            if (target == trust::LinkTarget::refused_form)
                throw std::runtime_error(
                    walk->path().string() + " is a link to " + entry.link_target +
                    ", which installations refuse: a link's target is plain names after any "
                    "leading ../ steps (no ./, no // or final /, no .. after a name)");
        } else if (type != S_IFREG && type != S_IFDIR) {
            throw std::runtime_error(walk->path().string() +
                                     " is neither a file, a folder nor a link; it cannot be published");
        }
        entries.push_back(std::move(entry));
    }
    std::sort(entries.begin(), entries.end(),
              [](const BundleEntry& a, const BundleEntry& b) { return a.name < b.name; });
    return entries;
}

namespace {

[[noreturn]] void archive_failure(archive* writer, const std::string& what)
{
    // libarchive may have no text for the failure and return null, which must not be appended to a
    // string.
    const char* reason = archive_error_string(writer);
    throw std::runtime_error("cannot write the archive (" + what + "): " +
                             (reason ? reason : "unknown error"));
}

void write_contents(archive* writer, const fs::path& file, const std::string& name)
{
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        throw std::runtime_error("cannot open " + file.string() + ": " + system_error_text());
    char buffer[1 << 16];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            // Taken before close, which may change errno.
            const std::string reason = system_error_text();
            ::close(fd);
            throw std::runtime_error("cannot read " + file.string() + ": " + reason);
        }
        if (got == 0)
            break;
        // A short count is a failure as well as a negative one. The header has already fixed the
        // entry's size, so bytes beyond it, as from a file that has grown since lstat, are not
        // accepted.
        if (archive_write_data(writer, buffer, static_cast<std::size_t>(got)) != got) {
            ::close(fd);
            archive_failure(writer, name);
        }
    }
    ::close(fd);
}

}  // namespace

BundleArchiveSummary write_bundle_archive(const fs::path& bundle, int fd, const std::string& top_folder)
{
    const std::vector<BundleEntry> entries = bundle_entries(bundle);
    BundleArchiveSummary summary;
    std::unique_ptr<archive, ArchiveFree> writer(archive_write_new());
    if (!writer)
        throw std::runtime_error("cannot start libarchive");
    // The GNU form carries names as the file system's bytes, with no character set of their
    // own: a long name goes in an entry of its own before the one it names. GNU tar and bsdtar
    // read it without a word in every locale. Pax names are UTF-8 (bsdtar in the C locale, and
    // so an installation whose locale cannot hold a name, warns and fails), unless marked as
    // bytes with a record that GNU tar warns about for every entry.
    if (archive_write_add_filter_gzip(writer.get()) != ARCHIVE_OK ||
        archive_write_set_format_gnutar(writer.get()) != ARCHIVE_OK ||
        archive_write_open_fd(writer.get(), fd) != ARCHIVE_OK)
        archive_failure(writer.get(), "setting up gzip and tar");
    const std::string prefix = top_folder.empty() ? "" : top_folder + "/";
    std::unique_ptr<archive_entry, EntryFree> entry(archive_entry_new());
    if (!top_folder.empty()) {
        archive_entry_set_pathname(entry.get(), top_folder.c_str());
        archive_entry_set_filetype(entry.get(), AE_IFDIR);
        archive_entry_set_perm(entry.get(), 0755);
        archive_entry_set_mtime(entry.get(), entries.front().status.st_mtim.tv_sec, 0);
        archive_entry_set_uid(entry.get(), 0);
        archive_entry_set_gid(entry.get(), 0);
        if (archive_write_header(writer.get(), entry.get()) != ARCHIVE_OK)
            archive_failure(writer.get(), top_folder);
    }
    for (const BundleEntry& item : entries) {
        throw_if_interrupted();  // the caller's temporary file goes as the stack unwinds
        archive_entry_clear(entry.get());
        archive_entry_set_pathname(entry.get(), (prefix + item.name).c_str());
        archive_entry_set_perm(entry.get(), item.status.st_mode & 07755);
        if ((item.status.st_mode & 022) != 0 && !S_ISLNK(item.status.st_mode))
            ++summary.shared_writable;
        archive_entry_set_mtime(entry.get(), item.status.st_mtim.tv_sec, 0);
        archive_entry_set_uid(entry.get(), 0);
        archive_entry_set_gid(entry.get(), 0);
        const mode_t type = item.status.st_mode & S_IFMT;
        if (type == S_IFDIR) {
            archive_entry_set_filetype(entry.get(), AE_IFDIR);
        } else if (type == S_IFLNK) {
            archive_entry_set_filetype(entry.get(), AE_IFLNK);
            archive_entry_set_symlink(entry.get(), item.link_target.c_str());
        } else {
            archive_entry_set_filetype(entry.get(), AE_IFREG);
            archive_entry_set_size(entry.get(), item.status.st_size);
            summary.unpacked_size += static_cast<std::uint64_t>(item.status.st_size);
        }
        if (archive_write_header(writer.get(), entry.get()) != ARCHIVE_OK)
            archive_failure(writer.get(), item.name);
        if (type == S_IFREG)
            write_contents(writer.get(), bundle / item.name, item.name);
    }
    if (archive_write_close(writer.get()) != ARCHIVE_OK)
        archive_failure(writer.get(), "closing it");
    return summary;
}

}  // namespace tavrel
