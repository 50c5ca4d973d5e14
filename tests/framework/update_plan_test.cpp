// The update planner: a table of installed bundles against one manifest, each with the source
// every file must come from and the bytes the plan downloads.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework/src/update_plan.h"

namespace tavrel::update {
namespace {

// Digests here are one character repeated to 64. 'x', 'y', 'z' and 'q' are not hex digits, so
// these tests work only while the planner compares digests as plain text and does not check their
// form.
std::string digest(char c)
{
    return std::string(64, c);
}

// Contents/a (digest a, blob 100, deltas from x: 10 and from y: 5), Contents/b (digest b, blob
// 200, delta from z: 250, larger than its blob), Contents/c (digest a again, blob 100).
BundleManifest offered()
{
    BundleManifest m;
    m.entries.push_back({ManifestEntryType::folder, "Contents", 0755, 0, "", 0, {}, ""});
    m.entries.push_back({ManifestEntryType::file, "Contents/a", 0644, 1000, digest('a'), 100,
                         {{digest('x'), 10}, {digest('y'), 5}}, ""});
    m.entries.push_back({ManifestEntryType::file, "Contents/b", 0644, 2000, digest('b'), 200,
                         {{digest('z'), 250}}, ""});
    // The folder at index 0 and this link at index 3 put the files at indexes 1, 2 and 4. Moving
    // an entry changes the indexes the test expects.
    m.entries.push_back({ManifestEntryType::link, "Contents/l", 0, 0, "", 0, {}, "a"});
    m.entries.push_back({ManifestEntryType::file, "Contents/c", 0644, 1000, digest('a'), 100, {}, ""});
    return m;
}

// What one planned file must say. from_path is an installed path for installed and delta, the path
// of a file made earlier in the same plan for earlier, and empty for blob. download is empty when
// nothing is fetched.
struct Want {
    FileSource source;
    std::string from_path;
    std::string download;
};

TEST(UpdatePlan, ChoosesTheCheapestSourceOfEachFile)
{
    const std::string blob_a = blob_name(digest('a'));
    const std::string blob_b = blob_name(digest('b'));
    // files follows manifest order, and what labels each failure, since all cases run in one test.
    struct Case {
        const char* what;
        std::vector<InstalledFile> installed;
        std::uint64_t archive_length;
        bool use_archive;
        std::uint64_t bytes;
        std::vector<Want> files;  // for a, b, c
    };
    // With nothing installed the cost is 100 + 200 = 300, because c repeats a's digest and is
    // copied from it for free. With x and y both installed, a takes the 5-byte delta, so 5 + 200 =
    // 205. With z installed, b's 250-byte delta loses to its 200-byte blob. An installed copy also
    // goes before an earlier one: c comes from the installed Contents/a when that holds the
    // digest. The last two cases fix the tie: at 300 against 300 the archive wins, at 300 against
    // 301 the plan does.
    const Case cases[] = {
        {"nothing installed: blobs, a content needed twice made once", {}, 1000, false, 300,
         {{FileSource::blob, "", blob_a}, {FileSource::blob, "", blob_b}, {FileSource::earlier, "Contents/a", ""}}},
        {"everything installed: copies, the same path first",
         {{"Contents/other", 1000, digest('a')}, {"Contents/a", 1000, digest('a')}, {"Contents/b", 2000, digest('b')}},
         1000, false, 0,
         {{FileSource::installed, "Contents/a", ""}, {FileSource::installed, "Contents/b", ""},
          {FileSource::installed, "Contents/other", ""}}},
        {"a moved file is copied from where it is",
         {{"Contents/old-name", 2000, digest('b')}}, 1000, false, 100,
         {{FileSource::blob, "", blob_a}, {FileSource::installed, "Contents/old-name", ""},
          {FileSource::earlier, "Contents/a", ""}}},
        {"the smallest delta whose source is installed",
         {{"Contents/a", 1000, digest('x')}, {"Contents/y-here", 10, digest('y')}}, 1000, false, 205,
         {{FileSource::delta, "Contents/y-here", delta_name(digest('y'), digest('a'))},
          {FileSource::blob, "", blob_b},
          {FileSource::earlier, "Contents/a", ""}}},
        {"a delta whose source is not installed is not used (a damaged file)",
         {{"Contents/a", 1000, digest('q')}, {"Contents/b", 2000, digest('b')}}, 1000, false, 100,
         {{FileSource::blob, "", blob_a}, {FileSource::installed, "Contents/b", ""},
          {FileSource::earlier, "Contents/a", ""}}},
        {"a delta larger than the blob is not used",
         {{"Contents/a", 1000, digest('a')}, {"Contents/b", 2000, digest('z')}}, 1000, false, 200,
         {{FileSource::installed, "Contents/a", ""}, {FileSource::blob, "", blob_b},
          {FileSource::installed, "Contents/a", ""}}},
        {"the archive when the plan costs as much", {}, 300, true, 300,
         {{FileSource::blob, "", blob_a}, {FileSource::blob, "", blob_b}, {FileSource::earlier, "Contents/a", ""}}},
        {"the plan when it costs one byte less", {}, 301, false, 300,
         {{FileSource::blob, "", blob_a}, {FileSource::blob, "", blob_b}, {FileSource::earlier, "Contents/a", ""}}},
    };
    const BundleManifest manifest = offered();
    for (const Case& test : cases) {
        const UpdatePlan plan = plan_update(manifest, test.installed, test.archive_length);
        EXPECT_EQ(plan.use_archive, test.use_archive) << test.what;
        EXPECT_EQ(plan.download_bytes, test.bytes) << test.what;
        // Stops the test before the loop below could index past the end of a shorter plan. The
        // file list is expected in full even when the archive is chosen.
        ASSERT_EQ(plan.files.size(), 3u) << test.what;
        const std::size_t entries[] = {1, 2, 4};
        for (std::size_t i = 0; i < 3; ++i) {
            EXPECT_EQ(plan.files[i].entry, entries[i]) << test.what << " " << i;
            EXPECT_EQ(plan.files[i].source, test.files[i].source) << test.what << " " << i;
            EXPECT_EQ(plan.files[i].from_path, test.files[i].from_path) << test.what << " " << i;
            EXPECT_EQ(plan.files[i].download, test.files[i].download) << test.what << " " << i;
        }
    }
}

TEST(UpdatePlan, SizesThatWouldOverflowCostEverything)
{
    BundleManifest m;
    m.entries.push_back({ManifestEntryType::folder, "Contents", 0755, 0, "", 0, {}, ""});
    // Unchecked, this size plus the 10 bytes of b would wrap to 8 and look far cheaper than the
    // archive.
    m.entries.push_back({ManifestEntryType::file, "Contents/a", 0644, 1, digest('a'), UINT64_MAX - 1, {}, ""});
    m.entries.push_back({ManifestEntryType::file, "Contents/b", 0644, 1, digest('b'), 10, {}, ""});
    const UpdatePlan plan = plan_update(m, {}, 1u << 30);
    EXPECT_TRUE(plan.use_archive);
    // With the archive chosen, the reported download is the archive's own length, not the sum for
    // the files.
    EXPECT_EQ(plan.download_bytes, 1u << 30);
}

}  // namespace
}  // namespace tavrel::update
