#pragma once

#include <functional>
#include <string>
#include <thread>

namespace corvane::host {

// Reads lines from a file descriptor on a thread of its own and hands each to `onLine`; at the
// end of input calls `onEnd` once. Waits in poll() on the input and on a stop pipe, so the
// destructor can end it at any time without closing the input.
class LineReader {
public:
    LineReader(int fd, std::function<void(const std::string&)> onLine, std::function<void()> onEnd);
    ~LineReader();
    LineReader(const LineReader&) = delete;
    LineReader& operator=(const LineReader&) = delete;

private:
    void loop();

    int fd_;
    int stop_[2] = {-1, -1};
    std::function<void(const std::string&)> onLine_;
    std::function<void()> onEnd_;
    std::thread thread_;
};

// A command typed at the prompt: "write PATH VALUE", "list", "help", "quit".
struct Command {
    enum class Kind { kNone, kWrite, kList, kHelp, kQuit, kUnknown } kind = Kind::kNone;
    std::string target;
    std::string value; // the rest of the line after PATH, as typed
    std::string error; // for kUnknown or a malformed write
};
Command parseCommand(const std::string& line);

// What the help command prints.
extern const char* const kPromptHelp;

} // namespace corvane::host
