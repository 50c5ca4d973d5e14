// A tiny program for the alert's end-to-end test: shows the modal alert with the two texts of
// its arguments on its main thread, then prints "dismissed". With --linger it then waits until
// its standard input closes, so that the test can look at the screen after the dismissal.
#include <cstdio>
#include <cstring>

#include "platform/alert.h"

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fputs("usage: platform_alert_fixture MESSAGE INFORMATIVE [--linger]\n", stderr);
        return 2;
    }
    tavrel::platform::run_modal_alert(argv[1], argv[2]);
    std::puts("dismissed");
    std::fflush(stdout);
    if (argc > 3 && std::strcmp(argv[3], "--linger") == 0) {
        while (std::getchar() != EOF) {
        }
    }
    return 0;
}
