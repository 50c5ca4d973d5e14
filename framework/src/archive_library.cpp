// The loading of libarchive (see archive_library.h) into one table of its functions.
#include "framework/src/archive_library.h"

#include "framework/src/function_table.h"

namespace tavrel::update {

// Does the load itself on each call, with no memory of earlier ones; archive_library() below adds
// the once-per-process rule. Taking the name as a parameter lets a caller try a library other than
// libarchive_name.
ArchiveLoad load_archive_library(const char* name)
{
    return load_function_table<ArchiveLoad>(name, [](void* library, ArchiveLibrary& api) {
        // The && chain stops at the first function that fails to resolve, and its false result
        // fails the whole load, so no caller gets a partly bound table. Each symbol name is a
        // plain string that the compiler cannot check against its field: keep the pairs matched,
        // and add a line here for each field added to ArchiveLibrary, or the load succeeds with
        // that field unbound.
        return resolve(library, "archive_read_new", api.read_new) &&
               resolve(library, "archive_read_support_filter_gzip", api.read_support_filter_gzip) &&
               resolve(library, "archive_read_support_format_tar", api.read_support_format_tar) &&
               resolve(library, "archive_read_open_filename", api.read_open_filename) &&
               resolve(library, "archive_read_next_header", api.read_next_header) &&
               resolve(library, "archive_read_data_block", api.read_data_block) &&
               resolve(library, "archive_read_free", api.read_free) &&
               resolve(library, "archive_write_disk_new", api.write_disk_new) &&
               resolve(library, "archive_write_disk_set_options", api.write_disk_set_options) &&
               resolve(library, "archive_write_header", api.write_header) &&
               resolve(library, "archive_write_data_block", api.write_data_block) &&
               resolve(library, "archive_write_finish_entry", api.write_finish_entry) &&
               resolve(library, "archive_write_close", api.write_close) &&
               resolve(library, "archive_write_free", api.write_free) &&
               resolve(library, "archive_error_string", api.error_string) &&
               resolve(library, "archive_errno", api.error_number) &&
               resolve(library, "archive_entry_pathname", api.entry_pathname) &&
               resolve(library, "archive_entry_hardlink", api.entry_hardlink) &&
               resolve(library, "archive_entry_symlink", api.entry_symlink) &&
               resolve(library, "archive_entry_filetype", api.entry_filetype) &&
               resolve(library, "archive_entry_perm", api.entry_perm) &&
               resolve(library, "archive_entry_size", api.entry_size) &&
               resolve(library, "archive_entry_set_pathname", api.entry_set_pathname) &&
               resolve(library, "archive_entry_set_perm", api.entry_set_perm) &&
               resolve(library, "archive_entry_set_uid", api.entry_set_uid) &&
               resolve(library, "archive_entry_set_gid", api.entry_set_gid);
    });
}

// A failed outcome is kept like a good one: after a first call that found no library, later calls
// return the same error without trying again.
ArchiveLoad archive_library()
{
    return load_once<ArchiveLoad>([] { return load_archive_library(libarchive_name); });
}

}  // namespace tavrel::update
