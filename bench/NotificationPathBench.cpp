// CPU cost per data-change notification, side by side on one machine:
//   A: a bare open62541 client whose callback only reads the value and counts;
//   B: the plug-in's whole path into host memory (handler, NodeData<T>::dataChanged, one write
//      sentinel, one commit, the changed event with one counting listener per node).
// Both use the plug-in's subscription and item parameters: the stack's default subscription
// request, the configured sampling interval, queue size 1, discard oldest, timestamps Both,
// 10 publish requests, each client on a thread of its own. The server runs in a process of its own,
// so the process CPU clock here holds only client work, and it revises the publishing interval to
// --publishing, so that a window gathers enough notifications without more items than a connect can
// create quickly. A window starts and ends in the quiet gap after a publish burst, so it holds
// whole bursts only, and lasts until it holds --cpu seconds of client CPU (at least --seconds of
// wall time): shorter windows let the machine's noise decide. A and B alternate, round by round, so
// that a change in machine load hits both; the verdict is the median over the rounds.
//
//   NotificationPathBench [--items N] [--seconds S] [--cpu S] [--rounds R] [--sampling MS]
//                         [--publishing MS] [--only A|B]
//
// Counting instructions and cache misses instead of time: scripts/notification-cost.sh runs each
// side under callgrind. The window's edges call corvane_bench_window_start and
// corvane_bench_window_end, so `--zero-before=corvane_bench_window_start
// --dump-before=corvane_bench_window_end` leaves a dump of exactly the window, whose notification
// count the run prints.
#include <open62541/client.h>
#include <open62541/client_config_default.h>
#include <open62541/client_subscriptions.h>

#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <limits>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "NotificationPathLoadServer.h"
#include "corvane/data/Value.h"
#include "corvane/host/Model.h"
#include "corvane/model/Attribute.h"
#include "corvane/process/Event.h"

// The window's edges, for a profiler to zero and dump its counts at (see above). Out of line and
// with a body the compiler must keep, so that they exist as calls.
extern "C" __attribute__((noinline)) void corvane_bench_window_start() { asm volatile(""); }
extern "C" __attribute__((noinline)) void corvane_bench_window_end() { asm volatile(""); }

namespace corvane::bench {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// The bar: the plug-in's path may cost at most this multiple of the bare client's.
constexpr double kAllowedRatio = 1.25;
// This much silence means a burst has ended; less for short publishing intervals (below).
constexpr auto kQuietGap = 60ms;
// A window ends at the latest after this much wall time, CPU target reached or not.
constexpr auto kWindowLimit = 120s;
constexpr auto kCpuCheckStep = 100ms; // how often the window's CPU is looked at
// Enough for the first bursts even on a loaded machine; the loops end there at the latest.
constexpr auto kWarmUpLimit = 30s;
constexpr auto kBurstLimit = 10s;
constexpr auto kPollStep = 5ms; // how often run B's harness looks at the counter
constexpr std::size_t kCreateBatch = 1000;
constexpr UA_UInt32 kIterateTimeoutMs = 100; // as the plug-in's worker

struct Options {
    std::size_t items = 10000;
    double seconds = 2.0;
    double cpuSeconds = 1.0;
    int rounds = 5;
    // 200,000 notifications a second from 10,000 items: a second of client CPU takes 10 to 30 s.
    std::uint32_t samplingMs = 25;
    double publishingMs = 50;
    bool runBare = true;
    bool runPlugin = true;
};

struct Result {
    std::string name;
    std::uint64_t notifications = 0;
    double windowSeconds = 0;
    double clientCpuSeconds = 0;  // process CPU less the harness thread's
    double harnessCpuSeconds = 0; // the waiting main thread of run B; 0 in run A
    bool aligned = true;          // both edges fell into a quiet gap
    bool cpuReached = true;       // the window holds the CPU asked for
    std::string note;

