// The bundle service's Info.plist, as the launcher reads it (alert icon, version probe, channel
// choice): an XML file is read without libplist, a binary one with libplist loaded at that
// first read, and both give the same values.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "info_plist/keys.h"
#include "platform/bundle.h"
#include "tests/framework/test_files.h"
#include "tests/support/loaded_libraries.h"

namespace {

using tavrel::test::TempDir;

TEST(Bundle, ReadsAnXmlInfoPlistWithoutLibplistAndABinaryOneWithIt)
{
    ASSERT_EQ(tavrel::test::loaded_libraries().find("libplist"), std::string::npos)
        << "the test must start without libplist";
    TempDir dir;
    const std::vector<std::pair<std::string, std::string>> entries = {
        {"CFBundleIdentifier", "org.example.sample"}, {"CFBundleVersion", "1.4.0"}};
    std::vector<tavrel::test::PlistEntry> xml_entries;
    for (const auto& [key, text] : entries) {
        xml_entries.emplace_back(key, tavrel::test::string_value(text));
    }
    std::filesystem::create_directories(dir.path() / "Xml.app/Contents");
    std::filesystem::create_directories(dir.path() / "Binary.app/Contents");
    dir.write("Xml.app/Contents/Info.plist", tavrel::test::plist_xml(xml_entries));
    dir.write("Binary.app/Contents/Info.plist", tavrel::test::binary_string_plist(entries));

    const auto xml = tavrel::platform::bundle_info((dir.path() / "Xml.app/Contents").string());
    ASSERT_TRUE(xml.plist) << xml.problem;
    EXPECT_EQ(tavrel::test::loaded_libraries().find("libplist"), std::string::npos)
        << tavrel::test::loaded_libraries();

    const auto binary = tavrel::platform::bundle_info((dir.path() / "Binary.app/Contents").string());
    ASSERT_TRUE(binary.plist) << binary.problem;
    EXPECT_NE(tavrel::test::loaded_libraries().find("libplist-2.0.so.3"), std::string::npos);
    for (const auto* read : {&xml, &binary}) {
        EXPECT_EQ(tavrel::info_plist::string_value(*read->plist, tavrel::info_plist::identifier_key),
                  "org.example.sample");
        EXPECT_EQ(tavrel::info_plist::string_value(*read->plist, tavrel::info_plist::bundle_version_key),
                  "1.4.0");
    }
}

}  // namespace
