// What every http(s) transfer of the URL session shares, on libcurl: the options (protocols,
// TLS 1.2 at least with the peer and its name checked against /etc/ssl/certs, proxies as the
// environment names them, no signals), a response refused when its framing is in doubt, and
// redirects followed one hop at a time, each judged by the session's redirect rule against the
// URL it came from.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "platform/linux/curl_library.h"
#include "platform/url_session.h"

namespace tavrel::platform::http_transfer {

inline constexpr int max_redirects = 10;

// The state of one transfer that libcurl's header callback fills in.
struct Heads {
    std::optional<curl_off_t> content_length;  // of the response being read
    std::string refusal;  // why a header made the response unreadable, when one did
};

// Sets the options every http(s) request of the session takes, with `error_buffer`
// (CURL_ERROR_SIZE bytes) for libcurl's detail and `heads` for its header callback; both must
// outlive the transfer.
void set_options(CURL* handle, char* error_buffer, Heads& heads);

struct Outcome {
    CURLcode code = CURLE_OK;
    long status = 0;                  // the last response's, 0 when none arrived
    std::optional<UrlError> refused;  // a redirect not followed, or a head refused
};

// GETs `url` on `handle`, following at most max_redirects redirects; `before_hop` runs before
// each request (to start a body again, or to set the time left). Ends at the first answer that
// is not a redirect with a location, at the first failure, or at a redirect that the rule
// refuses.
Outcome perform(CURL* handle, char* error_buffer, Heads& heads, const std::string& url,
                const std::function<void(const std::string& url)>& before_hop);

}  // namespace tavrel::platform::http_transfer
