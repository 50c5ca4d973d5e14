// Which earlier file a renamed file's delta may start from: the path with the version its name
// carries taken out must be the same.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "tools/pack/site_parts.h"

namespace {

TEST(DeltaSource, AFileNameLosesTheVersionItCarries)
{
    struct Case {
        const char* path;
        std::optional<std::string> unversioned;
    };
    const Case cases[] = {
        {"Contents/Resources/foo-1.2.jar", "Contents/Resources/foo.jar"},
        {"Contents/Resources/foo-1.3.jar", "Contents/Resources/foo.jar"},
        {"Contents/Resources/commons-lang3-3.12.0.jar", "Contents/Resources/commons-lang3.jar"},
        {"Contents/Resources/guava-31.1-jre.jar", "Contents/Resources/guava.jar"},
        {"Contents/Resources/foo_2.jar", "Contents/Resources/foo.jar"},
        {"Contents/Resources/lib/foo-1.2", "Contents/Resources/lib/foo"},
        // The folder stays: the same name elsewhere is another file.
        {"Contents/Resources/plugins/foo-1.2.jar", "Contents/Resources/plugins/foo.jar"},
        {"Contents/Resources/foo-1.2/bar.jar", std::nullopt},
        // No version in the name: only the file at the same path is its namesake.
        {"Contents/Resources/foo.jar", std::nullopt},
        {"Contents/Resources/log4j2.xml", std::nullopt},
        {"Contents/Resources/x-ray.jar", std::nullopt},
        {"Contents/Resources/foo-.jar", std::nullopt},
        // A name that starts with the separator, or is only a version, keeps something to match.
        {"Contents/Resources/-1.jar", std::nullopt},
        {"Contents/Resources/.foo-1.2", "Contents/Resources/.foo"},
        {"foo-1.jar", "foo.jar"},
        // Digits after the last dot end a version, not an extension.
        {"Contents/native/libfoo.so.1.2", std::nullopt},
        {"Contents/native/libfoo-1.2.so", "Contents/native/libfoo.so"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(tavrel::unversioned_path(c.path), c.unversioned);
    }
}

}  // namespace
