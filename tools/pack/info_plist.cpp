// Writes Info.plist with libplist, which takes care of XML escaping and the document's header.
#include "tools/pack/info_plist.h"

#include <plist/plist.h>

#include <memory>
#include <stdexcept>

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

    char* xml = nullptr;
    std::uint32_t length = 0;
    plist_to_xml(dict.get(), &xml, &length);
    std::unique_ptr<char, XmlFree> owned(xml);
    if (xml == nullptr)
        throw std::runtime_error("cannot write Info.plist as XML");
    return std::string(xml, length);
}

}  // namespace tavrel
