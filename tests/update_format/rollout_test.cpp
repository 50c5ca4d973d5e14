// Which items an installation sees: the staged rollout's share over time, judged by the signed
// feed's clock rather than the user's alone, critical items, channels, and the marks as the
// feed's parse reads them.
#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <vector>

#include "update_format/appcast.h"
#include "update_format/rollout.h"
#include "update_format/trust.h"

namespace {

using tavrel::update::AppcastItem;
using tavrel::update::ItemChoice;
using tavrel::update::item_visible;
using tavrel::update::rollout_clock;

constexpr std::time_t day = 86400;
constexpr std::time_t published = 1800000000;  // 2027-01-15T08:00:00Z

AppcastItem rolled_out(double days, const std::string& paused = "")
{
    AppcastItem item;
    item.version = "2.1.7";
    item.has_rollout = true;
    item.rollout_start = tavrel::trust::utc_text(published);
    item.rollout_days = std::to_string(days);
    item.rollout_paused = paused;
    return item;
}

// Whether an automatic check of installation `number` sees a 10-day rollout, with the feed
// signed at `signed_at` and the user's clock at `user_clock`.
bool offered(double number, std::time_t signed_at, std::time_t user_clock,
             const AppcastItem& item = rolled_out(10))
{
    ItemChoice choice;
    choice.installation_number = [number] { return number; };
    choice.now = rollout_clock(user_clock, signed_at);
    return item_visible(item, choice);
}

TEST(Rollout, ShareGrowsWithTheFeedsClockAndAWrongUserClockNeitherHidesNorRushes)
{
    struct Case {
        double number;        // the installation's number
        double signed_days;   // days from publication to the feed's signing
        double clock_days;    // the user's clock, in days from publication
        bool offered;
    };
    const std::vector<Case> cases = {
        {0.05, 0, 0, false},     // at publication nobody
        {0.05, 1, 1, true},      // a day in: 10 %, the first tenth
        {0.15, 1, 1, false},
        {0.15, 2, 2, true},
        {0.49, 5, 5, true},      // half way: 50 %
        {0.51, 5, 5, false},
        {0.99, 10, 10, true},    // done: everyone
        {0.99, 30, 30, true},
        // The user's clock is years behind: the feed's signing time counts.
        {0.45, 5, -1000, true},
        // The user's clock is far ahead: at most a day past the signing counts.
        {0.15, 1, 400, true},    // 2 days: 20 %
        {0.25, 1, 400, false},
        {0.99, 0, 9, false},     // a feed signed at publication never rushes to 100 %
        // A clock between signing and a day later is used as it is.
        {0.15, 1, 1.6, true},
        {0.17, 1, 1.6, false},
    };
    for (const Case& c : cases) {
        const auto at = [](double days) { return published + static_cast<std::time_t>(days * day); };
        EXPECT_EQ(offered(c.number, at(c.signed_days), at(c.clock_days)), c.offered)
            << "number " << c.number << ", signed on day " << c.signed_days << ", user clock on day "
            << c.clock_days;
    }
}

TEST(Rollout, APauseHoldsTheShareAndTheUsersCheckAndCriticalItemsSeeItAtOnce)
{
    const std::string paused = tavrel::trust::utc_text(published + 3 * day);  // at 30 %
    EXPECT_TRUE(offered(0.25, published + 8 * day, published + 8 * day, rolled_out(10, paused)));
    EXPECT_FALSE(offered(0.35, published + 8 * day, published + 8 * day, rolled_out(10, paused)));

    ItemChoice user;
    user.user_check = true;
    user.installation_number = [] { return 0.99; };
    user.now = published;
    EXPECT_TRUE(item_visible(rolled_out(10), user));

    AppcastItem critical = rolled_out(10);
    critical.critical = true;
    EXPECT_TRUE(offered(0.99, published, published, critical));

    // A mark that cannot be read holds the item back rather than rush it out.
    AppcastItem unreadable = rolled_out(10);
    unreadable.rollout_start = "yesterday";
    EXPECT_FALSE(offered(0.0, published + 30 * day, published + 30 * day, unreadable));
    EXPECT_TRUE(item_visible(unreadable, user));
}

TEST(Channels, AnItemOfAChannelIsSeenOnlyByInstallationsThatOptedIn)
{
    struct Case {
        const char* item_channel;
        std::vector<std::string> opted_in;
        bool seen;
    };
    const std::vector<Case> cases = {
        {"", {}, true},
        {"default", {}, true},
        {"beta", {}, false},
        {"beta", {"beta"}, true},
        {"beta", {"nightly"}, false},
        {"nightly", {"beta", "nightly"}, true},
    };
    for (const Case& c : cases) {
        AppcastItem item;
        item.version = "2.1.7";
        item.channel = c.item_channel;
        ItemChoice choice;
        choice.channels = c.opted_in;
        for (const bool user_check : {false, true}) {
            choice.user_check = user_check;
            EXPECT_EQ(item_visible(item, choice), c.seen) << c.item_channel << " user " << user_check;
        }
    }
}

TEST(Marks, TheFeedsParseReadsChannelCriticalAndRollout)
{
    const auto parsed = tavrel::update::parse_appcast(
        "<rss xmlns:t=\"https://quenmar.dev/tavrel/appcast\"><channel>"
        "<t:signed>2027-01-16T08:00:00Z</t:signed>"
        "<item><t:version>3</t:version><t:channel> beta </t:channel><t:critical/>"
        "<t:rollout start=\"2027-01-15T08:00:00Z\" days=\"7\" paused=\"2027-01-16T08:00:00Z\"/></item>"
        "<item><t:version>2</t:version></item></channel></rss>");
    ASSERT_TRUE(parsed.appcast) << parsed.error;
    EXPECT_EQ(parsed.appcast->signed_at, "2027-01-16T08:00:00Z");
    const AppcastItem& marked = parsed.appcast->items[0];
    EXPECT_EQ(marked.channel, "beta");
    EXPECT_TRUE(marked.critical);
    const auto rollout = tavrel::update::rollout_of(marked);
    ASSERT_TRUE(rollout);
    EXPECT_EQ(rollout->start, published);
    EXPECT_DOUBLE_EQ(rollout->days, 7);
    ASSERT_TRUE(rollout->paused);
    EXPECT_EQ(*rollout->paused, published + day);
    const AppcastItem& plain = parsed.appcast->items[1];
    EXPECT_EQ(plain.channel, "");
    EXPECT_FALSE(plain.critical);
    EXPECT_FALSE(plain.has_rollout);
}

}  // namespace
