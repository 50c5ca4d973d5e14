// libtavrel-update.so through its C interface, with a fake host whose main queue is a queue
// that the test thread drains (the test thread plays the main thread) and whose dialogs and log
// are records: the framework shows every outcome through the host, or logs it where the host
// can show no dialog, and never writes to the process's own standard streams.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <link.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tavrel/update.h"
#include "tests/framework/fake_host.h"
#include "tests/framework/local_server.h"
#include "tests/framework/test_files.h"
#include "update_format/trust.h"

namespace {

using tavrel::test::answer;
using tavrel::test::can_show_dialogs;
using tavrel::test::dialogs;
using tavrel::test::drain_until;
using tavrel::test::kept;
using tavrel::test::main_thread;
using tavrel::test::plist_xml;
using tavrel::test::queue;
using tavrel::test::queue_mutex;
using tavrel::test::record_appcast;
using tavrel::test::record_delay;
using tavrel::test::Recorder;
using tavrel::test::sessions_ended;
using tavrel::test::ShownDialog;
using tavrel::test::string_value;
using tavrel::test::take_log;
using Lines = std::vector<std::string>;

const char* const newer_feed =
    "<?xml version=\"1.0\"?><rss version=\"2.0\" "
    "xmlns:tavrel=\"https://quenmar.dev/tavrel/appcast\"><channel><title>Sample</title>"
    "<item><title>Version 2.1</title><tavrel:version>2.1.7</tavrel:version>"
    "<tavrel:shortVersionString>2.1</tavrel:shortVersionString>"
    "<description><![CDATA[<ul><li>Faster start-up.</li></ul>]]></description>"
    "<enclosure url=\"https://example.com/Sample-2.1.tar.gz\" length=\"100\"/></item>"
    "<item><tavrel:version>2.0.3</tavrel:version></item>"
    "</channel></rss>";

const char* const current_feed =
    "<?xml version=\"1.0\"?><rss version=\"2.0\" "
    "xmlns:tavrel=\"https://quenmar.dev/tavrel/appcast\"><channel>"
    "<item><tavrel:version>2.0.3</tavrel:version></item>"
    "<item><tavrel:version>1.9</tavrel:version></item>"
    "</channel></rss>";

class ControllerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { main_thread = std::this_thread::get_id(); }

    void SetUp() override
    {
        local_.server().Get("/newer.xml", [](const httplib::Request&, httplib::Response& r) {
            r.set_content(newer_feed, "application/rss+xml");
        });
        local_.server().Get("/current.xml", [](const httplib::Request&, httplib::Response& r) {
            r.set_content(current_feed, "application/rss+xml");
        });
        local_.server().Get("/counted.xml", [this](const httplib::Request&, httplib::Response& r) {
            ++counted_requests_;
            r.set_content(newer_feed, "application/rss+xml");
        });
        local_.server().Get("/served.xml", [this](const httplib::Request&, httplib::Response& r) {
            std::lock_guard lock(served_mutex_);
            r.set_content(served_feed_, "application/rss+xml");
        });
        local_.server().Get("/broken.xml", [](const httplib::Request&, httplib::Response& r) {
            r.set_content("<rss><channel>", "application/rss+xml");
        });
        local_.start();
        sessions_ended = 0;
        dialogs.clear();
        can_show_dialogs = true;
        take_log();
    }

    // The Info.plist of a bundle at version 2.0.3 ("2.0" shown) with the given feed path (none
    // when empty) and extra entries. Its first automatic check starts at once unless `extra`
    // gives TavrelFirstCheckDelay.
    std::string plist(const std::string& feed_path, std::vector<tavrel::test::PlistEntry> extra = {})
    {
        std::vector<tavrel::test::PlistEntry> entries = {
            {"CFBundleName", string_value("Sample")},
            {"CFBundleVersion", string_value("2.0.3")},
            {"CFBundleShortVersionString", string_value("2.0")}};
        if (!feed_path.empty()) {
            entries.emplace_back("TavrelFeedURL", string_value(local_.url(feed_path)));
        }
        bool delay_given = false;
        for (const auto& entry : extra) {
            delay_given = delay_given || entry.first == "TavrelFirstCheckDelay";
        }
        if (!delay_given) {
            entries.emplace_back("TavrelFirstCheckDelay", "<integer>0</integer>");
        }
        entries.insert(entries.end(), extra.begin(), extra.end());
        return dir_.write("Info.plist", plist_xml(entries));
    }

    TavrelUpdaterController* start(const TavrelUpdateHost& host)
    {
        const TavrelUpdaterDelegate delegate{recorder_, record_appcast, record_delay};
        TavrelUpdaterController* controller = kept(tavrel_updater_controller_start(&host, &delegate));
        EXPECT_NE(controller, nullptr);
        return controller;
    }

    TavrelUpdaterController* create(const std::string& feed_path,
                                    std::vector<tavrel::test::PlistEntry> extra = {})
    {
        const std::string path = plist(feed_path, std::move(extra));
        return start(tavrel::test::fake_host(path.c_str()));
    }

    // Waits for the automatic check that creation starts, up to its scheduling report.
    void finish_automatic_check()
    {
        ASSERT_TRUE(drain_until([this] { return recorder_->delays.size() == 1; }));
    }

