// --runtime-from: a new runtime image takes over the class-data archives of an earlier release's
// image when the two are otherwise the same. The JVM writes a different archive at every dump
// of the same classes, so without this an update where one jar changed would carry the
// archives' deltas too.
#pragma once

#include <filesystem>

namespace tavrel {

// The runtime image's class-data archives, relative to its home: the only files that differ
// between two images linked from the same JDK with the same modules.
inline constexpr const char* class_data_archive_paths[] = {"lib/server/classes.jsa",
                                                          "lib/server/classes_nocoops.jsa"};

// Compares the new runtime image at `home` with the one of the bundle `earlier`
// (Contents/runtime/Contents/Home): the same paths, types, permission bits, link targets and
// contents for every entry but the archives. When they are the same, the image's archives are
// replaced by copies of the earlier ones (their permission bits too) and the image's JVM is
// checked to map them; one line says so. Otherwise one line names the first path that differs
// and the new archives stay. Nothing under `earlier` is written, and no link in it is followed.
// An `earlier` that is no bundle of tavrel-pack, has no runtime image or archive, or cannot be
// read gives one warning and the new archives: the pack goes on. Throws std::runtime_error
// only when the new image cannot be written.
void take_over_class_data_archives(const std::filesystem::path& earlier,
                                   const std::filesystem::path& home);

}  // namespace tavrel
