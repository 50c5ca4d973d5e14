// The process's standard streams, made safe to use before anything else opens a file.
#pragma once

namespace tavrel::platform {

// Opens /dev/null on each of standard input, output and error that the process was started
// without (closed). Otherwise the next file opened takes that number: the system log's
// connection, the first-start marker or a file of the JVM's, and the application's output would
// go into it. Streams that are open stay as they are. Call before anything opens a file.
void standard_streams_keep_open();

}  // namespace tavrel::platform
