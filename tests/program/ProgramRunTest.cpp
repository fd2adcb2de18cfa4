// The corvane-host program itself, with the OPC UA client plug-in, against the in-process test
// server and the demo server on free loopback ports: writes through a full write queue, empty
// times in every output, and browsing a server into a model that runs.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <rapidjson/document.h>
#include <rapidjson/error/en.h>

#include "LoopbackPort.h"
#include "CertificateFactory.h"
#include "RequestTap.h"
#include "SecuredServer.h"
#include "TestServer.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

// Runs the host program as a child process and checks its exit status and what it prints: first
// against a fake plug-in for write outcomes, then, when the build provides the demo server,
// against in-process test servers and the demo server. Child spawns a program with piped output
// and error, runProgram wraps it for runs that end on their own, TempDir holds the model files,
// and jsonLines, member, lineWith and delivered turn the printed lines into checks. The secured
// tests make certificates with CertificateFactory and change which side trusts which between runs.
// environ is handed to posix_spawn, so each child gets the test's environment.
extern char** environ;

namespace corvane::host {
namespace {

// Paths fixed at build time; posix_spawn needs a path because it does no search.
constexpr const char* kProgram = CORVANE_HOST_PROGRAM;
constexpr const char* kFakePlugin = CORVANE_FAKE_PLUGIN;

#if defined(CORVANE_DEMO_SERVER)
constexpr const char* kDemoServer = CORVANE_DEMO_SERVER;
constexpr const char* kDemoModel = CORVANE_DEMO_MODEL;
constexpr const char* kSecureModel = CORVANE_SECURE_MODEL;
// Defined only with the demo server, so every test that needs a real server is left out without
// it, and a single skipped test reports why.
#define CORVANE_HAVE_PROGRAM 1
#endif

using Clock = std::chrono::steady_clock;

// A child process with its standard output and error read through pipes; killed and reaped
// when it goes, if it still runs.
class Child {
public:
    // With `input`, standard input is a pipe that input() writes to; else /dev/null.
    explicit Child(const std::vector<std::string>& args, bool input = false) {
        // The read ends stay in the parent and the write ends become the child's descriptors 1 and
        // 2; O_CLOEXEC keeps every end out of the program except the dup2 copies, which clear the
        // flag.
        int out[2];
        int err[2];
        int in[2] = {-1, -1};
        if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0 ||
            (input && ::pipe2(in, O_CLOEXEC) != 0))
            throw std::runtime_error("pipe");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // With input the pipe's read end becomes descriptor 0; otherwise /dev/null, so the program
        // sees the end of its input at once.
        if (input)
            posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        else
            posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_adddup2(&actions, err[1], 2);
        std::vector<char*> argv;
        // posix_spawn takes a non-const argv; the strings are not changed and outlive the call.
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        // argv[0] is both the path of the program and its first argument.
        const int status = ::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
        // After the spawn the parent closes its copies of the child's ends, since a write end left
        // open here would keep the pipes from ever reaching end of file.
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        ::close(err[1]);
        if (input) ::close(in[0]);
        input_ = in[1];
        fds_[0] = out[0];
        fds_[1] = err[0];
        // The pid is reset on failure so that nothing gets killed or waited for.
        if (status != 0) {
            pid_ = -1;
            throw std::runtime_error("cannot start " + args[0]);
        }
    }
    // A child that still runs is killed and reaped; after finish pid_ is -1 and this is skipped.
    ~Child() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        for (int fd : fds_)
            if (fd >= 0) ::close(fd);
        closeInput();
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    // Reads until `until` holds for the standard output read so far, or both streams end, or the
    // deadline passes. Returns whether `until` held.
    template <class Pred>
    bool readUntil(Pred until, std::chrono::milliseconds timeout) {
        const auto deadline = Clock::now() + timeout;
        // The predicate sees the standard output collected so far; it can look at err() through a
        // capture, as one test does.
        while (!until(out_)) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            // Stops at the deadline or once both pipes have closed, and reports whether the
            // predicate holds by then.
            if (left.count() <= 0 || (fds_[0] < 0 && fds_[1] < 0)) return until(out_);
            // A closed stream has fd -1, which poll ignores.
            pollfd p[2] = {{fds_[0], POLLIN, 0}, {fds_[1], POLLIN, 0}};
            // A failed poll, such as one cut short by a signal, is retried with the time still
            // left.
            if (::poll(p, 2, static_cast<int>(left.count())) < 0) continue;
            for (int i = 0; i < 2; ++i) {
                if (fds_[i] < 0 || !p[i].revents) continue;
                char buffer[65536];
                const ssize_t n = ::read(fds_[i], buffer, sizeof buffer);
                // End of file or a read error closes that stream for good.
                if (n <= 0) {
                    ::close(fds_[i]);
                    fds_[i] = -1;
                } else {
                    (i == 0 ? out_ : err_).append(buffer, static_cast<std::size_t>(n));
                }
            }
        }
        return true;
    }

