// The parse of metadata.properties: lines at "\n", key and value at the first two "=", both
// trimmed of whitespace and line breaks; lines without "=" are skipped.
#include <gtest/gtest.h>

#include <map>
#include <ostream>
#include <string>

#include "launcher/updates/updater_internal.h"

namespace {

using Properties = std::map<std::string, std::string>;

// Each row is one call of parse_metadata_properties, whose whole map must equal the expected one,
// so an unexpected key fails the test just as a missing one does. The row's name labels it in
// failure messages and also becomes the suffix of the generated test's name. Names must therefore
// be unique and made of characters GoogleTest accepts there, with no spaces or hyphens.
struct ParseCase {
    const char* name;
    std::string text;
    Properties expected;
};

// Prints just the name, since the text may hold line breaks and invisible characters that would be
// hard to read in a message.
void PrintTo(const ParseCase& c, std::ostream* out)
{
    *out << c.name;
}

class MetadataProperties : public testing::TestWithParam<ParseCase> {};

TEST_P(MetadataProperties, Parses)
{
    EXPECT_EQ(tavrel::parse_metadata_properties(GetParam().text), GetParam().expected);
}

// In "a=b=c=d" the key is "a", the value is "b" and the rest is dropped. An empty key or value is
// kept as long as the line has "=". The byte order mark EF BB BF is removed only at the start of
// the text; before "b" on a second line it stays part of the key. Those literals are split after
// \xBF because a hex escape takes in every hex digit that follows, so an adjoining "a" or "b"
// would become part of it.
INSTANTIATE_TEST_SUITE_P(
    Table, MetadataProperties,
    testing::Values(
        ParseCase{"Plain", "app.version=2.1\napp.revision=7\n",
                  {{"app.version", "2.1"}, {"app.revision", "7"}}},
        ParseCase{"BlanksAndCrLf", "  app.version \t=  2.1 \r\n\tapp.revision= 7\t\r\n",
                  {{"app.version", "2.1"}, {"app.revision", "7"}}},
        ParseCase{"NoFinalLineFeed", "app.version=2.1\napp.revision=7",
                  {{"app.version", "2.1"}, {"app.revision", "7"}}},
        ParseCase{"TwoEqualsKeepsTheMiddle", "app.version=2.1=old\n", {{"app.version", "2.1"}}},
        ParseCase{"ThreeEqualsKeepsTheMiddle", "a=b=c=d", {{"a", "b"}}},
        ParseCase{"HashIsPartOfTheKey", "#app.version=2.1\n", {{"#app.version", "2.1"}}},
        ParseCase{"EmptyRevision", "app.version=2.1\napp.revision=\n",
                  {{"app.version", "2.1"}, {"app.revision", ""}}},
        ParseCase{"EmptyKey", " = value\n", {{"", "value"}}},
        ParseCase{"NoEquals", "app.version 2.1\n\n   \n", {}},
        ParseCase{"Empty", "", {}},
        ParseCase{"OnlyLineFeeds", "\n\n\n", {}},
        ParseCase{"LaterLineWins", "app.version=1.0\napp.version=2.0\n", {{"app.version", "2.0"}}},
        ParseCase{"UnicodeSpacesTrimmed",
                  "\u00a0app.version\u2003=\u3000 2.1\u00a0\u2028\n", {{"app.version", "2.1"}}},
        ParseCase{"InnerBlanksKept", "app.name = My  App \n", {{"app.name", "My  App"}}},
        ParseCase{"NonSpaceUnicodeKept", "k=\u00e9\u20ac\n", {{"k", "\u00e9\u20ac"}}},
        ParseCase{"LeadingByteOrderMarkSkipped", "\xEF\xBB\xBF" "app.version=2.1\napp.revision=7\n",
                  {{"app.version", "2.1"}, {"app.revision", "7"}}},
        ParseCase{"ByteOrderMarkOnlyAtTheStart", "\xEF\xBB\xBF" "a=1\n\xEF\xBB\xBF" "b=2\n",
                  {{"a", "1"}, {"\xEF\xBB\xBF" "b", "2"}}},
        ParseCase{"ByteOrderMarkAlone", "\xEF\xBB\xBF", {}}),
    [](const testing::TestParamInfo<ParseCase>& test) { return test.param.name; });

}  // namespace
