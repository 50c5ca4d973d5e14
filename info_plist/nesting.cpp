// Measures how deep a property list nests, and how far a binary one expands, in one pass over
// its bytes with no recursion, so that a hostile file is measured as cheaply as a normal one.
// Both scanners refuse what they cannot read unambiguously: libplist must never see a level
// that they did not count.
#include "info_plist/nesting.h"

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

namespace tavrel::info_plist {
namespace {

bool is_name_character(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           c == '_' || c == '-' || c == '.' || c == ':' || static_cast<unsigned char>(c) >= 0x80;
}

std::uint64_t big_endian(std::string_view bytes)
{
    std::uint64_t value = 0;
    for (char c : bytes) {
        value = (value << 8) | static_cast<unsigned char>(c);
    }
    return value;
}

}  // namespace

Shape xml_shape(std::string_view xml, std::size_t depth_limit)
{
    std::vector<std::string_view> open;  // names of the elements open at the current position
    std::size_t i = 0;
    // Skips past `end`, which must come; false when it never does.
    auto skip_past = [&](std::string_view end) {
        const std::size_t found = xml.find(end, i);
        if (found == std::string_view::npos) {
            return false;
        }
        i = found + end.size();
        return true;
    };
    while ((i = xml.find('<', i)) != std::string_view::npos) {
        const std::string_view rest = xml.substr(i);
        if (rest.starts_with("<!--")) {
            i += 4;
            if (!skip_past("-->")) {
                return Shape::malformed;
            }
        } else if (rest.starts_with("<![CDATA[")) {
            if (!skip_past("]]>")) {
                return Shape::malformed;
            }
        } else if (rest.starts_with("<?")) {
            if (!skip_past("?>")) {
                return Shape::malformed;
            }
        } else if (rest.starts_with("<!")) {
            // A declaration ends at its first '>' for every reader only when it holds no
            // internal subset, no markup and no quoted '>': anything else is refused.
            const std::size_t end = rest.find('>');
            if (end == std::string_view::npos) {
                return Shape::malformed;
            }
            const std::string_view declaration = rest.substr(2, end - 2);
            std::size_t double_quotes = 0;
            std::size_t single_quotes = 0;
            for (char c : declaration) {
                if (c == '<' || c == '[') {
                    return Shape::malformed;
                }
                double_quotes += c == '"';
                single_quotes += c == '\'';
            }
            if (double_quotes % 2 != 0 || single_quotes % 2 != 0) {
                return Shape::malformed;
            }
            i += end + 1;
        } else if (rest.starts_with("</")) {
            std::size_t end = 2;
            while (end < rest.size() && is_name_character(rest[end])) {
                ++end;
            }
            const std::string_view name = rest.substr(2, end - 2);
            while (end < rest.size() && (rest[end] == ' ' || rest[end] == '\t' ||
                                         rest[end] == '\r' || rest[end] == '\n')) {
                ++end;
            }
            if (end >= rest.size() || rest[end] != '>' || open.empty() || open.back() != name) {
                return Shape::malformed;
            }
            open.pop_back();
            i += end + 1;
        } else {
            std::size_t end = 1;
            while (end < rest.size() && is_name_character(rest[end])) {
                ++end;
            }
            const std::string_view name = rest.substr(1, end - 1);
            if (name.empty()) {
                return Shape::malformed;
            }
            // The tag ends at the first '>' outside a quoted attribute value; markup inside a
            // value is not XML.
            char quote = 0;
            while (end < rest.size() && (quote != 0 || rest[end] != '>')) {
                if (rest[end] == '<') {
                    return Shape::malformed;
                }
                if (quote == 0 && (rest[end] == '"' || rest[end] == '\'')) {
                    quote = rest[end];
                } else if (rest[end] == quote) {
                    quote = 0;
                }
                ++end;
            }
            if (end >= rest.size()) {
                return Shape::malformed;
            }
            // An empty element ("<true/>") is a level too, as its binary counterpart is.
            if (open.size() + 1 > depth_limit) {
                return Shape::too_deep;
            }
            if (rest[end - 1] != '/') {
                open.push_back(name);
            }
            i += end + 1;
        }
    }
    return Shape::fits;
}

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
