#include "connection/MonitoredItems.h"

#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "base/Definitions.h"
#include "WaitUntil.h"
#include "node/NodeData.h"

namespace corvane::plugins::opcUaClient {
namespace {

using data::TimePoint;
using namespace std::chrono_literals;

class NullNode final : public AbstractNode {
public:
    std::error_code write(OwnedVariant) override { return {}; }
};

// A connection's item table with double holders, fed the way the stack feeds it: the callback
// with the table and a slot as contexts.
struct Table {
    NullNode node;
    std::vector<std::shared_ptr<NodeData<double>>> holders;
    MonitoredItems items;

    explicit Table(std::size_t count) {
        for (std::size_t i = 0; i < count; ++i) {
            holders.push_back(
                NodeData<double>::make(node, model::Attribute::Access::kReadOnly, {}));
            holders.back()->realize();
        }
        items.reset({holders.begin(), holders.end()});
    }
    void notify(std::size_t item, double value) {
        UA_DataValue dv;
        UA_DataValue_init(&dv);
        UA_Variant_setScalar(&dv.value, &value, &UA_TYPES[UA_TYPES_DOUBLE]);
        dv.hasValue = true;
        MonitoredItems::callback()(nullptr, 1, items.subscriptionContext(),
                                   static_cast<UA_UInt32>(item + 1), items.itemContext(item), &dv);
    }
    template <class V>
    V read(std::size_t item, const model::Attribute& attribute) const {
        V out{};
        EXPECT_TRUE(holders[item]->makeReadHandle(attribute, 0)->read(out));
        return out;
    }
    double value(std::size_t item) const {
        return read<double>(item, holders[item]->valueAttribute());
    }
};

// Each slot learns what followed it last time; whatever the order, and after the table is made
// anew (the old slots gone), every notification lands in its own holder and nowhere else.
TEST(MonitoredItems, EveryNotificationReachesItsHolderWhateverTheOrder) {
    Table table(10);
    const std::vector<std::vector<std::size_t>> orders = {{0, 1, 2, 3, 4, 5, 6, 7, 8, 9},
                                                          {0, 1, 2, 3, 4, 5, 6, 7, 8, 9},
                                                          {9, 8, 7, 6, 5, 4, 3, 2, 1, 0},
                                                          {3, 3, 7, 0, 9, 1},
                                                          {5},
                                                          {2, 8, 4, 6, 0}};
    std::vector<double> expected(10, 0.0);
    double next = 1;
    for (const auto& order : orders) {
        table.items.beginDelivery();
        for (std::size_t item : order) {
            expected[item] = next;
            table.notify(item, next++);
        }
        for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(table.value(i), expected[i]);
    }

    // The next session has fewer items: the old slots must not be written through any more.
    std::vector<std::shared_ptr<AbstractNodeData>> fewer(table.holders.begin() + 4,
                                                         table.holders.end());
    table.items.reset(std::move(fewer));
    table.items.beginDelivery();
    for (std::size_t slot = 0; slot < 6; ++slot) table.notify(slot, 100.0 + slot);
    for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(table.value(i), expected[i]);
    for (std::size_t i = 4; i < 10; ++i) EXPECT_EQ(table.value(i), 100.0 + (i - 4));
    table.items.clear();
}

// The notifications of one turn of the event loop share a reading of the clock, 64 at most;
// the next turn reads it anew. Every reading is the system clock's at its time.
TEST(MonitoredItems, NotificationsOfOneTurnShareAReadingOfTheClock) {
    Table table(70);
    const TimePoint before = data::now();
    table.items.beginDelivery();
    for (std::size_t i = 0; i < 70; ++i) table.notify(i, 1.0);
    const TimePoint first = table.read<TimePoint>(0, model::Attribute::kUpdateTime);
    EXPECT_GE(first, before);
    for (std::size_t i = 1; i < 64; ++i)
        EXPECT_EQ(table.read<TimePoint>(i, model::Attribute::kUpdateTime), first) << i;
    const TimePoint second = table.read<TimePoint>(64, model::Attribute::kUpdateTime);
    EXPECT_GE(second, first);
    EXPECT_LE(second, data::now());

    const TimePoint between = data::now();
    table.items.beginDelivery();
    table.notify(0, 2.0);
    EXPECT_GE(table.read<TimePoint>(0, model::Attribute::kUpdateTime), between);
    table.items.clear();
}

// Notifications that a synchronous call delivers (a write, an item creation, the teardown's
// delete) come after the turn, up to a whole round trip later: each reads the clock itself.
TEST(MonitoredItems, NotificationsOutsideATurnReadTheClockThemselves) {
    Table table(3);
    table.items.beginDelivery();
    table.notify(0, 1.0);
    table.items.endDelivery();
    const TimePoint turn = table.read<TimePoint>(0, model::Attribute::kUpdateTime);
    for (std::size_t i = 1; i < 3; ++i) {
        ASSERT_TRUE(corvane::testing::waitUntil([&] { return data::now() > turn; }, 1s));
        const TimePoint before = data::now();
        table.notify(i, 1.0);
        EXPECT_GE(table.read<TimePoint>(i, model::Attribute::kUpdateTime), before) << i;
    }
    table.items.clear();
}

// After the loss marked every holder Bad, a notification that the teardown's synchronous calls
// still process must not make one Good again; a new table delivers again.
TEST(MonitoredItems, NothingIsDeliveredOnceClosed) {
    Table table(2);
    table.notify(0, 1.0);
    table.items.close();
    table.holders[0]->setStatus(data::now(), UA_STATUSCODE_BAD);
    table.notify(0, 2.0);
    table.notify(1, 2.0);
    EXPECT_EQ(table.read<std::uint32_t>(0, kValueStatus), UA_STATUSCODE_BAD);
    EXPECT_EQ(table.value(0), 1.0);
    EXPECT_EQ(table.value(1), 0.0);

    table.items.reset({table.holders.begin(), table.holders.end()});
    table.notify(1, 3.0);
    EXPECT_EQ(table.value(1), 3.0);
    table.items.clear();
}

} // namespace
} // namespace corvane::plugins::opcUaClient
