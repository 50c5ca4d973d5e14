// The runtime's feature version, read from a JDK's release file: it decides whether --app-cds
// trains the JDK's ahead-of-time cache or a dynamic class-data archive. The settings a new
// runtime image takes from its JDK's conf folder.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "tools/pack/file_io.h"
#include "tools/pack/runtime_image.h"

namespace {

namespace fs = std::filesystem;

TEST(RuntimeFeatureVersion, ReadsTheJavaVersionLine)
{
    struct Case {
        const char* release;  // the release file's text; nullptr: no release file
        std::optional<int> expected;
    };
    const std::vector<Case> cases = {
        {"IMPLEMENTOR=\"Eclipse Adoptium\"\nJAVA_VERSION=\"25.0.3\"\nMODULES=\"java.base\"\n", 25},
        {"JAVA_VERSION=\"17.0.15\"\n", 17},
        {"JAVA_VERSION=\"24\"", 24},
        {"JAVA_VERSION=\"1.8.0_402\"\n", 8},
        {"JAVA_RUNTIME_VERSION=\"25.0.3+9\"\nJAVA_VERSION=\"21.0.2\"\n", 21},
        {"IMPLEMENTOR=\"x\"\n", std::nullopt},
        {"JAVA_VERSION=\"\"\n", std::nullopt},
        {"JAVA_VERSION=25\n", std::nullopt},
        {nullptr, std::nullopt},
    };
    std::string pattern = (fs::temp_directory_path() / "tavrel-pack-test-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    const fs::path jdk = pattern;
    for (const Case& c : cases) {
        fs::remove(jdk / "release");
        if (c.release) {
            std::ofstream(jdk / "release") << c.release;
        }
        EXPECT_EQ(tavrel::runtime_feature_version(jdk), c.expected) << (c.release ? c.release : "none");
    }
    fs::remove_all(jdk);
}

std::string text_of(const fs::path& path)
{
    std::ifstream in(path);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A JDK whose administrator has edited settings (one of them through a link into /etc, as
// Debian keeps them) and added a file of its own, beside the image jlink wrote from the modules.
TEST(CarryJdkSettings, TheImageTakesTheJdksEditedSettingsAndNothingElse)
{
    std::string pattern = (fs::temp_directory_path() / "tavrel-pack-test-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    const fs::path root = pattern, jdk = root / "jdk" / "conf", image = root / "image" / "conf",
                   etc = root / "etc";
    for (const fs::path& folder : {jdk / "security", jdk / "management", image / "security",
                                   image / "management", etc})
        fs::create_directories(folder);
    auto write = [](const fs::path& path, const char* text) { std::ofstream(path) << text; };
    write(etc / "java.security", "jdk.tls.disabledAlgorithms=SSLv3, DSA\n");
    fs::create_symlink(etc / "java.security", jdk / "security" / "java.security");
    write(image / "security" / "java.security", "jdk.tls.disabledAlgorithms=SSLv3\n");
    write(jdk / "net.properties", "java.net.useSystemProxies=true\n");
    write(image / "net.properties", "java.net.useSystemProxies=false\n");
    fs::permissions(image / "net.properties", fs::perms(0600));
    write(jdk / "logging.properties", "same\n");
    write(image / "logging.properties", "same\n");
    write(jdk / "management" / "jmxremote.password", "monitorRole secret\n");
    write(jdk / "management" / "jmxremote.access", "monitorRole readonly\n");
    write(image / "management" / "jmxremote.access", "monitorRole readonly\n");
    write(image / "sound.properties", "only in the image\n");

    const std::vector<fs::path> carried = tavrel::carry_jdk_settings(jdk, image);

    EXPECT_EQ(carried, (std::vector<fs::path>{"net.properties", "security/java.security"}));
    EXPECT_EQ(text_of(image / "security" / "java.security"), "jdk.tls.disabledAlgorithms=SSLv3, DSA\n");
    EXPECT_FALSE(fs::is_symlink(image / "security" / "java.security"));
    EXPECT_EQ(text_of(image / "net.properties"), "java.net.useSystemProxies=true\n");
    EXPECT_EQ(tavrel::file_mode(image / "net.properties") & 0777, 0600u);
    EXPECT_EQ(text_of(image / "sound.properties"), "only in the image\n");
    EXPECT_FALSE(fs::exists(image / "management" / "jmxremote.password"));
    EXPECT_EQ(text_of(etc / "java.security"), "jdk.tls.disabledAlgorithms=SSLv3, DSA\n");
    // A second pass finds nothing left to carry.
    EXPECT_TRUE(tavrel::carry_jdk_settings(jdk, image).empty());
    fs::remove_all(root);
}

TEST(CarryJdkSettings, AnImageWithoutSettingsIsAnError)
{
    EXPECT_THROW(tavrel::carry_jdk_settings("/nonexistent/jdk/conf", "/nonexistent/image/conf"),
                 std::runtime_error);
}

}  // namespace
