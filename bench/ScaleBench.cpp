// Connect and teardown of one connection with many nodes, at several round trips:
//
//   ScaleBench [--nodes N[,N...]] [--rtt MS[,MS...]] [--teardown up|lost[,...]] [--budget S]
//              [--sampling MS]
//
// Defaults: 10000 nodes; round trips 0, 1, 10 and 50 ms; teardown with the session up and after
// its loss; a budget of 90 s for connect and values and another for the teardown; sampling
// 1000 ms.
// Each case runs in a process of its own (this program again, with --case), which starts the
// load server of NotificationPathBench as yet another process, puts the delay proxy in front of
// it for a round trip above 0, and builds a host model with one connection and N Double nodes.
// It reports:
//   prepare   model->prepare(): the first connect, with every monitored item created;
//   all good  from the start of prepare until every node's quality is Good;
//   teardown  model->teardown() with the session up ("up"), or after the server process was
//             killed and every node had turned Bad ("lost"; the note says how long that took);
//   memory    VmRSS of the case process before the model text is built, after realize and
//             after all values came in, and its peak over the whole case (VmHWM at the end,
//             or the RSS with all values in where the kernel's lazy VmHWM shows less); per node.
// A case that runs past its budget is killed and shown as capped, with the phases it finished
// and how many nodes were good by then; a longer round trip for the same node count is then
// skipped, since it can only take longer.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "DelayProxy.h"
#include "HostHarness.h"
#include "NotificationPathLoadServer.h"
#include "corvane/data/Value.h"
#include "corvane/host/Model.h"

namespace corvane::bench {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr const char* kCaseArgument = "--case";
constexpr auto kPollStep = 5ms;         // how often the case looks at the nodes' qualities
constexpr auto kProgressStep = 5s;      // how often a case reports its progress
constexpr auto kServerStartLimit = 60s; // as LoadServerProcess allows

struct Options {
    std::vector<std::size_t> nodes{10000};
    std::vector<double> rttMs{0, 1, 10, 50};
    std::vector<std::string> teardowns{"up", "lost"};
    double budgetSeconds = 90;
    std::uint32_t samplingMs = 1000;
};

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// A field of /proc/self/status in kB ("VmRSS", "VmHWM"); 0 if missing.
long statusKb(std::string_view field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.compare(0, field.size(), field) == 0 && line.size() > field.size() &&
            line[field.size()] == ':')
            return std::strtol(line.c_str() + field.size() + 1, nullptr, 10);
    }
    return 0;
}

// Case output goes to the parent as lines "@ key value...", parsed there.
void report(const char* format, ...) __attribute__((format(printf, 1, 2)));
void report(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::fputs("@ ", stdout);
    std::vprintf(format, args);
    std::fputc('\n', stdout);
    std::fflush(stdout);
    va_end(args);
}

// ---- One case, in its own process ----

std::string modelText(std::size_t nodes, const std::string& url, std::uint32_t samplingMs) {
    std::string text;
    text.reserve(200 + nodes * 160);
    text += R"({"elements":[{"name":"plc","skill":"OPCUAClient","class":"Connection",)";
    text += R"("config":{"endpointUrl":")" + url + R"("},"children":[)";
    const std::string sampling = std::to_string(samplingMs);
    for (std::size_t i = 0; i < nodes; ++i) {
        const std::string n = std::to_string(i);
        if (i != 0) text += ',';
        text += R"({"name":"v)" + n + R"(","class":"Node","config":{"nodeId":"ns=1;s=v)" + n +
                R"(","dataType":"Double","accessLevel":["Read"],"samplingInterval":)" + sampling +
                "}}";
    }
    text += "]}]}";
    return text;
}

bool isGood(const data::ReadHandle& quality) {
    data::Quality q = data::Quality::kBad;
    return quality.read(q) && q == data::Quality::kGood;
}

std::size_t countGood(const std::vector<data::ReadHandle>& qualities) {
    std::size_t good = 0;
    for (const auto& q : qualities) good += isGood(q);
    return good;
}

