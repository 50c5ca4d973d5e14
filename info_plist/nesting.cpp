// Measures how deep a binary property list nests and how far it expands, in one pass over its
// bytes with no recursion, so that a hostile file is measured as cheaply as a normal one. The
// scanner refuses what it cannot read unambiguously: libplist must never see a level that it
// did not count.
#include "info_plist/nesting.h"

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

namespace tavrel::info_plist {
namespace {

std::uint64_t big_endian(std::string_view bytes)
{
    std::uint64_t value = 0;
    for (char c : bytes) {
        value = (value << 8) | static_cast<unsigned char>(c);
    }
    return value;
}

}  // namespace

Shape binary_shape(std::string_view data, std::size_t depth_limit, std::size_t value_limit)
{
    // The layout: "bplist00", the objects, a table of their offsets, and a 32-byte trailer
    // that gives the sizes of offsets and references, the object count, the top object and
    // where the table starts.
    constexpr std::size_t header = 8;
    constexpr std::size_t trailer_size = 32;
    if (data.size() < header + trailer_size || !data.starts_with("bplist00")) {
        return Shape::malformed;
    }
    const std::string_view trailer = data.substr(data.size() - trailer_size);
    const std::size_t offset_size = static_cast<unsigned char>(trailer[6]);
    const std::size_t reference_size = static_cast<unsigned char>(trailer[7]);
    const std::uint64_t object_count = big_endian(trailer.substr(8, 8));
    const std::uint64_t top_object = big_endian(trailer.substr(16, 8));
    const std::uint64_t table_start = big_endian(trailer.substr(24, 8));
    const std::size_t table_end_limit = data.size() - trailer_size;
    if (offset_size < 1 || offset_size > 8 || reference_size < 1 || reference_size > 8 ||
        object_count == 0 || object_count > data.size() || top_object >= object_count ||
        table_start < header || table_start > table_end_limit ||
        object_count > (table_end_limit - table_start) / offset_size) {
        return Shape::malformed;
    }
    const std::size_t objects = static_cast<std::size_t>(object_count);

    // The objects that `index` refers to, as a range of its bytes; empty for a scalar.
    // False when the object does not lie within the object area.
    auto references = [&](std::size_t index, std::string_view& refs) {
        const std::uint64_t offset =
            big_endian(data.substr(table_start + index * offset_size, offset_size));
        if (offset < header || offset >= table_start) {
            return false;
        }
        std::size_t position = static_cast<std::size_t>(offset);
        const auto marker = static_cast<unsigned char>(data[position++]);
        const unsigned kind = marker >> 4;
        refs = {};
        if (kind != 0xA && kind != 0xC && kind != 0xD) {
            return true;  // a scalar: libplist checks its bytes itself
        }
        std::uint64_t count = marker & 0x0F;
        if (count == 0x0F) {  // the count follows as an integer object
            if (position >= table_start) {
                return false;
            }
            const auto count_marker = static_cast<unsigned char>(data[position++]);
            const std::size_t count_size = std::size_t{1} << (count_marker & 0x0F);
            if ((count_marker >> 4) != 0x1 || count_size > 8 || count_size > table_start - position) {
                return false;
            }
            count = big_endian(data.substr(position, count_size));
            position += count_size;
        }
        const std::uint64_t reference_count = kind == 0xD ? count * 2 : count;
        if (count > table_start || reference_count > (table_start - position) / reference_size) {
            return false;
        }
        refs = data.substr(position, static_cast<std::size_t>(reference_count) * reference_size);
        return true;
    };

    // Depth-first from the top object with an explicit stack. Each object's height and the
    // number of values it builds into are kept once it is done, so a shared object is measured
    // once however often it is referred to.
    enum class State : unsigned char { unseen, open, done };
    std::vector<State> state(objects, State::unseen);
    std::vector<std::size_t> height(objects, 0);
    std::vector<std::uint64_t> values(objects, 0);
    struct Frame {
        std::size_t index;
        std::string_view refs;
        std::size_t next = 0;  // the next reference to follow
    };
    std::vector<Frame> stack;
    auto enter = [&](std::size_t index) {
        std::string_view refs;
        if (!references(index, refs)) {
            return false;
        }
        state[index] = State::open;
        stack.push_back({index, refs});
        return true;
    };
    if (!enter(static_cast<std::size_t>(top_object))) {
        return Shape::malformed;
    }
    while (!stack.empty()) {
        Frame& frame = stack.back();
        if (frame.next * reference_size < frame.refs.size()) {
            const std::uint64_t child =
                big_endian(frame.refs.substr(frame.next * reference_size, reference_size));
            ++frame.next;
            if (child >= objects || state[child] == State::open) {
                return Shape::malformed;  // out of range, or a cycle
            }
            if (state[child] == State::unseen) {
                if (stack.size() >= depth_limit) {
                    return Shape::too_deep;
                }
                if (!enter(static_cast<std::size_t>(child))) {
                    return Shape::malformed;
                }
            }
            continue;
        }
        // Every child is done: this object's height and values follow from theirs.
        std::size_t own_height = 1;
        std::uint64_t own_values = 1;
        for (std::size_t k = 0; k * reference_size < frame.refs.size(); ++k) {
            const auto child = static_cast<std::size_t>(
                big_endian(frame.refs.substr(k * reference_size, reference_size)));
            own_height = std::max(own_height, height[child] + 1);
            own_values += values[child];
            if (own_values > value_limit) {
                return Shape::too_many_values;
            }
        }
        if (own_height > depth_limit) {
            return Shape::too_deep;
        }
        height[frame.index] = own_height;
        values[frame.index] = own_values;
        state[frame.index] = State::done;
        stack.pop_back();
    }
    return Shape::fits;
}

}  // namespace tavrel::info_plist
