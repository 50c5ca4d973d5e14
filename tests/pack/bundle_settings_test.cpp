// The pure parts of a bundle request: the file-system name, the update site's location, the
// order of the options burned into the bundle's launcher, and the requests that are refused.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "tools/pack/bundle_settings.h"

namespace {

using tavrel::BundleSettings;

// The smallest request the tests build on: a target, a main class and two jars. It has to stay
// acceptable to check_bundle_settings, because the refusal cases change it and expect the refusal
// to come from that change.
BundleSettings sample()
{
    BundleSettings settings;
    settings.out = "/tmp/Sample.app";
    settings.main_class = "org.sample.tool.SampleMain";
    // One absolute and one relative path. Both lose their folders in the bundle, so the class path
    // names them &&/app.jar and &&/extra.jar, in this order.
    settings.jars = {"/work/jars/app.jar", "lib/extra.jar"};
    return settings;
}

TEST(FileSystemName, LowerCaseWordsJoinedByHyphens)
{
    // ASCII letters and digits are kept, and a run of other bytes becomes one hyphen, or nothing
    // at either end. In "Caf\xc3\xa9 Ol\xc3\xa9" the two bytes of the accented letter and the
    // space are one run, which gives "caf-ol"; the last two bytes are dropped. A name without a
    // letter or digit gives an empty string, which check_bundle_settings refuses.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"My Sample App", "my-sample-app"},
        {"Hello", "hello"},
        {"  Hello, World!  ", "hello-world"},
        {"ABC123", "abc123"},
        {"a--b__c..d", "a-b-c-d"},
        {"Caf\xc3\xa9 Ol\xc3\xa9", "caf-ol"},
        {"!!!", ""},
        {"", ""},
    };
    for (const auto& [name, expected] : cases)
        EXPECT_EQ(tavrel::file_system_name(name), expected) << name;
}

// The simple name is what follows the last dot, so "org.sample.tool.SampleMain" gives "SampleMain"
// and a class without a package gives its whole name.
TEST(DisplayName, DefaultsToTheMainClassSimpleName)
{
    BundleSettings settings = sample();
    EXPECT_EQ(tavrel::display_name(settings), "SampleMain");
    settings.main_class = "Plain";
    EXPECT_EQ(tavrel::display_name(settings), "Plain");
    // A name that is set wins over the main class and is passed on with its spaces and capitals.
    settings.name = "My Sample App";
    EXPECT_EQ(tavrel::display_name(settings), "My Sample App");
}

TEST(RepositoryUrl, GivenOrTakenFromTheFeedUrl)
{
    // The scheme goes, then the last path segment, while a port stays. A URL without a path keeps
    // its host, and one ending in a slash loses just the slash, since its last segment is empty.
    // For a file URL the host is empty, so the result begins with the slash of the path.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"https://updates.example.com/sample/appcast.xml", "updates.example.com/sample"},
        {"http://127.0.0.1:8080/feeds/app/appcast.xml", "127.0.0.1:8080/feeds/app"},
        {"https://updates.example.com/appcast.xml", "updates.example.com"},
        {"https://updates.example.com", "updates.example.com"},
        {"https://updates.example.com/sample/", "updates.example.com/sample"},
        {"file:///srv/feed/appcast.xml", "/srv/feed"},
    };
    for (const auto& [feed, expected] : cases) {
        BundleSettings settings = sample();
        settings.feed_url = feed;
        EXPECT_EQ(tavrel::repository_url(settings), expected) << feed;
    }
    // With neither a feed nor a repository there is no value at all, as opposed to an empty one;
    // bundle_block then leaves out -Dapp.repositoryUrl.
    BundleSettings settings = sample();
    EXPECT_EQ(tavrel::repository_url(settings), std::nullopt);
    settings.feed_url = "https://updates.example.com/sample/appcast.xml";
    // The given location is returned as it is, even though the feed URL would yield
    // updates.example.com/sample.
    settings.repository_url = "mirror.example.org/app";
    EXPECT_EQ(tavrel::repository_url(settings), "mirror.example.org/app");
}

