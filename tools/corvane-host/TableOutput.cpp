/*
 * Draws a live table of connections and data points on a terminal, redrawn in place. Updates only
 * change the stored rows and mark the frame dirty. Rows are kept in the order their elements first
 * appear, found through maps keyed by the raw element name. Events, writes and notes go into a
 * short list of recent lines under the tables. draw builds the whole frame, moves the cursor back
 * up over the previous one, clears below it and prints the new one. tick redraws at most every
 * kRedrawInterval, flush redraws whenever something changed, and finish always redraws and shows
 * the cursor again. After one failed write nothing more is printed.
 */
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <map>

#include <fmt/format.h>
#include <open62541/types.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "Json.h"
#include "Output.h"
#include "ValueText.h"

namespace corvane::host {
namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kRedrawInterval = std::chrono::milliseconds(200); // at most 5 frames a second
// Only the newest six recent lines are kept; older ones are dropped from the front.
constexpr std::size_t kRecentLines = 6;
// Values are cut to this width with "…", so one long value cannot widen the VALUE column past it.
constexpr std::size_t kMaxValueWidth = 40; // a UUID (36) or an ISO time (28) fits
// The size assumed when the terminal says none.
constexpr std::size_t kFallbackColumns = 100;
constexpr std::size_t kFallbackRows = 30;

// Where the parts of formatTime's text stand: "2026-12-12T13:45:01.1234567Z".
namespace iso {
constexpr std::size_t kLength = 28;
constexpr std::size_t kDate = 0;
constexpr std::size_t kDateLength = 10;
constexpr std::size_t kClock = 11;
constexpr std::size_t kClockLength = 8;
// shortTime keeps four bytes from here, so milliseconds are cut off, not rounded: ".1234567"
// becomes ".123".
constexpr std::size_t kFraction = 19; // the point, then 100 ns digits
constexpr std::size_t kFractionDigits = 7;
constexpr std::size_t kMillisecondsLength = 4; // ".123"
} // namespace iso

constexpr std::string_view kBold = "\x1b[1m";
constexpr std::string_view kGreen = "\x1b[32m";
constexpr std::string_view kYellow = "\x1b[33m";
constexpr std::string_view kRed = "\x1b[31m";
constexpr std::string_view kReset = "\x1b[0m";

// Terminal columns taken by UTF-8 text: one per character (wide characters are rare in
// values, and the cells only hold escaped text).
std::size_t displayWidth(std::string_view text) {
    std::size_t width = 0;
    // Counts every byte that is not a UTF-8 continuation byte (10xxxxxx), that is one per
    // character: "é", two bytes, counts 1.
    for (char c : text) width += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return width;
}

// At most `width` columns of `text`, cut at a character boundary, with "…" when cut.
std::string fit(std::string_view text, std::size_t width) {
    // A cut text keeps width-1 characters and adds the one-column "…": "abcdefgh" at width 5 gives
    // "abcd…".
    if (displayWidth(text) <= width) return std::string(text);
    if (width == 0) return {};
    std::string out;
    std::size_t used = 0;
    for (std::size_t i = 0; i < text.size();) {
        std::size_t n = utf8SequenceLength(text, i);
        // A zero length from utf8SequenceLength is taken as one byte, so the loop always moves on.
        if (n == 0) n = 1;
        if (used + 1 > width - 1) break;
        out.append(text.substr(i, n));
        ++used;
        i += n;
    }
    return out + "…";
}

// Control characters in names and diagnostic lines would move the cursor and break the frame.
std::string printable(std::string_view text) { return withoutControls(text); }

// `text` in lines of at most `width` columns, broken at blanks where there are any, the
// following lines indented; at most three lines, so that one long message cannot push the table
// off the screen.
std::vector<std::string> wrap(std::string_view text, std::size_t width) {
    constexpr std::string_view kIndent = "    ";
    std::vector<std::string> lines;
    // At most two lines are broken off here and the rest becomes a third. With a width of 8 or
    // less there is no wrapping and the text is only fitted.
    while (lines.size() < 2 && width > 2 * kIndent.size()) {
        // Lines after the first lose four columns to the indent.
        const std::size_t room = lines.empty() ? width : width - kIndent.size();
        if (displayWidth(text) <= room) break;
        std::size_t end = 0; // the byte where `room` columns end
        // Walks `room` characters to find the byte where they end.
        for (std::size_t columns = 0; end < text.size() && columns < room; ++columns) {
            const std::size_t n = utf8SequenceLength(text, end);
            end += n == 0 ? 1 : n;
        }
        std::size_t cut = text.rfind(' ', end);
        // A blank in the first half of the room would leave a very short line, so the break then
        // falls at `end`. Example: room 20 and the last blank at byte 5 give a hard cut after 20
        // characters.
        if (cut == std::string_view::npos || cut < room / 2) cut = end;
        lines.push_back(std::string(lines.empty() ? "" : kIndent) +
                        std::string(text.substr(0, cut)));
        // The blanks at the break are dropped, so the next line starts with text.
        text.remove_prefix(cut);
        while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    }
    // The last part is fitted, so text beyond three lines ends in "…".
    lines.push_back(fit(std::string(lines.empty() ? "" : kIndent) + std::string(text), width));
    return lines;
}

// "2026-12-12 13:45:01", with milliseconds when there are any; "-" for time 0, which is what
// a point shows before its first update.
std::string shortTime(const std::optional<data::TimePoint>& time) {
    // When knownTime gives no time, the cell shows "-".
    const auto known = knownTime(time);
    if (!known) return "-";
    const std::string iso = formatTime(*known);
    // Only text of the expected 28 characters is cut into parts; any other text is shown whole.
    if (iso.size() != iso::kLength) return iso; // a year outside 0000..9999
    std::string out =
        iso.substr(iso::kDate, iso::kDateLength) + ' ' + iso.substr(iso::kClock, iso::kClockLength);
    // Milliseconds appear whenever any of the seven fraction digits is non-zero: ".0000000" shows
    // none, while ".0004000" shows ".000".
    if (iso.substr(iso::kFraction + 1, iso::kFractionDigits) !=
        std::string(iso::kFractionDigits, '0'))
        out += iso.substr(iso::kFraction, iso::kMillisecondsLength);
    return out;
}

std::string clockTime(data::TimePoint time) {
    const std::string iso = formatTime(time);
    // The recent lines show only the time of day, such as "13:45:01".
    return iso.size() == iso::kLength ? iso.substr(iso::kClock, iso::kClockLength) : iso;
}

// No quality, or one not listed, gets no color.
std::string_view qualityColor(const std::optional<data::Quality>& q) {
    if (!q) return {};
    switch (*q) {
    case data::Quality::kGood:
    case data::Quality::kGoodWithRemark: return kGreen;
    case data::Quality::kUncertain: return kYellow;
    case data::Quality::kBad: return kRed;
    }
    return {};
}

struct Cell {
    std::string text;
    std::string_view color;
};

class TableOutput final : public Output {
public:
    TableOutput(std::FILE* out, bool color) : out_(out), color_(color) {}

