// The URL session's HTTP/1.1 client for data tasks: one GET per connection over plain sockets,
// or over TLS (OpenSSL, loaded at the first https request). It needs no library for http, so a
// start that makes a small request, like the version probe's, pays for the request alone.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "platform/linux/http_url.h"
#include "platform/url_session.h"

namespace tavrel::platform::http {

struct Result {
    std::optional<std::string> body;      // none when the request failed
    std::optional<UrlResponse> response;  // the last response head that arrived, if any
    std::optional<UrlError> error;
    // Set, with nothing else, when a redirect led to a URL that `reached_directly` refused: the
    // request is left for a transport that goes through the proxy.
    bool handed_over = false;
};

// Whether this client may connect to a URL itself; false where a proxy must be used.
using ReachedDirectly = std::function<bool(const Url&)>;

// Runs the request on the calling thread until it has an answer or fails: redirects followed
// (at most 10, only to http(s), from https only to https), bounded by the request's idle and
// total timeouts and its body limit, gzip and deflate bodies decoded. A redirect to a URL that
// `reached_directly` (when given) refuses ends the request with `handed_over`.
Result get(const UrlRequest& request, const Url& url, const ReachedDirectly& reached_directly = {});

}  // namespace tavrel::platform::http
