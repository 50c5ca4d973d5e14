// The default version comparator as one table of cases, each also checked the other way round,
// and the order's consistency over every version that the table names.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "update_format/version_compare.h"

namespace {

struct Case {
    const char* a;
    const char* b;
    // Exactly -1, 0 or 1, since the tests compare for equality and not just by sign.
    int expected;  // compare_versions(a, b)
};

// The rows fix these rules, among others: text ranks below both a number and the end of the
// version, so "1.0b1" comes before "1.0" and "1.0.1"; zero parts at the end or before text do not
// count, so "1.0.0b1" equals "1b1"; letter case is ignored. The 20- and 30-digit numbers exceed 64
// bits, so parts cannot be compared as built-in integers.
const std::vector<Case> cases = {
    {"1.10", "1.9", 1},
    {"1.0", "1.0b1", 1},
    {"1.0b2", "1.0b1", 1},
    {"1.0rc1", "1.0b9", 1},
    {"1.0.1", "1.0b1", 1},
    {"1.0", "1.0.0", 0},
    {"9.1", "9.1.0", 0},
    {"9.1", "9.1.1", -1},
    {"9.1", "9.1.0.1", -1},
    {"1.0", "1.0.0b1", 1},
    {"2.1.7", "2.1", 1},
    {"2.1.7", "2.1.8", -1},
    {"1.01", "1.1", 0},
    {"1.0-1", "1.0.1", 0},
    {"1.0_1", "1.0+1", 0},
    {"1.0 1", "1.0.1", 0},
    {"1.0RC1", "1.0rc1", 0},
    {"1.0alpha", "1.0beta", -1},
    {"1.0a", "1.0alpha", -1},
    {"1.0b10", "1.0b9", 1},
    {"10", "9", 1},
    {"100", "99.99", 1},
    {"99999999999999999999.1", "99999999999999999999.0", 1},
    {"123456789012345678901234567890", "123456789012345678901234567889", 1},
    {"2.0", "10.0", -1},
    {"1.0.", "1.0", 0},
    {".1", "1", 0},
    {".1", "0.1", 1},
    {"1..2", "1.2", 0},
    {" 1.0 ", "1.0", 0},
    {"", "", 0},
    {"", "0.0", 0},
    {"", "1", -1},
    {"", "b", 1},
    {"0", "b", 1},
    {"1.0b1", "1.0.0.0b1", 0},
    {"1.0.0b1", "1b1", 0},
    {"1.0.0b2", "1.0b1", 1},
    {"1.0.0b1", "1.0b2", -1},
    {"1.0.1b1", "1.0b1", 1},
    {"1.0b1", "1.0", -1},
    {"0b1", "b1", 0},
    {"1.0\xc3\xa9", "1.0", -1},
    {"1.0", "1.0", 0},
};

TEST(VersionCompare, TableOfCasesAndTheirReverse)
{
    for (const Case& c : cases) {
        EXPECT_EQ(tavrel::update::compare_versions(c.a, c.b), c.expected)
            << "compare(\"" << c.a << "\", \"" << c.b << "\")";
        EXPECT_EQ(tavrel::update::compare_versions(c.b, c.a), -c.expected)
            << "compare(\"" << c.b << "\", \"" << c.a << "\")";
    }
}

// Antisymmetry and transitivity over every version of the table, so that sorting feed items
// by this comparator is well defined.
TEST(VersionCompare, IsATotalOrderOverTheTable)
{
    // Removes repeated spellings only. Versions that compare equal, such as "1.0" and "1.0.0",
    // both stay, so the loops below also test ties.
    std::set<std::string> unique;
    for (const Case& c : cases) {
        unique.insert(c.a);
        unique.insert(c.b);
    }
    const std::vector<std::string> versions(unique.begin(), unique.end());
    for (const std::string& a : versions) {
        EXPECT_EQ(tavrel::update::compare_versions(a, a), 0) << a;
        for (const std::string& b : versions) {
            const int ab = tavrel::update::compare_versions(a, b);
            EXPECT_EQ(ab, -tavrel::update::compare_versions(b, a)) << a << " / " << b;
            for (const std::string& c : versions) {
                const int bc = tavrel::update::compare_versions(b, c);
                // Only ascending chains are checked; a descending one is met as an ascending one
                // when the loops reach the same three versions in reverse. For example "1.0b1" <
                // "1.0" and "1.0" = "1.0.0" require "1.0b1" <= "1.0.0".
                if (ab <= 0 && bc <= 0) {
                    EXPECT_LE(tavrel::update::compare_versions(a, c), 0)
                        << a << " <= " << b << " <= " << c;
                }
            }
        }
    }
}

}  // namespace
