// The runtime's feature version, read from a JDK's release file: it decides whether --app-cds
// trains the JDK's ahead-of-time cache or a dynamic class-data archive.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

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

}  // namespace