    double microsPerNotification() const {
        return notifications ? clientCpuSeconds * 1e6 / static_cast<double>(notifications)
                             : std::numeric_limits<double>::infinity();
    }
};

double cpuSeconds(clockid_t clock) {
    timespec t{};
    ::clock_gettime(clock, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

struct Snapshot {
    double processCpu;
    double harnessCpu;
    std::uint64_t notifications;
    Clock::time_point wall;
    data::TimePoint systemTime; // to compare with the host's commit times
};

// A counter with one writer (the thread that runs the client) and one reader (the harness).
// Load and store instead of an increment: the writer needs no locked instruction, so the
// counting itself costs what a host listener's plain counter would.
struct Counter {
    std::atomic<std::uint64_t> value{0};
    void bump() noexcept {
        value.store(value.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    }
    std::uint64_t get() const noexcept { return value.load(std::memory_order_relaxed); }
};

// A third of the publishing interval, at most kQuietGap: bursts of 10,000 notifications 50 ms
// apart leave gaps of 20 ms and more.
Clock::duration quietGap(const Options& options) {
    const auto third = std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double, std::milli>(options.publishingMs / 3));
    return options.publishingMs > 0 ? std::min<Clock::duration>(third, kQuietGap) : kQuietGap;
}

enum class BurstEnd { kFound, kNoGap, kNoBurst };

// Waits for a burst to start and then to end, calling `advance(until)` in between: run A turns
// the client once, run B sleeps, at most until `until`. kNoGap when notifications kept coming
// without a pause (a client that falls behind the stream), kNoBurst when none came in time.
template <class Advance>
BurstEnd waitForBurstEnd(const Counter& counter, Advance advance, Clock::duration gap) {
    const auto limit = Clock::now() + kBurstLimit;
    const std::uint64_t before = counter.get();
    while (counter.get() == before) {
        if (Clock::now() > limit) return BurstEnd::kNoBurst;
        advance(Clock::now() + kPollStep);
    }
    std::uint64_t last = counter.get();
    auto lastChange = Clock::now();
    while (Clock::now() - lastChange < gap) {
        if (Clock::now() > limit) return BurstEnd::kNoGap;
        advance(Clock::now() + kPollStep);
        if (const std::uint64_t now = counter.get(); now != last) {
            last = now;
            lastChange = Clock::now();
        }
    }
    return BurstEnd::kFound;
}

struct Window {
    Snapshot start;
    Snapshot end;
    bool aligned = true;
    bool cpuReached = true;
};

// Warm-up, then one window between two burst ends that holds at least `seconds` of wall time
// and `cpuSeconds` of client CPU (or ends at kWindowLimit).
template <class Advance, class HarnessCpu>
std::optional<Window> measure(const Options& options, const Counter& counter, Advance advance,
                              HarnessCpu harnessCpu) {
    // Two full rounds of notifications: the first carries the initial values.
    const auto warmUpEnd = Clock::now() + kWarmUpLimit;
    const auto warmUpMin = Clock::now() + 1s;
    while (counter.get() < 2 * options.items || Clock::now() < warmUpMin) {
        if (Clock::now() > warmUpEnd) return std::nullopt;
        advance(Clock::now() + kPollStep);
    }
    auto take = [&] {
        return Snapshot{cpuSeconds(CLOCK_PROCESS_CPUTIME_ID), harnessCpu(), counter.get(),
                        Clock::now(), data::now()};
    };
    const Clock::duration gap = quietGap(options);
    Window window;
    const BurstEnd first = waitForBurstEnd(counter, advance, gap);
    if (first == BurstEnd::kNoBurst) return std::nullopt;
    window.aligned = first == BurstEnd::kFound;
    window.start = take();
    corvane_bench_window_start();
    const auto minEnd = window.start.wall + std::chrono::duration_cast<Clock::duration>(
                                                std::chrono::duration<double>(options.seconds));
    const auto limit = window.start.wall + kWindowLimit;
    auto clientCpu = [&] {
        return (cpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - window.start.processCpu) -
               (harnessCpu() - window.start.harnessCpu);
    };
    // Run B's harness sleeps in long steps: fewer wake-ups to disturb the worker.
    for (;;) {
        const auto now = Clock::now();
        if (now >= limit) {
            window.cpuReached = false;
            break;
        }
        if (now >= minEnd && clientCpu() >= options.cpuSeconds) break;
        advance(std::min(now + kCpuCheckStep, limit));
    }
    const BurstEnd last = waitForBurstEnd(counter, advance, gap);
    corvane_bench_window_end();
    window.end = take();
    if (last == BurstEnd::kNoBurst) return std::nullopt;
    window.aligned = window.aligned && last == BurstEnd::kFound;
    return window;
}

Result resultOf(std::string name, const Window& window) {
    const Snapshot& start = window.start;
    const Snapshot& end = window.end;
    Result r;
    r.name = std::move(name);
    r.aligned = window.aligned;
    r.cpuReached = window.cpuReached;
    r.notifications = end.notifications - start.notifications;
    r.windowSeconds = std::chrono::duration<double>(end.wall - start.wall).count();
    r.harnessCpuSeconds = end.harnessCpu - start.harnessCpu;
    r.clientCpuSeconds = (end.processCpu - start.processCpu) - r.harnessCpuSeconds;
    return r;
}

void throwIfBad(UA_StatusCode status, std::string_view what) {
    if (status != UA_STATUSCODE_GOOD)
        throw std::runtime_error(std::string(what) + ": " + UA_StatusCode_name(status));
}

// ---- Run A: bare open62541 client ----

void silentLog(void*, UA_LogLevel, UA_LogCategory, const char*, va_list) {}

struct ClientDeleter {
    void operator()(UA_Client* client) const noexcept {
        UA_Client_disconnect(client);
        UA_Client_delete(client);
    }
};
using ClientPtr = std::unique_ptr<UA_Client, ClientDeleter>;

struct BareSink {
    Counter notifications;
    volatile double last = 0; // keeps the read of the value
};

void onBareDataChange(UA_Client*, UA_UInt32, void*, UA_UInt32, void* context,
                      UA_DataValue* value) noexcept {
    auto* sink = static_cast<BareSink*>(context);
    if (value->value.type == &UA_TYPES[UA_TYPES_DOUBLE] && value->value.data != nullptr)
        sink->last = *static_cast<const UA_Double*>(value->value.data);
    sink->notifications.bump();
}

Result runBareClient(const Options& options, const std::string& url, const std::string& name) {
    ClientPtr client(UA_Client_new());
    if (!client) throw std::bad_alloc();
    // The same client settings as the plug-in's worker, so only the path after the stack
    // differs: logger silenced in place, no automatic reconnect, 10 publish requests.
    UA_ClientConfig* config = UA_Client_getConfig(client.get());
    if (config->logging != nullptr) {
        config->logging->log = &silentLog;
        config->logging->context = nullptr;
    }
    config->noReconnect = true;
    config->outStandingPublishRequests = 10;
    throwIfBad(UA_Client_connect(client.get(), url.c_str()), "bare client: connect");

    UA_CreateSubscriptionResponse subscription = UA_Client_Subscriptions_create(
        client.get(), UA_CreateSubscriptionRequest_default(), nullptr, nullptr, nullptr);
    const UA_StatusCode subscribed = subscription.responseHeader.serviceResult;
    const UA_UInt32 subscriptionId = subscription.subscriptionId;
    UA_CreateSubscriptionResponse_clear(&subscription);
    throwIfBad(subscribed, "bare client: create subscription");

    // The requests borrow the names' bytes; the stack copies what it keeps.
    std::vector<std::string> names(options.items);
    std::vector<UA_MonitoredItemCreateRequest> requests(options.items);
    for (std::size_t i = 0; i < options.items; ++i) {
        names[i] = variableName(i);
        requests[i] = UA_MonitoredItemCreateRequest_default(UA_NODEID_STRING(1, names[i].data()));
        requests[i].requestedParameters.samplingInterval = options.samplingMs;
        requests[i].requestedParameters.queueSize = 1;
        requests[i].requestedParameters.discardOldest = true;
    }
    BareSink sink;
    std::vector<void*> contexts(kCreateBatch, &sink);
    std::vector<UA_Client_DataChangeNotificationCallback> callbacks(kCreateBatch,
                                                                    &onBareDataChange);
    std::vector<UA_Client_DeleteMonitoredItemCallback> deleteCallbacks(kCreateBatch, nullptr);
    std::size_t created = 0;
    for (std::size_t first = 0; first < options.items; first += kCreateBatch) {
        UA_CreateMonitoredItemsRequest request;
        UA_CreateMonitoredItemsRequest_init(&request);
        request.subscriptionId = subscriptionId;
        request.timestampsToReturn = UA_TIMESTAMPSTORETURN_BOTH;
        request.itemsToCreate = &requests[first];
        request.itemsToCreateSize = std::min(kCreateBatch, options.items - first);
        UA_CreateMonitoredItemsResponse response = UA_Client_MonitoredItems_createDataChanges(
            client.get(), request, contexts.data(), callbacks.data(), deleteCallbacks.data());
        for (std::size_t i = 0; i < response.resultsSize; ++i)
            created += response.results[i].statusCode == UA_STATUSCODE_GOOD;
        UA_CreateMonitoredItemsResponse_clear(&response);
    }
    if (created != options.items)
        throw std::runtime_error("bare client: created " + std::to_string(created) + " of " +
                                 std::to_string(options.items) + " monitored items");

    // One turn of the plug-in worker's loop, less its (empty) write queue.
    auto advance = [c = client.get()](Clock::time_point) {
        const UA_StatusCode status = UA_Client_run_iterate(c, kIterateTimeoutMs);
        UA_SessionState session = UA_SESSIONSTATE_CLOSED;
        UA_Client_getState(c, nullptr, &session, nullptr);
        if (status != UA_STATUSCODE_GOOD || session != UA_SESSIONSTATE_ACTIVATED)
            throw std::runtime_error("bare client: session lost");
    };
    const auto window = measure(options, sink.notifications, advance, [] { return 0.0; });
    if (!window) throw std::runtime_error("bare client: no steady stream of notifications");
    Result r = resultOf(name, *window);
    r.note = "callback invocations";
    return r;
}

// On a thread of its own, as the plug-in's worker runs its client, with the main thread
// waiting: both sides then run in a process of more than one thread, where the C library's
// allocator takes its locking paths (a process that never had a second thread skips them).
Result runBare(const Options& options, const std::string& url, const std::string& name) {
    std::optional<Result> result;
    std::exception_ptr failure;
    std::thread([&] {
        try {
            result = runBareClient(options, url, name);
        } catch (...) {
            failure = std::current_exception();
        }
    }).join();
    if (failure) std::rethrow_exception(failure);
    return std::move(*result);
}

// ---- Run B: the plug-in through the host's model ----

std::string modelText(const Options& options, const std::string& url) {
    std::string text;
    text.reserve(200 + options.items * 160);
    text += R"({"elements":[{"name":"plc","skill":"OPCUAClient","class":"Connection",)";
    text += R"("config":{"endpointUrl":")" + url + R"("},"children":[)";
    const std::string sampling = std::to_string(options.samplingMs);
    for (std::size_t i = 0; i < options.items; ++i) {
        const std::string n = std::to_string(i);
        if (i != 0) text += ',';
        text += R"({"name":"v)" + n + R"(","class":"Node","config":{"nodeId":"ns=1;s=v)" + n +
                R"(","dataType":"Double","accessLevel":["Read"],"samplingInterval":)" + sampling +
                "}}";
    }
    text += "]}]}";
    return text;
}

std::optional<std::uint32_t> connectionStatus(skill::Element& connection) {
    const auto attribute = connection.resolveAttributeByName("connectionStatus");
    if (!attribute) return std::nullopt;
    const auto handle = connection.makeReadHandle(*attribute);
    std::uint32_t status = 0;
    if (!handle || !handle->read(status)) return std::nullopt;
    return status;
}

Result runPlugin(const Options& options, const std::string& url, const std::string& name) {
    auto model = host::Model::fromString(modelText(options, url), "notification-path-bench");
    model->realize();
    const auto prepareStart = Clock::now();
    // Connects and creates the monitored items one by one; not part of the window.
    model->prepare();
    const double prepareSeconds =
        std::chrono::duration<double>(Clock::now() - prepareStart).count();

    skill::Element* connection = nullptr;
    Counter raises;
    std::vector<process::Event::Subscription> subscriptions;
    std::vector<data::ReadHandle> updateTimes;
    subscriptions.reserve(options.items);
    updateTimes.reserve(options.items);
    for (const auto& entry : model->entries()) {
        if (entry->parent == nullptr) {
            connection = entry->element.get();
            continue;
        }
        // What a host does with a data point: listen to its changed event.
        entry->element->forEachEvent(
            [&](const process::Event::Role& role, std::shared_ptr<process::Event> event) {
                if (role == process::Event::kChanged)
                    subscriptions.push_back(event->subscribe(
                        [&raises](const process::Event&, data::TimePoint) { raises.bump(); }));
                return false;
            });
        if (auto handle = entry->element->makeReadHandle(model::Attribute::kUpdateTime))
            updateTimes.push_back(std::move(*handle));
    }
    if (connection == nullptr || connectionStatus(*connection) != UA_STATUSCODE_GOOD)
        throw std::runtime_error("plug-in: the connection did not come up");
    if (subscriptions.size() != options.items)
        throw std::runtime_error("plug-in: listening to " + std::to_string(subscriptions.size()) +
                                 " changed events, expected " + std::to_string(options.items));

    // The worker runs the client; this thread only looks at the counter now and then. Its own
    // CPU time is taken out of the process's.
    auto advance = [](Clock::time_point until) { std::this_thread::sleep_until(until); };
    auto harnessCpu = [] { return cpuSeconds(CLOCK_THREAD_CPUTIME_ID); };
    const auto window = measure(options, raises, advance, harnessCpu);
    if (!window) throw std::runtime_error("plug-in: no steady stream of changed events");
    if (connectionStatus(*connection) != UA_STATUSCODE_GOOD)
        throw std::runtime_error("plug-in: the connection was lost during the window");

    // Every value differs from the one before, so each notification is one commit that raises
    // the event; a node without a commit in the window would mean lost notifications.
    std::size_t committed = 0;
    for (const auto& handle : updateTimes)
        committed += handle.commitTime() > window->start.systemTime;

    subscriptions.clear();
    const auto teardownStart = Clock::now();
    model->teardown();
    const double teardownSeconds =
        std::chrono::duration<double>(Clock::now() - teardownStart).count();

    Result r = resultOf(name, *window);
    char note[160];
    std::snprintf(note, sizeof(note),
                  "changed-event raises; %zu/%zu nodes committed; prepare %.1f s, teardown %.1f s",
                  committed, options.items, prepareSeconds, teardownSeconds);
    r.note = note;
    return r;
}

// ---- Driver ----

[[noreturn]] void usage(const char* message) {
    std::fprintf(stderr,
                 "NotificationPathBench: %s\n"
                 "usage: NotificationPathBench [--items N] [--seconds S] [--cpu S] "
                 "[--rounds R] [--sampling MS] [--publishing MS] [--only A|B]\n",
                 message);
    std::exit(2);
}

Options parseOptions(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (i + 1 >= argc) usage("missing value");
        const char* value = argv[++i];
        if (arg == "--items") {
            o.items = std::strtoull(value, nullptr, 10);
        } else if (arg == "--seconds") {
            o.seconds = std::strtod(value, nullptr);
        } else if (arg == "--cpu") {
            o.cpuSeconds = std::strtod(value, nullptr);
        } else if (arg == "--publishing") {
            o.publishingMs = std::strtod(value, nullptr);
        } else if (arg == "--rounds") {
            o.rounds = std::atoi(value);
        } else if (arg == "--sampling") {
            o.samplingMs = static_cast<std::uint32_t>(std::strtoul(value, nullptr, 10));
        } else if (arg == "--only") {
            o.runBare = std::string_view(value) == "A";
            o.runPlugin = std::string_view(value) == "B";
            if (!o.runBare && !o.runPlugin) usage("--only takes A or B");
        } else {
            usage("unknown option");
        }
    }
    if (o.items == 0 || o.seconds <= 0 || o.cpuSeconds < 0 || o.publishingMs < 0 || o.rounds < 1 ||
        o.rounds > 20)
        usage("items, seconds and rounds (1 to 20) must be positive, cpu and publishing not "
              "negative (publishing 0: the client's request stands)");
    return o;
}

