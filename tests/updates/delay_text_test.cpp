// The listener's delay text: whole seconds rounded halves away from zero, as hh:mm:ss with
// hours not reduced modulo 24.
#include <gtest/gtest.h>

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

}  // namespace