TEST(BundleBlock, BundleOptionsFirstThenTheUsersInOrder)
{
    BundleSettings settings = sample();
    settings.name = "My Sample App";
    settings.version = "2.5";
    settings.revision = "7";
    settings.vendor = "ACME Corp";
    // No repository is set here, so the -Dapp.repositoryUrl expected below is the one derived from
    // this URL.
    settings.feed_url = "https://updates.example.com/sample/appcast.xml";
    // The "&&" stays in the block as written; putting the Resources directory in its place is the
    // launcher's work at start.
    settings.jvm_options = {"-Xmx64m", "-Dx=&&/y"};
    // The empty argument must survive as an element of its own, or the program would see fewer
    // arguments than were asked for.
    settings.app_args = {"--open", ""};
    settings.flags = tavrel::flag_console_app | tavrel::flag_aggressive_updates;
    settings.stack_size = 8388608;
    settings.link_runtime = true;
    // The trailing slash must not hide the folder's name: this becomes &&/conf, after the jars and
    // before the launcher's jar.
    settings.class_dirs = {"/work/conf/"};
    // Added after the bundle's native folder, because setting java.library.path replaces the JVM's
    // own default.
    settings.default_library_path = "/usr/lib/x86_64-linux-gnu/jni:/usr/lib";

    tavrel::BlockContent block = tavrel::bundle_block(settings);
    EXPECT_EQ(block.flags, 0x0A);
    EXPECT_EQ(block.stack_size, 8388608u);
    EXPECT_EQ(block.main_class, "org.sample.tool.SampleMain");
    // The whole vector is compared, so order counts as much as content. The user's two options
    // come last, where a later JVM option can override an earlier one.
    EXPECT_EQ(block.jvm_options,
              (std::vector<std::string>{
                  "-Dapp.dir=&&", "-Dapp.displayName=My Sample App", "-Dapp.fsname=my-sample-app",
                  "-Dapp.repositoryUrl=updates.example.com/sample", "-Dapp.revision=7",
                  "-Dapp.vendor=ACME Corp", "-Dapp.version=2.5", "-Djava.net.useSystemProxies=true",
                  "-Djava.class.path=&&/app.jar:&&/extra.jar:&&/conf:&&/tavrel-launcher.jar",
                  "-Djava.library.path=&&/../native:/usr/lib/x86_64-linux-gnu/jni:/usr/lib",
                  "-Dfile.encoding=UTF-8", "-Dsun.java.launcher=tavrel", "-XX:+DisableAttachMechanism",
                  "-Xmx64m", "-Dx=&&/y"}));
    EXPECT_EQ(block.app_args, (std::vector<std::string>{"--open", ""}));
}

// A copied -Djava.library.path (Sweet Home 3D's and TuxGuitar's scripts carry /usr/lib/jni) comes
// between the bundle's native folder and the JVM's default instead of replacing both, and says so.
TEST(BundleBlock, JoinsTheUsersLibraryPathToTheBundles)
{
    BundleSettings settings = sample();
    settings.default_library_path = "/usr/lib/x86_64-linux-gnu/jni:/usr/lib";
    // Of two library paths the last one counts, as it would on a java command line, so /opt/old is
    // expected nowhere in the result.
    settings.jvm_options = {"-Djava.library.path=/opt/old", "-Xmx1g", "-Djava.library.path=/usr/lib/jni"};
    std::vector<std::string> options = tavrel::bundle_block(settings).jvm_options;
    EXPECT_EQ(std::count(options.begin(), options.end(),
                         "-Djava.library.path=&&/../native:/usr/lib/jni:/usr/lib/x86_64-linux-gnu/jni:/usr/lib"), 1);
    // Counting by prefix catches what the exact count above cannot: a user's own library path
    // option left in the list, which would come later and override the joined one.
    EXPECT_EQ(std::count_if(options.begin(), options.end(),
                            [](const std::string& o) { return o.starts_with("-Djava.library.path="); }), 1);
    // The user's remaining options keep their place at the end once the library path options are
    // taken out.
    EXPECT_EQ(options.back(), "-Xmx1g");
    // One warning for two given options: it quotes the one that took effect and spells out the
    // resulting search order, default included.
    EXPECT_EQ(tavrel::bundle_warnings(settings),
              (std::vector<std::string>{"--option=-Djava.library.path=/usr/lib/jni is joined to the bundle's own: "
                                        "java.library.path is the bundle's native folder, then /usr/lib/jni, then "
                                        "the JVM's default (/usr/lib/x86_64-linux-gnu/jni:/usr/lib)"}));
    // The default path is still set at this point; without a library path option from the user
    // there is nothing to report.
    settings.jvm_options = {"-Xmx1g"};
    EXPECT_EQ(tavrel::bundle_warnings(settings), std::vector<std::string>{});
}

