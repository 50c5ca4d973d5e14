// The appcast parse (format in appcast.h) with pugixml, and the choice of the update to offer.
// Namespaces are resolved by hand, from the xmlns attributes in scope, because pugixml reads
// qualified names as plain names.
#include "update_format/appcast.h"

#include <pugixml.hpp>

#include <charconv>
#include <cstring>

#include "update_format/version_compare.h"

namespace tavrel::update {
namespace {

// The namespace URI bound to `prefix` ("" for the default namespace) where `node` stands.
const char* namespace_of_prefix(pugi::xml_node node, std::string_view prefix)
{
    const std::string declaration = prefix.empty() ? "xmlns" : "xmlns:" + std::string(prefix);
    for (; node; node = node.parent()) {
        if (pugi::xml_attribute attribute = node.attribute(declaration.c_str())) {
            return attribute.value();
        }
    }
    return nullptr;
}

// True when `qualified_name`, read where `scope` stands, names `local_name` in the appcast
// namespace. Unprefixed attributes are in no namespace, unprefixed elements in the default one.
bool is_ours(pugi::xml_node scope, std::string_view qualified_name, std::string_view local_name,
             bool is_attribute)
{
    const std::size_t colon = qualified_name.find(':');
    std::string_view prefix;
    std::string_view local = qualified_name;
    if (colon != std::string_view::npos) {
        prefix = qualified_name.substr(0, colon);
        local = qualified_name.substr(colon + 1);
    } else if (is_attribute) {
        return false;
    }
    if (local != local_name) {
        return false;
    }
    const char* uri = namespace_of_prefix(scope, prefix);
    return uri && std::strcmp(uri, appcast_namespace_uri) == 0;
}

pugi::xml_node our_child(pugi::xml_node parent, std::string_view local_name)
{
    for (pugi::xml_node child : parent.children()) {
        if (child.type() == pugi::node_element && is_ours(child, child.name(), local_name, false)) {
            return child;
        }
    }
    return {};
}

std::string our_attribute(pugi::xml_node element, std::string_view local_name)
{
    for (pugi::xml_attribute attribute : element.attributes()) {
        if (is_ours(element, attribute.name(), local_name, true)) {
            return attribute.value();
        }
    }
    return {};
}

struct StringWriter : pugi::xml_writer {
    std::string text;
    void write(const void* data, size_t size) override
    {
        text.append(static_cast<const char*>(data), size);
    }
};

// The element's content as published: its text (CDATA included) when it holds only text,
// otherwise its children written back as markup (release notes given as inline XHTML).
std::string content_of(pugi::xml_node element)
{
    std::string text;
    bool only_text = true;
    for (pugi::xml_node child : element.children()) {
        if (child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata) {
            text += child.value();
        } else if (child.type() != pugi::node_comment) {
            only_text = false;
        }
    }
    if (only_text) {
        return text;
    }
    StringWriter writer;
    for (pugi::xml_node child : element.children()) {
        child.print(writer, "", pugi::format_raw);
    }
    return writer.text;
}

std::string trimmed(std::string text)
{
    const char* blanks = " \t\r\n";
    const std::size_t first = text.find_first_not_of(blanks);
    if (first == std::string::npos) {
        return {};
    }
    const std::size_t last = text.find_last_not_of(blanks);
    return text.substr(first, last - first + 1);
}

std::optional<std::uint64_t> parse_length(const char* text)
{
    std::uint64_t value = 0;
    const char* end = text + std::strlen(text);
    const auto [rest, error] = std::from_chars(text, end, value);
    if (error != std::errc() || rest != end || rest == text) {
        return std::nullopt;
    }
    return value;
}

std::optional<Enclosure> read_enclosure(pugi::xml_node enclosure)
{
    if (!enclosure) {
        return std::nullopt;
    }
    Enclosure result;
    result.url = trimmed(enclosure.attribute("url").value());
    result.length = parse_length(enclosure.attribute("length").value());
    result.type = enclosure.attribute("type").value();
    result.sha256 = trimmed(our_attribute(enclosure, "sha256"));
    result.ed_signature = trimmed(our_attribute(enclosure, "edSignature"));
    if (const std::string unpacked = trimmed(our_attribute(enclosure, "unpackedSize"));
        !unpacked.empty())
        result.unpacked_size = parse_length(unpacked.c_str()).value_or(0);
    return result;
}

AppcastItem read_item(pugi::xml_node item)
{
    AppcastItem result;
    const pugi::xml_node enclosure = item.child("enclosure");
    result.title = trimmed(content_of(item.child("title")));
    result.version = trimmed(content_of(our_child(item, "version")));
    if (result.version.empty() && enclosure) {
        result.version = trimmed(our_attribute(enclosure, "version"));
    }
    result.short_version = trimmed(content_of(our_child(item, "shortVersionString")));
    if (result.short_version.empty() && enclosure) {
        result.short_version = trimmed(our_attribute(enclosure, "shortVersionString"));
    }
    if (result.short_version.empty()) {
        result.short_version = result.version;
    }
    // Notes without xml:lang are the notes; those with one are kept by language. The item's
    // own notes elements win over its description, which serves only where they give no notes:
    // as the notes of every language when the item has no notes element, and as the notes
    // without a language when its notes elements all name one (a feed with its English notes
    // in the description and German ones beside them must not show German to everyone).
    bool has_notes_element = false;
    for (pugi::xml_node child : item.children()) {
        has_notes_element = has_notes_element ||
                            (child.type() == pugi::node_element && is_ours(child, child.name(), "releaseNotes", false));
    }
    std::optional<std::string> unlabelled_notes;
    std::optional<std::string> unlabelled_description;
    for (pugi::xml_node child : item.children()) {
        if (child.type() != pugi::node_element) {
            continue;
        }
        const bool notes_element = is_ours(child, child.name(), "releaseNotes", false);
        const bool description = !notes_element && std::string_view(child.name()) == "description";
        if (!notes_element && !description) {
            continue;
        }
        const std::string language = trimmed(child.attribute("xml:lang").value());
        if (!language.empty()) {
            if (notes_element || !has_notes_element) {
                result.localized_notes.emplace_back(language, trimmed(content_of(child)));
            }
        } else if (notes_element && !unlabelled_notes) {
            unlabelled_notes = trimmed(content_of(child));
        } else if (description && !unlabelled_description) {
            unlabelled_description = trimmed(content_of(child));
        }
    }
    if (unlabelled_notes) {
        result.release_notes = std::move(*unlabelled_notes);
    } else if (unlabelled_description) {
        result.release_notes = std::move(*unlabelled_description);
    } else if (!result.localized_notes.empty()) {
        result.release_notes = result.localized_notes.front().second;
    }
    result.enclosure = read_enclosure(enclosure);
    if (const pugi::xml_node manifest = our_child(item, "manifest")) {
        result.manifest = ManifestReference{trimmed(manifest.attribute("url").value()),
                                            parse_length(manifest.attribute("length").value()),
                                            trimmed(manifest.attribute("sha256").value())};
    }
    result.channel = trimmed(content_of(our_child(item, "channel")));
    result.critical = static_cast<bool>(our_child(item, "critical"));
    if (const pugi::xml_node rollout = our_child(item, "rollout")) {
        result.has_rollout = true;
        result.rollout_start = trimmed(rollout.attribute("start").value());
        result.rollout_days = trimmed(rollout.attribute("days").value());
        result.rollout_paused = trimmed(rollout.attribute("paused").value());
    }
    return result;
}

// True when the document type declaration defines entities. The parser never expands them:
// their references would stay in the texts as written ("&name;"), which is not what the
// document says, and a feed has no need of them. Declaring them is also how documents that
// expand to gigabytes (or read local files) are built, so such a feed is refused as a whole.
bool declares_entities(const pugi::xml_document& xml)
{
    for (pugi::xml_node node : xml.children()) {
        if (node.type() == pugi::node_doctype && std::strstr(node.value(), "<!ENTITY") != nullptr) {
            return true;
        }
    }
    return false;
}

}  // namespace

AppcastParse parse_appcast(std::string_view document)
{
    pugi::xml_document xml;
    // The document type declaration is kept as a node only so that it can be looked at below.
    const pugi::xml_parse_result parsed = xml.load_buffer(document.data(), document.size(),
                                                          pugi::parse_default | pugi::parse_doctype);
    if (!parsed) {
        return {std::nullopt,
                std::string("The update feed is not valid XML: ") + parsed.description() +
                    " (at byte " + std::to_string(parsed.offset) + ").",
                {messages::Text::feed_not_xml, {parsed.description(), std::to_string(parsed.offset)}}};
    }
    if (declares_entities(xml)) {
        return {std::nullopt, "The update feed declares XML entities, which are not accepted.",
                {messages::Text::feed_declares_entities, {}}};
    }
    const pugi::xml_node channel = xml.child("rss").child("channel");
    if (!channel) {
        return {std::nullopt, "The update feed has no <rss><channel> element.",
                {messages::Text::feed_no_channel, {}}};
    }
    Appcast appcast;
    appcast.title = trimmed(content_of(channel.child("title")));
    appcast.bundle_identifier = trimmed(content_of(our_child(channel, "bundleIdentifier")));
    appcast.sequence = trimmed(content_of(our_child(channel, "sequence")));
    appcast.expires = trimmed(content_of(our_child(channel, "expires")));
    appcast.signed_at = trimmed(content_of(our_child(channel, "signed")));
    for (pugi::xml_node child : channel.children()) {
        if (child.type() == pugi::node_element && is_ours(child, child.name(), "keyRotation", false)) {
            appcast.key_rotations.push_back({trimmed(child.attribute("publicKey").value()),
                                             trimmed(child.attribute("signature").value())});
        }
    }
    for (pugi::xml_node item : channel.children("item")) {
        AppcastItem entry = read_item(item);
        if (entry.version.empty()) {
            appcast.warnings.push_back("An item of the update feed has no version and is ignored" +
                                       (entry.title.empty() ? std::string(".")
                                                            : ": \"" + entry.title + "\"."));
            continue;
        }
        appcast.items.push_back(std::move(entry));
    }
    return {std::move(appcast), {}, {}};
}

const AppcastItem* newest_item_newer_than(const Appcast& appcast, std::string_view current_version)
{
    return newest_item_newer_than(appcast, current_version, [](const AppcastItem&) { return true; });
}

const AppcastItem* newest_item_newer_than(const Appcast& appcast, std::string_view current_version,
                                          const std::function<bool(const AppcastItem&)>& visible)
{
    const AppcastItem* newest = nullptr;
    for (const AppcastItem& item : appcast.items) {
        if (compare_versions(item.version, current_version) > 0 && visible(item) &&
            (!newest || compare_versions(item.version, newest->version) > 0)) {
            newest = &item;
        }
    }
    return newest;
}

}  // namespace tavrel::update
