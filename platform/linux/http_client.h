// The URL session's HTTP/1.1 client for data tasks: one GET per connection over plain sockets,
// or over TLS (OpenSSL, loaded at the first https request). It needs no library for http, so a
// start that makes a small request, like the version probe's, pays for the request alone.
#pragma once

#include <optional>
#include <string>

#include "platform/linux/http_url.h"
#include "platform/url_session.h"

namespace tavrel::platform::http {

struct Result {
    std::optional<std::string> body;      // none when the request failed
    std::optional<UrlResponse> response;  // the last response head that arrived, if any
    std::optional<UrlError> error;
};

// Runs the request on the calling thread until it has an answer or fails: redirects followed
// (at most 10, only to http(s), from https only to https), bounded by the request's idle and
// total timeouts and its body limit, gzip and deflate bodies decoded.
Result get(const UrlRequest& request, const Url& url);

}  // namespace tavrel::platform::http
