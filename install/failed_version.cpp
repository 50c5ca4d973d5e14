// The failed-version record (see failed_version.h): one of the installation's state records.
#include "install/failed_version.h"

#include "install/state_file.h"

namespace tavrel::install {
namespace {

// Stores one version string per bundle identifier through the shared state-file functions. A
// caller first gets the path from either failed_version_path overload, handles the empty result,
// and then passes the path to the writer or reader.
constexpr std::string_view record_name = failed_version_record;
// Writer and reader share this key; changing it would leave versions already recorded under the
// old one unfound.
constexpr std::string_view version_key = "version";

}  // namespace

std::optional<std::filesystem::path> failed_version_path(std::string_view identifier,
                                                         const char* xdg_state_home, const char* home)
{
    return state_file_path(identifier, record_name, xdg_state_home, home);
}

std::optional<std::filesystem::path> failed_version_path(std::string_view identifier)
{
    return state_file_path(identifier, record_name);
}

void remember_failed_version(const std::filesystem::path& record, const std::string& version)
{
    remember_state_value(record, version_key, version);
}

std::optional<std::string> remembered_failed_version(const std::filesystem::path& record)
{
    return remembered_state_value(record, version_key);
}

}  // namespace tavrel::install
