// The watcher and the write path against the fake skill (tests/program/fake), linked in.

#include "Watcher.h"

#include <chrono>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "Writes.h"
#include "corvane/host/Model.h"

namespace corvane::host {
namespace {

using namespace std::chrono_literals;

// One Fake device, "dev", starts offline with four points. level (Int32) and when (TimeStamp) are
// writable, reading (Double) is read-only, and locked (Byte) is writable but has refuse set, so
// the write cases expect the fake device to reject writes to it.
constexpr std::string_view kModel = R"({
  "elements": [
    { "name": "dev", "skill": "Fake", "class": "Device",
      "config": { "endpointUrl": "fake://plc", "online": false },
      "children": [
        { "name": "level", "class": "Point", "config": { "dataType": "Int32", "writable": true } },
        { "name": "when", "class": "Point", "config": { "dataType": "TimeStamp", "writable": true } },
        { "name": "reading", "class": "Point", "config": { "dataType": "Double" } },
        { "name": "locked", "class": "Point",
          "config": { "dataType": "Byte", "writable": true, "refuse": true } }
      ] }
  ]
})";

class WatcherTest : public ::testing::Test {
protected:
    // The model is realized, the Watcher is built over it and the queue, and only then is the
    // model prepared. The tests rely on this order.
    void SetUp() override {
        model = Model::fromString(kModel);
        model->realize();
        watcher.emplace(*model, queue);
        model->prepare();
    }
    // The watcher releases its elements before the model is torn down, the reverse of how SetUp
    // built them.
    void TearDown() override {
        watcher->releaseElements();
        model->teardown();
    }

    // What the queue holds, by kind, in order.
    template <class T>
    std::vector<T> taken() {
        // take() empties the queue, so items of other kinds are dropped too. Calling
        // taken<EventNote>() also discards any queued ValueSample.
        std::vector<T> items;
        for (auto& item : queue->take().first)
            if (auto* i = std::get_if<T>(&item)) items.push_back(std::move(*i));
        return items;
    }

    // The queue is shared, with its own Wakeup. The tests read it directly through take().
    std::shared_ptr<EventQueue> queue = std::make_shared<EventQueue>(std::make_shared<Wakeup>());
    std::unique_ptr<Model> model;
    // Held in an optional so it can be built in SetUp, after the model is realized.
    std::optional<Watcher> watcher;
};

// Before any connection, each point reads as Bad with status 0x80000000 and a default value, such
// as 0 for the Int32 level. dataType is a broad label (integer, timeStamp, floatingPoint), not the
// model's type name.
TEST_F(WatcherTest, FindsConnectionsAndDataPointsInModelOrder) {
    EXPECT_EQ(watcher->connections(), std::vector<std::string>{"dev"});
    EXPECT_EQ(watcher->dataPoints(),
              (std::vector<std::string>{"dev/level", "dev/when", "dev/reading", "dev/locked"}));
    const auto samples = watcher->readDataPoints();
    ASSERT_EQ(samples.size(), 4u);
    EXPECT_EQ(samples[0].dataType, "integer");
    EXPECT_EQ(samples[1].dataType, "timeStamp");
    EXPECT_EQ(samples[2].dataType, "floatingPoint");
    EXPECT_EQ(samples[0].quality, data::Quality::kBad);
    EXPECT_EQ(samples[0].statusCode, 0x80000000u);
    EXPECT_EQ(samples[0].status, "Bad");
    EXPECT_EQ(samples[0].value, data::Value(std::int32_t{0}));
}