    // Asks for a check and waits until its first dialog is open.
    void user_check_shows(TavrelUpdaterController* controller)
    {
        const std::size_t before = dialogs.size();
        tavrel_updater_controller_check_for_updates(controller, nullptr);
        ASSERT_TRUE(drain_until([before] { return dialogs.size() == before + 1; }));
    }

    // What /served.xml serves: a feed of items given as XML, each test's own.
    void serve_items(const std::string& items)
    {
        std::lock_guard lock(served_mutex_);
        served_feed_ = "<?xml version=\"1.0\"?><rss version=\"2.0\" "
                       "xmlns:tavrel=\"https://quenmar.dev/tavrel/appcast\"><channel>" +
                       items + "</channel></rss>";
    }

    std::mutex served_mutex_;
    std::string served_feed_;
    std::atomic<int> counted_requests_ = 0;
    tavrel::test::LocalServer local_;
    tavrel::test::TempDir dir_;
    Recorder* recorder_ = kept(new Recorder());
};

void expect_offer(const ShownDialog& dialog)
{
    EXPECT_EQ(dialog.kind, TAVREL_DIALOG_INFORMATION);
    EXPECT_EQ(dialog.title, "Software Update: Sample");
    EXPECT_EQ(dialog.primary, "A new version of Sample is available.");
    EXPECT_EQ(dialog.secondary,
              "Sample 2.1 is now available; you have 2.0. Would you like to install it now?");
    EXPECT_EQ(dialog.details, "\u2022 Faster start-up.");
    const std::vector<std::pair<std::string, int>> buttons = {
        {"_Skip This Version", 4}, {"_Later", 1}, {"_Install", 2}};
    EXPECT_EQ(dialog.buttons, buttons);
    EXPECT_EQ(dialog.default_response, 2);  // Enter installs
    EXPECT_FALSE(dialog.may_ask_on_terminal);
}

constexpr int later = 1;
constexpr int install = 2;

TEST_F(ControllerTest, CreationChecksAtOnceAndSchedulesTheNextCheck)
{
    struct Case {
        std::string interval;  // plist XML of TavrelCheckInterval; empty: absent
        double expected;
    };
    const std::vector<Case> cases = {{"<integer>3600</integer>", 3600.0},
                                     {"<real>1800.5</real>", 1800.5},
                                     {"<string>7200</string>", 7200.0},
                                     {"", 86400.0},
                                     // Beyond ten years a check waits ten years, and says so.
                                     {"<real>1e300</real>", 315360000.0},
                                     {"<integer>9223372036854775807</integer>", 315360000.0}};
    for (const Case& c : cases) {
        recorder_ = kept(new Recorder());
        std::vector<tavrel::test::PlistEntry> extra;
        if (!c.interval.empty()) {
            extra.emplace_back("TavrelCheckInterval", c.interval);
        }
        create("/current.xml", extra);
        finish_automatic_check();
        EXPECT_EQ(recorder_->appcasts, 1) << c.interval;
        ASSERT_EQ(recorder_->delays.size(), 1u) << c.interval;
        EXPECT_DOUBLE_EQ(recorder_->delays[0], c.expected) << c.interval;
        EXPECT_FALSE(recorder_->off_main_thread);
        // Up to date: an automatic check stays silent.
        EXPECT_EQ(take_log(), Lines{}) << c.interval;
        EXPECT_TRUE(dialogs.empty()) << c.interval;
        EXPECT_EQ(sessions_ended, 0);
    }
}

TEST_F(ControllerTest, FirstAutomaticCheckWaitsForItsDelayWhileACheckActionRunsAtOnce)
{
    TavrelUpdaterController* controller =
        create("/counted.xml", {{"TavrelFirstCheckDelay", "<integer>3600</integer>"}});
    // Creation schedules the first check and reports its delay; nothing is fetched yet.
    ASSERT_TRUE(drain_until([this] { return recorder_->delays.size() == 1; }));
    EXPECT_DOUBLE_EQ(recorder_->delays[0], 3600.0);
    EXPECT_EQ(counted_requests_, 0);
    EXPECT_EQ(recorder_->appcasts, 0);

    user_check_shows(controller);
    ASSERT_EQ(dialogs.size(), 1u);
    expect_offer(dialogs[0]);
    answer(0, later);
    EXPECT_EQ(sessions_ended, 1);
    EXPECT_EQ(counted_requests_, 1);
    EXPECT_EQ(recorder_->appcasts, 1);
    EXPECT_EQ(recorder_->delays.size(), 1u);  // the delayed first check stays as it was
}

TEST_F(ControllerTest, AutomaticCheckOffersANewerVersion)
{
    create("/newer.xml", {{"TavrelCheckInterval", "<integer>3600</integer>"}});
    finish_automatic_check();
    ASSERT_EQ(dialogs.size(), 1u);
    expect_offer(dialogs[0]);
    answer(0, later);
    EXPECT_EQ(recorder_->appcasts, 1);
    EXPECT_EQ(sessions_ended, 0);  // not a session that the check action started
    EXPECT_EQ(take_log(), Lines{});
}

