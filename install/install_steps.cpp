// The install's named steps (see install_steps.h): a line on the test's pipe, and a stop when
// the test asked for one at this step.
#include "install/install_steps.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

namespace tavrel::install {

int install_steps_fd()
{
    const char* text = std::getenv("TAVREL_INSTALL_TEST_STEPS_FD");
    if (text == nullptr || *text == '\0')
        return -1;
    char* end = nullptr;
    const long fd = std::strtol(text, &end, 10);
    return (*end == '\0' && fd > 2 && fd < 65536) ? static_cast<int>(fd) : -1;
}

void install_step(const char* name)
{
    const int fd = install_steps_fd();
    if (fd < 0)
        return;
    const std::string line = std::string(name) + "\n";
    while (write(fd, line.data(), line.size()) < 0 && errno == EINTR) {
    }
    const char* stop_at = std::getenv("TAVREL_INSTALL_TEST_STOP_AT");
    if (stop_at != nullptr && std::strcmp(stop_at, name) == 0) {
        for (;;)
            pause();
    }
}

}  // namespace tavrel::install
