/*
 * Relays loopback TCP connections to a target port and holds every chunk read in either direction
 * for half the round trip before writing it on. The constructor binds the listener, creates an
 * eventfd and starts a thread that runs Relay::run. That loop polls the eventfd, the listener and
 * both sockets of each Link. It reads into per-direction queues stamped with a due time and writes
 * chunks out in order once they are due. An empty chunk marks end of stream and becomes a write
 * shutdown when due. The destructor signals the eventfd, joins the thread and only then closes the
 * two descriptors the thread borrowed.
 */
#include "DelayProxy.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <deque>
#include <exception>
#include <memory>
#include <system_error>
#include <utility>
#include <vector>

namespace corvane::bench {

namespace {

using Clock = std::chrono::steady_clock;

// Each read allocates a buffer of this size and trims it to what arrived, so one read becomes one
// chunk.
constexpr std::size_t kReadChunk = 64 * 1024;
// Beyond this many bytes in flight one way the relay stops reading that way, so a runaway
// sender fills the kernel's buffers instead of this process's memory. At a 50 ms round trip
// that still lets more than 1 GB/s through.
constexpr std::size_t kQueueCap = 64 * 1024 * 1024;

// Reads errno at the time of the call, so it has to come straight after the failing call, before
// anything else can overwrite errno.
[[noreturn]] void throwErrno(const char* what) {
    throw std::system_error(errno, std::generic_category(), what);
}

// Move-only owner of a descriptor, with -1 meaning none; release hands the descriptor over without
// closing it.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) noexcept : fd_(fd) {}
    Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Fd& operator=(Fd&& other) noexcept {
        if (this != &other) {
            reset();
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    ~Fd() { reset(); }
    int get() const noexcept { return fd_; }
    int release() noexcept { return std::exchange(fd_, -1); }
    void reset() noexcept {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_ = -1;
};

sockaddr_in loopback(std::uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    return address;
}

// Small messages must leave at their due time, not when Nagle's algorithm lets them.
void tune(int fd) {
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    // Adds O_NONBLOCK to the existing flags, so read and send return EAGAIN instead of stalling
    // the one thread that serves every link.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) throwErrno("fcntl");
}

// written counts bytes already sent, so a partial send resumes mid-chunk on the next try.
struct Chunk {
    Clock::time_point due;
    std::vector<char> bytes; // empty: the sender's end of stream
    std::size_t written = 0;
};

// One way through the relay: read from `in`, held in `queue`, written to `out`.
struct Direction {
    std::deque<Chunk> queue;
    // The sum of the sizes of data chunks not yet fully sent; end markers add nothing. Reaching
    // kQueueCap stops polling the sender for input.
    std::size_t queued = 0;
    bool endRead = false;      // the sender closed its side
    bool endDelivered = false; // and that was passed on after the delay
    bool blocked = false;      // the receiver's buffer was full at the last write
};

struct Link {
    Fd sides[2];         // 0: the accepted client, 1: the target
    Direction ways[2];   // ways[i] reads sides[i] and writes sides[1 - i]
    bool broken = false; // a reset or an error on either side: dropped at once
};

} // namespace

class DelayProxy::Relay {
public:
    Relay(int listenFd, int wakeFd, std::uint16_t targetPort, Clock::duration oneWay)
        : listenFd_(listenFd), wakeFd_(wakeFd), targetPort_(targetPort), oneWay_(oneWay) {}

    // Each turn rebuilds the poll set: [0] the eventfd, [1] the listener, then two entries per
    // link at 2 + 2k + i, in links_ order.
    void run() {
        std::vector<pollfd> polls;
        for (;;) {
            polls.clear();
            polls.push_back({wakeFd_, POLLIN, 0});
            polls.push_back({listenFd_, POLLIN, 0});
            for (const auto& link : links_) {
                for (int i = 0; i < 2; ++i) {
                    short events = 0;
                    const Direction& in = link->ways[i];
                    if (!in.endRead && in.queued < kQueueCap) events |= POLLIN;
                    // POLLOUT is wanted on side i only when the direction that writes to it,
                    // ways[1 - i], hit a full buffer.
                    if (link->ways[1 - i].blocked) events |= POLLOUT;
                    polls.push_back({link->sides[i].get(), events, 0});
                }
            }
            timespec timeout{};
            // With no writable queue head the wait has no timeout; only I/O or the wake-up ends
            // it.
            const bool timed = nextDue(timeout);
            if (::ppoll(polls.data(), polls.size(), timed ? &timeout : nullptr, nullptr) < 0) {
                if (errno == EINTR) continue;
                throwErrno("ppoll");
            }
            // Any event on the eventfd ends the loop at once, before pending reads or writes are
            // handled.
            if (polls[0].revents != 0) return;
            const auto now = Clock::now();
            // Links accepted below have no poll entries yet; these indices cover the old ones.
            for (std::size_t k = 0; k < links_.size(); ++k) {
                Link& link = *links_[k];
                for (int i = 0; i < 2; ++i) {
                    // For example, link k = 1, side i = 0 maps to polls[4].
                    const short revents = polls[2 + 2 * k + static_cast<std::size_t>(i)].revents;
                    // Clearing blocked lets deliver retry that direction in this same turn.
                    if (revents & POLLOUT) link.ways[1 - i].blocked = false;
                    // POLLHUP and POLLERR also lead to a read, whose 0 or error then sets endRead
                    // or broken.
                    if (revents & (POLLIN | POLLHUP | POLLERR)) receive(link, i, now);
                }
            }
            // Accepting after the index loop keeps new links, which have no poll entries yet, out
            // of that indexing.
            if (polls[1].revents & POLLIN) accept();
            for (auto& link : links_)
                for (int i = 0; i < 2 && !link->broken; ++i) deliver(*link, i, Clock::now());
            // Destroying a Link closes both of its sockets; a link goes once it is broken or both
            // end markers have been passed on.
            std::erase_if(links_, [](const std::unique_ptr<Link>& link) {
                return link->broken || (link->ways[0].endDelivered && link->ways[1].endDelivered);
            });
        }
    }

private:
    // The earliest due time of a queue head that can be written, as a relative timeout.
    bool nextDue(timespec& timeout) const {
        // Heads of blocked directions are skipped because they wait for POLLOUT, not time.
        // Example: the earliest head due in 1.5 ms gives 1,500,000 ns, so tv_sec 0 and tv_nsec
        // 1,500,000; a head already overdue clamps to zero and ppoll returns at once.
        bool any = false;
        Clock::time_point earliest{};
        for (const auto& link : links_) {
            for (const Direction& way : link->ways) {
                if (way.queue.empty() || way.blocked) continue;
                if (!any || way.queue.front().due < earliest) earliest = way.queue.front().due;
                any = true;
            }
        }
        if (!any) return false;
        const auto left = std::max(Clock::duration::zero(), earliest - Clock::now());
        const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
        timeout.tv_sec = static_cast<time_t>(ns / 1'000'000'000);
        timeout.tv_nsec = static_cast<long>(ns % 1'000'000'000);
        return true;
    }

    void accept() {
        Fd client(::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC));
        if (client.get() < 0) return; // the peer gave up already
        // The Fd owners close the client and the target on every early return below.
        Fd target(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        if (target.get() < 0) throwErrno("socket");
        const sockaddr_in address = loopback(targetPort_);
        // A refused target closes the client at once, as the target itself would.
        if (::connect(target.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) !=
            0)
            return;
        tune(client.get());
        tune(target.get());
        auto link = std::make_unique<Link>();
        link->sides[0] = std::move(client);
        link->sides[1] = std::move(target);
        links_.push_back(std::move(link));
    }

    void receive(Link& link, int side, Clock::time_point now) {
        Direction& way = link.ways[side];
        if (way.endRead || link.broken) return;
        std::vector<char> bytes(kReadChunk);
        // Reads at most kReadChunk bytes. EAGAIN, EWOULDBLOCK and EINTR leave the link as it is;
        // any other error marks it broken.
        const ssize_t n = ::read(link.sides[side].get(), bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return;
            link.broken = true;
            return;
        }
        if (n == 0) {
            way.endRead = true;
            // The end marker gets the same delay as data, so end of stream reaches the peer after
            // every byte read before it.
            way.queue.push_back(Chunk{now + oneWay_, {}, 0});
            return;
        }
        bytes.resize(static_cast<std::size_t>(n));
        // Asks the vector to drop unused capacity, so a short read does not keep 64 KiB queued.
        bytes.shrink_to_fit();
        way.queued += bytes.size();
        way.queue.push_back(Chunk{now + oneWay_, std::move(bytes), 0});
    }

    void deliver(Link& link, int side, Clock::time_point now) {
        Direction& way = link.ways[side];
        const int out = link.sides[1 - side].get();
        // Sends queue heads in order while they are due; it stops at the first head not yet due,
        // at a full buffer, or at an empty queue.
        while (!way.blocked && !way.queue.empty() && way.queue.front().due <= now) {
            Chunk& chunk = way.queue.front();
            if (chunk.bytes.empty()) {
                ::shutdown(out, SHUT_WR);
                way.endDelivered = true;
                way.queue.pop_front();
                continue;
            }
            // MSG_NOSIGNAL makes a send to a closed peer fail with an error instead of raising
            // SIGPIPE.
            const ssize_t n = ::send(out, chunk.bytes.data() + chunk.written,
                                     chunk.bytes.size() - chunk.written, MSG_NOSIGNAL);
            if (n < 0) {
                if (errno == EAGAIN || errno == EWOULDBLOCK) {
                    way.blocked = true;
                } else if (errno != EINTR) {
                    link.broken = true;
                    return;
                }
                continue;
            }
            chunk.written += static_cast<std::size_t>(n);
            if (chunk.written < chunk.bytes.size()) continue;
            // queued drops only when the whole chunk is sent, so a partly sent chunk still counts
            // fully toward the cap.
            way.queued -= chunk.bytes.size();
            way.queue.pop_front();
        }
    }

    int listenFd_;
    int wakeFd_;
    std::uint16_t targetPort_;
    Clock::duration oneWay_;
    std::vector<std::unique_ptr<Link>> links_;
};

DelayProxy::DelayProxy(std::uint16_t targetPort, std::chrono::microseconds roundTrip,
                       std::uint16_t listenPort) {
    Fd listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (listener.get() < 0) throwErrno("socket");
    const int one = 1;
    ::setsockopt(listener.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
    sockaddr_in address = loopback(listenPort);
    socklen_t length = sizeof(address);
    if (::bind(listener.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 ||
        ::listen(listener.get(), 64) != 0 ||
        ::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0)
        throwErrno("proxy listen");
    port_ = ntohs(address.sin_port);
    Fd wake(::eventfd(0, EFD_CLOEXEC));
    if (wake.get() < 0) throwErrno("eventfd");

    // Each direction gets half the round trip: 50,000 µs becomes 25 ms one way.
    auto relay =
        std::make_shared<Relay>(listener.get(), wake.get(), targetPort,
                                std::chrono::duration_cast<Clock::duration>(roundTrip) / 2);
    // An exception from run is printed and ends the thread; the destructor still wakes and joins
    // it as usual.
    thread_ = std::thread([relay]() noexcept {
        try {
            relay->run();
        } catch (const std::exception& e) {
            std::fprintf(stderr, "delay proxy: %s; relaying stopped\n", e.what());
        }
    });
    // Closed by the destructor, after the thread that uses them has ended.
    listenFd_ = listener.release();
    wakeFd_ = wake.release();
}

DelayProxy::~DelayProxy() {
    const std::uint64_t one = 1;
    // Writing 1 makes the eventfd readable, which wakes ppoll and makes run return. Joining before
    // closing keeps the thread from polling closed descriptors.
    if (::write(wakeFd_, &one, sizeof(one)) != static_cast<ssize_t>(sizeof(one)))
        std::fputs("delay proxy: cannot wake the relay thread\n", stderr);
    if (thread_.joinable()) thread_.join();
    ::close(listenFd_);
    ::close(wakeFd_);
}

std::string DelayProxy::endpointUrl() const {
    return "opc.tcp://127.0.0.1:" + std::to_string(port_);
}

} // namespace corvane::bench
