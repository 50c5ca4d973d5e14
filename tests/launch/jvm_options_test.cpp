// Unit tests of the pure parts of the JVM launch: the command option, the placeholder expansion,
// the Resources directory found from the executable's path, the options that hold path lists,
// and the assembly of the virtual machine's options from a record.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "launcher/config/burned_in_data.h"
#include "launcher/jvm_launch_steps.h"
#include "tests/support/temp_dir.h"

// The launcher's libraries name the process's record; these tests give it an empty one, which the
// option assembly must leave alone.
tavrel::BurnedInData tavrel::data;

namespace {

namespace fs = std::filesystem;

struct CommandCase {
    std::string main_class;
    std::vector<std::string> app_args;
    std::vector<std::string> command_line;  // after the program name
    std::string expected;
};

TEST(CommandOption, JoinsMainClassBuiltInAndCommandLineArgumentsWithBlanks)
{
    const CommandCase cases[] = {
        {"org.sample.Main", {}, {}, "-Dsun.java.command=org.sample.Main"},
        {"org.sample.Main", {}, {"--open", "two words"}, "-Dsun.java.command=org.sample.Main --open two words"},
        {"a.B", {"built", "in"}, {"cli"}, "-Dsun.java.command=a.B built in cli"},
        {"a.B", {""}, {"", "x"}, "-Dsun.java.command=a.B   x"},
        {"a.B", {"&&"}, {"x&&y"}, "-Dsun.java.command=a.B && x&&y"},
        {"", {}, {}, "-Dsun.java.command="},
    };
    for (const CommandCase& c : cases) {
        std::vector<std::string> storage = {"program"};
        storage.insert(storage.end(), c.command_line.begin(), c.command_line.end());
        std::vector<char*> argv;
        for (std::string& s : storage)
            argv.push_back(s.data());
        argv.push_back(nullptr);
        EXPECT_EQ(tavrel::command_option(c.main_class, c.app_args, static_cast<int>(storage.size()), argv.data()),
                  c.expected);
    }
}

TEST(CommandOption, IgnoresAMissingProgramName)
{
    char* argv[] = {nullptr};
    EXPECT_EQ(tavrel::command_option("a.B", {"x"}, 0, argv), "-Dsun.java.command=a.B x");
}

TEST(ExpandPlaceholders, ReplacesEachPairLeftToRightWithoutRescanning)
{
    const struct {
        std::string option;
        std::string app_dir;
        std::string expected;
    } cases[] = {
        {"-Dapp.dir=&&", "/A/Resources", "-Dapp.dir=/A/Resources"},
        {"&&", "/A", "/A"},
        {"", "/A", ""},
        {"&", "/A", "&"},
        {"-Dx=&", "/A", "-Dx=&"},
        {"-Dx=&&&", "/A", "-Dx=/A&"},
        {"-Dx=&&&&", "/A", "-Dx=/A/A"},
        {"-Dx=&&&&&", "/A", "-Dx=/A/A&"},
        {"-Dx=& &", "/A", "-Dx=& &"},
        {"-Djava.library.path=&&/../runtime/Contents/Home/lib:&&", "/Applications/Sample.app/Contents/Resources",
         "-Djava.library.path=/Applications/Sample.app/Contents/Resources/../runtime/Contents/Home/lib:"
         "/Applications/Sample.app/Contents/Resources"},
        // Inserted text that itself holds the placeholder is not scanned again.
        {"-Dx=&&:&&", "/tmp/a&&b", "-Dx=/tmp/a&&b:/tmp/a&&b"},
        {"-Dx=&&", "&", "-Dx=&"},
        {"-Dx=&&&", "&", "-Dx=&&"},
        {"-Dno.placeholder=1", "/A", "-Dno.placeholder=1"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(tavrel::expand_placeholders(c.option, c.app_dir), c.expected) << c.option;
}

TEST(PathListOption, IsOneWhoseValueTheJvmSplitsAtColons)
{
    const struct {
        const char* option;
        bool expected;
    } cases[] = {
        {"-Djava.class.path=&&/a.jar:&&/b.jar", true},
        {"-Djava.library.path=&&/../runtime/Contents/Home/lib:&&", true},
        {"-Xbootclasspath/a:&&/boot.jar", true},
        {"--module-path=&&/mods", true},
        {"-Djdk.module.path=&&/mods", true},
        {"-XX:SharedArchiveFile=&&/app-cds.jsa", true},
        {"-Dapp.dir=&&", false},
        {"-Djava.class.path", false},  // no value
        {"-Dmy.java.class.path=&&", false},
        {"-XX:+DisableAttachMechanism", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(tavrel::is_path_list_option(c.option), c.expected) << c.option;
}

// A temporary directory tree, removed afterwards; the working directory is restored too.
class ResourcesDir : public ::testing::Test {
protected:
    void TearDown() override { fs::current_path(saved_cwd_); }
    tavrel::test::TempDir temp_;
    const fs::path root_ = temp_.path();
    const fs::path saved_cwd_ = fs::current_path();
};

TEST_F(ResourcesDir, IsCanonicalWhenTheDirectoryExists)
{
    fs::create_directories(root_ / "S.app/Contents/MacOS");
    fs::create_directories(root_ / "S.app/Contents/Resources");
    EXPECT_EQ(tavrel::resources_dir((root_ / "S.app/Contents/MacOS/s").string()),
              (root_ / "S.app/Contents/Resources").string());
    // Links in the directory part are resolved.
    fs::create_directory_symlink(root_ / "S.app", root_ / "link.app");
    EXPECT_EQ(tavrel::resources_dir((root_ / "link.app/Contents/MacOS/s").string()),
              (root_ / "S.app/Contents/Resources").string());
}

TEST_F(ResourcesDir, IsTheStringAsBuiltWhenTheDirectoryIsMissing)
{
    fs::create_directories(root_ / "S.app/Contents/MacOS");
    EXPECT_EQ(tavrel::resources_dir((root_ / "S.app/Contents/MacOS/s").string()),
              (root_ / "S.app/Contents/MacOS/../Resources/").string());
}

TEST_F(ResourcesDir, TreatsAPathWithoutSlashAsLyingInTheWorkingDirectory)
{
    fs::create_directories(root_ / "MacOS");
    fs::current_path(root_ / "MacOS");
    EXPECT_EQ(tavrel::resources_dir("s"), "./../Resources/");
    fs::create_directories(root_ / "Resources");
    EXPECT_EQ(tavrel::resources_dir("s"), (root_ / "Resources").string());
}

// The options come from the record given, with the command option appended and "&&" expanded to
// this program's Resources directory; the record itself is left as it was, and the environment's
// option variables are gone.
TEST(AssembleJvmInitArgs, BuildsItsOwnOptionsFromTheRecord)
{
    tavrel::BurnedInData record;
    record.main_class = "app.Main";
    record.jvm_options = {"-Dapp.dir=&&", "-Xss4m"};
    record.app_args = {"built-in"};
    const tavrel::BurnedInData before = record;
    setenv("JDK_JAVA_OPTIONS", "-Dfrom.outside=1", 1);
    char program[] = "program";
    char argument[] = "given";
    char* argv[] = {program, argument, nullptr};

    tavrel::JvmInitArgs assembled = tavrel::assemble_jvm_init_args(record, 2, argv);

    const std::string resources = tavrel::resources_dir(fs::read_symlink("/proc/self/exe").string());
    EXPECT_EQ(assembled.options,
              (std::vector<std::string>{"-Dapp.dir=" + resources, "-Xss4m",
                                        "-Dsun.java.command=app.Main built-in given"}));
    EXPECT_EQ(record.jvm_options, before.jvm_options);
    EXPECT_EQ(record.app_args, before.app_args);
    EXPECT_TRUE(tavrel::data.jvm_options.empty());
    EXPECT_EQ(std::getenv("JDK_JAVA_OPTIONS"), nullptr);

    const JavaVMInitArgs args = assembled.init_args();
    EXPECT_EQ(args.version, JNI_VERSION_1_8);
    EXPECT_EQ(args.ignoreUnrecognized, JNI_FALSE);
    ASSERT_EQ(args.nOptions, 3);
    for (jint i = 0; i < args.nOptions; ++i) {
        EXPECT_EQ(args.options[i].optionString, assembled.options[static_cast<std::size_t>(i)].data());
        EXPECT_EQ(args.options[i].extraInfo, nullptr);
    }
}

}  // namespace
