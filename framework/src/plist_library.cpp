// The loading of libplist (see plist_library.h) into one table of its functions.
#include "framework/src/plist_library.h"

#include "framework/src/function_table.h"

namespace tavrel::update {

// Fills the table of libplist functions that the Info.plist reader calls, looking each one up by
// name. plist_library() passes the fixed library name to load_plist_library() through load_once,
// while a direct call can name another library.
info_plist::BinaryReader load_plist_library(const char* name)
{
    return load_function_table<info_plist::BinaryReader>(
        name, [](void* library, info_plist::PlistFunctions& f) {
            // The chain stops at the first name that fails to resolve and returns false, so true
            // means all eight pointers are set.
            return resolve(library, "plist_from_memory", f.from_memory) &&
                   resolve(library, "plist_free", f.free) &&
                   resolve(library, "plist_get_node_type", f.get_node_type) &&
                   resolve(library, "plist_get_string_ptr", f.get_string_ptr) &&
                   resolve(library, "plist_get_uint_val", f.get_uint_val) &&
                   resolve(library, "plist_get_real_val", f.get_real_val) &&
                   resolve(library, "plist_get_bool_val", f.get_bool_val) &&
                   resolve(library, "plist_dict_get_item", f.dict_get_item);
        });
}

info_plist::BinaryReader plist_library()
{
    return load_once<info_plist::BinaryReader>([] { return load_plist_library(libplist_name); });
}

}  // namespace tavrel::update