    // Reads everything and waits for the exit; nothing when the deadline passed first.
    std::optional<int> finish(std::chrono::milliseconds timeout) {
        // Waits only for both streams to end; the collected text is not looked at.
        readUntil([this](const std::string&) { return fds_[0] < 0 && fds_[1] < 0; }, timeout);
        // A stream still open means the deadline passed: the child is left running for the
        // destructor to kill.
        if (fds_[0] >= 0 || fds_[1] >= 0) return std::nullopt;
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
        // A death by signal maps to 128 plus the signal number, as shells report it, so SIGTERM
        // gives 143.
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

    void stop() {
        // Only asks the program to stop; finish then collects its exit status.
        if (pid_ > 0) ::kill(pid_, SIGTERM);
    }
    void input(const std::string& text) {
        // Needs a child made with input; ASSERT_EQ returns only from this function, so the caller
        // goes on after a failed write.
        ASSERT_EQ(::write(input_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    }
    void closeInput() {
        // Closing is how the program learns that its input ended; calling this again does nothing.
        if (input_ >= 0) ::close(input_);
        input_ = -1;
    }

    const std::string& out() const { return out_; }
    const std::string& err() const { return err_; }

private:
    pid_t pid_ = -1;
    int input_ = -1;
    int fds_[2] = {-1, -1};
    std::string out_;
    std::string err_;
};

struct RunResult {
    int status = -1;
    std::string out;
    std::string err;
};

// With `input`, that is piped into the program's standard input, which then ends.
RunResult runProgram(std::vector<std::string> args, const std::optional<std::string>& input = {}) {
    // The program path goes first, as argv[0].
    args.insert(args.begin(), kProgram);
    Child child(args, input.has_value());
    if (input) {
        child.input(*input);
        // Input ends right after the text, so a prompt session stops once it has read everything.
        child.closeInput();
    }
    // A run that does not end within a minute is a failure with status -1, and its child is killed
    // when it goes out of scope.
    const auto status = child.finish(std::chrono::seconds(60));
    if (!status) ADD_FAILURE() << "corvane-host did not end in time";
    return {status.value_or(-1), child.out(), child.err()};
}

// A temporary directory, removed with everything in it.
class TempDir {
public:
    TempDir() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "corvane-run-XXXXXX").string();
        // mkdtemp replaces the six X's in place, which is why the pattern is a mutable string.
        if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp");
        path_ = pattern;
    }
    ~TempDir() {
        std::error_code ec;
        // Errors are ignored so that a failed cleanup cannot throw from the destructor.
        std::filesystem::remove_all(path_, ec);
    }
    std::string file(const std::string& name, const std::string& content = {}) const {
        const auto p = path_ / name;
        // Empty content writes nothing, so the same call also gives a path for the program to
        // create, such as an emitted model or a certificate folder.
        if (!content.empty()) std::ofstream(p) << content;
        return p.string();
    }

private:
    std::filesystem::path path_;
};

std::vector<rapidjson::Document> jsonLines(const std::string& text) {
    std::vector<rapidjson::Document> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        // Blank lines are skipped; any other line that is not one JSON document fails the test and
        // is left out.
        if (line.empty()) continue;
        rapidjson::Document d;
        d.Parse(line.c_str());
        EXPECT_FALSE(d.HasParseError()) << line;
        if (!d.HasParseError()) lines.push_back(std::move(d));
    }
    return lines;
}

std::string member(const rapidjson::Value& v, const char* name) {
    if (!v.IsObject() || !v.HasMember(name)) return "<none>";
    const auto& m = v[name];
    if (m.IsString()) return m.GetString();
    if (m.IsNull()) return "null";
    if (m.IsInt64()) return std::to_string(m.GetInt64());
    if (m.IsBool()) return m.GetBool() ? "true" : "false";
    return "<other>";
}

// The line of `text` that holds `needle`, or nothing.
std::string lineWith(const std::string& text, const std::string& needle) {
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (line.find(needle) != std::string::npos) return line;
    // No match gives an empty line, on which the callers' find checks then fail.
    return {};
}

// A device that answers writes 300 ms late, after a short run would have ended, with a point
// whose writes it refuses; and a device that never answers a write.
constexpr const char* kFakeWritesModel = R"({ "elements": [
  { "name": "dev", "skill": "Fake", "class": "Device",
    "config": { "endpointUrl": "fake://plc", "writeDelayMs": 300 },
    "children": [
      { "name": "level", "class": "Point", "config": { "dataType": "Int32", "writable": true } },
      { "name": "locked", "class": "Point",
        "config": { "dataType": "Int32", "writable": true, "refuseWith": "BadNotWritable" } } ] },
  { "name": "mute", "skill": "Fake", "class": "Device",
    "config": { "endpointUrl": "fake://mute", "answersWrites": false },
    "children": [
      { "name": "level", "class": "Point", "config": { "dataType": "Int32", "writable": true } } ] }
] })";

// Each write line says what the device made of the write: taken (and shown as the point's
// value) before the program ended, refused with its status, or not answered within the bound.
// A refused or unanswered --write fails the run; at the prompt it is only shown.
TEST(FakeDeviceWrites, EachWriteLineSaysWhatBecameOfTheWrite) {
    TempDir dir;
    const std::string model = dir.file("writes.json", kFakeWritesModel);
    // What a taken write prints: the write line, then the value line the device reported for the
    // point.
    const std::vector<std::string> taken{"write dev/level = 42: ok",
                                         "dev/level = 42  quality=good"};
    const std::vector<std::string> refused{
        "write dev/locked = 5: failed: BadNotWritable (0x803B0000)"};
    const std::vector<std::string> unanswered{
        "write mute/level = 1: not confirmed: no answer within 0.5 s"};
    struct Case {
        const char* what;
        std::vector<std::string> args;
        std::optional<std::string> input; // piped into --prompt
        int status;
        std::vector<std::string> shown;
        std::vector<std::string> notShown;
    };
    // Each case runs its own program; status 3 marks a run whose --write was refused or
    // unanswered, while prompt writes end with 0 whatever became of them.
    const Case cases[] = {
        {"a piped prompt write", {"--prompt"}, "write dev/level 42\n", 0, taken, {}},
        {"a --write in a run shorter than the answer",
         {"--duration", "0.05", "--write", "dev/level=42"},
         {},
         0,
         taken,
         {}},
        {"a refused --write",
         {"--duration", "0.05", "--write", "dev/locked=5"},
         {},
         3,
         refused,
         {"dev/locked = 5 "}},
        {"a refused prompt write", {"--prompt"}, "write dev/locked 5\n", 0, refused, {}},
        {"an unanswered --write",
         {"--duration", "0.05", "--write-timeout", "0.5", "--write", "mute/level=1"},
         {},
         3,
         unanswered,
         {"mute/level = 1 "}},
        {"an unanswered prompt write",
         {"--prompt", "--write-timeout", "0.5"},
         "write mute/level 1\n",
         0,
         unanswered,
         {}},
    };
    for (const Case& c : cases) {
        // The options go before the model file, which is the last argument.
        std::vector<std::string> args{"--output", "text", "--plugin", kFakePlugin};
        args.insert(args.end(), c.args.begin(), c.args.end());
        args.push_back(model);
        const RunResult run = runProgram(args, c.input);
        EXPECT_EQ(run.status, c.status) << c.what << "\n" << run.out << run.err;
        for (const auto& line : c.shown)
            EXPECT_NE(run.out.find(line), std::string::npos)
                << c.what << ": no \"" << line << "\" in\n"
                << run.out << run.err;
        // The point's value line must not show a value the device never took.
        for (const auto& line : c.notShown)
            EXPECT_EQ(run.out.find(line), std::string::npos) << c.what << "\n" << run.out;
    }
}

