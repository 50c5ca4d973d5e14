// libcurl for the URL session (see curl_library.h): loaded rather than linked, since it brings
// some thirty libraries with it, which every launch would pay for while most launches make no
// request before the application runs.
#include "platform/linux/curl_library.h"

#include <dlfcn.h>
#include <pthread.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <mutex>

#include "platform/linux/url_errors.h"

namespace tavrel::platform::curl {
namespace {

// Set once, before the first transfer; the library stays loaded for the life of the process.
// Plain storage: nothing here may need construction or destruction at process start or exit.
const Api* loaded;
char load_failure[512];

void remember_load_failure(const char* text)
{
    std::snprintf(load_failure, sizeof load_failure, "%s", text ? text : "unknown reason");
}

template <typename Function>
bool resolve(void* library, const char* name, Function& function)
{
    function = reinterpret_cast<Function>(dlsym(library, name));
    return function != nullptr;
}

// OpenSSL, which libcurl uses here, registers a cleanup with atexit when it is first set up.
// `exit` may run on any thread while a transfer or that very set-up runs on another, and the
// cleanup then frees what the other thread is using (a crash at exit). Setting OpenSSL up first
// with OPENSSL_INIT_NO_ATEXIT keeps that handler from ever being registered; the process's end
// releases its memory anyway. Looked up in libcurl's own dependencies, so that a libcurl built
// on another TLS library needs nothing of OpenSSL.
void init_openssl_without_exit_cleanup(void* library)
{
    using InitCrypto = int (*)(std::uint64_t options, const void* settings);
    constexpr std::uint64_t openssl_init_no_atexit = 0x00080000;
    if (void* symbol = dlsym(library, "OPENSSL_init_crypto"))
        reinterpret_cast<InitCrypto>(symbol)(openssl_init_no_atexit, nullptr);
}

const Api* load_library()
{
    void* library = dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        remember_load_failure(dlerror());
        return nullptr;
    }
    auto* functions = new Api;  // process lifetime, like the library
    const bool complete = resolve(library, "curl_global_init", functions->global_init) &&
                          resolve(library, "curl_easy_init", functions->easy_init) &&
                          resolve(library, "curl_easy_cleanup", functions->easy_cleanup) &&
                          resolve(library, "curl_easy_setopt", functions->easy_setopt) &&
                          resolve(library, "curl_easy_perform", functions->easy_perform) &&
                          resolve(library, "curl_easy_getinfo", functions->easy_getinfo) &&
                          resolve(library, "curl_easy_strerror", functions->easy_strerror) &&
                          resolve(library, "curl_url", functions->url) &&
                          resolve(library, "curl_url_cleanup", functions->url_cleanup) &&
                          resolve(library, "curl_url_set", functions->url_set) &&
                          resolve(library, "curl_url_get", functions->url_get) &&
                          resolve(library, "curl_url_strerror", functions->url_strerror) &&
                          resolve(library, "curl_slist_append", functions->slist_append) &&
                          resolve(library, "curl_slist_free_all", functions->slist_free_all) &&
                          resolve(library, "curl_free", functions->free);
    if (!complete) {
        remember_load_failure(dlerror());
        delete functions;
        return nullptr;
    }
    init_openssl_without_exit_cleanup(library);
    if (functions->global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
        remember_load_failure("libcurl could not be initialised");
        delete functions;
        return nullptr;
    }
    return functions;
}

void* load_on_thread(void*)
{
    pthread_setname_np(pthread_self(), "tavrel-curl");
    load();
    return nullptr;
}

}  // namespace

const Api* load()
{
    static std::once_flag once;
    std::call_once(once, [] { loaded = load_library(); });
    return loaded;
}

UrlError load_error()
{
    return unknown_error(std::string("the network library could not be loaded: ") + load_failure);
}

void load_in_background()
{
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    pthread_t thread;
    // Without a thread the first request loads the library itself, a little later.
    pthread_create(&thread, &attributes, load_on_thread, nullptr);
    pthread_attr_destroy(&attributes);
}

const Api& api() { return *loaded; }

UrlError error_for(CURLcode code, const char* error_buffer)
{
    std::string detail = error_buffer ? error_buffer : "";
    while (!detail.empty() && (detail.back() == '\n' || detail.back() == '\r'))
        detail.pop_back();
    if (detail.empty())
        detail = api().easy_strerror(code);
    switch (code) {
    case CURLE_UNSUPPORTED_PROTOCOL:
        return unsupported_url_error(detail);
    case CURLE_URL_MALFORMAT:
    case CURLE_LOGIN_DENIED:
        return bad_url_error(detail);
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
        return cannot_find_host_error(detail);
    case CURLE_COULDNT_CONNECT:
        return cannot_connect_error(detail);
    case CURLE_OPERATION_TIMEDOUT:
        return timed_out_error(detail);
    case CURLE_GOT_NOTHING:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_PARTIAL_FILE:
        return connection_lost_error(detail);
    case CURLE_TOO_MANY_REDIRECTS:
        return too_many_redirects_error(detail);
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_USE_SSL_FAILED:
        return secure_connection_error(detail);
    case CURLE_FILE_COULDNT_READ_FILE:
        return file_does_not_exist_error(detail);
    default:
        return unknown_error(detail);
    }
}

long whole_milliseconds(double seconds)
{
    constexpr double longest_seconds = 30.0 * 24 * 3600;
    return std::max(1L, static_cast<long>(std::ceil(std::min(seconds, longest_seconds) * 1000.0)));
}

}  // namespace tavrel::platform::curl

namespace tavrel::platform {

void url_session_load_early() { curl::load_in_background(); }

}  // namespace tavrel::platform
