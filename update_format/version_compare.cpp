// The default version comparator (rules and cases in version_compare.h): versions are split
// into numbers and words, and a version that has ended reads as zeros. Each version is read on
// its own into a key, and keys compare lexicographically, so the order is total.
#include "update_format/version_compare.h"

#include <algorithm>
#include <cstddef>
#include <vector>

namespace tavrel::update {
namespace {

enum class Kind { number, word };

struct Component {
    Kind kind = Kind::number;
    std::string_view text;  // a number without its leading zeros ("" is zero), or a word
};

bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

bool is_letter(char c)
{
    const auto byte = static_cast<unsigned char>(c);
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || byte >= 0x80;
}

char fold_case(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// The version's components in order. Zeros directly before a word go: they end the numeric
// part, where zeros never count, so 1.0.0b1 reads as 1b1, the same as 1.0b1.
std::vector<Component> components_of(std::string_view version)
{
    std::vector<Component> components;
    std::size_t pos = 0;
    while (pos < version.size()) {
        if (!is_digit(version[pos]) && !is_letter(version[pos])) {
            ++pos;
            continue;
        }
        const std::size_t start = pos;
        if (is_digit(version[pos])) {
            while (pos < version.size() && is_digit(version[pos])) {
                ++pos;
            }
            std::string_view digits = version.substr(start, pos - start);
            const std::size_t first_significant = digits.find_first_not_of('0');
            digits.remove_prefix(first_significant == std::string_view::npos ? digits.size()
                                                                              : first_significant);
            components.push_back(Component{Kind::number, digits});
            continue;
        }
        while (pos < version.size() && is_letter(version[pos])) {
            ++pos;
        }
        while (!components.empty() && components.back().kind == Kind::number &&
               components.back().text.empty()) {
            components.pop_back();
        }
        components.push_back(Component{Kind::word, version.substr(start, pos - start)});
    }
    return components;
}

int sign(int value)
{
    return (value > 0) - (value < 0);
}

int compare_numbers(std::string_view a, std::string_view b)
{
    if (a.size() != b.size()) {
        return a.size() < b.size() ? -1 : 1;
    }
    return sign(a.compare(b));
}

int compare_words(std::string_view a, std::string_view b)
{
    const std::size_t common = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < common; ++i) {
        const auto x = static_cast<unsigned char>(fold_case(a[i]));
        const auto y = static_cast<unsigned char>(fold_case(b[i]));
        if (x != y) {
            return x < y ? -1 : 1;
        }
    }
    if (a.size() == b.size()) {
        return 0;
    }
    return a.size() < b.size() ? -1 : 1;
}

int compare_components(const Component& a, const Component& b)
{
    if (a.kind != b.kind) {
        return a.kind == Kind::word ? -1 : 1;
    }
    return a.kind == Kind::number ? compare_numbers(a.text, b.text) : compare_words(a.text, b.text);
}

}  // namespace

int compare_versions(std::string_view a, std::string_view b)
{
    const std::vector<Component> x = components_of(a);
    const std::vector<Component> y = components_of(b);
    // A version that has ended reads as zeros.
    const Component zero{};
    for (std::size_t i = 0; i < std::max(x.size(), y.size()); ++i) {
        const Component& left = i < x.size() ? x[i] : zero;
        const Component& right = i < y.size() ? y[i] : zero;
        if (const int order = compare_components(left, right); order != 0) {
            return order;
        }
    }
    return 0;
}

}  // namespace tavrel::update
