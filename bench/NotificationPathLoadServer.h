#pragma once

// The server side of NotificationPathBench: an OPC UA server with many Double variables whose
// values change at every sample, run in a process of its own so that the benchmark's CPU clock
// holds only client work.

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace corvane::bench {

// The first command-line argument with which the benchmark re-executes itself as the server.
inline constexpr const char* kServeArgument = "--serve-load-server";

// The browse name and string node id of variable i in namespace 1: "v0", "v1", ...
// Built with append: GCC 12 warns falsely (-Wrestrict) about "v" + std::to_string(i).
inline std::string variableName(std::size_t i) {
    std::string name = "v";
    name += std::to_string(i);
    return name;
}

// Owns the server process: starts it in the constructor and returns once it listens on a free
// loopback port; the destructor tells it to stop and reaps it.
class LoadServerProcess {
public:
    // `self` is the benchmark's own executable, run again with kServeArgument. Fork and exec
    // happen before the caller starts any thread, so the child inherits no lock held elsewhere;
    // exec also keeps a profiler that follows this process (valgrind) out of the server.
    // A `publishingMs` above 0 makes the server revise every subscription's publishing
    // interval to it, so that a client using the stack's default (500 ms) gets more cycles.
    LoadServerProcess(const std::string& self, std::size_t items, double publishingMs = 0);
    ~LoadServerProcess();
    LoadServerProcess(const LoadServerProcess&) = delete;
    LoadServerProcess& operator=(const LoadServerProcess&) = delete;

    std::uint16_t port() const noexcept { return port_; }
    std::string endpointUrl() const;

    // Ends the server at once, as a crash or a power cut would: its clients lose their sessions.
    void kill() noexcept;

private:
    pid_t pid_ = -1;
    int stopFd_ = -1; // closing it tells the server to leave its loop
    std::uint16_t port_ = 0;
};

// The server process's main: `argv` as given after kServeArgument (items, ready fd, stop fd
// and optionally the publishing interval in ms).
// Variables are ns=1;s=v0 ... ns=1;s=v<items-1>. Writes the port to the ready fd once it
// listens and runs until the stop fd reaches end of file.
int runLoadServer(int argc, char** argv);

// The running benchmark's own executable, which the load server process runs again.
std::string selfPath();

} // namespace corvane::bench