    void begin(const std::vector<std::string>& connections,
               const std::vector<std::string>& dataPoints) override {
        // Rows are created in the order given here, so the table starts in that order; elements
        // first seen later are appended at the end.
        for (const auto& c : connections) connectionRow(c);
        for (const auto& p : dataPoints) pointRow(p);
        emit("\x1b[?25l"); // no blinking cursor over the table
        dirty_ = true;
    }

    void value(const ValueSample& s) override {
        auto& row = pointRow(s.element);
        // The whole row is replaced by the sample; only the element name is made printable. The
        // index stays keyed by the raw name.
        row = s;
        row.element = printable(s.element);
        dirty_ = true;
    }
    void connection(const ConnectionState& s) override {
        auto& row = connectionRow(s.element);
        row = s;
        row.element = printable(s.element);
        dirty_ = true;
    }
    void event(const EventNote& n) override {
        recent(fmt::format("{}  {}: {}", clockTime(n.time), n.element, n.event));
    }
    void write(const WriteResult& r) override {
        // A parsed value is formatted; otherwise the text as typed is shown quoted.
        const std::string value =
            r.value ? formatValue(*r.value, TextStyle::kText) : quoteText(r.valueText);
        recent(fmt::format("{}  write {} = {}: {}{}", clockTime(r.time), r.element, value,
                           r.message, waitedText(r)));
    }
    void note(NoteLevel level, std::string_view text) override {
        // Indexed by the level's integer value, so the four prefixes follow the order of
        // NoteLevel.
        static constexpr std::string_view kPrefix[] = {"", "hint: ", "warning: ", "error: "};
        // Notes may span lines; each becomes a line of its own under the table.
        std::string_view rest = text;
        std::string prefix(kPrefix[static_cast<int>(level)]);
        // "a\nb" gives two lines and "a\n" only one; an empty text adds nothing.
        while (!rest.empty()) {
            const auto end = rest.find('\n');
            recent(prefix + std::string(rest.substr(0, end)));
            if (end == std::string_view::npos) break;
            rest.remove_prefix(end + 1);
        }
    }

