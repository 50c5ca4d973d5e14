// The reading of HTTP response heads and of the chunked coding: which status lines are HTTP,
// which headers frame the body, where the head ends, and chunked bodies however they are cut.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/linux/http_message.h"

namespace {

using tavrel::platform::http::ChunkedDecoder;
using tavrel::platform::http::ChunkResult;
using tavrel::platform::http::decode_chunked;
using tavrel::platform::http::HeadResult;
using tavrel::platform::http::max_head_bytes;
using tavrel::platform::http::parse_response_head;

TEST(HttpMessage, StatusLines)
{
    struct Case {
        std::string line;
        std::optional<long> status;  // none: not an HTTP answer
    };
    const std::vector<Case> cases = {
        {"HTTP/1.1 200 OK", 200},       {"HTTP/1.0 404 Not Found", 404}, {"HTTP/1.1 200", 200},
        {"http/1.1 204 No", 204},       {"HTTP/2 301 Moved", 301},       {"HTTP/1.1  503 Busy", 503},
        {"HTTP/1.1 100 Continue", 100}, {"HTTP/1.1 999 Odd", 999},       {"HTTP/1.1 1000 OK", std::nullopt},
        {"HTTP/1.1 20 OK", std::nullopt}, {"HTTP/1.1 099 Low", std::nullopt}, {"HTTP/1.2 200 OK", std::nullopt},
        {"HTTP/1.1 2x0 OK", std::nullopt}, {"HTTP/1.1", std::nullopt},   {"ICY 200 OK", std::nullopt},
        {"app.version=2.1", std::nullopt},
    };
    for (const Case& c : cases) {
        const auto parse = parse_response_head(c.line + "\r\nContent-Length: 0\r\n\r\n");
        if (c.status) {
            ASSERT_EQ(parse.result, HeadResult::complete) << c.line << ": " << parse.problem;
            EXPECT_EQ(parse.head.status, *c.status) << c.line;
        } else {
            EXPECT_EQ(parse.result, HeadResult::not_http) << c.line;
            EXPECT_FALSE(parse.problem.empty()) << c.line;
        }
    }
}

TEST(HttpMessage, HeadersThatFrameAndRouteTheBody)
{
    const std::string head =
        "HTTP/1.1 302 Found\r\ncontent-length:  12 \r\nLocation: /next?a=1\r\nX-Folded: a\r\n  b\r\n"
        "Content-Encoding: GZip\r\n\r\nbody follows";
    const auto parse = parse_response_head(head);
    ASSERT_EQ(parse.result, HeadResult::complete) << parse.problem;
    EXPECT_EQ(parse.head.content_length, 12u);
    EXPECT_EQ(parse.head.location, "/next?a=1");
    EXPECT_EQ(parse.head.content_encoding, "gzip");
    EXPECT_FALSE(parse.head.chunked);
    EXPECT_EQ(head.substr(parse.head.size), "body follows");

    const auto chunked = parse_response_head("HTTP/1.1 200 OK\nTransfer-Encoding: gzip, Chunked\n\n");
    ASSERT_EQ(chunked.result, HeadResult::complete);
    EXPECT_TRUE(chunked.head.chunked);
    EXPECT_EQ(chunked.head.transfer_coding, "gzip");
    EXPECT_FALSE(chunked.head.content_length);

    struct Bad {
        std::string headers;
        std::string problem;
    };
    for (const Bad& bad : std::vector<Bad>{
             {"Content-Length: abc\r\n", "Invalid Content-Length: abc"},
             {"Content-Length: -1\r\n", "Invalid Content-Length: -1"},
             {"Content-Length: 99999999999999999999999\r\n", "Invalid Content-Length: 99999999999999999999999"},
             {"Content-Length: 5\r\nContent-Length: 6\r\n", "Conflicting Content-Length headers"},
             {"no colon here\r\n", "Header without colon"},
         }) {
        const auto parse_bad = parse_response_head("HTTP/1.1 200 OK\r\n" + bad.headers + "\r\n");
        EXPECT_EQ(parse_bad.result, HeadResult::malformed) << bad.headers;
        EXPECT_EQ(parse_bad.problem, bad.problem) << bad.headers;
        EXPECT_EQ(parse_bad.head.status, 200) << bad.headers;
    }
    const auto same_twice = parse_response_head("HTTP/1.1 200 OK\r\nContent-Length: 5\r\nContent-Length: 5\r\n\r\n");
    EXPECT_EQ(same_twice.result, HeadResult::complete);
}

TEST(HttpMessage, IncompleteAndOversizedHeads)
{
    for (const std::string prefix : {"", "H", "HTTP/1.", "HTTP/1.1 200 OK\r\n", "HTTP/1.1 200 OK\r\nA: b\r\n\r"})
        EXPECT_EQ(parse_response_head(prefix).result, HeadResult::incomplete) << prefix;
    EXPECT_EQ(parse_response_head("Hello").result, HeadResult::not_http);
    EXPECT_EQ(parse_response_head("\r\n").result, HeadResult::not_http);

    const std::string endless = "HTTP/1.1 200 OK\r\n" + std::string(max_head_bytes, 'a') + ": b\r\n";
    EXPECT_EQ(parse_response_head(endless).result, HeadResult::too_large);
    EXPECT_EQ(parse_response_head("HTTP/1.1 200 " + std::string(max_head_bytes, 'x')).result,
              HeadResult::too_large);
    const std::string many = "HTTP/1.1 200 OK\r\n" + [] {
        std::string lines;
        while (lines.size() <= max_head_bytes)
            lines += "X-Header: value\r\n";
        return lines;
    }() + "\r\n";
    EXPECT_EQ(parse_response_head(many).result, HeadResult::too_large);
}

// Decodes `input` fed in pieces of `piece` bytes.
struct Decoded {
    ChunkResult result;
    std::string body;
    std::string rest;  // what followed the last chunk
    std::string problem;
};

Decoded decode_in_pieces(const std::string& input, std::size_t piece)
{
    ChunkedDecoder decoder;
    Decoded decoded{ChunkResult::more, "", "", ""};
    for (std::size_t at = 0; at < input.size() && decoded.result == ChunkResult::more; at += piece) {
        std::string_view part = std::string_view(input).substr(at, piece);
        decoded.result = decode_chunked(decoder, part, decoded.body, decoded.problem);
        if (decoded.result == ChunkResult::done)
            decoded.rest = std::string(part) + input.substr(std::min(input.size(), at + piece));
    }
    return decoded;
}

TEST(HttpMessage, ChunkedBodies)
{
    struct Case {
        std::string input;
        ChunkResult result;
        std::string body;
        std::string problem;
    };
    const std::vector<Case> cases = {
        {"5\r\nhello\r\n6;name=value\r\n world\r\n0\r\n\r\nNEXT", ChunkResult::done, "hello world", ""},
        {"A\nabcdefghij\n0\nTrailer: x\n\n", ChunkResult::done, "abcdefghij", ""},
        {"0\r\n\r\n", ChunkResult::done, "", ""},
        {"5\r\nhel", ChunkResult::more, "hel", ""},
        {"5\r\nhello\r\n0\r\n", ChunkResult::more, "hello", ""},
        {"zz\r\nhello\r\n0\r\n\r\n", ChunkResult::malformed, "", "Illegal or missing hexadecimal sequence in chunked-encoding"},
        {"\r\nhello\r\n", ChunkResult::malformed, "", "Illegal or missing hexadecimal sequence in chunked-encoding"},
        {"FFFFFFFFFFFFFFFFF\r\nhello\r\n", ChunkResult::malformed, "", "Too long hexadecimal number in chunked-encoding"},
        {"5\r\nhelloXX\r\n0\r\n\r\n", ChunkResult::malformed, "hello", "Chunk data not followed by a line end in chunked-encoding"},
        {std::string(5000, '1'), ChunkResult::malformed, "", "Too long chunk framing line in chunked-encoding"},
        {"1;" + std::string(5000, 'x'), ChunkResult::malformed, "", "Too long chunk framing line in chunked-encoding"},
    };
    for (const Case& c : cases) {
        // Whole, and cut at every byte: the pieces never change what is decoded.
        for (std::size_t piece : {c.input.size(), std::size_t{1}, std::size_t{3}}) {
            const Decoded decoded = decode_in_pieces(c.input, piece);
            EXPECT_EQ(decoded.result, c.result) << c.input.substr(0, 40) << " in pieces of " << piece;
            EXPECT_EQ(decoded.body, c.body) << c.input.substr(0, 40) << " in pieces of " << piece;
            EXPECT_EQ(decoded.problem, c.problem) << c.input.substr(0, 40) << " in pieces of " << piece;
        }
    }
    EXPECT_EQ(decode_in_pieces(cases[0].input, cases[0].input.size()).rest, "NEXT");
    EXPECT_EQ(decode_in_pieces(cases[0].input, 1).rest, "NEXT");
}

}  // namespace
