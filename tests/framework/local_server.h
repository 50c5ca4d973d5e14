// Test helpers: a cpp-httplib server on 127.0.0.1 at a free port, serving on a thread of its
// own for the life of the object; and ports where nothing answers or nothing listens.
#pragma once

#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>

namespace tavrel::test {

class LocalServer {
public:
    // Add handlers to server() before start().
    httplib::Server& server() { return server_; }

    void start()
    {
        port_ = server_.bind_to_any_port("127.0.0.1");
        if (port_ <= 0) {
            throw std::runtime_error("cannot bind a local port");
        }
        // The socket listens already, so requests made before the thread runs wait for it.
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        // stop() does nothing until the server runs, so a test that ends before the thread has
        // started would leave it listening and the destructor's join waiting for ever.
        for (int waited_ms = 0; !server_.is_running(); ++waited_ms) {
            if (waited_ms == 10000) {
                throw std::runtime_error("the local server did not start");
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    ~LocalServer()
    {
        server_.stop();
        if (thread_.joinable()) {
            thread_.join();
        }
    }

    std::string url(const std::string& path) const
    {
        return "http://127.0.0.1:" + std::to_string(port_) + path;
    }

private:
    httplib::Server server_;
    std::thread thread_;
    int port_ = 0;
};

// A socket bound to 127.0.0.1 at a free port; listening when asked, so that the kernel accepts
// connections that no one ever answers.
class RawSocket {
public:
    explicit RawSocket(bool listening)
    {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
            getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size) != 0 ||
            (listening && listen(fd_, 8) != 0)) {
            throw std::runtime_error("cannot set up a local socket");
        }
        port_ = ntohs(address.sin_port);
    }
    ~RawSocket() { close_now(); }
    RawSocket(const RawSocket&) = delete;
    RawSocket& operator=(const RawSocket&) = delete;

    void close_now()
    {
        if (fd_ >= 0) {
            close(fd_);
            fd_ = -1;
        }
    }
    int port() const { return port_; }

private:
    int fd_ = -1;
    int port_ = 0;
};

}  // namespace tavrel::test
