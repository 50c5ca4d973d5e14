// Number parsing and the rewrites of the command line that CLI11 cannot express (empty values,
// an option that takes the rest of the words), kept apart from main so that they can be tested
// on their own.
#include "tools/pack/command_line.h"

#include <charconv>
#include <stdexcept>

namespace tavrel {

std::uint64_t parse_number(std::string_view text, std::uint64_t max, std::string_view option)
{
    int base = 10;
    std::string_view digits = text;
    if (digits.starts_with("0x") || digits.starts_with("0X")) {
        base = 16;
        digits.remove_prefix(2);
    }
    std::uint64_t value = 0;
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value, base);
    if (digits.empty() || error != std::errc() || end != digits.data() + digits.size() || value > max)
        throw std::runtime_error(std::string(option) + " " + std::string(text) +
                                 " is not a number from 0 to " + std::to_string(max));
    return value;
}

std::vector<std::string> split_empty_values(int argc, const char* const* argv,
                                            const std::set<std::string>& value_options)
{
    std::vector<std::string> words;
    bool literal = false;  // after "--" every word is an operand
    for (int i = 0; i < argc; ++i) {
        std::string word = argv[i];
        bool empty_value = !literal && word.size() > 3 && word.starts_with("--") &&
                           word.back() == '=' && word.find('=') == word.size() - 1 &&
                           value_options.contains(word.substr(0, word.size() - 1));
        literal = literal || word == "--";
        if (empty_value) {
            words.push_back(word.substr(0, word.size() - 1));
            words.emplace_back();
        } else {
            words.push_back(std::move(word));
        }
    }
    return words;
}

std::optional<int> rest_marker(int argc, const char* const* argv, std::string_view command,
                               std::string_view marker)
{
    if (argc < 2 || argv[1] != command)
        return std::nullopt;
    for (int i = 2; i < argc; ++i) {
        std::string_view word = argv[i];
        if (word == "--")
            return std::nullopt;
        if (word == marker)
            return i;
    }
    return std::nullopt;
}

}  // namespace tavrel
