// The C++ runtime that the launcher and the update framework link in was built against this
// machine's C library (2.36), and its std::random_device names arc4random, which the C library
// has only from that version on: linked as it is, a bundle would not start on a system whose C
// library is older, though nothing at start calls it. This definition, over getrandom, takes its
// place inside the launcher and the framework; neither exports it.
#include <sys/random.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>

extern "C" __attribute__((visibility("hidden"))) std::uint32_t arc4random() noexcept
{
    std::uint32_t value = 0;
    std::size_t filled = 0;
    while (filled < sizeof value) {
        const ssize_t got = getrandom(reinterpret_cast<char*>(&value) + filled, sizeof value - filled, 0);
        if (got > 0)
            filled += static_cast<std::size_t>(got);
        else if (got < 0 && errno != EINTR)
            std::abort();  // arc4random has no way to fail, and neither may this
    }
    return value;
}
