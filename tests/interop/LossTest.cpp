// What a lost server, an ended subscription and a lost device look like against node-opcua: the
// plug-in talks to it through a request tap that can freeze the connection and counts requests,
// and the host's reconnect schedule runs on a short period, as a user may set it.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <open62541/nodeids.h>

#include "InteropFixture.h"
#include "RequestTap.h"
#include "node/ArrayNode.h"
#include "node/ArrayNodeElement.h"
#include "corvane-host/Scheduler.h"

namespace corvane::plugins::opcUaClient::interop {
namespace {

using corvane::testing::waitUntil;
using data::Quality;
using data::TimePoint;
using data::Value;

constexpr std::uint32_t kBad = 0x80000000;
constexpr std::uint32_t kBadCommunicationError = 0x80050000;
constexpr auto kReconnectPeriod = 1s;
// The connection's subscription: a 500 ms publishing interval, a keep-alive after at most ten
// empty ones; and the stack's request time-out.
constexpr auto kKeepAlivePeriod = 5s;
constexpr auto kRequestTimeout = 5s;
// What server.js's ns=1;s=Int32Array holds from its start.
const std::vector<Value> kServedInt32Array{std::int32_t{-2147483648}, std::int32_t{0},
                                           std::int32_t{2147483647}};

std::chrono::milliseconds elapsedSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                 start);
}

std::uint32_t valueStatus(skill::Element& element) {
    return get<std::uint32_t>(element, "valueStatus");
}

// Connection "c" to the suite's server through a request tap, with the node "speed" on
// ns=1;s=Int32 and the array node "levels" on ns=1;s=Int32Array, reconnected by the host's
// schedule.
class Loss : public ServerSuite<Loss> {
public:
    static std::vector<std::string> serverArguments() {
        return {"--advertise", "opc.tcp://127.0.0.1:{port}"};
    }

protected:
    void SetUp() override {
        ServerSuite::SetUp();
        if (HasFatalFailure()) return;
        tap.emplace(server().port());
        // The client must come back to the tap, not to the address that the server advertises.
        tap->advertise(tap->endpointUrl());
        model = realizedModel(connectionConfig(tap->endpointUrl()),
                              {nodeJson("speed", "Int32", "Int32"),
                               arrayNodeJson("levels", "Int32Array", "Int32", 3)});
        events.watch(element(*model, "c"), "c");
        model->prepare();
        std::vector<std::shared_ptr<process::Task>> tasks;
        for (auto& [entry, task] : model->tasks(process::Task::kReconnect))
            tasks.push_back(std::move(task));
        reconnects.emplace(std::move(tasks), kReconnectPeriod);
    }
    void TearDown() override {
        if (tap) tap->freeze(false);
        reconnects.reset();
        model.reset();
    }

    skill::Element& speed() const { return element(*model, "c/speed"); }
    const ArrayNode& levels() const {
        return dynamic_cast<const ArrayNode&>(element(*model, "c/levels"));
    }
    // Every element that shows a value: the node and each entry of the array node.
    std::vector<skill::Element*> valueElements() const {
        std::vector<skill::Element*> all{&speed()};
        for (const auto& entry : levels().elements()) all.push_back(entry.get());
        return all;
    }
    std::vector<std::optional<Value>> levelValues() const {
        std::vector<std::optional<Value>> values;
        for (const auto& entry : levels().elements()) values.push_back(valueOf(*entry));
        return values;
    }
    // Every element Good with what the server started with.
    bool waitForServedValues() const {
        const std::vector<std::optional<Value>> served(kServedInt32Array.begin(),
                                                       kServedInt32Array.end());
        return waitUntil(
            [&] {
                for (auto* e : valueElements())
                    if (valueStatus(*e) != 0) return false;
                return valueOf(speed()) == Value(kServedInt32) && levelValues() == served;
            },
            kDeadline);
    }

    std::optional<corvane::testing::RequestTap> tap;
    corvane::testing::EventLog events;
    std::unique_ptr<host::Model> model;
    std::optional<host::Scheduler> reconnects; // last: stops before the model goes
};

