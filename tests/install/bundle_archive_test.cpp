// Staging an update: extraction of bundle archives (what is written, what is refused before it
// is written) and the checks of the staged bundle before it may replace the running one.
#include "framework/src/bundle_archive.h"

#include "framework/src/archive_library.h"

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "tests/install/test_archive.h"

namespace {

namespace fs = std::filesystem;
using tavrel::test::ArchiveEntry;
using tavrel::test::bundle_entries;
using tavrel::test::read_text;
using tavrel::test::TempDir;
using tavrel::test::write_archive;
using tavrel::update::check_staged_bundle;
using tavrel::update::ExpectedBundle;
using tavrel::update::extract_bundle_archive;
using Kind = ArchiveEntry::Kind;

// Runs a whole well-formed bundle through the extraction and samples one thing of each kind: a
// file's bytes, a link's target and the launcher's mode.
TEST(BundleArchive, ExtractsFilesFoldersAndLinksWithTheirPermissions)
{
    TempDir tmp;
    write_archive(tmp.path() / "a.tar.gz", bundle_entries("org.example.app", "2.0"));
    fs::create_directory(tmp.path() / "staged");
    EXPECT_EQ(extract_bundle_archive(tmp.path() / "a.tar.gz", tmp.path() / "staged"), "");
    EXPECT_EQ(read_text(tmp.path() / "staged/Contents/Resources/app.jar"), "jar 2.0");
    // read_symlink returns the target as stored, so this fails if the link was replaced by a copy
    // or its target was rewritten as a full path.
    EXPECT_EQ(fs::read_symlink(tmp.path() / "staged/Contents/Resources/current.jar"), "app.jar");
    const fs::perms launcher = fs::status(tmp.path() / "staged/Contents/MacOS/app").permissions();
    // The mask keeps the nine permission bits, and the comparison is exact: a missing execute bit
    // fails, and so does an extra write bit.
    EXPECT_EQ(launcher & fs::perms::all, static_cast<fs::perms>(0755));
}

TEST(BundleArchive, NeverKeepsSetIdBits)
{
    TempDir tmp;
    // 04755 is the set-user-ID bit on top of 0755; extraction must drop the first and keep the
    // rest.
    write_archive(tmp.path() / "a.tar.gz", {{"Contents/", Kind::folder, "", 0755},
                                            {"Contents/tool", Kind::file, "x", 04755}});
    fs::create_directory(tmp.path() / "staged");
    // This has to be an assertion: for a missing file, status reports perms::unknown, which has
    // all its bits set, and the checks below would then blame a set-id bit for what was a failed
    // extraction.
    ASSERT_EQ(extract_bundle_archive(tmp.path() / "a.tar.gz", tmp.path() / "staged"), "");
    const fs::perms mode = fs::status(tmp.path() / "staged/Contents/tool").permissions();
    EXPECT_EQ(mode & fs::perms::set_uid, fs::perms::none);
    // perms::all covers 0777 only and leaves out set_uid, so this check cannot stand in for the
    // one above; it shows that the ordinary bits survived the masking.
    EXPECT_EQ(mode & fs::perms::all, static_cast<fs::perms>(0755));
}

// Write for group or others would let any local user replace the launcher of every
// installation: only the bundle folder's own such bits are kept, also for the folders that the
// archive leaves out and the disk writer makes.
TEST(BundleArchive, GivesGroupAndOthersNoWriteBeyondTheBundleFolders)
{
    struct Case {
        const char* what;
        mode_t shared_write;
        int folder, file, made;  // the modes expected: a 0777 folder, a 0666 file, a folder made
    };
    const Case cases[] = {
        {"a private bundle folder", 0, 0755, 0644, 0755},
        {"a group-writable bundle folder", 020, 0775, 0664, 0775},
    };
    const mode_t old_mask = umask(0);  // the disk writer makes left-out folders with it
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir tmp;
        write_archive(tmp.path() / "a.tar.gz", {{"Contents/", Kind::folder, "", 0777},
                                                {"Contents/MacOS/", Kind::folder, "", 0777},
                                                {"Contents/MacOS/app", Kind::file, "x", 0666},
                                                {"Contents/Made/deep/file", Kind::file, "y", 0600}});
        fs::create_directory(tmp.path() / "staged");
        tavrel::update::ExtractionLimits limits;
        limits.shared_write = c.shared_write;
        ASSERT_EQ(extract_bundle_archive(tmp.path() / "a.tar.gz", tmp.path() / "staged", limits), "");
        const auto mode = [&](const char* name) {
            return static_cast<int>(fs::symlink_status(tmp.path() / "staged" / name).permissions() &
                                    fs::perms::all);
        };
        EXPECT_EQ(mode("Contents"), c.folder);
        EXPECT_EQ(mode("Contents/MacOS"), c.folder);
        EXPECT_EQ(mode("Contents/MacOS/app"), c.file);
        EXPECT_EQ(mode("Contents/Made"), c.made);
        EXPECT_EQ(mode("Contents/Made/deep"), c.made);
        EXPECT_EQ(mode("Contents/Made/deep/file"), 0600);
    }
    umask(old_mask);
}