    void tick() override {
        // Updates arriving faster than every 200 ms are drawn together in the next frame.
        if (dirty_ && Clock::now() - lastDraw_ >= kRedrawInterval) draw();
    }
    void flush() override {
        if (dirty_) draw();
    }
    void finish() override {
        // Draws even when nothing changed, then makes the cursor visible again.
        draw();
        emit("\x1b[?25h");
    }
    bool failed() const override { return failed_; }

private:
    ConnectionState& connectionRow(const std::string& element) {
        // A new name gets the next index, its row is appended, and both containers grow together.
        auto [it, added] = connectionIndex_.try_emplace(element, connections_.size());
        if (added)
            connections_.push_back(ConnectionState{.time = {},
                                                   .element = printable(element),
                                                   .statusCode = std::nullopt,
                                                   .status = {},
                                                   .deviceState = std::nullopt});
        return connections_[it->second];
    }
    ValueSample& pointRow(const std::string& element) {
        auto [it, added] = pointIndex_.try_emplace(element, points_.size());
        if (added) {
            ValueSample empty;
            empty.element = printable(element);
            // Until the first sample arrives the row reads "? no data yet".
            empty.valueError = "no data yet";
            points_.push_back(std::move(empty));
        }
        return points_[it->second];
    }
    void recent(std::string line) {
        // Every recent line is made printable here, whatever its source.
        recent_.push_back(printable(line));
        while (recent_.size() > kRecentLines) recent_.pop_front();
        dirty_ = true;
    }

    void emit(std::string_view text) {
        // After one short write or failed flush, all later output is skipped and failed() reports
        // it.
        if (failed_) return;
        if (std::fwrite(text.data(), 1, text.size(), out_) != text.size() || std::fflush(out_) != 0)
            failed_ = true;
    }

    std::pair<std::size_t, std::size_t> terminalSize() const {
        winsize size{};
        // The size comes from out_'s own descriptor. A size of zero counts as unknown and leads to
        // COLUMNS and LINES, and a missing or non-positive value leads to 100 by 30.
        if (::ioctl(::fileno(out_), TIOCGWINSZ, &size) == 0 && size.ws_col > 0 && size.ws_row > 0)
            return {size.ws_col, size.ws_row};
        const auto env = [](const char* name, std::size_t fallback) {
            const char* v = std::getenv(name);
            const long n = v ? std::strtol(v, nullptr, 10) : 0;
            return n > 0 ? static_cast<std::size_t>(n) : fallback;
        };
        return {env("COLUMNS", kFallbackColumns), env("LINES", kFallbackRows)};
    }

