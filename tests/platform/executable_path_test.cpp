// The executable's path: the test binary's own path, and "too small" with the needed size.
#include "platform/executable_path.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace tavrel::platform {
namespace {

// The build passes the test binary's path, so the expectation does not come from /proc.
const std::string expected_path = std::filesystem::canonical(TAVREL_TEST_BINARY).string();

TEST(ExecutablePath, IsTheRunningBinary)
{
    char buffer[2048];
    std::uint32_t size = sizeof buffer;
    ASSERT_EQ(executable_path(buffer, &size), 0);
    EXPECT_EQ(std::string(buffer), expected_path);
}

TEST(ExecutablePath, BufferThatIsTooSmallGivesTheNeededSize)
{
    const auto needed = static_cast<std::uint32_t>(expected_path.size() + 1);
    struct Case {
        std::uint32_t size;
        int result;
    };
    const Case cases[] = {{1, -1}, {needed - 1, -1}, {needed, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        std::vector<char> buffer(c.size, 'x');
        std::uint32_t size = c.size;
        EXPECT_EQ(executable_path(buffer.data(), &size), c.result);
        if (c.result == 0) {
            EXPECT_EQ(std::string(buffer.data()), expected_path);
        } else {
            EXPECT_EQ(size, needed);
        }
    }
}

}  // namespace
}  // namespace tavrel::platform