// A stop ends the wait for an answer at once, whatever the bound.
TEST(FakeDeviceWrites, AStopEndsTheWaitForAnAnswer) {
    TempDir dir;
    // A bound of an hour, so that only the stop can end the wait within the test's limits.
    Child child({kProgram, "--output", "text", "--plugin", kFakePlugin, "--write-timeout", "3600",
                 "--write", "mute/level=1", dir.file("writes.json", kFakeWritesModel)});
    // The fake plug-in says on standard error when it holds the write; stopping before that would
    // test nothing.
    ASSERT_TRUE(child.readUntil(
        [&child](const std::string&) {
            return child.err().find("fake://mute holds a write") != std::string::npos;
        },
        std::chrono::seconds(30)))
        << child.out() << child.err();
    child.stop();
    const auto status = child.finish(std::chrono::seconds(30));
    // Stopped during the wait, the run still fails, as an unconfirmed --write does.
    EXPECT_EQ(status, 3) << child.out() << child.err();
    EXPECT_NE(child.out().find("write mute/level = 1: not confirmed: the run stopped first"),
              std::string::npos)
        << child.out();
}

#ifdef CORVANE_HAVE_PROGRAM

class AgainstTestServer : public ::testing::Test {
protected:
    // The server has to be started before its endpoint URL goes into the model; missing names a
    // node the server lacks, so it never gets a value.
    void SetUp() override {
        server_.addScalar<std::int32_t>("sp", 0);
        server_.addScalar<std::int8_t>("small", 0);
        server_.start();
        // Doubled braces are literal braces in fmt.
        model_ = dir_.file("model.json",
                           fmt::format(R"({{ "elements": [
  {{ "name": "srv", "skill": "OPCUAClient", "class": "Connection",
    "config": {{ "endpointUrl": "{}" }},
    "children": [
      {{ "name": "sp", "class": "Node", "config": {{ "nodeId": "{}", "dataType": "Int32",
        "accessLevel": ["Read", "Write"], "samplingInterval": 50 }} }},
      {{ "name": "small", "class": "Node", "config": {{ "nodeId": "{}", "dataType": "SByte",
        "accessLevel": ["Read", "Write"] }} }},
      {{ "name": "missing", "class": "Node", "config": {{ "nodeId": "ns=1;s=NoSuchVariable",
        "dataType": "Int32", "accessLevel": ["Read"] }} }}
    ] }} ] }})",
                                       server_.endpointUrl(), testing::TestServer::nodeId("sp"),
                                       testing::TestServer::nodeId("small")));
    }

    testing::TestServer server_;
    TempDir dir_;
    std::string model_;
};

// A server that advertises its own host name, which this machine cannot resolve, browsed under
// another name of the host: the browse reaches it where the user pointed.
TEST_F(AgainstTestServer, BrowsesAServerThatAdvertisesAnotherUrl) {
    // The tap sits between program and server on its own port and replaces the URL the server
    // advertises with a host under .invalid, a name that never resolves.
    testing::RequestTap tap(server_.port());
    tap.advertise("opc.tcp://plc-7.invalid:4840");
    const RunResult browse =
        runProgram({"browse", fmt::format("opc.tcp://localhost:{}/", tap.port())});
    EXPECT_EQ(browse.status, 0) << browse.out << browse.err;
    // The space after the node id keeps a longer id that begins the same way from matching.
    EXPECT_NE(browse.out.find("ns=1;s=sp "), std::string::npos) << browse.out;
}

// The plug-in takes ten writes at a time; the program waits for room instead of losing any.
TEST_F(AgainstTestServer, FourteenWritesAllLandInOrder) {
    std::vector<std::string> args{"--output", "json", "--duration", "2"};
    // Fourteen writes against room for ten, so at least four have to wait for room.
    for (int i = 1; i <= 14; ++i) args.push_back(fmt::format("--write=srv/sp={}", i));
    args.push_back(model_);
    const RunResult run = runProgram(args);
    EXPECT_EQ(run.status, 0) << run.out << run.err;

    std::vector<std::string> echoed;
    std::string lastValue;
    std::size_t waitedLines = 0;
    for (const auto& line : jsonLines(run.out)) {
        if (member(line, "type") == "write") {
            // Every write must succeed: a full queue is waited out, not reported as a failure.
            EXPECT_EQ(member(line, "result"), "ok") << member(line, "value");
            echoed.push_back(member(line, "value") == "<other>"
                                 ? std::to_string(line["value"].GetInt())
                                 : member(line, "value"));
            // Counted only for the report, since how many writes wait depends on timing.
            waitedLines += line.HasMember("waitedMs");
        }
        if (member(line, "type") == "value" && member(line, "element") == "srv/sp")
            lastValue = std::to_string(line["value"].GetInt());
    }
    std::vector<std::string> expected;
    for (int i = 1; i <= 14; ++i) expected.push_back(std::to_string(i));
    EXPECT_EQ(echoed, expected);
    // The last value line seen for srv/sp must be that of the last write.
    EXPECT_EQ(lastValue, "14") << "the last write shows as the value";

    // The program can end before the server has logged every write, hence the wait; landed keeps
    // only the Int32 writes.
    ASSERT_TRUE(server_.waitForWrites(14, std::chrono::seconds(5)));
    std::vector<std::string> landed;
    for (const auto& w : server_.writes())
        if (auto v = w.value.scalar<std::int32_t>()) landed.push_back(std::to_string(*v));
    EXPECT_EQ(landed, expected);
    RecordProperty("writesThatWaited", static_cast<int>(waitedLines));
}