    // Lays out rows of cells in columns as wide as their widest cell, cut to the screen.
    void table(std::vector<std::string>& lines, const std::vector<std::vector<Cell>>& rows,
               std::size_t columns) const {
        // Column widths are taken over all rows, the header included.
        std::vector<std::size_t> widths;
        for (const auto& row : rows)
            for (std::size_t i = 0; i < row.size(); ++i) {
                if (widths.size() <= i) widths.push_back(0);
                widths[i] = std::max(widths[i], displayWidth(row[i].text));
            }
        for (std::size_t r = 0; r < rows.size(); ++r) {
            std::string line;
            std::size_t used = 0;
            // Cells that would start past the last column are left out.
            for (std::size_t i = 0; i < rows[r].size() && used < columns; ++i) {
                const std::size_t room = columns - used;
                // A cell is cut to its column's width or to what is left of the line, whichever is
                // smaller.
                std::string text = fit(rows[r][i].text, std::min(widths[i], room));
                const std::size_t width = displayWidth(text);
                const bool last = i + 1 == rows[r].size();
                // The last cell gets no padding, so lines carry no trailing blanks.
                const std::size_t pad = last ? 0 : std::min(widths[i], room) - width;
                // The header row is always bold; other cells use their own color, if any.
                const std::string_view style = r == 0 ? kBold : rows[r][i].color;
                if (color_ && !style.empty())
                    line += fmt::format("{}{}{}", style, text, kReset);
                else
                    line += text;
                line.append(pad, ' ');
                used += width + pad;
                // The two-blank gap between cells is added only when it fits.
                if (!last && used + 2 <= columns) {
                    line += "  ";
                    used += 2;
                }
            }
            lines.push_back(std::move(line));
        }
    }

