// The peer of the version probe's download in the start-up benchmark: times, in this process,
// what a start that fetches one small file with libcurl pays. libcurl is loaded with dlopen, every
// symbol bound at once, then the file is fetched on fresh handles, each a new connection.
//   tavrel-bench-fetch URL [FETCHES]   prints load_us, init_us, first_fetch_us, fetch_us (the
//   median of FETCHES later fetches, default 5; with 0, the first fetch alone)
// The steps are functions of their own, so that callgrind can count each alone
// (--toggle-collect=tavrel_bench_*).
#include <curl/curl.h>
#include <dlfcn.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct Curl {
    decltype(&curl_global_init) global_init;
    decltype(&curl_easy_init) easy_init;
    decltype(&curl_easy_setopt) easy_setopt;
    decltype(&curl_easy_perform) easy_perform;
    decltype(&curl_easy_getinfo) easy_getinfo;
    decltype(&curl_easy_cleanup) easy_cleanup;
};

template <typename Function>
void resolve(void* library, const char* name, Function& function)
{
    function = reinterpret_cast<Function>(dlsym(library, name));
    if (function == nullptr) {
        std::fprintf(stderr, "tavrel-bench-fetch: libcurl has no %s\n", name);
        std::exit(1);
    }
}

std::size_t discard(char*, std::size_t size, std::size_t count, void*)
{
    return size * count;
}

long long microseconds_since(Clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start).count();
}

}  // namespace

// One GET on a new handle; exits when the transfer fails or the status is not 200.
extern "C" __attribute__((noinline)) void tavrel_bench_fetch(const Curl& curl, const char* url)
{
    CURL* handle = curl.easy_init();
    if (handle == nullptr) {
        std::fputs("tavrel-bench-fetch: no curl handle\n", stderr);
        std::exit(1);
    }
    curl.easy_setopt(handle, CURLOPT_URL, url);
    curl.easy_setopt(handle, CURLOPT_WRITEFUNCTION, discard);
    curl.easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl.easy_setopt(handle, CURLOPT_TIMEOUT, 30L);
    CURLcode result = curl.easy_perform(handle);
    long status = 0;
    curl.easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
    curl.easy_cleanup(handle);
    if (result != CURLE_OK || status != 200) {
        std::fprintf(stderr, "tavrel-bench-fetch: %s failed (curl %d, HTTP %ld)\n", url,
                     static_cast<int>(result), status);
        std::exit(1);
    }
}

extern "C" __attribute__((noinline)) void* tavrel_bench_curl_load()
{
    return dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
}

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fputs("usage: tavrel-bench-fetch URL [FETCHES]\n", stderr);
        return 2;
    }
    const char* url = argv[1];
    int fetches = argc > 2 ? std::max(0, std::atoi(argv[2])) : 5;

    Clock::time_point start = Clock::now();
    void* library = tavrel_bench_curl_load();
    if (library == nullptr) {
        std::fprintf(stderr, "tavrel-bench-fetch: %s\n", dlerror());
        return 1;
    }
    Curl curl{};
    resolve(library, "curl_global_init", curl.global_init);
    resolve(library, "curl_easy_init", curl.easy_init);
    resolve(library, "curl_easy_setopt", curl.easy_setopt);
    resolve(library, "curl_easy_perform", curl.easy_perform);
    resolve(library, "curl_easy_getinfo", curl.easy_getinfo);
    resolve(library, "curl_easy_cleanup", curl.easy_cleanup);
    long long load = microseconds_since(start);

    start = Clock::now();
    if (curl.global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
        std::fputs("tavrel-bench-fetch: curl_global_init failed\n", stderr);
        return 1;
    }
    long long init = microseconds_since(start);

    start = Clock::now();
    tavrel_bench_fetch(curl, url);
    long long first = microseconds_since(start);

    std::vector<long long> later;
    for (int i = 0; i < fetches; ++i) {
        start = Clock::now();
        tavrel_bench_fetch(curl, url);
        later.push_back(microseconds_since(start));
    }
    std::sort(later.begin(), later.end());
    std::printf("load_us=%lld\ninit_us=%lld\nfirst_fetch_us=%lld\nfetch_us=%lld\n", load, init, first,
                later.empty() ? first : later[later.size() / 2]);
    return 0;
}
