// corvane-delay-proxy: puts a round trip between a client and a server on this machine.
//
//   corvane-delay-proxy --target PORT --rtt MS [--listen PORT]
//
// Prints the port it listens on (127.0.0.1) and relays until SIGINT or SIGTERM. Point the
// model's endpointUrl at that port, e.g. for corvane-host against a local server.
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string_view>

#include "DelayProxy.h"

namespace {

[[noreturn]] void usage(const char* message) {
    std::fprintf(stderr,
                 "corvane-delay-proxy: %s\n"
                 "usage: corvane-delay-proxy --target PORT --rtt MS [--listen PORT]\n",
                 message);
    std::exit(2);
}

} // namespace

int main(int argc, char** argv) {
    long target = -1;
    double rttMs = -1;
    long listen = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (i + 1 >= argc) usage("missing value");
        const char* value = argv[++i];
        if (arg == "--target")
            target = std::strtol(value, nullptr, 10);
        else if (arg == "--rtt")
            rttMs = std::strtod(value, nullptr);
        else if (arg == "--listen")
            listen = std::strtol(value, nullptr, 10);
        else
            usage("unknown option");
    }
    if (target <= 0 || target > 65535 || rttMs < 0 || listen < 0 || listen > 65535)
        usage("a target port and a round trip of 0 ms or more are needed");

    // Blocked before the relay thread starts, so that only sigwait below sees them.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    try {
        const auto roundTrip = std::chrono::microseconds(static_cast<long long>(rttMs * 1000.0));
        corvane::bench::DelayProxy proxy(static_cast<std::uint16_t>(target), roundTrip,
                                         static_cast<std::uint16_t>(listen));
        std::printf("corvane-delay-proxy: 127.0.0.1:%u -> 127.0.0.1:%ld, round trip %.3f ms\n",
                    proxy.port(), target, rttMs);
        std::fflush(stdout);
        int received = 0;
        sigwait(&stopSignals, &received);
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "corvane-delay-proxy: %s\n", e.what());
        return 1;
    }
}
