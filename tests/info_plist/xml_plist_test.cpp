// The XML reader against libplist itself, linked here: every file of the table that the reader
// takes reads as libplist reads it, value for value, and what libplist refuses the reader
// refuses; where libplist takes a file that a conforming XML parser reads otherwise (or that is
// no XML), the reader refuses it, and the table says so.
#include <gtest/gtest.h>
#include <plist/plist.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "info_plist/info_plist.h"
#include "info_plist/linked_plist.h"
#include "tests/framework/test_files.h"
#include "tests/info_plist/libplist_reference.h"
#include "tests/info_plist/plist_bytes.h"
#include "tools/pack/info_plist.h"

namespace {

using tavrel::info_plist::ReadResult;
using tavrel::info_plist::Value;

// A whole file around dictionary entries, as tavrel-pack and Apple's tools write it.
std::string file_with(const std::string& entries)
{
    // The entries go in verbatim, neither escaped nor checked, so a case can plant broken markup
    // between well-formed surroundings and a refusal can only come from what it planted. Text
    // passed here must already be valid XML wherever the case means it to be.
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
           "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
           "<plist version=\"1.0\">\n<dict>\n" +
           entries + "\n</dict>\n</plist>\n";
}

// A file whose CFBundleVersion is the given value element.
std::string version_is(const std::string& value)
{
    // The value is spliced in raw as a whole element, tags included, so it may be of any kind or
    // malformed. The key is one the reader knows, which lets a case look its result up by name.
    return file_with("\t<key>CFBundleVersion</key>\n\t" + value);
}

// The reader's side of each comparison. It returns the same ReadResult type as libplist_read, so
// the two outcomes can be compared value by value and printed by the same describe.
ReadResult read(const std::string& bytes)
{
    // The second argument supplies the reader for binary files, which parse asks for whatever form
    // the bytes have; the files in these tests are all text.
    return tavrel::info_plist::parse(bytes, tavrel::info_plist::linked_libplist);
}

// Each file read by both; the reader takes it and finds CFBundleVersion as `version`.
TEST(XmlPlist, ReadsAsLibplistDoes)
{
    // One file that both must accept. The expected value is stated separately from the comparison
    // with libplist, so a row also fails if both readers agree on something other than what the
    // table says.
    struct Case {
        // Printed with every failure, since the loop shares one set of checks among all rows.
        const char* name;
        std::string bytes;
        // The kind counts as well as the number, because Value is a variant: an integer 8 and a
        // real 8.0 are different results. Value() stands for a key that is present but holds a
        // kind the reader does not tell apart, such as a date or an array.
        Value version;
    };
    // Negative integers are expected as their unsigned 64-bit wraparound: -5 is 2^64 - 5, which is
    // max - 4.
    constexpr std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
    // Integers follow C's base prefixes and stop at the first character that does not fit: 010
    // gives 8, 12abc gives 12, and 5&#49; gives 5 because the reference is left undecoded. Text is
    // joined before it is converted, so CDATA " 8" followed by 9 gives 89. A negative overflow
    // saturates first and is negated after: 0 - max wraps to 1. A reference may have up to eight
    // characters between '&' and ';', as #1114111 does.
    const std::vector<Case> cases = {
        {"string", version_is("<string>1.2.3</string>"), std::string("1.2.3")},
        {"named entities", version_is("<string>a &amp; b &lt;c&gt; &quot;d&quot; &apos;e&apos;</string>"),
         std::string("a & b <c> \"d\" 'e'")},
        {"character references", version_is("<string>&#65;&#x42;&#X43;&#233;&#x20AC;&#x1F600;</string>"),
         std::string("ABC\u00e9\u20ac\U0001F600")},
        {"a surrogate's reference in three bytes", version_is("<string>&#xD800;</string>"),
         std::string("\xED\xA0\x80")},
        {"the longest reference", version_is("<string>&#1114111;&#x10FFFF;</string>"),
         std::string("\U0010FFFF\U0010FFFF")},
        {"CDATA is not decoded", version_is("<string>x<![CDATA[<a> &amp;]]>y&amp;</string>"),
         std::string("x<a> &amp;y&")},
        {"a comment inside text", version_is("<string>1.<!-- 9 -->2</string>"), std::string("1.2")},
        {"blanks and line ends kept", version_is("<string> 1.0\r\n\t</string>"), std::string(" 1.0\r\n\t")},
        {"empty string", version_is("<string/>"), std::string()},
        {"empty string with an end tag", version_is("<string></string>"), std::string()},
        {"blank before '>' of an end tag", version_is("<string>1</string \n>"), std::string("1")},
        {"bytes that are not UTF-8", version_is("<string>\xFF\xFE</string>"), std::string("\xFF\xFE")},
        {"'>' and ']]>' in text", version_is("<string>a > b ]]></string>"), std::string("a > b ]]>")},
        {"key written with a reference", file_with("<key>CFBundle&#86;ersion</key><string>v</string>"),
         std::string("v")},
        {"integer", version_is("<integer>60</integer>"), std::uint64_t{60}},
        {"negative integer", version_is("<integer>-5</integer>"), max - 4},
        {"hex integer", version_is("<integer>0x1F</integer>"), std::uint64_t{31}},
        {"octal integer", version_is("<integer>010</integer>"), std::uint64_t{8}},
        {"leading plus", version_is("<integer>+7</integer>"), std::uint64_t{7}},
        {"plus then minus", version_is("<integer>+-5</integer>"), max - 4},
        {"blanks around an integer", version_is("<integer> \n 42 \t</integer>"), std::uint64_t{42}},
        {"trailing text", version_is("<integer>12abc</integer>"), std::uint64_t{12}},
        {"largest integer", version_is("<integer>18446744073709551615</integer>"), max},
        {"overflow saturates", version_is("<integer>99999999999999999999</integer>"), max},
        {"negative overflow", version_is("<integer>-99999999999999999999</integer>"), std::uint64_t{1}},
        {"smallest signed integer", version_is("<integer>-9223372036854775808</integer>"),
         std::uint64_t{1} << 63},
        {"empty integer", version_is("<integer/>"), std::uint64_t{0}},
        {"blank integer", version_is("<integer> </integer>"), std::uint64_t{0}},
        {"integer after a comment", version_is("<integer> <!-- c --> 7</integer>"), std::uint64_t{7}},
        {"integer in CDATA", version_is("<integer><![CDATA[ 8]]>9</integer>"), std::uint64_t{89}},
        {"entities in an integer are not decoded", version_is("<integer>5&#49;</integer>"), std::uint64_t{5}},
        {"real", version_is("<real>1.5</real>"), 1.5},
        {"real with an exponent", version_is("<real> -2.5e3</real>"), -2500.0},
        {"real overflow", version_is("<real>1e999</real>"), std::numeric_limits<double>::infinity()},
        {"hex real", version_is("<real>0x1p3</real>"), 8.0},
        {"real not a number", version_is("<real>nan</real>"), std::numeric_limits<double>::quiet_NaN()},
        {"empty real", version_is("<real/>"), 0.0},
        {"true", version_is("<true/>"), true},
        {"false with text", version_is("<false>yes &bogus;</false>"), false},
        {"date", version_is("<date>2024-01-02T03:04:05Z</date>"), Value()},
        {"data", version_is("<data>AAEC\n</data>"), Value()},
        {"array", version_is("<array><string>x</string><key>k</key><dict/></array>"), Value()},
        {"dictionary", version_is("<dict><key>k</key><array/><key>k</key><true/></dict>"), Value()},
        {"the last of a key given twice",
         file_with("<key>CFBundleVersion</key><integer>1</integer><key>CFBundleVersion</key><string>2</string>"),
         std::string("2")},
        {"a key where a value belongs is a string",
         file_with("<key>CFBundleVersion</key><key>CFBundleName</key>"), std::string("CFBundleName")},
        {"<key/> where a value belongs is an empty string",
         file_with("<key>CFBundleVersion</key><key/><key>CFBundleName</key><string>n</string>"), std::string()},
        {"a last key without a value is dropped",
         file_with("<key>CFBundleVersion</key><string>3</string><key>CFBundleName</key>"), std::string("3")},
        {"comments and instructions between entries",
         file_with("<!-- a --><?app x=\"1\" y='2'?><key>CFBundleVersion</key>\n<!-- b -->\n<string>4</string>"),
         std::string("4")},
        {"attributes", file_with("<key a='1'>CFBundleVersion</key><string b=\"2\">5</string>"), std::string("5")},
        {"no plist element", "<dict><key>CFBundleVersion</key><string>6</string></dict>", std::string("6")},
        {"no declaration, blanks around", "\n <plist>\n<dict><key>CFBundleVersion</key><string>7</string>"
                                          "</dict></plist> \n<!-- end -->",
         std::string("7")},
        {"deepest nesting read", tavrel::test::nested_xml_arrays(30), std::string("1.0")},
    };
    // Acceptance by both sides is settled before any value is looked at, since the later checks
    // dereference both plists. A failed ASSERT ends the whole test, so the rows after it do not
    // run.
    for (const Case& c : cases) {
        const ReadResult reader = read(c.bytes);
        // Parsed afresh for every row rather than recorded, so the table is held against the
        // libplist that is linked into the test.
        const ReadResult libplist = tavrel::test::libplist_read(c.bytes);
        ASSERT_TRUE(reader.plist) << c.name << ": " << reader.problem;
        ASSERT_TRUE(libplist.plist) << c.name << ": " << libplist.problem;
        // Compares every known key found, not just CFBundleVersion. In the row with <key/> as a
        // value, for example, CFBundleName must also come out as "n" on both sides.
        EXPECT_TRUE(tavrel::test::same_values(*reader.plist, *libplist.plist))
            << c.name << "\nreader:   " << tavrel::test::describe(reader)
            << "\nlibplist: " << tavrel::test::describe(libplist);
        // The pointer refers into the reader's result, so it must not be used beyond this
        // iteration.
        const Value* version = tavrel::info_plist::find(*reader.plist, "CFBundleVersion");
        ASSERT_NE(version, nullptr) << c.name;
        // Plain equality would fail the "nan" row, as NaN never equals itself; same_value takes
        // two NaNs as equal and also keeps 0.0 apart from -0.0.
        EXPECT_TRUE(tavrel::test::same_value(*version, c.version)) << c.name << ": " << tavrel::test::describe(reader);
    }
}

// The files that tavrel-pack and the tests' own helper write read alike, every value.
TEST(XmlPlist, TheFilesTavrelPackWritesReadAsLibplistDoes)
{
    // The initialiser is positional, so a member added or moved in the struct shifts what these
    // values mean. The name carries '&', '<', '>', quotes and a non-ASCII letter, so it survives
    // only if the writer escapes it and the reader decodes it again.
    tavrel::InfoPlist full{"sample", "org.example.sample", "Tom & Jerry <beta> \"caf\u00e9\"", "1.2.0",
                           "1.2", "https://example.com/app/appcast.xml", 3600,
                           "uW8i0m0pbTcdhOeYy9yW5mQm3VbSg2X3u2Cw8gJYx8Q=", 0, "sample.png",
                           "org-example-Main", "beta,nightly", true};
    // The counterpart with as many members as possible left empty, to cover the form the writer
    // produces when there is little to write.
    tavrel::InfoPlist bare{"b", "org.example.b", "B", "1", "1", {}, {}, {}, {}, {}, "Main", {}, false};
    // The third file comes from the tests' own helper, whose values are given as ready-made
    // elements, and adds a real to the kinds covered.
    const std::vector<std::string> files = {
        tavrel::info_plist_xml(full), tavrel::info_plist_xml(bare),
        tavrel::test::plist_xml({{"CFBundleVersion", "<string>2.0</string>"},
                                 {"TavrelCheckInterval", "<integer>60</integer>"},
                                 {"TavrelFirstCheckDelay", "<real>0.5</real>"}})};
    for (const std::string& bytes : files) {
        const ReadResult reader = read(bytes);
        const ReadResult libplist = tavrel::test::libplist_read(bytes);
        ASSERT_TRUE(reader.plist) << reader.problem << "\n" << bytes;
        ASSERT_TRUE(libplist.plist) << bytes;
        // Two empty results would compare equal, so a minimum is required first. Three is the
        // number of entries in the helper's file, the smallest count that is spelled out here.
        EXPECT_GE(reader.plist->values.size(), 3u) << bytes;
        EXPECT_TRUE(tavrel::test::same_values(*reader.plist, *libplist.plist))
            << "reader:   " << tavrel::test::describe(reader) << "\nlibplist: " << tavrel::test::describe(libplist);
    }
    // The loop only shows that the two readers agree; this compares what was read with what was
    // put into the struct, which also catches a writer that loses or alters a value.
    const ReadResult written = read(tavrel::info_plist_xml(full));
    // The dereference relies on the loop above having already asserted that this file is accepted.
    EXPECT_EQ(tavrel::info_plist::string_value(*written.plist, "CFBundleName"), full.name);
    EXPECT_EQ(*tavrel::info_plist::find(*written.plist, "TavrelDownloadInBackground"), Value(true));
}

// Files whose top is no dictionary, for both.
TEST(XmlPlist, ATopThatIsNoDictionaryIsNamedAsSuch)
{
    // The first file holds a known key's name as an array's string and the last has it as a lone
    // key; neither may be mistaken for a dictionary entry.
    for (const std::string& bytes : {std::string("<plist><array><string>CFBundleVersion</string></array></plist>"),
                                    std::string("<plist><string>x</string></plist>"),
                                    std::string("<plist><key>CFBundleVersion</key></plist>")}) {
        // The reader must tell this from a malformed file, which has its own wording, so the exact
        // text is compared.
        EXPECT_EQ(read(bytes).problem, "holds no dictionary at its top") << bytes;
        // The wording on this side comes from libplist_read, not from libplist, so a match means
        // that libplist did build a tree and that its top was some other kind of node.
        EXPECT_EQ(tavrel::test::libplist_read(bytes).problem, "holds no dictionary at its top") << bytes;
    }
}

// Refused by the reader as "is not a property list"; `libplist_takes` says whether libplist
// reads the file all the same (and so reads it some way that a conforming parser does not).
TEST(XmlPlist, RefusesWhatLibplistRefusesAndWhatItWouldReadAmiss)
{
    // One file that the reader must refuse, whatever libplist makes of it.
    struct Case {
        const char* name;
        std::string bytes;
        // True marks a deliberate difference: the reader is stricter than libplist there. If a
        // row's flag stops matching, it is libplist's behaviour that differs from the table, not
        // the reader's.
        bool libplist_takes;
    };
    // The limits are met from just outside: <dict/> is seven bytes, one short of eight, and
    // #x0000041 is nine characters, one more than a reference may have, although its value is only
    // 0x41. The NUL is appended as a separate character because a string literal converted to
    // std::string would end at it.
    const std::vector<Case> cases = {
        {"shorter than eight bytes", "<dict/>", false},
        {"cut short", "<plist><dict><key>", false},
        {"unknown entity", version_is("<string>&bogus;</string>"), false},
        {"reference to NUL", version_is("<string>&#0;</string>"), false},
        {"reference past U+10FFFF", version_is("<string>&#x110000;</string>"), false},
        {"reference of nine characters", version_is("<string>&#x0000041;</string>"), false},
        {"reference without its ';'", version_is("<string>&amp</string>"), false},
        {"text between entries", file_with("x<key>CFBundleVersion</key><string>1</string>"), false},
        {"a value without its key", file_with("<string>1</string>"), false},
        {"unknown element", version_is("<number>1</number>"), false},
        {"element inside text", version_is("<string>a<b/></string>"), false},
        {"instruction inside text", version_is("<string>a<?pi?></string>"), false},
        {"mismatched end tag", version_is("<string>1</integer>"), false},
        {"byte-order mark", "\xEF\xBB\xBF" + version_is("<string>1</string>"), false},
        {"text before the document", "garbage" + version_is("<string>1</string>"), false},
        {"empty plist element", "<plist version=\"1.0\"></plist>", false},
        {"an '&' at the end of text", version_is("<string>1&</string>"), true},
        {"a longer name read as a named entity", version_is("<string>&ampx;</string>"), true},
        {"blank inside a reference", version_is("<string>&# 65;</string>"), true},
        {"a NUL byte", version_is(std::string("<string>1") + '\0' + "2</string>"), true},
        {"text after the top dictionary", "<plist><dict></dict></plist> trailing", true},
        {"a second top dictionary", "<plist><dict></dict><dict></dict></plist>", true},
        {"a plist element inside", "<plist><plist><dict></dict></plist></plist>", true},
        {"CDATA between entries", file_with("<![CDATA[ ]]><key>CFBundleVersion</key><string>1</string>"), false},
        // libplist ends the tag at that '>' and reads the key "'>CFBundleVersion".
        {"a '>' in single quotes", file_with("<key a='>'>CFBundleVersion</key><string>1</string>"), true},
        // pugixml ends the instruction at the quoted "?>", libplist at the last.
        {"a quoted '?>' in an instruction", file_with("<?app x=\"1?>\" ?><key>CFBundleVersion</key><string>1</string>"),
         true},
        {"an instruction with an odd quote", file_with("<?app \" ?><key>CFBundleVersion</key><string>1</string>"),
         false},
        {"a document type with an internal subset",
         "<!DOCTYPE plist [<!ENTITY v \"1\">]><plist><dict><key>CFBundleVersion</key><string>1</string></dict></plist>",
         true},
        // pugixml ends the declaration at "/>", libplist at the instruction's "?>".
        {"a declaration that ends in '/>'",
         "<?xml version=\"1.0\"/><plist><dict><key>CFBundleVersion</key><string>1</string></dict></plist><?a?>",
         false},
        {"a declaration after the start", "<!-- c --><?xml version=\"1.0\"?><plist><dict></dict></plist>", true},
        // libplist reads <key/> in a key's place as a value without a key; pugixml cannot tell
        // it from <key></key>, which libplist reads as the empty key.
        {"<key/> in a key's place", file_with("<key/><string>1</string>"), false},
        {"<key></key> in a key's place", file_with("<key></key><string>1</string>"), true},
        {"an attribute without a value", file_with("<key a>CFBundleVersion</key><string>1</string>"), true},
    };
    // Only EXPECT is used, as nothing is dereferenced, so one failing row does not hide the
    // others.
    for (const Case& c : cases) {
        EXPECT_EQ(read(c.bytes).problem, "is not a property list") << c.name;
        // Only whether a dictionary came back is checked, not what it holds; the values libplist
        // reads from such files are not pinned down.
        EXPECT_EQ(tavrel::test::libplist_read(c.bytes).plist.has_value(), c.libplist_takes) << c.name;
    }
}

}  // namespace
