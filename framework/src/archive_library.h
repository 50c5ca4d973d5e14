// libarchive for the extraction of an update, loaded when the first install extracts its archive
// rather than linked: it brings libxml2, ICU and a dozen compression libraries with it, which
// every start of the application would pay for while most starts install nothing.
#pragma once

#include <archive.h>
#include <archive_entry.h>

#include <string>

namespace tavrel::update {

// The functions of libarchive that the extraction uses.
struct ArchiveLibrary {
    decltype(&::archive_read_new) read_new;
    decltype(&::archive_read_support_filter_gzip) read_support_filter_gzip;
    decltype(&::archive_read_support_format_tar) read_support_format_tar;
    decltype(&::archive_read_open_filename) read_open_filename;
    decltype(&::archive_read_next_header) read_next_header;
    decltype(&::archive_read_data_block) read_data_block;
    decltype(&::archive_read_free) read_free;
    decltype(&::archive_write_disk_new) write_disk_new;
    decltype(&::archive_write_disk_set_options) write_disk_set_options;
    decltype(&::archive_write_header) write_header;
    decltype(&::archive_write_data_block) write_data_block;
    decltype(&::archive_write_finish_entry) write_finish_entry;
    decltype(&::archive_write_close) write_close;
    decltype(&::archive_write_free) write_free;
    decltype(&::archive_error_string) error_string;
    decltype(&::archive_errno) error_number;
    decltype(&::archive_entry_pathname) entry_pathname;
    decltype(&::archive_entry_hardlink) entry_hardlink;
    decltype(&::archive_entry_symlink) entry_symlink;
    decltype(&::archive_entry_filetype) entry_filetype;
    decltype(&::archive_entry_perm) entry_perm;
    decltype(&::archive_entry_size) entry_size;
    decltype(&::archive_entry_set_pathname) entry_set_pathname;
    decltype(&::archive_entry_set_perm) entry_set_perm;
    decltype(&::archive_entry_set_uid) entry_set_uid;
    decltype(&::archive_entry_set_gid) entry_set_gid;
};

// The outcome of a load: every function bound, or none and why.
struct ArchiveLoad {
    const ArchiveLibrary* functions = nullptr;
    std::string error;  // "<name> could not be loaded: <reason>" when `functions` is null
};

inline constexpr const char* libarchive_name = "libarchive.so.13";

// Loads the library `name` and binds every function above. A library that loaded stays loaded,
// with its functions, for the life of the process; one that lacks a function is closed again.
ArchiveLoad load_archive_library(const char* name);

// libarchive.so.13, loaded at the first call from any thread and kept for the process; later
// calls give the first call's outcome.
ArchiveLoad archive_library();

}  // namespace tavrel::update
