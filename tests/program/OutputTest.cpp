// The text lines and the live table.

#include "Output.h"

#include <cstdio>
#include <cstdlib>
#include <regex>
#include <sstream>

#include <gtest/gtest.h>

namespace corvane::host {
namespace {

// Checks the three output forms of value samples, connection states and write results: the
// one-line text from textLine, the JSON line from jsonLine, and the live table from
// makeTableOutput. The table is driven by begin, then value, connection, write and note events,
// with flush to draw a frame and finish to end it. The table tests set COLUMNS and LINES before
// making the table, capture what it writes through an in-memory stdio stream, and compare each
// frame with the one before. at builds a time point from raw ticks; the expected strings show that
// 10000000 ticks make one second.
data::TimePoint at(std::int64_t ticks) { return data::TimePoint(data::Ticks(ticks)); }
constexpr std::int64_t kNoon = 17970768000000000; // 2026-12-12T12:00:00Z

// Fills every field a value line can show: the sample's time is 1234567 ticks after kNoon, the
// source time is at kNoon and the server time one second later, so each test changes only the
// fields it is about.
ValueSample sample(std::string element, data::Value value) {
    ValueSample s;
    s.time = at(kNoon + 1234567);
    s.element = std::move(element);
    s.value = std::move(value);
    s.dataType = "integer";
    s.quality = data::Quality::kGood;
    s.statusCode = 0;
    s.status = "Good";
    s.sourceTime = at(kNoon);
    s.serverTime = at(kNoon + 10000000);
    s.updateTime = s.time;
    return s;
}

TEST(TextOutput, WritesOneLinePerChange) {
    // The fraction of the time shows all seven tick digits, the quality is written in lower case
    // and the status code as eight hex digits.
    EXPECT_EQ(textLine(sample("plc1/speed", data::Value(std::int32_t{42}))),
              "2026-12-12T12:00:00.1234567Z  plc1/speed = 42  quality=good status=Good "
              "(0x00000000) source=2026-12-12T12:00:00.0000000Z "
              "server=2026-12-12T12:00:01.0000000Z");

    // Without a value the line shows ? with valueError in brackets, and a reset server time or a
    // source time of 0 leaves that field out.
    auto unread = sample("plc1/name", data::Value(std::string("x")));
    unread.value.reset();
    unread.valueError = "not available yet";
    unread.sourceTime = at(0); // nothing received yet: not shown
    unread.serverTime.reset();
    EXPECT_EQ(textLine(unread), "2026-12-12T12:00:00.1234567Z  plc1/name = ? (not available yet)"
                                "  quality=good status=Good (0x00000000)");

    // A connection line gives the element, its status with code, and the device state, where false
    // reads as disconnected.
    EXPECT_EQ(textLine(ConnectionState{.time = at(kNoon),
                                       .element = "plc1",
                                       .statusCode = 0x80AC0000u,
                                       .status = "BadConnectionRejected",
                                       .deviceState = false}),
              "2026-12-12T12:00:00.0000000Z  plc1: status BadConnectionRejected (0x80AC0000) "
              "device state: disconnected");

    // A failed write shows its message as it stands after the element and the written text, with
    // no code or category added.
    EXPECT_EQ(textLine(WriteResult{.time = at(kNoon),
                                   .element = "plc1/speed",
                                   .valueText = "12.5",
                                   .value = data::Value(12.5),
                                   .ok = false,
                                   .message = "write refused: Corvane.opcUaClient 8: too many "
                                              "requested values to sent",
                                   .code = 8,
                                   .category = "Corvane.opcUaClient"}),
              "2026-12-12T12:00:00.0000000Z  write plc1/speed = 12.5: write refused: "
              "Corvane.opcUaClient 8: too many requested values to sent");
}

TEST(Output, WriteLinesSayHowLongAWriteWaited) {
    // Fields are given in declaration order, and the last two, code and category, stay empty; a
    // wait of 350 ms shows as 0.35 s in the text and as an integer waitedMs, the last JSON member.
    WriteResult r{at(kNoon), "plc1/speed", "1", data::Value(1.0), true, "ok", {}, {}};
    r.waited = std::chrono::milliseconds(350);
    EXPECT_EQ(textLine(r), "2026-12-12T12:00:00.0000000Z  write plc1/speed = 1: ok (waited 0.35 s "
                           "for room in the write queue)");
    EXPECT_NE(jsonLine(r).find(",\"waitedMs\":350}"), std::string::npos) << jsonLine(r);
    r.waited = {};
    EXPECT_EQ(jsonLine(r).find("waited"), std::string::npos) << "only when it had to wait";
}

// Captures what an output writes.
class Capture {
public:
    // open_memstream updates buffer_ and size_ on each flush; those two are declared before
    // stream_, so their initial values are set before the stream gets their addresses.
    Capture() : stream_(::open_memstream(&buffer_, &size_)) {}
    ~Capture() {
        // The stream owns and may grow the buffer until it is closed, so it must be closed before
        // the buffer is freed.
        std::fclose(stream_);
        std::free(buffer_);
    }
    std::FILE* stream() const { return stream_; }
    std::string text() {
        // Without the flush, output still held in the stdio buffer would be missing; the text
        // covers everything written since the start, so callers cut off what they read before.
        std::fflush(stream_);
        return std::string(buffer_, size_);
    }

private:
    char* buffer_ = nullptr;
    std::size_t size_ = 0;
    std::FILE* stream_;
};

std::vector<std::string> linesOf(const std::string& frame) {
    std::vector<std::string> lines;
    std::istringstream in(frame);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

TEST(TableOutput, RedrawsInPlaceWithinTheTerminalWidth) {
    ::setenv("COLUMNS", "80", 1);
    ::setenv("LINES", "40", 1);
    Capture out;
    auto table = makeTableOutput(out.stream(), false);
    // The second point's name carries a clear-screen escape sequence that the table must not pass
    // on to the terminal.
    table->begin({"plc1"}, {"plc1/speed", "plc1/\x1b[2Jname"});
    table->flush();
    const std::string first = out.text();
    // rfind at position 0 tests for a prefix: the first frame only hides the cursor and clears
    // below it, with no move up, since nothing was drawn before.
    EXPECT_EQ(first.rfind("\x1b[?25l\x1b[J", 0), 0u) << "the first frame moves nowhere first";
    // The first frame's line count is how far the next frame has to move up.
    const std::size_t firstLines = linesOf(first).size();

    table->connection(ConnectionState{.time = at(kNoon),
                                      .element = "plc1",
                                      .statusCode = 0,
                                      .status = "Good",
                                      .deviceState = true});
    // A 200-character value, far wider than the 80 columns, which the row must shorten.
    table->value(sample("plc1/speed", data::Value(std::string(200, 'x'))));
    table->write(WriteResult{.time = at(kNoon),
                             .element = "plc1/speed",
                             .valueText = "1",
                             .value = data::Value(1.0),
                             .ok = true,
                             .message = "ok",
                             .code = std::nullopt,
                             .category = {}});
    table->note(NoteLevel::kHint, "cannot connect to opc.tcp://127.0.0.1:4840: BadTimeout; check "
                                  "that the server is running and that the endpoint URL, user "
                                  "name and security settings are right");
    table->flush();
    // Only what the second flush added.
    const std::string second = out.text().substr(first.size());
    // ESC [ n F moves the cursor up n lines to the first column; the clear that follows erases the
    // old frame before the new one is drawn.
    EXPECT_EQ(second.rfind("\x1b[" + std::to_string(firstLines) + "F\x1b[J", 0), 0u)
        << "back to the first line of the previous frame";
    EXPECT_EQ(second.find("\x1b[2J"), std::string::npos) << "control characters are masked";

    bool sawSpeed = false;
    bool sawConnection = false;
    for (const auto& line : linesOf(second)) {
        std::size_t width = 0;
        // Counts characters rather than bytes by skipping UTF-8 continuation bytes, whose top two
        // bits are 10; lines with escape sequences are not measured, since those sequences take no
        // columns.
        for (char c : line) width += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
        const bool escape = line.find('\x1b') != std::string::npos;
        if (!escape) {
            // The limit is one column below COLUMNS.
            EXPECT_LE(width, 79u) << line;
        }
        // A string value is shown in quotes, so the shortened value still begins with a quote and
        // the x's.
        sawSpeed |= line.rfind("plc1/speed", 0) == 0 && line.find("\"xxx") != std::string::npos;
        sawConnection |= line.rfind("plc1 ", 0) == 0 && line.find("connected") != std::string::npos;
    }
    EXPECT_TRUE(sawSpeed) << second;
    EXPECT_TRUE(sawConnection) << second;
    EXPECT_NE(second.find("write plc1/speed = 1: ok"), std::string::npos);
    // A long note is wrapped at blanks, not cut.
    EXPECT_NE(second.find("\nhint: cannot connect to opc.tcp://127.0.0.1:4840: BadTimeout; check"),
              std::string::npos);
    // The continuation lines of the wrapped note are indented by four spaces.
    EXPECT_NE(second.find("\n    "), std::string::npos);
    EXPECT_NE(second.find("\n    settings are right\n"), std::string::npos) << second;

    table->finish();
    // ESC [ ?25h, six bytes, shows the cursor again after the first frame hid it.
    EXPECT_EQ(out.text().substr(out.text().size() - 6), "\x1b[?25h") << "the cursor comes back";
    EXPECT_FALSE(table->failed());
}

TEST(TableOutput, KeepsRowsThatDoNotFitOffTheScreen) {
    ::setenv("COLUMNS", "80", 1);
    ::setenv("LINES", "12", 1);
    Capture out;
    auto table = makeTableOutput(out.stream(), false);
    std::vector<std::string> points;
    for (int i = 0; i < 50; ++i) points.push_back("plc1/p" + std::to_string(i));
    // Fifty point rows against twelve screen lines.
    table->begin({"plc1"}, points);
    table->flush();
    const auto lines = linesOf(out.text());
    EXPECT_LT(lines.size(), 12u); // a frame taller than the screen could not be redrawn in place
    EXPECT_NE(out.text().find("more rows do not fit"), std::string::npos);
}

} // namespace
} // namespace corvane::host

namespace corvane::host {
namespace {

// Time 0 is what a data point holds before anything arrived: no output may show it as a date.
// A value of type TimeStamp is shown as it is, whatever it holds.
TEST(Output, ZeroTimesAreShownEmptyInEveryFormat) {
    // The value is itself a time stamp at tick 0, and so are all three times, so only the value
    // may render as the epoch.
    auto s = sample("plc1/stamp", data::Value(at(0)));
    s.sourceTime = at(0);
    s.serverTime = at(0);
    s.updateTime = at(0);
    const std::string epoch = "1970-01-01T00:00:00.0000000Z";

    const std::string json = jsonLine(s);
    EXPECT_NE(json.find("\"value\":\"" + epoch + "\""), std::string::npos) << json;
    EXPECT_NE(json.find("\"sourceTime\":null,\"serverTime\":null,\"updateTime\":null"),
              std::string::npos)
        << json;

    const std::string text = textLine(s);
    // The epoch text must begin right after the first " = ", where the value starts, and must not
    // appear anywhere after that.
    EXPECT_EQ(text.find(epoch), text.find(" = ") + 3) << "only the value: " << text;
    EXPECT_EQ(text.find(epoch, text.find(" = ") + 4), std::string::npos) << text;

    ::setenv("COLUMNS", "200", 1);
    ::setenv("LINES", "40", 1);
    Capture out;
    auto table = makeTableOutput(out.stream(), false);
    // No connections, only the one point.
    table->begin({}, {"plc1/stamp"});
    table->value(s);
    table->finish();
    for (const auto& line : linesOf(out.text())) {
        if (line.find("plc1/stamp") == std::string::npos) continue;
        EXPECT_NE(line.find(epoch), std::string::npos) << line;
        // In the table row the epoch appears once, for the value, and the empty time columns show
        // as a lone dash between blanks.
        EXPECT_EQ(line.find("1970", line.find(epoch) + 4), std::string::npos) << line;
        EXPECT_NE(line.find("  -  "), std::string::npos) << line;
    }
}

} // namespace
} // namespace corvane::host