// Reports how far the case got every few seconds, so a capped case still says something.
class ProgressReporter {
public:
    ProgressReporter(const std::vector<data::ReadHandle>& qualities, Clock::time_point start)
        : thread_([this, &qualities, start] {
              std::unique_lock lock(mutex_);
              while (!stopped_) {
                  if (stopCondition_.wait_for(lock, kProgressStep, [this] { return stopped_; }))
                      break;
                  report("progress %.1f %zu", secondsSince(start), countGood(qualities));
              }
          }) {}
    ~ProgressReporter() {
        {
            const std::lock_guard lock(mutex_);
            stopped_ = true;
        }
        stopCondition_.notify_all();
        thread_.join();
    }
    ProgressReporter(const ProgressReporter&) = delete;
    ProgressReporter& operator=(const ProgressReporter&) = delete;

private:
    std::mutex mutex_;
    std::condition_variable stopCondition_;
    bool stopped_ = false;
    std::thread thread_; // last: starts after the members it uses
};

int runCase(const std::string& self, std::size_t nodes, double rttMs, double budgetSeconds,
            std::uint32_t samplingMs, bool afterLoss) {
    const auto caseStart = Clock::now();
    // First, while this process has no thread yet.
    LoadServerProcess server(self, nodes);
    report("server %.3f", secondsSince(caseStart));
    std::optional<DelayProxy> proxy;
    if (rttMs > 0)
        proxy.emplace(server.port(),
                      std::chrono::microseconds(static_cast<long long>(rttMs * 1000.0)));
    const std::string url = proxy ? proxy->endpointUrl() : server.endpointUrl();

    const long rssBefore = statusKb("VmRSS");
    const auto buildStart = Clock::now();
    auto model = host::Model::fromString(modelText(nodes, url, samplingMs), "scale-bench");
    model->realize();
    const double buildSeconds = secondsSince(buildStart);
    const long rssBuilt = statusKb("VmRSS");
    report("rss %ld %ld", rssBefore, rssBuilt);
    report("built %.3f", buildSeconds);

    std::vector<data::ReadHandle> qualities;
    std::vector<data::ReadHandle> statusNames; // to tell why a node is not Good
    qualities.reserve(nodes);
    statusNames.reserve(nodes);
    for (const auto& entry : model->entries()) {
        if (entry->parent == nullptr) continue;
        if (auto handle = testing::readHandle(*entry->element, "quality"))
            qualities.push_back(std::move(*handle));
        if (auto handle = testing::readHandle(*entry->element, "valueStatusMessage"))
            statusNames.push_back(std::move(*handle));
    }
    if (qualities.size() != nodes)
        throw std::runtime_error("found " + std::to_string(qualities.size()) +
                                 " quality attributes, expected " + std::to_string(nodes));

    const auto start = Clock::now();
    {
        ProgressReporter progress(qualities, start);
        model->prepare();
        report("prepare %.3f", secondsSince(start));

        // Once Good, a node stays Good while the session is up, so one pass with a cursor does.
        const auto deadline = start + std::chrono::duration_cast<Clock::duration>(
                                          std::chrono::duration<double>(budgetSeconds));
        std::size_t cursor = 0;
        while (cursor < nodes && Clock::now() < deadline) {
            while (cursor < nodes && isGood(qualities[cursor])) ++cursor;
            if (cursor < nodes) std::this_thread::sleep_for(kPollStep);
        }
        if (cursor == nodes) {
            report("good %.3f", secondsSince(start));
        } else {
            std::string status = "?";
            if (cursor < statusNames.size()) statusNames[cursor].read(status);
            report("notgood %.3f %zu %s", secondsSince(start), countGood(qualities),
                   status.c_str());
        }
    }
    const long rssGood = statusKb("VmRSS");
    report("rssgood %ld", rssGood);

    if (afterLoss) {
        const auto killed = Clock::now();
        server.kill();
        const auto deadline = killed + std::chrono::duration_cast<Clock::duration>(
                                           std::chrono::duration<double>(budgetSeconds));
        std::size_t cursor = 0;
        while (cursor < nodes && Clock::now() < deadline) {
            while (cursor < nodes && !isGood(qualities[cursor])) ++cursor;
            if (cursor < nodes) std::this_thread::sleep_for(kPollStep);
        }
        report("lost %.3f %zu", secondsSince(killed), nodes - cursor);
    }
    qualities.clear();
    statusNames.clear();
    report("teardownstart");
    const auto teardownStart = Clock::now();
    model->teardown();
    report("teardown %.3f", secondsSince(teardownStart));
    // VmHWM is updated lazily by the kernel and can lag behind VmRSS; the larger one counts.
    report("hwm %ld", std::max(statusKb("VmHWM"), rssGood));
    return 0;
}

