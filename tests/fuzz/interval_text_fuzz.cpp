// Fuzz target: the check interval given as text in Info.plist. A text names a number or not;
// blanks after it change nothing, anything else after it makes it no number; a number printed
// back reads as the same number; and the delay text of any value it names can be written.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

#include "framework/src/settings.h"
#include "launcher/updates/update_listener.h"
#include "tests/fuzz/fuzz_check.h"

namespace {

using tavrel::fuzz::check;
using tavrel::update::parse_interval_text;

bool same_value(double a, double b)
{
    return (std::isnan(a) && std::isnan(b)) || a == b;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string text(tavrel::fuzz::as_text(data, size));
    const std::optional<double> value = parse_interval_text(text);
    const std::optional<double> blank_after = parse_interval_text(text + " \t ");
    const std::optional<double> letter_after = parse_interval_text(text + " x");
    check(value.has_value() == blank_after.has_value() &&
              (!value || same_value(*value, *blank_after)),
          "blanks after the number change nothing");
    check(!letter_after, "a letter after the number makes it none");
    check(!parse_interval_text(text + std::string(1, '\0') + "1"), "a NUL ends no number early");
    if (!value)
        return 0;
    if (std::isfinite(*value)) {
        char printed[64];
        std::snprintf(printed, sizeof printed, "%.17g", *value);
        const std::optional<double> again = parse_interval_text(printed);
        check(again && *again == *value, "a printed number reads back as itself");
    }
    tavrel::format_delay(*value);
    return 0;
}
