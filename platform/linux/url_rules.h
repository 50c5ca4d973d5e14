// The URL session's rules for the URLs it is handed and the redirects it is sent on, in one
// place: which strings are URLs of which scheme, credentials in a URL refused, and the one rule
// for every hop that a redirect leads to: https, or http to this machine, and never from https
// to http. The rules judge a URL as libcurl parses it, so that what is judged is what is fetched.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/linux/curl_library.h"
#include "platform/url_session.h"

namespace tavrel::platform::url_rules {

// The scheme of `text` in lower case ("http", "file", ...); none when it has none.
std::optional<std::string> url_scheme(std::string_view text);

// `text` parsed strictly (no guessed scheme, no blanks, no credentials), when its scheme is
// http or https, or file when `file_allowed`. Any other scheme is error -1002, anything else
// -1000. Needs libcurl loaded.
struct Parsed {
    curl::UrlHandle url;
    std::optional<UrlError> error;
};
Parsed parse(const std::string& text, bool file_allowed);

// Whether the URL is https, or http to this machine (127.0.0.0/8, ::1, localhost).
bool secure_or_local(std::string_view url);

// The error of a redirect that is not followed: to a scheme other than http(s), from https to
// http, or to http elsewhere than this machine; none when the redirect may be followed.
std::optional<UrlError> refused_redirect(std::string_view from, std::string_view target);

}  // namespace tavrel::platform::url_rules
