// Libraries loaded while the process runs, and symbols looked up by name: the splash screen's
// library of the bundle's runtime, and the virtual machine's entry points found without linking
// them.
#pragma once

namespace tavrel::platform {

// Loads the library at `path`, resolving its symbols when first used and making them global to
// the process; null when it cannot be loaded. A library loaded here is never closed: code of
// the process may call into it until the end.
void* library_load_global(const char* path);

// The address of `name` in a library that library_load_global returned, or null.
void* library_symbol(void* library, const char* name);

// The address of `name` among the symbols that the process has loaded so far, or null.
void* process_symbol(const char* name);

}  // namespace tavrel::platform