void printResult(const Result& r) {
    std::string note = r.note;
    if (!r.aligned) note += "; an edge fell inside a burst";
    if (!r.cpuReached) note += "; CPU target not reached";
    std::printf("%-4s %13llu %9.2f %10.4f %10.4f %12.3f   %s\n", r.name.c_str(),
                static_cast<unsigned long long>(r.notifications), r.windowSeconds,
                r.clientCpuSeconds, r.harnessCpuSeconds, r.microsPerNotification(), note.c_str());
    std::fflush(stdout);
}

// Built with append, as variableName.
std::string runName(char side, int round) {
    std::string name(1, side);
    name += std::to_string(round);
    return name;
}

struct Spread {
    double median = 0;
    double low = 0;  // lower quartile
    double high = 0; // upper quartile
    double min = 0;
    double max = 0;
};

// Quartiles by linear interpolation between the sorted values.
Spread spreadOf(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    auto at = [&](double q) {
        const double position = q * static_cast<double>(values.size() - 1);
        const auto below = static_cast<std::size_t>(position);
        const std::size_t above = std::min(below + 1, values.size() - 1);
        const double fraction = position - static_cast<double>(below);
        return values[below] + (values[above] - values[below]) * fraction;
    };
    return Spread{at(0.5), at(0.25), at(0.75), values.front(), values.back()};
}

