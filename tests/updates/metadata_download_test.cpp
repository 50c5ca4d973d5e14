// The download's completion handler: what it makes of the URL session's body, response and
// error. Only a 2xx HTTP response gives text, and only when the body is valid UTF-8.
#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>

#include "launcher/updates/updater_internal.h"

namespace {

using tavrel::platform::UrlError;
using tavrel::platform::UrlResponse;

// These tests give metadata_download_result hand-made bodies, responses and errors and check which
// of the result's two optionals, text and error, is set. The table varies only the status code,
// with a fixed valid body. The separate tests then vary the other inputs: a given error, a
// response without an HTTP status, and a body that is invalid, empty or missing. A result can hold
// text, an error or neither.
struct StatusCase {
    long status;
    long error_code;  // 0: the body comes back as text
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the same namespace as
// StatusCase.
void PrintTo(const StatusCase& c, std::ostream* out)
{
    *out << "status " << c.status;
}

class MetadataDownloadStatus : public testing::TestWithParam<StatusCase> {};

TEST_P(MetadataDownloadStatus, MapsTheStatusCode)
{
    auto result = tavrel::metadata_download_result(std::string("app.version=1\n"),
                                                   UrlResponse{true, GetParam().status},
                                                   std::nullopt);
    // Zero can mark success because every error code in the table is negative.
    if (GetParam().error_code == 0) {
        ASSERT_TRUE(result.text.has_value());
        EXPECT_EQ(*result.text, "app.version=1\n");
        EXPECT_FALSE(result.error.has_value());
    } else {
        EXPECT_FALSE(result.text.has_value());
        ASSERT_TRUE(result.error.has_value());
        EXPECT_EQ(result.error->domain, "NSURLErrorDomain");
        EXPECT_EQ(result.error->code, GetParam().error_code);
    }
}

// The rows sit on both sides of each change in outcome: 199 and 200, 299 and 300, 403 to 405, 499
// and 500. 404 has a code of its own, 5xx rows share -1011, and the other rows outside 2xx give
// -1000.
INSTANTIATE_TEST_SUITE_P(Table, MetadataDownloadStatus,
                         testing::Values(StatusCase{100, -1000}, StatusCase{199, -1000},
                                         StatusCase{200, 0}, StatusCase{204, 0},
                                         StatusCase{299, 0}, StatusCase{300, -1000},
                                         StatusCase{304, -1000}, StatusCase{403, -1000},
                                         StatusCase{404, -1100}, StatusCase{405, -1000},
                                         StatusCase{499, -1000}, StatusCase{500, -1011},
                                         StatusCase{503, -1011}, StatusCase{599, -1011}));

TEST(MetadataDownload, ErrorDescriptionIsTheGenericOne)
{
    auto result = tavrel::metadata_download_result(std::string(), UrlResponse{true, 404},
                                                   std::nullopt);
    ASSERT_TRUE(result.error.has_value());
    EXPECT_EQ(result.error->description,
              "The operation couldn't be completed. (NSURLErrorDomain error -1100.)");
}

// Status 200 with no body would by itself give empty text, so this passes only if the given error
// takes precedence over the response.
TEST(MetadataDownload, GivenErrorIsPassedOn)
{
    UrlError timeout{"NSURLErrorDomain", -1001, "The request timed out."};
    auto result =
        tavrel::metadata_download_result(std::nullopt, UrlResponse{true, 200}, timeout);
    EXPECT_FALSE(result.text.has_value());
    ASSERT_TRUE(result.error.has_value());
    EXPECT_EQ(result.error->code, -1001);
    EXPECT_EQ(result.error->description, "The request timed out.");
}

// A response that is not HTTP and no response at all must give the same code, even though a usable
// body is present.
TEST(MetadataDownload, ResponseWithoutHttpStatusIsUnsupported)
{
    for (const std::optional<UrlResponse>& response :
         {std::optional<UrlResponse>(UrlResponse{false, 0}), std::optional<UrlResponse>()}) {
        auto result = tavrel::metadata_download_result(std::string("app.version=1"), response,
                                                       std::nullopt);
        EXPECT_FALSE(result.text.has_value());
        ASSERT_TRUE(result.error.has_value());
        EXPECT_EQ(result.error->code, -1002);
    }
}

// The bytes FF and FE never occur in UTF-8. Code that uses the result must therefore expect both
// optionals to be empty, even after status 200.
TEST(MetadataDownload, BodyThatIsNotUtf8GivesNeitherTextNorError)
{
    auto result = tavrel::metadata_download_result(std::string("app.version=\xff\xfe"),
                                                   UrlResponse{true, 200}, std::nullopt);
    EXPECT_FALSE(result.text.has_value());
    EXPECT_FALSE(result.error.has_value());
}

// An absent body counts as a successful empty download: text is set and holds "", unlike the unset
// text that an undecodable body gives.
TEST(MetadataDownload, EmptyOrMissingBodyIsEmptyText)
{
    for (const std::optional<std::string>& body :
         {std::optional<std::string>(std::string()), std::optional<std::string>()}) {
        auto result =
            tavrel::metadata_download_result(body, UrlResponse{true, 200}, std::nullopt);
        ASSERT_TRUE(result.text.has_value());
        EXPECT_EQ(*result.text, "");
        EXPECT_FALSE(result.error.has_value());
    }
}

}  // namespace
