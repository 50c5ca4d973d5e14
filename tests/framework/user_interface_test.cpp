// The updater's texts as the user reads them: versions with their revision where the short
// versions alone would read the same, and the offer's wording and buttons for each kind of
// offer, through a host whose dialogs are records.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "framework/src/user_interface.h"

namespace {

struct Shown {
    std::string primary;
    std::string secondary;
    std::vector<std::pair<std::string, int>> buttons;
    int default_response = 0;
    void (*answered)(void* context, int response) = nullptr;
    void* context = nullptr;
};
std::vector<Shown> shown;  // what the host below was asked to open

TavrelDialog* record_dialog(const TavrelDialogSpec* spec)
{
    Shown dialog{spec->primary, spec->secondary ? spec->secondary : "", {}, spec->default_response,
                 spec->answered, spec->context};
    for (std::size_t i = 0; i < spec->button_count; ++i)
        dialog.buttons.emplace_back(spec->buttons[i].label, spec->buttons[i].response);
    shown.push_back(std::move(dialog));
    return reinterpret_cast<TavrelDialog*>(shown.size());
}

// Answers every dialog the host was asked to open, as a user would in the end: the framework
// lets go of what it keeps for each open dialog only once that dialog is answered.
void answer_all(int response)
{
    for (const Shown& dialog : shown)
        if (dialog.answered)
            dialog.answered(dialog.context, response);
    shown.clear();
}

TEST(UpdateOffer, AReadyOfferSaysSoAndOffersToInstallWhenTheApplicationQuits)
{
    using Buttons = std::vector<std::pair<std::string, int>>;
    struct Case {
        const char* name;
        bool ready, critical, forced;
        const char* primary;
        const char* secondary;
        Buttons buttons;
    };
    const std::vector<Case> cases = {
        {"available", false, false, false, "A new version of Sample is available.",
         "Sample 2.1 is now available; you have 2.0. Would you like to install it now?",
         {{"_Skip This Version", 4}, {"_Later", 1}, {"_Install", 2}}},
        {"ready", true, false, false, "A new version of Sample is ready to install.",
         "Sample 2.1 is ready to install; you have 2.0. Would you like to install it now?",
         {{"_Skip This Version", 4}, {"_Later", 1}, {"Install _when I quit", 5}, {"_Install", 2}}},
        {"ready and important", true, true, false, "An important update to Sample is available.",
         "Sample 2.1 is ready to install; you have 2.0. It is marked as important. Would you like "
         "to install it now?",
         {{"_Later", 1}, {"Install _when I quit", 5}, {"_Install", 2}}},
        // Before the application starts there is no quitting it later.
        {"ready on the forced path", true, false, true, "A new version of Sample is ready to install.",
         "Sample 2.1 is ready to install; you have 2.0. It is needed before Sample starts. Would "
         "you like to install it now?",
         {{"_Quit", 3}, {"_Install", 2}}},
    };
    tavrel::update::Host host;
    host.services.dialog_open = record_dialog;
    for (const Case& c : cases) {
        shown.clear();
        tavrel::update::UpdateOffer offer;
        offer.app_name = "Sample";
        offer.current_version = "2.0";
        offer.new_version = "2.1";
        offer.ready = c.ready;
        offer.critical = c.critical;
        offer.forced = c.forced;
        tavrel::update::show_update_offer(host, offer, [](tavrel::update::OfferChoice) {});
        ASSERT_EQ(shown.size(), 1u) << c.name;
        EXPECT_EQ(shown[0].primary, c.primary) << c.name;
        EXPECT_EQ(shown[0].secondary, c.secondary) << c.name;
        EXPECT_EQ(shown[0].buttons, c.buttons) << c.name;
        EXPECT_EQ(shown[0].default_response, 2) << c.name;  // Enter installs now
        answer_all(1);
    }
    // A copy the user may not replace asks nothing, ready or not.
    shown.clear();
    tavrel::update::UpdateOffer offer;
    offer.app_name = "Sample";
    offer.ready = true;
    offer.install_problem = {tavrel::messages::Text::reason_parent_not_writable, {"/opt"}};
    tavrel::update::show_update_offer(host, offer, [](tavrel::update::OfferChoice) {});
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_TRUE(shown[0].buttons.empty());
    answer_all(0);
}

TEST(VersionsAsShown, TheRevisionAppearsOnlyWhenTheShortVersionsAreEqual)
{
    struct Case {
        const char* current_short;
        const char* current;
        const char* offered_short;
        const char* offered;
        const char* shown_current;
        const char* shown_offered;
    };
    const std::vector<Case> cases = {
        {"2.0", "2.0.3", "2.1", "2.1.7", "2.0", "2.1"},
        {"2.1", "2.1.7", "2.1", "2.1.8", "2.1 (7)", "2.1 (8)"},
        {"2.1", "217", "2.1", "218", "2.1 (217)", "2.1 (218)"},  // a build number, not a suffix
        {"2.1", "2.1", "2.1", "2.1.1", "2.1 (2.1)", "2.1 (1)"},
        {"2.1", "2.1.7", "2.1", "2.1.7", "2.1", "2.1"},          // the same version: nothing added
    };
    for (const Case& c : cases) {
        const auto [current, offered] =
            tavrel::update::versions_as_shown(c.current_short, c.current, c.offered_short, c.offered);
        EXPECT_EQ(current, c.shown_current) << c.current << " " << c.offered;
        EXPECT_EQ(offered, c.shown_offered) << c.current << " " << c.offered;
    }
}

}  // namespace