// An archive that expands beyond its bound (the size its feed declares, or what the disk can
// take) is refused at the entry that would pass it, before anything of it is written.
TEST(BundleArchive, RefusesContentBeyondItsBound)
{
    TempDir tmp;
    write_archive(tmp.path() / "a.tar.gz", {{"Contents/", Kind::folder, "", 0755},
                                            {"Contents/one", Kind::file, std::string(1000, 'a')},
                                            {"Contents/two", Kind::file, std::string(24, 'b')},
                                            {"Contents/empty", Kind::file, ""}});
    for (const std::uint64_t bound : {1024u, 1023u, 999u}) {
        SCOPED_TRACE(bound);
        fs::remove_all(tmp.path() / "staged");
        fs::create_directory(tmp.path() / "staged");
        tavrel::update::ExtractionLimits limits;
        limits.content_bytes = bound;
        limits.beyond_content = "too much";
        const std::string problem =
            extract_bundle_archive(tmp.path() / "a.tar.gz", tmp.path() / "staged", limits);
        EXPECT_EQ(problem, bound >= 1024 ? "" : "too much");
        EXPECT_EQ(fs::exists(tmp.path() / "staged/Contents/one"), bound >= 1000);
        EXPECT_EQ(fs::exists(tmp.path() / "staged/Contents/two"), bound >= 1024);
    }
}

// One entry that extraction must refuse, with the complete message expected for it. For links, the
// entry's third field is the target instead of file contents.
struct Refusal {
    const char* what;
    ArchiveEntry entry;
    const char* error;
};

