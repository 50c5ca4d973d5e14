// gzip and deflate bodies on zlib, loaded at the first compressed body (see inflate.h).
#include "platform/linux/inflate.h"

#include <dlfcn.h>
#include <zlib.h>

#include <mutex>

namespace tavrel::platform::http {

// Decodes compressed bodies piece by piece through zlib functions looked up at run time.
// start_inflating loads the library once per process and returns a state that owns one zlib
// stream; inflate is then called with each piece of the body in order, and inflate_finished tells
// whether the stream reached its end. The deleter closes the stream through the same function
// table.
struct InflateState {
    z_stream stream{};
    bool finished = false;
};

namespace {

struct Zlib {
    // The function behind zlib's inflateInit2 macro, which is why the call passes the version and
    // the stream size itself.
    decltype(&::inflateInit2_) init;
    decltype(&::inflate) inflate;
    decltype(&::inflateEnd) end;
};

// Process lifetime, like the library: set once, read by every request.
const Zlib* loaded;
// Set when loading fails, and then `loaded` stays null; a failed load is not tried again.
const char* load_problem;

void load_once()
{
    void* library = dlopen("libz.so.1", RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        load_problem = "the compression library libz.so.1 could not be loaded";
        return;
    }
    auto* api = new Zlib{reinterpret_cast<decltype(&::inflateInit2_)>(dlsym(library, "inflateInit2_")),
                         reinterpret_cast<decltype(&::inflate)>(dlsym(library, "inflate")),
                         reinterpret_cast<decltype(&::inflateEnd)>(dlsym(library, "inflateEnd"))};
    if (!api->init || !api->inflate || !api->end) {
        delete api;
        load_problem = "the compression library libz.so.1 lacks a function";
        return;
    }
    loaded = api;
}

}  // namespace

void InflateStateDeleter::operator()(InflateState* state) const
{
    // `loaded` cannot be null here, as an Inflater gets a state only after a successful init.
    loaded->end(&state->stream);
    delete state;
}

Inflater start_inflating(std::string& problem)
{
    static std::once_flag once;
    std::call_once(once, load_once);
    if (!loaded) {
        problem = load_problem;
        return nullptr;
    }
    auto* state = new InflateState;
    // 15 + 32: the largest window, with a gzip or a zlib header recognised by itself.
    if (loaded->init(&state->stream, 15 + 32, ZLIB_VERSION, static_cast<int>(sizeof(z_stream))) != Z_OK) {
        // A plain delete, because the stream was never set up and has nothing to end.
        delete state;
        problem = "the decompressor could not be set up";
        return nullptr;
    }
    return Inflater(state);
}

// The limit is tested between rounds, so `out` may pass it by up to one buffer of 16384 bytes; a
// size above `limit` tells the caller that decoding stopped early. Input after the end of the
// stream is ignored.
std::optional<std::string> inflate(InflateState& state, std::string_view input, std::string& out,
                                   std::size_t limit)
{
    z_stream& stream = state.stream;
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data()));
    stream.avail_in = static_cast<uInt>(input.size());
    char buffer[16384];
    bool output_pending = false;  // a full buffer: zlib may hold more without further input
    while (!state.finished && (stream.avail_in > 0 || output_pending) && out.size() <= limit) {
        stream.next_out = reinterpret_cast<Bytef*>(buffer);
        stream.avail_out = sizeof buffer;
        const int result = loaded->inflate(&stream, Z_NO_FLUSH);
        out.append(buffer, sizeof buffer - stream.avail_out);
        // If the output fills the buffer exactly, one more round runs, perhaps without input.
        // Z_BUF_ERROR with buffer space left then only means that nothing more could be done, not
        // corrupt data.
        output_pending = stream.avail_out == 0;
        if (result == Z_STREAM_END) {
            state.finished = true;
        } else if (result != Z_OK && !(result == Z_BUF_ERROR && stream.avail_out != 0)) {
            return std::string(stream.msg ? stream.msg : "corrupt compressed data");
        }
    }
    return std::nullopt;
}

// A body cut short makes inflate report no problem, so this is what tells it from a whole one.
bool inflate_finished(const InflateState& state) { return state.finished; }

}  // namespace tavrel::platform::http
