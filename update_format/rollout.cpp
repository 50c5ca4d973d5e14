// The rules of channels, staged rollouts and critical items (see rollout.h).
#include "update_format/rollout.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "install/channels.h"
#include "update_format/trust.h"

namespace tavrel::update {

using install::default_channel;

std::optional<Rollout> rollout_of(const AppcastItem& item, bool* unreadable)
{
    // Both an absent and an unreadable rollout return none; this flag is what lets item_visible
    // tell them apart.
    if (unreadable)
        *unreadable = false;
    if (!item.has_rollout)
        return std::nullopt;
    Rollout rollout;
    const std::optional<std::time_t> start = trust::parse_utc_text(item.rollout_start);
    char* end = nullptr;
    const double days = std::strtod(item.rollout_days.c_str(), &end);
    // The whole text must be a number: "7 days" stops strtod at the blank and is refused. strtod
    // also accepts "inf" and "nan", hence isfinite.
    const bool days_read = !item.rollout_days.empty() && end != nullptr && *end == '\0' &&
                           std::isfinite(days) && days >= 0 && days <= 3650;
    std::optional<std::time_t> paused;
    if (!item.rollout_paused.empty())
        paused = trust::parse_utc_text(item.rollout_paused);
    // An unreadable pause spoils the whole mark, because ignoring it would let a paused rollout go
    // on.
    if (!start || !days_read || (!item.rollout_paused.empty() && !paused)) {
        if (unreadable)
            *unreadable = true;
        return std::nullopt;
    }
    rollout.start = *start;
    rollout.days = days;
    rollout.paused = paused;
    return rollout;
}

double rollout_share(const Rollout& rollout, std::time_t now)
{
    // A pause set in the future has no effect until then. Five days into a ten-day rollout the
    // share is 432000 / 864000 = 0.5.
    const std::time_t at = rollout.paused ? std::min(*rollout.paused, now) : now;
    if (at <= rollout.start)
        return 0.0;
    // Zero days means everyone right after the start, and must not reach the division.
    if (rollout.days <= 0)
        return 1.0;
    return std::clamp(static_cast<double>(at - rollout.start) / (rollout.days * 86400.0), 0.0, 1.0);
}

std::time_t rollout_clock(std::time_t user_clock, std::optional<std::time_t> feed_signed)
{
    if (!feed_signed)
        return user_clock;
    return std::clamp(user_clock, *feed_signed, *feed_signed + rollout_clock_lead_seconds);
}

bool item_visible(const AppcastItem& item, const ItemChoice& choice)
{
    // The channel is judged first, so neither a user's check nor a critical mark reveals an item
    // of a channel not opted into.
    if (!item.channel.empty() && item.channel != default_channel &&
        std::find(choice.channels.begin(), choice.channels.end(), item.channel) == choice.channels.end())
        return false;
    if (choice.user_check || item.critical)
        return true;
    bool unreadable = false;
    const std::optional<Rollout> rollout = rollout_of(item, &unreadable);
    if (unreadable)
        return false;
    if (!rollout)
        return true;
    // The installation's number is asked for only where the share leaves the answer open.
    const double share = rollout_share(*rollout, choice.now);
    // The comparison is strict: at share 0.5, number 0.49 sees the item and 0.5 does not yet. A
    // full share skips it, so number 1.0 is reached too.
    return share >= 1.0 || (share > 0.0 && choice.installation_number() < share);
}

}  // namespace tavrel::update
