#pragma once

#include <chrono>

namespace corvane::host {

// A self-pipe: notify() from any thread or a signal handler wakes one wait() on the printing
// thread. Move-only in spirit; one per program run.
class Wakeup {
public:
    Wakeup();
    ~Wakeup();
    Wakeup(const Wakeup&) = delete;
    Wakeup& operator=(const Wakeup&) = delete;

    // Async-signal-safe; never blocks (a full pipe already means "wake up").
    void notify() noexcept;
    // Returns when notified or after `timeout`, and clears the notification.
    void wait(std::chrono::milliseconds timeout) noexcept;

    int writeFd() const noexcept { return fds_[1]; }

private:
    int fds_[2] = {-1, -1};
};

// While it lives, a terminal on `fd` neither echoes what is typed nor waits for a line end,
// and what was typed is discarded at the end; nothing happens when `fd` is not a terminal. The
// forced exit of a second Ctrl-C restores the terminal too.
class QuietInput {
public:
    explicit QuietInput(int fd);
    ~QuietInput();
    QuietInput(const QuietInput&) = delete;
    QuietInput& operator=(const QuietInput&) = delete;
};

// SIGINT and SIGTERM request a stop and wake `wakeup`; a second one while stopping ends the
// process at once with status 130. SIGPIPE is ignored so that a closed output pipe shows up
// as a failed write and the program can still tear down. Call it before any other thread
// starts: the stop signals are blocked in the calling thread, and so in every thread started
// after, and one thread of its own takes them with sigwait.
void installStopHandlers(Wakeup& wakeup);
// Ends that thread and unblocks the signals (before `wakeup` goes).
void removeStopHandlers();

// The stop flag that the handlers and the prompt's quit command set. Reads are acquire,
// the store release, so what was written before a stop request is seen after it.
bool stopRequested() noexcept;
void requestStop(Wakeup& wakeup) noexcept;

} // namespace corvane::host
