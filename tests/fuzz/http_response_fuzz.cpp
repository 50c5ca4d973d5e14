// Fuzz target: the URL session's reading of an HTTP response, head and chunked body, as a
// server sends it. Any bytes give a head that lies within them, a status of three digits, and a
// chunked body decoded the same however the bytes are cut into pieces, never longer than them.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/linux/http_message.h"
#include "tests/fuzz/fuzz_check.h"

namespace {

using tavrel::fuzz::check;
namespace http = tavrel::platform::http;

struct Decoded {
    http::ChunkResult result = http::ChunkResult::more;
    std::string body;
    std::size_t left = 0;  // bytes not read after the last chunk
};

Decoded decode(std::string_view input, std::size_t piece)
{
    http::ChunkedDecoder decoder;
    Decoded decoded;
    std::string problem;
    for (std::size_t at = 0; at < input.size() && decoded.result == http::ChunkResult::more; at += piece) {
        std::string_view part = input.substr(at, piece);
        decoded.result = http::decode_chunked(decoder, part, decoded.body, problem);
        if (decoded.result == http::ChunkResult::malformed)
            check(!problem.empty(), "a malformed chunked body says what is wrong");
        if (decoded.result == http::ChunkResult::done)
            decoded.left = part.size() + (input.size() - std::min(input.size(), at + piece));
    }
    return decoded;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view input = tavrel::fuzz::as_text(data, size);
    const http::HeadParse parse = http::parse_response_head(input);
    std::string_view body = input;
    if (parse.result == http::HeadResult::complete) {
        const http::ResponseHead& head = parse.head;
        check(head.size > 0 && head.size <= input.size(), "the head lies within the input");
        check(head.size <= http::max_head_bytes + 2, "a head is bounded");
        check(input[head.size - 1] == '\n', "the head ends with a line end");
        check(head.status >= 100 && head.status <= 999, "a status has three digits");
        const http::HeadParse again = http::parse_response_head(input.substr(0, head.size));
        check(again.result == http::HeadResult::complete && again.head.size == head.size &&
                  again.head.status == head.status && again.head.content_length == head.content_length &&
                  again.head.chunked == head.chunked,
              "the head alone reads as it did with its body");
        body = input.substr(head.size);
    } else if (parse.result != http::HeadResult::incomplete) {
        check(!parse.problem.empty(), "a refused head says why");
    }

    const Decoded whole = decode(body, body.size() + 1);
    check(whole.body.size() <= body.size(), "a chunked body is never longer than its coding");
    for (std::size_t piece : {std::size_t{1}, std::size_t{7}}) {
        const Decoded cut = decode(body, piece);
        check(cut.result == whole.result && cut.body == whole.body && cut.left == whole.left,
              "the pieces do not change what a chunked body decodes to");
    }
    return 0;
}
