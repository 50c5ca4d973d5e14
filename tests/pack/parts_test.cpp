// tavrel-pack finds the pieces it copies into a bundle relative to its own folder: an installed
// tree's lib/tavrel/ when there is one, else the build tree's layout; and the runtime's release
// file gives show the Java version and modules.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "tests/support/temp_dir.h"
#include "tools/pack/bundle_identity.h"
#include "tools/pack/parts.h"

namespace {

namespace fs = std::filesystem;

TEST(Parts, AnInstalledTreeKeepsEveryPieceInLibTavrel)
{
    tavrel::test::TempDir prefix;
    fs::create_directories(prefix.path() / "bin");
    fs::create_directories(prefix.path() / "lib" / "tavrel");
    tavrel::PackParts parts = tavrel::parts_beside(prefix.path() / "bin");
    fs::path lib = prefix.path() / "lib" / "tavrel";
    EXPECT_EQ(parts.launcher, lib / "tavrel-launcher");
    EXPECT_EQ(parts.framework, lib / "libtavrel-update.so");
    EXPECT_EQ(parts.installer, lib / "tavrel-installer");
}

TEST(Parts, ABuildTreeKeepsTheLauncherBesideTavrelPack)
{
    tavrel::test::TempDir build;
    fs::create_directories(build.path() / "bin");
    fs::create_directories(build.path() / "lib");
    tavrel::PackParts parts = tavrel::parts_beside(build.path() / "bin");
    EXPECT_EQ(parts.launcher, build.path() / "bin" / "tavrel-launcher");
    EXPECT_EQ(parts.framework, build.path() / "lib" / "libtavrel-update.so");
    EXPECT_EQ(parts.installer, build.path() / "bin" / "tavrel-installer");
}

TEST(Parts, AFileNamedLibTavrelIsNoInstalledTree)
{
    tavrel::test::TempDir build;
    fs::create_directories(build.path() / "bin");
    fs::create_directories(build.path() / "lib");
    build.write("lib/tavrel", "not a folder");
    EXPECT_EQ(tavrel::parts_beside(build.path() / "bin").launcher,
              build.path() / "bin" / "tavrel-launcher");
}

TEST(BundleIdentity, ReadsValuesOfAReleaseFile)
{
    const std::string release = "IMPLEMENTOR=\"Debian\"\n"
                                "JAVA_VERSION=\"17.0.15\"\n"
                                "JAVA_VERSION_DATE=\"2025-04-15\"\n"
                                "MODULES=\"java.base java.logging\"\n"
                                "BARE=value\n"
                                "EMPTY=\"\"";
    struct Case {
        const char* key;
        std::optional<std::string> value;
    };
    const Case cases[] = {
        {"JAVA_VERSION", "17.0.15"},  // not JAVA_VERSION_DATE, which it begins
        {"MODULES", "java.base java.logging"},
        {"BARE", "value"},
        {"EMPTY", ""},  // the last line, without a line break
        {"OS_NAME", std::nullopt},
        {"JAVA", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(tavrel::release_value(release, c.key), c.value) << c.key;
}

}  // namespace
