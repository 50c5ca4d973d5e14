// libcurl for `tavrel-pack verify` (see site_fetch.h). The packer links no URL session (its
// other commands never touch the network), so libcurl is loaded with dlopen when verify first
// fetches, and driven with the rules the launcher's session keeps: protocols, redirects,
// certificate checks and bounds.
#include "tools/pack/site_fetch.h"

#include <curl/curl.h>
#include <dlfcn.h>

#include <memory>
#include <stdexcept>

namespace tavrel {
namespace {

// The libcurl functions verify calls, from the library loaded at the first fetch; it stays
// loaded until the process ends.
struct Curl {
    CURLcode (*global_init)(long flags);
    CURL* (*easy_init)();
    // This stays variadic as in libcurl, so the compiler converts nothing: numeric options must be
    // passed as long, hence the L suffixes and casts in get.
    CURLcode (*easy_setopt)(CURL* handle, CURLoption option, ...);
    CURLcode (*easy_perform)(CURL* handle);
    CURLcode (*easy_getinfo)(CURL* handle, CURLINFO info, ...);
    void (*easy_cleanup)(CURL* handle);
    const char* (*easy_strerror)(CURLcode code);
    curl_slist* (*slist_append)(curl_slist* list, const char* text);
    void (*slist_free_all)(curl_slist* list);
};

// The pointer type is deduced from the Curl field passed in. A missing symbol throws here, so no
// caller ever sees a table with a null entry.
template <typename Function>
void resolve(void* library, const char* name, Function& function)
{
    function = reinterpret_cast<Function>(dlsym(library, name));
    if (function == nullptr)
        throw std::runtime_error(std::string("libcurl.so.4 lacks ") + name);
}

const Curl& loaded_libcurl()
{
    // The static is initialised once, on the first call, even with several threads. If the lambda
    // throws, it stays uninitialised and the next call tries again.
    static const Curl loaded = [] {
        void* library = dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
        if (library == nullptr)
            throw std::runtime_error(std::string("verify needs libcurl: ") + dlerror());
        Curl c{};
        resolve(library, "curl_global_init", c.global_init);
        resolve(library, "curl_easy_init", c.easy_init);
        resolve(library, "curl_easy_setopt", c.easy_setopt);
        resolve(library, "curl_easy_perform", c.easy_perform);
        resolve(library, "curl_easy_getinfo", c.easy_getinfo);
        resolve(library, "curl_easy_cleanup", c.easy_cleanup);
        resolve(library, "curl_easy_strerror", c.easy_strerror);
        resolve(library, "curl_slist_append", c.slist_append);
        resolve(library, "curl_slist_free_all", c.slist_free_all);
        // Global setup has to come before any easy handle is made; doing it inside the initialiser
        // guarantees that order.
        if (c.global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK)
            throw std::runtime_error("libcurl could not be set up");
        return c;
    }();
    return loaded;
}

struct CurlFree {
    void operator()(CURL* handle) const { loaded_libcurl().easy_cleanup(handle); }
};

// The body never grows past limit, and too_long tells a stop made by write_body from a real
// transfer failure.
struct Sink {
    std::string body;
    std::size_t limit = 0;
    bool too_long = false;
};

// libcurl calls this once per chunk, and a return value below the chunk's size makes easy_perform
// fail. A chunk that would cross the limit is dropped whole: with limit 10 and 8 bytes held, a
// chunk of 5 leaves 8.
std::size_t write_body(char* data, std::size_t size, std::size_t count, void* context)
{
    auto* sink = static_cast<Sink*>(context);
    const std::size_t bytes = size * count;
    if (sink->body.size() + bytes > sink->limit) {
        sink->too_long = true;
        return 0;  // ends the transfer
    }
    sink->body.append(data, bytes);
    return bytes;
}

// An HTTP error such as 404 still gives CURLE_OK, so callers have to check both code and status.
struct Transfer {
    CURLcode code = CURLE_OK;
    long status = 0;
    std::string error;
};

// Runs one GET of `url` into `sink`, with `range` when not empty.
Transfer get(const std::string& url, Sink& sink, const std::string& range, long total_seconds)
{
    const Curl& c = loaded_libcurl();
    std::unique_ptr<CURL, CurlFree> handle(c.easy_init());
    if (!handle)
        throw std::runtime_error("libcurl could not make a request");
    CURL* curl = handle.get();
    // Starts out empty so that, after the transfer, an empty buffer means libcurl left no detail
    // and easy_strerror supplies the text.
    char error[CURL_ERROR_SIZE] = {};
    c.easy_setopt(curl, CURLOPT_URL, url.c_str());
    c.easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    c.easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    c.easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
    // The first URL may be plain http, but each redirect must lead to https.
    c.easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    c.easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    c.easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    c.easy_setopt(curl, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
    c.easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 30L);
    // Together with the next option this ends a transfer that stays below 1 byte per second for 30
    // seconds, well before a long total_seconds would.
    c.easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    c.easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, 30L);
    c.easy_setopt(curl, CURLOPT_TIMEOUT, total_seconds);
    c.easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    c.easy_setopt(curl, CURLOPT_ERRORBUFFER, error);
    c.easy_setopt(curl, CURLOPT_WRITEFUNCTION, write_body);
    c.easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
    // libcurl keeps only a pointer to this list, so it may be freed only after easy_perform
    // returns.
    curl_slist* headers = c.slist_append(nullptr, "Cache-Control: no-cache");
    c.easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    if (!range.empty())
        c.easy_setopt(curl, CURLOPT_RANGE, range.c_str());
    Transfer transfer;
    transfer.code = c.easy_perform(curl);
    c.slist_free_all(headers);
    c.easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &transfer.status);
    transfer.error = error[0] != '\0' ? error : c.easy_strerror(transfer.code);
    return transfer;
}

}  // namespace

