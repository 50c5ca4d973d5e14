// Info.plist values as the bundle stand-in reads them: XML and binary files alike, string
// values only, and none for a missing file, key or a value of another type.
#include <gtest/gtest.h>
#include <plist/plist.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/bundle.h"

namespace {

// Each test gets its own new directory under /tmp, made before the test body and removed with its
// contents afterwards, so no test reads a plist that another one wrote. The tests build file
// contents, store them with write() and pass the returned path to info_plist_value, which must
// answer with the string or std::nullopt. One sample dictionary is serialised in both forms, so
// the same expectations apply to each.
class InfoPlist : public testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp replaces the X's in place, so the pattern has to be a writable array and not a
        // pointer to a literal.
        char pattern[] = "/tmp/tavrel-plist-XXXXXX";
        // A fatal failure in SetUp makes GoogleTest skip the test body, so nothing is written to a
        // path built from an empty directory_.
        ASSERT_NE(mkdtemp(pattern), nullptr);
        directory_ = pattern;
    }
    void TearDown() override { std::filesystem::remove_all(directory_); }

    std::string write(const std::string& name, const std::string& content)
    {
        std::string path = directory_ + "/" + name;
        // The temporary stream is flushed and closed at the end of this statement, so the file is
        // complete before its path is returned.
        std::ofstream(path, std::ios::binary) << content;
        return path;
    }

    // A dictionary with a string, an integer and a non-ASCII string, in both file forms.
    static plist_t sample()
    {
        plist_t dict = plist_new_dict();
        // The dictionary takes ownership of each value node, so the caller's single plist_free of
        // the returned root releases them all.
        plist_dict_set_item(dict, "CFBundleVersion", plist_new_string("1.2.3"));
        plist_dict_set_item(dict, "TavrelCheckInterval", plist_new_uint(60));
        plist_dict_set_item(dict, "Name", plist_new_string("caf\u00e9"));
        return dict;
    }

    std::string directory_;
};

TEST_F(InfoPlist, ReadsXmlAndBinaryAlike)
{
    plist_t dict = sample();
    char* xml = nullptr;
    char* bin = nullptr;
    uint32_t xml_length = 0;
    uint32_t bin_length = 0;
    plist_to_xml(dict, &xml, &xml_length);
    plist_to_bin(dict, &bin, &bin_length);
    std::string xml_path = write("xml.plist", std::string(xml, xml_length));
    // The length is passed because a binary plist can contain zero bytes, at which a plain
    // C-string copy would stop.
    std::string bin_path = write("bin.plist", std::string(bin, bin_length));
    plist_to_xml_free(xml);
    plist_to_bin_free(bin);
    plist_free(dict);

    for (const std::string& path : {xml_path, bin_path}) {
        EXPECT_EQ(tavrel::platform::info_plist_value(path, "CFBundleVersion"), "1.2.3") << path;
        EXPECT_EQ(tavrel::platform::info_plist_value(path, "Name"), "caf\u00e9") << path;
        // The key exists, but its value is the integer 60, which must not come back as the text
        // "60".
        EXPECT_EQ(tavrel::platform::info_plist_value(path, "TavrelCheckInterval"), std::nullopt)
            << path;
        EXPECT_EQ(tavrel::platform::info_plist_value(path, "TavrelFeedURL"), std::nullopt)
            << path;
    }
}

TEST_F(InfoPlist, NoValueFromAMissingEmptyOrBrokenFile)
{
    EXPECT_EQ(tavrel::platform::info_plist_value(directory_ + "/absent.plist", "CFBundleVersion"),
              std::nullopt);
    EXPECT_EQ(tavrel::platform::info_plist_value(write("empty.plist", ""), "CFBundleVersion"),
              std::nullopt);
    // The text breaks off inside an open key element, so the parser gets no complete document.
    EXPECT_EQ(tavrel::platform::info_plist_value(write("junk.plist", "<plist><dict><key>"),
                                                 "CFBundleVersion"),
              std::nullopt);
}

TEST_F(InfoPlist, NoValueWhenTheRootIsNotADictionary)
{
    std::string path = write("array.plist",
                             "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                             "<plist version=\"1.0\"><array><string>CFBundleVersion</string>"
                             "</array></plist>\n");
    EXPECT_EQ(tavrel::platform::info_plist_value(path, "CFBundleVersion"), std::nullopt);
}

}  // namespace