// A poll reports only connections whose state changed since the last poll. The first poll reports
// the offline device as BadConnectionRejected, and the second poll is empty. Running the reconnect
// task connects the fake, so the next poll shows status 0 and deviceState true, and unreachable()
// no longer lists the endpoint.
TEST_F(WatcherTest, PollsConnectionStateOnlyWhenItChanges) {
    auto states = watcher->pollConnections();
    ASSERT_EQ(states.size(), 1u);
    EXPECT_EQ(states[0].element, "dev");
    EXPECT_EQ(states[0].statusCode, 0x80AC0000u);
    EXPECT_EQ(states[0].status, "BadConnectionRejected");
    EXPECT_EQ(states[0].deviceState, false);
    EXPECT_TRUE(watcher->pollConnections().empty());

    const auto unreachable = watcher->unreachable();
    ASSERT_EQ(unreachable.size(), 1u);
    EXPECT_EQ(unreachable[0].endpointUrl, "fake://plc");
    EXPECT_EQ(unreachable[0].status, "BadConnectionRejected");

    for (auto& [entry, task] : model->tasks(process::Task::kReconnect)) task->run();
    states = watcher->pollConnections();
    ASSERT_EQ(states.size(), 1u);
    EXPECT_EQ(states[0].statusCode, 0u);
    EXPECT_EQ(states[0].deviceState, true);
    EXPECT_TRUE(watcher->unreachable().empty());
}

// Each run of the single reconnect task toggles the fake between connected and dropped. Each
// change queues one EventNote, in order.
TEST_F(WatcherTest, QueuesConnectedAndDisconnectedEventsInOrder) {
    const auto tasks = model->tasks(process::Task::kReconnect);
    ASSERT_EQ(tasks.size(), 1u);
    tasks[0].second->run(); // connects
    tasks[0].second->run(); // drops the connection
    tasks[0].second->run(); // connects again
    std::vector<std::string> seen;
    for (const auto& e : taken<EventNote>()) seen.push_back(e.element + ":" + e.event);
    EXPECT_EQ(seen,
              (std::vector<std::string>{"dev:connected", "dev:disconnected", "dev:connected"}));
}

// The queue is drained first, so the only sample left is the one this write causes. "0x10" is read
// as hex and stored as 16. isNew is true for the first sight of a snapshot and false for the same
// one again.
TEST_F(WatcherTest, AWriteShowsUpAsAChangedValue) {
    queue->take();
    const auto result = writeValue(*model, "dev/level", "0x10");
    EXPECT_TRUE(result.ok) << result.message;
    EXPECT_EQ(result.message, "ok");
    EXPECT_EQ(result.value, data::Value(std::int32_t{16}));

    const auto samples = taken<ValueSample>();
    ASSERT_EQ(samples.size(), 1u);
    EXPECT_EQ(samples[0].element, "dev/level");
    EXPECT_EQ(samples[0].value, data::Value(std::int32_t{16}));
    EXPECT_EQ(samples[0].quality, data::Quality::kGood);
    EXPECT_EQ(samples[0].status, "Good");
    EXPECT_TRUE(watcher->isNew(samples[0]));
    EXPECT_FALSE(watcher->isNew(samples[0])); // the same snapshot again
}

// pollDataPoints returns every point once, then only points whose state changed. Passing the
// connect events through isNew marks them as seen, so the next poll is empty. The dropped
// connection turns the points Bad without queuing any event, and the poll still finds all four.
TEST_F(WatcherTest, ShowsAStatusChangeThatCameWithoutAnEvent) {
    const auto first = watcher->pollDataPoints(); // everything, once
    EXPECT_EQ(first.size(), 4u);
    EXPECT_TRUE(watcher->pollDataPoints().empty());
    const auto tasks = model->tasks(process::Task::kReconnect);
    tasks[0].second->run(); // connects: points turn Good with a changed event each
    const auto events = taken<ValueSample>();
    EXPECT_EQ(events.size(), 4u);
    for (const auto& e : events) watcher->isNew(e);
    EXPECT_TRUE(watcher->pollDataPoints().empty());
    tasks[0].second->run(); // the loss marks them Bad silently
    EXPECT_TRUE(taken<ValueSample>().empty());
    const auto lost = watcher->pollDataPoints();
    ASSERT_EQ(lost.size(), 4u);
    EXPECT_EQ(lost[0].quality, data::Quality::kBad);
}

