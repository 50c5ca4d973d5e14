// libcurl, the URL session's one HTTP stack: loaded with dlopen at first use (or earlier, on a
// thread of its own, when a start knows it will make a request), its handles owned by small
// RAII types, and its failures turned into the URL loading system's codes and texts.
#pragma once

#include <curl/curl.h>

#include <memory>
#include <string>

#include "platform/url_session.h"

namespace tavrel::platform::curl {

// The functions of libcurl that the session calls, resolved once.
struct Api {
    decltype(&::curl_global_init) global_init;
    decltype(&::curl_easy_init) easy_init;
    decltype(&::curl_easy_cleanup) easy_cleanup;
    decltype(&::curl_easy_setopt) easy_setopt;
    decltype(&::curl_easy_perform) easy_perform;
    decltype(&::curl_easy_getinfo) easy_getinfo;
    decltype(&::curl_easy_strerror) easy_strerror;
    decltype(&::curl_url) url;
    decltype(&::curl_url_cleanup) url_cleanup;
    decltype(&::curl_url_set) url_set;
    decltype(&::curl_url_get) url_get;
    decltype(&::curl_url_strerror) url_strerror;
    decltype(&::curl_slist_append) slist_append;
    decltype(&::curl_slist_free_all) slist_free_all;
    decltype(&::curl_free) free;
};

// libcurl loaded and set up, from any thread; a second call waits for the first. Null when it
// cannot be loaded, and `load_error()` then says why.
const Api* load();

// The error of a request that could not start because libcurl is missing.
UrlError load_error();

// Starts loading libcurl on a detached thread of its own and returns at once; a later `load`
// finds it loaded, or waits for that thread. For a start that will make a request before the
// application runs, so that the load overlaps the work before the request.
void load_in_background();

// The API of a libcurl that `load` has returned.
const Api& api();

struct EasyDeleter {
    void operator()(CURL* handle) const { api().easy_cleanup(handle); }
};
struct UrlDeleter {
    void operator()(CURLU* url) const { api().url_cleanup(url); }
};
struct SlistDeleter {
    void operator()(curl_slist* list) const { api().slist_free_all(list); }
};
using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;
using UrlHandle = std::unique_ptr<CURLU, UrlDeleter>;
using HeaderList = std::unique_ptr<curl_slist, SlistDeleter>;

// The URL loading system's code and text for a failed transfer, with libcurl's own detail.
UrlError error_for(CURLcode code, const char* error_buffer);

// A positive time in whole milliseconds, rounded up, at least 1 and at most 30 days, so that
// no conversion overflows whatever a caller asks for.
long whole_milliseconds(double seconds);

}  // namespace tavrel::platform::curl
