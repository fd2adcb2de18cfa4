#pragma once

#include <functional>
#include <string>
#include <thread>

namespace corvane::host {

// While it lives, what anyone writes to the standard error stream (the plug-in's diagnostic
// lines) arrives line by line at `onLine`, on a thread of its own, instead of on the terminal,
// where it would tear the live table apart. The destructor puts the stream back.
class StderrCapture {
public:
    explicit StderrCapture(std::function<void(std::string)> onLine);
    ~StderrCapture();
    StderrCapture(const StderrCapture&) = delete;
    StderrCapture& operator=(const StderrCapture&) = delete;

private:
    int saved_ = -1;
    int pipe_[2] = {-1, -1};
    std::function<void(std::string)> onLine_;
    std::thread thread_;
};

} // namespace corvane::host
