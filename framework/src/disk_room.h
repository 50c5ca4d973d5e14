// The room an install needs on the file system of the bundle's folder: enough for the update's
// unpacked content before extraction starts, and a margin left over once it is extracted, so
// that the new version has room to start, record its first start and keep the user's work.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "messages/language.h"

namespace tavrel::update {

// What every install leaves free on the bundle's file system.
inline constexpr std::uint64_t kept_free_bytes = 64u * 1024u * 1024u;
inline constexpr std::uint64_t kept_free_files = 1000;

// Why an install lacks room in `folder`, kept so that it can be logged in English and shown in
// the user's language.
struct RoomShortage {
    enum class Kind {
        none,
        declared_size_does_not_fit,  // `needed`: the feed's declared size; `free`: bytes free
        too_little_to_unpack,        // `free`: bytes free, no more than the margin
        too_few_files,               // `free`: files free
        too_little_after,            // the margin is not left once the update is extracted
        beyond_declared_size,        // `needed`: the feed's declared size
        beyond_free_room,            // `needed`: the bytes the file system takes beyond the margin
    };
    Kind kind = Kind::none;
    std::filesystem::path folder;
    std::uint64_t needed = 0;
    std::uint64_t free = 0;
    bool present() const { return kind != Kind::none; }
};

// The shortage as one sentence (or two) in `language`; empty for none.
std::string room_text(const RoomShortage& shortage, messages::Language language);

// How much an extraction may write, and what to say when an archive holds more.
struct ContentBound {
    std::uint64_t bytes = UINT64_MAX;  // the regular files' content, all together
    RoomShortage beyond;               // the reason given once the content passes `bytes`
};

// Before an extraction into `folder`'s file system of an archive whose feed declares
// `unpacked_size` bytes of content (none: a feed published before sizes were declared): why it
// may not start, or none with `bound` set. A declared size must fit with the margin to spare,
// and bounds the extraction; without one, the extraction is bounded by what the file system
// holds beyond the margin. A file system that tells nothing of its room is bounded by the
// declared size alone.
RoomShortage room_for_extraction(const std::filesystem::path& folder,
                                 std::optional<std::uint64_t> unpacked_size, ContentBound& bound);

// After the extraction: why the install may not go on because it leaves less than the margin
// (of space or of files) on `folder`'s file system, or none.
RoomShortage room_after_extraction(const std::filesystem::path& folder);

}  // namespace tavrel::update
