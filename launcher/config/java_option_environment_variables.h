// The environment variables through which a JVM takes options from outside its command line.
// The launcher removes them, so that the options burned into its block are the only ones;
// tavrel-pack keeps them from the JDK tools and training runs it starts, so that no shell
// setting of the packager's finds its way into a bundle.
#pragma once

namespace tavrel {

inline constexpr const char* java_option_environment_variables[] = {
    "_JAVA_OPTIONS", "JDK_JAVA_OPTIONS", "JAVA_TOOL_OPTIONS"};

}  // namespace tavrel