TEST(BundleArchive, RefusesEntriesThatCouldWriteOrPointOutsideTheBundle)
{
    // A link is judged by where its target lands, starting from the link's own folder.
    // Contents/MacOS/out -> ../../../etc climbs to Contents, then to the bundle folder, then above
    // it. Contents/top -> .. stops at the bundle folder itself, which is already outside Contents
    // and refused too. The messages end with a full stop after the target, so the target ".."
    // reads as "..." and "../.." as "../...".
    const Refusal cases[] = {
        {"absolute path", {"/tmp/evil", Kind::file, "x"},
         "The update's archive holds an entry with an absolute path: /tmp/evil."},
        {"dot-dot", {"Contents/../../evil", Kind::file, "x"},
         "The update's archive holds an entry that leaves the application's folder: "
         "Contents/../../evil."},
        {"leading dot-dot", {"../evil", Kind::file, "x"},
         "The update's archive holds an entry that leaves the application's folder: ../evil."},
        {"outside Contents", {"evil", Kind::file, "x"},
         "The update's archive holds an entry outside Contents: evil."},
        {"escaping link", {"Contents/MacOS/out", Kind::link, "../../../etc"},
         "The update's archive holds a link that points outside the application's folder: "
         "Contents/MacOS/out -> ../../../etc."},
        {"link to the bundle's parent", {"Contents/up", Kind::link, "../.."},
         "The update's archive holds a link that points outside the application's folder: "
         "Contents/up -> ../..."},
        {"link to the bundle folder", {"Contents/top", Kind::link, ".."},
         "The update's archive holds a link that points outside the application's folder: "
         "Contents/top -> ..."},
        {"absolute link", {"Contents/etc", Kind::link, "/etc"},
         "The update's archive holds a link that points outside the application's folder: "
         "Contents/etc -> /etc."},
        {"dot-dot after a name", {"Contents/twisty", Kind::link, "MacOS/../../x"},
         "The update's archive holds a link that points outside the application's folder: "
         "Contents/twisty -> MacOS/../../x."},
        {"hard link", {"Contents/hard", Kind::hard_link, "/etc/passwd"},
         "The update's archive holds a hard link: Contents/hard."},
        {"FIFO", {"Contents/pipe", Kind::fifo, ""},
         "The update's archive holds a device file, FIFO or socket: Contents/pipe."},
        {"device", {"Contents/null", Kind::device, ""},
         "The update's archive holds a device file, FIFO or socket: Contents/null."},
    };
    for (const Refusal& refusal : cases) {
        SCOPED_TRACE(refusal.what);
        // Each case gets its own folder, so files from one case cannot affect the checks of the
        // next.
        TempDir tmp;
        // The refused entry sits between two acceptable ones. The folder before it gives entries
        // under Contents a real parent, so a missing parent cannot be why nothing was written; the
        // file after it shows that extraction stops at the refusal and does not skip ahead.
        write_archive(tmp.path() / "a.tar.gz",
                      {{"Contents/", Kind::folder, "", 0755}, refusal.entry,
                       {"Contents/after", Kind::file, "x"}});
        fs::create_directory(tmp.path() / "staged");
        EXPECT_EQ(extract_bundle_archive(tmp.path() / "a.tar.gz", tmp.path() / "staged"),
                  refusal.error);
        // Nothing of the refused entry, nor of any entry after it, was written anywhere.
        EXPECT_FALSE(fs::exists(fs::symlink_status(tmp.path() / "staged" / refusal.entry.name)));
        EXPECT_FALSE(fs::exists(tmp.path() / "staged/Contents/after"));
        // Both dot-dot file entries would land here: staged/../evil and staged/Contents/../../evil
        // each resolve to evil beside the staged folder.
        EXPECT_FALSE(fs::exists(tmp.path() / "evil"));
        // The absolute entry would land outside the temporary folder, so the real path has to be
        // looked at.
        EXPECT_FALSE(fs::exists("/tmp/evil"));
    }
}

// The counterpart of the refused links: dot-dot is allowed as long as the target ends inside
// Contents. The link self climbs from Contents/MacOS to the bundle folder and comes back down into
// Contents. The target of runtime is not in the archive at all, so a link may dangle and still be
// kept.
TEST(BundleArchive, LinksThatStayInsideAreKept)
{
    TempDir tmp;
    write_archive(tmp.path() / "a.tar.gz",
                  {{"Contents/", Kind::folder, "", 0755},
                   {"Contents/MacOS/", Kind::folder, "", 0755},
                   {"Contents/MacOS/runtime", Kind::link, "../runtime/Contents/Home"},
                   {"Contents/MacOS/self", Kind::link, "../../Contents"}});
    fs::create_directory(tmp.path() / "staged");
    EXPECT_EQ(extract_bundle_archive(tmp.path() / "a.tar.gz", tmp.path() / "staged"), "");
    EXPECT_EQ(fs::read_symlink(tmp.path() / "staged/Contents/MacOS/self"), "../../Contents");
}

