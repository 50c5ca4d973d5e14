// The feed's text with pugixml, which escapes every value. An earlier feed is carried over
// node by node, so its items and extra channel elements stay as published; the result is read
// back with the framework's own parse, so that what clients read is what was meant.
#include "tools/pack/feed_writer.h"

#include <pugixml.hpp>

#include <algorithm>
#include <cstdio>
#include <stdexcept>

#include "update_format/trust.h"
#include "update_format/version_compare.h"

namespace tavrel {
namespace {

constexpr const char* trust_elements[] = {"tavrel:bundleIdentifier", "tavrel:sequence",
                                          "tavrel:expires", "tavrel:signed",
                                          "tavrel:keyRotation"};

bool is_trust_element(pugi::xml_node node)
{
    // Names are compared with their literal prefix, since pugixml does not resolve namespaces.
    // That is why previous_channel insists on the prefix tavrel being bound to the expected URI.
    for (const char* name : trust_elements)
        if (std::string_view(node.name()) == name)
            return true;
    return false;
}

// Collects the saved document in memory; pugixml may hand its output over in several chunks, so
// each call appends.
struct StringWriter : pugi::xml_writer {
    std::string text;
    void write(const void* data, size_t size) override
    {
        text.append(static_cast<const char*>(data), size);
    }
};

// Appends after the parent's existing children, so the order of the calls is the order in the
// document.
void add_text(pugi::xml_node parent, const char* name, const std::string& text)
{
    parent.append_child(name).text().set(text.c_str());
}

void add_item(pugi::xml_node channel, const FeedItem& item)
{
    pugi::xml_node node = channel.append_child("item");
    add_text(node, "title", "Version " + item.short_version);
    add_text(node, "pubDate", rfc822_date(item.published));
    add_text(node, "tavrel:version", item.version);
    add_text(node, "tavrel:shortVersionString", item.short_version);
    if (item.release_notes)
        add_text(node, "tavrel:releaseNotes", *item.release_notes);
    if (!item.channel.empty())
        add_text(node, "tavrel:channel", item.channel);
    if (item.critical)
        node.append_child("tavrel:critical");
    if (item.rollout_days) {
        pugi::xml_node rollout = node.append_child("tavrel:rollout");
        rollout.append_attribute("start").set_value(trust::utc_text(item.published).c_str());
        char days[32];
        std::snprintf(days, sizeof days, "%g", *item.rollout_days);
        rollout.append_attribute("days").set_value(days);
    }
    pugi::xml_node enclosure = node.append_child("enclosure");
    enclosure.append_attribute("url").set_value(item.url.c_str());
    enclosure.append_attribute("length").set_value(std::to_string(item.length).c_str());
    enclosure.append_attribute("type").set_value("application/gzip");
    enclosure.append_attribute("tavrel:sha256").set_value(item.sha256.c_str());
    enclosure.append_attribute("tavrel:edSignature").set_value(item.signature.c_str());
    enclosure.append_attribute("tavrel:unpackedSize")
        .set_value(std::to_string(item.unpacked_size).c_str());
    if (item.manifest) {
        pugi::xml_node manifest = node.append_child("tavrel:manifest");
        manifest.append_attribute("url").set_value(item.manifest->url.c_str());
        manifest.append_attribute("length").set_value(
            std::to_string(item.manifest->length.value_or(0)).c_str());
        manifest.append_attribute("sha256").set_value(item.manifest->sha256.c_str());
    }
}

// The root and channel of the earlier feed, checked to be one this tool wrote.
pugi::xml_node previous_channel(const pugi::xml_document& previous)
{
    // Lookups on a missing pugixml node give empty nodes and empty strings, so a document without
    // <rss> or without a channel ends in the same error and needs no test of its own.
    const pugi::xml_node rss = previous.child("rss");
    if (!rss.child("channel") ||
        std::string_view(rss.attribute("xmlns:tavrel").value()) != update::appcast_namespace_uri)
        throw std::runtime_error(std::string("the earlier feed does not bind the prefix tavrel to ") +
                                 update::appcast_namespace_uri +
                                 " on its <rss> element, as tavrel-pack writes it");
    return rss.child("channel");
}

// The parse of `body` says what `channel` and `item` say.
void check_reads_back(const std::string& body, const FeedChannel& channel,
                      const std::optional<FeedItem>& item)
{
    const update::AppcastParse parsed = update::parse_appcast(body);
    bool same = parsed.appcast.has_value();
    if (same) {
        const update::Appcast& feed = *parsed.appcast;
        same = feed.bundle_identifier == channel.bundle_identifier &&
               feed.sequence == std::to_string(channel.sequence) &&
               feed.expires == trust::utc_text(channel.expires) &&
               feed.key_rotations.size() == channel.key_rotations.size();
        for (std::size_t i = 0; same && i < feed.key_rotations.size(); ++i)
            same = feed.key_rotations[i].public_key == channel.key_rotations[i].public_key &&
                   feed.key_rotations[i].signature == channel.key_rotations[i].signature;
        if (same && item)
            same = !feed.items.empty() && feed.items.front().version == item->version &&
                   feed.items.front().enclosure &&
                   feed.items.front().enclosure->ed_signature == item->signature &&
                   feed.items.front().enclosure->unpacked_size == item->unpacked_size &&
                   feed.items.front().manifest.has_value() == item->manifest.has_value() &&
                   (!item->manifest || feed.items.front().manifest->sha256 == item->manifest->sha256);
    }
    if (!same)
        throw std::runtime_error("the new feed does not read back as written (the earlier feed "
                                 "holds elements that contradict it)" +
                                 (parsed.appcast ? std::string() : ": " + parsed.error));
}

}  // namespace

std::string feed_body(const std::optional<std::string_view>& previous_body,
                      const FeedChannel& channel, const std::optional<FeedItem>& item,
                      const ArchiveSignatures& resigned)
{
    pugi::xml_document previous;
    pugi::xml_node old_channel;
    if (previous_body) {
        const pugi::xml_parse_result parsed =
            previous.load_buffer(previous_body->data(), previous_body->size());
        if (!parsed)
            throw std::runtime_error(std::string("the earlier feed is not valid XML: ") +
                                     parsed.description());
        old_channel = previous_channel(previous);
    }

    pugi::xml_document document;
    pugi::xml_node declaration = document.append_child(pugi::node_declaration);
    declaration.append_attribute("version").set_value("1.0");
    declaration.append_attribute("encoding").set_value("utf-8");
    pugi::xml_node rss = document.append_child("rss");
    if (previous_body) {
        for (pugi::xml_attribute attribute : previous.child("rss").attributes())
            rss.append_copy(attribute);
    } else {
        rss.append_attribute("version").set_value("2.0");
        rss.append_attribute("xmlns:tavrel").set_value(update::appcast_namespace_uri);
    }
    pugi::xml_node new_channel = rss.append_child("channel");
    if (previous_body) {
        for (pugi::xml_node child : old_channel.children())
            if (std::string_view(child.name()) != "item" && !is_trust_element(child))
                new_channel.append_copy(child);
    } else {
        add_text(new_channel, "title", channel.title);
    }
    add_text(new_channel, "tavrel:bundleIdentifier", channel.bundle_identifier);
    add_text(new_channel, "tavrel:sequence", std::to_string(channel.sequence));
    add_text(new_channel, "tavrel:expires", trust::utc_text(channel.expires));
    if (channel.signed_at != 0)
        add_text(new_channel, "tavrel:signed", trust::utc_text(channel.signed_at));
    for (const update::KeyRotationEntry& rotation : channel.key_rotations) {
        pugi::xml_node node = new_channel.append_child("tavrel:keyRotation");
        node.append_attribute("publicKey").set_value(rotation.public_key.c_str());
        node.append_attribute("signature").set_value(rotation.signature.c_str());
    }
    if (item)
        add_item(new_channel, *item);
    if (previous_body)
        for (pugi::xml_node old_item : old_channel.children("item")) {
            pugi::xml_node enclosure = new_channel.append_copy(old_item).child("enclosure");
            const auto signature = resigned.find(enclosure.attribute("url").value());
            if (enclosure && signature != resigned.end()) {
                pugi::xml_attribute attribute = enclosure.attribute("tavrel:edSignature");
                if (!attribute)
                    attribute = enclosure.append_attribute("tavrel:edSignature");
                attribute.set_value(signature->second.c_str());
            }
        }

    StringWriter writer;
    document.save(writer, "  ", pugi::format_indent, pugi::encoding_utf8);
    if (!writer.text.ends_with('\n'))
        writer.text += '\n';
    check_reads_back(writer.text, channel, item);
    return writer.text;
}

std::string with_rollout_changed(std::string_view body, const std::string& version,
                                 RolloutChange change, std::time_t now)
{
    pugi::xml_document document;
    if (!document.load_buffer(body.data(), body.size(), pugi::parse_default | pugi::parse_declaration))
        throw std::runtime_error("the feed is not valid XML");
    pugi::xml_node channel = previous_channel(document);
    pugi::xml_node item;
    for (pugi::xml_node candidate : channel.children("item"))
        if (update::compare_versions(candidate.child("tavrel:version").text().get(), version) == 0)
            item = candidate;
    if (!item)
        throw std::runtime_error("the feed has no item of version " + version);
    pugi::xml_node rollout = item.child("tavrel:rollout");
    if (!rollout)
        throw std::runtime_error("version " + version + " has no staged rollout (it reaches every "
                                 "installation already)");
    const std::optional<std::time_t> start = trust::parse_utc_text(rollout.attribute("start").value());
    if (!start)
        throw std::runtime_error("the rollout of version " + version + " has no valid start");
    pugi::xml_attribute paused = rollout.attribute("paused");
    switch (change) {
    case RolloutChange::pause:
        if (paused)
            throw std::runtime_error("the rollout of version " + version + " is paused already");
        rollout.append_attribute("paused").set_value(trust::utc_text(now).c_str());
        break;
    case RolloutChange::resume: {
        if (!paused)
            throw std::runtime_error("the rollout of version " + version + " is not paused");
        const std::optional<std::time_t> since = trust::parse_utc_text(paused.value());
        if (!since)
            throw std::runtime_error("the rollout of version " + version + " has no valid pause time");
        // The share stays where the pause left it: the start moves on by the pause's length.
        const std::time_t moved = *start + std::max<std::time_t>(0, now - *since);
        rollout.attribute("start").set_value(trust::utc_text(moved).c_str());
        rollout.remove_attribute(paused);
        break;
    }
    case RolloutChange::complete:
        item.remove_child(rollout);
        break;
    }
    StringWriter writer;
    document.save(writer, "  ", pugi::format_indent, pugi::encoding_utf8);
    if (!writer.text.ends_with('\n'))
        writer.text += '\n';
    return writer.text;
}

// The signature covers the exact bytes of the body, its last newline included, and not the
// signature line itself. The body must therefore be passed on as feed_body returned it; even a
// change of indentation afterwards would invalidate the signature.
std::string signed_feed_file(const std::string& body, const trust::SecretKey& key)
{
    return body + trust::feed_signature_line(trust::sign(key, trust::bytes_of(body)));
}

// The time is given in UTC, hence the fixed "+0000": time 0 gives "Thu, 01 Jan 1970 00:00:00
// +0000".
std::string rfc822_date(std::time_t time)
{
    // Written by hand rather than with strftime, whose day and month names follow the locale.
    static constexpr const char* days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static constexpr const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                             "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    std::tm fields{};
    ::gmtime_r(&time, &fields);
    // A date with a four-digit year takes 31 characters and the final NUL.
    char text[40];
    // tm_wday counts from Sunday and tm_mon from January, both starting at 0, so they index the
    // tables directly; tm_year counts from 1900, so 126 is printed as 2026.
    std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d +0000", days[fields.tm_wday],
                  fields.tm_mday, months[fields.tm_mon], fields.tm_year + 1900, fields.tm_hour,
                  fields.tm_min, fields.tm_sec);
    return text;
}

}  // namespace tavrel