TEST(BundleBlock, NamesTheSplashImageForTheLauncher)
{
    BundleSettings settings = sample();
    // The space and the capitals show that the file's own name is not carried over: the image
    // becomes "splash" plus the extension in lower case.
    settings.splash = "/work/art/Start Screen.GIF";
    EXPECT_EQ(tavrel::splash_name(settings), "splash.gif");
    std::vector<std::string> options = tavrel::bundle_block(settings).jvm_options;
    // Stops the test here if the list is too short, since the next lines index into it.
    ASSERT_GE(options.size(), 2u);
    EXPECT_EQ(options[0], "-Dapp.dir=&&");
    EXPECT_EQ(options[1], "-Dapp.splash=&&/splash.gif");
    // Without an image the name is empty, and the block has no -Dapp.splash, as the full lists in
    // the other tests show.
    EXPECT_EQ(tavrel::splash_name(sample()), "");
}

// With a jlink runtime too, the class path ends with the launcher's jar, where the bundle
// carries none: the launcher then defines its Java side itself.
TEST(BundleBlock, LeavesOutTheRepositoryAndVendorWhenUnknown)
{
    // The bare sample shows the defaults: revision 0, version 1.0, no flags and a stack of 2097152
    // bytes (2 * 1024 * 1024). With no default library path given, java.library.path is the native
    // folder alone, without a trailing colon.
    tavrel::BlockContent block = tavrel::bundle_block(sample());
    EXPECT_EQ(block.flags, 0);
    EXPECT_EQ(block.stack_size, 2097152u);
    EXPECT_EQ(block.jvm_options,
              (std::vector<std::string>{
                  "-Dapp.dir=&&", "-Dapp.displayName=SampleMain", "-Dapp.fsname=samplemain",
                  "-Dapp.revision=0", "-Dapp.version=1.0", "-Djava.net.useSystemProxies=true",
                  "-Djava.class.path=&&/app.jar:&&/extra.jar:&&/tavrel-launcher.jar",
                  "-Djava.library.path=&&/../native", "-Dfile.encoding=UTF-8",
                  "-Dsun.java.launcher=tavrel", "-XX:+DisableAttachMechanism"}));
    EXPECT_TRUE(block.app_args.empty());
}

// On the main thread the JVM runs on the process's first thread, whose stack it must then find
// itself: the launcher-thread property is left out.
TEST(BundleBlock, OnTheMainThreadTheLauncherThreadPropertyIsLeftOut)
{
    BundleSettings settings = sample();
    settings.flags = tavrel::flag_run_on_main_thread;
    const std::vector<std::string> options = tavrel::bundle_block(settings).jvm_options;
    EXPECT_EQ(std::count(options.begin(), options.end(), "-Dsun.java.launcher=tavrel"), 0);
    // The sample has no options from the user, so the bundle's last option is also the last of the
    // list; it stays when the property before it goes.
    EXPECT_EQ(options.back(), "-XX:+DisableAttachMechanism");
}

// One way to spoil the sample and the message that must follow. The name also becomes part of the
// test's name, so it has to be unique and made of letters, digits or underscores.
struct RefusedCase {
    const char* name;
    // Edits a fresh sample in place. The cases pass lambdas taking auto&, which this type binds to
    // BundleSettings.
    std::function<void(BundleSettings&)> change;
    // The complete message, not a part of it: rewording a refusal in check_bundle_settings means
    // changing it here too.
    const char* refusal;
};

