#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Options.h"
#include "corvane/data/Value.h"

namespace corvane::host {

// One reading of a data point: its value and state as one snapshot.
struct ValueSample {
    data::TimePoint time; // when the change was seen
    std::string element;
    std::optional<data::Value> value; // empty: not readable
    std::string valueError;           // why, when empty
    std::string dataType;             // the host data type's name
    std::optional<data::Quality> quality;
    std::optional<std::uint32_t> statusCode;
    std::string status; // the status code's name
    std::optional<data::TimePoint> sourceTime;
    std::optional<data::TimePoint> serverTime;
    std::optional<data::TimePoint> updateTime;
};

// The published state of a connection (or any element with a device state).
struct ConnectionState {
    data::TimePoint time;
    std::string element;
    std::optional<std::uint32_t> statusCode;
    std::string status;
    std::optional<bool> deviceState;

    bool sameState(const ConnectionState& o) const {
        return statusCode == o.statusCode && status == o.status && deviceState == o.deviceState;
    }
};

struct EventNote {
    data::TimePoint time;
    std::string element;
    std::string event; // "connected", "disconnected", or the role's name
};

struct WriteResult {
    data::TimePoint time;
    std::string element;              // the target as the user named it
    std::string valueText;            // what the user typed
    std::optional<data::Value> value; // the typed value, when the text could be read
    bool ok = false;
    std::string message;     // "ok" or why not
    std::optional<int> code; // the error code's value, when a write was refused
    std::string category;    // and its category's name
    // How long the write waited for room in the plug-in's write queue before it was taken or
    // given up; zero when the first attempt settled it.
    std::chrono::milliseconds waited{0};
    // The status that the write finished with, when its connection reported it, and its name.
    std::optional<std::uint32_t> statusCode{};
    std::string status{};
};

enum class NoteLevel { kInfo, kHint, kWarning, kError };

// Where everything the program shows goes; one printing thread calls it.
class Output {
public:
    virtual ~Output() = default;

    // Elements that will be shown, in model order (the table makes its rows from these).
    virtual void begin(const std::vector<std::string>& connections,
                       const std::vector<std::string>& dataPoints) = 0;
    virtual void value(const ValueSample& sample) = 0;
    virtual void connection(const ConnectionState& state) = 0;
    virtual void event(const EventNote& note) = 0;
    virtual void write(const WriteResult& result) = 0;
    virtual void note(NoteLevel level, std::string_view text) = 0;
    // Called about every 100 ms; the table redraws here when something changed.
    virtual void tick() {}
    // Shows what has changed now, without waiting for the next tick.
    virtual void flush() {}
    // The run is over: the table draws its last state and leaves the cursor below it.
    virtual void finish() {}

    // Whether writing to standard output has failed (for example a closed pipe).
    virtual bool failed() const = 0;
};

std::unique_ptr<Output> makeTextOutput(std::FILE* out, std::FILE* err);
std::unique_ptr<Output> makeJsonOutput(std::FILE* out, std::FILE* err);
std::unique_ptr<Output> makeTableOutput(std::FILE* out, bool color);
std::unique_ptr<Output> makeOutput(OutputFormat format, std::FILE* out, std::FILE* err);

// The lines of the text output and the objects of the JSON output, one each, without line end.
std::string textLine(const ValueSample& sample);
std::string textLine(const ConnectionState& state);
std::string textLine(const WriteResult& result);
std::string jsonLine(const ValueSample& sample);
std::string jsonLine(const ConnectionState& state);
std::string jsonLine(const EventNote& note);
std::string jsonLine(const WriteResult& result);
// " (waited 0.35 s for room in the write queue)" when the write had to wait, else nothing.
std::string waitedText(const WriteResult& result);

} // namespace corvane::host
