#include "Signals.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <system_error>

#include <fcntl.h>
#include <pthread.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace corvane::host {
namespace {

// The shell's status for a program that an interrupt ended.
constexpr int kExitInterrupted = 128 + SIGINT;

// Shared with the thread that takes the stop signals.
std::atomic<bool> gStop{false};
std::atomic<int> gWakeFd{-1};
static_assert(std::atomic<bool>::is_always_lock_free && std::atomic<int>::is_always_lock_free);

// The terminal settings QuietInput changed, for the forced exit; gQuietFd >= 0 while changed.
termios gSavedTerminal{};
std::atomic<int> gQuietFd{-1};

void restoreTerminal() noexcept {
    const int fd = gQuietFd.exchange(-1);
    if (fd < 0) return;
    ::tcflush(fd, TCIFLUSH); // what was typed meanwhile is not meant for the shell
    ::tcsetattr(fd, TCSANOW, &gSavedTerminal);
}

void wakeFd(int fd) noexcept {
    if (fd < 0) return;
    const char byte = 1;
    // EAGAIN means the pipe is full, so the reader will wake anyway.
    while (::write(fd, &byte, 1) < 0 && errno == EINTR) {}
}

sigset_t stopSignals() noexcept {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    return set;
}

// Stop signals are taken by one thread of ours, never by a handler on whatever thread the
// kernel picks: a plug-in's thread parked in a wait must not be the one that gets the stop.
struct SignalThread {
    pthread_t thread{};
    sigset_t previousMask{};
    bool running = false;
};
SignalThread gSignals;
std::atomic<bool> gSignalsQuit{false};

void* takeStopSignals(void*) noexcept {
    const sigset_t set = stopSignals();
    for (;;) {
        int signal = 0;
        if (::sigwait(&set, &signal) != 0) continue;
        if (gSignalsQuit.load()) return nullptr;
        if (gStop.exchange(true)) {
            static constexpr char kMessage[] =
                "\ncorvane-host: stopped at once, without cleaning up\n";
            if (::write(STDERR_FILENO, kMessage, sizeof kMessage - 1) < 0) {}
            restoreTerminal();
            ::_exit(kExitInterrupted);
        }
        wakeFd(gWakeFd.load());
    }
}

} // namespace

Wakeup::Wakeup() {
    if (::pipe2(fds_, O_NONBLOCK | O_CLOEXEC) != 0)
        throw std::system_error(errno, std::generic_category(), "cannot create a pipe");
}

Wakeup::~Wakeup() {
    ::close(fds_[0]);
    ::close(fds_[1]);
}

void Wakeup::notify() noexcept { wakeFd(fds_[1]); }

void Wakeup::wait(std::chrono::milliseconds timeout) noexcept {
    pollfd p{fds_[0], POLLIN, 0};
    const int ms = timeout.count() < 0 ? 0 : static_cast<int>(timeout.count());
    if (::poll(&p, 1, ms) > 0) {
        char buffer[64];
        while (::read(fds_[0], buffer, sizeof buffer) > 0) {}
    }
}

QuietInput::QuietInput(int fd) {
    termios settings{};
    if (::isatty(fd) != 1 || ::tcgetattr(fd, &settings) != 0) return;
    gSavedTerminal = settings;
    settings.c_lflag &= ~static_cast<tcflag_t>(ECHO | ICANON); // ISIG stays: Ctrl-C still works
    settings.c_cc[VMIN] = 1;
    settings.c_cc[VTIME] = 0;
    if (::tcsetattr(fd, TCSANOW, &settings) == 0) gQuietFd.store(fd);
}

QuietInput::~QuietInput() { restoreTerminal(); }

void installStopHandlers(Wakeup& wakeup) {
    std::signal(SIGPIPE, SIG_IGN);
    if (gSignals.running) return;
    gWakeFd.store(wakeup.writeFd());
    gSignalsQuit.store(false);
    // Blocked here, before the run starts any thread, so that every thread inherits the mask
    // and only sigwait takes them.
    const sigset_t set = stopSignals();
    if (const int error = ::pthread_sigmask(SIG_BLOCK, &set, &gSignals.previousMask))
        throw std::system_error(error, std::generic_category(), "cannot block stop signals");
    if (const int error = ::pthread_create(&gSignals.thread, nullptr, &takeStopSignals, nullptr)) {
        ::pthread_sigmask(SIG_SETMASK, &gSignals.previousMask, nullptr);
        throw std::system_error(error, std::generic_category(), "cannot start a thread");
    }
    gSignals.running = true;
}

void removeStopHandlers() {
    if (!gSignals.running) return;
    gSignalsQuit.store(true);
    ::pthread_kill(gSignals.thread, SIGTERM); // blocked there, so only its sigwait sees it
    ::pthread_join(gSignals.thread, nullptr);
    gSignals.running = false;
    gWakeFd.store(-1);
    // A stop signal still pending ends the process as it would have without us.
    ::pthread_sigmask(SIG_SETMASK, &gSignals.previousMask, nullptr);
}

bool stopRequested() noexcept { return gStop.load(std::memory_order_acquire); }

void requestStop(Wakeup& wakeup) noexcept {
    gStop.store(true, std::memory_order_release);
    wakeup.notify();
}

} // namespace corvane::host