TEST(BundleArchive, NeverWritesThroughALinkOfItsOwn)
{
    // The link itself stays inside; an entry that goes through it to a folder elsewhere
    // inside must still not be written through the link.
    TempDir tmp;
    // Each entry but the last is acceptable by itself. If the last were written by following
    // Alias, it would appear as Contents/Real/file, which is the path checked below.
    write_archive(tmp.path() / "a.tar.gz",
                  {{"Contents/", Kind::folder, "", 0755},
                   {"Contents/Real/", Kind::folder, "", 0755},
                   {"Contents/Alias", Kind::link, "Real"},
                   {"Contents/Alias/file", Kind::file, "x"}});
    fs::create_directory(tmp.path() / "staged");
    // Any error will do here; the test fixes the refusal, not its wording.
    EXPECT_NE(extract_bundle_archive(tmp.path() / "a.tar.gz", tmp.path() / "staged"), "");
    EXPECT_FALSE(fs::exists(tmp.path() / "staged/Contents/Real/file"));
}

// An entry given twice would be extracted as neither of them (the disk writer keeps the first
// one's content and takes the second one's mode), so the archive is refused at the second.
TEST(BundleArchive, RefusesAnEntryGivenTwice)
{
    const std::vector<ArchiveEntry> twice[] = {
        {{"Contents/tool", Kind::file, "first", 0644}, {"Contents/tool", Kind::file, "second", 0755}},
        {{"Contents/MacOS/", Kind::folder, "", 0755}, {"Contents/MacOS", Kind::link, "../Resources"}},
    };
    for (const std::vector<ArchiveEntry>& entries : twice) {
        SCOPED_TRACE(entries[1].name);
        TempDir tmp;
        std::vector<ArchiveEntry> archive = {{"Contents/", Kind::folder, "", 0755}};
        archive.insert(archive.end(), entries.begin(), entries.end());
        archive.push_back({"Contents/after", Kind::file, "x"});
        write_archive(tmp.path() / "a.tar.gz", archive);
        fs::create_directory(tmp.path() / "staged");
        EXPECT_EQ(extract_bundle_archive(tmp.path() / "a.tar.gz", tmp.path() / "staged"),
                  "The update's archive holds an entry twice: " + entries[1].name + ".");
        EXPECT_FALSE(fs::exists(tmp.path() / "staged/Contents/after"));
    }
}

