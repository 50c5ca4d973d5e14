// The loading of libzstd (see zstd_library.h): dlopen and dlsym into one table of functions,
// the way archive_library.cpp loads libarchive.
#include "framework/src/zstd_library.h"

#include <dlfcn.h>

#include <cstdio>
#include <mutex>

namespace tavrel::update {
namespace {

// Set once; plain storage that nothing destroys at exit, since an install's worker may still
// use it while another thread calls exit.
const ZstdLibrary* loaded_zstd;
char zstd_load_error[512];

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

ZstdLoad load_zstd_library(const char* name)
{
    void* library = dlopen(name, RTLD_NOW | RTLD_LOCAL);
    if (!library)
        return {nullptr, load_error(name, dlerror())};
    auto* api = new ZstdLibrary;  // process lifetime, like the library
    const bool complete = resolve(library, "ZSTD_createDCtx", api->create_dctx) &&
                          resolve(library, "ZSTD_freeDCtx", api->free_dctx) &&
                          resolve(library, "ZSTD_DCtx_refPrefix", api->dctx_ref_prefix) &&
                          resolve(library, "ZSTD_DCtx_reset", api->dctx_reset) &&
                          resolve(library, "ZSTD_decompressDCtx", api->decompress_dctx) &&
                          resolve(library, "ZSTD_getFrameContentSize", api->frame_content_size) &&
                          resolve(library, "ZSTD_isError", api->is_error) &&
                          resolve(library, "ZSTD_getErrorName", api->error_name);
    if (!complete) {
        ZstdLoad failed{nullptr, load_error(name, dlerror())};
        delete api;
        dlclose(library);
        return failed;
    }
    return {api, {}};
}

ZstdLoad zstd_library()
{
    static std::once_flag once;
    std::call_once(once, [] {
        ZstdLoad load = load_zstd_library(libzstd_name);
        loaded_zstd = load.functions;
        std::snprintf(zstd_load_error, sizeof zstd_load_error, "%s", load.error.c_str());
    });
    return {loaded_zstd, loaded_zstd ? std::string() : std::string(zstd_load_error)};
}

}  // namespace tavrel::update
