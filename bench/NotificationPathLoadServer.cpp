#include "NotificationPathLoadServer.h"

#include "LoopbackPort.h"
#include "ServerSetup.h"

#include <open62541/server.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>

namespace corvane::bench {

namespace {

[[noreturn]] void throwErrno(const char* what) {
    throw std::system_error(errno, std::generic_category(), what);
}

// ---- Parent side ----

// Reads until `size` bytes arrived, end of file or the deadline; a server that never comes up
// must not hang the benchmark.
bool readFully(int fd, void* buffer, std::size_t size, std::chrono::milliseconds timeout) {
    auto* out = static_cast<char*>(buffer);
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (size > 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd p{fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return false;
        const ssize_t n = ::read(fd, out, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        out += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// ---- Server side ----

// The value is the monotonic clock plus the variable's index, so every sample differs from the
// one before and the server queues a notification for every item at every sampling interval.
UA_StatusCode readValue(UA_Server*, const UA_NodeId*, void*, const UA_NodeId*, void* nodeContext,
                        UA_Boolean includeSourceTimeStamp, const UA_NumericRange*,
                        UA_DataValue* value) {
    const auto index = static_cast<double>(reinterpret_cast<std::uintptr_t>(nodeContext));
    const UA_Double v = static_cast<UA_Double>(UA_DateTime_nowMonotonic()) + index;
    const UA_StatusCode status =
        UA_Variant_setScalarCopy(&value->value, &v, &UA_TYPES[UA_TYPES_DOUBLE]);
    if (status != UA_STATUSCODE_GOOD) return status;
    value->hasValue = true;
    if (includeSourceTimeStamp) {
        value->sourceTimestamp = UA_DateTime_now();
        value->hasSourceTimestamp = true;
    }
    return UA_STATUSCODE_GOOD;
}

using corvane::testing::reserveLoopbackPort;

void check(UA_StatusCode status, const char* what) {
    if (status != UA_STATUSCODE_GOOD)
        throw std::runtime_error(std::string(what) + ": " + UA_StatusCode_name(status));
}

examples::ServerPtr buildServer(std::uint16_t port, std::size_t items, double publishingMs) {
    examples::ServerOptions options;
    options.port = port;
    // The server's own limit of 1000 notifications per publish response stays as it is: both
    // clients get the same stream, in responses of the size a default server sends.
    examples::ServerPtr server = examples::makeServer(options);
    if (publishingMs > 0) {
        UA_ServerConfig* config = UA_Server_getConfig(server.get());
        config->publishingIntervalLimits.min = publishingMs;
        config->publishingIntervalLimits.max = publishingMs;
    }

    UA_DataSource source{};
    source.read = &readValue;
    for (std::size_t i = 0; i < items; ++i) {
        std::string name = variableName(i);
        UA_VariableAttributes attributes = UA_VariableAttributes_default;
        attributes.displayName = UA_LOCALIZEDTEXT(const_cast<char*>(""), name.data());
        attributes.dataType = UA_TYPES[UA_TYPES_DOUBLE].typeId;
        attributes.valueRank = UA_VALUERANK_SCALAR;
        attributes.accessLevel = UA_ACCESSLEVELMASK_READ;
        attributes.userAccessLevel = UA_ACCESSLEVELMASK_READ;
        check(UA_Server_addDataSourceVariableNode(
                  server.get(), UA_NODEID_STRING(1, name.data()),
                  UA_NODEID_NUMERIC(0, UA_NS0ID_OBJECTSFOLDER),
                  UA_NODEID_NUMERIC(0, UA_NS0ID_ORGANIZES), UA_QUALIFIEDNAME(1, name.data()),
                  UA_NODEID_NUMERIC(0, UA_NS0ID_BASEDATAVARIABLETYPE), attributes, source,
                  reinterpret_cast<void*>(static_cast<std::uintptr_t>(i)), nullptr),
              "add variable");
    }
    return server;
}

bool stopRequested(int stopFd) {
    pollfd p{stopFd, POLLIN, 0};
    // Readable means end of file (the parent closed its end or died); nothing is ever written.
    return ::poll(&p, 1, 0) != 0;
}

} // namespace

LoadServerProcess::LoadServerProcess(const std::string& self, std::size_t items,
                                     double publishingMs) {
    int ready[2];
    int stop[2];
    if (::pipe2(ready, O_CLOEXEC) != 0) throwErrno("pipe");
    if (::pipe2(stop, O_CLOEXEC) != 0) {
        ::close(ready[0]);
        ::close(ready[1]);
        throwErrno("pipe");
    }
    pid_ = ::fork();
    if (pid_ < 0) throwErrno("fork");
    if (pid_ == 0) {
        // The child keeps only its ends across exec; a parent that dies also ends it.
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        ::fcntl(ready[1], F_SETFD, 0);
        ::fcntl(stop[0], F_SETFD, 0);
        const std::string itemsText = std::to_string(items);
        const std::string readyText = std::to_string(ready[1]);
        const std::string stopText = std::to_string(stop[0]);
        const std::string publishingText = std::to_string(publishingMs);
        const char* args[] = {self.c_str(),
                              kServeArgument,
                              itemsText.c_str(),
                              readyText.c_str(),
                              stopText.c_str(),
                              publishingText.c_str(),
                              nullptr};
        ::execv(self.c_str(), const_cast<char* const*>(args));
        ::_exit(127);
    }
    ::close(ready[1]);
    ::close(stop[0]);
    stopFd_ = stop[1];
    std::uint16_t port = 0;
    // Adding the variables takes a moment per thousand; the bound is generous.
    const bool up = readFully(ready[0], &port, sizeof(port), std::chrono::seconds(60));
    ::close(ready[0]);
    if (!up) {
        ::close(stopFd_);
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        throw std::runtime_error("load server did not come up");
    }
    port_ = port;
}

void LoadServerProcess::kill() noexcept {
    if (pid_ < 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
}

LoadServerProcess::~LoadServerProcess() {
    ::close(stopFd_);
    if (pid_ < 0) return;
    // The server leaves its loop within one iteration; after that it is killed.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < deadline) {
        if (::waitpid(pid_, nullptr, WNOHANG) == pid_) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
}

std::string selfPath() {
    char buffer[4096];
    const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof(buffer) - 1);
    if (n <= 0) throw std::runtime_error("cannot find the benchmark's own executable");
    return std::string(buffer, static_cast<std::size_t>(n));
}

std::string LoadServerProcess::endpointUrl() const {
    return "opc.tcp://127.0.0.1:" + std::to_string(port_);
}

int runLoadServer(int argc, char** argv) {
    if (argc != 3 && argc != 4) {
        std::fputs("load server: expected <items> <ready fd> <stop fd> [<publishing ms>]\n",
                   stderr);
        return 2;
    }
    const std::size_t items = std::strtoull(argv[0], nullptr, 10);
    const int readyFd = std::atoi(argv[1]);
    const int stopFd = std::atoi(argv[2]);
    const double publishingMs = argc == 4 ? std::strtod(argv[3], nullptr) : 0;
    try {
        std::uint16_t port = 0;
        const int reservation = reserveLoopbackPort(port);
        const examples::ServerPtr server = buildServer(port, items, publishingMs);
        check(UA_Server_run_startup(server.get()), "server start-up");
        ::close(reservation);
        if (::write(readyFd, &port, sizeof(port)) != static_cast<ssize_t>(sizeof(port)))
            throwErrno("report the port");
        ::close(readyFd);
        // Each iteration waits at most until the next sampling timer, so a stop is seen soon.
        while (!stopRequested(stopFd)) UA_Server_run_iterate(server.get(), true);
        UA_Server_run_shutdown(server.get());
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "load server: %s\n", e.what());
        return 1;
    }
}

} // namespace corvane::bench