SiteFile fetch_site_file(const std::string& url, std::size_t max_bytes, long total_seconds)
{
    Sink sink;
    sink.limit = max_bytes;
    const Transfer transfer = get(url, sink, "", total_seconds);
    SiteFile file;
    // Tested first because hitting the limit also makes transfer.code an error, which would
    // otherwise be reported as an unreachable site.
    if (sink.too_long)
        file.problem = url + " holds more than " + std::to_string(max_bytes) + " bytes";
    else if (transfer.code != CURLE_OK)
        file.problem = url + " could not be reached: " + transfer.error;
    else if (transfer.status < 200 || transfer.status > 299)
        file.problem = url + " answered with HTTP status " + std::to_string(transfer.status);
    else
        file.body = std::move(sink.body);
    return file;
}

// Checks the length without fetching the whole file by asking for everything from the last
// declared byte on. For length 1000 the range is "999-": an exact file answers 206 with one byte,
// and 999 + 1 = 1000. The returned text leaves out the URL and is empty when the length matches.
std::string site_file_length_problem(const std::string& url, std::uint64_t length)
{
    // Zero must leave here, since length - 1 below would wrap round to a huge offset.
    if (length == 0)
        return "declares no length";
    Sink sink;
    sink.limit = static_cast<std::size_t>(length) + 1;  // a server that ignores the range
    const Transfer transfer = get(url, sink, std::to_string(length - 1) + "-", 60);
    // Exceeding the limit is let through, as it shows a file that is too long, not an unreachable
    // one.
    if (transfer.code != CURLE_OK && !sink.too_long)
        return "could not be reached: " + transfer.error;
    // The range starts past the file's end: a file of 999 bytes has no byte at offset 999.
    if (transfer.status == 416)
        return "holds fewer than its declared " + std::to_string(length) + " bytes";
    if (transfer.status < 200 || transfer.status > 299)
        return "answered with HTTP status " + std::to_string(transfer.status);
    // A 206 body starts at offset length - 1, so the skipped bytes are added back; any other
    // success status is taken to carry the whole file.
    const std::uint64_t served = transfer.status == 206 ? length - 1 + sink.body.size() : sink.body.size();
    // The size alone is not enough: if 1000 bytes of a longer file arrive and the next chunk is
    // dropped, served equals 1000 and only too_long shows the excess.
    if (sink.too_long || served != length)
        return "does not hold its declared " + std::to_string(length) + " bytes";
    return "";
}

}  // namespace tavrel
