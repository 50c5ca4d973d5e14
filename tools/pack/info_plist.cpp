// Writes Info.plist with libplist, which takes care of XML escaping and the document's header,
// and reads back the values that publishing a bundle needs.
#include "tools/pack/info_plist.h"

#include <plist/plist.h>

#include <memory>
#include <stdexcept>

#include "tools/pack/file_io.h"

namespace tavrel {
namespace {

struct PlistFree {
    void operator()(plist_t node) const { plist_free(node); }
};
struct XmlFree {
    void operator()(char* text) const { plist_to_xml_free(text); }
};

}  // namespace

std::string info_plist_xml(const InfoPlist& values)
{
    std::unique_ptr<void, PlistFree> dict(plist_new_dict());
    // The dictionary takes ownership of every item set into it.
    auto set = [&](const char* key, const std::string& text) {
        plist_dict_set_item(dict.get(), key, plist_new_string(text.c_str()));
    };
    set("CFBundleInfoDictionaryVersion", "6.0");
    set("CFBundlePackageType", "APPL");
    set("CFBundleExecutable", values.executable);
    set("CFBundleIdentifier", values.identifier);
    set("CFBundleName", values.name);
    set("CFBundleVersion", values.bundle_version);
    set("CFBundleShortVersionString", values.short_version);
    if (values.feed_url)
        set("TavrelFeedURL", *values.feed_url);
    if (values.check_interval)
        plist_dict_set_item(dict.get(), "TavrelCheckInterval", plist_new_uint(*values.check_interval));
    if (values.public_key)
        set("TavrelPublicKey", *values.public_key);

    char* xml = nullptr;
    std::uint32_t length = 0;
    plist_to_xml(dict.get(), &xml, &length);
    std::unique_ptr<char, XmlFree> owned(xml);
    if (xml == nullptr)
        throw std::runtime_error("cannot write Info.plist as XML");
    return std::string(xml, length);
}

InfoPlist read_info_plist(const std::filesystem::path& path)
{
    const std::vector<char> content = read_file(path);
    plist_t root = nullptr;
    if (!content.empty())
        plist_from_memory(content.data(), static_cast<std::uint32_t>(content.size()), &root);
    std::unique_ptr<void, PlistFree> dict(root);
    if (!root || plist_get_node_type(root) != PLIST_DICT)
        throw std::runtime_error(path.string() + " is not a property list");
    auto get = [&](const char* key) -> std::optional<std::string> {
        plist_t node = plist_dict_get_item(root, key);
        if (!node || plist_get_node_type(node) != PLIST_STRING)
            return std::nullopt;
        const char* text = plist_get_string_ptr(node, nullptr);
        return text ? std::optional<std::string>(text) : std::nullopt;
    };
    InfoPlist values;
    values.executable = get("CFBundleExecutable").value_or("");
    values.identifier = get("CFBundleIdentifier").value_or("");
    values.name = get("CFBundleName").value_or("");
    values.bundle_version = get("CFBundleVersion").value_or("");
    values.short_version = get("CFBundleShortVersionString").value_or("");
    values.feed_url = get("TavrelFeedURL");
    values.public_key = get("TavrelPublicKey");
    return values;
}

}  // namespace tavrel
