// Fuzz target: the appcast feed parse and the choice of the update to offer. A document is a
// feed or gives an error text; every item of a feed has a trimmed version; the offered item is
// newer than the current version, no item is newer than it, and it is the first of its equals.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tests/fuzz/fuzz_check.h"
#include "update_format/appcast.h"
#include "update_format/version_compare.h"

namespace {

using tavrel::fuzz::check;
using tavrel::update::Appcast;
using tavrel::update::AppcastItem;
using tavrel::update::compare_versions;

// The offer is checked against this many current versions taken from the feed's own items,
// which keeps a run linear in the size of the feed.
constexpr std::size_t max_current_versions = 4;

bool is_trimmed(const std::string& text)
{
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    return text.empty() || (!blank(text.front()) && !blank(text.back()));
}

bool starts_with(const std::string& text, std::string_view prefix)
{
    return text.compare(0, prefix.size(), prefix) == 0;
}

void check_offer(const Appcast& appcast, const std::string& current)
{
    const AppcastItem* offer = tavrel::update::newest_item_newer_than(appcast, current);
    const std::vector<AppcastItem>& items = appcast.items;
    if (offer == nullptr) {
        check(std::none_of(items.begin(), items.end(),
                           [&](const AppcastItem& item) {
                               return compare_versions(item.version, current) > 0;
                           }),
              "no offer only when no item is newer");
        return;
    }
    check(offer >= items.data() && offer < items.data() + items.size(), "the offer is an item");
    check(compare_versions(offer->version, current) > 0, "the offer is newer");
    for (const AppcastItem& item : items) {
        const int order = compare_versions(item.version, offer->version);
        check(order <= 0, "no item is newer than the offer");
        if (&item < offer && compare_versions(item.version, current) > 0)
            check(order < 0, "the offer is the first of its equals");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const tavrel::update::AppcastParse parse =
        tavrel::update::parse_appcast(tavrel::fuzz::as_text(data, size));
    if (!parse.appcast) {
        check(starts_with(parse.error, "The update feed "), "a document that is no feed says why");
        return 0;
    }
    check(parse.error.empty(), "a feed has no error");
    const Appcast& appcast = *parse.appcast;
    check(is_trimmed(appcast.title), "the title is trimmed");
    for (const AppcastItem& item : appcast.items) {
        check(!item.version.empty() && is_trimmed(item.version), "an item has a trimmed version");
        check(!item.short_version.empty() && is_trimmed(item.short_version),
              "an item has a trimmed short version");
        check(is_trimmed(item.title) && is_trimmed(item.release_notes), "texts are trimmed");
    }
    for (const std::string& warning : appcast.warnings)
        check(starts_with(warning, "An item of the update feed has no version and is ignored"),
              "a warning names an ignored item");

    std::vector<std::string> currents = {"", "0", "9.1"};
    for (std::size_t i = 0; i < appcast.items.size() && i < max_current_versions; ++i)
        currents.push_back(appcast.items[i].version);
    for (const std::string& current : currents)
        check_offer(appcast, current);
    return 0;
}
