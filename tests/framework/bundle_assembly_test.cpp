// Assembly of a staged bundle from an installed bundle and downloaded parts: a plan that uses
// every source (copy, delta, blob, an earlier entry) makes exactly the manifest's bundle, and a
// table of faults (a damaged blob, a missing one, a delta that does not apply, a download that
// makes another file) is each refused with its reason. The parts are made here with libzstd as
// publish makes them.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zstd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

#include "framework/src/bundle_assembly.h"
#include "framework/src/file_digest.h"
#include "update_format/keys.h"
#include "tests/support/temp_dir.h"

namespace tavrel::update {
namespace {

namespace fs = std::filesystem;

// Gives the hex SHA-256 of a text's bytes, the form in which manifest entries and the names of
// blobs and deltas identify a content. The tests use it both to build the manifest and to find a
// download again.
std::string sha(const std::string& text)
{
    return trust::sha256_hex({reinterpret_cast<const unsigned char*>(text.data()), text.size()});
}

// Makes a download. Without a prefix the result is an ordinary zstd frame, as a blob is. With one,
// the frame may refer back into the prefix, so it decompresses only where the same prefix bytes
// are supplied; that is a delta, with the old content as its prefix.
std::string compressed(const std::string& content, const std::string& prefix = {})
{
    ZSTD_CCtx* context = ZSTD_createCCtx();
    ZSTD_CCtx_setParameter(context, ZSTD_c_compressionLevel, 3);
    if (!prefix.empty()) {
        ZSTD_CCtx_setParameter(context, ZSTD_c_enableLongDistanceMatching, 1);
        // zstd keeps only a reference to the prefix, and for the next frame only, so the text must
        // stay alive until ZSTD_compress2 has returned.
        ZSTD_CCtx_refPrefix(context, prefix.data(), prefix.size());
    }
    // ZSTD_compressBound is the worst case for this input size, so compression cannot run out of
    // room; the resize below cuts the string to what was written.
    std::string out(ZSTD_compressBound(content.size()), '\0');
    // All input is given in one call, so zstd writes the content size into the frame header. The
    // case of a blob that makes more than the manifest names depends on that declared size.
    const std::size_t size = ZSTD_compress2(context, out.data(), out.size(), content.data(), content.size());
    ZSTD_freeCCtx(context);
    EXPECT_FALSE(ZSTD_isError(size));
    out.resize(size);
    return out;
}

std::string file_text(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Uses lstat, so a link would be reported as itself and not as its target. The mask 07777 keeps
// the set-id and sticky bits, so a file wrongly given 04755 would not pass for 0755.
unsigned mode_of(const fs::path& path)
{
    struct stat status {};
    EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
    return status.st_mode & 07777;
}

// An installed bundle, the offered version's manifest and the downloads its plan needs.
struct Fixture {
    // Must stay the first member: members are initialised in order, and the paths below are
    // derived from it.
    test::TempDir dir;
    fs::path installed = dir.path() / "Old.app";
    fs::path downloads = dir.path() / "downloads";
    fs::path staging = dir.path() / "staging";
    // 5000 + 14 + 5000 = 10014 bytes. The new content has a middle of 15 characters, so it differs
    // in size as well as in text, while the long runs on both sides are shared.
    std::string old_changed = std::string(5000, 'x') + "the old middle" + std::string(5000, 'y');
    std::string new_changed = std::string(5000, 'x') + "the new middle!" + std::string(5000, 'y');
    std::string same = "kept as it was\n";
    std::string added = "a file the installed version lacks\n";
    BundleManifest manifest;

    Fixture()
    {
        fs::create_directories(installed / "Contents" / "Resources");
        fs::create_directories(downloads);
        fs::create_directories(staging);
        dir.write("Old.app/Contents/Resources/changed.jar", old_changed);
        dir.write("Old.app/Contents/Resources/same.txt", same);
        dir.write("downloads/" + fs::path(blob_name(sha(added))).filename().string(), compressed(added));
        dir.write("downloads/" + fs::path(delta_name(sha(old_changed), sha(new_changed))).filename().string(),
                  compressed(new_changed, old_changed));
        // Takes size and digest from the content itself, so an entry cannot disagree with the text
        // it stands for.
        const auto file = [](const std::string& path, unsigned mode, const std::string& content) {
            return ManifestEntry{ManifestEntryType::file, path, mode, content.size(), sha(content), 1000, {}, ""};
        };
        // Folders come before what they hold. Two contents appear twice: "added" must be
        // downloaded once and then reused from the earlier entry, and "same" is wanted with modes
        // 0644 and 0600. Contents/MacOS is to end as 0555 although entries are made inside it.
        manifest.entries = {
            {ManifestEntryType::folder, "Contents", 0755, 0, "", 0, {}, ""},
            {ManifestEntryType::folder, "Contents/MacOS", 0555, 0, "", 0, {}, ""},
            file("Contents/MacOS/added", 04755, added),
            {ManifestEntryType::link, "Contents/MacOS/link", 0, 0, "", 0, {}, "../Resources/same.txt"},
            {ManifestEntryType::folder, "Contents/Resources", 0750, 0, "", 0, {}, ""},
            file("Contents/Resources/changed.jar", 0644, new_changed),
            file("Contents/Resources/same.txt", 0644, same),
            file("Contents/Resources/same-private.txt", 0600, same),
            file("Contents/Resources/added-again", 0644, added),
        };
        // Index 5 is changed.jar, so an entry inserted before it moves this index. The delta's
        // source digest is that of the installed changed.jar, which lets the plan choose the
        // delta.
        manifest.entries[5].deltas = {{sha(old_changed), 100}};
        // Sets 0644 whatever the umask was, because the installed file is linked rather than
        // copied only when its mode equals the manifest's.
        fs::permissions(installed / "Contents" / "Resources" / "same.txt",
                        fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                            fs::perms::others_read);
    }

    // Hashes the installed bundle at the time of the call, so a change made to it afterwards is
    // unknown to the returned plan.
    UpdatePlan plan() const
    {
        return plan_update(manifest, installed_files(installed), 1u << 20);
    }

    // Returns an empty string on success and otherwise the reason. Manifest and plan are passed by
    // address and have to outlive the call.
    std::string assemble(const UpdatePlan& plan) const
    {
        return assemble_bundle(zstd_library(), {&manifest, &plan, installed, downloads, staging});
    }
};

TEST(BundleAssembly, MakesTheManifestsBundleFromEverySource)
{
    Fixture f;
    const UpdatePlan plan = f.plan();
    ASSERT_FALSE(plan.use_archive);
    // Only file entries are planned: nine entries less three folders and one link leave five, in
    // manifest order. The indexes below rely on that order.
    ASSERT_EQ(plan.files.size(), 5u);
    EXPECT_EQ(plan.files[0].source, FileSource::blob);
    EXPECT_EQ(plan.files[1].source, FileSource::delta);
    EXPECT_EQ(plan.files[2].source, FileSource::installed);
    EXPECT_EQ(plan.files[3].source, FileSource::installed);
    EXPECT_EQ(plan.files[4].source, FileSource::earlier);
    ASSERT_EQ(f.assemble(plan), "");
    const fs::path contents = f.staging / "Contents";
    EXPECT_EQ(file_text(contents / "MacOS" / "added"), f.added);
    EXPECT_EQ(file_text(contents / "Resources" / "changed.jar"), f.new_changed);
    EXPECT_EQ(file_text(contents / "Resources" / "same.txt"), f.same);
    EXPECT_EQ(file_text(contents / "Resources" / "added-again"), f.added);
    EXPECT_EQ(fs::read_symlink(contents / "MacOS" / "link"), "../Resources/same.txt");
    EXPECT_EQ(mode_of(contents), 0755u);
    EXPECT_EQ(mode_of(contents / "MacOS"), 0555u);
    EXPECT_EQ(mode_of(contents / "MacOS" / "added"), 0755u) << "set-id bits are never given";
    EXPECT_EQ(mode_of(contents / "Resources"), 0750u);
    EXPECT_EQ(file_text(contents / "Resources" / "same-private.txt"), f.same);
    EXPECT_EQ(mode_of(contents / "Resources" / "same.txt"), 0644u);
    EXPECT_EQ(mode_of(contents / "Resources" / "same-private.txt"), 0600u);
    // A present file of the same mode is a second name of the installed one; of another mode, a
    // copy, so that the installed file keeps its own mode.
    EXPECT_TRUE(fs::equivalent(contents / "Resources" / "same.txt",
                               f.installed / "Contents" / "Resources" / "same.txt"));
    EXPECT_FALSE(fs::equivalent(contents / "Resources" / "same-private.txt",
                                f.installed / "Contents" / "Resources" / "same.txt"));
    // Names of one hard-linked file share one mode, so setting 0600 through a second name would
    // show up here.
    EXPECT_EQ(mode_of(f.installed / "Contents" / "Resources" / "same.txt"), 0644u);
    // Nothing of the installed bundle changed.
    EXPECT_EQ(file_text(f.installed / "Contents" / "Resources" / "changed.jar"), f.old_changed);
    // Entries cannot be removed from a 0555 folder by an ordinary user, so write permission is
    // given back for the clean-up.
    fs::permissions(contents / "MacOS", fs::perms::owner_all);
}

TEST(BundleAssembly, RefusesWhatDoesNotMakeTheManifestsFiles)
{
    struct Case {
        const char* what;
        std::function<void(Fixture&)> damage;  // after the plan was made
        const char* error;
    };
    const auto part = [](Fixture& f, const std::string& name) {
        return f.downloads / fs::path(name).filename();
    };
    // Each error is a part of the reason that must occur in it, kept loose where more than one
    // file or check may be the first to notice. "Resources/same", for example, fits both same.txt
    // and same-private.txt.
    const Case cases[] = {
        {"a damaged blob",
         [&](Fixture& f) {
             const fs::path blob = part(f, blob_name(sha(f.added)));
             std::string bytes = file_text(blob);
             // XOR with a value other than zero is certain to change the byte, and the length
             // stays the same.
             bytes[bytes.size() / 2] ^= 0x5a;
             f.dir.write(fs::relative(blob, f.dir.path()).string(), bytes);
         },
         "added"},
        {"a missing blob", [&](Fixture& f) { fs::remove(part(f, blob_name(sha(f.added)))); },
         "MacOS/added cannot be assembled"},
        {"a delta source changed since the plan (the delta does not apply)",
         [&](Fixture& f) {
             // As long as the old content, 10014 bytes, so the size alone does not give the change
             // away.
             f.dir.write("Old.app/Contents/Resources/changed.jar", std::string(10014, 'q'));
         },
         "changed.jar cannot be assembled"},
        {"a blob of another content",
         [&](Fixture& f) {
             // A valid frame of exactly the expected size, so that only the digest can tell it
             // from the right one.
             f.dir.write(fs::relative(part(f, blob_name(sha(f.added))), f.dir.path()).string(),
                         compressed(std::string(f.added.size(), 'z')));
         },
         "does not match the manifest's digest"},
        {"a blob that makes more than the manifest names",
         [&](Fixture& f) {
             // The frame declares four bytes more than the manifest's size for this file.
             f.dir.write(fs::relative(part(f, blob_name(sha(f.added))), f.dir.path()).string(),
                         compressed(f.added + "more"));
         },
         "does not declare the manifest's size"},
        {"an installed file changed since the plan",
         [&](Fixture& f) { f.dir.write("Old.app/Contents/Resources/same.txt", "changed since\n"); },
         "Resources/same"},
    };
    for (const Case& test : cases) {
        // A new fixture for each case keeps one case's damage from the next. The plan is made
        // before the damage, so assembly itself has to notice it.
        Fixture f;
        const UpdatePlan plan = f.plan();
        test.damage(f);
        const std::string problem = f.assemble(plan);
        EXPECT_NE(problem.find(test.error), std::string::npos) << test.what << ": " << problem;
        std::error_code ignored;
        // Assembly may have stopped before this folder existed, so a failure here is ignored.
        fs::permissions(f.staging / "Contents" / "MacOS", fs::perms::owner_all, ignored);
    }
}

TEST(BundleAssembly, TheFastDigestIsTheSha256)
{
    // Covers empty input, a single byte, and 1 MiB plus 3 bytes, which does not end on a 64-byte
    // block of SHA-256.
    for (const std::string& text : {std::string(), std::string("a"), std::string(1 << 20, 'x') + "end"}) {
        const std::span<const unsigned char> bytes(reinterpret_cast<const unsigned char*>(text.data()),
                                                   text.size());
        EXPECT_EQ(file_sha256_hex(bytes), portable_sha256_hex(bytes)) << text.size();
    }
    // The known digest of empty input ties the result to the standard, where two implementations
    // could agree on the same mistake.
    EXPECT_EQ(file_sha256_hex({}), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST(BundleAssembly, InstalledFilesAreHashedWithoutFollowingLinks)
{
    Fixture f;
    fs::create_symlink("/etc/hostname", f.installed / "Contents" / "outside");
    const std::vector<InstalledFile> files = installed_files(f.installed);
    // These are changed.jar and same.txt; the link, if listed or followed, would make a third.
    ASSERT_EQ(files.size(), 2u);
    for (int i = 0; i < 40; ++i)
        f.dir.write("Old.app/Contents/Resources/many-" + std::to_string(i), std::to_string(i));
    EXPECT_EQ(installed_files(f.installed).size(), 42u) << "hashed on several threads, none lost";
    for (const InstalledFile& file : files) {
        // Paths are relative to the bundle's root, which is why they can be appended to it in the
        // next check.
        EXPECT_TRUE(file.path.starts_with("Contents/Resources/")) << file.path;
        EXPECT_EQ(file.sha256, sha(file_text(f.installed / file.path)));
    }
}

}  // namespace
}  // namespace tavrel::update