// A disk that takes no more (here a file-size limit, which needs no privilege to set) fails the
// extraction with the system's reason, not only libarchive's "Write failed".
TEST(BundleArchive, AWriteThatTheDiskRefusesSaysWhy)
{
    TempDir tmp;
    write_archive(tmp.path() / "a.tar.gz", {{"Contents/", Kind::folder, "", 0755},
                                            {"Contents/big", Kind::file, std::string(65536, 'x')}});
    fs::create_directory(tmp.path() / "staged");
    // In a child, whose limit and ignored signal end with it; the reason comes back in a pipe.
    int reason[2];
    ASSERT_EQ(pipe(reason), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{4096, 4096};
        setrlimit(RLIMIT_FSIZE, &limit);
        const std::string problem =
            extract_bundle_archive(tmp.path() / "a.tar.gz", tmp.path() / "staged");
        const ssize_t written = write(reason[1], problem.data(), problem.size());
        _exit(written == static_cast<ssize_t>(problem.size()) ? 0 : 1);
    }
    close(reason[1]);
    std::string problem;
    char buffer[512];
    for (ssize_t got; (got = read(reason[0], buffer, sizeof buffer)) > 0;)
        problem.append(buffer, static_cast<std::size_t>(got));
    close(reason[0]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(problem, "The update's archive cannot be extracted (Contents/big): Write failed: File "
                       "too large.");
}

TEST(BundleArchive, NotAnArchiveAndEmptyArchiveAreRefused)
{
    TempDir tmp;
    fs::create_directory(tmp.path() / "staged");
    tmp.write("junk.tar.gz", "this is not gzip");
    // Only the start of the message is compared, because the reason after it is not fixed by this
    // test.
    EXPECT_TRUE(extract_bundle_archive(tmp.path() / "junk.tar.gz", tmp.path() / "staged")
                    .starts_with("The update's archive cannot be read: "));
    // This is a readable archive with no entries, so it must get its own message and not the one
    // for unreadable input.
    write_archive(tmp.path() / "empty.tar.gz", {});
    EXPECT_EQ(extract_bundle_archive(tmp.path() / "empty.tar.gz", tmp.path() / "staged"),
              "The update's archive is empty.");
}

// A libarchive that cannot be loaded: a sound archive is not extracted, and the reason names
// the library and the dynamic loader's words.
TEST(BundleArchive, WithoutLibarchiveNothingIsExtracted)
{
    TempDir tmp;
    write_archive(tmp.path() / "a.tar.gz", bundle_entries("org.example.app", "2.0"));
    fs::create_directory(tmp.path() / "staged");
    // The overload that takes a load result lets the test supply a failed load, while the archive
    // itself stays sound and could otherwise be extracted.
    const tavrel::update::ArchiveLoad missing =
        tavrel::update::load_archive_library("libtavrel-no-such-archive.so.13");
    // The library's name appears twice: once from the message itself and once at the head of the
    // loader's text. That text is glibc's English wording, so the comparison depends on it.
    EXPECT_EQ(extract_bundle_archive(missing, tmp.path() / "a.tar.gz", tmp.path() / "staged"),
              "This copy cannot install: libtavrel-no-such-archive.so.13 could not be loaded: "
              "libtavrel-no-such-archive.so.13: cannot open shared object file: No such file or "
              "directory.");
    EXPECT_TRUE(fs::is_empty(tmp.path() / "staged"));
}

// Stages bundles through the real extraction, so that check_staged_bundle sees a folder such as an
// update would leave. Tests alter the entries before staging, or the staged folder afterwards.
class StagedBundle : public ::testing::Test {
protected:
    void stage(const std::vector<ArchiveEntry>& entries)
    {
        write_archive(tmp_.path() / "a.tar.gz", entries);
        fs::create_directory(staged());
        // A fatal assertion in a helper leaves only the helper: the calling test is marked as
        // failed but carries on.
        ASSERT_EQ(extract_bundle_archive(tmp_.path() / "a.tar.gz", staged()), "");
    }
    fs::path staged() const { return tmp_.path() / "staged"; }
    TempDir tmp_;
};

TEST_F(StagedBundle, TheOfferedNewerVersionOfTheSameApplicationPasses)
{
    stage(bundle_entries("org.example.app", "2.0"));
    // The expected values are, in order, the application's identifier, the offered version and the
    // running version.
    EXPECT_EQ(check_staged_bundle(staged(), ExpectedBundle{"org.example.app", "2.0", "1.9"}), "");
}

TEST_F(StagedBundle, RefusesAnotherApplicationAnotherVersionAndADowngrade)
{
    stage(bundle_entries("org.example.app", "2.0"));
    struct Case {
        ExpectedBundle expected;
        const char* error;
    };
    // Each case changes one expected value against the same staged 2.0. An equal version counts as
    // not newer. The running version 10.0 shows that parts are compared as numbers: compared as
    // text, "2.0" would sort after "10.0" and pass.
    const Case cases[] = {
        {{"org.example.other", "2.0", "1.9"},
         "The update is for another application (org.example.app, not org.example.other)."},
        {{"org.example.app", "2.1", "1.9"}, "The update holds version 2.0, not the offered 2.1."},
        {{"org.example.app", "2.0", "2.0"},
         "The update's version 2.0 is not newer than the running version 2.0."},
        {{"org.example.app", "2.0", "10.0"},
         "The update's version 2.0 is not newer than the running version 10.0."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error);
        EXPECT_EQ(check_staged_bundle(staged(), c.expected), c.error);
    }
}

TEST_F(StagedBundle, RefusesABundleWithoutALauncherOrItsConfigurationArea)
{
    std::vector<ArchiveEntry> entries = bundle_entries("org.example.app", "2.0");
    // Index 3 is the launcher, Contents/MacOS/app, so this depends on the order in which
    // bundle_entries lists its entries. The entry stays an executable file; only its contents are
    // wrong.
    entries[3].data = "#!/bin/sh\necho not a launcher\n";
    stage(entries);
    EXPECT_TRUE(check_staged_bundle(staged(), ExpectedBundle{"org.example.app", "2.0", "1.0"})
                    .starts_with("The update's launcher has no configuration area: "));
    fs::remove(staged() / "Contents/MacOS/app");
    EXPECT_EQ(check_staged_bundle(staged(), ExpectedBundle{"org.example.app", "2.0", "1.0"}),
              "The update has no executable launcher at Contents/MacOS/app.");
    // The launcher is already gone at this point, yet the message expected is the one about
    // Info.plist: that file is checked first. Removing the two in the other order would leave the
    // launcher's message untested.
    fs::remove(staged() / "Contents/Info.plist");
    EXPECT_EQ(check_staged_bundle(staged(), ExpectedBundle{"org.example.app", "2.0", "1.0"}),
              "The update holds no Contents/Info.plist.");
}

// A launcher whose block does not parse would end in its static initialiser, before its first
// start could be marked, so it could never roll itself back: it is refused like a missing one.
TEST_F(StagedBundle, RefusesALauncherWhoseBlockIsDamaged)
{
    // Five leading bytes at offsets 0 to 4, then the main class "M" with its terminator at 5 and
    // 6. A tail added by block therefore starts at offset 7, from which the offsets in the cases
    // follow.
    const std::vector<char> header = {0, 0, 0x20, 0, 0, 'M', '\0'};
    auto block = [&](std::vector<char> tail) {
        std::vector<char> bytes = header;
        bytes.insert(bytes.end(), tail.begin(), tail.end());
        return bytes;
    };
    struct Case {
        const char* what;
        std::string launcher;
        const char* damage;
    };
    // In the second case the count 3 is at offset 7 and "a" takes 8 and 9, so the second option
    // starts at 10 and finds no terminator. In the third the option count 0 is at 7, the fill at 8
    // is taken as the argument count, and the first argument starts at 9.
    const Case cases[] = {
        {"never burned", read_text(TAVREL_LAUNCHER),
         "the main class runs past the end of the area (at offset 5)"},
        // The option count says three, and the area's fill follows the first.
        {"counts past its strings", tavrel::test::burned_launcher(block({3, 'a', '\0'})),
         "a JVM option runs past the end of the area (at offset 10)"},
        // Cut after the option count: the fill's first byte is read as the argument count.
        {"cut short", tavrel::test::burned_launcher(block({0})),
         "an application argument runs past the end of the area (at offset 9)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<ArchiveEntry> entries = bundle_entries("org.example.app", "2.0");
        entries[3].data = c.launcher;
        // Extraction must start from an empty folder in each round, since stage does not clear
        // what the round before left there.
        fs::remove_all(staged());
        stage(entries);
        EXPECT_EQ(check_staged_bundle(staged(), ExpectedBundle{"org.example.app", "2.0", "1.0"}),
                  std::string("The update's launcher carries a launch configuration that cannot be "
                              "read: the block is damaged: ") +
                      c.damage + ".");
    }
}

// A launcher for another processor could never start here, not even to roll itself back.
TEST_F(StagedBundle, RefusesALauncherForAnotherProcessor)
{
    std::vector<ArchiveEntry> entries = bundle_entries("org.example.app", "2.0");
    ASSERT_EQ(entries[3].data.substr(18, 2), std::string("\x3e\x00", 2));  // EM_X86_64
    entries[3].data.replace(18, 2, std::string("\xb7\x00", 2));            // EM_AARCH64
    stage(entries);
    EXPECT_EQ(check_staged_bundle(staged(), ExpectedBundle{"org.example.app", "2.0", "1.0"}),
              "The update's launcher is built for another processor (ELF machine 183, not 62).");
}

TEST_F(StagedBundle, RefusesALauncherThatIsNotExecutable)
{
    std::vector<ArchiveEntry> entries = bundle_entries("org.example.app", "2.0");
    // The launcher's contents stay sound and readable, so only the missing execute bits can cause
    // the refusal. The message is the same as for a launcher that is absent.
    entries[3].mode = 0644;
    stage(entries);
    EXPECT_EQ(check_staged_bundle(staged(), ExpectedBundle{"org.example.app", "2.0", "1.0"}),
              "The update has no executable launcher at Contents/MacOS/app.");
}

}  // namespace
