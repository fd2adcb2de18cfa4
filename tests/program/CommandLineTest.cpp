// The command line: options and the prompt's commands.

#include <condition_variable>
#include <mutex>

#include <gtest/gtest.h>
#include <unistd.h>

#include "Options.h"
#include "Prompt.h"

namespace corvane::host {
namespace {

// Prepends a program name so args[0] is the program name, as in a real argv. A nullopt result
// means the program goes on with the filled options; a number is the exit status to end with at
// once.
std::optional<int> parse(std::vector<const char*> args, Options& options) {
    args.insert(args.begin(), "corvane-host");
    return parseOptions(static_cast<int>(args.size()), args.data(), options);
}

// Short and long spellings fill the same field. Repeated plugins and writes pile up in order, and
// a value with a space stays one item. The one positional argument becomes the model.
TEST(Options, ReadsEveryOption) {
    Options o;
    ASSERT_EQ(parse({"-p", "a.so", "--plugin", "b.so", "--output", "json", "--duration", "2.5",
                     "--reconnect-period", "0.25", "-w", "x/y=1", "--write", "x/z=a b", "m.json"},
                    o),
              std::nullopt);
    EXPECT_EQ(o.plugins, (std::vector<std::string>{"a.so", "b.so"}));
    EXPECT_EQ(o.output, OutputFormat::kJson);
    EXPECT_EQ(o.duration, 2.5);
    EXPECT_EQ(o.reconnectPeriod, 0.25);
    EXPECT_EQ(o.writes, (std::vector<std::string>{"x/y=1", "x/z=a b"}));
    EXPECT_EQ(o.model, std::filesystem::path("m.json"));
    EXPECT_FALSE(o.check || o.list || o.prompt);
}

// With only a model, output stays unset rather than taking a format, duration is 0 and the
// reconnect period is 5.
TEST(Options, DefaultsAreTheDocumentedOnes) {
    Options o;
    ASSERT_EQ(parse({"m.json"}, o), std::nullopt);
    EXPECT_TRUE(o.plugins.empty());
    EXPECT_EQ(o.output, std::nullopt);
    EXPECT_EQ(o.duration, 0);
    EXPECT_EQ(o.reconnectPeriod, 5);
}

// Help ends with 0 and each usage error with 1. A run that needs a model fails without one,
// conflicting modes are refused, and so are bad numbers or formats.
TEST(Options, EndsAtOnceForHelpAndForUsageErrors) {
    const struct {
        std::vector<const char*> args;
        int status;
    } cases[] = {
        {{"--help"}, 0},
        {{}, 1},          // no model
        {{"--check"}, 1}, // --check needs a model
        {{"--output", "xml", "m.json"}, 1},
        {{"--duration", "-1", "m.json"}, 1},
        {{"--reconnect-period", "0", "m.json"}, 1},
        {{"--check", "--list", "m.json"}, 1},
        {{"--check", "--write", "a=1", "m.json"}, 1},
        {{"--prompt", "--output", "table", "m.json"}, 1}, // the table would draw over the input
        {{"--bogus", "m.json"}, 1},
        {{"a.json", "b.json"}, 1},
    };
    for (const auto& c : cases) {
        Options o;
        // The first argument, streamed, names the failing case in the report.
        EXPECT_EQ(parse(c.args, o), c.status) << (c.args.empty() ? "(none)" : c.args[0]);
    }
    // --list is the one run shown here that needs no model.
    Options listOnly;
    EXPECT_EQ(parse({"--list"}, listOnly), std::nullopt); // lists the skills alone
}

// Blanks around the command word are ignored, while a write value keeps its inner and trailing
// spaces. Target and value part at the first run of spaces or at '='. A write without a value is
// unknown, not a write of an empty value, and each unknown command carries an error text.
TEST(Prompt, ReadsCommands) {
    const struct {
        const char* line;
        Command::Kind kind;
        const char* target;
        const char* value;
    } cases[] = {
        {"", Command::Kind::kNone, "", ""},
        {"   ", Command::Kind::kNone, "", ""},
        {"help", Command::Kind::kHelp, "", ""},
        {"list", Command::Kind::kList, "", ""},
        {" quit ", Command::Kind::kQuit, "", ""},
        {"write plc1/speed 12.5", Command::Kind::kWrite, "plc1/speed", "12.5"},
        {"write  plc1/name   two  words ", Command::Kind::kWrite, "plc1/name", "two  words "},
        {"write plc1/speed=7", Command::Kind::kWrite, "plc1/speed", "7"},
        {"write plc1/speed", Command::Kind::kUnknown, "", ""},
        {"write", Command::Kind::kUnknown, "", ""},
        {"frobnicate", Command::Kind::kUnknown, "", ""},
    };
    for (const auto& c : cases) {
        const Command command = parseCommand(c.line);
        EXPECT_EQ(command.kind, c.kind) << c.line;
        if (c.kind == Command::Kind::kWrite) {
            EXPECT_EQ(command.target, c.target) << c.line;
            EXPECT_EQ(command.value, c.value) << c.line;
        }
        if (c.kind == Command::Kind::kUnknown) {
            EXPECT_FALSE(command.error.empty()) << c.line;
        }
    }
}

// Collects what a LineReader hands over.
struct Lines {
    // Guards lines and ended, which the reader's callbacks change while the test waits on changed.
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> lines;
    bool ended = false;

    // Waits at most ten seconds for pred to hold on this object. It returns false on timeout, so a
    // stuck reader fails the test instead of hanging it.
    template <class Pred>
    bool waitFor(Pred pred) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(10), [&] { return pred(*this); });
    }
};

TEST(Prompt, HandsOverLinesAndTheEndOfInput) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    Lines got;
    {
        LineReader reader(
            fds[0],
            [&](const std::string& line) {
                std::lock_guard lock(got.mutex);
                got.lines.push_back(line);
                got.changed.notify_all();
            },
            [&] {
                std::lock_guard lock(got.mutex);
                got.ended = true;
                got.changed.notify_all();
            });
        // CRLF and LF both end a line. "half" has no newline, so only two lines can arrive while
        // the write end is open. The partial line is still handed over once that end closes.
        const std::string input = "help\r\nwrite a 1\nhalf";
        ASSERT_EQ(::write(fds[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
        EXPECT_TRUE(got.waitFor([](Lines& l) { return l.lines.size() == 2; }));
        ::close(fds[1]);
        // The block ends the reader's lifetime before the read end is closed.
        EXPECT_TRUE(got.waitFor([](Lines& l) { return l.ended; }));
    }
    ::close(fds[0]);
    EXPECT_EQ(got.lines, (std::vector<std::string>{"help", "write a 1", "half"}));
}

// The write end stays open, so input never ends. Destroying the reader must still return, and must
// not call the end callback.
TEST(Prompt, StopsWhileWaitingForInput) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    bool ended = false;
    {
        LineReader reader(
            fds[0], [](const std::string&) {}, [&] { ended = true; });
    }                    // nothing was typed: the destructor must still return
    EXPECT_FALSE(ended); // a stop is not the end of input
    ::close(fds[0]);
    ::close(fds[1]);
}

} // namespace
} // namespace corvane::host
