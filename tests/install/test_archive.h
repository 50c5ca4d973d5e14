// Test helpers for installs: bundle archives written with libarchive from a list of entries
// (gzip-compressed pax, as the publisher writes them), and a small staged bundle with a real
// launcher, so that the checks of a staged bundle meet what they meet in a real update.
#pragma once

#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "launcher/config/block_encoding.h"
#include "tests/framework/test_files.h"
#include "update_format/elf_file.h"

namespace tavrel::test {

struct ArchiveEntry {
    enum class Kind { file, folder, link, hard_link, fifo, device };
    std::string name;
    Kind kind = Kind::file;
    std::string data;  // a file's content, a link's target
    int mode = 0644;
};

inline void write_archive(const std::filesystem::path& path, const std::vector<ArchiveEntry>& entries)
{
    struct Free {
        void operator()(archive* a) const { archive_write_free(a); }
    };
    std::unique_ptr<archive, Free> writer(archive_write_new());
    archive_write_add_filter_gzip(writer.get());
    archive_write_set_format_pax_restricted(writer.get());
    if (archive_write_open_filename(writer.get(), path.c_str()) != ARCHIVE_OK)
        throw std::runtime_error("cannot write the test archive");
    for (const ArchiveEntry& item : entries) {
        archive_entry* entry = archive_entry_new();
        archive_entry_set_pathname(entry, item.name.c_str());
        archive_entry_set_perm(entry, static_cast<mode_t>(item.mode));
        switch (item.kind) {
        case ArchiveEntry::Kind::file:
            archive_entry_set_filetype(entry, AE_IFREG);
            archive_entry_set_size(entry, static_cast<la_int64_t>(item.data.size()));
            break;
        case ArchiveEntry::Kind::folder:
            archive_entry_set_filetype(entry, AE_IFDIR);
            break;
        case ArchiveEntry::Kind::link:
            archive_entry_set_filetype(entry, AE_IFLNK);
            archive_entry_set_symlink(entry, item.data.c_str());
            break;
        case ArchiveEntry::Kind::hard_link:
            archive_entry_set_filetype(entry, AE_IFREG);
            archive_entry_set_hardlink(entry, item.data.c_str());
            break;
        case ArchiveEntry::Kind::fifo:
            archive_entry_set_filetype(entry, AE_IFIFO);
            break;
        case ArchiveEntry::Kind::device:
            archive_entry_set_filetype(entry, AE_IFCHR);
            archive_entry_set_rdev(entry, makedev(1, 3));
            break;
        }
        archive_write_header(writer.get(), entry);
        if (item.kind == ArchiveEntry::Kind::file && !item.data.empty())
            archive_write_data(writer.get(), item.data.data(), item.data.size());
        archive_entry_free(entry);
    }
    if (archive_write_close(writer.get()) != ARCHIVE_OK)
        throw std::runtime_error("cannot finish the test archive");
}

inline std::string read_text(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The Info.plist of a test bundle.
inline std::string bundle_plist(const std::string& identifier, const std::string& version,
                                const std::string& executable = "app")
{
    return plist_xml({{"CFBundleIdentifier", "<string>" + identifier + "</string>"},
                      {"CFBundleVersion", "<string>" + version + "</string>"},
                      {"CFBundleShortVersionString", "<string>" + version + "</string>"},
                      {"CFBundleName", "<string>App</string>"},
                      {"CFBundleExecutable", "<string>" + executable + "</string>"}});
}

// The build's real launcher with `block` burned into its configuration area, as tavrel-pack
// burns one: at the area's start, the rest of the area left as it is.
inline std::string burned_launcher(const std::vector<char>& block)
{
    std::string image = read_text(TAVREL_LAUNCHER);
    const std::size_t area = find_reserved_area(image);
    image.replace(area, block.size(), block.data(), block.size());
    return image;
}

inline std::string burned_launcher()
{
    BlockContent content;
    content.main_class = "app.Main";
    return burned_launcher(encode_block(content));
}

// The entries of a small bundle whose launcher is the build's real launcher, with a block.
inline std::vector<ArchiveEntry> bundle_entries(const std::string& identifier, const std::string& version)
{
    using Kind = ArchiveEntry::Kind;
    return {{"Contents/", Kind::folder, "", 0755},
            {"Contents/Info.plist", Kind::file, bundle_plist(identifier, version)},
            {"Contents/MacOS/", Kind::folder, "", 0755},
            {"Contents/MacOS/app", Kind::file, burned_launcher(), 0755},
            {"Contents/Resources/", Kind::folder, "", 0755},
            {"Contents/Resources/app.jar", Kind::file, "jar " + version},
            {"Contents/Resources/current.jar", Kind::link, "app.jar", 0777}};
}

// Writes a bundle folder of `version` at `bundle` from the same entries.
inline void make_bundle(const std::filesystem::path& bundle, const std::string& identifier,
                        const std::string& version)
{
    for (const ArchiveEntry& entry : bundle_entries(identifier, version)) {
        const std::filesystem::path path = bundle / entry.name;
        if (entry.kind == ArchiveEntry::Kind::folder) {
            std::filesystem::create_directories(path);
        } else if (entry.kind == ArchiveEntry::Kind::link) {
            std::filesystem::create_symlink(entry.data, path);
        } else {
            std::ofstream(path, std::ios::binary) << entry.data;
            std::filesystem::permissions(path, static_cast<std::filesystem::perms>(entry.mode));
        }
    }
}

}  // namespace tavrel::test
