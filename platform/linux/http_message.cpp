// The reading of HTTP/1.1 response heads and of the chunked transfer coding. Lenient where
// servers commonly are sloppy (bare line feeds, headers without a value, a missing reason
// phrase), strict where a mistake would let a server decide how much is read (the status line,
// Content-Length, chunk sizes).
#include "platform/linux/http_message.h"

#include <algorithm>
#include <limits>

namespace tavrel::platform::http {
namespace {

// Turns raw response bytes into a ResponseHead, and chunked bytes into plain body bytes.
// parse_response_head cuts lines off a view of the data, hands the first to status_of and the
// following ones to apply_header until a blank line. It keeps nothing between calls, so an
// incomplete head must be passed again from its first byte with the new bytes added.
// decode_chunked works the other way: it consumes its input and keeps its place in the caller's
// ChunkedDecoder. Failures come back as a result value with a problem text.
constexpr std::string_view http_prefix = "HTTP/";

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Maps ASCII letters alone, so header matching does not depend on the process locale.
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string lower_case(std::string_view text)
{
    std::string result(text);
    std::transform(result.begin(), result.end(), result.begin(), lower);
    return result;
}

bool equals_ignoring_case(std::string_view a, std::string_view b)
{
    // The sizes are compared first because std::equal reads as many characters of `b` as `a` has.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                              [](char x, char y) { return lower(x) == lower(y); });
}

std::string_view trim(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

// A decimal number of digits alone that fits 64 bits; none otherwise.
std::optional<std::uint64_t> decimal(std::string_view text)
{
    if (text.empty())
        return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        if (!is_digit(c))
            return std::nullopt;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // Tests before multiplying, since unsigned arithmetic would wrap silently. With
        // 1844674407370955161 read so far, a next digit 5 gives exactly the 64-bit maximum and
        // passes; a 6 lowers the bound to 1844674407370955160 and is refused.
        if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10)
            return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

// The status of a status line: "HTTP/1.0", "HTTP/1.1", "HTTP/2" or "HTTP/3", blanks, three
// digits from 100, then a blank or the end of the line. `problem` says what else it is.
std::optional<long> status_of(std::string_view line, std::string& problem)
{
    // Needs a line of at least five characters, or substr throws; the prefix check in
    // parse_response_head guarantees it.
    std::string_view rest = line.substr(http_prefix.size());
    // Without a blank the whole rest is the version: "HTTP/1.1" alone passes the version test and
    // then fails for want of a status code.
    const std::size_t version_end = std::min(rest.find(' '), rest.size());
    const std::string_view version = rest.substr(0, version_end);
    if (version != "1.0" && version != "1.1" && version != "2" && version != "3") {
        problem = "Unsupported HTTP version (" + std::string(version.substr(0, 16)) + ") in response";
        return std::nullopt;
    }
    rest.remove_prefix(version_end);
    while (rest.starts_with(" "))
        rest.remove_prefix(1);
    // Set ahead of the test that may return, and cleared again once the code has passed. "200" and
    // "200 OK" pass; "2000" fails on its fourth character and "099" on its leading zero.
    problem = "Unsupported response code in HTTP response";
    if (rest.size() < 3 || !std::all_of(rest.begin(), rest.begin() + 3, is_digit) || rest[0] == '0' ||
        (rest.size() > 3 && rest[3] != ' '))
        return std::nullopt;
    problem.clear();
    return (rest[0] - '0') * 100L + (rest[1] - '0') * 10L + (rest[2] - '0');
}

// Takes the line that starts `data` (up to a line feed, a carriage return before it dropped);
// none when its end has not arrived.
std::optional<std::string_view> take_line(std::string_view& data)
{
    // Without a line feed `data` stays untouched, so the caller can still measure what has
    // arrived.
    const std::size_t end = data.find('\n');
    if (end == std::string_view::npos)
        return std::nullopt;
    std::string_view line = data.substr(0, end);
    data.remove_prefix(end + 1);
    if (!line.empty() && line.back() == '\r')
        line.remove_suffix(1);
    return line;
}

// Applies one header line to `head`; false with `problem` set when it makes the head unusable.
bool apply_header(std::string_view line, ResponseHead& head, std::string& problem)
{
    // front() needs a non-empty line; parse_response_head stops at the blank line before it would
    // call this.
    if (line.front() == ' ' || line.front() == '\t')
        return true;  // an obsolete continuation line: no header that matters here is folded
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) {
        problem = "Header without colon";
        return false;
    }
    const std::string_view name = trim(line.substr(0, colon));
    const std::string_view value = trim(line.substr(colon + 1));
    if (equals_ignoring_case(name, "Content-Length")) {
        const std::optional<std::uint64_t> length = decimal(value);
        if (!length) {
            problem = "Invalid Content-Length: " + std::string(value);
            return false;
        }
        // A repeated header with the same number is harmless, but two different lengths leave the
        // end of the body undecided.
        if (head.content_length && *head.content_length != *length) {
            problem = "Conflicting Content-Length headers";
            return false;
        }
        head.content_length = length;
    } else if (equals_ignoring_case(name, "Transfer-Encoding")) {
        // "gzip, Chunked" becomes "gzip,chunked": the final coding sets `chunked` and "gzip" stays
        // in transfer_coding. A lone "chunked" leaves transfer_coding empty, and a lone "gzip"
        // leaves `chunked` false.
        std::string codings = lower_case(value);
        codings.erase(std::remove(codings.begin(), codings.end(), ' '), codings.end());
        const std::size_t last = codings.rfind(',');
        const std::string final_coding = last == std::string::npos ? codings : codings.substr(last + 1);
        head.chunked = final_coding == "chunked";
        head.transfer_coding = head.chunked ? codings.substr(0, last == std::string::npos ? 0 : last) : codings;
    } else if (equals_ignoring_case(name, "Content-Encoding")) {
        head.content_encoding = lower_case(value);
    } else if (equals_ignoring_case(name, "Location") && !head.location) {
        // The first Location is kept, while a later Content-Encoding replaces an earlier one.
        head.location = std::string(value);
    }
    return true;
}

}  // namespace

HeadParse parse_response_head(std::string_view data)
{
    HeadParse parse;
    // Compares only as many bytes as have arrived, so "HT" is still incomplete while "HX" is
    // refused at once, without waiting for a line end.
    const std::size_t prefix = std::min(data.size(), http_prefix.size());
    if (!equals_ignoring_case(data.substr(0, prefix), http_prefix.substr(0, prefix))) {
        parse.result = HeadResult::not_http;
        parse.problem = "Received HTTP/0.9 when not allowed";
        return parse;
    }
    // `rest` shrinks line by line while `data` stays whole; the difference of their sizes is the
    // number of head bytes read.
    std::string_view rest = data;
    const std::optional<std::string_view> status_line = take_line(rest);
    if (!status_line) {
        // Ends the wait for a line feed that never comes; otherwise a caller that keeps adding
        // bytes would buffer without bound.
        if (data.size() > max_head_bytes) {
            parse.result = HeadResult::too_large;
            parse.problem = "Too large response headers";
        }
        return parse;
    }
    const std::optional<long> status = status_of(*status_line, parse.problem);
    if (!status) {
        parse.result = HeadResult::not_http;
        return parse;
    }
    parse.head.status = *status;
    for (;;) {
        const std::optional<std::string_view> line = take_line(rest);
        if (!line) {
            if (data.size() > max_head_bytes) {
                parse.result = HeadResult::too_large;
                parse.problem = "Too large response headers";
            }
            return parse;
        }
        // Applies the limit to lines that are complete too, as an oversized head may arrive with
        // its end already in `data`. Body bytes behind the head do not count here.
        if (data.size() - rest.size() > max_head_bytes) {
            parse.result = HeadResult::too_large;
            parse.problem = "Too large response headers";
            return parse;
        }
        if (line->empty())
            break;
        if (!apply_header(*line, parse.head, parse.problem)) {
            parse.result = HeadResult::malformed;
            return parse;
        }
    }
    // Counts the blank line, so the body starts at this offset in `data`.
    parse.head.size = data.size() - rest.size();
    parse.result = HeadResult::complete;
    return parse;
}

// A state machine that may stop after any byte: size line, data, the line end after the data, then
// the next size line, until a size of zero leads to the trailer. An unfinished line waits in
// decoder.line and an unfinished chunk in decoder.remaining.
ChunkResult decode_chunked(ChunkedDecoder& decoder, std::string_view& input, std::string& body,
                           std::string& problem)
{
    using Stage = ChunkedDecoder::Stage;
    // A size line or trailer line longer than this is no framing a server needs.
    constexpr std::size_t max_line = 4096;
    while (!input.empty() && decoder.stage != Stage::done) {
        if (decoder.stage == Stage::data) {
            // The minimum is taken in 64 bits, so a chunk size beyond size_t is not cut off before
            // the comparison.
            const std::size_t take = static_cast<std::size_t>(
                std::min<std::uint64_t>(decoder.remaining, input.size()));
            body.append(input.substr(0, take));
            input.remove_prefix(take);
            decoder.remaining -= take;
            // The line end after the data may come in a later piece, so it has a stage of its own.
            if (decoder.remaining == 0)
                decoder.stage = Stage::data_end;
            continue;
        }
        const std::size_t end = input.find('\n');
        const std::size_t take = end == std::string_view::npos ? input.size() : end + 1;
        // Counts what earlier calls stored as well, so a line sent in tiny pieces cannot grow past
        // the limit.
        if (decoder.line.size() + take > max_line) {
            problem = "Too long chunk framing line in chunked-encoding";
            return ChunkResult::malformed;
        }
        decoder.line.append(input.substr(0, take));
        input.remove_prefix(take);
        if (end == std::string_view::npos)
            return ChunkResult::more;
        // A view into decoder.line, valid until the clear() at the end of the round. The stored
        // line still has its line feed, which is dropped here.
        std::string_view line = decoder.line;
        line.remove_suffix(1);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (decoder.stage == Stage::data_end) {
            if (!line.empty()) {
                problem = "Chunk data not followed by a line end in chunked-encoding";
                return ChunkResult::malformed;
            }
            decoder.stage = Stage::size_line;
        } else if (decoder.stage == Stage::size_line) {
            // Drops a chunk extension: "1a;name=x" leaves "1a", which reads as 1 * 16 + 10 = 26
            // bytes.
            const std::string_view digits = trim(line.substr(0, line.find(';')));
            std::uint64_t size = 0;
            for (char c : digits) {
                const int value = is_digit(c) ? c - '0'
                                  : (lower(c) >= 'a' && lower(c) <= 'f') ? lower(c) - 'a' + 10
                                                                         : -1;
                if (value < 0) {
                    problem = "Illegal or missing hexadecimal sequence in chunked-encoding";
                    return ChunkResult::malformed;
                }
                // The top four bits must be free before the shift by one hexadecimal digit.
                // Sixteen digits "f" just fit; a seventeenth is refused.
                if (size > (std::numeric_limits<std::uint64_t>::max() >> 4)) {
                    problem = "Too long hexadecimal number in chunked-encoding";
                    return ChunkResult::malformed;
                }
                size = size * 16 + static_cast<std::uint64_t>(value);
            }
            // The loop accepts an empty text as size 0, which would pass for the last chunk, so it
            // is refused here.
            if (digits.empty()) {
                problem = "Illegal or missing hexadecimal sequence in chunked-encoding";
                return ChunkResult::malformed;
            }
            decoder.remaining = size;
            // The data stage is entered only with bytes to read, so each round there makes
            // progress.
            decoder.stage = size == 0 ? Stage::trailer : Stage::data;
        } else if (line.empty()) {  // the blank line that ends the trailer
            decoder.stage = Stage::done;
        }
        decoder.line.clear();
    }
    return decoder.stage == Stage::done ? ChunkResult::done : ChunkResult::more;
}

}  // namespace tavrel::platform::http