// The same through the prompt: each typed write waits for room before the next is read.
TEST_F(AgainstTestServer, FourteenPromptWritesAllLandInOrder) {
    // true gives the program a standard input pipe.
    Child child({kProgram, "--prompt", "--output", "text", model_}, true);
    // The writes are typed only once the connection is up.
    ASSERT_TRUE(child.readUntil(
        [](const std::string& out) { return out.find("srv: connected") != std::string::npos; },
        std::chrono::seconds(30)))
        << child.out() << child.err();
    std::string commands;
    for (int i = 1; i <= 14; ++i) commands += fmt::format("write srv/sp {}\n", i);
    child.input(commands);
    // The end of input stops the run, and a stop drops writes still queued in the plug-in: the
    // input stays open until the server has them all.
    const bool landed = server_.waitForWrites(14, std::chrono::seconds(10));
    child.closeInput();
    // The finish comes before the landed check so that the failure message holds the complete
    // output.
    ASSERT_TRUE(child.finish(std::chrono::seconds(30)).has_value());
    ASSERT_TRUE(landed) << child.out() << child.err();
    std::vector<std::int32_t> values;
    for (const auto& w : server_.writes())
        values.push_back(w.value.scalar<std::int32_t>().value_or(-1));
    std::vector<std::int32_t> expected;
    for (int i = 1; i <= 14; ++i) expected.push_back(i);
    EXPECT_EQ(values, expected);
    for (int i = 1; i <= 14; ++i)
        EXPECT_NE(child.out().find(fmt::format("write srv/sp = {}: ok", i)), std::string::npos)
            << i << "\n"
            << child.out();
    EXPECT_EQ(child.out().find("refused"), std::string::npos) << child.out();
}

TEST_F(AgainstTestServer, RefusesBadWritesAtOnceWithTheirReasons) {
    // Two writes the program refuses before they reach the plug-in: an element absent from the
    // model, and a value outside the SByte range of -128 to 127.
    const RunResult run = runProgram({"--output", "text", "--duration", "0.2", "--write",
                                      "srv/nothing=1", "--write", "srv/small=300", model_});
    EXPECT_EQ(run.status, 3) << run.out << run.err;
    const std::string unknown = lineWith(run.out, "write srv/nothing");
    EXPECT_NE(unknown.find("not written: the model has no element \"srv/nothing\""),
              std::string::npos)
        << run.out;
    const std::string range = lineWith(run.out, "write srv/small");
    EXPECT_NE(range.find("not written: srv/small holds SByte values: 300 is out of range"),
              std::string::npos)
        << run.out;
    // Neither write was queued, so no line tells of a wait.
    EXPECT_EQ(run.out.find("waited"), std::string::npos) << "refused without retries";
    EXPECT_TRUE(server_.writes().empty());
}

// A node that never received anything carries time 0; no output shows it as 1970.
TEST_F(AgainstTestServer, ZeroTimesShowEmptyInEveryOutput) {
    // The same model runs once per output form; srv/missing gets a status but never a time.
    const RunResult json = runProgram({"--output", "json", "--duration", "0.5", model_});
    bool sawMissing = false;
    for (const auto& line : jsonLines(json.out)) {
        if (member(line, "element") != "srv/missing" || member(line, "type") != "value") continue;
        sawMissing = true;
        EXPECT_EQ(member(line, "status"), "BadNodeIdUnknown");
        for (const char* key : {"sourceTime", "serverTime", "updateTime"})
            EXPECT_EQ(member(line, key), "null") << key;
    }
    EXPECT_TRUE(sawMissing) << json.out << json.err;

    const RunResult text = runProgram({"--output", "text", "--duration", "0.5", model_});
    const std::string line = lineWith(text.out, "srv/missing = ");
    EXPECT_NE(line.find("BadNodeIdUnknown"), std::string::npos) << text.out;
    EXPECT_EQ(line.find("1970"), std::string::npos) << line;

    const RunResult table = runProgram({"--output", "table", "--duration", "0.5", model_});
    EXPECT_EQ(table.out.find("1970"), std::string::npos) << table.out;
    std::string row;
    // Each redraw repeats the row, so the loop keeps the last one, cut at its newline.
    for (std::size_t at = 0; (at = table.out.find("srv/missing", at)) != std::string::npos; ++at)
        row = table.out.substr(at, table.out.find('\n', at) - at); // the last frame's row
    // After the status come the empty time columns, each a lone dash, with the last one ending the
    // row.
    EXPECT_TRUE(std::regex_search(row, std::regex("BadNodeIdUnknown.*  -  +-$"))) << row;
}

// The demo server on a free loopback port, started and waited for.
class DemoServer {
public:
    explicit DemoServer(std::vector<std::string> extra = {}) {
        // The returned descriptor stays open for the server's lifetime and is closed only after
        // the server has stopped.
        reservation_ = testing::reserveLoopbackPort(port_);
        std::vector<std::string> args{kDemoServer, "--port", std::to_string(port_)};
        args.insert(args.end(), extra.begin(), extra.end());
        // Child can be neither copied nor moved, so it is built in place inside the optional once
        // the port is known.
        child_.emplace(args);
        // The tests start only after the server prints that it listens; its error output goes into
        // the exception.
        if (!child_->readUntil(
                [](const std::string& out) {
                    return out.find("listening on") != std::string::npos;
                },
                std::chrono::seconds(30)))
            throw std::runtime_error("the demo server did not start: " + child_->err());
    }
    ~DemoServer() {
        // SIGTERM first, then up to ten seconds to end; a child that does not end is left to the
        // Child destructor, which kills it.
        child_->stop();
        child_->finish(std::chrono::seconds(10));
        ::close(reservation_);
    }
    std::string url() const { return fmt::format("opc.tcp://127.0.0.1:{}", port_); }

private:
    std::uint16_t port_ = 0;
    int reservation_ = -1;
    std::optional<Child> child_;
};

struct ModelNode {
    std::string elementClass;
    std::string dataType;
    // Empty for a scalar node.
    std::string arraySize;
    // The access levels joined with a blank after each, so Read and Write give "Read Write ".
    std::string accessLevel;
};