// A server that hangs with its connection open, or a network that drops every packet: within
// the subscription's keep-alive period plus a request time-out (10 s) every value is Bad from
// the time of the loss, and once the server answers again the next scheduled reconnect brings
// the values back.
TEST_F(Loss, FrozenServerIsALossWithinFifteenSecondsAndTheScheduleRecoversAfterTheThaw) {
    ASSERT_TRUE(waitForServedValues()) << server().log();

    tap->freeze(true);
    const auto frozen = std::chrono::steady_clock::now();
    ASSERT_TRUE(events.waitForCount("c:disconnected", 1, 20s));
    const auto took = elapsedSince(frozen);
    EXPECT_LE(took, 15s) << took.count() << " ms";
    EXPECT_EQ(connectionStatus(*model), "BadTimeout");
    const TimePoint lossTime = events.times().back();
    for (auto* e : valueElements()) {
        EXPECT_EQ(valueStatus(*e), kBad);
        EXPECT_EQ(get<Quality>(*e, "quality"), Quality::kBad);
        EXPECT_EQ(corvane::testing::readHandle(*e, "valueStatus")->commitTime(), lossTime);
    }
    EXPECT_EQ(valueOf(speed()), Value(kServedInt32)) << "the last value stays";

    tap->freeze(false);
    const auto thawed = std::chrono::steady_clock::now();
    ASSERT_TRUE(events.waitForCount("c:connected", 2, kReconnectPeriod + kDeadline));
    EXPECT_TRUE(waitForServedValues());
    const auto back = elapsedSince(thawed);
    EXPECT_LE(back, kReconnectPeriod + kDeadline) << back.count() << " ms";
}

// A server that deletes the client's subscription while the session stays answers every Publish
// with BadNoSubscription and sends nothing for the items any more: the values go Bad within a
// keep-alive period plus a time-out, the client does not go on asking meanwhile, and the
// schedule makes the subscription anew.
TEST_F(Loss, SubscriptionThatTheServerEndsIsALossWithoutAPublishLoop) {
    constexpr auto kPublish = UA_NS0ID_PUBLISHREQUEST_ENCODING_DEFAULTBINARY;
    ASSERT_TRUE(waitForServedValues()) << server().log();

    const std::size_t publishesBefore = tap->requests(kPublish);
    ASSERT_EQ(server().endSubscriptions(), 1u);
    const bool lost = events.waitForCount("c:disconnected", 1, kKeepAlivePeriod + kRequestTimeout);
    const std::size_t publishesUntilLoss = tap->requests(kPublish) - publishesBefore;
    ASSERT_TRUE(lost) << "speed " << get<std::string>(speed(), "valueStatusMessage") << ", "
                      << publishesUntilLoss << " Publish requests meanwhile";
    // The connection keeps at most ten Publish requests at the server; a loop sends thousands.
    EXPECT_LT(publishesUntilLoss, 30u);
    EXPECT_EQ(connectionStatus(*model), "BadNoSubscription");
    for (auto* e : valueElements()) EXPECT_EQ(valueStatus(*e), kBad);

    ASSERT_TRUE(events.waitForCount("c:connected", 2, kReconnectPeriod + kDeadline));
    EXPECT_TRUE(waitForServedValues());
}

// A gateway whose device stopped answering keeps the session and reports the device's variable
// as BadCommunicationError without a value: the nodes show that status over their last values
// (not a type mismatch, which would send the user to the model), and Good again once the device
// is back. The connection itself stays Good throughout.
TEST_F(Loss, DeviceDownShowsTheServersStatusOverTheLastValue) {
    ASSERT_TRUE(waitForServedValues()) << server().log();

    server().deviceDown("Int32");
    server().deviceDown("Int32Array");
    const bool down = waitUntil(
        [&] {
            for (auto* e : valueElements())
                if (valueStatus(*e) != kBadCommunicationError) return false;
            return true;
        },
        kDeadline);
    EXPECT_TRUE(down) << "speed " << get<std::string>(speed(), "valueStatusMessage");
    for (auto* e : valueElements()) {
        EXPECT_EQ(get<std::string>(*e, "valueStatusMessage"), "BadCommunicationError");
        EXPECT_EQ(get<Quality>(*e, "quality"), Quality::kBad);
    }
    EXPECT_EQ(valueOf(speed()), Value(kServedInt32));
    EXPECT_EQ(levelValues(), std::vector<std::optional<Value>>(kServedInt32Array.begin(),
                                                               kServedInt32Array.end()));
    EXPECT_EQ(connectionStatus(*model), "Good");

    server().deviceUp("Int32");
    server().deviceUp("Int32Array");
    EXPECT_TRUE(waitForServedValues());
    EXPECT_EQ(events.entries(), std::vector<std::string>{"c:connected"});
}

} // namespace
} // namespace corvane::plugins::opcUaClient::interop
