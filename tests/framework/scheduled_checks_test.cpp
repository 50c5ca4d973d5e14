// The scheduler of automatic checks in libtavrel-update.so: the first automatic check runs when
// the first-check delay of the Info.plist has passed, each later one when the interval has, and
// each is reported to the delegate.
// A process of its own, because its controller keeps checking until the process ends.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <thread>

#include "update_format/keys.h"
#include "update_format/trust.h"

#include "tavrel/update.h"
#include "tests/framework/fake_host.h"
#include "tests/framework/local_server.h"
#include "tests/framework/test_files.h"
#include "tests/support/loaded_libraries.h"

namespace {

using namespace tavrel::test;

const char* const newer_feed =
    "<?xml version=\"1.0\"?><rss version=\"2.0\" "
    "xmlns:tavrel=\"https://quenmar.dev/tavrel/appcast\"><channel>"
    "<item><tavrel:version>2.0</tavrel:version></item></channel></rss>";

// Starts a controller for version 1.0 of an application whose Info.plist (written into `dir`)
// names `feed_url`, with the check interval and first-check delay given as plist values; the
// delegate's reports go to the recorder returned. The controller copies its host and delegate.
Recorder* start_checks(TempDir& dir, const std::string& feed_url, const char* interval,
                       const char* first_delay)
{
    const std::string plist = dir.write(
        "Info.plist", plist_xml({{"CFBundleVersion", string_value("1.0")},
                                 {"TavrelFeedURL", string_value(feed_url)},
                                 {"TavrelCheckInterval", interval},
                                 {"TavrelFirstCheckDelay", first_delay}}));
    Recorder* recorder = kept(new Recorder());
    TavrelUpdateHost host = fake_host(plist.c_str());
    host.check_session_ended = nullptr;
    const TavrelUpdaterDelegate delegate{recorder, record_appcast, record_delay};
    kept(tavrel_updater_controller_start(&host, &delegate));
    return recorder;
}

TEST(ScheduledChecks, RunAgainAfterTheInterval)
{
    main_thread = std::this_thread::get_id();
    // Declared before the server, so that they outlive its thread.
    std::mutex requests_mutex;
    int requests = 0;
    LocalServer local;
    local.server().Get("/appcast.xml", [&](const httplib::Request&, httplib::Response& response) {
        std::lock_guard lock(requests_mutex);
        ++requests;
        response.set_content("<rss version=\"2.0\"><channel/></rss>", "application/rss+xml");
    });
    local.start();
    TempDir dir;
    Recorder* recorder = start_checks(dir, local.url("/appcast.xml"), "<real>0.05</real>",
                                      "<real>0.02</real>");

    // The first delay, then the interval after each of three checks.
    ASSERT_TRUE(drain_until([&] { return recorder->delays.size() == 4; }));
    EXPECT_EQ(recorder->appcasts, 3);
    EXPECT_DOUBLE_EQ(recorder->delays[0], 0.02);
    for (std::size_t i = 1; i < recorder->delays.size(); ++i) {
        EXPECT_DOUBLE_EQ(recorder->delays[i], 0.05);
    }
    EXPECT_FALSE(recorder->off_main_thread);
    std::lock_guard lock(requests_mutex);
    EXPECT_GE(requests, 3);
}

// An XML Info.plist is read without libplist: a machine without it schedules its checks, and a
// start maps no libplist (the process links none, and the library loads it for binary files only).
TEST(ScheduledChecks, AreScheduledWithoutLibplist)
{
    main_thread = std::this_thread::get_id();
    ASSERT_EQ(loaded_libraries().find("libplist"), std::string::npos) << loaded_libraries();
    TempDir dir;
    Recorder* recorder = start_checks(dir, "http://127.0.0.1:9/appcast.xml", "<integer>3600</integer>",
                                      "<real>3600.5</real>");
    ASSERT_TRUE(drain_until([&] { return recorder->delays.size() == 1; }));
    EXPECT_DOUBLE_EQ(recorder->delays[0], 3600.5);
    const std::string loaded = loaded_libraries();
    EXPECT_NE(loaded.find("libtavrel-update.so"), std::string::npos) << loaded;
    EXPECT_EQ(loaded.find("libplist"), std::string::npos) << loaded;
}

// Checks go on while an automatic offer waits for its answer, but open no other offer: a user
// away for a while finds one offer, not one per interval. Once answered, the next check offers
// again.
TEST(ScheduledChecks, OpenNoSecondOfferWhileOneIsUnanswered)
{
    main_thread = std::this_thread::get_id();
    LocalServer local;
    local.server().Get("/newer.xml", [](const httplib::Request&, httplib::Response& response) {
        response.set_content(newer_feed, "application/rss+xml");
    });
    local.start();
    TempDir dir;
    Recorder* recorder = start_checks(dir, local.url("/newer.xml"), "<real>0.02</real>",
                                      "<integer>0</integer>");

    ASSERT_TRUE(drain_until([&] { return recorder->delays.size() == 4; }));
    ASSERT_EQ(dialogs.size(), 1u);
    EXPECT_EQ(dialogs[0].primary, "A new version of the application is available.");
    answer(0, 1);  // Later
    ASSERT_TRUE(drain_until([&] { return dialogs.size() == 2; }));
    const std::size_t checks = recorder->delays.size();
    ASSERT_TRUE(drain_until([&] { return recorder->delays.size() == checks + 3; }));
    EXPECT_EQ(dialogs.size(), 2u);
}

// Two offers can be open at once: an automatic one, and the one of a check the user asked for
// meanwhile. Once Install was chosen in one, Install in the other starts no second install of
// the same bundle beside the first.
TEST(ScheduledChecks, InstallInAStaleOfferStartsNoSecondInstall)
{
    main_thread = std::this_thread::get_id();
    dialogs.clear();  // those of the tests before, when they share this process
    sessions_ended = 0;
    TempDir dir;
    ASSERT_EQ(setenv("XDG_STATE_HOME", (dir.path() / "state").c_str(), 1), 0);
    ASSERT_EQ(setenv("XDG_CACHE_HOME", (dir.path() / "cache").c_str(), 1), 0);
    tavrel::trust::SecretKey key;
    ASSERT_TRUE(tavrel::trust::generate_secret_key(key));
    LocalServer local;
    const std::string body =
        "<?xml version=\"1.0\"?><rss version=\"2.0\" "
        "xmlns:tavrel=\"https://quenmar.dev/tavrel/appcast\"><channel>"
        "<tavrel:bundleIdentifier>org.example.sample</tavrel:bundleIdentifier>"
        "<tavrel:sequence>1</tavrel:sequence><tavrel:expires>" +
        tavrel::trust::utc_text(std::time(nullptr) + 86400) +
        "</tavrel:expires><item><tavrel:version>2.0</tavrel:version><enclosure url=\"" +
        local.url("/Sample.tar.gz") + "\" length=\"3\"/></item></channel></rss>\n";
    const std::string feed = body + tavrel::trust::feed_signature_line(
                                        tavrel::trust::sign(key, tavrel::trust::bytes_of(body)));
    local.server().Get("/signed.xml", [feed](const httplib::Request&, httplib::Response& response) {
        response.set_content(feed, "application/rss+xml");
    });
    local.start();
    std::filesystem::create_directories(dir.path() / "Sample.app" / "Contents");
    const std::string plist = dir.write(
        "Sample.app/Contents/Info.plist",
        plist_xml({{"CFBundleIdentifier", string_value("org.example.sample")},
                   {"CFBundleVersion", string_value("1.0")},
                   {"TavrelFeedURL", string_value(local.url("/signed.xml"))},
                   {"TavrelPublicKey",
                    string_value(tavrel::trust::base64_text(key.public_key()))},
                   {"TavrelCheckInterval", "<integer>3600</integer>"},
                   {"TavrelFirstCheckDelay", "<integer>0</integer>"}}));
    Recorder* recorder = kept(new Recorder());
    TavrelUpdateHost host = fake_host(plist.c_str());
    const TavrelUpdaterDelegate delegate{recorder, record_appcast, record_delay};
    TavrelUpdaterController* controller = kept(tavrel_updater_controller_start(&host, &delegate));

    constexpr int install = 2;
    ASSERT_TRUE(drain_until([&] { return dialogs.size() == 1; }));  // the automatic offer
    ASSERT_EQ(dialogs[0].buttons.size(), 3u) << dialogs[0].secondary;  // Skip, Later, Install
    tavrel_updater_controller_check_for_updates(controller, nullptr);
    ASSERT_TRUE(drain_until([&] { return dialogs.size() == 2; }));  // the user's offer
    answer(1, install);
    ASSERT_EQ(dialogs.size(), 3u);
    EXPECT_EQ(dialogs[2].kind, TAVREL_DIALOG_PROGRESS);
    answer(0, install);
    EXPECT_EQ(dialogs.size(), 3u) << "a second install started";

    // The one install fails (the archive is not there), says so, and ends the user's session.
    ASSERT_TRUE(drain_until([&] { return dialogs.size() == 4; }));
    EXPECT_EQ(dialogs[3].kind, TAVREL_DIALOG_ERROR) << dialogs[3].secondary;
    answer(3, 0);
    EXPECT_EQ(sessions_ended, 1);
}

}  // namespace
