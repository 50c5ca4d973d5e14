// What `tavrel-pack verify` fetches from a live update site, through libcurl as the launcher's
// URL session does: https or http (a redirect only to https), certificates checked against the
// system's, bounded in time and size. A problem names the URL, and an HTTP status when there is
// one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tavrel {

struct SiteFile {
    std::optional<std::string> body;
    std::string problem;  // why there is no body: "URL answered with HTTP status 404", ...
};

// The whole body of `url`, at most `max_bytes`, within `total_seconds` (0: no bound but a
// transfer that stalls for 30 seconds).
SiteFile fetch_site_file(const std::string& url, std::size_t max_bytes, long total_seconds = 60);

// Empty when `url` serves exactly `length` bytes, found by asking for its last byte only;
// otherwise what is wrong, after the URL.
std::string site_file_length_problem(const std::string& url, std::uint64_t length);

}  // namespace tavrel