// Each refusal gives its reason with a "not written:" or "write refused:" prefix. An unknown name
// lists every element. A Device has no value, and read-only points and attributes (written after
// ":") are named. Text that does not parse is reported with the point's type. A device refusal
// carries its category and code.
TEST_F(WatcherTest, ExplainsEveryWriteThatCannotBeDone) {
    const struct {
        const char* target;
        const char* value;
        const char* message;
    } cases[] = {
        {"dev/nothing", "1",
         "not written: the model has no element \"dev/nothing\" (elements: "
         "dev, dev/level, dev/when, dev/reading, dev/locked)"},
        {"dev", "1", "not written: dev has no value to write (it is a Device)"},
        {"dev/reading", "1", "not written: the value of dev/reading is read-only"},
        {"dev:connectionStatus", "1",
         "not written: attribute \"connectionStatus\" of dev is read-only"},
        {"dev/level:speed", "1",
         "not written: dev/level has no attribute \"speed\" (--list shows them)"},
        {"dev/level", "1.5",
         "not written: dev/level holds Int32 values: \"1.5\" is not an integer"},
        {"dev/when", "soon",
         "not written: dev/when holds TimeStamp values: \"soon\" is not a time (use ISO 8601 "
         "UTC such as 2026-12-12T13:45:01.5Z, or a count of 100 ns ticks since "
         "1970)"},
        {"dev/locked", "300",
         "not written: dev/locked holds Byte values: 300 is out of range for Byte (0 to 255)"},
        {"dev/locked", "3", "write refused: Fake.test 8: refused by the fake device"},
    };
    for (const auto& c : cases) {
        const auto result = writeValue(*model, c.target, c.value);
        EXPECT_FALSE(result.ok) << c.target;
        EXPECT_EQ(result.message, c.message);
    }
    // Only a device refusal fills code and category. A successful write leaves code empty.
    const auto refused = writeValue(*model, "dev/locked", "3");
    EXPECT_EQ(refused.code, 8);
    EXPECT_EQ(refused.category, "Fake.test");
    EXPECT_EQ(writeValue(*model, "dev/level", "1").code, std::nullopt);
}

// Four threads each write 25 values at once, so exactly 100 changed-value samples must arrive,
// none lost or merged.
TEST_F(WatcherTest, WritesFromSeveralThreadsAllArrive) {
    queue->take();
    std::vector<std::thread> writers;
    for (int t = 0; t < 4; ++t)
        writers.emplace_back([this, t] {
            for (int i = 0; i < 25; ++i)
                EXPECT_TRUE(writeValue(*model, "dev/level", std::to_string(t * 100 + i)).ok);
        });
    for (auto& w : writers) w.join();
    EXPECT_EQ(taken<ValueSample>().size(), 100u);
}

// The text splits at the first "=", so the value may itself contain "=" or be empty. Text with no
// "=" or with an empty target gives nullopt.
TEST(Writes, SplitsAssignmentsAtTheFirstEqualsSign) {
    EXPECT_EQ(splitAssignment("a/b=1"), (std::pair<std::string, std::string>{"a/b", "1"}));
    EXPECT_EQ(splitAssignment("a/b=x=y"), (std::pair<std::string, std::string>{"a/b", "x=y"}));
    EXPECT_EQ(splitAssignment("a/b="), (std::pair<std::string, std::string>{"a/b", ""}));
    EXPECT_EQ(splitAssignment("a/b"), std::nullopt);
    EXPECT_EQ(splitAssignment("=1"), std::nullopt);
}