// nodeId -> what a model file makes of it, and the element names of the connection's children.
std::map<std::string, ModelNode> modelNodes(const std::string& file,
                                            std::vector<std::string>* names = nullptr) {
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    rapidjson::Document d;
    // The demo model may hold comments, which plain JSON does not allow.
    d.Parse<rapidjson::kParseCommentsFlag>(text.str().c_str());
    EXPECT_FALSE(d.HasParseError()) << rapidjson::GetParseError_En(d.GetParseError());
    std::map<std::string, ModelNode> nodes;
    if (d.HasParseError()) return nodes;
    // Only the children of the first element are read; each must have a class and a config with
    // nodeId and dataType.
    for (const auto& child : d["elements"][0]["children"].GetArray()) {
        const auto& config = child["config"];
        std::string access;
        if (config.HasMember("accessLevel"))
            for (const auto& a : config["accessLevel"].GetArray())
                access += a.GetString() + std::string(" ");
        // A nodeId seen twice keeps its last entry.
        nodes[config["nodeId"].GetString()] = {
            child["class"].GetString(), config["dataType"].GetString(),
            config.HasMember("arraySize") ? std::to_string(config["arraySize"].GetInt()) : "",
            access};
        // Element paths as a run prints them for a connection named server.
        if (names) names->push_back(std::string("server/") + child["name"].GetString());
    }
    return nodes;
}

// Browsing the demo server finds every variable of the demo model with its type and shape, and
// the model it writes passes the check and delivers good values for every node.
TEST(BrowseDemoServer, EmitsAModelThatChecksAndRuns) {
    DemoServer demo;
    TempDir dir;
    const std::string file = dir.file("browsed.json");
    const RunResult browse = runProgram({"browse", demo.url(), "--emit-model", file});
    ASSERT_EQ(browse.status, 0) << browse.out << browse.err;
    EXPECT_NE(browse.out.find("ns=1;s=Demo.Int32Array  "), std::string::npos) << browse.out;
    // A row of the browse listing: node id, browse path, data type, shape and access, separated by
    // blanks.
    EXPECT_TRUE(
        std::regex_search(browse.out, std::regex("ns=1;s=Demo.SetPoint.Double +Demo/Demo.SetPoint."
                                                 "Double +Double +scalar +read/write\n")))
        << browse.out;

    std::vector<std::string> names;
    const auto emitted = modelNodes(file, &names);
    const auto demoNodes = modelNodes(kDemoModel);
    ASSERT_FALSE(demoNodes.empty());
    for (const auto& [nodeId, expected] : demoNodes) {
        // Listed in the demo model but absent from the server, so no browse can find it.
        if (nodeId == "ns=1;s=Demo.NoSuchVariable") continue;
        const auto found = emitted.find(nodeId);
        ASSERT_NE(found, emitted.end()) << nodeId << " not in the model\n" << browse.out;
        EXPECT_EQ(found->second.elementClass, expected.elementClass) << nodeId;
        EXPECT_EQ(found->second.dataType, expected.dataType) << nodeId;
        EXPECT_EQ(found->second.arraySize, expected.arraySize) << nodeId;
        // Access is compared only for writable nodes; for read-only ones the emitted access is not
        // checked.
        if (expected.accessLevel.find("Write") != std::string::npos) {
            EXPECT_EQ(found->second.accessLevel, "Read Write ") << nodeId;
        }
    }

    const RunResult check = runProgram({"--check", file});
    EXPECT_EQ(check.status, 0) << check.out << check.err;

    const RunResult run = runProgram({"--output", "json", "--duration", "2", file});
    EXPECT_EQ(run.status, 0) << run.err;
    std::set<std::string> good;
    for (const auto& line : jsonLines(run.out))
        if (member(line, "type") == "value" && member(line, "quality") == "good")
            good.insert(member(line, "element"));
    // Each connection child adds one name, so the counts agree unless a nodeId was listed twice.
    ASSERT_EQ(names.size(), emitted.size());
    for (const auto& name : names) // an array node's values are its elements'
        EXPECT_TRUE(good.count(name) || good.count(name + "/Element 0"))
            << name << " delivered no good value";
}

// Thousands of variables, and a server that refuses requests of more than 100 operations, as
// small devices do: the requests are split, and every variable is found.
TEST(BrowseDemoServer, FindsThousandsOfVariablesThroughSmallRequests) {
    // The server refuses requests of more than 100 operations, and the 5000 extra variables force
    // many split requests.
    DemoServer demo({"--extra-variables", "5000", "--max-nodes-per-request", "100"});
    TempDir dir;
    const std::string file = dir.file("bulk.json");
    const RunResult browse = runProgram({"browse", demo.url(), "--emit-model", file});
    ASSERT_EQ(browse.status, 0) << browse.err;
    // The count is the 5000 extra variables plus the demo's own; on failure only the last 500
    // characters are shown.
    EXPECT_NE(browse.out.find("\n5031 variables in "), std::string::npos)
        << browse.out.substr(browse.out.size() > 500 ? browse.out.size() - 500 : 0);
    const auto emitted = modelNodes(file);
    EXPECT_EQ(emitted.size(), 5031u);
    // The last of the extra variables, numbered from 0.
    const auto bulk = emitted.find("ns=1;s=Demo.Extra.4999");
    ASSERT_NE(bulk, emitted.end());
    EXPECT_EQ(bulk->second.dataType, "Int32");
    EXPECT_EQ(runProgram({"--check", file}).status, 0);
}

TEST(BrowseDemoServer, LogsInWithUserNameAndPassword) {
    // --users gives a user:password pair that the server accepts.
    DemoServer demo({"--users", "operator:secret"});
    TempDir dir;
    const RunResult refused =
        runProgram({"browse", demo.url(), "--user", "operator", "--password", "wrong"});
    // A refused login ends with status 4 and a hint on standard error.
    EXPECT_EQ(refused.status, 4);
    EXPECT_NE(refused.err.find("BadUserAccessDenied"), std::string::npos) << refused.err;
    EXPECT_NE(refused.err.find("hint: check the user name and password"), std::string::npos);

    const std::string file = dir.file("login.json");
    const RunResult browse = runProgram(
        {"browse", demo.url(), "--user", "operator", "--password", "secret", "--emit-model", file});
    EXPECT_EQ(browse.status, 0) << browse.err;
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    // The emitted model keeps the user name and the password in plain text, side by side.
    EXPECT_NE(text.str().find(R"("userName":"operator","password":"secret")"), std::string::npos);
}

// Whether a run's JSON lines show a good value of `element`.
bool delivered(const std::string& out, const std::string& element) {
    for (const auto& line : jsonLines(out))
        if (member(line, "type") == "value" && member(line, "element") == element &&
            member(line, "quality") == "good")
            return true;
    return false;
}

