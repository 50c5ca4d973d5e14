// libplist's functions as linked into the program: for programs that link libplist (tavrel-pack,
// the tests), to hand to the Info.plist reader.
#pragma once

#include <plist/plist.h>

#include "info_plist/info_plist.h"

namespace tavrel::info_plist {

inline constexpr PlistFunctions linked_plist = {
    &plist_from_memory,  &plist_free,         &plist_get_node_type, &plist_get_string_ptr,
    &plist_get_uint_val, &plist_get_real_val, &plist_get_bool_val, &plist_dict_get_item};

inline BinaryReader linked_libplist()
{
    return {&linked_plist, {}};
}

}  // namespace tavrel::info_plist
