// Writes Info.plist with libplist, which takes care of XML escaping and the document's header,
// and reads back the values that publishing a bundle needs.
#include "tools/pack/info_plist.h"

#include <plist/plist.h>

#include <memory>
#include <stdexcept>

#include "info_plist/info_plist.h"
#include "info_plist/keys.h"
#include "info_plist/linked_plist.h"

namespace tavrel {
namespace {

// Turns an InfoPlist into an XML property list through libplist, and reads some of the values back
// through the info_plist reader. Writing builds one dictionary, in which an absent optional leaves
// no key at all, and then converts it to text. The two deleters tie the node and the text buffer
// to unique_ptr, so a throw between the steps frees both. Reading fills fewer fields than writing
// uses: the numbers, for example, keep their defaults, so a value that was read and written out
// again would lose them.
struct PlistFree {
    void operator()(plist_t node) const { plist_free(node); }
};
struct XmlFree {
    void operator()(char* text) const { plist_to_xml_free(text); }
};

}  // namespace

std::string info_plist_xml(const InfoPlist& values)
{
    using namespace info_plist;
    std::unique_ptr<void, PlistFree> dict(plist_new_dict());
    // The dictionary takes ownership of every item set into it.
    auto set = [&](const char* key, const std::string& text) {
        // c_str() ends the stored value at the first NUL byte, should the text hold one.
        plist_dict_set_item(dict.get(), key, plist_new_string(text.c_str()));
    };
    set(info_dictionary_version_key, "6.0");
    set(package_type_key, "APPL");
    set(executable_key, values.executable);
    set(identifier_key, values.identifier);
    set(name_key, values.name);
    set(bundle_version_key, values.bundle_version);
    set(short_version_key, values.short_version);
    if (values.icon_file)
        set(icon_file_key, *values.icon_file);
    set(startup_wm_class_key, values.startup_wm_class);
    if (values.feed_url)
        set(feed_url_key, *values.feed_url);
    if (values.check_interval)
        plist_dict_set_item(dict.get(), check_interval_key, plist_new_uint(*values.check_interval));
    if (values.public_key)
        set(public_key_key, *values.public_key);
    if (values.channels)
        set(channels_key, *values.channels);
    if (values.first_check_delay)
        plist_dict_set_item(dict.get(), first_check_delay_key,
                            plist_new_uint(*values.first_check_delay));
    if (values.download_in_background)
        plist_dict_set_item(dict.get(), download_in_background_key, plist_new_bool(1));

    // Starts null because the check below looks at this pointer, not at a status code, to tell
    // whether the conversion worked.
    char* xml = nullptr;
    std::uint32_t length = 0;
    plist_to_xml(dict.get(), &xml, &length);
    std::unique_ptr<char, XmlFree> owned(xml);
    if (xml == nullptr)
        throw std::runtime_error("cannot write Info.plist as XML");
    // The text is copied here, before `owned` frees the libplist buffer on return.
    return std::string(xml, length);
}

InfoPlist read_info_plist(const std::filesystem::path& path)
{
    namespace info = info_plist;
    const info::ReadResult read = info::read_file(path.string(), info::linked_libplist);
    // The problem text follows the path directly, so it has to read as the rest of the sentence.
    if (!read.plist)
        throw std::runtime_error("the Info.plist at " + path.string() + " " + read.problem);
    auto get = [&](const char* key) { return info::string_value(*read.plist, key); };
    InfoPlist values;
    // With value_or("") a missing key and an empty string look the same to the caller. The
    // optional fields below keep the two apart.
    values.executable = get(info::executable_key).value_or("");
    values.identifier = get(info::identifier_key).value_or("");
    values.name = get(info::name_key).value_or("");
    values.bundle_version = get(info::bundle_version_key).value_or("");
    values.short_version = get(info::short_version_key).value_or("");
    values.feed_url = get(info::feed_url_key);
    values.startup_wm_class = get(info::startup_wm_class_key).value_or("");
    values.public_key = get(info::public_key_key);
    values.icon_file = get(info::icon_file_key);
    return values;
}

}  // namespace tavrel
