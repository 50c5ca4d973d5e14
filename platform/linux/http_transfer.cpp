// The URL session's http(s) transfers on libcurl (see http_transfer.h): libcurl's own options
// for everything it can judge, and the redirect rule applied here, hop by hop, since libcurl
// follows a redirect to http elsewhere as readily as one to this machine.
#include "platform/linux/http_transfer.h"

#include <cstring>
#include <limits>
#include <string_view>

#include "platform/linux/url_errors.h"
#include "platform/linux/url_rules.h"

namespace tavrel::platform::http_transfer {
namespace {

// The trust store of every https request, whatever the environment or libcurl's build says.
constexpr const char* trusted_certificates = "/etc/ssl/certs";

std::string_view trimmed(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' ||
                             text.back() == '\n'))
        text.remove_suffix(1);
    return text;
}

bool starts_with_ignoring_case(std::string_view text, std::string_view prefix)
{
    if (text.size() < prefix.size())
        return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
        if (c != prefix[i])
            return false;
    }
    return true;
}

std::string lower(std::string_view text)
{
    std::string result(text);
    for (char& c : result)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return result;
}

// Why a header makes the response's body unreadable as sent, or nothing. libcurl reads a
// Content-Length as far as it has digits and takes the last of several, so a length that is not
// a number, or two that differ, leave the framing of the body in doubt; and it passes a body in
// a coding it was not asked for through unread.
std::string refusal_of(Heads& heads, std::string_view line)
{
    constexpr std::string_view length_name = "content-length:";
    constexpr std::string_view coding_name = "content-encoding:";
    if (starts_with_ignoring_case(line, length_name)) {
        const std::string_view value = trimmed(line.substr(length_name.size()));
        curl_off_t length = 0;
        if (value.empty())
            return "Invalid Content-Length: ";
        for (char c : value) {
            if (c < '0' || c > '9' || length > (std::numeric_limits<curl_off_t>::max() - 9) / 10)
                return "Invalid Content-Length: " + std::string(value);
            length = length * 10 + (c - '0');
        }
        if (heads.content_length && *heads.content_length != length)
            return "Conflicting Content-Length headers";
        heads.content_length = length;
    } else if (starts_with_ignoring_case(line, coding_name)) {
        const std::string coding = lower(trimmed(line.substr(coding_name.size())));
        if (!coding.empty() && coding != "identity" && coding != "gzip" && coding != "x-gzip" && coding != "deflate")
            return "Unrecognized content encoding type: " + coding;
    }
    return {};
}

// Each header line of each response (interim, redirect, proxy and final).
size_t read_header(char* data, size_t size, size_t count, void* user)
{
    auto* heads = static_cast<Heads*>(user);
    const size_t bytes = size * count;
    const std::string_view line(data, bytes);
    if (line.starts_with("HTTP/")) {
        heads->content_length.reset();
        return bytes;
    }
    heads->refusal = refusal_of(*heads, line);
    return heads->refusal.empty() ? bytes : 0;  // 0 ends the transfer
}

}  // namespace

void set_options(CURL* handle, char* error_buffer, Heads& heads)
{
    const curl::Api& curl = curl::api();
    curl.easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
    curl.easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    // Redirects are followed by perform, one at a time, under the session's rule.
    curl.easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 0L);
    curl.easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl.easy_setopt(handle, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
    curl.easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
    curl.easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
    curl.easy_setopt(handle, CURLOPT_CAINFO, static_cast<const char*>(nullptr));
    curl.easy_setopt(handle, CURLOPT_CAPATH, trusted_certificates);
    curl.easy_setopt(handle, CURLOPT_PROXY_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
    curl.easy_setopt(handle, CURLOPT_PROXY_CAINFO, static_cast<const char*>(nullptr));
    curl.easy_setopt(handle, CURLOPT_PROXY_CAPATH, trusted_certificates);
    curl.easy_setopt(handle, CURLOPT_USERAGENT, "tavrel");
    curl.easy_setopt(handle, CURLOPT_ERRORBUFFER, error_buffer);
    curl.easy_setopt(handle, CURLOPT_HEADERFUNCTION, read_header);
    curl.easy_setopt(handle, CURLOPT_HEADERDATA, &heads);
}

Outcome perform(CURL* handle, char* error_buffer, Heads& heads, const std::string& first_url,
                const std::function<void(const std::string& url)>& before_hop)
{
    const curl::Api& curl = curl::api();
    std::string url = first_url;
    Outcome outcome;
    for (int redirects = 0;; ++redirects) {
        error_buffer[0] = '\0';
        heads = Heads{};
        curl.easy_setopt(handle, CURLOPT_URL, url.c_str());
        before_hop(url);
        outcome.code = curl.easy_perform(handle);
        long status = 0;
        curl.easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
        if (status != 0)
            outcome.status = status;
        if (!heads.refusal.empty()) {
            outcome.refused = unknown_error(heads.refusal);
            return outcome;
        }
        if (outcome.code != CURLE_OK || status < 300 || status > 399)
            return outcome;
        const char* location = nullptr;
        curl.easy_getinfo(handle, CURLINFO_REDIRECT_URL, &location);
        if (!location)
            return outcome;
        if (redirects == max_redirects) {
            outcome.refused = too_many_redirects_error("Maximum (" + std::to_string(max_redirects) +
                                                       ") redirects followed");
            return outcome;
        }
        const std::string target = location;
        if (std::optional<UrlError> refused = url_rules::refused_redirect(url, target)) {
            outcome.refused = std::move(refused);
            return outcome;
        }
        url = target;
    }
}

}  // namespace tavrel::platform::http_transfer