// Names the case in test output instead of dumping its bytes.
void PrintTo(const RefusedCase& c, std::ostream* os)
{
    *os << c.name;
}

class Refused : public testing::TestWithParam<RefusedCase> {};

TEST_P(Refused, SaysWhy)
{
    // Built anew for each case, so one case's change cannot reach the next.
    BundleSettings settings = sample();
    GetParam().change(settings);
    try {
        tavrel::check_bundle_settings(settings);
        // Reached when nothing was thrown; without it an accepted request would pass the test
        // unnoticed.
        ADD_FAILURE() << "accepted";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), GetParam().refusal);
    }
}

// Most cases change one field, so the refusal can have one cause. The jar cases add to the
// sample's two: /elsewhere/app.jar clashes with /work/jars/app.jar because the bundle keeps file
// names alone. The last argument names each test after its case instead of a number.
INSTANTIATE_TEST_SUITE_P(
    Cases, Refused,
    testing::Values(
        RefusedCase{"NoMainClass", [](auto& s) { s.main_class.clear(); },
                    "a bundle needs a main class (--main-class)"},
        RefusedCase{"NoJar", [](auto& s) { s.jars.clear(); }, "a bundle needs at least one jar (--jar)"},
        RefusedCase{"SameFileName", [](auto& s) { s.jars.push_back("/elsewhere/app.jar"); },
                    "two jars have the same file name app.jar"},
        RefusedCase{"LauncherJarName", [](auto& s) { s.jars.push_back("x/tavrel-launcher.jar"); },
                    "--jar x/tavrel-launcher.jar: the name tavrel-launcher.jar is taken by the "
                    "Java-side launcher jar"},
        RefusedCase{"ColonInJarName", [](auto& s) { s.jars.push_back("a:b.jar"); },
                    "--jar a:b.jar: a jar whose name holds \":\" cannot be on the class path"},
        RefusedCase{"PlaceholderInJarName", [](auto& s) { s.jars.push_back("a&&b.jar"); },
                    "--jar a&&b.jar: a jar whose name holds \"&&\" cannot be on the class path"},
        RefusedCase{"JarIsADirectory", [](auto& s) { s.jars.push_back("lib/"); },
                    "--jar lib/ does not name a file"},
        RefusedCase{"NameWithoutLetters", [](auto& s) { s.name = "?!"; },
                    "the name \"?!\" holds no ASCII letter or digit to make a file name from"},
        RefusedCase{"EmptyVersion", [](auto& s) { s.version.clear(); },
                    "--version and --revision must not be empty"},
        RefusedCase{"PlaceholderInName", [](auto& s) { s.name = "Rock && Roll"; },
                    "the name must not contain \"&&\": the launcher replaces it by the bundle's "
                    "Resources directory"},
        RefusedCase{"PlaceholderInVendor", [](auto& s) { s.vendor = "A&&B"; },
                    "--vendor must not contain \"&&\": the launcher replaces it by the bundle's "
                    "Resources directory"},
        RefusedCase{"FeedUrlWithoutScheme", [](auto& s) { s.feed_url = "updates.example.com/appcast.xml"; },
                    "--feed-url updates.example.com/appcast.xml is not an http, https or file URL"},
        RefusedCase{"PlainHttpFeedUrl", [](auto& s) { s.feed_url = "http://updates.example.com/appcast.xml"; },
                    "--feed-url http://updates.example.com/appcast.xml is neither https nor http "
                    "to this machine (127.0.0.1, [::1], localhost); --allow-insecure-feed packs it "
                    "anyway"},
        RefusedCase{"FileFeedUrl", [](auto& s) { s.feed_url = "file:///srv/feed/appcast.xml"; },
                    "--feed-url file:///srv/feed/appcast.xml is neither https nor http to this "
                    "machine (127.0.0.1, [::1], localhost); --allow-insecure-feed packs it anyway"},
        RefusedCase{"InsecureFeedUrlWithoutScheme",
                    [](auto& s) {
                        s.feed_url = "updates.example.com/appcast.xml";
                        // The permission lifts the demand for https or a local address, not the
                        // demand for a known scheme, so the message is the same as without it.
                        s.allow_insecure_feed = true;
                    },
                    "--feed-url updates.example.com/appcast.xml is not an http, https or file URL"},
        RefusedCase{"PublicKeyWithoutFeed", [](auto& s) { s.public_key = "update.key.pub"; },
                    "--public-key is for updates, which need --feed-url"},
        RefusedCase{"JarNamedLikeTheArchive",
                    [](auto& s) {
                        // Needed for the refusal: without app_cds the same jar name is accepted,
                        // as ArchiveNamesMatterOnlyWithAppCds shows.
                        s.app_cds = true;
                        s.jars.push_back("x/app-cds.jsa");
                    },
                    "--jar x/app-cds.jsa: the name app-cds.jsa is taken by the class-data archive "
                    "of --app-cds"},
        RefusedCase{"OwnSharedArchive",
                    [](auto& s) {
                        s.app_cds = true;
                        // The harmless option in front shows that the whole list is searched and
                        // that the message quotes the offending one.
                        s.jvm_options = {"-Xmx64m", "-XX:SharedArchiveFile=/tmp/mine.jsa"};
                    },
                    "--option=-XX:SharedArchiveFile=/tmp/mine.jsa cannot be combined with "
                    "--app-cds, which makes and names the class-data archive itself"},
        RefusedCase{"OwnArchiveAtExit",
                    [](auto& s) {
                        s.app_cds = true;
                        // This option writes an archive where the one above reads it;
                        // training_block sets it itself, so a second one from the user would
                        // compete with it.
                        s.jvm_options = {"-XX:ArchiveClassesAtExit=&&/x.jsa"};
                    },
                    "--option=-XX:ArchiveClassesAtExit=&&/x.jsa cannot be combined with "
                    "--app-cds, which makes and names the class-data archive itself"},
        RefusedCase{"OwnAotCache",
                    [](auto& s) {
                        s.app_cds = true;
                        // The AOT cache counts as an archive of the user's own too, since
                        // archive_block may set this same option.
                        s.jvm_options = {"-XX:AOTCache=/tmp/mine.aot"};
                    },
                    "--option=-XX:AOTCache=/tmp/mine.aot cannot be combined with "
                    "--app-cds, which makes and names the class-data archive itself"},
        RefusedCase{"OptionWithoutDash", [](auto& s) { s.jvm_options = {"-Xss4m", "Xmx300m"}; },
                    "--option=Xmx300m is not a JVM option: JVM options begin with \"-\" "
                    "(--option=-Xmx300m?)"},
        RefusedCase{"TwoWordOption",
                    [](auto& s) { s.jvm_options = {"--add-exports", "java.desktop/sun.awt=ALL-UNNAMED"}; },
                    "--option=--add-exports needs its value in the same word: "
                    "--option=--add-exports=java.desktop/sun.awt=ALL-UNNAMED"},
        RefusedCase{"TwoWordOptionLast", [](auto& s) { s.jvm_options = {"-Xmx1g", "--add-opens"}; },
                    "--option=--add-opens needs its value in the same word: "
                    "--option=--add-opens=VALUE"},
        RefusedCase{"ClassDirLikeAJar", [](auto& s) { s.class_dirs = {"/elsewhere/app.jar/"}; },
                    "--class-dir /elsewhere/app.jar/: the name app.jar is taken by a jar or "
                    "another --class-dir"},
        RefusedCase{"ClassDirWithoutName", [](auto& s) { s.class_dirs = {"/"}; },
                    "--class-dir / does not name a folder that can be on the class path"},
        RefusedCase{"NoTrainingTime",
                    [](auto& s) {
                        s.app_cds = true;
                        // Just below the smallest accepted value, 1.
                        s.training_seconds = 0;
                    },
                    "--app-cds-timeout must be at least 1 second"}),
    [](const testing::TestParamInfo<RefusedCase>& param_info) { return param_info.param.name; });

