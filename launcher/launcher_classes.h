// The Java-side launcher and updater classes, built into the launcher from the classes the build
// compiles (java/embed_classes.cmake), for bundles whose runtime lacks the quenmar.tavrel module.
#pragma once

#include <cstddef>
#include <span>

namespace tavrel {

struct EmbeddedClass {
    const char* name;  // in internal form, "quenmar/tavrel/launcher/Launcher"
    const unsigned char* bytes;
    std::size_t size;
};

// Every class of the Java side, in the order of their names.
std::span<const EmbeddedClass> launcher_classes();

}  // namespace tavrel
