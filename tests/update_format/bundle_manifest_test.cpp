// The manifest of a published version: a round trip of every kind of entry (with names that
// need escapes), and a table of manifests that must be refused, each for one broken rule.
#include <gtest/gtest.h>

#include <string>

#include "update_format/bundle_manifest.h"

namespace tavrel::update {
namespace {

const std::string a(64, 'a');
const std::string b(64, 'b');
const std::string c(64, 'c');

std::string manifest(const std::string& lines)
{
    return "tavrel-bundle-manifest 1\nd 755 Contents\n" + lines;
}

TEST(BundleManifest, ReadsBackWhatIsWritten)
{
    BundleManifest written;
    written.entries.push_back({ManifestEntryType::folder, "Contents", 0755, 0, "", 0, {}, ""});
    written.entries.push_back({ManifestEntryType::folder, "Contents/Resources", 0700, 0, "", 0, {}, ""});
    written.entries.push_back({ManifestEntryType::file, "Contents/Resources/a jar%\t\xc3\xa9.jar",
                               0644, 1234, a, 99, {{b, 12}, {c, 0}}, ""});
    written.entries.push_back({ManifestEntryType::file, "Contents/empty", 0755, 0, b, 9, {}, ""});
    written.entries.push_back({ManifestEntryType::link, "Contents/Resources/link", 0, 0, "", 0, {},
                               "a jar%\t\xc3\xa9.jar"});
    const std::string text = manifest_text(written);
    EXPECT_NE(text.find("f 644 1234 " + a + " 99 Contents/Resources/a%20jar%25%09\xc3\xa9.jar\n"
                        "p " + b + " 12\np " + c + " 0\n"),
              std::string::npos)
        << text;
    const ManifestParse parsed = parse_manifest(text);
    ASSERT_TRUE(parsed.manifest) << parsed.error;
    ASSERT_EQ(parsed.manifest->entries.size(), written.entries.size());
    for (std::size_t i = 0; i < written.entries.size(); ++i) {
        const ManifestEntry& want = written.entries[i];
        const ManifestEntry& got = parsed.manifest->entries[i];
        EXPECT_EQ(got.type, want.type) << i;
        EXPECT_EQ(got.path, want.path) << i;
        EXPECT_EQ(got.mode, want.mode) << i;
        EXPECT_EQ(got.size, want.size) << i;
        EXPECT_EQ(got.sha256, want.sha256) << i;
        EXPECT_EQ(got.blob_size, want.blob_size) << i;
        EXPECT_EQ(got.link_target, want.link_target) << i;
        ASSERT_EQ(got.deltas.size(), want.deltas.size()) << i;
        for (std::size_t k = 0; k < want.deltas.size(); ++k) {
            EXPECT_EQ(got.deltas[k].from_sha256, want.deltas[k].from_sha256);
            EXPECT_EQ(got.deltas[k].size, want.deltas[k].size);
        }
    }
}

TEST(BundleManifest, RefusesWhatBreaksARule)
{
    struct Case {
        const char* what;
        std::string text;
        const char* error;  // a part of the expected error
    };
    const std::string file = "f 644 3 " + a + " 5 ";
    const Case cases[] = {
        {"another format", "tavrel-bundle-manifest 2\nd 755 Contents\n", "not one this version reads"},
        {"no final line break", "tavrel-bundle-manifest 1\nd 755 Contents", "line break"},
        {"no entries", "tavrel-bundle-manifest 1\n", "no entries"},
        {"first entry not Contents", "tavrel-bundle-manifest 1\nd 755 Other\n", "not a plain path"},
        {"Contents as a file", "tavrel-bundle-manifest 1\n" + file + "Contents\n", "folder does not stand"},
        {"an absolute path", manifest(file + "/etc/passwd\n"), "not a plain path"},
        {"a .. step", manifest(file + "Contents/../x\n"), "not a plain path"},
        {"a . step", manifest(file + "Contents/./x\n"), "not a plain path"},
        {"an empty step", manifest(file + "Contents//x\n"), "not a plain path"},
        {"a final slash", manifest("d 755 Contents/x/\n"), "not a plain path"},
        {"an escaped slash step", manifest(file + "Contents/%2E%2E/x\n"), "not a plain path"},
        {"a name twice", manifest(file + "Contents/x\n" + file + "Contents/x\n"), "twice"},
        {"a folder not declared", manifest(file + "Contents/MacOS/x\n"), "folder does not stand"},
        {"an entry under a link", manifest("l Contents/l MacOS\n" + file + "Contents/l/x\n"), "folder does not stand"},
        {"an entry under a file", manifest(file + "Contents/f\n" + file + "Contents/f/x\n"), "folder does not stand"},
        {"a link out", manifest("l Contents/l ../../etc\n"), "outside"},
        {"an absolute link", manifest("l Contents/l /etc\n"), "outside"},
        {"a link in a refused form", manifest("l Contents/l ./x\n"), "outside"},
        {"an escaped NUL", manifest(file + "Contents/a%00b\n"), "malformed path"},
        {"a bare blank byte", manifest(file + "Contents/a\x01" "b\n"), "malformed path"},
        {"a lowercase escape", manifest(file + "Contents/a%2fb\n"), "malformed path"},
        {"a short escape", manifest(file + "Contents/a%2\n"), "malformed path"},
        {"an uppercase digest", manifest("f 644 3 " + std::string(64, 'A') + " 5 Contents/x\n"), "malformed file"},
        {"a short digest", manifest("f 644 3 " + std::string(63, 'a') + " 5 Contents/x\n"), "malformed file"},
        {"a set-id mode", manifest("f 4755 3 " + a + " 5 Contents/x\n"), "malformed file"},
        {"a mode in decimal", manifest("f 649 3 " + a + " 5 Contents/x\n"), "malformed file"},
        {"a size with a sign", manifest("f 644 +3 " + a + " 5 Contents/x\n"), "malformed file"},
        {"a size with a leading zero", manifest("f 644 03 " + a + " 5 Contents/x\n"), "malformed file"},
        {"a size beyond 64 bits", manifest("f 644 18446744073709551616 " + a + " 5 Contents/x\n"), "malformed file"},
        {"a missing field", manifest("f 644 3 " + a + " Contents/x\n"), "no known kind"},
        {"two blanks", manifest("f 644 3 " + a + " 5  Contents/x\n"), "no known kind"},
        {"an empty line", manifest("\n"), "no known kind"},
        {"a carriage return", manifest(file + "Contents/x\r\n"), "malformed path"},
        {"a delta first", manifest("p " + b + " 3\n"), "follows no file"},
        {"a delta after a folder", manifest("d 755 Contents/x\np " + b + " 3\n"), "follows no file"},
        {"a delta from itself", manifest(file + "Contents/x\np " + a + " 3\n"), "from the file itself"},
        {"a delta twice", manifest(file + "Contents/x\np " + b + " 3\np " + b + " 4\n"), "given twice"},
        {"a delta with a bad digest", manifest(file + "Contents/x\np " + b.substr(1) + " 3\n"), "malformed delta"},
    };
    for (const Case& test : cases) {
        const ManifestParse parsed = parse_manifest(test.text);
        EXPECT_FALSE(parsed.manifest) << test.what;
        EXPECT_NE(parsed.error.find(test.error), std::string::npos) << test.what << ": " << parsed.error;
    }
}

TEST(BundleManifest, AcceptsTheLinksAndDepthsArchivesMayHold)
{
    const ManifestParse parsed = parse_manifest(manifest(
        "d 755 Contents/runtime\nd 755 Contents/runtime/lib\nl Contents/runtime/lib/l ../../MacOS/x\n"
        "l Contents/up ../../x\n"));
    EXPECT_FALSE(parsed.manifest) << "a link above the bundle folder";
    const ManifestParse inside = parse_manifest(manifest(
        "d 755 Contents/runtime\nd 755 Contents/runtime/lib\nl Contents/runtime/lib/l ../../MacOS/x\n"));
    ASSERT_TRUE(inside.manifest) << inside.error;
    EXPECT_EQ(inside.manifest->entries.back().link_target, "../../MacOS/x");
}

TEST(BundleManifest, NamesPartsByTheirDigests)
{
    EXPECT_EQ(blob_name(a), "blobs/" + a + ".zst");
    EXPECT_EQ(delta_name(a, b), "deltas/" + a + "-" + b + ".zst");
    EXPECT_EQ(manifest_name(c), "manifests/" + c + ".txt");
    EXPECT_TRUE(is_sha256_hex(a));
    EXPECT_FALSE(is_sha256_hex(a + "a"));
    EXPECT_FALSE(is_sha256_hex("../" + a.substr(3)));
    EXPECT_FALSE(is_sha256_hex(std::string(64, 'g')));
}

}  // namespace
}  // namespace tavrel::update
