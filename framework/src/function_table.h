// The libraries that an install loads at its first use (libarchive, libzstd), each bound into
// one table of its functions: dlopen and dlsym, the table kept for the life of the process
// once complete. A load's outcome type `Load` has `functions` (a pointer to the table, null on
// failure) and `error` ("<name> could not be loaded: <reason>").
#pragma once

#include <dlfcn.h>

#include <cstdio>
#include <mutex>
#include <string>
#include <type_traits>

namespace tavrel::update {

// Binds the function `name` of `library` into `function`; false when the library lacks it.
template <typename Function>
bool resolve(void* library, const char* name, Function& function)
{
    function = reinterpret_cast<Function>(dlsym(library, name));
    return function != nullptr;
}

// Opens the library `name` and has `bind(library, table)` fill a new table, true when every
// function was found. A complete table and its library stay for the process; otherwise the
// library is closed again and the outcome says why.
template <typename Load, typename Bind>
Load load_function_table(const char* name, Bind bind)
{
    using Table = std::remove_const_t<std::remove_pointer_t<decltype(Load::functions)>>;
    const auto failure = [name](const char* reason) {
        return Load{nullptr, std::string(name) + " could not be loaded: " +
                                 (reason ? reason : "unknown reason")};
    };
    void* library = dlopen(name, RTLD_NOW | RTLD_LOCAL);
    if (!library)
        return failure(dlerror());
    auto* table = new Table;  // process lifetime, like the library
    if (!bind(library, *table)) {
        Load failed = failure(dlerror());
        delete table;
        dlclose(library);
        return failed;
    }
    return Load{table, {}};
}

// The outcome of `load()` at the first call for this `Load` type, from any thread; later calls
// give the same outcome. Plain storage that nothing destroys at exit: an install's worker may
// still use the table while another thread calls exit.
template <typename Load, typename First>
Load load_once(First load)
{
    static std::once_flag once;
    static decltype(Load::functions) loaded;
    static char error[512];
    std::call_once(once, [&load] {
        const Load first = load();
        loaded = first.functions;
        std::snprintf(error, sizeof error, "%s", first.error.c_str());
    });
    return Load{loaded, loaded ? std::string() : std::string(error)};
}

}  // namespace tavrel::update
