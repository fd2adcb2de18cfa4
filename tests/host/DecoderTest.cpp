/*
 * Tests a JSON decoder that parses text with comments into a Document of objects, arrays and
 * values, each carrying the line and column where it starts. The helpers reduce a decoder Location
 * to a comparable Place and run a throwing call to capture its message and place, so tests can
 * list expected coordinates in tables. The tests cover member order with duplicate names, numbers
 * kept as written text, syntax errors located where parsing stops, and type and range errors
 * located at the offending value. They also cover the unknown-parameter error and reading from a
 * file.
 */
#include "corvane/utils/json/Decoder.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "corvane/config/Errors.h"

namespace corvane::utils::json::decoder {
namespace {

// Where a value or name was found.
struct Place {
    // Place holds only line and column, so expected places compare without the file name; the
    // defaulted == compares both fields.
    std::size_t line;
    std::size_t column;
    friend bool operator==(const Place&, const Place&) = default;
};
// Lets gtest print a mismatched Place as "line:column".
std::ostream& operator<<(std::ostream& os, const Place& p) {
    return os << p.line << ":" << p.column;
}
Place placeOf(const Location& l) { return {l.line, l.column}; }

// The message and place of the located error that `f` throws.
struct Located {
    std::string message;
    Place place;
};
// The result is the message and place of a decoder Exception. Any other std::exception gets the
// prefix "not located: " and the place 0:0, and a call that returns normally yields "nothing
// thrown". Each wrong outcome therefore fails the expectations with a readable message instead of
// escaping the test.
Located errorOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const Exception& e) {
        return {e.what(), placeOf(e.location())};
    } catch (const std::exception& e) {
        return {std::string("not located: ") + e.what(), {0, 0}};
    }
    return {"nothing thrown", {0, 0}};
}

// Mixes a line comment, a block comment, a space before a colon and values split across lines. The
// expected columns below count every character of the raw string, the comments included, and the
// opening brace is at 1:1.
const char* const kModel = R"({
  // a comment
  "name": "plc", /* another */ "list": [1, true,
     null, {"x": "y"}],
  "nested":{"a" :
      -5}
})";

TEST(DecoderTest, LocatesObjectsNamesAndValues) {
    auto document = Document::parse(kModel, "model.json");
    Object& root = document.root().asObject();
    ASSERT_EQ(root.size(), 3u);
    const Member& name = *root.begin();
    Array& list = root.find("list")->asArray();
    const Member& nestedA = *root.find("nested")->asObject().begin();

    const std::pair<const char*, std::pair<Place, Place>> cases[] = {
        {"root object", {placeOf(root.location()), {1, 1}}},
        {"root value", {placeOf(document.root().location()), {1, 1}}},
        {"name key", {placeOf(name.name.location), {3, 3}}},
        {"name value", {placeOf(name.value.location()), {3, 11}}},
        {"list array", {placeOf(list.location()), {3, 40}}},
        {"list 1", {placeOf(list[0].location()), {3, 41}}},
        {"list true", {placeOf(list[1].location()), {3, 44}}},
        {"list null", {placeOf(list[2].location()), {4, 6}}},
        {"list object", {placeOf(list[3].location()), {4, 12}}},
        {"x value", {placeOf(list[3].asObject().find("x")->location()), {4, 18}}},
        {"nested object", {placeOf(root.find("nested")->location()), {5, 12}}},
        {"a key", {placeOf(nestedA.name.location), {5, 13}}},
        {"a value", {placeOf(nestedA.value.location()), {6, 7}}},
    };
    // The label streamed after each check names the case that failed.
    for (const auto& [what, places] : cases) EXPECT_EQ(places.first, places.second) << what;

    EXPECT_EQ(name.value.location().toString(), "model.json:3:11");
    EXPECT_EQ(*name.value.location().file, "model.json");
    EXPECT_EQ(name.value.asString(), "plc");
    EXPECT_TRUE(list[1].asBool());
    EXPECT_TRUE(list[2].isNull());
    // line(n) returns the raw text of the n-th line, comments included; a line past the end gives
    // an empty string rather than an error.
    EXPECT_EQ(document.line(3), R"(  "name": "plc", /* another */ "list": [1, true,)");
    EXPECT_EQ(document.line(99), "");
    // A default Location has no file and prints as an empty string.
    EXPECT_EQ(Location{}.toString(), "");
}

TEST(DecoderTest, KeepsMembersInOrderWithDuplicates) {
    auto document = Document::parse(R"({"b": 1, "a": 2, "b": 3})", "t");
    std::vector<std::pair<std::string, std::string>> members;
    // Members come back in written order and both "b" entries stay; find returns the first match
    // ("b" gives "1") and nullptr for an absent name.
    for (const Member& m : document.root().asObject())
        members.emplace_back(m.name.text, std::string(m.value.parseNumberString()));
    const std::vector<std::pair<std::string, std::string>> expected{
        {"b", "1"}, {"a", "2"}, {"b", "3"}};
    EXPECT_EQ(members, expected);
    EXPECT_EQ(document.root().asObject().find("b")->parseNumberString(), "1");
    EXPECT_EQ(document.root().asObject().find("c"), nullptr);
}

