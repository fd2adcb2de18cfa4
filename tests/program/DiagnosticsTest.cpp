/*
 * Tests the error reports for model files. lineOf picks one line out of a text, and
 * formatLocatedError builds a report with the place, the line and a caret under the column.
 * reportModelError turns an exception from loading a model into such a report on a FILE stream.
 * The end-to-end test writes a model with an unknown key, lets Model::fromFile throw, and checks
 * the located report. Reports are captured in memory through open_memstream.
 */
#include "Diagnostics.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>

#include <gtest/gtest.h>
#include <unistd.h>

#include "corvane/host/Model.h"

namespace corvane::host {
namespace {

TEST(Diagnostics, FindsLinesOfAText) {
    const std::string_view text = "one\r\ntwo\n\nfour";
    EXPECT_EQ(lineOf(text, 1), "one");
    EXPECT_EQ(lineOf(text, 2), "two");
    EXPECT_EQ(lineOf(text, 3), "");
    EXPECT_EQ(lineOf(text, 4), "four");
    EXPECT_EQ(lineOf(text, 5), "");
    EXPECT_EQ(lineOf(text, 0), "");
}

TEST(Diagnostics, PutsTheCaretUnderTheColumn) {
    const struct {
        std::size_t line, column;
        std::string lineText;
        std::string report;
    } cases[] = {
        {7, 5, "  { \"x\": 1 }",
         "m.json:7:5: error: boom\n"
         " 7 |   { \"x\": 1 }\n"
         "   |     ^\n"},
        {12, 1, "}", "m.json:12:1: error: boom\n 12 | }\n    | ^\n"},
        // Tabs stay tabs; each UTF-8 character takes one column, whatever its byte count.
        {3, 7, "\t\"\xc3\xa9\": x",
         "m.json:3:7: error: boom\n 3 | \t\"\xc3\xa9\": x\n   | \t    ^\n"},
        // Past the end of the line (an error at the line end).
        {2, 6, "abc", "m.json:2:6: error: boom\n 2 | abc\n   |      ^\n"},
        // Control characters of the file are not sent to the terminal.
        {1, 2, "a\x1b[2Jb", "m.json:1:2: error: boom\n 1 | a?[2Jb\n   |  ^\n"},
        // Nowhere in particular.
        {0, 0, "", "m.json: error: boom\n"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(formatLocatedError("m.json", c.line, c.column, "boom", c.lineText, false),
                  c.report);
}

// Color wraps only the word "error:" in escape codes. Without it the report holds no escape byte
// at all.
TEST(Diagnostics, ColorsOnlyWhenAsked) {
    const auto colored = formatLocatedError("m.json", 1, 1, "boom", "x", true);
    EXPECT_NE(colored.find("\x1b[1;31merror:\x1b[0m"), std::string::npos);
    EXPECT_EQ(formatLocatedError("m.json", 1, 1, "boom", "x", false).find('\x1b'),
              std::string::npos);
}

// The whole path: the host's located exception for an unknown key of the fake Device, turned
// into the report a user sees.
TEST(Diagnostics, ReportsAnUnknownKeyOfAModelFileWithItsLine) {
    // The process id keeps runs that happen at the same time from sharing one file.
    const auto file = std::filesystem::temp_directory_path() /
                      ("corvane-host-diagnostics-" + std::to_string(::getpid()) + ".json");
    std::ofstream(file) << "{\n  \"elements\": [\n"
                           "    { \"name\": \"dev\", \"skill\": \"Fake\", \"class\": \"Device\",\n"
                           "      \"config\": { \"endpointUrl\": \"fake://x\", \"bogus\": 1 } }\n"
                           "  ]\n}\n";
    std::string report;
    try {
        Model::fromFile(file);
        ADD_FAILURE() << "the model loaded";
    } catch (const std::exception& e) {
        char* buffer = nullptr;
        std::size_t size = 0;
        // open_memstream gives a FILE that grows a malloc'd buffer. buffer and size are read only
        // after fclose, and the buffer is released with free.
        std::FILE* out = ::open_memstream(&buffer, &size);
        reportModelError(out, e, file, false);
        std::fclose(out);
        report.assign(buffer, size);
        std::free(buffer);
    }
    std::filesystem::remove(file);
    EXPECT_EQ(report,
              file.string() +
                  ":4:46: error: unknown parameter \"bogus\"\n"
                  " 4 |       \"config\": { \"endpointUrl\": \"fake://x\", \"bogus\": 1 } }\n"
                  "   | " +
                  std::string(45, ' ') + "^\n");
}

// An exception with no location prints only "error:" and the message, with no file name or
// excerpt.
TEST(Diagnostics, ReportsAnErrorWithoutPlaceAsSuch) {
    char* buffer = nullptr;
    std::size_t size = 0;
    std::FILE* out = ::open_memstream(&buffer, &size);
    reportModelError(out, std::runtime_error("cannot read model file \"x\""), "x", false);
    std::fclose(out);
    EXPECT_EQ(std::string(buffer, size), "error: cannot read model file \"x\"\n");
    std::free(buffer);
}

} // namespace
} // namespace corvane::host
