// The request tap as a network that stops: raw TCP on both sides of it, so that what the relay
// passes, holds and closes is seen byte for byte.

#include "RequestTap.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include <gtest/gtest.h>

#include "LoopbackPort.h"

namespace corvane::testing {
namespace {

using namespace std::chrono_literals;

constexpr auto kDeadline = 5s;

class Socket {
public:
    explicit Socket(int fd) : fd_(fd) {
        if (fd_ < 0) throw std::system_error(errno, std::generic_category(), "socket");
    }
    Socket(Socket&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Socket& operator=(Socket&&) = delete;
    ~Socket() {
        if (fd_ >= 0) ::close(fd_);
    }
    int fd() const noexcept { return fd_; }

private:
    int fd_;
};

// The far end: a plain listener in the place of the server.
Socket listenOnLoopback(std::uint16_t& port) {
    Socket listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address = loopbackAddress(0);
    socklen_t length = sizeof(address);
    if (::bind(listener.fd(), reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        ::listen(listener.fd(), 4) != 0 ||
        ::getsockname(listener.fd(), reinterpret_cast<sockaddr*>(&address), &length) != 0)
        throw std::system_error(errno, std::generic_category(), "listen");
    port = ntohs(address.sin_port);
    return listener;
}

Socket connectTo(std::uint16_t port) {
    Socket client(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const sockaddr_in address = loopbackAddress(port);
    if (::connect(client.fd(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0)
        throw std::system_error(errno, std::generic_category(), "connect");
    return client;
}

bool readable(int fd, std::chrono::milliseconds timeout) {
    pollfd ready{fd, POLLIN, 0};
    return ::poll(&ready, 1, static_cast<int>(timeout.count())) > 0;
}

// The connection the relay made to the far end; none when it made none in time.
std::optional<Socket> acceptFrom(const Socket& listener, std::chrono::milliseconds timeout) {
    if (!readable(listener.fd(), timeout)) return std::nullopt;
    return Socket(::accept4(listener.fd(), nullptr, nullptr, SOCK_CLOEXEC));
}

// A message chunk as OPC UA frames it, which the relay needs to pass a server's bytes on: type,
// size, then the body.
std::string chunk(std::string_view body) {
    std::string framed = "MSGF";
    const auto size = static_cast<std::uint32_t>(8 + body.size());
    for (int i = 0; i < 4; ++i) framed += static_cast<char>(size >> (8 * i));
    return framed.append(body);
}

void send(const Socket& socket, std::string_view bytes) {
    ASSERT_EQ(::send(socket.fd(), bytes.data(), bytes.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(bytes.size()));
}

// `size` bytes, or what came before the deadline or the end of the stream.
std::string receive(const Socket& socket, std::size_t size) {
    const auto deadline = std::chrono::steady_clock::now() + kDeadline;
    std::string received;
    while (received.size() < size) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left <= 0ms || !readable(socket.fd(), left)) break;
        char buffer[256];
        const ssize_t n = ::recv(socket.fd(), buffer, std::min(sizeof(buffer), size), 0);
        if (n <= 0) break;
        received.append(buffer, static_cast<std::size_t>(n));
    }
    return received;
}

TEST(RequestTap, FrozenPassesNothingClosesNothingAndDeliversEverythingOnThaw) {
    std::uint16_t farPort = 0;
    const Socket listener = listenOnLoopback(farPort);
    RequestTap tap(farPort);
    const Socket client = connectTo(tap.port());
    const auto far = acceptFrom(listener, kDeadline);
    ASSERT_TRUE(far);
    const std::string request1 = chunk("request 1"), request2 = chunk("request 2"),
                      request3 = chunk("request 3"), response1 = chunk("response 1"),
                      response2 = chunk("response 2"), hello = chunk("hello");
    // Both ways pass before the freeze, so the silence that follows is the freeze's.
    send(client, request1);
    EXPECT_EQ(receive(*far, request1.size()), request1);
    send(*far, response1);
    EXPECT_EQ(receive(client, response1.size()), response1);

    tap.freeze(true);
    send(client, request2);
    send(*far, response2);
    // The kernel completes a new connection as it would to a hung server.
    const Socket late = connectTo(tap.port());
    send(late, hello);
    // Nothing signals an absence: the relay gets many of its polling rounds to pass something,
    // to connect onwards, or to close a side (which would show as readable, at end of stream).
    pollfd quiet[] = {{client.fd(), POLLIN, 0},
                      {far->fd(), POLLIN, 0},
                      {late.fd(), POLLIN, 0},
                      {listener.fd(), POLLIN, 0}};
    EXPECT_EQ(::poll(quiet, std::size(quiet), 300), 0)
        << "client " << quiet[0].revents << ", far end " << quiet[1].revents << ", late client "
        << quiet[2].revents << ", listener " << quiet[3].revents;

    tap.freeze(false);
    EXPECT_EQ(receive(*far, request2.size()), request2);
    EXPECT_EQ(receive(client, response2.size()), response2);
    const auto lateFar = acceptFrom(listener, kDeadline);
    ASSERT_TRUE(lateFar);
    EXPECT_EQ(receive(*lateFar, hello.size()), hello);
    // The same connections go on.
    send(client, request3);
    EXPECT_EQ(receive(*far, request3.size()), request3);
}

} // namespace
} // namespace corvane::testing
