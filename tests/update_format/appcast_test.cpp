// The appcast parse and the choice of the update: which item a feed offers against a bundle
// version, what it reads from an item, and the errors of documents that are no feed.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "update_format/appcast.h"

namespace {

using tavrel::update::Appcast;
using tavrel::update::AppcastItem;
using tavrel::update::AppcastParse;
using tavrel::update::newest_item_newer_than;
using tavrel::update::parse_appcast;

std::string feed(const std::string& items, const std::string& ns = "xmlns:tavrel=\"https://quenmar.dev/tavrel/appcast\"")
{
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<rss version=\"2.0\" " + ns +
           "><channel><title>Sample</title>" + items + "</channel></rss>";
}

std::string item(const std::string& version)
{
    return "<item><title>Version " + version + "</title><tavrel:version>" + version +
           "</tavrel:version><enclosure url=\"https://example.com/Sample-" + version +
           ".tar.gz\" length=\"10\"/></item>";
}

// The version of the item offered against `current`, or "none".
std::string offered(const std::string& document, const std::string& current)
{
    const AppcastParse parsed = parse_appcast(document);
    if (!parsed.appcast) {
        return "error: " + parsed.error;
    }
    const AppcastItem* newest = newest_item_newer_than(*parsed.appcast, current);
    return newest ? newest->version : "none";
}

TEST(Appcast, OffersTheNewestItemNewerThanTheBundle)
{
    struct Case {
        std::string items;
        std::string current;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {item("1.0") + item("2.0") + item("1.5"), "1.2", "2.0"},
        {item("1.5") + item("1.10") + item("1.9"), "1.0", "1.10"},
        {item("1.0") + item("1.0b3"), "1.0b2", "1.0"},
        {item("1.0") + item("0.9"), "1.0", "none"},
        {item("1.0.0"), "1.0", "none"},
        {item("9.1.0"), "9.1", "none"},
        {item("9.1.0.1"), "9.1", "9.1.0.1"},
        {"", "1.0", "none"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(offered(feed(c.items), c.current), c.expected) << c.items << " / " << c.current;
    }
}

TEST(Appcast, ReadsEveryFieldOfAnItem)
{
    const std::string document = feed(
        "<item><title>Version 2.1</title>"
        "<tavrel:version>217</tavrel:version>"
        "<tavrel:shortVersionString>2.1</tavrel:shortVersionString>"
        "<tavrel:releaseNotes><![CDATA[<p>New &amp; better</p>]]></tavrel:releaseNotes>"
        "<description>not these notes</description>"
        "<enclosure url=\"https://example.com/Sample-2.1.tar.gz\" length=\"48213377\" "
        "type=\"application/gzip\" tavrel:sha256=\"00ff\" tavrel:edSignature=\"c2lnbmF0dXJl\"/></item>");
    const AppcastParse parsed = parse_appcast(document);
    ASSERT_TRUE(parsed.appcast) << parsed.error;
    EXPECT_EQ(parsed.appcast->title, "Sample");
    ASSERT_EQ(parsed.appcast->items.size(), 1u);
    const AppcastItem& entry = parsed.appcast->items[0];
    EXPECT_EQ(entry.title, "Version 2.1");
    EXPECT_EQ(entry.version, "217");
    EXPECT_EQ(entry.short_version, "2.1");
    EXPECT_EQ(entry.release_notes, "<p>New &amp; better</p>");
    ASSERT_TRUE(entry.enclosure);
    EXPECT_EQ(entry.enclosure->url, "https://example.com/Sample-2.1.tar.gz");
    ASSERT_TRUE(entry.enclosure->length);
    EXPECT_EQ(*entry.enclosure->length, 48213377u);
    EXPECT_EQ(entry.enclosure->type, "application/gzip");
    EXPECT_EQ(entry.enclosure->sha256, "00ff");
    EXPECT_EQ(entry.enclosure->ed_signature, "c2lnbmF0dXJl");
    EXPECT_TRUE(parsed.appcast->warnings.empty());
}

// The unpacked size bounds an extraction: absent in feeds published before it was declared,
// and none to unpack when it says something that is no number.
TEST(Appcast, ReadsTheUnpackedSizeOfAnEnclosure)
{
    struct Case {
        const char* attribute;
        std::optional<std::uint64_t> expected;
    };
    const Case cases[] = {
        {" tavrel:unpackedSize=\"131207540\"", 131207540u},
        {" tavrel:unpackedSize=\" 7 \"", 7u},
        {"", std::nullopt},
        {" tavrel:unpackedSize=\"\"", std::nullopt},
        {" tavrel:unpackedSize=\"-1\"", 0u},
        {" tavrel:unpackedSize=\"12 MB\"", 0u},
        {" tavrel:unpackedSize=\"99999999999999999999\"", 0u},
    };
    for (const Case& c : cases) {
        const AppcastParse parsed = parse_appcast(
            feed(std::string("<item><tavrel:version>2</tavrel:version><enclosure url=\"https://e.com/a\" "
                             "length=\"5\"") + c.attribute + "/></item>"));
        ASSERT_TRUE(parsed.appcast) << parsed.error;
        ASSERT_TRUE(parsed.appcast->items.at(0).enclosure);
        EXPECT_EQ(parsed.appcast->items[0].enclosure->unpacked_size, c.expected) << c.attribute;
    }
}

TEST(Appcast, TakesTheVersionFromTheEnclosureAndNotesFromTheDescription)
{
    const std::string document = feed(
        "<item><description>Plain notes.</description>"
        "<enclosure url=\"https://example.com/a.tar.gz\" length=\"oops\" "
        "tavrel:version=\"3.0.1\" tavrel:shortVersionString=\"3.0\"/></item>");
    const AppcastParse parsed = parse_appcast(document);
    ASSERT_TRUE(parsed.appcast) << parsed.error;
    ASSERT_EQ(parsed.appcast->items.size(), 1u);
    const AppcastItem& entry = parsed.appcast->items[0];
    EXPECT_EQ(entry.version, "3.0.1");
    EXPECT_EQ(entry.short_version, "3.0");
    EXPECT_EQ(entry.release_notes, "Plain notes.");
    ASSERT_TRUE(entry.enclosure);
    EXPECT_FALSE(entry.enclosure->length);
    EXPECT_EQ(offered(document, "3.0"), "3.0.1");
}

TEST(Appcast, ShortVersionFallsBackToTheVersion)
{
    const AppcastParse parsed = parse_appcast(feed(item("4.2")));
    ASSERT_TRUE(parsed.appcast) << parsed.error;
    ASSERT_EQ(parsed.appcast->items.size(), 1u);
    EXPECT_EQ(parsed.appcast->items[0].short_version, "4.2");
}

TEST(Appcast, ResolvesTheNamespaceByItsUriNotItsPrefix)
{
    const std::string ours = "xmlns:u=\"https://quenmar.dev/tavrel/appcast\"";
    EXPECT_EQ(offered(feed("<item><u:version>2.0</u:version></item>", ours), "1.0"), "2.0");
    EXPECT_EQ(offered(feed("<item xmlns:w=\"https://quenmar.dev/tavrel/appcast\">"
                           "<w:version>2.5</w:version></item>"),
                      "1.0"),
              "2.5");

    const std::string other = "xmlns:tavrel=\"https://example.com/other\"";
    const AppcastParse parsed = parse_appcast(feed(item("2.0"), other));
    ASSERT_TRUE(parsed.appcast) << parsed.error;
    EXPECT_TRUE(parsed.appcast->items.empty());
    ASSERT_EQ(parsed.appcast->warnings.size(), 1u);
    EXPECT_EQ(parsed.appcast->warnings[0],
              "An item of the update feed has no version and is ignored: \"Version 2.0\".");
}

TEST(Appcast, IgnoresItemsWithoutAVersion)
{
    const AppcastParse parsed =
        parse_appcast(feed("<item><description>news</description></item>" + item("1.1")));
    ASSERT_TRUE(parsed.appcast) << parsed.error;
    ASSERT_EQ(parsed.appcast->items.size(), 1u);
    EXPECT_EQ(parsed.appcast->items[0].version, "1.1");
    ASSERT_EQ(parsed.appcast->warnings.size(), 1u);
    EXPECT_EQ(parsed.appcast->warnings[0],
              "An item of the update feed has no version and is ignored.");
}

TEST(Appcast, DocumentsThatAreNoFeedAreErrors)
{
    struct Case {
        std::string document;
        std::string error_start;
    };
    const std::vector<Case> cases = {
        {"", "The update feed is not valid XML: "},
        {"this is not XML", "The update feed is not valid XML: "},
        {"<rss><channel><item></channel></rss>", "The update feed is not valid XML: "},
        {"<html><body>502 Bad Gateway</body></html>",
         "The update feed has no <rss><channel> element."},
        {"<rss version=\"2.0\"></rss>", "The update feed has no <rss><channel> element."},
        {"<feed><channel/></feed>", "The update feed has no <rss><channel> element."},
    };
    for (const Case& c : cases) {
        const AppcastParse parsed = parse_appcast(c.document);
        EXPECT_FALSE(parsed.appcast) << c.document;
        EXPECT_EQ(parsed.error.rfind(c.error_start, 0), 0u)
            << c.document << " gave: " << parsed.error;
    }
    EXPECT_EQ(parse_appcast("<rss><channel><item></channel></rss>").error,
              "The update feed is not valid XML: Start-end tags mismatch (at byte 22).");
}

TEST(Appcast, TheExampleFeedParses)
{
    std::ifstream file(std::string(TAVREL_SOURCE_DIR) + "/framework/appcast-example.xml");
    ASSERT_TRUE(file) << "framework/appcast-example.xml";
    std::stringstream content;
    content << file.rdbuf();
    const AppcastParse parsed = parse_appcast(content.str());
    ASSERT_TRUE(parsed.appcast) << parsed.error;
    ASSERT_EQ(parsed.appcast->items.size(), 2u);
    EXPECT_EQ(parsed.appcast->items[1].version, "2.0.3");
    const AppcastItem* newest = newest_item_newer_than(*parsed.appcast, "2.0.3");
    ASSERT_NE(newest, nullptr);
    EXPECT_EQ(newest->short_version, "2.1");
    ASSERT_TRUE(newest->enclosure);
    EXPECT_EQ(newest->enclosure->url, "https://updates.example.com/sample/Sample-2.1.tar.gz");
}

}  // namespace
