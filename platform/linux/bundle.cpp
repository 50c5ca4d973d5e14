// The main bundle on Linux: the launcher lives in Contents/MacOS, so the bundle's Contents
// directory is two levels above the executable. Its Info.plist is read by the Info.plist
// reader, which the update framework uses too; an XML file needs no libplist, and libplist is
// loaded at the first binary one: a linked library costs every launch its search, mapping and
// relocation, and a system without libplist must still start applications.
#include "platform/bundle.h"

#include <dlfcn.h>

#include <cstdint>
#include <string_view>

#include "info_plist/keys.h"
#include "platform/executable_path.h"

namespace tavrel::platform {

namespace {

template <typename Function>
bool resolve(void* library, const char* name, Function& function)
{
    function = reinterpret_cast<Function>(dlsym(library, name));
    return function != nullptr;
}

info_plist::BinaryReader load_plist()
{
    void* library = dlopen("libplist-2.0.so.3", RTLD_NOW | RTLD_LOCAL);  // never unloaded
    auto* functions = new info_plist::PlistFunctions{};  // process lifetime, like the library
    info_plist::PlistFunctions& f = *functions;
    if (library == nullptr || !resolve(library, "plist_from_memory", f.from_memory) ||
        !resolve(library, "plist_free", f.free) ||
        !resolve(library, "plist_get_node_type", f.get_node_type) ||
        !resolve(library, "plist_get_string_ptr", f.get_string_ptr) ||
        !resolve(library, "plist_get_uint_val", f.get_uint_val) ||
        !resolve(library, "plist_get_real_val", f.get_real_val) ||
        !resolve(library, "plist_get_bool_val", f.get_bool_val) ||
        !resolve(library, "plist_dict_get_item", f.dict_get_item)) {
        const char* reason = dlerror();
        delete functions;
        return {nullptr, std::string("libplist-2.0.so.3 could not be loaded: ") +
                             (reason ? reason : "the library is incomplete")};
    }
    return {functions, {}};
}

// Loaded once, by the first caller that reads a binary Info.plist, and kept for the life of the
// process like the library.
info_plist::BinaryReader plist()
{
    static const info_plist::BinaryReader* const loaded = new info_plist::BinaryReader(load_plist());
    return *loaded;
}

// The directory part of an absolute path, as the path's parent: "/a/b" gives "/a", "/a" gives "/".
std::string_view parent_of(std::string_view path)
{
    std::size_t slash = path.rfind('/');
    if (slash == std::string_view::npos)
        return {};
    std::size_t end = path.find_last_not_of('/', slash);
    return end == std::string_view::npos ? path.substr(0, 1) : path.substr(0, end + 1);
}

}  // namespace

// Cut as text: the executable's path comes from the kernel, absolute and without "." or ".."
// components, and the general path parser costs more than the rest of the launch set-up.
std::string main_bundle_contents_path()
{
    char buffer[2048];
    std::uint32_t size = sizeof buffer;
    if (executable_path(buffer, &size) != 0)
        return {};
    return std::string(parent_of(parent_of(buffer)));
}

std::string main_bundle_icon_path()
{
    const info_plist::ReadResult info = main_bundle_info();
    if (!info.plist)
        return {};
    std::optional<std::string> name = info_plist::string_value(*info.plist, info_plist::icon_file_key);
    if (!name || name->empty() || name->find('/') != std::string::npos || *name == "..")
        return {};
    return main_bundle_contents_path() + "/Resources/" + *name;
}

info_plist::ReadResult main_bundle_info()
{
    std::string contents = main_bundle_contents_path();
    if (contents.empty())
        return {std::nullopt, "has no path: the executable's path is unknown"};
    return bundle_info(contents);
}

info_plist::ReadResult bundle_info(const std::string& contents_path)
{
    return info_plist::read_file(contents_path + "/Info.plist", plist);
}

}  // namespace tavrel::platform
