#pragma once

// tests/interop/server/server.js (node-opcua) as a child process on a free loopback port: started
// and waited for in the constructor, stopped and reaped in the destructor.

#include <cstddef>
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

    // What a running server does to its clients, asked from one thread at a time; each returns
    // once the server has done it, and throws std::runtime_error with the server's output when
    // it could not.
    //
    // Deletes every subscription of every session while the sessions stay, as a server does
    // whose subscription lifetime ran out or whose operator deleted them: a client's Publish is
    // answered BadNoSubscription from then on. Returns how many it deleted.
    std::size_t endSubscriptions();
    // The device behind ns=1;s=<variable> stops answering: the variable reports
    // BadCommunicationError without a value, as a gateway does, until deviceUp gives it back
    // its value from before, Good.
    void deviceDown(std::string_view variable);
    void deviceUp(std::string_view variable);

private:
    struct Process;
    std::unique_ptr<Process> process_;
};

// Empty when the interop tests can run; otherwise why not, and what to run.
std::string interopPrerequisitesMissing();

} // namespace corvane::testing
