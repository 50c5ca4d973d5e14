// HTTP/1.1 responses read from bytes, without any input or output: the status line with the
// headers that frame and route the body, and the chunked transfer coding. The URL session's
// HTTP client feeds them what arrives from the server; a fuzz target feeds them anything.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tavrel::platform::http {

// A longer head is no answer of a feed server's, only of one that means to exhaust memory.
inline constexpr std::size_t max_head_bytes = 100 * 1024;

struct ResponseHead {
    long status = 0;
    std::optional<std::uint64_t> content_length;
    bool chunked = false;              // Transfer-Encoding ends in "chunked"
    std::string transfer_coding;       // any other Transfer-Encoding, lower case
    std::string content_encoding;      // lower case, blanks trimmed; empty for none
    std::optional<std::string> location;
    std::size_t size = 0;              // bytes of the head, its blank line included
};

enum class HeadResult {
    incomplete,  // the blank line that ends the head has not arrived yet
    complete,
    not_http,    // the bytes are not an HTTP/1.x status line (an HTTP/0.9 answer, say)
    malformed,   // an HTTP head, but one that cannot frame a body
    too_large,   // no end within max_head_bytes
};

struct HeadParse {
    HeadResult result = HeadResult::incomplete;
    ResponseHead head;
    std::string problem;  // what is wrong, when the result is neither incomplete nor complete
};

// Reads the response head at the start of `data`.
HeadParse parse_response_head(std::string_view data);

// The chunked transfer coding, decoded as its bytes arrive in pieces of any size.
struct ChunkedDecoder {
    enum class Stage { size_line, data, data_end, trailer, done };
    Stage stage = Stage::size_line;
    std::uint64_t remaining = 0;  // bytes left of the current chunk
    std::string line;             // the size or trailer line read so far
};

enum class ChunkResult { more, done, malformed };

// Appends to `body` the data that the front of `input` carries and removes from `input` what it
// has read. After `done`, `input` holds whatever followed the last chunk; after `malformed`,
// `problem` says what was wrong.
ChunkResult decode_chunked(ChunkedDecoder& decoder, std::string_view& input, std::string& body,
                           std::string& problem);

}  // namespace tavrel::platform::http
