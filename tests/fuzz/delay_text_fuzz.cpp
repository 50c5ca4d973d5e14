// Fuzz target: the listener's delay text. Every 8 bytes of the input are one double, any bit
// pattern (NaN, infinities, subnormals, huge and negative values). The text is "hh:mm:ss" with
// at least two digits of hours, and it names the rounded delay held as an unsigned 32-bit count.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "launcher/updates/update_listener.h"
#include "tests/fuzz/fuzz_check.h"

namespace {

using tavrel::fuzz::check;

// The count of seconds the text must name, worked out in integers: the nearest whole number,
// halves away from zero, reduced modulo 2^32; none (0) for a value that is not finite.
std::uint32_t expected_count(double delay)
{
    if (!std::isfinite(delay))
        return 0;
    const double magnitude = std::fabs(delay);
    std::uint64_t low_bits = 0;  // |rounded delay| mod 2^64, enough for a result mod 2^32
    if (magnitude < 9007199254740992.0) {  // 2^53: below it the fraction may matter
        const auto whole = static_cast<std::uint64_t>(magnitude);
        low_bits = whole + ((magnitude - static_cast<double>(whole)) >= 0.5 ? 1 : 0);
    } else {
        // An integer already: its mantissa shifted by its exponent.
        int exponent = 0;
        const double fraction = std::frexp(magnitude, &exponent);
        const auto mantissa = static_cast<std::uint64_t>(std::ldexp(fraction, 53));
        const int shift = exponent - 53;
        low_bits = shift >= 64 ? 0 : mantissa << shift;
    }
    const auto count = static_cast<std::uint32_t>(low_bits);
    return delay < 0 ? static_cast<std::uint32_t>(0u - count) : count;
}

bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

void check_text(double delay)
{
    const std::string text = tavrel::format_delay(delay);
    const std::size_t first_colon = text.find(':');
    check(first_colon != std::string::npos && first_colon >= 2, "at least two digits of hours");
    check(text.size() == first_colon + 6 && text[first_colon + 3] == ':', "hh:mm:ss");
    std::uint64_t hours = 0;
    for (std::size_t i = 0; i < first_colon; ++i) {
        check(is_digit(text[i]), "hours are digits");
        hours = hours * 10 + static_cast<unsigned>(text[i] - '0');
    }
    check(first_colon == 2 || text[0] != '0', "hours beyond two digits have no leading zero");
    for (std::size_t i : {first_colon + 1, first_colon + 2, first_colon + 4, first_colon + 5})
        check(is_digit(text[i]), "minutes and seconds are digits");
    const unsigned minutes = static_cast<unsigned>((text[first_colon + 1] - '0') * 10 +
                                                   (text[first_colon + 2] - '0'));
    const unsigned seconds = static_cast<unsigned>((text[first_colon + 4] - '0') * 10 +
                                                   (text[first_colon + 5] - '0'));
    check(minutes < 60 && seconds < 60, "minutes and seconds below 60");
    check(hours * 3600 + minutes * 60 + seconds == expected_count(delay),
          "the text names the rounded delay held as an unsigned 32-bit count");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    for (std::size_t offset = 0; offset + sizeof(double) <= size; offset += sizeof(double)) {
        double delay = 0;
        std::memcpy(&delay, data + offset, sizeof delay);
        check_text(delay);
        // Values next to the halves and to the wrap of the count, derived from the input.
        check_text(std::trunc(delay) + 0.5);
        check_text(std::trunc(delay) - 0.5);
        check_text(std::nextafter(std::trunc(delay) + 0.5, 0.0));
        check_text(delay + 4294967296.0);
    }
    return 0;
}
