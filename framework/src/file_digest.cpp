// The digest of installed and assembled files (see file_digest.h): libcrypto's one-shot EVP
// digest through dlopen, bound once for the process; libsodium when it cannot be loaded.
#include "framework/src/file_digest.h"

#include <dlfcn.h>

#include <mutex>

#include "update_format/keys.h"

namespace tavrel::update {
namespace {

using EvpSha256 = const void* (*)();
using EvpDigest = int (*)(const void* data, std::size_t count, unsigned char* md, unsigned int* size,
                          const void* type, void* engine);

struct Libcrypto {
    EvpSha256 sha256 = nullptr;
    EvpDigest digest = nullptr;
};

// Bound once; the library stays loaded for the process, and nothing here is destroyed at exit
// (an install's worker may still hash while another thread calls exit).
const Libcrypto* libcrypto()
{
    static const Libcrypto* loaded = nullptr;
    static std::once_flag once;
    std::call_once(once, [] {
        void* library = dlopen("libcrypto.so.3", RTLD_NOW | RTLD_LOCAL);
        if (!library)
            return;
        auto* api = new Libcrypto;
        api->sha256 = reinterpret_cast<EvpSha256>(dlsym(library, "EVP_sha256"));
        api->digest = reinterpret_cast<EvpDigest>(dlsym(library, "EVP_Digest"));
        if (!api->sha256 || !api->digest) {
            delete api;
            dlclose(library);
            return;
        }
        loaded = api;
    });
    return loaded;
}

}  // namespace

std::string file_sha256_hex(std::span<const unsigned char> bytes)
{
    const Libcrypto* api = libcrypto();
    unsigned char digest[32];
    unsigned int size = 0;
    if (!api || api->digest(bytes.data(), bytes.size(), digest, &size, api->sha256(), nullptr) != 1 ||
        size != sizeof digest)
        return portable_sha256_hex(bytes);
    static constexpr char hex[] = "0123456789abcdef";
    std::string text;
    for (unsigned char byte : digest) {
        text += hex[byte >> 4];
        text += hex[byte & 15];
    }
    return text;
}

std::string portable_sha256_hex(std::span<const unsigned char> bytes)
{
    return trust::sha256_hex(bytes);
}

}  // namespace tavrel::update