void printSpread(const char* label, const Spread& s, const char* unit) {
    std::printf("%-22s median %7.3f%s   quartiles %7.3f - %7.3f   min %7.3f   max %7.3f\n", label,
                s.median, unit, s.low, s.high, s.min, s.max);
}

std::vector<double> costs(const std::vector<Result>& results) {
    std::vector<double> values;
    for (const auto& r : results) values.push_back(r.microsPerNotification());
    return values;
}

int run(const Options& options, const std::string& self) {
    // First, while this process has no thread yet.
    LoadServerProcess server(self, options.items, options.publishingMs);
    const std::string url = server.endpointUrl();

    char publishing[64];
    if (options.publishingMs > 0)
        std::snprintf(publishing, sizeof(publishing), "%g ms publishing (revised by the server)",
                      options.publishingMs);
    else
        std::snprintf(publishing, sizeof(publishing), "500 ms publishing (stack default)");
    std::printf("NotificationPathBench: %zu Double items on %s, %s, sampling %u ms, queue 1, "
                "timestamps Both, 10 publish requests; windows of at least %.1f s and %.2f s "
                "client CPU, %d round(s)\n",
                options.items, url.c_str(), publishing, options.samplingMs, options.seconds,
                options.cpuSeconds, options.rounds);
    std::printf("A = bare open62541 client, B = plug-in path into host memory; client CPU = "
                "process CPU less the harness thread\n\n");
    std::printf("%-4s %13s %9s %10s %10s %12s   %s\n", "run", "notifications", "window s",
                "client CPU", "harness s", "us/notif.", "counted");
    std::fflush(stdout);

    std::vector<Result> bare;
    std::vector<Result> plugin;
    // Interleaved, so that a change in machine load hits both sides alike.
    for (int round = 1; round <= options.rounds; ++round) {
        if (options.runBare) {
            bare.push_back(runBare(options, url, runName('A', round)));
            printResult(bare.back());
        }
        if (options.runPlugin) {
            plugin.push_back(runPlugin(options, url, runName('B', round)));
            printResult(plugin.back());
        }
    }

    std::printf("\n");
    if (!bare.empty()) printSpread("A us/notification", spreadOf(costs(bare)), "");
    if (!plugin.empty()) printSpread("B us/notification", spreadOf(costs(plugin)), "");
    if (!bare.empty() && !plugin.empty()) {
        // Each round's B against the A just before it: both saw the same machine load.
        std::vector<double> ratios;
        for (std::size_t i = 0; i < bare.size(); ++i)
            ratios.push_back(plugin[i].microsPerNotification() / bare[i].microsPerNotification());
        const Spread ratio = spreadOf(ratios);
        printSpread("B/A (round by round)", ratio, "x");
        const double a = spreadOf(costs(bare)).median;
        const double b = spreadOf(costs(plugin)).median;
        std::printf("ratio of the medians: %.2f (plug-in adds %.3f us per notification)\n", b / a,
                    b - a);
        std::printf("median B/A within %.2fx: %s%s\n", kAllowedRatio,
                    ratio.median <= kAllowedRatio ? "yes" : "no",
                    options.rounds < 5 ? " (fewer than five rounds: no verdict)" : "");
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
        return run(parseOptions(argc, argv), selfPath());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "NotificationPathBench: %s\n", e.what());
        return 1;
    }
}
