// Runs one URL session data task for the URL in argv[1] (idle timeout argv[2] seconds, default
// 10) and prints what its completion was handed, one field a line: error code and description,
// the HTTP status, the body (line feeds written as "\n"), and whether libcurl was loaded by the
// time the completion ran. The process ends with status 0 whatever the request did, so that a
// failure of the request is told apart from a crash.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <semaphore>
#include <string>

#include "platform/url_session.h"

namespace {

bool libcurl_loaded()
{
    std::ifstream maps("/proc/self/maps");
    for (std::string line; std::getline(maps, line);)
        if (line.find("/libcurl") != std::string::npos)
            return true;
    return false;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fputs("usage: url_fetch_fixture URL [TIMEOUT]\n", stderr);
        return 2;
    }
    tavrel::platform::UrlRequest request;
    request.url = argv[1];
    request.timeout_seconds = argc > 2 ? std::atof(argv[2]) : 10.0;
    std::binary_semaphore done{0};
    tavrel::platform::url_session_data_task(request, [&](auto body, auto response, auto error) {
        std::printf("error=%s\n", error ? (std::to_string(error->code) + " " + error->description).c_str() : "none");
        std::printf("status=%s\n", response ? std::to_string(response->status_code).c_str() : "none");
        std::string text = body ? *body : "none";
        for (std::size_t at = 0; (at = text.find('\n', at)) != std::string::npos; at += 2)
            text.replace(at, 1, "\\n");
        std::printf("body=%s\n", text.c_str());
        std::printf("libcurl=%s\n", libcurl_loaded() ? "loaded" : "not loaded");
        std::fflush(stdout);
        done.release();
    });
    done.acquire();
    return 0;
}