// The main queue goes on while a dialog is open: the session ends only when it is answered.
TEST_F(ControllerTest, CheckActionOffersANewerVersionAndEndsTheSessionOnceAnswered)
{
    TavrelUpdaterController* controller = create("/newer.xml");
    finish_automatic_check();
    answer(0, later);

    user_check_shows(controller);
    ASSERT_EQ(dialogs.size(), 2u);
    expect_offer(dialogs[1]);
    EXPECT_EQ(sessions_ended, 0);
    answer(1, TAVREL_DIALOG_CLOSED);  // a closed window is Later
    EXPECT_EQ(sessions_ended, 1);
    EXPECT_EQ(dialogs.size(), 2u);
    EXPECT_EQ(recorder_->appcasts, 2);
    EXPECT_EQ(recorder_->delays.size(), 1u);  // a user check does not reschedule
    EXPECT_FALSE(recorder_->off_main_thread);
}

TEST_F(ControllerTest, InstallWithoutAnUpdateKeySaysWhyAndGivesTheDownload)
{
    TavrelUpdaterController* controller = create("/newer.xml");
    finish_automatic_check();
    answer(0, later);

    user_check_shows(controller);
    answer(1, install);
    ASSERT_EQ(dialogs.size(), 3u);
    EXPECT_EQ(dialogs[2].title, "Software Update: Sample");
    EXPECT_EQ(dialogs[2].primary, "This update cannot be installed here.");
    EXPECT_EQ(dialogs[2].secondary,
              "This copy of the application was packed without an update key, so updates can be "
              "offered but not installed.\n"
              "You can download Sample 2.1 by hand from:\nhttps://example.com/Sample-2.1.tar.gz");
    EXPECT_TRUE(dialogs[2].buttons.empty());
    EXPECT_EQ(sessions_ended, 0);  // the session lasts until its last dialog is answered
    answer(2, 0);
    EXPECT_EQ(sessions_ended, 1);
}

TEST_F(ControllerTest, CheckActionSaysUpToDate)
{
    TavrelUpdaterController* controller = create("/current.xml");
    finish_automatic_check();
    user_check_shows(controller);
    ASSERT_EQ(dialogs.size(), 1u);
    EXPECT_EQ(dialogs[0].primary, "You're up to date.");
    EXPECT_EQ(dialogs[0].secondary, "Sample 2.0 is currently the newest version available.");
    EXPECT_TRUE(dialogs[0].buttons.empty());
    answer(0, 0);
    EXPECT_EQ(sessions_ended, 1);
    EXPECT_EQ(recorder_->appcasts, 2);
}

TEST_F(ControllerTest, FeedThatIsMissingOrBrokenIsAnError)
{
    struct Case {
        std::string path;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"/missing.xml",
         "The update feed could not be downloaded: the server answered with HTTP status 404 for " +
             local_.url("/missing.xml") + "."},
        {"/broken.xml", "The update feed is not valid XML: Start-end tags mismatch (at byte 13)."},
    };
    for (const Case& c : cases) {
        recorder_ = kept(new Recorder());
        sessions_ended = 0;
        dialogs.clear();
        TavrelUpdaterController* controller = create(c.path);
        finish_automatic_check();
        EXPECT_EQ(take_log(), Lines{"The automatic update check failed: " + c.error});
        EXPECT_TRUE(dialogs.empty());
        EXPECT_EQ(recorder_->appcasts, 0);
        ASSERT_EQ(recorder_->delays.size(), 1u);  // the next check is scheduled all the same
        EXPECT_DOUBLE_EQ(recorder_->delays[0], 86400.0);

        user_check_shows(controller);
        ASSERT_EQ(dialogs.size(), 1u);
        EXPECT_EQ(dialogs[0].kind, TAVREL_DIALOG_ERROR);
        EXPECT_EQ(dialogs[0].primary, "The update check failed.");
        EXPECT_EQ(dialogs[0].secondary, c.error);
        answer(0, 0);
        EXPECT_EQ(sessions_ended, 1);
    }
}

TEST_F(ControllerTest, WithoutAFeedThereAreNoChecks)
{
    TavrelUpdaterController* controller = create("");
    EXPECT_EQ(take_log(), Lines{"tavrel-update: no TavrelFeedURL in Info.plist; no update checks will run."});
    {
        std::lock_guard lock(queue_mutex);
        EXPECT_TRUE(queue.empty());
    }
    tavrel_updater_controller_check_for_updates(controller, nullptr);
    ASSERT_EQ(dialogs.size(), 1u);
    EXPECT_EQ(dialogs[0].secondary, "No update feed is set: the Info.plist has no TavrelFeedURL.");
    answer(0, 0);
    EXPECT_EQ(sessions_ended, 1);
    EXPECT_EQ(recorder_->appcasts, 0);
    EXPECT_TRUE(recorder_->delays.empty());
}

// Where the host can show no dialog (no display, no terminal it may ask on), and for a console
// application whatever the host could show, every outcome is one log line and a user check's
// session ends at once.
TEST_F(ControllerTest, WithoutDialogsTheOutcomeIsLogged)
{
    struct Case {
        const char* name;
        bool host_shows_dialogs;
        bool console_app;
    };
    for (const Case& c : {Case{"no display", false, false}, Case{"console application", true, true}}) {
        recorder_ = kept(new Recorder());
        sessions_ended = 0;
        dialogs.clear();
        can_show_dialogs = c.host_shows_dialogs;
        const std::string path = plist("/newer.xml");
        TavrelUpdateHost host = tavrel::test::fake_host(path.c_str());
        host.console_app = c.console_app ? 1 : 0;
        host.may_ask_on_terminal = 1;  // a console application is never asked all the same
        TavrelUpdaterController* controller = start(host);
        finish_automatic_check();
        tavrel_updater_controller_check_for_updates(controller, nullptr);
        ASSERT_TRUE(drain_until([] { return sessions_ended == 1; })) << c.name;
        const std::string offer =
            "Sample 2.1 is available; this is 2.0. Download: https://example.com/Sample-2.1.tar.gz";
        EXPECT_EQ(take_log(), (Lines{offer, offer})) << c.name;
        EXPECT_TRUE(dialogs.empty()) << c.name;
    }
}

