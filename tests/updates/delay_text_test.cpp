// The listener's delay text: whole seconds rounded halves away from zero, as hh:mm:ss with
// hours not reduced modulo 24; delays outside the range of a long integer (which fuzzing
// brought up) and delays that are not finite.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <ostream>

#include "launcher/updates/update_listener.h"

namespace {

struct DelayCase {
    double delay;
    const char* text;
};

void PrintTo(const DelayCase& c, std::ostream* out)
{
    *out << c.delay << " s";
}

class DelayText : public testing::TestWithParam<DelayCase> {};

TEST_P(DelayText, FormatsRoundedHoursMinutesSeconds)
{
    EXPECT_EQ(tavrel::format_delay(GetParam().delay), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(Table, DelayText,
                         testing::Values(DelayCase{0, "00:00:00"}, DelayCase{0.49, "00:00:00"},
                                         DelayCase{0.5, "00:00:01"}, DelayCase{2.5, "00:00:03"},
                                         DelayCase{59.5, "00:01:00"},
                                         DelayCase{3599.5, "01:00:00"},
                                         DelayCase{86400, "24:00:00"},
                                         DelayCase{90061, "25:01:01"},
                                         DelayCase{360000, "100:00:00"}));

// Rounded, then held as an unsigned 32-bit count (reduced modulo 2^32) for every finite delay,
// including those too large for std::lround; a delay that is not finite counts as none.
INSTANTIATE_TEST_SUITE_P(
    OutOfRange, DelayText,
    testing::Values(
        DelayCase{std::numeric_limits<double>::quiet_NaN(), "00:00:00"},
        DelayCase{std::numeric_limits<double>::infinity(), "00:00:00"},
        DelayCase{-std::numeric_limits<double>::infinity(), "00:00:00"},
        DelayCase{-0.4, "00:00:00"},
        DelayCase{-0.5, "1193046:28:15"},             // -1 held unsigned: 4294967295
        DelayCase{4294967296.0, "00:00:00"},          // 2^32 wraps to 0
        DelayCase{4294967296.0 + 3661.0, "01:01:01"},
        DelayCase{9223372036854777856.0, "00:34:08"},  // 2^63 + 2^11: beyond long, 2048 s
        DelayCase{-9223372036854777856.0, "1193045:54:08"},  // 2^32 - 2048
        DelayCase{1e300, "00:00:00"},                 // a multiple of 2^32
        DelayCase{std::ldexp(4097.0, 52), "00:00:00"},      // 4097 * 2^52: a multiple of 2^32
        DelayCase{std::ldexp(1.0, 53) + 2.0, "00:00:02"}));  // 2^53 + 2

}  // namespace