// A server that wants signed and encrypted sessions is browsed with the client's certificate,
// and the model written keeps those settings: it passes the check and delivers over that channel.
TEST(BrowseSecuredServer, EmitsAModelThatConnectsTheSameWay) {
    testing::CertificateFactory factory;
    // Server and client certificates come from one test factory.
    const auto serverIssued =
        factory.make(testing::applicationSpec("urn:open62541.server.application"));
    const auto clientIssued = factory.make(testing::applicationSpec("urn:corvane:test:browse"));
    testing::TestServer server;
    secure(server, serverIssued);
    server.addScalar<std::int32_t>("secret", 42);
    server.start();

    TempDir dir;
    const std::string file = dir.file("secured.json");
    const auto certificate = factory.writeCertificates("client.pem", {&clientIssued});
    const auto clientKey = factory.writeKey("client.key", *clientIssued.key);
    const auto trusted = factory.writeCertificates("server.pem", {&serverIssued});
    // The browse gets its certificate and key and the server certificate to trust, together with
    // the security mode and policy.
    const RunResult browse = runProgram(
        {"browse", server.endpointUrl(), "--certificate", certificate.string(), "--private-key",
         clientKey.string(), "--server-certificate", trusted.string(), "--security-mode",
         "SignAndEncrypt", "--security-policy", "Basic256Sha256", "--emit-model", file});
    ASSERT_EQ(browse.status, 0) << browse.out << browse.err;
    EXPECT_NE(browse.out.find("ns=1;s=secret"), std::string::npos) << browse.out;

    const RunResult check = runProgram({"--check", file});
    EXPECT_EQ(check.status, 0) << check.out << check.err;
    const RunResult run = runProgram({"--output", "json", "--duration", "2", file});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(delivered(run.out, "server/secret")) << run.out << run.err;

    // A signed and encrypted session cannot be had without a certificate: a usage error.
    const RunResult refused =
        runProgram({"browse", server.endpointUrl(), "--security-mode", "SignAndEncrypt"});
    // The mode alone, without a certificate, is refused with a usage error.
    EXPECT_NE(refused.status, 0);
    EXPECT_NE(refused.err.find("need --certificate"), std::string::npos) << refused.err;
}

// A newcomer's first step against a server that wants the password encrypted and trusts no
// client certificate it was not told of: nothing but the user name and password. Given a server
// certificate, the one the password would be encrypted for must be that one; the model written
// keeps it and connects the same way.
TEST(BrowseSecuredServer, LogsInWithoutAClientCertificate) {
    testing::CertificateFactory factory;
    const auto serverIssued =
        factory.make(testing::applicationSpec("urn:open62541.server.application"));
    // A second certificate with the same application URI, so only the certificate itself tells the
    // two apart.
    const auto otherIssued =
        factory.make(testing::applicationSpec("urn:open62541.server.application"));
    testing::TestServer server;
    // An empty trust list: the server trusts no client certificate.
    secure(server, serverIssued, std::vector<std::vector<unsigned char>>{});
    server.setUserNames({{"operator", "secret"}}, false);
    server.addScalar<std::int32_t>("secret", 42);
    server.start();
    const auto trusted = factory.writeCertificates("server.pem", {&serverIssued});
    const auto other = factory.writeCertificates("other.pem", {&otherIssued});
    const std::vector<std::string> login{"browse",   server.endpointUrl(), "--user",
                                         "operator", "--password",         "secret"};
    // Appends options to the login arguments.
    const auto with = [&](std::vector<std::string> extra) {
        std::vector<std::string> args = login;
        args.insert(args.end(), extra.begin(), extra.end());
        return args;
    };

    // Without a server certificate the browse succeeds, but notes that the certificate the
    // password was encrypted for went unchecked.
    const RunResult unchecked = runProgram(login);
    EXPECT_EQ(unchecked.status, 0) << unchecked.out << unchecked.err;
    EXPECT_NE(unchecked.out.find("ns=1;s=secret"), std::string::npos) << unchecked.out;
    EXPECT_NE(unchecked.err.find("note: the password was encrypted for a server certificate that "
                                 "was not checked"),
              std::string::npos)
        << unchecked.err;

    // Naming the wrong server certificate must stop the login.
    const RunResult refused = runProgram(with({"--server-certificate", other.string()}));
    EXPECT_EQ(refused.status, 4) << refused.out << refused.err;
    EXPECT_NE(refused.err.find("BadCertificateUntrusted"), std::string::npos) << refused.err;

    TempDir dir;
    const std::string file = dir.file("login.json");
    const RunResult checked =
        runProgram(with({"--server-certificate", trusted.string(), "--emit-model", file}));
    ASSERT_EQ(checked.status, 0) << checked.out << checked.err;
    // With the right certificate given, no note is printed.
    EXPECT_EQ(checked.err.find("note:"), std::string::npos) << checked.err;
    const RunResult run = runProgram({"--output", "json", "--duration", "2", file});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(delivered(run.out, "server/secret")) << run.out << run.err;
    // The run of the emitted model must not warn either.
    EXPECT_EQ(run.err.find("WARNING"), std::string::npos) << run.err;
}

