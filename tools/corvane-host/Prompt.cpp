/*
 * Runs the interactive prompt's two parts. LineReader owns a pipe and a thread: the thread polls
 * the input descriptor and the pipe's read end, cuts what it reads into lines, and calls onLine
 * for each, on that thread. At the end of input or on a read or poll error it calls onEnd once.
 * The destructor writes to the pipe to end the thread instead. parseCommand turns one such line
 * into a Command: the first word picks the kind, and only write reads a target and a value after
 * it.
 */
#include "Prompt.h"

#include <cerrno>
#include <string_view>
#include <system_error>
#include <utility>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include "Writes.h"

namespace corvane::host {

const char* const kPromptHelp =
    "commands:\n"
    "  write PATH VALUE   write VALUE (read as the target's type) to the element at PATH;\n"
    "                     PATH:ATTRIBUTE names another attribute than the value\n"
    "  list               every element with its attributes, events and tasks\n"
    "  help               this text\n"
    "  quit               stop (so do Ctrl-C and the end of input)";

LineReader::LineReader(int fd, std::function<void(const std::string&)> onLine,
                       std::function<void()> onEnd)
    : fd_(fd), onLine_(std::move(onLine)), onEnd_(std::move(onEnd)) {
    // The pipe exists before the thread starts, since loop polls it; when pipe2 fails the
    // constructor throws before any thread is running, so there is nothing to join.
    if (::pipe2(stop_, O_CLOEXEC) != 0)
        throw std::system_error(errno, std::generic_category(), "cannot create a pipe");
    thread_ = std::thread([this] { loop(); });
}

LineReader::~LineReader() {
    // The byte only makes the stop pipe readable; loop never reads it. When the thread has already
    // ended at the end of input, the write is harmless and the join returns at once.
    const char byte = 1;
    while (::write(stop_[1], &byte, 1) < 0 && errno == EINTR) {}
    // Joined before the pipe is closed, so the thread never polls a closed descriptor.
    if (thread_.joinable()) thread_.join();
    ::close(stop_[0]);
    ::close(stop_[1]);
}

void LineReader::loop() {
    std::string pending;
    char buffer[4096];
    for (;;) {
        pollfd fds[2] = {{fd_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
        // Waits with no timeout; only input, the end of input or the stop byte wake it.
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (fds[1].revents) return; // stopped: not the end of input, so no onEnd
        if (!fds[0].revents) continue;
        const ssize_t n = ::read(fd_, buffer, sizeof buffer);
        // EAGAIN is retried, so a non-blocking input does not count as the end of input.
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        // A read of 0 is the end of input and a negative one a failure; both go on to deliver the
        // last line and call onEnd.
        if (n <= 0) break;
        pending.append(buffer, static_cast<std::size_t>(n));
        for (std::size_t end; (end = pending.find('\n')) != std::string::npos;) {
            std::string line = pending.substr(0, end);
            pending.erase(0, end + 1);
            // A trailing carriage return is dropped, so "list\r\n" parses as "list".
            if (!line.empty() && line.back() == '\r') line.pop_back();
            onLine_(line);
        }
    }
    // Text after the last newline still arrives as a line of its own, before onEnd.
    if (!pending.empty()) onLine_(pending);
    onEnd_();
}

Command parseCommand(const std::string& line) {
    const auto isSpace = [](char c) { return c == ' ' || c == '\t'; };
    std::size_t i = 0;
    while (i < line.size() && isSpace(line[i])) ++i;
    std::size_t end = i;
    while (end < line.size() && !isSpace(line[end])) ++end;
    // The command word is the first run of characters that are neither blanks nor tabs, after
    // leading blanks.
    const std::string word = line.substr(i, end - i);

    Command command;
    // A blank line gives kNone with no error, so it can be ignored without a message.
    if (word.empty()) return command;
    using Kind = Command::Kind;
    static constexpr std::pair<std::string_view, Kind> kWords[] = {
        {"write", Kind::kWrite}, {"list", Kind::kList}, {"help", Kind::kHelp},
        {"?", Kind::kHelp},      {"quit", Kind::kQuit}, {"exit", Kind::kQuit}};
    command.kind = Kind::kUnknown;
    // Both "help" and "?" give kHelp, and both "quit" and "exit" give kQuit.
    for (const auto& [name, kind] : kWords)
        if (word == name) command.kind = kind;
    if (command.kind == Kind::kUnknown) {
        command.error = "unknown command \"" + word + "\"; type help for the commands";
        return command;
    }
    if (command.kind != Command::Kind::kWrite) return command;

    i = end;
    while (i < line.size() && isSpace(line[i])) ++i;
    end = i;
    while (end < line.size() && !isSpace(line[end])) ++end;
    // For "  write plc1/speed  12.5 x", the target is "plc1/speed" and the value is "12.5 x": the
    // rest of the line with only its leading blanks removed.
    command.target = line.substr(i, end - i);
    i = end;
    while (i < line.size() && isSpace(line[i])) ++i;
    command.value = line.substr(i);
    // "write PATH=VALUE" as on the command line.
    if (command.value.empty() && i == line.size()) {
        // Taken only when nothing follows the target. When splitAssignment yields a pair, its
        // parts become the target and the value.
        if (auto assignment = splitAssignment(command.target)) {
            command.target = assignment->first;
            command.value = assignment->second;
            return command;
        }
    }
    if (command.target.empty() || command.value.empty()) {
        // A write without both a target and a value becomes kUnknown, so it is reported and not
        // run.
        command.kind = Command::Kind::kUnknown;
        command.error = "write needs a PATH and a VALUE, for example: write plc1/speed 12.5";
    }
    return command;
}

} // namespace corvane::host