    void draw() {
        const auto [columns, rows] = terminalSize();
        // Lines are laid out one column narrower than the terminal; a 1-column terminal still gets
        // a width of 1.
        const std::size_t width = columns > 1 ? columns - 1 : 1;
        std::vector<std::string> lines;

        std::vector<std::vector<Cell>> connectionRows{
            {{"CONNECTION", {}}, {"STATUS", {}}, {"DEVICE", {}}}};
        for (const auto& c : connections_) {
            const std::string status =
                c.statusCode ? formatStatus(c.status, *c.statusCode) : std::string("no data");
            // A missing code shows yellow, a code that open62541 calls bad shows red, and any
            // other code shows green.
            const std::string_view statusColor = !c.statusCode                        ? kYellow
                                                 : UA_StatusCode_isBad(*c.statusCode) ? kRed
                                                                                      : kGreen;
            std::string device = "-";
            std::string_view deviceColor;
            if (c.deviceState) {
                device = *c.deviceState ? "connected" : "disconnected";
                deviceColor = *c.deviceState ? kGreen : kRed;
            }
            connectionRows.push_back(
                {{c.element, {}}, {status, statusColor}, {device, deviceColor}});
        }

        std::vector<std::vector<Cell>> pointRows{{{"DATA POINT", {}},
                                                  {"VALUE", {}},
                                                  {"QUALITY", {}},
                                                  {"STATUS", {}},
                                                  {"SOURCE TIME (UTC)", {}},
                                                  {"SERVER TIME (UTC)", {}}}};
        for (const auto& p : points_) {
            const std::string value =
                p.value ? fit(formatValue(*p.value, TextStyle::kText), kMaxValueWidth)
                        : fmt::format("? {}", p.valueError);
            const std::string status =
                p.statusCode ? formatStatus(p.status, *p.statusCode) : std::string("-");
            pointRows.push_back(
                {{p.element, {}},
                 {value, {}},
                 {p.quality ? std::string(qualityName(*p.quality)) : "-", qualityColor(p.quality)},
                 {status, {}},
                 {shortTime(p.sourceTime), {}},
                 {shortTime(p.serverTime), {}}});
        }

        // Rows beyond the screen would scroll it and the next frame could not reach them.
        std::vector<std::string> recent;
        for (const auto& r : recent_)
            for (auto& part : wrap(r, width)) recent.push_back(std::move(part));
        // Counts every line that is not a body row, including the line about hidden rows, whether
        // it is shown or not. Example: connections present and six single-line recent lines give
        // 2+2+2+1+6+1 = 14.
        const std::size_t fixed = 2 /* title, blank */ + (connections_.empty() ? 0 : 2) +
                                  2 /* point header, blank */ + 1 + recent.size() + 1;
        // One more line is kept spare, and at least one body row is allowed. With 30 rows and the
        // 14 above, room is 30-14-1 = 15.
        const std::size_t room = rows > fixed + 1 ? rows - fixed - 1 : 1;
        std::size_t hidden = 0;
        const std::size_t bodyRows = connectionRows.size() - 1 + pointRows.size() - 1;
        if (bodyRows > room) {
            hidden = bodyRows - room;
            // Data points are cut first, from the end, and connections only once no data point row
            // is left. With 3 connections, 20 points and room 15, 8 rows are hidden and 12 points
            // are shown.
            const std::size_t cutPoints = std::min(hidden, pointRows.size() - 1);
            pointRows.resize(pointRows.size() - cutPoints);
            connectionRows.resize(connectionRows.size() - (hidden - cutPoints));
        }

        // The counts in the title include the rows hidden below.
        const std::string title = fmt::format(
            "corvane-host  {} connection{}, {} data point{}  (Ctrl-C to stop)", connections_.size(),
            connections_.size() == 1 ? "" : "s", points_.size(), points_.size() == 1 ? "" : "s");
        lines.push_back(color_ ? fmt::format("{}{}{}", kBold, fit(title, width), kReset)
                               : fit(title, width));
        lines.emplace_back();
        if (!connections_.empty()) {
            table(lines, connectionRows, width);
            lines.emplace_back();
        }
        if (!points_.empty()) table(lines, pointRows, width);
        if (hidden > 0)
            lines.push_back(fit(fmt::format("... {} more rows do not fit; a taller terminal or "
                                            "--output text shows them",
                                            hidden),
                                width));
        lines.emplace_back();
        for (auto& r : recent) lines.push_back(std::move(r));

        std::string frame;
        // Back to the first line of the previous frame, then clear everything below.
        if (drawnLines_ > 0) frame += fmt::format("\x1b[{}F", drawnLines_);
        // Without a previous frame, the drawing starts at the cursor.
        frame += "\x1b[J";
        // Each line ends in a newline, so the cursor rests below the frame, where the next frame's
        // move up starts.
        for (const auto& line : lines) frame += line + "\n";
        emit(frame);
        // The next frame moves up by exactly this many lines.
        drawnLines_ = lines.size();
        lastDraw_ = Clock::now();
        dirty_ = false;
    }

    std::FILE* out_;
    bool color_;
    bool failed_ = false;
    // Starts dirty, so the first tick or flush draws.
    bool dirty_ = true;
    // Starts at the clock's epoch, so the first tick can draw at once.
    Clock::time_point lastDraw_{};
    std::size_t drawnLines_ = 0;
    std::vector<ConnectionState> connections_;
    std::vector<ValueSample> points_;
    // Both maps are keyed by the raw element name and give the row's index in its vector.
    std::map<std::string, std::size_t> connectionIndex_;
    std::map<std::string, std::size_t> pointIndex_;
    std::deque<std::string> recent_;
};

} // namespace

std::unique_ptr<Output> makeTableOutput(std::FILE* out, bool color) {
    return std::make_unique<TableOutput>(out, color);
}

} // namespace corvane::host
