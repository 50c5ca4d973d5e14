// The JVM launch: option assembly, creation of the virtual machine in this process, the
// application's bootstrap through the Java-side launcher class, and the end of the process.
#pragma once

namespace tavrel {

// Runs the whole launch on the calling thread with the command line as main received it, and
// ends the process: it never returns.
[[noreturn]] void launch_java_application(int argc, char** argv);

}  // namespace tavrel
