// The main bundle on Linux: the launcher lives in Contents/MacOS, so the bundle's Contents
// directory is two levels above the executable. Info.plist values are read with libplist, which
// takes both the XML and the binary form; only string values are answered.
#include "platform/bundle.h"

#include <plist/plist.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>

#include "platform/executable_path.h"

namespace tavrel::platform {

namespace {

// An Info.plist is a few kilobytes; anything past this is not one and is not read.
constexpr std::size_t max_plist_size = 16 * 1024 * 1024;

struct PlistFree {
    void operator()(plist_t node) const { plist_free(node); }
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

}  // namespace

std::string main_bundle_contents_path()
{
    char buffer[2048];
    std::uint32_t size = sizeof buffer;
    if (executable_path(buffer, &size) != 0)
        return {};
    return std::filesystem::path(buffer).parent_path().parent_path().string();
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

    plist_t root_node = nullptr;
    plist_from_memory(content->data(), static_cast<std::uint32_t>(content->size()), &root_node);
    PlistPointer root(root_node);
    if (!root || plist_get_node_type(root.get()) != PLIST_DICT)
        return std::nullopt;

    // The item belongs to the dictionary and goes with it.
    plist_t item = plist_dict_get_item(root.get(), key);
    if (item == nullptr || plist_get_node_type(item) != PLIST_STRING)
        return std::nullopt;
    std::uint64_t length = 0;
    const char* value = plist_get_string_ptr(item, &length);
    if (value == nullptr)
        return std::nullopt;
    return std::string(value, static_cast<std::size_t>(length));
}

}  // namespace tavrel::platform