// ---- The driver: one process per case, under a time budget ----

struct CaseOutcome {
    std::map<std::string, std::vector<std::string>> fields; // key -> values of its last line
    std::size_t deletionLines = 0; // the plug-in's line per node whose item could not be deleted
    bool capped = false;
    bool failed = false;
    double seconds = 0;
};

std::vector<std::string> split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::stringstream stream(text);
    std::string part;
    while (std::getline(stream, part, separator))
        if (!part.empty()) parts.push_back(part);
    return parts;
}

CaseOutcome runCaseProcess(const std::string& self, std::size_t nodes, double rttMs,
                           const std::string& teardown, const Options& options) {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) throw std::system_error(errno, std::generic_category());
    const pid_t pid = ::fork();
    if (pid < 0) throw std::system_error(errno, std::generic_category(), "fork");
    if (pid == 0) {
        ::dup2(out[1], STDOUT_FILENO);
        ::dup2(out[1], STDERR_FILENO);
        const std::string n = std::to_string(nodes);
        const std::string rtt = std::to_string(rttMs);
        const std::string budget = std::to_string(options.budgetSeconds);
        const std::string sampling = std::to_string(options.samplingMs);
        const char* args[] = {self.c_str(),   kCaseArgument,    n.c_str(),        rtt.c_str(),
                              budget.c_str(), sampling.c_str(), teardown.c_str(), nullptr};
        ::execv(self.c_str(), const_cast<char* const*>(args));
        ::_exit(127);
    }
    ::close(out[1]);

    CaseOutcome outcome;
    const auto start = Clock::now();
    // Until the model is built: the budget, plus the minute the load server may take to start.
    auto deadline = start + kServerStartLimit +
                    std::chrono::duration_cast<Clock::duration>(
                        std::chrono::duration<double>(options.budgetSeconds));
    std::string pending;
    bool open = true;
    while (open) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) {
            outcome.capped = true;
            break;
        }
        pollfd p{out[0], POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
        char buffer[4096];
        const ssize_t n = ::read(out[0], buffer, sizeof(buffer));
        if (n <= 0) {
            open = false;
            break;
        }
        pending.append(buffer, static_cast<std::size_t>(n));
        for (std::size_t end; (end = pending.find('\n')) != std::string::npos;) {
            const std::string line = pending.substr(0, end);
            pending.erase(0, end + 1);
            // A teardown after the loss prints one of these per node, as it should; counted.
            if (line.starts_with("OPC UA deleting Monitored Item failed with")) {
                ++outcome.deletionLines;
                continue;
            }
            auto parts = split(line, ' ');
            if (parts.size() < 2 || parts[0] != "@") {
                std::printf("    %s\n", line.c_str());
                continue;
            }
            const std::string key = parts[1];
            parts.erase(parts.begin(), parts.begin() + 2);
            outcome.fields[key] = parts;
            // The budget is for connect and values; a teardown that has begun gets one of its
            // own, as its figure is the point.
            if (key == "built" || key == "rssgood" || key == "teardownstart")
                deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                              std::chrono::duration<double>(options.budgetSeconds));
        }
    }
    if (outcome.capped) ::kill(pid, SIGKILL);
    ::close(out[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    outcome.seconds = secondsSince(start);
    outcome.failed = !outcome.capped && !(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    return outcome;
}

std::string field(const CaseOutcome& outcome, const std::string& key, std::size_t index = 0) {
    const auto it = outcome.fields.find(key);
    if (it == outcome.fields.end() || it->second.size() <= index) return {};
    return it->second[index];
}

std::string seconds(const CaseOutcome& outcome, const std::string& key) {
    const std::string value = field(outcome, key);
    if (value.empty()) return "-";
    char text[32];
    std::snprintf(text, sizeof(text), "%.2f", std::strtod(value.c_str(), nullptr));
    return text;
}

std::string perNode(long kbFrom, long kbTo, std::size_t nodes) {
    if (kbFrom <= 0 || kbTo <= 0) return "-";
    char text[32];
    std::snprintf(text, sizeof(text), "%.0f",
                  static_cast<double>(kbTo - kbFrom) * 1024.0 / static_cast<double>(nodes));
    return text;
}

void printRow(std::size_t nodes, double rttMs, const std::string& teardown, const CaseOutcome& o,
              const std::string& note) {
    const long before = std::strtol(field(o, "rss", 0).c_str(), nullptr, 10);
    const long built = std::strtol(field(o, "rss", 1).c_str(), nullptr, 10);
    const long good = std::strtol(field(o, "rssgood").c_str(), nullptr, 10);
    const long hwm = std::strtol(field(o, "hwm").c_str(), nullptr, 10);
    std::printf("%8zu %7g %8s %8s %8s %10s %10s %10s %9s %9s %9s   %s\n", nodes, rttMs,
                teardown.c_str(), seconds(o, "server").c_str(), seconds(o, "built").c_str(),
                seconds(o, "prepare").c_str(), seconds(o, "good").c_str(),
                seconds(o, "teardown").c_str(), perNode(before, built, nodes).c_str(),
                perNode(before, good, nodes).c_str(), perNode(before, hwm, nodes).c_str(),
                note.c_str());
    std::fflush(stdout);
}

std::string noteOf(const CaseOutcome& o, double budgetSeconds) {
    char text[200];
    if (o.failed) return "failed (see the lines above)";
    if (!o.capped) {
        if (!field(o, "notgood").empty()) {
            std::snprintf(text, sizeof(text), "only %s nodes good after %s s (one shows %s)",
                          field(o, "notgood", 1).c_str(), field(o, "notgood", 0).c_str(),
                          field(o, "notgood", 2).c_str());
            return text;
        }
        if (!field(o, "lost").empty()) {
            std::snprintf(text, sizeof(text),
                          "every node Bad %s s after the server died; %zu deletion lines",
                          seconds(o, "lost").c_str(), o.deletionLines);
            if (field(o, "lost", 1) != "0")
                std::snprintf(text, sizeof(text), "%s nodes still Good %s s after the server died",
                              field(o, "lost", 1).c_str(), seconds(o, "lost").c_str());
            return text;
        }
        return "";
    }
    std::string phase = "building the model";
    if (o.fields.contains("teardownstart"))
        phase = "tearing down";
    else if (o.fields.contains("rssgood"))
        phase = "waiting for the loss";
    else if (o.fields.contains("good") || o.fields.contains("notgood"))
        phase = "about to tear down";
    else if (o.fields.contains("prepare"))
        phase = "waiting for values";
    else if (o.fields.contains("built"))
        phase = "connecting";
    std::snprintf(text, sizeof(text), "capped: %.0f s budget ran out while %s", budgetSeconds,
                  phase.c_str());
    std::string note = text;
    if (!field(o, "progress").empty()) {
        std::snprintf(text, sizeof(text), "; %s nodes good at %s s",
                      field(o, "progress", 1).c_str(), field(o, "progress", 0).c_str());
        note += text;
    }
    return note;
}

template <class T, class Parse>
std::vector<T> parseList(const char* text, Parse parse) {
    std::vector<T> values;
    for (const auto& part : split(text, ',')) values.push_back(parse(part));
    return values;
}

[[noreturn]] void usage(const char* message) {
    std::fprintf(stderr,
                 "ScaleBench: %s\n"
                 "usage: ScaleBench [--nodes N[,N...]] [--rtt MS[,MS...]] "
                 "[--teardown up|lost[,...]] [--budget S] [--sampling MS]\n",
                 message);
    std::exit(2);
}

Options parseOptions(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (i + 1 >= argc) usage("missing value");
        const char* value = argv[++i];
        if (arg == "--nodes") {
            o.nodes = parseList<std::size_t>(
                value, [](const std::string& s) { return std::strtoull(s.c_str(), nullptr, 10); });
        } else if (arg == "--rtt") {
            o.rttMs = parseList<double>(
                value, [](const std::string& s) { return std::strtod(s.c_str(), nullptr); });
        } else if (arg == "--teardown") {
            o.teardowns = split(value, ',');
            for (const auto& t : o.teardowns)
                if (t != "up" && t != "lost") usage("--teardown takes up and lost");
        } else if (arg == "--budget") {
            o.budgetSeconds = std::strtod(value, nullptr);
        } else if (arg == "--sampling") {
            o.samplingMs = static_cast<std::uint32_t>(std::strtoul(value, nullptr, 10));
        } else {
            usage("unknown option");
        }
    }
    if (o.nodes.empty() || o.rttMs.empty() || o.teardowns.empty() || o.budgetSeconds <= 0)
        usage("node counts, round trips and the budget must be given and positive");
    for (const auto n : o.nodes)
        if (n == 0) usage("a node count must be positive");
    for (const auto r : o.rttMs)
        if (r < 0) usage("a round trip must be 0 or more");
    return o;
}

int run(const Options& options, const std::string& self) {
    std::printf("ScaleBench: one connection, N Double nodes (sampling %u ms) on a load server in "
                "its own process; round trip by a delay proxy; budget %.0f s per case\n",
                options.samplingMs, options.budgetSeconds);
    std::printf(
        "server = load server start-up; model = model built and realized (the budget "
        "starts after it); prepare = first connect with all items; all good = from the "
        "start of prepare "
        "until every node is Good; teardown with the session up or after its loss (the "
        "server killed); mem = bytes per node of VmRSS over its value before the model\n\n");
    std::printf("%8s %7s %8s %8s %8s %10s %10s %10s %9s %9s %9s   %s\n", "nodes", "rtt ms",
                "session", "server s", "model s", "prepare s", "all good s", "teardown s",
                "mem built", "mem good", "mem peak", "note");
    std::fflush(stdout);
    for (const auto nodes : options.nodes) {
        for (const auto& teardown : options.teardowns) {
            bool overBudget = false;
            for (const auto rtt : options.rttMs) {
                if (overBudget) {
                    printRow(nodes, rtt, teardown, CaseOutcome{},
                             "skipped: a shorter round trip already ran past the budget");
                    continue;
                }
                const CaseOutcome outcome = runCaseProcess(self, nodes, rtt, teardown, options);
                printRow(nodes, rtt, teardown, outcome, noteOf(outcome, options.budgetSeconds));
                overBudget = outcome.capped;
            }
        }
    }
    return 0;
}

} // namespace
} // namespace corvane::bench

int main(int argc, char** argv) {
    using namespace corvane::bench;
    if (argc >= 2 && std::string_view(argv[1]) == kServeArgument)
        return runLoadServer(argc - 2, argv + 2);
    try {
        if (argc == 7 && std::string_view(argv[1]) == kCaseArgument)
            return runCase(selfPath(), std::strtoull(argv[2], nullptr, 10),
                           std::strtod(argv[3], nullptr), std::strtod(argv[4], nullptr),
                           static_cast<std::uint32_t>(std::strtoul(argv[5], nullptr, 10)),
                           std::string_view(argv[6]) == "lost");
        return run(parseOptions(argc, argv), selfPath());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "ScaleBench: %s\n", e.what());
        return 1;
    }
}
