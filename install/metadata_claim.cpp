// The record of a metadata claim that the feed showed wrong (see metadata_claim.h): one of the
// installation's state records.
#include "install/metadata_claim.h"

#include "install/state_file.h"

namespace tavrel::install {
namespace {

constexpr std::string_view record_name = "metadata-shown-wrong";
constexpr std::string_view version_key = "version";

}  // namespace

void remember_metadata_shown_wrong(std::string_view identifier, const std::string& version)
{
    if (const auto record = state_file_path(identifier, record_name))
        remember_state_value(*record, version_key, version);
}

bool metadata_shown_wrong(std::string_view identifier, const std::string& version)
{
    const auto record = state_file_path(identifier, record_name);
    return record && remembered_state_value(*record, version_key) == version;
}

}  // namespace tavrel::install
