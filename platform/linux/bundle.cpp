// The main bundle on Linux: the launcher lives in Contents/MacOS, so the bundle's Contents
// directory is two levels above the executable. Info.plist values are read with libplist, which
// takes both the XML and the binary form; only string values are answered. libplist is loaded
// at the first read: most launches read no Info.plist, and a linked library costs every launch
// its search, mapping and relocation.
#include "platform/bundle.h"

#include <dlfcn.h>
#include <plist/plist.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string_view>

#include "platform/executable_path.h"

namespace tavrel::platform {

namespace {

// An Info.plist is a few kilobytes; anything past this is not one and is not read.
constexpr std::size_t max_plist_size = 16 * 1024 * 1024;

// The libplist functions the reader uses, resolved once; never unloaded.
struct Plist {
    decltype(&plist_from_memory) from_memory;
    decltype(&plist_free) free;
    decltype(&plist_get_node_type) get_node_type;
    decltype(&plist_dict_get_item) dict_get_item;
    decltype(&plist_get_string_ptr) get_string_ptr;
};

template <typename Function>
bool resolve(void* library, const char* name, Function& function)
{
    function = reinterpret_cast<Function>(dlsym(library, name));
    return function != nullptr;
}

// Null when libplist cannot be loaded; the reason is written once to standard error.
const Plist* load_plist()
{
    void* library = dlopen("libplist-2.0.so.3", RTLD_NOW | RTLD_LOCAL);
    auto* api = new Plist{};  // process lifetime, like the library
    if (library == nullptr || !resolve(library, "plist_from_memory", api->from_memory) ||
        !resolve(library, "plist_free", api->free) ||
        !resolve(library, "plist_get_node_type", api->get_node_type) ||
        !resolve(library, "plist_dict_get_item", api->dict_get_item) ||
        !resolve(library, "plist_get_string_ptr", api->get_string_ptr)) {
        const char* reason = dlerror();
        std::fprintf(stderr, "Cannot read Info.plist files: %s\n", reason ? reason : "libplist is incomplete");
        delete api;
        return nullptr;
    }
    return api;
}

const Plist* plist()
{
    static const Plist* const loaded = load_plist();
    return loaded;
}

struct PlistFree {
    void operator()(plist_t node) const { plist()->free(node); }
};
using PlistPointer = std::unique_ptr<void, PlistFree>;

struct FileClose {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

std::optional<std::string> read_file(const std::string& path)
{
    std::unique_ptr<std::FILE, FileClose> file(std::fopen(path.c_str(), "rb"));
    if (!file)
        return std::nullopt;
    std::string content;
    char buffer[8192];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, file.get())) {
        content.append(buffer, n);
        if (content.size() > max_plist_size)
            return std::nullopt;
    }
    if (std::ferror(file.get()))
        return std::nullopt;
    return content;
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

std::optional<std::string> main_bundle_info_value(const char* key)
{
    std::string contents = main_bundle_contents_path();
    if (contents.empty())
        return std::nullopt;
    return info_plist_value(contents + "/Info.plist", key);
}

std::optional<std::string> info_plist_value(const std::string& plist_path, const char* key)
{
    std::optional<std::string> content = read_file(plist_path);
    if (!content || content->empty())
        return std::nullopt;
    const Plist* api = plist();
    if (api == nullptr)
        return std::nullopt;

    plist_t root_node = nullptr;
    api->from_memory(content->data(), static_cast<std::uint32_t>(content->size()), &root_node);
    PlistPointer root(root_node);
    if (!root || api->get_node_type(root.get()) != PLIST_DICT)
        return std::nullopt;

    // The item belongs to the dictionary and goes with it.
    plist_t item = api->dict_get_item(root.get(), key);
    if (item == nullptr || api->get_node_type(item) != PLIST_STRING)
        return std::nullopt;
    std::uint64_t length = 0;
    const char* value = api->get_string_ptr(item, &length);
    if (value == nullptr)
        return std::nullopt;
    return std::string(value, static_cast<std::size_t>(length));
}

}  // namespace tavrel::platform
