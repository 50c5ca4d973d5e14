// Fuzz target: the parse of metadata.properties as the version probe downloads it. Any text
// gives entries without line breaks or "=" and without blanks at either end; a text of ASCII
// alone gives exactly the entries of a plain line-by-line reading.
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "launcher/updates/updater_internal.h"
#include "tests/fuzz/fuzz_check.h"

namespace {

using tavrel::fuzz::check;
using Properties = std::map<std::string, std::string>;

bool is_ascii_space(char c)
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}

bool trimmed_of_ascii_space(const std::string& text)
{
    return text.empty() || (!is_ascii_space(text.front()) && !is_ascii_space(text.back()));
}

std::string_view trim_ascii(std::string_view text)
{
    while (!text.empty() && is_ascii_space(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && is_ascii_space(text.back()))
        text.remove_suffix(1);
    return text;
}

// A second reading for ASCII text, written from the file's rules: lines at "\n"; a line with
// "=" gives its key before the first "=" and its value up to the next; both trimmed; a later
// line with the same key replaces an earlier one.
Properties plain_reading(std::string_view text)
{
    Properties properties;
    while (true) {
        const std::size_t newline = text.find('\n');
        const std::string_view line = text.substr(0, newline);
        const std::size_t first = line.find('=');
        if (first != std::string_view::npos) {
            const std::string_view rest = line.substr(first + 1);
            properties[std::string(trim_ascii(line.substr(0, first)))] =
                std::string(trim_ascii(rest.substr(0, rest.find('='))));
        }
        if (newline == std::string_view::npos)
            return properties;
        text.remove_prefix(newline + 1);
    }
}

bool is_ascii(std::string_view text)
{
    for (char c : text) {
        if (static_cast<unsigned char>(c) >= 0x80)
            return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text = tavrel::fuzz::as_text(data, size);
    const Properties properties = tavrel::parse_metadata_properties(text);
    for (const auto& [key, value] : properties) {
        check(key.find('\n') == std::string::npos && value.find('\n') == std::string::npos,
              "no entry holds a line feed");
        check(key.find('=') == std::string::npos && value.find('=') == std::string::npos,
              "no entry holds an equals sign");
        check(trimmed_of_ascii_space(key) && trimmed_of_ascii_space(value),
              "keys and values are trimmed");
        check(text.find(key) != std::string_view::npos && text.find(value) != std::string_view::npos,
              "keys and values are taken from the text");
    }
    if (is_ascii(text))
        check(properties == plain_reading(text), "ASCII text reads as its lines say");
    return 0;
}
