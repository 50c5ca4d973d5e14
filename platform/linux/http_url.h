// The URL rules of the URL session, in one place: which strings are URLs of which scheme, how an
// http(s) URL splits into what a connection needs, how a redirect's Location resolves against
// the URL it came from, and which redirects are followed.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "platform/url_session.h"

namespace tavrel::platform::http {

struct Url {
    bool secure = false;  // https
    std::string host;     // a name, or an address (IPv6 without its brackets)
    bool host_is_address = false;
    unsigned port = 0;
    std::string target;   // path and query, as sent in the request line; at least "/"
};

// The scheme of `text` in lower case ("http", "file", ...); none when it has none.
std::optional<std::string> url_scheme(std::string_view text);

// An http or https URL, strictly read: no guessed scheme, no blanks or controls, a host, a port
// in 1..65535; the fragment dropped. Any other scheme is error -1002, anything else -1000.
std::variant<Url, UrlError> parse_http_url(std::string_view text);

// The request's Host header value: the host (in brackets for IPv6) and a port that is not the
// scheme's own.
std::string host_header(const Url& url);

// The URL as text, for messages and for resolving a redirect against.
std::string url_text(const Url& url);

// `location` (absolute, or relative to `base`) as an absolute URL string.
std::string resolve_reference(const Url& base, std::string_view location);

// The error of a redirect that is not followed: to a scheme other than http(s), or from https
// to http (an answer meant to be private or signed must not travel the rest of its way in the
// clear); none when the redirect may be followed.
std::optional<UrlError> refused_redirect(const Url& from, std::string_view target);

}  // namespace tavrel::platform::http