TEST_F(ControllerTest, OnlyAHostThatAllowsItLetsDialogsAskOnTheTerminal)
{
    for (const int allowed : {0, 1}) {
        dialogs.clear();
        recorder_ = kept(new Recorder());
        const std::string path = plist("/current.xml");
        TavrelUpdateHost host = tavrel::test::fake_host(path.c_str());
        host.may_ask_on_terminal = allowed;
        TavrelUpdaterController* controller = start(host);
        finish_automatic_check();
        user_check_shows(controller);
        EXPECT_EQ(dialogs.back().may_ask_on_terminal, allowed == 1);
        answer(dialogs.size() - 1, 0);
    }
}

// A host built against another version of the interface gets a controller that does nothing,
// and one log line when its log can be reached.
TEST_F(ControllerTest, AHostOfAnotherInterfaceVersionGetsNoChecks)
{
    const std::string path = plist("/newer.xml");
    struct Case {
        const char* name;
        int version;
        std::size_t size;
        Lines log;
    };
    const std::vector<Case> cases = {
        {"older version", 1, sizeof(TavrelUpdateHost), {}},
        {"newer version", TAVREL_UPDATE_INTERFACE_VERSION + 1, sizeof(TavrelUpdateHost), {}},
        {"structure too short", TAVREL_UPDATE_INTERFACE_VERSION,
         offsetof(TavrelUpdateHost, url_data_task),
         {"The host speaks version 2 of the update interface (" +
          std::to_string(offsetof(TavrelUpdateHost, url_data_task)) +
          " bytes); this framework speaks version 2. No update checks will run."}},
    };
    for (const Case& c : cases) {
        TavrelUpdateHost host = tavrel::test::fake_host(path.c_str());
        host.interface_version = c.version;
        host.size = c.size;
        TavrelUpdaterController* controller = start(host);
        tavrel_updater_controller_check_for_updates(controller, nullptr);
        EXPECT_EQ(take_log(), c.log) << c.name;
        std::lock_guard lock(queue_mutex);
        EXPECT_TRUE(queue.empty()) << c.name;
        EXPECT_TRUE(dialogs.empty()) << c.name;
    }
    EXPECT_NE(tavrel_updater_controller_start(nullptr, nullptr), nullptr);
}

// The launcher's forced path creates the controller and asks for a check at once: the
// automatic check must not bring up a second offer beside the user's.
TEST_F(ControllerTest, ACheckAtCreationShowsOneOffer)
{
    TavrelUpdaterController* controller = create("/newer.xml");
    tavrel_updater_controller_check_for_updates(controller, nullptr);
    ASSERT_TRUE(drain_until([this] { return dialogs.size() == 1 && recorder_->delays.size() == 1; }));
    expect_offer(dialogs[0]);
    answer(0, later);
    EXPECT_EQ(sessions_ended, 1);
    EXPECT_EQ(recorder_->appcasts, 2);
    EXPECT_EQ(dialogs.size(), 1u);
}

// A check asked for while a user check's dialog is still open joins it: the open session shows
// the one outcome, instead of every request starting a download and a dialog of its own.
TEST_F(ControllerTest, ChecksAskedForDuringAnOpenCheckJoinIt)
{
    TavrelUpdaterController* controller = create("/counted.xml");
    finish_automatic_check();
    answer(0, later);
    ASSERT_EQ(counted_requests_, 1);

    user_check_shows(controller);
    for (int i = 0; i < 3; ++i) {
        tavrel_updater_controller_check_for_updates(controller, nullptr);
    }
    {
        std::lock_guard lock(queue_mutex);
        EXPECT_TRUE(queue.empty());
    }
    EXPECT_EQ(dialogs.size(), 2u);
    answer(1, later);
    EXPECT_EQ(sessions_ended, 1);
    user_check_shows(controller);  // once the session has ended, a new check runs again
    answer(2, later);
    EXPECT_EQ(sessions_ended, 2);
    EXPECT_EQ(counted_requests_, 3);
}