TEST(BundleSettingsCheck, AcceptsAPlainRequest)
{
    BundleSettings settings = sample();
    // An https feed without a public key passes the check; the missing key is a matter for
    // bundle_warnings, as the next test shows.
    settings.feed_url = "https://updates.example.com/sample/appcast.xml";
    EXPECT_NO_THROW(tavrel::check_bundle_settings(settings));
}

TEST(BundleSettingsCheck, FeedsWithoutAKeyOrOverPlainHttpPackWithAWarning)
{
    // A request that must be accepted, with the warnings it gives in their exact order; an empty
    // list means it packs silently.
    struct Case {
        std::optional<std::string> feed_url;
        bool allow_insecure_feed;
        std::optional<std::filesystem::path> public_key;
        std::vector<std::string> warnings;
    };
    const std::string no_key =
        "no --public-key: this bundle's updates can be offered but not installed";
    const std::vector<Case> cases = {
        {std::nullopt, false, std::nullopt, {}},
        {"https://updates.example.com/appcast.xml", false, "k.pub", {}},
        {"http://127.0.0.1:8080/appcast.xml", false, "k.pub", {}},
        {"https://updates.example.com/appcast.xml", false, std::nullopt, {no_key}},
        {"http://updates.example.com/appcast.xml", true, "k.pub",
         {"the feed URL http://updates.example.com/appcast.xml is not https: what the bundle "
          "fetches from it can be read and held back on the way (signatures still stop altered "
          "updates)"}},
        {"file:///srv/appcast.xml", true, std::nullopt,
         {"the feed URL file:///srv/appcast.xml is not https: what the bundle fetches from it "
          "can be read and held back on the way (signatures still stop altered updates)",
          no_key}},
    };
    for (const Case& c : cases) {
        BundleSettings settings = sample();
        settings.feed_url = c.feed_url;
        settings.allow_insecure_feed = c.allow_insecure_feed;
        settings.public_key = c.public_key;
        // The check and the warnings are separate calls: the first must not throw for something
        // the second merely reports. A case without a feed shows as "-" in a failure.
        EXPECT_NO_THROW(tavrel::check_bundle_settings(settings)) << c.feed_url.value_or("-");
        EXPECT_EQ(tavrel::bundle_warnings(settings), c.warnings) << c.feed_url.value_or("-");
    }
}

