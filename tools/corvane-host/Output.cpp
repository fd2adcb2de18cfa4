/*
 * Turns what the running model reports into lines on the terminal or a pipe: one text line or one
 * JSON object per value sample, connection state, event and write result. TextOutput and
 * JsonOutput feed these lines through LineWriter, which stops writing after the first failure so
 * that failed() can end the run on a closed pipe. The free textLine, jsonLine and waitedText
 * functions do the formatting and are also exposed through the header. makeOutput picks the
 * implementation from OutputFormat, with the table coming from makeTableOutput.
 */
#include "Output.h"

#include <fmt/format.h>

#include "Diagnostics.h"
#include "Json.h"
#include "ValueText.h"

namespace corvane::host {
namespace {

// The return after the switch covers values outside the enumerators.
std::string_view levelPrefix(NoteLevel level) {
    switch (level) {
    case NoteLevel::kInfo: return "";
    case NoteLevel::kHint: return "hint: ";
    case NoteLevel::kWarning: return "warning: ";
    case NoteLevel::kError: return "error: ";
    }
    return "";
}

// Writes whole lines and remembers a failed write, so that a closed pipe ends the run.
class LineWriter {
public:
    explicit LineWriter(std::FILE* stream) : stream_(stream) {}

    // Flushing after every line makes each line reach a pipe at once, and makes a write error show
    // here rather than at some later buffered write. After the first failure every later line is
    // dropped.
    void line(std::string_view text) {
        if (failed_) return;
        if (std::fwrite(text.data(), 1, text.size(), stream_) != text.size() ||
            std::fputc('\n', stream_) == EOF || std::fflush(stream_) != 0)
            failed_ = true;
    }
    bool failed() const noexcept { return failed_; }

private:
    std::FILE* stream_;
    bool failed_ = false;
};

class TextOutput final : public Output {
public:
    TextOutput(std::FILE* out, std::FILE* err) : out_(out), err_(err) {}

    // Text lines need no row layout, so the element lists are ignored.
    void begin(const std::vector<std::string>&, const std::vector<std::string>&) override {}
    void value(const ValueSample& s) override { out_.line(textLine(s)); }
    void connection(const ConnectionState& s) override { out_.line(textLine(s)); }
    void event(const EventNote& n) override {
        out_.line(fmt::format("{}  {}: {}", formatTime(n.time), n.element, n.event));
    }
    void write(const WriteResult& r) override { out_.line(textLine(r)); }
    // Only errors go to the error stream; info, hints and warnings are printed among the changes
    // on standard output.
    void note(NoteLevel level, std::string_view text) override {
        if (level == NoteLevel::kError)
            err_.line(fmt::format("{}{}", levelPrefix(level), text));
        else
            out_.line(fmt::format("{}{}", levelPrefix(level), text));
    }
    // Only standard output counts; a failure on the error stream is remembered but never reported.
    bool failed() const override { return out_.failed(); }

private:
    LineWriter out_;
    LineWriter err_;
};

// Standard output carries nothing but JSON objects; notes go to the error stream.
class JsonOutput final : public Output {
public:
    JsonOutput(std::FILE* out, std::FILE* err) : out_(out), err_(err) {}

