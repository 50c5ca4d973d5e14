// Feeds a hostile or careless server may publish, through the whole outcome of a downloaded
// feed: entity declarations are refused (they would never be expanded), a plain document type
// declaration is not, and a feed whose items all lack a version is an error rather than
// "up to date".
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "framework/src/feed_check.h"

namespace {

using tavrel::update::CheckOutcome;
using tavrel::update::outcome_of_download;

// Wraps items and an optional document type declaration in a complete RSS text, passes it on as
// the body of a response with status 200, and compares the result, the error text, the presence of
// a loaded feed and the offered version. Data runs one way: item() fills feed(), whose text goes
// through outcome_of(), and result_name() turns the answer into words for the comparison. The
// texts are built in memory, and no case depends on another.
const char* const ours = "xmlns:tavrel=\"https://quenmar.dev/tavrel/appcast\"";

// The prolog lands between the XML declaration and the root element, where a document type
// declaration is allowed. Both arguments go in unescaped, so a title such as &c; stays an entity
// reference.
std::string feed(const std::string& prolog, const std::string& items)
{
    return "<?xml version=\"1.0\"?>" + prolog + "<rss version=\"2.0\" " + ours +
           "><channel><title>Sample</title>" + items + "</channel></rss>";
}

// An empty version leaves the element out altogether instead of writing an empty one.
std::string item(const std::string& title, const std::string& version)
{
    return "<item><title>" + title + "</title>" +
           (version.empty() ? "" : "<tavrel:version>" + version + "</tavrel:version>") + "</item>";
}

// The last argument is the version to compare with: against 2.0, an item with 3.0 is offered and
// one with 1.0 is not.
CheckOutcome outcome_of(const std::string& body)
{
    return outcome_of_download(body, tavrel::platform::UrlResponse{true, 200}, std::nullopt, "2.0");
}

const char* result_name(CheckOutcome::Result result)
{
    switch (result) {
    case CheckOutcome::Result::update_available:
        return "update available";
    case CheckOutcome::Result::up_to_date:
        return "up to date";
    case CheckOutcome::Result::failed:
        return "failed";
    }
    return "?";
}

TEST(HostileFeed, Outcomes)
{
    struct Case {
        std::string name;
        std::string body;
        std::string result;
        std::string error;  // when failed
        std::string offered;  // when an update is available
    };
    // Each level multiplies by ten, so a single &c; would expand to 10 x 10 x 10 = 1000
    // characters.
    const std::string bomb =
        "<!DOCTYPE rss [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">"
        "<!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\">]>";
    const std::string external = "<!DOCTYPE rss [<!ENTITY x SYSTEM \"file:///etc/hostname\">]>";
    const std::vector<Case> cases = {
        {"entity bomb", feed(bomb, item("&c;", "3.0")), "failed",
         "The update feed declares XML entities, which are not accepted.", ""},
        {"external entity", feed(external, item("&x;", "3.0")), "failed",
         "The update feed declares XML entities, which are not accepted.", ""},
        {"entity declared but unused", feed("<!DOCTYPE rss [<!ENTITY a \"b\">]>", item("New", "3.0")),
         "failed", "The update feed declares XML entities, which are not accepted.", ""},
        {"plain document type", feed("<!DOCTYPE rss>", item("New", "3.0")), "update available", "", "3.0"},
        {"internal subset without entities", feed("<!DOCTYPE rss [<!ELEMENT rss ANY>]>", item("New", "3.0")),
         "update available", "", "3.0"},
        {"every item without a version", feed("", item("Version 3.0", "") + item("Version 3.1", "")),
         "failed", "The update feed has no item with a version.", ""},
        {"one item without a version", feed("", item("Version 3.0", "") + item("Version 3.1", "3.1")),
         "update available", "", "3.1"},
        {"no items at all", feed("", ""), "up to date", "", ""},
        {"only older items", feed("", item("Version 1.0", "1.0")), "up to date", "", ""},
    };
    for (const Case& c : cases) {
        const CheckOutcome outcome = outcome_of(c.body);
        EXPECT_EQ(result_name(outcome.result), c.result) << c.name;
        EXPECT_EQ(outcome.error, c.error) << c.name;
        if (c.result == "failed") {
            EXPECT_FALSE(outcome.appcast) << c.name << ": a failed check loaded no feed";
        } else {
            EXPECT_TRUE(outcome.appcast) << c.name;
        }
        // An absent update reads as an empty string, so the failed and up-to-date cases also check
        // that nothing is offered.
        EXPECT_EQ(outcome.update ? outcome.update->version : "", c.offered) << c.name;
    }
}

}  // namespace
