// A process that ends with exit(0) on one thread, DELAY microseconds after start, while its main
// thread starts an https request (which loads and sets up the TLS library). The URL session
// must leave nothing behind that exit could tear down under the other thread: the status is 0.
#include <chrono>
#include <cstdlib>
#include <thread>

#include "platform/url_session.h"

int main(int argc, char** argv)
{
    const long delay = argc > 1 ? std::atol(argv[1]) : 0;
    std::thread([delay] {
        std::this_thread::sleep_for(std::chrono::microseconds(delay));
        std::exit(0);
    }).detach();
    tavrel::platform::UrlRequest request;
    request.url = argc > 2 ? argv[2] : "https://127.0.0.1:1/";
    tavrel::platform::url_session_data_task(request, [](auto, auto, auto) {});
    std::this_thread::sleep_for(std::chrono::seconds(5));
    return 3;  // the exiting thread never ran
}
