/*
 * Turns errors from loading and running a model into compiler-style reports on a terminal.
 * reportModelError checks whether the exception is a decoder exception that carries a location. If
 * it does, it reads the named file (or the model file), picks the line with lineOf, and lets
 * formatLocatedError build a header, the source line and a caret line under it. Any other error
 * goes to reportError as a single line. useColor chooses whether the ANSI styles below are used,
 * from NO_COLOR, TERM and whether the stream is a terminal.
 */
#include "Diagnostics.h"

#include <cstdlib>
#include <fstream>
#include <iterator>

#include <fmt/format.h>
#include <unistd.h>

#include "ValueText.h"
#include "corvane/utils/json/Decoder.h"

namespace corvane::host {
namespace {

constexpr std::string_view kBold = "\x1b[1m";
constexpr std::string_view kRed = "\x1b[1;31m";
constexpr std::string_view kGreen = "\x1b[1;32m";
constexpr std::string_view kReset = "\x1b[0m";

// Returns "" when the file cannot be opened, and reportModelError takes that as the cue to try its
// fallback file.
std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return {};
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Control characters of the model line itself must not reach the terminal; its tabs stay, as
// the caret line below repeats them.
std::string printable(std::string_view text) { return withoutControls(text, Tabs::kKeep); }

} // namespace

std::string_view lineOf(std::string_view text, std::size_t line) noexcept {
    if (line == 0) return {};
    std::size_t start = 0;
    for (std::size_t i = 1; i < line; ++i) {
        const std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) return {};
        start = end + 1;
    }
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    if (end > start && text[end - 1] == '\r') --end;
    return text.substr(start, end - start);
}

std::string formatLocatedError(std::string_view file, std::size_t line, std::size_t column,
                               std::string_view message, std::string_view lineText, bool color) {
    const auto paint = [color](std::string_view style, std::string_view text) {
        return color ? fmt::format("{}{}{}", style, text, kReset) : std::string(text);
    };
    std::string place = std::string(file);
    if (line > 0) place += fmt::format(":{}:{}", line, column);
    std::string out =
        fmt::format("{}: {} {}\n", paint(kBold, place), paint(kRed, "error:"), message);
    // With no line number, or with an empty line text and no column to point at, only the header
    // line is made; an unreadable file also gives an empty line text.
    if (line == 0 || (lineText.empty() && column <= 1)) return out;

    const std::string number = fmt::format("{}", line);
    out += fmt::format(" {} | {}\n", number, printable(lineText));
    // One blank per character before the column; tabs stay tabs so the caret lines up with
    // what the terminal showed above.
    std::string pad;
    // For column 4 over "\tab" the pad is "\t  ", so the caret lands under the byte after "b". For
    // "é" (two bytes) the lead byte adds one blank and the continuation byte adds none.
    const std::size_t before = column > 0 ? column - 1 : 0;
    for (std::size_t i = 0; i < before && i < lineText.size(); ++i) {
        const auto c = static_cast<unsigned char>(lineText[i]);
        if (c == '\t')
            pad += '\t';
        else if ((c & 0xC0) != 0x80) // UTF-8 continuation bytes take no column of their own
            pad += ' ';
    }
    // A column past the end of the line, such as an error at the line end, is padded out with
    // blanks.
    if (before > lineText.size()) pad.append(before - lineText.size(), ' ');
    out += fmt::format(" {} | {}{}\n", std::string(number.size(), ' '), pad, paint(kGreen, "^"));
    return out;
}

void reportModelError(std::FILE* out, const std::exception& error,
                      const std::filesystem::path& modelFile, bool color) {
    // A decoder exception without a location is reported like any other error.
    const auto* located = dynamic_cast<const utils::json::decoder::Exception*>(&error);
    if (!located || located->location().empty()) {
        reportError(out, error.what(), color);
        return;
    }
    const auto& where = located->location();
    const std::string file = where.file ? *where.file : modelFile.string();
    // The decoder names the file it read; the model file is the fallback if it cannot be read.
    std::string text = readFile(file);
    if (text.empty()) text = readFile(modelFile);
    const std::string report = formatLocatedError(file, where.line, where.column, error.what(),
                                                  lineOf(text, where.line), color);
    // Flushed at once, so the report is not held back behind later output.
    std::fputs(report.c_str(), out);
    std::fflush(out);
}

void reportError(std::FILE* out, std::string_view message, bool color) {
    const std::string text = color ? fmt::format("{}error:{} {}\n", kRed, kReset, message)
                                   : fmt::format("error: {}\n", message);
    std::fputs(text.c_str(), out);
    std::fflush(out);
}

bool useColor(std::FILE* stream) {
    const char* noColor = std::getenv("NO_COLOR");
    // A NO_COLOR that is set but has no characters does not turn color off.
    if (noColor && *noColor) return false;
    const char* term = std::getenv("TERM");
    if (term && std::string_view(term) == "dumb") return false;
    return ::isatty(::fileno(stream)) == 1;
}

} // namespace corvane::host
