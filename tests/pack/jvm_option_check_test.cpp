// Which of the user's JVM options are tried together when each is tried on its own, and the
// reason kept from what a refusing JVM prints.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/pack/jvm_option_check.h"

namespace {

using Options = std::vector<std::string>;

TEST(OptionContext, OptionsThatBelongTogether)
{
    const Options options = {"--module-path=/usr/share/openjfx/lib", "--add-modules=javafx.web",
                             "--add-opens=javafx.web/com.sun.webkit=ALL-UNNAMED", "-Xmx1g",
                             "-XX:+UnlockDiagnosticVMOptions", "-XX:+PrintAssembly",
                             "--upgrade-module-path=/opt/up", "--limit-modules=java.base"};
    struct Case {
        std::size_t index;
        Options context;
    };
    // A context lists the other options an option needs, in command-line order and without the
    // option itself. It may include later ones: --add-modules at 1 takes the upgrade path at 6 as
    // well as the module path at 0. --add-opens also needs --add-modules, which brings in the
    // module it opens. PrintAssembly is a diagnostic flag, which the JVM refuses unless it is
    // unlocked. --limit-modules gets both paths but is in no other option's context.
    const std::vector<Case> cases = {
        {0, {}},
        {1, {options[0], options[6]}},
        {2, {options[0], options[1], options[6]}},
        {3, {}},
        {4, {}},
        {5, {options[4]}},
        {6, {}},
        {7, {options[0], options[6]}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(tavrel::option_context(options, c.index), c.context) << options[c.index];
}

TEST(JvmRefusalReason, KeepsWhatNamesTheCause)
{
    // Lines that tell something are joined with "; " into a one-line reason.
    EXPECT_EQ(tavrel::jvm_refusal_reason("Error occurred during initialization of boot layer\n"
                                         "java.lang.module.FindException: Module java.sql not found\n"),
              "Error occurred during initialization of boot layer; "
              "java.lang.module.FindException: Module java.sql not found");
    // The JVM's general closing lines are left out, since they follow whatever the cause was.
    EXPECT_EQ(tavrel::jvm_refusal_reason("Unrecognized VM option 'NoSuchFlag'\n"
                                         "Error: Could not create the Java Virtual Machine.\n"
                                         "Error: A fatal exception has occurred. Program will exit.\n"),
              "Unrecognized VM option 'NoSuchFlag'");
    // When only such lines were printed the reason is empty.
    EXPECT_EQ(tavrel::jvm_refusal_reason("\n\nError: Could not create the Java Virtual Machine.\n"), "");
    // At most the first five lines are kept.
    EXPECT_EQ(tavrel::jvm_refusal_reason("1\n2\n3\n4\n5\n6\n7\n"), "1; 2; 3; 4; 5");
}

}  // namespace
