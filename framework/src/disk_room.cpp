// Free room from statvfs: the blocks and files that a process without special rights may still
// take (f_bavail, f_favail), so that a root install keeps the reserve that root alone may use.
#include "framework/src/disk_room.h"

#include <sys/statvfs.h>

#include <cstdio>

#include "messages/messages.h"

namespace tavrel::update {
namespace {

using Kind = RoomShortage::Kind;
using messages::Text;

struct Room {
    std::uint64_t bytes = 0;
    std::optional<std::uint64_t> files;  // none: the file system counts no files (btrfs)
};

// An empty result means statvfs failed, for instance because the folder does not exist; both
// callers then skip their checks of free room instead of refusing the install.
std::optional<Room> free_room(const std::filesystem::path& folder)
{
    struct statvfs status{};
    if (statvfs(folder.c_str(), &status) != 0)
        return std::nullopt;
    Room room;
    // POSIX counts f_bavail in units of f_frsize, not f_bsize. The cast comes first so that the
    // product is computed in 64 bits even where the field types are narrower.
    room.bytes = static_cast<std::uint64_t>(status.f_bavail) * status.f_frsize;
    if (status.f_files != 0)
        room.files = status.f_favail;
    return room;
}

// Megabytes with one decimal and the language's separator: snprintf writes the C locale's
// point, as no locale is ever set.
std::string megabytes(std::uint64_t bytes, messages::Language language)
{
    // The largest 64-bit count gives "18446744073709.6", 16 characters and the terminator, so 32
    // bytes always suffice.
    char text[32];
    // Divides by a million, not by 1024 * 1024, so the margin of 67108864 bytes reads as 67.1.
    std::snprintf(text, sizeof text, "%.1f", static_cast<double>(bytes) / 1e6);
    std::string number = text;
    if (const std::size_t point = number.find('.'); point != std::string::npos)
        number.replace(point, 1, messages::text_in(language, Text::decimal_separator));
    return messages::text_in(language, Text::megabytes, {number});
}

}  // namespace

std::string room_text(const RoomShortage& shortage, messages::Language language)
{
    const std::string folder = shortage.folder.string();
    const std::string kept = megabytes(kept_free_bytes, language);
    // Appended to every shortage except beyond_declared_size: there the archive holds more than
    // its feed declared, which freeing room would not change.
    const auto with_advice = [&](std::string sentence) {
        return sentence + " " + messages::text_in(language, Text::room_free_some);
    };
    switch (shortage.kind) {
    case Kind::none:
        return {};
    case Kind::declared_size_does_not_fit:
        return with_advice(messages::text_in(language, Text::room_needed,
                                             {megabytes(shortage.needed, language), folder, kept,
                                              megabytes(shortage.free, language)}));
    case Kind::too_little_to_unpack:
        return with_advice(messages::text_in(language, Text::room_cannot_unpack,
                                             {folder, megabytes(shortage.free, language), kept}));
    case Kind::too_few_files:
        // For this kind `free` is a count of files, so it must not go through megabytes().
        return with_advice(messages::text_in(language, Text::room_too_few_files,
                                             {folder, std::to_string(shortage.free)}));
    case Kind::too_little_after:
        return with_advice(messages::text_in(language, Text::room_after,
                                             {kept, std::to_string(kept_free_files), folder}));
    case Kind::beyond_declared_size:
        return messages::text_in(language, Text::room_beyond_declared, {std::to_string(shortage.needed)});
    case Kind::beyond_free_room:
        return with_advice(messages::text_in(language, Text::room_beyond_free,
                                             {megabytes(shortage.needed, language), folder, kept}));
    }
    return {};
}

RoomShortage room_for_extraction(const std::filesystem::path& folder,
                                 std::optional<std::uint64_t> unpacked_size, ContentBound& bound)
{
    const std::optional<Room> room = free_room(folder);
    if (unpacked_size) {
        // The bound is set before the checks, so it holds the declared size even when a shortage
        // is returned or the free room is unknown.
        bound.bytes = *unpacked_size;
        bound.beyond = {Kind::beyond_declared_size, folder, *unpacked_size, 0};
        // The margin is compared first because the unsigned subtraction would wrap below it. With
        // 100 MiB free, a declared 36 MiB just fits and one byte more does not.
        if (room && (room->bytes < kept_free_bytes || room->bytes - kept_free_bytes < *unpacked_size))
            return {Kind::declared_size_does_not_fit, folder, *unpacked_size, room->bytes};
    } else if (room) {
        // Room equal to the margin is refused too, so the bound set below is at least one byte.
        if (room->bytes <= kept_free_bytes)
            return {Kind::too_little_to_unpack, folder, 0, room->bytes};
        bound.bytes = room->bytes - kept_free_bytes;
        bound.beyond = {Kind::beyond_free_room, folder, bound.bytes, 0};
    }
    // Checked last, with or without a declared size, so a shortage of bytes is reported ahead of
    // one of files.
    if (room && room->files && *room->files < kept_free_files)
        return {Kind::too_few_files, folder, 0, *room->files};
    return {};
}

RoomShortage room_after_extraction(const std::filesystem::path& folder)
{
    const std::optional<Room> room = free_room(folder);
    if (!room)
        return {};
    // Exactly the margin is enough. Both amounts stay 0 because the text for this kind names only
    // the margins and the folder.
    if (room->bytes < kept_free_bytes || (room->files && *room->files < kept_free_files))
        return {Kind::too_little_after, folder, 0, 0};
    return {};
}

}  // namespace tavrel::update