// After a version failed to start and was rolled back, the launcher's record names it: an
// automatic check offers it no more (each offer would install, fail and roll back again), a
// check the user asks for offers it and says that it failed, and a newer version is offered as
// any other.
TEST_F(ControllerTest, AVersionThatFailedToStartIsOfferedOnlyWhenTheUserAsks)
{
    struct Case {
        const char* recorded;  // the failed version in the record; the feed offers 2.1.7
        bool automatic_offers;
        std::string user_secondary;
    };
    const std::string offered = "Sample 2.1 is now available; you have 2.0.";
    const std::string ask = " Would you like to install it now?";
    const std::vector<Case> cases = {
        {"2.1.7", false,
         offered + " This version failed to start when it was installed last time, so the version "
                   "you have was restored." + ask},
        {"2.1.5", true, offered + ask},  // the failed one was older than what is offered now
    };
    const std::string state = (dir_.path() / "state").string();
    ASSERT_EQ(setenv("XDG_STATE_HOME", state.c_str(), 1), 0);
    std::filesystem::create_directories(dir_.path() / "state/tavrel/org.example.sample");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.recorded);
        recorder_ = kept(new Recorder());
        sessions_ended = 0;
        dialogs.clear();
        take_log();
        dir_.write("state/tavrel/org.example.sample/failed-version",
                   std::string("version=") + c.recorded + "\n");
        TavrelUpdaterController* controller =
            create("/newer.xml", {{"CFBundleIdentifier", string_value("org.example.sample")}});
        finish_automatic_check();
        if (c.automatic_offers) {
            ASSERT_EQ(dialogs.size(), 1u);
            expect_offer(dialogs[0]);
            answer(0, later);
            EXPECT_EQ(take_log(), Lines{});
        } else {
            EXPECT_TRUE(dialogs.empty());
            EXPECT_EQ(take_log(), Lines{"Sample 2.1 is not offered: it failed to start when it was "
                                        "installed last time. Check for updates to install it all "
                                        "the same."});
        }
        const std::size_t before = dialogs.size();
        user_check_shows(controller);
        ASSERT_EQ(dialogs.size(), before + 1);
        EXPECT_EQ(dialogs[before].secondary, c.user_secondary);
        const std::vector<std::pair<std::string, int>> buttons = {
            {"_Skip This Version", 4}, {"_Later", 1}, {"_Install", 2}};
        EXPECT_EQ(dialogs[before].buttons, buttons);
        answer(before, later);
        EXPECT_EQ(sessions_ended, 1);
    }
    unsetenv("XDG_STATE_HOME");
}

std::string item(const std::string& version, const std::string& short_version)
{
    return "<item><tavrel:version>" + version + "</tavrel:version><tavrel:shortVersionString>" +
           short_version + "</tavrel:shortVersionString></item>";
}

TEST_F(ControllerTest, SkipThisVersionStopsAutomaticOffersOfItUntilANewerOne)
{
    const std::string state = (dir_.path() / "skip-state").string();
    ASSERT_EQ(setenv("XDG_STATE_HOME", state.c_str(), 1), 0);
    const std::vector<tavrel::test::PlistEntry> identifier = {
        {"CFBundleIdentifier", string_value("org.example.sample")}};
    constexpr int skip = 4;
    serve_items(item("2.1.7", "2.1"));

    // The automatic offer's Skip This Version is remembered in the state folder.
    TavrelUpdaterController* controller = create("/served.xml", identifier);
    finish_automatic_check();
    ASSERT_EQ(dialogs.size(), 1u);
    take_log();
    answer(0, skip);
    EXPECT_EQ(take_log(), Lines{"Sample 2.1 was skipped: automatic checks will not offer it again."});
    std::ifstream record(dir_.path() / "skip-state/tavrel/org.example.sample/skipped-version");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(record), {}), "version=2.1.7\n");

    // The next start's automatic check offers nothing and says why; the user's check offers it
    // with a note.
    recorder_ = kept(new Recorder());
    controller = create("/served.xml", identifier);
    finish_automatic_check();
    EXPECT_TRUE(dialogs.size() == 1u);
    EXPECT_EQ(take_log(), Lines{"Sample 2.1 is not offered: it was skipped. Check for updates to see it "
                                "all the same."});
    user_check_shows(controller);
    EXPECT_EQ(dialogs[1].secondary, "Sample 2.1 is now available; you have 2.0. You chose to skip this "
                                    "version earlier. Would you like to install it now?");
    answer(1, later);

    // A newer version is offered by an automatic check as usual.
    serve_items(item("2.2.1", "2.2") + item("2.1.7", "2.1"));
    recorder_ = kept(new Recorder());
    create("/served.xml", identifier);
    finish_automatic_check();
    ASSERT_EQ(dialogs.size(), 3u);
    EXPECT_EQ(dialogs[2].secondary, "Sample 2.2 is now available; you have 2.0. Would you like to install it now?");
    answer(2, later);
    unsetenv("XDG_STATE_HOME");
}

TEST_F(ControllerTest, ABetaItemIsOfferedOnlyOnceTheInstallationOptedIntoItsChannel)
{
    const std::string state = (dir_.path() / "channel-state").string();
    ASSERT_EQ(setenv("XDG_STATE_HOME", state.c_str(), 1), 0);
    serve_items("<item><tavrel:version>2.2.1</tavrel:version><tavrel:shortVersionString>2.2 beta"
                "</tavrel:shortVersionString><tavrel:channel>beta</tavrel:channel></item>" +
                item("2.1.7", "2.1"));
    struct Case {
        const char* name;
        const char* plist_channels;  // TavrelChannels; null: none
        const char* record;          // the run-time choice; null: none
        const char* offered;
    };
    const std::vector<Case> cases = {
        {"no channel", nullptr, nullptr, "Sample 2.1 is now available"},
        {"packed with beta", "beta", nullptr, "Sample 2.2 beta is now available"},
        {"packed with others", "nightly, rc", nullptr, "Sample 2.1 is now available"},
        {"opted in at run time", nullptr, "channels=default,beta\n", "Sample 2.2 beta is now available"},
        {"opted out at run time", "beta", "channels=default\n", "Sample 2.1 is now available"},
    };
    const std::filesystem::path record = dir_.path() / "channel-state/tavrel/org.example.sample/channels";
    std::filesystem::create_directories(record.parent_path());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(record);
        if (c.record) {
            dir_.write("channel-state/tavrel/org.example.sample/channels", c.record);
        }
        std::vector<tavrel::test::PlistEntry> extra = {
            {"CFBundleIdentifier", string_value("org.example.sample")}};
        if (c.plist_channels) {
            extra.emplace_back("TavrelChannels", string_value(c.plist_channels));
        }
        recorder_ = kept(new Recorder());
        dialogs.clear();
        sessions_ended = 0;
        TavrelUpdaterController* controller = create("/served.xml", extra);
        finish_automatic_check();
        ASSERT_EQ(dialogs.size(), 1u);
        EXPECT_TRUE(dialogs[0].secondary.starts_with(c.offered)) << dialogs[0].secondary;
        answer(0, later);
        // A check the user asks for sees no other channel either.
        user_check_shows(controller);
        EXPECT_TRUE(dialogs[1].secondary.starts_with(c.offered)) << dialogs[1].secondary;
        answer(1, later);
    }
    unsetenv("XDG_STATE_HOME");
}

