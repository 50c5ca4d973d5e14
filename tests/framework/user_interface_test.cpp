// The updater's texts as the user reads them: versions with their revision where the short
// versions alone would read the same.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework/src/user_interface.h"

namespace {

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
