#pragma once

#include <arpa/inet.h>
#include <cerrno>
#include <cstdint>
#include <netinet/in.h>
#include <sys/socket.h>
#include <system_error>
#include <unistd.h>

namespace corvane::testing {

inline sockaddr_in loopbackAddress(std::uint16_t port) noexcept {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    return address;
}

// Binds (without listening) a loopback socket to a port the kernel picks and returns it; the
// caller keeps it open while it needs the port. A server that sets SO_REUSEADDR on its socket
// (open62541's tcpReuseAddr), as this one does, can still bind the port, while the kernel hands
// it to no other bind(0) or outgoing connection: nobody takes it between the choice and the
// server's bind, nor while the server is stopped for a restart.
inline int reserveLoopbackPort(std::uint16_t& port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw std::system_error(errno, std::generic_category(), "socket");
    const int one = 1;
    sockaddr_in address = loopbackAddress(0);
    socklen_t length = sizeof(address);
    if (::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one)) != 0 ||
        ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        const int error = errno;
        ::close(fd);
        throw std::system_error(error, std::generic_category(), "reserve a loopback port");
    }
    port = ntohs(address.sin_port);
    return fd;
}

} // namespace corvane::testing