TEST_F(ControllerTest, ACriticalUpdateSaysItIsImportantAndCannotBeSkipped)
{
    serve_items("<item><tavrel:version>2.1.7</tavrel:version><tavrel:shortVersionString>2.1"
                "</tavrel:shortVersionString><tavrel:critical/>"
                "<tavrel:rollout start=\"2999-01-01T00:00:00Z\" days=\"7\"/></item>");
    create("/served.xml");
    finish_automatic_check();  // a rollout that has not begun holds back no critical item
    ASSERT_EQ(dialogs.size(), 1u);
    EXPECT_EQ(dialogs[0].primary, "An important update to Sample is available.");
    EXPECT_EQ(dialogs[0].secondary, "Sample 2.1 is now available; you have 2.0. It is marked as "
                                    "important. Would you like to install it now?");
    const std::vector<std::pair<std::string, int>> buttons = {{"_Later", 1}, {"_Install", 2}};
    EXPECT_EQ(dialogs[0].buttons, buttons);
    answer(0, later);
}

TEST_F(ControllerTest, AStagedRolloutHoldsBackAutomaticOffersButNotTheUsersCheck)
{
    const std::string state = (dir_.path() / "rollout-state").string();
    ASSERT_EQ(setenv("XDG_STATE_HOME", state.c_str(), 1), 0);
    const std::vector<tavrel::test::PlistEntry> identifier = {
        {"CFBundleIdentifier", string_value("org.example.sample")}};
    const std::filesystem::path record = dir_.path() / "rollout-state/tavrel/org.example.sample/rollout";
    auto rolled_out = [](const char* start) {
        return std::string("<item><tavrel:version>2.1.7</tavrel:version><tavrel:shortVersionString>2.1"
                           "</tavrel:shortVersionString><tavrel:rollout start=\"") +
               start + "\" days=\"7\"/></item>";
    };
    // Not begun (it starts in the future): the automatic check holds it back, and says so;
    // nothing is drawn for this installation yet, as no share could reach it.
    serve_items(rolled_out("2999-01-01T00:00:00Z"));
    TavrelUpdaterController* controller = create("/served.xml", identifier);
    finish_automatic_check();
    EXPECT_TRUE(dialogs.empty());
    EXPECT_EQ(take_log(), Lines{"Not offered to this installation yet (another channel, or a staged "
                                "rollout that has not reached it): 2.1."});
    user_check_shows(controller);
    EXPECT_TRUE(dialogs[0].secondary.starts_with("Sample 2.1 is now available")) << dialogs[0].secondary;
    answer(0, later);

    EXPECT_FALSE(std::filesystem::exists(record));

    // Half way (started three and a half days ago): the kept number decides.
    const std::string half_way = tavrel::trust::utc_text(std::time(nullptr) - 7 * 86400 / 2);
    serve_items(rolled_out(half_way.c_str()));
    std::filesystem::create_directories(record.parent_path());
    for (const auto& [number, offered] : {std::pair{"100000", true}, std::pair{"900000", false}}) {
        SCOPED_TRACE(number);
        dir_.write("rollout-state/tavrel/org.example.sample/rollout", std::string("number=") + number + "\n");
        dialogs.clear();
        recorder_ = kept(new Recorder());
        create("/served.xml", identifier);
        finish_automatic_check();
        EXPECT_EQ(dialogs.size(), offered ? 1u : 0u);
        if (offered) {
            answer(0, later);
        }
    }
    // Without a record a number is drawn once and kept.
    std::filesystem::remove(record);
    recorder_ = kept(new Recorder());
    create("/served.xml", identifier);
    finish_automatic_check();
    std::ifstream kept_number(record);
    const std::string number(std::istreambuf_iterator<char>(kept_number), {});
    // Checked by hand: GCC 12 warns -Wmaybe-uninitialized inside std::regex in the sanitizer build.
    const bool six_digits = number.size() == 14 && number.starts_with("number=") && number.ends_with('\n') &&
                            number.find_first_not_of("0123456789", 7) == 13;
    EXPECT_TRUE(six_digits) << number;
    for (auto& dialog : dialogs) {
        if (dialog.answered) {
            answer(&dialog - dialogs.data(), later);
        }
    }
    unsetenv("XDG_STATE_HOME");
}

