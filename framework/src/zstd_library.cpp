// The loading of libzstd (see zstd_library.h) into one table of its functions.
#include "framework/src/zstd_library.h"

#include "framework/src/function_table.h"

namespace tavrel::update {

// Binds the functions of libzstd by name into one table, all or none. Loading by name tries the
// given library, while zstd_library wraps that same load in load_once for the fixed name.
ZstdLoad load_zstd_library(const char* name)
{
    return load_function_table<ZstdLoad>(name, [](void* library, ZstdLibrary& api) {
        // The chain stops at the first function that is missing, and its false result marks the
        // table as incomplete.
        return resolve(library, "ZSTD_createDCtx", api.create_dctx) &&
               resolve(library, "ZSTD_freeDCtx", api.free_dctx) &&
               resolve(library, "ZSTD_DCtx_refPrefix", api.dctx_ref_prefix) &&
               resolve(library, "ZSTD_DCtx_reset", api.dctx_reset) &&
               resolve(library, "ZSTD_decompressDCtx", api.decompress_dctx) &&
               resolve(library, "ZSTD_getFrameContentSize", api.frame_content_size) &&
               resolve(library, "ZSTD_isError", api.is_error) &&
               resolve(library, "ZSTD_getErrorName", api.error_name);
    });
}

ZstdLoad zstd_library()
{
    return load_once<ZstdLoad>([] { return load_zstd_library(libzstd_name); });
}

}  // namespace tavrel::update
