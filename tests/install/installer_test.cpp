// The install as a whole on the worker's side, with the download served from a local file: a
// staged version that must not replace the running one is refused before the exchange, and
// the running version, its folder and its neighbours stay as they were; a bundle that was
// replaced while the copy ran is replaced again only by a newer version; the version that is
// exchanged in keeps the bundle folder's mode and group; downloads of other archives go; a
// download the user cancelled is not asked for again, whatever error it then ends with.
#include "framework/src/installer.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <fstream>
#include <string>
#include <vector>

#include "framework/src/disk_room.h"
#include "messages/messages.h"
#include "tests/install/test_archive.h"

namespace {

namespace fs = std::filesystem;
using tavrel::test::ArchiveEntry;
using tavrel::test::bundle_entries;
using tavrel::test::make_bundle;
using tavrel::test::read_text;
using tavrel::test::TempDir;
using tavrel::update::install_update;
using tavrel::update::InstallRequest;

std::vector<std::string> names_in(const fs::path& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

class Installer : public ::testing::Test {
protected:
    void SetUp() override
    {
        fs::create_directories(apps());
        make_bundle(bundle(), "org.example.app", "1.0");
    }
    fs::path apps() const { return tmp_.path() / "apps"; }
    fs::path bundle() const { return apps() / "App.app"; }

    // An install of 2.0 over the installed 1.0, its archive of `length` bytes named by `digit`
    // repeated as its digest; the caller supplies the download.
    InstallRequest request_for_2_0(std::uint64_t length, char digit) const
    {
        InstallRequest request;
        request.bundle = bundle();
        request.identifier = "org.example.app";
        request.running_version = "1.0";
        request.version = "2.0";
        request.url = "http://127.0.0.1/App-2.0.tar.gz";
        request.length = length;
        request.sha256 = std::string(64, digit);
        request.download_folder = tmp_.path() / "cache";
        return request;
    }

    // Installs 2.0 from an archive of `entries`, "downloaded" by copying it.
    tavrel::update::InstallOutcome install(const std::vector<ArchiveEntry>& entries)
    {
        const fs::path archive = tmp_.path() / "update.tar.gz";
        tavrel::test::write_archive(archive, entries);
        InstallRequest request = request_for_2_0(fs::file_size(archive), 'a');
        request.download = [archive](const tavrel::platform::FileDownloadRequest& download) {
            fs::copy_file(archive, download.path, fs::copy_options::overwrite_existing);
            return tavrel::platform::FileDownloadResult{};
        };
        request.verify = [](const fs::path&) { return std::string(); };
        return install_update(request);
    }

    TempDir tmp_;
};

TEST_F(Installer, AVersionWhoseLauncherBlockIsDamagedIsRefusedBeforeTheExchange)
{
    std::vector<ArchiveEntry> entries = bundle_entries("org.example.app", "2.0");
    tavrel::BlockContent cut;
    cut.main_class = "app.Main";
    std::vector<char> block = tavrel::encode_block(cut);
    block.pop_back();  // the argument count: the area's fill is read in its place
    entries[3].data = tavrel::test::burned_launcher(block);
    const tavrel::update::InstallOutcome outcome = install(entries);
    EXPECT_FALSE(outcome.installed);
    EXPECT_EQ(outcome.error,
              "The update's launcher carries a launch configuration that cannot be read: the block "
              "is damaged: an application argument runs past the end of the area (at offset 16).");
    EXPECT_EQ(read_text(bundle() / "Contents/Resources/app.jar"), "jar 1.0");
    EXPECT_FALSE(fs::exists(bundle() / "Contents/.tavrel-first-start"));
    EXPECT_EQ(names_in(apps()), std::vector<std::string>{"App.app"});  // the staging is gone
}

TEST_F(Installer, AVersionWithAGoodBlockIsExchangedIn)
{
    const tavrel::update::InstallOutcome outcome = install(bundle_entries("org.example.app", "2.0"));
    ASSERT_TRUE(outcome.installed) << outcome.error;
    EXPECT_EQ(read_text(bundle() / "Contents/Resources/app.jar"), "jar 2.0");
    EXPECT_TRUE(fs::exists(bundle() / "Contents/.tavrel-first-start"));
    EXPECT_EQ(names_in(apps()).size(), 2u);  // the previous version stays for a rollback
}

// While this copy ran, the user or another copy of the application put something else at the
// bundle's path: only an older version of the same application is replaced.
TEST_F(Installer, ABundleReplacedWhileTheCopyRanIsReplacedOnlyByANewerVersion)
{
    struct Case {
        std::string identifier;
        std::string version;  // at the bundle's path when the install runs
        std::string error;    // empty when 2.0 is installed
    };
    const std::string at = "The application at " + bundle().string();
    const Case cases[] = {
        {"org.example.app", "3.0", at + " was replaced by version 3.0 while this copy ran; start it "
                                        "again to update it."},
        {"org.example.app", "2.0", at + " was replaced by version 2.0 while this copy ran; start it "
                                        "again to update it."},
        {"org.example.other", "1.0", "The folder " + bundle().string() + " no longer holds this "
                                     "application, so it is not replaced."},
        {"org.example.app", "1.5", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.identifier + " " + c.version);
        fs::remove_all(apps());
        fs::create_directories(apps());
        make_bundle(bundle(), c.identifier, c.version);
        const tavrel::update::InstallOutcome outcome = install(bundle_entries("org.example.app", "2.0"));
        if (c.error.empty()) {
            EXPECT_TRUE(outcome.installed) << outcome.error;
            EXPECT_EQ(read_text(bundle() / "Contents/Resources/app.jar"), "jar 2.0");
            continue;
        }
        EXPECT_FALSE(outcome.installed);
        EXPECT_EQ(outcome.error, c.error);
        EXPECT_EQ(read_text(bundle() / "Contents/Resources/app.jar"), "jar " + c.version);
        EXPECT_EQ(names_in(apps()), std::vector<std::string>{"App.app"});
    }
}

// The download folder keeps only the download of the archive being installed: those of other
// archives (superseded, cut short, refused) go; files that are not downloads stay.
TEST_F(Installer, DownloadsOfOtherArchivesAreRemovedAtTheNextInstall)
{
    const fs::path cache = tmp_.path() / "cache";
    fs::create_directories(cache);
    const std::string other = std::string(64, 'c') + ".partial";
    std::ofstream(cache / other) << "an older archive, cut short";
    std::ofstream(cache / "notes.txt") << "not a download";
    const tavrel::update::InstallOutcome outcome = install(bundle_entries("org.example.app", "2.0"));
    ASSERT_TRUE(outcome.installed) << outcome.error;
    EXPECT_EQ(names_in(cache), std::vector<std::string>{"notes.txt"});
}

// The new version's folder takes the bundle's place with the bundle folder's mode and group, not
// the staging's private ones: a bundle that other users start stays open to them.
TEST_F(Installer, TheNewVersionKeepsTheBundleFoldersModeAndGroup)
{
    struct stat before{};
    ASSERT_EQ(stat(bundle().c_str(), &before), 0);
    // Root may give any group; anyone else keeps their own, which is then what must stay.
    const gid_t group = geteuid() == 0 ? 65534 : before.st_gid;
    for (const mode_t mode : {0755, 0750, 02775}) {
        SCOPED_TRACE(mode);
        fs::remove_all(apps());
        fs::create_directories(apps());
        make_bundle(bundle(), "org.example.app", "1.0");
        ASSERT_EQ(chown(bundle().c_str(), static_cast<uid_t>(-1), group), 0);
        ASSERT_EQ(chmod(bundle().c_str(), mode), 0);
        const tavrel::update::InstallOutcome outcome = install(bundle_entries("org.example.app", "2.0"));
        ASSERT_TRUE(outcome.installed) << outcome.error;
        ASSERT_EQ(read_text(bundle() / "Contents/Resources/app.jar"), "jar 2.0");
        struct stat after{};
        ASSERT_EQ(stat(bundle().c_str(), &after), 0);
        EXPECT_EQ(after.st_mode & 07777, mode);
        EXPECT_EQ(after.st_gid, group);
    }
}

TEST_F(Installer, AfterACancelTheDownloadIsNotAskedForAgain)
{
    // The host reports the cancel back through the progress callback while the transfer is idle,
    // or calls it only as data arrives; either way the transfer then ends timed out, an error
    // that is otherwise retried.
    for (const bool host_polls : {true, false}) {
        bool user_cancelled = false;
        int downloads = 0;
        InstallRequest request = request_for_2_0(100, 'b');
        request.progress = [&](std::uint64_t, std::uint64_t) { return !user_cancelled; };
        request.download = [&](const tavrel::platform::FileDownloadRequest& download) {
            ++downloads;
            EXPECT_TRUE(download.progress(50, 100));
            user_cancelled = true;
            if (host_polls) {
                EXPECT_FALSE(download.progress(50, 100));
            }
            tavrel::platform::FileDownloadResult result;
            result.error = tavrel::platform::UrlError{tavrel::platform::url_error_domain,
                                                      tavrel::platform::url_error_timed_out,
                                                      "The request timed out."};
            return result;
        };
        request.verify = [](const fs::path&) { return std::string(); };
        const tavrel::update::InstallOutcome outcome = install_update(request);
        EXPECT_EQ(downloads, 1) << "host polls: " << host_polls;
        EXPECT_TRUE(outcome.cancelled) << "host polls: " << host_polls;
        EXPECT_EQ(outcome.error, "The download was cancelled.") << "host polls: " << host_polls;
    }
    EXPECT_EQ(read_text(bundle() / "Contents/Resources/app.jar"), "jar 1.0");
}

// A download that fails for good is logged as the URL session said it and shown with the
// catalogue's words (English here, as the unit tests read English); a bundle the user may not
// replace is said both ways too.
TEST_F(Installer, AFailedInstallSaysWhyInTheLogAndToTheUser)
{
    InstallRequest request = request_for_2_0(100, 'c');
    int downloads = 0;
    request.download = [&](const tavrel::platform::FileDownloadRequest&) {
        ++downloads;
        tavrel::platform::FileDownloadResult result;
        result.error = tavrel::platform::UrlError{tavrel::platform::url_error_domain, -1100,
                                                  "The requested URL was not found on this server. (gone)"};
        return result;
    };
    request.verify = [](const fs::path&) { return std::string(); };
    tavrel::update::InstallOutcome outcome = install_update(request);
    EXPECT_EQ(downloads, 1);  // not found is no error that a retry mends
    EXPECT_EQ(outcome.error, "The update could not be downloaded: The requested URL was not found on this "
                             "server. (gone)");
    ASSERT_TRUE(outcome.shown_error);
    EXPECT_EQ(outcome.shown_error(), outcome.error);

    request.bundle = apps() / "Missing.app";
    outcome = install_update(request);
    const std::string missing = "The application's folder " + request.bundle.string() +
                                " cannot be found. To update, download the new version and replace the "
                                "application yourself, or ask whoever installed it.";
    EXPECT_EQ(outcome.error, missing);
    ASSERT_TRUE(outcome.shown_error);
    EXPECT_EQ(outcome.shown_error(), missing);
}

// A request that cannot be installed as it stands is refused before anything is downloaded,
// logged in English and shown with the catalogue's words (English here, as the unit tests
// read English).
TEST_F(Installer, ARequestThatCannotBeInstalledSaysWhyInTheLogAndToTheUser)
{
    struct Case {
        const char* name;
        std::function<void(InstallRequest&)> spoil;
        std::string logged;
    };
    const std::vector<Case> cases = {
        {"plain http", [](InstallRequest& r) { r.url = "http://example.com/a.tar.gz"; },
         "The update's address is neither https nor a local http address: http://example.com/a.tar.gz"},
        {"no digest", [](InstallRequest& r) { r.sha256 = "abc"; },
         "The update feed gives no valid SHA-256 for the archive."},
        {"no length", [](InstallRequest& r) { r.length = 0; }, "The update feed gives no length for the archive."},
        {"no verifier", [](InstallRequest& r) { r.verify = nullptr; }, "The update cannot be verified."},
        {"no download", [](InstallRequest& r) { r.download = nullptr; }, "The update cannot be downloaded here."},
    };
    for (const Case& c : cases) {
        InstallRequest request = request_for_2_0(100, 'c');
        int downloads = 0;
        request.download = [&](const tavrel::platform::FileDownloadRequest&) {
            ++downloads;
            return tavrel::platform::FileDownloadResult{};
        };
        request.verify = [](const fs::path&) { return std::string(); };
        c.spoil(request);
        const tavrel::update::InstallOutcome outcome = install_update(request);
        EXPECT_FALSE(outcome.installed) << c.name;
        EXPECT_EQ(downloads, 0) << c.name;
        EXPECT_EQ(outcome.error, c.logged) << c.name;
        ASSERT_TRUE(outcome.shown_error) << c.name;
        EXPECT_EQ(outcome.shown_error(), c.logged) << c.name;
    }
    EXPECT_EQ(tavrel::messages::text_in(tavrel::messages::Language::de, tavrel::messages::Text::install_not_installed,
                                        {"Permission denied"}),
              "Das Update konnte nicht installiert werden: Permission denied.");
}

// Too little room is logged in English and shown in the user's language, the folder and the
// numbers in their places, megabytes with the language's decimal separator.
TEST(DiskRoom, ShortagesSayWhyInTheLogAndToTheUser)
{
    using tavrel::messages::Language;
    using tavrel::update::RoomShortage;
    using Kind = RoomShortage::Kind;
    struct Case {
        RoomShortage shortage;
        Language language;
        const char* text;
    };
    const std::vector<Case> cases = {
        {{Kind::declared_size_does_not_fit, "/apps", 200'000'000, 100'000'000}, Language::en,
         "The update needs 200.0 MB in /apps and 67.1 MB kept free beside it, but only 100.0 MB are free. "
         "Free some space there and try again."},
        {{Kind::declared_size_does_not_fit, "/apps", 200'000'000, 100'000'000}, Language::de,
         "Das Update braucht 200,0 MB in /apps und daneben 67,1 MB frei gehaltenen Platz, aber nur "
         "100,0 MB sind frei. Schaffen Sie dort Platz und versuchen Sie es erneut."},
        {{Kind::too_little_to_unpack, "/apps", 0, 1'000'000}, Language::en,
         "The update cannot be unpacked in /apps: only 1.0 MB are free, and 67.1 MB are kept free. "
         "Free some space there and try again."},
        {{Kind::too_little_to_unpack, "/apps", 0, 1'000'000}, Language::de,
         "Das Update kann in /apps nicht entpackt werden: nur 1,0 MB sind frei, und 67,1 MB werden frei "
         "gehalten. Schaffen Sie dort Platz und versuchen Sie es erneut."},
        {{Kind::too_few_files, "/apps", 0, 12}, Language::en,
         "The update cannot be unpacked in /apps: its file system can take only 12 more files. "
         "Free some space there and try again."},
        {{Kind::too_few_files, "/apps", 0, 12}, Language::de,
         "Das Update kann in /apps nicht entpackt werden: sein Dateisystem fasst nur noch 12 Dateien. "
         "Schaffen Sie dort Platz und versuchen Sie es erneut."},
        {{Kind::too_little_after, "/apps", 0, 0}, Language::en,
         "Installing the update would leave less than 67.1 MB or 1000 files free in /apps, too little "
         "for the application to run well. Free some space there and try again."},
        {{Kind::too_little_after, "/apps", 0, 0}, Language::fr,
         "L’installation de la mise à jour laisserait moins de 67,1 Mo ou de 1000 fichiers libres dans "
         "/apps, trop peu pour que l’application fonctionne bien. Libérez de l’espace à cet endroit et "
         "réessayez."},
        {{Kind::beyond_declared_size, "/apps", 5000, 0}, Language::en,
         "The update's archive expands to more than the 5000 bytes that its feed declares."},
        {{Kind::beyond_declared_size, "/apps", 5000, 0}, Language::de,
         "Das Archiv des Updates entpackt sich zu mehr als den 5000 Bytes, die sein Feed angibt."},
        {{Kind::beyond_free_room, "/apps", 300'000'000, 0}, Language::en,
         "The update's archive expands to more than the 300.0 MB that /apps can take while 67.1 MB are "
         "kept free. Free some space there and try again."},
        {{Kind::beyond_free_room, "/apps", 300'000'000, 0}, Language::de,
         "Das Archiv des Updates entpackt sich zu mehr als den 300,0 MB, die /apps aufnehmen kann, "
         "während 67,1 MB frei gehalten werden. Schaffen Sie dort Platz und versuchen Sie es erneut."},
        {{}, Language::de, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(tavrel::update::room_text(c.shortage, c.language), c.text)
            << static_cast<int>(c.shortage.kind) << " " << static_cast<int>(c.language);
}

}  // namespace
