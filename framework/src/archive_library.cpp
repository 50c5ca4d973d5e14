// The loading of libarchive (see archive_library.h): dlopen and dlsym into one table of
// functions, the way the URL session loads libcurl.
#include "framework/src/archive_library.h"

#include <dlfcn.h>

#include <cstdio>
#include <mutex>

namespace tavrel::update {
namespace {

// Set once, at the first extraction; the library stays loaded for the life of the process.
// Plain storage: an install may still run on its worker while another thread calls exit, so
// nothing here may be destroyed at exit.
const ArchiveLibrary* loaded_archive;
char archive_load_error[512];

template <typename Function>
bool resolve(void* library, const char* name, Function& function)
{
    function = reinterpret_cast<Function>(dlsym(library, name));
    return function != nullptr;
}

std::string load_error(const char* name, const char* reason)
{
    return std::string(name) + " could not be loaded: " + (reason ? reason : "unknown reason");
}

}  // namespace

ArchiveLoad load_archive_library(const char* name)
{
    void* library = dlopen(name, RTLD_NOW | RTLD_LOCAL);
    if (!library)
        return {nullptr, load_error(name, dlerror())};
    auto* api = new ArchiveLibrary;  // process lifetime, like the library
    const bool complete =
        resolve(library, "archive_read_new", api->read_new) &&
        resolve(library, "archive_read_support_filter_gzip", api->read_support_filter_gzip) &&
        resolve(library, "archive_read_support_format_tar", api->read_support_format_tar) &&
        resolve(library, "archive_read_open_filename", api->read_open_filename) &&
        resolve(library, "archive_read_next_header", api->read_next_header) &&
        resolve(library, "archive_read_data_block", api->read_data_block) &&
        resolve(library, "archive_read_free", api->read_free) &&
        resolve(library, "archive_write_disk_new", api->write_disk_new) &&
        resolve(library, "archive_write_disk_set_options", api->write_disk_set_options) &&
        resolve(library, "archive_write_header", api->write_header) &&
        resolve(library, "archive_write_data_block", api->write_data_block) &&
        resolve(library, "archive_write_finish_entry", api->write_finish_entry) &&
        resolve(library, "archive_write_close", api->write_close) &&
        resolve(library, "archive_write_free", api->write_free) &&
        resolve(library, "archive_error_string", api->error_string) &&
        resolve(library, "archive_errno", api->error_number) &&
        resolve(library, "archive_entry_pathname", api->entry_pathname) &&
        resolve(library, "archive_entry_hardlink", api->entry_hardlink) &&
        resolve(library, "archive_entry_symlink", api->entry_symlink) &&
        resolve(library, "archive_entry_filetype", api->entry_filetype) &&
        resolve(library, "archive_entry_perm", api->entry_perm) &&
        resolve(library, "archive_entry_size", api->entry_size) &&
        resolve(library, "archive_entry_set_pathname", api->entry_set_pathname) &&
        resolve(library, "archive_entry_set_perm", api->entry_set_perm) &&
        resolve(library, "archive_entry_set_uid", api->entry_set_uid) &&
        resolve(library, "archive_entry_set_gid", api->entry_set_gid);
    if (!complete) {
        ArchiveLoad failed{nullptr, load_error(name, dlerror())};
        delete api;
        dlclose(library);
        return failed;
    }
    return {api, {}};
}

ArchiveLoad archive_library()
{
    static std::once_flag once;
    std::call_once(once, [] {
        ArchiveLoad load = load_archive_library(libarchive_name);
        loaded_archive = load.functions;
        std::snprintf(archive_load_error, sizeof archive_load_error, "%s", load.error.c_str());
    });
    return {loaded_archive, loaded_archive ? std::string() : std::string(archive_load_error)};
}

}  // namespace tavrel::update