TEST_F(ControllerTest, TheOfferShowsTheNotesOfTheUsersLanguage)
{
    serve_items("<item><tavrel:version>2.1.7</tavrel:version><tavrel:shortVersionString>2.1"
                "</tavrel:shortVersionString><tavrel:releaseNotes>Faster.</tavrel:releaseNotes>"
                "<tavrel:releaseNotes xml:lang=\"de\">Schneller.</tavrel:releaseNotes></item>");
    for (const auto& [locale, notes] : {std::pair{"de_DE.UTF-8", "Schneller."}, std::pair{"fr_FR.UTF-8", "Faster."}}) {
        SCOPED_TRACE(locale);
        ASSERT_EQ(setenv("LC_ALL", locale, 1), 0);
        recorder_ = kept(new Recorder());
        dialogs.clear();
        create("/served.xml");
        finish_automatic_check();
        ASSERT_EQ(dialogs.size(), 1u);
        EXPECT_EQ(dialogs[0].details, notes);
        answer(0, later);
    }
    unsetenv("LC_ALL");
}

int forced_quits = 0;  // test thread only
void record_forced_quit()
{
    ++forced_quits;
}

TEST_F(ControllerTest, AForcedOfferIsInstallOrQuitAndEveryOtherEndLetsTheApplicationStart)
{
    struct Case {
        const char* name;
        bool shows_dialogs;
        int response;  // the answer to the offer
        bool quits;
    };
    const std::vector<Case> cases = {{"Quit", true, 3, true},
                                     {"window closed", true, TAVREL_DIALOG_CLOSED, true},
                                     {"Install without a key", true, install, false},
                                     {"nothing can be shown", false, 0, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        recorder_ = kept(new Recorder());
        sessions_ended = 0;
        forced_quits = 0;
        dialogs.clear();
        can_show_dialogs = c.shows_dialogs;
        const std::string path = plist("/newer.xml", {{"TavrelFirstCheckDelay", "<integer>3600</integer>"}});
        TavrelUpdateHost host = tavrel::test::fake_host(path.c_str());
        host.may_ask_on_terminal = 1;
        host.quit_before_application = record_forced_quit;
        TavrelUpdaterController* controller = start(host);
        tavrel_updater_controller_check_for_updates(controller, nullptr);
        if (!c.shows_dialogs) {
            ASSERT_TRUE(drain_until([] { return sessions_ended == 1; }));
            EXPECT_EQ(forced_quits, 0);
            continue;
        }
        ASSERT_TRUE(drain_until([] { return dialogs.size() == 1; }));
        EXPECT_EQ(dialogs[0].secondary, "Sample 2.1 is now available; you have 2.0. It is needed "
                                        "before Sample starts. Would you like to install it now?");
        const std::vector<std::pair<std::string, int>> buttons = {{"_Quit", 3}, {"_Install", 2}};
        EXPECT_EQ(dialogs[0].buttons, buttons);
        take_log();
        answer(0, c.response);
        EXPECT_EQ(forced_quits, c.quits ? 1 : 0);
        if (c.quits) {
            EXPECT_EQ(take_log(), Lines{"Quit was chosen in the offer of Sample 2.1, which is needed "
                                        "before it starts; the application does not start."});
        } else {
            // Install on a copy without a key says why; closing that notice ends the session,
            // and the host then starts the application.
            ASSERT_EQ(dialogs.size(), 2u);
            answer(1, 0);
            EXPECT_EQ(sessions_ended, 1);
        }
    }
    can_show_dialogs = true;
}

TEST(UpdateLibrary, ComparesVersionsThroughItsCInterface)
{
    EXPECT_EQ(tavrel_update_compare_versions("1.0", "1.0b1"), 1);
    EXPECT_EQ(tavrel_update_compare_versions("9.1", "9.1.0"), 0);
    EXPECT_EQ(tavrel_update_compare_versions("2.0.3", "2.1.7"), -1);
    EXPECT_EQ(tavrel_update_compare_versions(nullptr, ""), 0);
    EXPECT_EQ(tavrel_update_compare_versions(nullptr, "1"), -1);
    EXPECT_EQ(tavrel_update_compare_versions("1", nullptr), 1);
}

TEST(UpdateLibrary, ExportsOnlyItsCInterface)
{
    void* library = dlopen(TAVREL_UPDATE_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    for (const char* name : {"tavrel_update_interface_version", "tavrel_updater_controller_start",
                             "tavrel_updater_controller_check_for_updates",
                             "tavrel_update_compare_versions"}) {
        EXPECT_NE(dlsym(library, name), nullptr) << name;
    }
    using Version = int (*)();
    EXPECT_EQ(reinterpret_cast<Version>(dlsym(library, "tavrel_update_interface_version"))(),
              TAVREL_UPDATE_INTERFACE_VERSION);
    // The first version's entry point is gone, so a host of that version finds no framework.
    EXPECT_EQ(dlsym(library, "tavrel_updater_controller_create"), nullptr);
    EXPECT_EQ(dlsym(library, "_ZN6tavrel6update16compare_versionsESt17basic_string_viewIcSt11char_traitsIcEES4_"),
              nullptr);
}

std::string command_output(const std::string& command)
{
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    std::string output;
    if (!pipe)
        return output;
    char buffer[4096];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe.get())) {
        output.append(buffer, n);
    }
    return output;
}

// Libraries that only an install needs: libarchive, and the libxml2 and ICU it brings along.
const char* const install_only_libraries[] = {"libarchive", "libxml2", "libicu"};

