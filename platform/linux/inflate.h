// The gzip and deflate content codings of HTTP bodies, on zlib (libz.so.1), loaded with dlopen
// when the first compressed body arrives: most answers are not compressed, and a start that
// fetches none loads nothing.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tavrel::platform::http {

struct InflateState;
struct InflateStateDeleter {
    void operator()(InflateState* state) const;
};
using Inflater = std::unique_ptr<InflateState, InflateStateDeleter>;

// A decoder of a gzip or zlib stream; none, with `problem` set, when zlib cannot be loaded.
Inflater start_inflating(std::string& problem);

// Appends to `out` what `input` decodes to, stopping once `out` holds more than `limit` bytes
// (the caller's body limit, so that a small body cannot inflate without bound). A problem
// text when the data is corrupt.
std::optional<std::string> inflate(InflateState& state, std::string_view input, std::string& out,
                                   std::size_t limit);

// True once the compressed stream has ended.
bool inflate_finished(const InflateState& state);

}  // namespace tavrel::platform::http