// Each number is parsed as the single element of an array and must come back character for
// character. Values wider than 64 bits, exponents and "-0.0" are therefore not normalized.
TEST(DecoderTest, GivesNumbersAsWritten) {
    for (const char* number :
         {"1000.9", "-5", "4294967296", "1e3", "0", "-0.0", "12345678901234567890123"}) {
        auto document = Document::parse(std::string("[") + number + "]", "t");
        EXPECT_EQ(document.root().asArray()[0].parseNumberString(), number);
    }
}

TEST(DecoderTest, ReportsMalformedTextWhereItStops) {
    const struct {
        const char* text;
        Located expected;
    } cases[] = {
        {"{\n  \"a\": 1", {"Missing a comma or '}' after an object member.", {2, 9}}},
        {"{\"a\" 1}", {"Missing a colon after a name of object member.", {1, 6}}},
        {"[1,]", {"Invalid value.", {1, 4}}},
        {"", {"The document is empty.", {1, 1}}},
        {"{} x", {"The document root must not be followed by other values.", {1, 4}}},
    };
    for (const auto& c : cases) {
        const auto actual = errorOf([&] { Document::parse(c.text, "bad.json"); });
        EXPECT_EQ(actual.message, c.expected.message) << c.text;
        EXPECT_EQ(actual.place, c.expected.place) << c.text;
    }
    // The reader takes a zero byte for the end; text after one is still trailing garbage.
    const auto zero = errorOf([] { Document::parse(std::string_view("{}\0x", 4), "bad.json"); });
    // The explicit length 4 keeps the zero byte and the x in the input. The error is placed at
    // 1:3, the zero byte itself, not at the x.
    EXPECT_EQ(zero.message, "The document root must not be followed by other values.");
    EXPECT_EQ(zero.place, (Place{1, 3}));
}

// Type errors point at the value, not its key. For example, 5 is at column 7 of `{"n": 5`: brace
// 1, "n" 2 to 4, colon 5, space 6.
TEST(DecoderTest, ReportsTypeAndRangeErrorsAtTheValue) {
    auto document =
        Document::parse("{\"n\": 5, \"s\": \"x\", \"o\": {}, \"a\": [], \"b\": false}", "t");
    const Object& root = document.root().asObject();
    const Value& n = *root.find("n");
    const Value& s = *root.find("s");
    const struct {
        const char* what;
        // std::function lets lambdas with different captures share one table.
        std::function<void()> f;
        Located expected;
    } cases[] = {
        {"number as string",
         [&] { n.asString(); },
         {"expected a string but found a number", {1, 7}}},
        {"string as object",
         [&] { s.asObject(); },
         {"expected a object but found a string", {1, 15}}},
        {"object as array",
         [&] { root.find("o")->asArray(); },
         {"expected a array but found a object", {1, 25}}},
        {"array as boolean",
         [&] { root.find("a")->asBool(); },
         {"expected a boolean but found a array", {1, 34}}},
        {"boolean as number",
         [&] { root.find("b")->parseNumberString(); },
         {"expected a number but found a boolean", {1, 43}}},
        {"range", [&] { n.throwRangeError(); }, {"value out of range", {1, 7}}},
    };
    for (const auto& c : cases) {
        const auto actual = errorOf(c.f);
        EXPECT_EQ(actual.message, c.expected.message) << c.what;
        EXPECT_EQ(actual.place, c.expected.place) << c.what;
    }
}

TEST(DecoderTest, UnknownParameterNamesTheKeyAndKeepsTheInnerError) {
    auto document = Document::parse("{\n  \"endpoint\": 1}", "t");
    const Name& name = document.root().asObject().begin()->name;
    try {
        // The error is placed at the key: 2:3 is the opening quote of "endpoint" after two spaces
        // on the second line. The inner exception it carries rethrows as std::runtime_error.
        config::throwUnknownParameterError(name);
        FAIL() << "nothing thrown";
    } catch (const Exception& e) {
        EXPECT_STREQ(e.what(), "unknown parameter \"endpoint\"");
        EXPECT_EQ(placeOf(e.location()), (Place{2, 3}));
        EXPECT_THROW(std::rethrow_exception(e.inner()), std::runtime_error);
    }
    // An element's own exception keeps its type when located.
    const Exception wrapped(name.location, std::invalid_argument("bad"));
    EXPECT_THROW(std::rethrow_exception(wrapped.inner()), std::invalid_argument);
}

TEST(DecoderTest, ReadsFilesAndNamesOnesItCannotRead) {
    const auto folder =
        std::filesystem::temp_directory_path() / ("decoder-test-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    const auto file = folder / "model.json";
    // The temporary stream is flushed and closed at the end of this statement, before parseFile
    // reads the file.
    std::ofstream(file) << "{\n \"a\": [1,\n 2]}\n";
    auto document = Document::parseFile(file);
    const Value& two = document.root().asObject().find("a")->asArray().begin()[1];
    EXPECT_EQ(two.location().toString(), file.string() + ":3:2");

    const auto missing = folder / "missing.json";
    try {
        // A missing file raises a plain std::runtime_error naming the path in quotes, not a
        // located decoder Exception.
        Document::parseFile(missing);
        FAIL() << "nothing thrown";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(e.what(), "cannot read model file \"" + missing.string() + "\"");
    }
    std::filesystem::remove_all(folder);
}

} // namespace
} // namespace corvane::utils::json::decoder