// The JVM decodes the class path as UTF-8: a jar whose name is not would be missing at start.
TEST(BundleSettingsCheck, JarNamesMustBeValidUtf8)
{
    struct Case {
        const char* name;
        bool accepted;
    };
    // The pairs sit on both sides of a limit: f4 8f bf bf is the highest code point, and f4 90 80
    // 80 would be the next one, 0x110000. In these literals a hex escape takes in all hex digits
    // that follow, so the character after one must not be a digit or a letter from a to f.
    for (const Case& c : {Case{"caf\xc3\xa9.jar", true},            // two bytes
                          Case{"\xe2\x82\xac.jar", true},           // three bytes
                          Case{"\xf0\x9d\x84\x9e.jar", true},       // four bytes
                          Case{"\xf4\x8f\xbf\xbf.jar", true},       // U+10FFFF
                          Case{"\x80hello.jar", false},              // a lone continuation byte
                          Case{"caf\xc3.jar", false},                // a sequence cut short
                          Case{"caf\xc3", false},                    // cut short at the end
                          Case{"\xc0\xaf.jar", false},               // overlong "/"
                          Case{"\xe0\x80\xaf.jar", false},           // overlong, three bytes
                          Case{"\xed\xa0\x80.jar", false},           // a surrogate
                          Case{"\xf4\x90\x80\x80.jar", false},       // past U+10FFFF
                          Case{"\xf8\x88\x80\x80\x80.jar", false},   // a five-byte form
                          Case{"\xff.jar", false}}) {
        BundleSettings settings = sample();
        // The folder is there to show that the message quotes the path as given, though the rule
        // is about the file's name.
        settings.jars.push_back(std::string("lib/") + c.name);
        if (c.accepted) {
            EXPECT_NO_THROW(tavrel::check_bundle_settings(settings)) << c.name;
            // An accepted name is done here; the rest of the loop expects an exception.
            continue;
        }
        try {
            tavrel::check_bundle_settings(settings);
            ADD_FAILURE() << "accepted " << c.name;
        } catch (const std::runtime_error& error) {
            // The bytes of the name come back unaltered in the message, invalid ones included.
            EXPECT_EQ(error.what(), "--jar lib/" + std::string(c.name) +
                                        ": a jar whose name is not valid UTF-8 cannot be on the "
                                        "class path");
        }
    }
}