// A server whose unsecured endpoint lists a plain user-name policy before an encrypted one gets
// the password encrypted from the browse too; one that takes plain text only still gets it so.
TEST(BrowseSecuredServer, EncryptsThePasswordWhereTheServerOffersIt) {
    // Security policy URIs as OPC UA defines them.
    const std::string none = "http://opcfoundation.org/UA/SecurityPolicy#None";
    const std::string sha256 = "http://opcfoundation.org/UA/SecurityPolicy#Basic256Sha256";
    testing::CertificateFactory factory;
    const auto serverIssued =
        factory.make(testing::applicationSpec("urn:open62541.server.application"));
    const struct {
        const char* name;
        std::vector<std::string> policies;
        bool encrypted;
    } cases[] = {
        {"plain listed first", {none, sha256}, true},
        {"plain only", {none}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::TestServer server;
        // A fresh server for each case, set up with that case's policy list.
        secure(server, serverIssued, std::nullopt, c.policies);
        server.setUserNames({{"operator", "secret"}}, false);
        server.addScalar<std::int32_t>("secret", 42);
        server.start();
        // The tap records each session activation the program sends, so that its identity token
        // can be inspected.
        testing::RequestTap tap(server.port());
        const RunResult browse =
            runProgram({"browse", tap.endpointUrl(), "--user", "operator", "--password", "secret"});
        EXPECT_EQ(browse.status, 0) << browse.out << browse.err;
        EXPECT_NE(browse.out.find("ns=1;s=secret"), std::string::npos) << browse.out;
        const auto identities = tap.activatedIdentities();
        ASSERT_EQ(identities.size(), 1u);
        EXPECT_EQ(identities.front().tokenType, "UserNameIdentityToken");
        // An encrypted password names its algorithm and does not appear in the clear; a plain one
        // does appear.
        EXPECT_EQ(identities.front().encryptionAlgorithm.empty(), !c.encrypted);
        EXPECT_EQ(identities.front().password == "secret", !c.encrypted);
    }
}

// `corvane-host certificate` makes what a server accepts once its administrator trusted it: a
// strict server refuses the secured connection before, and it delivers after. The options choose
// the key size and the validity; the key is the owner's alone, and nothing is overwritten
// unasked.
TEST(CertificateCommand, MakesACertificateServersAcceptOnceTrusted) {
    TempDir dir;
    const std::filesystem::path certificates = dir.file("certificates");
    // Run twice: the second run must refuse to overwrite what the first made.
    const std::vector<std::string> make{"certificate",
                                        "--application-uri",
                                        "urn:corvane:test:made",
                                        "--directory",
                                        certificates.string(),
                                        "--key-bits",
                                        "3072",
                                        "--days",
                                        "30"};
    const RunResult made = runProgram(make);
    ASSERT_EQ(made.status, 0) << made.out << made.err;
    // The output shows the application URI in its subject alternative name form.
    EXPECT_NE(made.out.find("URI:urn:corvane:test:made"), std::string::npos) << made.out;

    std::unique_ptr<FILE, decltype(&std::fclose)> file(
        std::fopen((certificates / "client.pem").c_str(), "r"), &std::fclose);
    ASSERT_TRUE(file);
    std::unique_ptr<X509, decltype(&X509_free)> certificate(
        PEM_read_X509(file.get(), nullptr, nullptr, nullptr), &X509_free);
    ASSERT_TRUE(certificate);
    // The public key has the key size asked for.
    EXPECT_EQ(EVP_PKEY_get_bits(X509_get0_pubkey(certificate.get())), 3072);
    int days = 0;
    int seconds = 0;
    // ASN1_TIME_diff splits the validity into days and leftover seconds; only the days are
    // compared.
    ASSERT_EQ(ASN1_TIME_diff(&days, &seconds, X509_get0_notBefore(certificate.get()),
                             X509_get0_notAfter(certificate.get())),
              1);
    EXPECT_EQ(days, 30);
    // No permission bit for group or others on the key.
    EXPECT_EQ(std::filesystem::status(certificates / "client.key").permissions() &
                  (std::filesystem::perms::group_all | std::filesystem::perms::others_all),
              std::filesystem::perms::none);
    const RunResult again = runProgram(make);
    // Status 1, with a pointer to --force.
    EXPECT_EQ(again.status, 1);
    EXPECT_NE(again.err.find("exists already; --force replaces it"), std::string::npos)
        << again.err;

    testing::CertificateFactory factory;
    const auto serverIssued =
        factory.make(testing::applicationSpec("urn:open62541.server.application"));
    // The server's certificate goes beside the made files, where the model's relative names find
    // them.
    std::ofstream(certificates / "server.pem")
        << testing::CertificateFactory::pem(*serverIssued.certificate);
    testing::TestServer server;
    server.addScalar<std::int32_t>("secret", 42);
    const std::string model = dir.file(
        "made.json", fmt::format(R"({{ "elements": [ {{ "name": "server", "skill": "OPCUAClient",
      "class": "Connection", "config": {{ "endpointUrl": "{}",
        "securityMode": "SignAndEncrypt", "securityPolicy": "Basic256Sha256",
        "applicationURI": "urn:corvane:test:made", "serverCertificate": "server.pem",
        "clientCertificate": {{ "certificate": "client.pem", "privateKey": "client.key" }} }},
      "children": [ {{ "name": "secret", "class": "Node", "config": {{
        "nodeId": "ns=1;s=secret", "dataType": "Int32", "accessLevel": ["Read"] }} }} ] }} ] }})",
                                 server.endpointUrl()));
    // i2d_X509 with a null pointer allocates the DER buffer, which is copied and then freed at
    // once.
    unsigned char* der = nullptr;
    const int length = i2d_X509(certificate.get(), &der);
    ASSERT_GT(length, 0);
    const std::vector<unsigned char> madeDer(der, der + length);
    OPENSSL_free(der);

    const struct {
        const char* name;
        std::vector<std::vector<unsigned char>> trusted;
        bool delivers;
    } cases[] = {
        {"not trusted yet", {}, false},
        {"trusted", {madeDer}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The server restarts with each case's trust list.
        server.stop();
        secure(server, serverIssued, c.trusted);
        server.start();
        const RunResult run = runProgram({"--output", "json", "--duration", "2", model});
        // Until the made certificate is trusted, the strict server refuses the connection and no
        // value arrives.
        EXPECT_EQ(delivered(run.out, "server/secret"), c.delivers) << run.out << run.err;
    }
}

