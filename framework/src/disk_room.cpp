// Free room from statvfs: the blocks and files that a process without special rights may still
// take (f_bavail, f_favail), so that a root install keeps the reserve that root alone may use.
#include "framework/src/disk_room.h"

#include <sys/statvfs.h>

#include <cstdio>

namespace tavrel::update {
namespace {

struct Room {
    std::uint64_t bytes = 0;
    std::optional<std::uint64_t> files;  // none: the file system counts no files (btrfs)
};

std::optional<Room> free_room(const std::filesystem::path& folder)
{
    struct statvfs status{};
    if (statvfs(folder.c_str(), &status) != 0)
        return std::nullopt;
    Room room;
    room.bytes = static_cast<std::uint64_t>(status.f_bavail) * status.f_frsize;
    if (status.f_files != 0)
        room.files = status.f_favail;
    return room;
}

std::string megabytes(std::uint64_t bytes)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.1f MB", static_cast<double>(bytes) / 1e6);
    return text;
}

const std::string free_some = " Free some space there and try again.";

}  // namespace

std::string room_for_extraction(const std::filesystem::path& folder,
                                std::optional<std::uint64_t> unpacked_size, ContentBound& bound)
{
    const std::optional<Room> room = free_room(folder);
    if (unpacked_size) {
        bound.bytes = *unpacked_size;
        bound.beyond = "The update's archive expands to more than the " +
                       std::to_string(*unpacked_size) + " bytes that its feed declares.";
        if (room && (room->bytes < kept_free_bytes || room->bytes - kept_free_bytes < *unpacked_size))
            return "The update needs " + megabytes(*unpacked_size) + " in " + folder.string() +
                   " and " + megabytes(kept_free_bytes) + " kept free beside it, but only " +
                   megabytes(room->bytes) + " are free." + free_some;
    } else if (room) {
        if (room->bytes <= kept_free_bytes)
            return "The update cannot be unpacked in " + folder.string() + ": only " +
                   megabytes(room->bytes) + " are free, and " + megabytes(kept_free_bytes) +
                   " are kept free." + free_some;
        bound.bytes = room->bytes - kept_free_bytes;
        bound.beyond = "The update's archive expands to more than the " +
                       megabytes(bound.bytes) + " that " + folder.string() + " can take while " +
                       megabytes(kept_free_bytes) + " are kept free." + free_some;
    }
    if (room && room->files && *room->files < kept_free_files)
        return "The update cannot be unpacked in " + folder.string() + ": its file system can "
               "take only " + std::to_string(*room->files) + " more files." + free_some;
    return {};
}

std::string room_after_extraction(const std::filesystem::path& folder)
{
    const std::optional<Room> room = free_room(folder);
    if (!room)
        return {};
    if (room->bytes < kept_free_bytes || (room->files && *room->files < kept_free_files))
        return "Installing the update would leave less than " + megabytes(kept_free_bytes) +
               " or " + std::to_string(kept_free_files) + " files free in " + folder.string() +
               ", too little for the application to run well." + free_some;
    return {};
}

}  // namespace tavrel::update
