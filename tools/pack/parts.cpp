// Finds tavrel-pack's pieces relative to the executable itself: nothing is compiled in, so an
// installed tree works from any prefix and after it has been moved.
#include "tools/pack/parts.h"

#include <stdexcept>
#include <system_error>


namespace tavrel {
namespace {

namespace fs = std::filesystem;

constexpr const char* launcher_name = "tavrel-launcher";
constexpr const char* framework_name = "libtavrel-update.so";
constexpr const char* installer_name = "tavrel-installer";

}  // namespace

PackParts parts_beside(const fs::path& own_folder)
{
    std::error_code error;
    fs::path installed = own_folder.parent_path() / installed_parts_folder;
    if (fs::is_directory(installed, error))
        return {installed / launcher_name, installed / framework_name, installed / installer_name};
    fs::path lib = own_folder.parent_path() / "lib";
    return {own_folder / launcher_name, lib / framework_name, own_folder / installer_name};
}

PackParts own_parts()
{
    std::error_code error;
    fs::path self = fs::read_symlink("/proc/self/exe", error);
    if (error)
        throw std::runtime_error("cannot find tavrel-pack's own location: " + error.message());
    return parts_beside(self.parent_path());
}

}  // namespace tavrel