    void begin(const std::vector<std::string>&, const std::vector<std::string>&) override {}
    void value(const ValueSample& s) override { out_.line(jsonLine(s)); }
    void connection(const ConnectionState& s) override { out_.line(jsonLine(s)); }
    void event(const EventNote& n) override { out_.line(jsonLine(n)); }
    void write(const WriteResult& r) override { out_.line(jsonLine(r)); }
    // Every level goes to the error stream, so that each line of standard output stays one JSON
    // object.
    void note(NoteLevel level, std::string_view text) override {
        err_.line(fmt::format("{}{}", levelPrefix(level), text));
    }
    bool failed() const override { return out_.failed(); }

private:
    LineWriter out_;
    LineWriter err_;
};

} // namespace

// For example "<time>  plc1/speed = 12.5  quality=Good status=Good", with "? (reason)" in place of
// the value when it could not be read. Each optional part is added only when present, and a time
// is shown only when knownTime returns one.
std::string textLine(const ValueSample& s) {
    std::string line = fmt::format("{}  {} = {}", formatTime(s.time), s.element,
                                   s.value ? formatValue(*s.value, TextStyle::kText)
                                           : fmt::format("? ({})", s.valueError));
    if (s.quality) line += fmt::format("  quality={}", qualityName(*s.quality));
    if (s.statusCode) line += fmt::format(" status={}", formatStatus(s.status, *s.statusCode));
    if (const auto t = knownTime(s.sourceTime)) line += fmt::format(" source={}", formatTime(*t));
    if (const auto t = knownTime(s.serverTime)) line += fmt::format(" server={}", formatTime(*t));
    return line;
}

std::string textLine(const ConnectionState& s) {
    std::string line = fmt::format("{}  {}:", formatTime(s.time), s.element);
    if (s.statusCode) line += fmt::format(" status {}", formatStatus(s.status, *s.statusCode));
    if (s.deviceState)
        line += fmt::format(" device state: {}", *s.deviceState ? "connected" : "disconnected");
    return line;
}

// When the typed text could not be read as the target's type, the text itself is shown quoted.
std::string textLine(const WriteResult& r) {
    const std::string value =
        r.value ? formatValue(*r.value, TextStyle::kText) : quoteText(r.valueText);
    return fmt::format("{}  write {} = {}: {}{}", formatTime(r.time), r.element, value, r.message,
                       waitedText(r));
}

// For example 1200 ms gives " (waited 1.20 s for room in the write queue)".
std::string waitedText(const WriteResult& r) {
    if (r.waited.count() == 0) return {};
    return fmt::format(" (waited {:.2f} s for room in the write queue)",
                       std::chrono::duration<double>(r.waited).count());
}

// Every key is written on every line, with null for what is not known, so scripts see the same
// fields each time. The value goes in raw because the JSON style of formatValue already yields a
// JSON literal.
std::string jsonLine(const ValueSample& s) {
    JsonObject o;
    o.string("type", "value").string("time", formatTime(s.time)).string("element", s.element);
    if (s.value)
        o.raw("value", formatValue(*s.value, TextStyle::kJson));
    else
        o.null("value").string("valueError", s.valueError);
    o.string("dataType", s.dataType);
    if (s.quality)
        o.string("quality", qualityName(*s.quality));
    else
        o.null("quality");
    if (s.statusCode)
        o.string("status", s.status).integer("statusCode", *s.statusCode);
    else
        o.null("status").null("statusCode");
    const auto time = [&o](std::string_view key, const std::optional<data::TimePoint>& t) {
        if (const auto known = knownTime(t))
            o.string(key, formatTime(*known));
        else
            o.null(key);
    };
    time("sourceTime", s.sourceTime);
    time("serverTime", s.serverTime);
    time("updateTime", s.updateTime);
    return o.str();
}

std::string jsonLine(const ConnectionState& s) {
    JsonObject o;
    o.string("type", "connection").string("time", formatTime(s.time)).string("element", s.element);
    if (s.statusCode)
        o.string("status", s.status).integer("statusCode", *s.statusCode);
    else
        o.null("status").null("statusCode");
    if (s.deviceState)
        o.boolean("deviceState", *s.deviceState);
    else
        o.null("deviceState");
    return o.str();
}

std::string jsonLine(const EventNote& n) {
    return JsonObject()
        .string("type", "event")
        .string("time", formatTime(n.time))
        .string("element", n.element)
        .string("event", n.event)
        .str();
}

// Unlike value lines, waitedMs and status appear only when they apply. "code" is 0 for a
// successful write without a refusal code, and null for a failure that has none.
std::string jsonLine(const WriteResult& r) {
    JsonObject o;
    o.string("type", "write").string("time", formatTime(r.time)).string("element", r.element);
    if (r.value)
        o.raw("value", formatValue(*r.value, TextStyle::kJson));
    else
        o.string("value", r.valueText);
    o.string("result", r.ok ? std::string_view("ok") : std::string_view(r.message));
    if (r.code)
        o.integer("code", *r.code).string("category", r.category);
    else if (r.ok)
        o.integer("code", 0).null("category");
    else
        o.null("code").null("category");
    if (r.waited.count() > 0) o.integer("waitedMs", r.waited.count());
    if (r.statusCode) o.string("status", r.status).integer("statusCode", *r.statusCode);
    return o.str();
}

std::unique_ptr<Output> makeTextOutput(std::FILE* out, std::FILE* err) {
    return std::make_unique<TextOutput>(out, err);
}

std::unique_ptr<Output> makeJsonOutput(std::FILE* out, std::FILE* err) {
    return std::make_unique<JsonOutput>(out, err);
}

// The table output takes no error stream and draws in colour when useColor says the stream allows
// it. kText, and any value outside the enumerators, ends in the text output.
std::unique_ptr<Output> makeOutput(OutputFormat format, std::FILE* out, std::FILE* err) {
    switch (format) {
    case OutputFormat::kJson: return makeJsonOutput(out, err);
    case OutputFormat::kTable: return makeTableOutput(out, useColor(out));
    case OutputFormat::kText: break;
    }
    return makeTextOutput(out, err);
}

} // namespace corvane::host
