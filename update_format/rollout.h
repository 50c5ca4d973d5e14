// Which published items an installation sees: channels, staged rollouts and critical updates.
// The marks stand in the feed's items (appcast.h) and are covered by its signature; the
// publisher writes them (publish --channel, --rollout-days, --critical, and the rollout command)
// and the update framework applies them. Pure rules, no I/O.
#pragma once

#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "update_format/appcast.h"

namespace tavrel::update {

// A staged rollout: from `start` the item reaches a growing share of installations, all of them
// after `days`; while `paused` is set the share stays where it was at that time.
struct Rollout {
    std::time_t start = 0;
    double days = 0;
    std::optional<std::time_t> paused;
};

// The item's rollout; none when it has none or its mark cannot be read (`unreadable` is then
// set, and the item is held back from automatic checks rather than rushed out).
std::optional<Rollout> rollout_of(const AppcastItem& item, bool* unreadable = nullptr);

// The share of installations, 0 to 1, that see the item at time `now`.
double rollout_share(const Rollout& rollout, std::time_t now);

// The time a rollout is judged by. The user's clock counts only within what the signed feed
// vouches for: never before the feed was signed (a clock that is behind hides nothing that the
// publisher had rolled out when signing), and at most a day after (a clock that is ahead does
// not rush a rollout; re-signing the feed, as renew or rollout do, moves it on).
std::time_t rollout_clock(std::time_t user_clock, std::optional<std::time_t> feed_signed);
inline constexpr std::time_t rollout_clock_lead_seconds = 86400;

// The inputs of the choice of the item to offer.
struct ItemChoice {
    std::vector<std::string> channels;  // opted into, besides the default channel
    bool user_check = false;            // a check the user asked for sees rollouts at once
    // This installation's stable number, 0 to 1; asked for only when an automatic check meets
    // an item whose rollout decides (so that nothing is drawn or stored otherwise).
    std::function<double()> installation_number = [] { return 0.0; };
    std::time_t now = 0;                // rollout_clock's answer
};

// Whether the installation sees the item: its channel is the default one or one opted into,
// ("default" names it too), and, for an automatic check, the item is critical, has no rollout, or the rollout's share has
// passed the installation's number.
bool item_visible(const AppcastItem& item, const ItemChoice& choice);

}  // namespace tavrel::update
