// The harness itself: the server process is gone, reaped, when its owner is, and a server that
// cannot start says why.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "NodeOpcuaServer.h"

namespace corvane::testing {
namespace {

// Connects over TCP to the loopback port and reports whether the connect succeeded; false also
// when no socket could be made, and the socket is closed whenever it was opened.
bool accepts(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    const bool connected =
        fd >= 0 && ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
    if (fd >= 0) ::close(fd);
    return connected;
}

// No child at all, running or a zombie: waitpid has nobody to wait for.
bool noChildLeft() {
    int status = 0;
    // With WNOHANG, waitpid returns 0 for a child still running and reaps a zombie with its pid,
    // so only -1 with ECHILD means no child exists at all.
    return ::waitpid(-1, &status, WNOHANG) < 0 && errno == ECHILD;
}

TEST(NodeOpcuaServerHarness, ListensUntilDestroyedAndLeavesNoProcessBehind) {
    ASSERT_EQ(interopPrerequisitesMissing(), "");
    std::optional<NodeOpcuaServer> server(std::in_place);
    const std::uint16_t port = server->port();
    EXPECT_TRUE(accepts(port));
    EXPECT_NE(server->log().find("server.js: endpoints opc.tcp://"), std::string::npos)
        << server->log();

    // Destroying the server stops and reaps its process, so afterwards no child may remain and the
    // port must refuse connections.
    server.reset();
    EXPECT_TRUE(noChildLeft());
    EXPECT_FALSE(accepts(port));
}

TEST(NodeOpcuaServerHarness, AServerThatCannotStartFailsWithWhatItPrinted) {
    ASSERT_EQ(interopPrerequisitesMissing(), "");
    try {
        // server.js rejects the unknown option and exits; the constructor has to report that exit
        // status and the line the server printed.
        NodeOpcuaServer server({"--no-such-option"});
        ADD_FAILURE() << "the server started";
    } catch (const std::runtime_error& error) {
        const std::string message = error.what();
        EXPECT_NE(message.find("exited with status 2 before it listened"), std::string::npos)
            << message;
        EXPECT_NE(message.find("server.js: unknown argument --no-such-option"), std::string::npos)
            << message;
    }
    // A constructor that throws must still have reaped its child.
    EXPECT_TRUE(noChildLeft());
}

} // namespace
} // namespace corvane::testing
