// The standard streams on Linux: a closed descriptor 0, 1 or 2 gets /dev/null, opened read-write
// so that reads see the end of input and writes go nowhere, as a shell's `</dev/null >/dev/null`
// would give.
#include "platform/standard_streams.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <initializer_list>

namespace tavrel::platform {

void standard_streams_keep_open()
{
    for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF)
            continue;
        // open returns the lowest free number, which is this one: the lower ones are open. A
        // system without /dev/null leaves the stream closed, as it was given.
        const int opened = open("/dev/null", O_RDWR | O_NOCTTY);
        if (opened != fd && opened >= 0)
            close(opened);
    }
}

}  // namespace tavrel::platform
