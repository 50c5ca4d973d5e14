// The room an install needs on the file system of the bundle's folder: enough for the update's
// unpacked content before extraction starts, and a margin left over once it is extracted, so
// that the new version has room to start, record its first start and keep the user's work.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace tavrel::update {

// What every install leaves free on the bundle's file system.
inline constexpr std::uint64_t kept_free_bytes = 64u * 1024u * 1024u;
inline constexpr std::uint64_t kept_free_files = 1000;

// How much an extraction may write, and what to say when an archive holds more.
struct ContentBound {
    std::uint64_t bytes = UINT64_MAX;  // the regular files' content, all together
    std::string beyond;                // the reason given once the content passes `bytes`
};

// Before an extraction into `folder`'s file system of an archive whose feed declares
// `unpacked_size` bytes of content (none: a feed published before sizes were declared): why it
// may not start, as one sentence, or an empty string with `bound` set. A declared size must fit
// with the margin to spare, and bounds the extraction; without one, the extraction is bounded by
// what the file system holds beyond the margin. A file system that tells nothing of its room is
// bounded by the declared size alone.
std::string room_for_extraction(const std::filesystem::path& folder,
                                std::optional<std::uint64_t> unpacked_size, ContentBound& bound);

// After the extraction: why the install may not go on because it leaves less than the margin
// (of space or of files) on `folder`'s file system, or an empty string.
std::string room_after_extraction(const std::filesystem::path& folder);

}  // namespace tavrel::update
