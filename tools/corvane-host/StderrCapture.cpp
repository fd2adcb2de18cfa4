/*
 * Sends what is written to file descriptor 2 into a pipe while the object lives. A thread reads
 * the pipe, splits the text at newlines and hands each line to onLine. The destructor points
 * descriptor 2 back at its saved copy and joins the thread once the pipe runs dry.
 */
#include "StderrCapture.h"

#include <cerrno>
#include <cstdio>
#include <system_error>

#include <fcntl.h>
#include <unistd.h>

namespace corvane::host {

StderrCapture::StderrCapture(std::function<void(std::string)> onLine) : onLine_(std::move(onLine)) {
    // Flushed first, so that stdio text already buffered reaches the terminal and not the pipe.
    std::fflush(stderr);
    if (::pipe2(pipe_, O_CLOEXEC) != 0)
        throw std::system_error(errno, std::generic_category(), "cannot create a pipe");
    // The copy of the original descriptor is what the destructor restores.
    saved_ = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 0);
    // On failure every descriptor opened so far is closed and the constructor throws before the
    // thread starts.
    if (saved_ < 0 || ::dup2(pipe_[1], STDERR_FILENO) < 0) {
        const int error = errno;
        ::close(pipe_[0]);
        ::close(pipe_[1]);
        if (saved_ >= 0) ::close(saved_);
        throw std::system_error(error, std::generic_category(), "cannot redirect stderr");
    }
    thread_ = std::thread([this] {
        std::string pending;
        char buffer[4096];
        for (;;) {
            const ssize_t n = ::read(pipe_[0], buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            pending.append(buffer, static_cast<std::size_t>(n));
            for (std::size_t end; (end = pending.find('\n')) != std::string::npos;) {
                // Each line is passed without its newline. A carriage return, if any, stays.
                onLine_(pending.substr(0, end));
                pending.erase(0, end + 1);
            }
        }
        // Text left without a final newline when the pipe ends still arrives as one line.
        if (!pending.empty()) onLine_(pending);
    });
}

StderrCapture::~StderrCapture() {
    std::fflush(stderr);
    // Once fd 2 is the terminal again and our write end is closed, the pipe has no writer left
    // and the reader sees the end of it.
    ::dup2(saved_, STDERR_FILENO);
    ::close(saved_);
    ::close(pipe_[1]);
    // The join returns only after every captured line has been passed to onLine.
    thread_.join();
    ::close(pipe_[0]);
}

} // namespace corvane::host