TEST(BundleSettingsCheck, ArchiveNamesMatterOnlyWithAppCds)
{
    BundleSettings settings = sample();
    settings.jars.push_back("x/app-cds.jsa");
    // Both the jar's name and this option are refused when app_cds is set; here it keeps its
    // default, so neither gets in the way of an archive.
    settings.jvm_options = {"-XX:SharedArchiveFile=/tmp/mine.jsa"};
    EXPECT_NO_THROW(tavrel::check_bundle_settings(settings));
}

// The archive options go between the bundle's own options and the user's, so that a user's
// option (a log setting, say) still has the last word; the rest of the block is unchanged.
TEST(ArchiveBlocks, ArchiveOptionsBetweenTheBundlesAndTheUsers)
{
    BundleSettings settings = sample();
    settings.jvm_options = {"-Xmx64m", "-Xlog:cds"};
    settings.app_args = {"--open"};
    // The extra bit 0x10 stands for flags these functions do not deal with and must come through.
    // Together the flags are 0x1A; the training block lacks 0x08 and so has 0x12, while the
    // archive block keeps all of them.
    settings.flags = tavrel::flag_console_app | tavrel::flag_aggressive_updates | 0x10;
    settings.app_cds = true;
    // These must not show up in either block: the arguments expected below are still just
    // "--open".
    settings.training_args = {"--selftest"};
    // Taken from the plain sample, which has no user options, so this is the bundle's part alone.
    // It fits the changed settings because none of the fields set above alters that part.
    const std::vector<std::string> own = tavrel::bundle_block(sample()).jvm_options;

    struct Case {
        const char* name;
        tavrel::BlockContent block;
        // What the block has beyond the bundle's and the user's options, in order.
        std::vector<std::string> inserted;
        std::uint8_t flags;
    };
    // Both archive kinds use the same file name, app-cds.jsa, and differ in the JVM options that
    // write and read it. The size given to archive_block, 159744, comes back as
    // -Dtavrel.archive.size; a training block has no size, as its archive is yet to be written.
    for (const Case& c :
         {Case{"training", tavrel::training_block(settings, tavrel::ArchiveKind::dynamic_archive),
               {"-XX:ArchiveClassesAtExit=&&/app-cds.jsa"}, 0x12},
          Case{"archive", tavrel::archive_block(settings, tavrel::ArchiveKind::dynamic_archive, 159744),
               {"-XX:SharedArchiveFile=&&/app-cds.jsa", "-Dtavrel.archive.size=159744",
                "-Xlog:cds+dynamic=off"},
               0x1A},
          Case{"AOT training", tavrel::training_block(settings, tavrel::ArchiveKind::aot_cache),
               {"-XX:AOTCacheOutput=&&/app-cds.jsa"}, 0x12},
          Case{"AOT cache", tavrel::archive_block(settings, tavrel::ArchiveKind::aot_cache, 159744),
               {"-XX:AOTCache=&&/app-cds.jsa", "-Dtavrel.archive.size=159744", "-Xlog:aot=off",
                "-Xlog:cds=off"},
               0x1A}}) {
        // Puts the list together as bundle, archive, user. The user's -Xlog:cds thus follows the
        // archive's -Xlog options that turn logging off.
        std::vector<std::string> expected = own;
        expected.insert(expected.end(), c.inserted.begin(), c.inserted.end());
        expected.insert(expected.end(), {"-Xmx64m", "-Xlog:cds"});
        EXPECT_EQ(c.block.jvm_options, expected) << c.name;
        EXPECT_EQ(c.block.flags, c.flags) << c.name;
        EXPECT_EQ(c.block.main_class, "org.sample.tool.SampleMain") << c.name;
        EXPECT_EQ(c.block.app_args, (std::vector<std::string>{"--open"})) << c.name;
        EXPECT_EQ(c.block.stack_size, 2097152u) << c.name;
    }
}

}  // namespace