// A start of the application loads the library; libarchive waits for the first install.
TEST(UpdateLibrary, NeedsNoArchiveLibraryToLoad)
{
    std::string needed;
    const std::string dynamic = command_output(std::string("readelf -d --wide '") + TAVREL_UPDATE_LIBRARY + "'");
    for (std::size_t start = 0; start < dynamic.size();) {
        const std::size_t end = std::min(dynamic.find('\n', start), dynamic.size());
        const std::string line = dynamic.substr(start, end - start);
        if (line.find("(NEEDED)") != std::string::npos)
            needed += line + "\n";
        start = end + 1;
    }
    ASSERT_NE(needed.find("[libc.so.6]"), std::string::npos) << "readelf read nothing:\n" << dynamic;
    for (const char* library : install_only_libraries) {
        EXPECT_EQ(needed.find(library), std::string::npos) << needed;
    }

    void* library = dlopen(TAVREL_UPDATE_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    std::string loaded;
    dl_iterate_phdr(
        [](dl_phdr_info* info, std::size_t, void* names) {
            *static_cast<std::string*>(names) += std::string(info->dlpi_name) + "\n";
            return 0;
        },
        &loaded);
    ASSERT_NE(loaded.find("libtavrel-update.so"), std::string::npos) << loaded;
    for (const char* name : install_only_libraries) {
        EXPECT_EQ(loaded.find(name), std::string::npos) << loaded;
    }
}

// The launcher opens the library with lazy binding, so that a start does not look up the
// functions that only a check or an install calls. That cannot fail later, in the middle of a
// check: every function bound at its first call is the C library's, under a symbol version
// whose presence the loader checks when it opens the library (or a weak reference that is
// never called).
TEST(UpdateLibrary, BindsOnlyVersionedFunctionsAtTheirFirstCall)
{
    if (const char* sanitizer = std::getenv("TAVREL_SANITIZE"); sanitizer && *sanitizer)
        GTEST_SKIP() << "a sanitizer build calls its runtime's functions, which carry no version";
    const std::string relocations =
        command_output(std::string("readelf --relocs --wide '") + TAVREL_UPDATE_LIBRARY + "'");
    const std::string weak = command_output(std::string("nm -D --undefined-only '") + TAVREL_UPDATE_LIBRARY + "'");
    std::size_t bound_late = 0;
    for (std::size_t start = 0; start < relocations.size();) {
        const std::size_t end = std::min(relocations.find('\n', start), relocations.size());
        const std::string line = relocations.substr(start, end - start);
        start = end + 1;
        if (line.find("R_X86_64_JUMP_SLOT") == std::string::npos)
            continue;
        ++bound_late;
        std::istringstream fields(line);
        std::string offset, info, type, value, symbol;
        fields >> offset >> info >> type >> value >> symbol;
        if (symbol.find("@GLIBC_") != std::string::npos)
            continue;
        EXPECT_NE(weak.find(" w " + symbol + "\n"), std::string::npos)
            << symbol << " is bound at its first call without a symbol version";
    }
    EXPECT_GT(bound_late, 0u) << relocations;
}

// What the library needs besides the C library is inside it (the XML and signature libraries,
// the C++ runtime), so opening it maps no other library; libplist waits for a binary Info.plist.
TEST(UpdateLibrary, NeedsNothingButTheCLibrary)
{
    if (const char* sanitizer = std::getenv("TAVREL_SANITIZE"); sanitizer && *sanitizer)
        GTEST_SKIP() << "a sanitizer build links the shared C++ runtime, as its own runtime expects";
    const std::string dynamic = command_output(std::string("readelf -d --wide '") + TAVREL_UPDATE_LIBRARY + "'");
    std::vector<std::string> needed;
    for (std::size_t at = dynamic.find("Shared library: ["); at != std::string::npos;
         at = dynamic.find("Shared library: [", at + 1)) {
        const std::size_t name = at + std::string("Shared library: [").size();
        needed.push_back(dynamic.substr(name, dynamic.find(']', name) - name));
    }
    EXPECT_EQ(needed, (std::vector<std::string>{"libm.so.6", "libc.so.6", "ld-linux-x86-64.so.2"}));
}

// The process has one of each platform service: the library defines none of its own, not even
// as a local symbol, and uses the host's.
TEST(UpdateLibrary, DefinesNoPlatformService)
{
    const std::string command = std::string("nm -C --defined-only '") + TAVREL_UPDATE_LIBRARY + "'";
    std::unique_ptr<FILE, int (*)(FILE*)> nm(popen(command.c_str(), "r"), pclose);
    ASSERT_NE(nm, nullptr);
    std::string symbols;
    char buffer[4096];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, nm.get())) {
        symbols.append(buffer, n);
    }
    ASSERT_NE(symbols.find("tavrel_updater_controller_start"), std::string::npos) << "nm read nothing";
    for (const char* service :
         {"tavrel::platform::run_loop", "tavrel::platform::main_queue", "tavrel::platform::main_run_loop",
          "tavrel::platform::notification_center", "tavrel::platform::gtk", "tavrel::platform::dialog",
          "tavrel::platform::url_session", "tavrel::platform::log_", "tavrel::platform::application",
          "curl_", "openlog", "syslog"}) {
        EXPECT_EQ(symbols.find(service), std::string::npos) << service;
    }
}

}  // namespace
