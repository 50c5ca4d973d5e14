// Builds an application bundle: the burned launcher, the jars, Info.plist, the update
// framework when the application is updated online, and a Java runtime.
#pragma once

#include "tools/pack/bundle_settings.h"

namespace tavrel {

// Builds the bundle at settings.out, printing progress and, at the end, how to run it. The
// bundle is assembled in a hidden sibling directory and renamed into place, so on failure
// (std::runtime_error or std::filesystem::filesystem_error) nothing is left at settings.out.
// With settings.app_cds the training run follows once the bundle is in place; a training run
// that fails is a warning, and the bundle stays as it is, without the archive.
void build_bundle(const BundleSettings& settings);

}  // namespace tavrel
