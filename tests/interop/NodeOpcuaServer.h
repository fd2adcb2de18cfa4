#pragma once

// tests/interop/server/server.js (node-opcua) as a child process on a free loopback port: started
// and waited for in the constructor, stopped and reaped in the destructor.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::testing {

class NodeOpcuaServer {
public:
    // Extra command-line arguments of server.js; "{port}" in one stands for the port the server
    // gets. Throws std::runtime_error saying what is missing, or what the server printed, when
    // the server does not come up.
    explicit NodeOpcuaServer(const std::vector<std::string>& arguments = {});
    ~NodeOpcuaServer();
    NodeOpcuaServer(const NodeOpcuaServer&) = delete;
    NodeOpcuaServer& operator=(const NodeOpcuaServer&) = delete;

    std::uint16_t port() const noexcept;
    // "opc.tcp://<host>:<port><path>"
    std::string endpointUrl(std::string_view host = "127.0.0.1", std::string_view path = "") const;
    // What the server wrote to standard error so far (its endpoints; why it failed).
    std::string log() const;

private:
    struct Process;
    std::unique_ptr<Process> process_;
};

// Empty when the interop tests can run; otherwise why not, and what to run.
std::string interopPrerequisitesMissing();

} // namespace corvane::testing