// A server certificate that nothing trusts yet: the run shows what to compare (subject, SHA-1
// thumbprint, validity), where the copy was kept beside the model and how to trust it.
TEST(UntrustedServer, ShowsTheCertificateAndHowToTrustIt) {
    testing::CertificateFactory factory;
    const auto serverIssued =
        factory.make(testing::applicationSpec("urn:open62541.server.application"));
    const auto clientIssued = factory.make(testing::applicationSpec("urn:corvane:test:client"));
    testing::TestServer server;
    secure(server, serverIssued);
    server.addScalar<std::int32_t>("secret", 42);
    server.start();
    TempDir dir;
    const std::filesystem::path certificates = dir.file("certificates");
    std::filesystem::create_directories(certificates);
    // The client files go into the certificates folder beside the model; the model names no
    // serverCertificate, so the client trusts no server yet.
    std::ofstream(certificates / "client.pem")
        << testing::CertificateFactory::pem(*clientIssued.certificate);
    std::ofstream(certificates / "client.key")
        << testing::CertificateFactory::pem(*clientIssued.key);
    const std::string model = dir.file(
        "plant.json", fmt::format(R"({{ "elements": [ {{ "name": "plc", "skill": "OPCUAClient",
      "class": "Connection", "config": {{ "endpointUrl": "{}",
        "securityMode": "SignAndEncrypt", "securityPolicy": "Basic256Sha256",
        "applicationURI": "urn:corvane:test:client",
        "clientCertificate": {{ "certificate": "client.pem", "privateKey": "client.key" }} }} }} ] }})",
                                  server.endpointUrl()));
    const RunResult run = runProgram({"--output", "text", "--duration", "0.5", model});
    // Warnings and hints may go to either stream, so both are searched.
    const std::string all = run.out + run.err;
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // The thumbprint is the SHA-1 digest of the certificate in upper-case hex, two digits per
    // byte, and it also names the kept copy.
    ASSERT_EQ(X509_digest(serverIssued.certificate.get(), EVP_sha1(), digest, &length), 1);
    std::string thumbprint;
    for (unsigned int i = 0; i < length; ++i) thumbprint += fmt::format("{:02X}", digest[i]);
    // The refused server certificate is kept under rejected in the certificates folder.
    const auto kept = certificates / "rejected" / (thumbprint + ".pem");
    EXPECT_TRUE(std::filesystem::exists(kept)) << all;
    for (const std::string& shown :
         {std::string("refused the certificate of the server at ") + server.endpointUrl() +
              " (BadCertificateUntrusted): subject \"CN=Corvane test application, O=Corvane "
              "tests\", SHA-1 thumbprint " +
              thumbprint + ", valid from ",
          "a copy is in \"" + kept.string() + "\"",
          std::string("hint: cannot connect to ") + server.endpointUrl() +
              ": BadCertificateUntrusted; one side does not trust the other's certificate. A "
              "warning above shows the server's certificate when this side refused it, and how to "
              "trust it"})
        EXPECT_NE(all.find(shown), std::string::npos) << shown << "\n" << all;
}

// The only file in `folder`.
std::filesystem::path onlyFileIn(const std::filesystem::path& folder) {
    std::vector<std::filesystem::path> files;
    std::error_code error;
    // An error just ends the listing; the count check then fails.
    for (const auto& entry : std::filesystem::directory_iterator(folder, error))
        files.push_back(entry.path());
    if (files.size() != 1) ADD_FAILURE() << files.size() << " files in " << folder;
    // With no file, a path that does not exist, so the caller's next step fails as well.
    return files.empty() ? folder / "none" : files.front();
}

// The secure demo as the README walks it: the demo server refuses a new client certificate until
// it is moved into the server's trusted folder; then the client refuses the server's until the
// copy it kept is named in "serverCertificate"; then both connections deliver without a warning.
// The login without a client certificate works from the start, its server unchecked until then.
TEST(SecureDemo, ConnectsOnceEachSideTrustsTheOther) {
    TempDir dir;
    const std::filesystem::path pki = dir.file("pki");
    const std::filesystem::path certificates = dir.file("certificates");
    // The demo server runs secured, with its PKI folder in the temporary directory and one user.
    DemoServer demo({"--secure", pki.string(), "--users", "operator:secret"});
    std::ifstream in(kSecureModel);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The model's fixed endpoint is replaced by the demo's free port; the loop ends once that URL
    // no longer appears.
    for (std::size_t at; (at = text.find("opc.tcp://127.0.0.1:4841")) != std::string::npos;)
        text.replace(at, std::string_view("opc.tcp://127.0.0.1:4841").size(), demo.url());
    const std::string model = dir.file("secure.json", text);
    // The model's client certificate is made with the command under test.
    const RunResult made =
        runProgram({"certificate", "--application-uri", "urn:corvane:opcua-client:demo",
                    "--directory", certificates.string()});
    ASSERT_EQ(made.status, 0) << made.err;
    const auto run = [&] { return runProgram({"--output", "json", "--duration", "2", model}); };

    // First run: the login connection delivers, while the server refuses the secured one and keeps
    // its client certificate under rejected.
    const RunResult first = run();
    EXPECT_TRUE(delivered(first.out, "login/sine")) << first.out << first.err;
    EXPECT_FALSE(delivered(first.out, "secured/counter"));
    EXPECT_NE(first.err.find("\"login\" encrypted its password for a server certificate that "
                             "was not checked"),
              std::string::npos)
        << first.err;
    const auto clientKept = onlyFileIn(pki / "rejected");
    // Moving the certificate into trusted makes the server accept it.
    std::filesystem::rename(clientKept, pki / "trusted" / clientKept.filename());

    // Now the client refuses the server's certificate and keeps a copy of it.
    const RunResult second = run();
    EXPECT_FALSE(delivered(second.out, "secured/counter"));
    EXPECT_NE(second.err.find("\"secured\" refused the certificate of the server"),
              std::string::npos)
        << second.err;
    // The kept copy gets the name that the model's commented serverCertificate line uses.
    std::filesystem::rename(onlyFileIn(certificates / "rejected"),
                            certificates / "demo-server.pem");
    // Erasing the three characters "// " brings each commented serverCertificate line back; the
    // search starts over each time and ends when none is left.
    for (std::size_t at; (at = text.find("// \"serverCertificate\"")) != std::string::npos;)
        text.erase(at, 3);
    // Rewrites the model file in place.
    dir.file("secure.json", text);

    const RunResult third = run();
    EXPECT_TRUE(delivered(third.out, "secured/counter")) << third.out << third.err;
    EXPECT_TRUE(delivered(third.out, "login/sine")) << third.out << third.err;
    // With each side trusting the other and the server certificate named, no warning is left.
    EXPECT_EQ(third.err.find("WARNING"), std::string::npos) << third.err;
}

#else

TEST(ProgramRun, NeedsTheProgramAndTheDemoServer) {
    // Reported as skipped, not passed, when the demo server was not built.
    GTEST_SKIP() << "built without the OPC UA client plug-in";
}

#endif

} // namespace
} // namespace corvane::host
