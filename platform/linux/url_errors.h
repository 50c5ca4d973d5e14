// The URL session's errors, in one place: the URL loading system's code and text for each kind
// of failure, with the detail of what happened in parentheses. Both transports (the HTTP client
// of data tasks and libcurl for files and downloads) report through these.
#pragma once

#include <cstddef>
#include <string>

#include "platform/url_session.h"

namespace tavrel::platform {

// `text (detail)`, or `text` alone when the detail is empty or the same.
UrlError url_error(long code, const std::string& text, const std::string& detail);

UrlError unknown_error(const std::string& detail);
UrlError bad_url_error(const std::string& detail);
UrlError unsupported_url_error(const std::string& detail);
UrlError timed_out_error(const std::string& detail);
UrlError cannot_find_host_error(const std::string& detail);
UrlError cannot_connect_error(const std::string& detail);
UrlError connection_lost_error(const std::string& detail);
UrlError too_many_redirects_error(const std::string& detail);
UrlError secure_connection_error(const std::string& detail);
UrlError file_does_not_exist_error(const std::string& detail);
// A body past the request's limit of `max_body_bytes`.
UrlError too_large_error(std::size_t max_body_bytes);

}  // namespace tavrel::platform
