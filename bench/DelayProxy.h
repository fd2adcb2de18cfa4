#pragma once

// A loopback TCP relay that holds every byte for a fixed time in each direction, so that a client
// and a server on this machine see a network round trip. Bytes keep their order; each received
// chunk gets a due time and waits in its direction's queue, so the relay adds delay but no
// throughput limit of its own (only the socket buffers and a generous queue cap apply).

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

namespace corvane::bench {

class DelayProxy {
public:
    // Listens on 127.0.0.1 (port 0: one the kernel picks) and relays every accepted connection
    // to 127.0.0.1:`targetPort`, each direction delayed by half of `roundTrip`. The relay runs
    // on a thread of its own until destruction.
    DelayProxy(std::uint16_t targetPort, std::chrono::microseconds roundTrip,
               std::uint16_t listenPort = 0);
    ~DelayProxy();
    DelayProxy(const DelayProxy&) = delete;
    DelayProxy& operator=(const DelayProxy&) = delete;

    std::uint16_t port() const noexcept { return port_; }
    std::string endpointUrl() const;

private:
    class Relay; // the thread's state: connections and their delay queues

    int listenFd_ = -1;
    int wakeFd_ = -1; // an eventfd that tells the thread to stop
    std::uint16_t port_ = 0;
    std::thread thread_;
};

} // namespace corvane::bench
