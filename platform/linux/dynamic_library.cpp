// Run-time loading on Linux: dlopen and dlsym, with RTLD_DEFAULT for the process's own symbols.
#include "platform/dynamic_library.h"

#include <dlfcn.h>

namespace tavrel::platform {

void* library_load_global(const char* path)
{
    return dlopen(path, RTLD_LAZY | RTLD_GLOBAL);
}

void* library_symbol(void* library, const char* name)
{
    return dlsym(library, name);
}

void* process_symbol(const char* name)
{
    return dlsym(RTLD_DEFAULT, name);
}

}  // namespace tavrel::platform