// The plug-in refuses a write while its queue of ten is full; the host program tries again.
TEST(Writes, RetriesOnlyWritesRefusedForAFullQueue) {
    // Builds a refused result whose message has the same shape as a real refusal: category, code
    // and reason.
    const auto refused = [](int code, std::string category) {
        WriteResult r;
        r.code = code;
        r.category = category;
        r.message = fmt::format("write refused: {} {}: why", category, code);
        return r;
    };
    WriteResult ok;
    ok.ok = true;
    ok.message = "ok";
    // Code 8 from Corvane.opcUaClient is the full-queue refusal. The cases show that code 8 from
    // another plug-in, and other codes from this one, are returned at once.
    const WriteResult full = refused(8, "Corvane.opcUaClient");

    struct Case {
        const char* what;
        std::vector<WriteResult> outcomes; // of the attempts in turn; the last one repeats
        bool waitAllows;
        bool ok;
        std::size_t attempts; // 0: as many as fit into the deadline
        bool waited;
        const char* message;
    };
    // clang-format off
    const Case cases[] = {
        {"lands once there is room", {full, full, ok}, true, true, 3, true, "ok"},
        {"other refusals at once", {refused(8, "Fake.test")}, true, false, 1, false,
         "write refused: Fake.test 8: why"},
        {"other plug-in codes at once", {refused(1, "Corvane.opcUaClient")}, true, false, 1, false,
         "write refused: Corvane.opcUaClient 1: why"},
        {"full until the deadline", {full}, true, false, 0, true,
         "write refused: Corvane.opcUaClient 8: why"},
        {"given up when the run stops", {full}, false, false, 1, true,
         "write refused: Corvane.opcUaClient 8: why (given up: the run is stopping)"},
    };
    // clang-format on
    const RetryPolicy policy{.deadline = std::chrono::milliseconds(60),
                             .firstBackoff = std::chrono::milliseconds(1),
                             .maxBackoff = std::chrono::milliseconds(8)};
    for (const auto& c : cases) {
        std::size_t attempts = 0;
        std::vector<std::chrono::milliseconds> pauses;
        // The attempt lambda returns the outcomes in turn and then keeps repeating the last one.
        // The wait lambda records each pause it is asked for, sleeps only when waiting is allowed,
        // and returns false to say the run is stopping.
        const WriteResult r = retryWhileQueueFull(
            [&] { return c.outcomes[std::min(attempts++, c.outcomes.size() - 1)]; },
            [&](std::chrono::milliseconds pause) {
                pauses.push_back(pause);
                if (c.waitAllows) std::this_thread::sleep_for(pause);
                return c.waitAllows;
            },
            policy);
        EXPECT_EQ(r.ok, c.ok) << c.what;
        EXPECT_EQ(r.message, c.message) << c.what;
        // Whether any waiting was recorded must match the case, so a result returned at once
        // reports none.
        EXPECT_EQ(r.waited.count() > 0, c.waited) << c.what;
        // With a 60 ms deadline and pauses of 1, 2, 4, 8, 8 ms and so on, an outcome that stays
        // full takes more than three attempts, and the total wait reaches the deadline.
        if (c.attempts != 0) {
            EXPECT_EQ(attempts, c.attempts) << c.what;
        } else {
            EXPECT_GT(attempts, 3u) << c.what;
            EXPECT_GE(r.waited, policy.deadline) << c.what;
        }
        // Doubling up to the cap; the last one may be cut short by the deadline.
        for (std::size_t i = 0; i < pauses.size(); ++i) {
            // Pause i is expected to be 2^i ms, capped at 8: 1, 2, 4, 8, 8 ms. Only the last pause
            // may be shorter, when the deadline trims it.
            const auto expected = std::min(std::chrono::milliseconds(1 << i), policy.maxBackoff);
            if (i + 1 < pauses.size())
                EXPECT_EQ(pauses[i], expected) << c.what << " pause " << i;
            else
                EXPECT_LE(pauses[i], expected) << c.what << " pause " << i;
        }
    }
}

} // namespace
} // namespace corvane::host
