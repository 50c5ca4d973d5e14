// libzstd for the files of an update that come as compressed contents or deltas, loaded when
// the first such install needs it rather than linked, so that a start of the application that
// installs nothing does not load it (as with libarchive).
#pragma once

#include <zstd.h>

#include <string>

namespace tavrel::update {

// The functions of libzstd that an install uses: one-shot decompression, with an installed file
// as the prefix of a delta.
struct ZstdLibrary {
    decltype(&::ZSTD_createDCtx) create_dctx;
    decltype(&::ZSTD_freeDCtx) free_dctx;
    decltype(&::ZSTD_DCtx_refPrefix) dctx_ref_prefix;
    decltype(&::ZSTD_DCtx_reset) dctx_reset;
    decltype(&::ZSTD_decompressDCtx) decompress_dctx;
    decltype(&::ZSTD_getFrameContentSize) frame_content_size;
    decltype(&::ZSTD_isError) is_error;
    decltype(&::ZSTD_getErrorName) error_name;
};

struct ZstdLoad {
    const ZstdLibrary* functions = nullptr;
    std::string error;  // "<name> could not be loaded: <reason>" when `functions` is null
};

inline constexpr const char* libzstd_name = "libzstd.so.1";

// Loads the library `name` and binds every function above; kept loaded for the process once
// complete, closed again when a function is missing.
ZstdLoad load_zstd_library(const char* name);

// libzstd.so.1, loaded at the first call from any thread; later calls give the first outcome.
ZstdLoad zstd_library();

}  // namespace tavrel::update
