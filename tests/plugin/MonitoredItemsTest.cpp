#include "connection/MonitoredItems.h"

#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "base/Definitions.h"
#include "node/NodeData.h"

namespace corvane::plugins::opcUaClient {
namespace {

using data::TimePoint;

class NullNode final : public AbstractNode {
public:
    std::error_code write(OwnedVariant) override { return {}; }
};

// Feeds the table the way the stack does: the callback with the table and the item's context.
void deliver(MonitoredItems& items, std::size_t item, double value) {
    UA_DataValue dv;
    UA_DataValue_init(&dv);
    UA_Variant_setScalar(&dv.value, &value, &UA_TYPES[UA_TYPES_DOUBLE]);
    dv.hasValue = true;
    MonitoredItems::callback()(nullptr, 1, items.subscriptionContext(),
                               static_cast<UA_UInt32>(item + 1), items.itemContext(item), &dv);
}

template <class V>
V read(const NodeData<double>& holder, const model::Attribute& attribute) {
    V out{};
    EXPECT_TRUE(holder.makeReadHandle(attribute, 0)->read(out));
    return out;
}

std::vector<std::shared_ptr<NodeData<double>>> makeHolders(AbstractNode& node, std::size_t count) {
    std::vector<std::shared_ptr<NodeData<double>>> holders;
    for (std::size_t i = 0; i < count; ++i) {
        holders.push_back(NodeData<double>::make(node, model::Attribute::Access::kReadOnly, {}));
        holders.back()->realize();
    }
    return holders;
}

// A clock that moves one tick at each reading, so that every reading shows in the time stamps.
std::int64_t clockReadings = 0;
TimePoint tickingClock() noexcept { return TimePoint(data::Ticks(++clockReadings)); }

// A connection's item table with double holders that the test keeps too.
struct Table {
    NullNode node;
    std::vector<std::shared_ptr<NodeData<double>>> holders;
    MonitoredItems items;

    explicit Table(std::size_t count, MonitoredItems::Clock clock = &data::now)
        : holders(makeHolders(node, count)), items(clock) {
        items.reset({holders.begin(), holders.end()});
    }
    void notify(std::size_t item, double value) { deliver(items, item, value); }
    template <class V>
    V read(std::size_t item, const model::Attribute& attribute) const {
        return opcUaClient::read<V>(*holders[item], attribute);
    }
    double value(std::size_t item) const {
        return read<double>(item, holders[item]->valueAttribute());
    }
};

// Each slot learns what followed it last time; whatever the order, and after the table is made
// anew with fewer items, every notification lands in its own holder and nowhere else.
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
        table.items.endDelivery();
        for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(table.value(i), expected[i]);
    }

    // The next session has fewer items: the old slots must not be written through any more.
    std::vector<std::shared_ptr<AbstractNodeData>> fewer(table.holders.begin() + 4,
                                                         table.holders.end());
    table.items.clear();
    table.items.reset(std::move(fewer));
    table.items.beginDelivery();
    for (std::size_t slot = 0; slot < 6; ++slot) table.notify(slot, 100.0 + slot);
    table.items.endDelivery();
    for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(table.value(i), expected[i]);
    for (std::size_t i = 4; i < 10; ++i) EXPECT_EQ(table.value(i), 100.0 + (i - 4));
    table.items.clear();
}

// The table alone keeps the holders alive while their items can deliver. A new subscription
// with more items gets a larger table, elsewhere, and the old slots are freed: a pointer learned
// in the old table and followed now would read freed memory (AddressSanitizer). Each
// notification still lands in its own holder.
TEST(MonitoredItems, KeepsItsHoldersAliveAndTakesALargerSetAnew) {
    NullNode node;
    MonitoredItems items;
    std::vector<std::weak_ptr<NodeData<double>>> first;
    {
        auto holders = makeHolders(node, 3);
        first.assign(holders.begin(), holders.end());
        items.reset({holders.begin(), holders.end()});
    }
    items.beginDelivery();
    for (std::size_t i = 0; i < 3; ++i) deliver(items, i, 1.0 + static_cast<double>(i));
    items.endDelivery();
    for (std::size_t i = 0; i < 3; ++i) {
        const auto holder = first[i].lock();
        ASSERT_NE(holder, nullptr) << i;
        EXPECT_EQ(read<double>(*holder, holder->valueAttribute()), 1.0 + static_cast<double>(i));
    }

    const auto second = makeHolders(node, 40);
    items.clear();
    items.reset({second.begin(), second.end()});
    for (const auto& old : first) EXPECT_TRUE(old.expired());
    items.beginDelivery();
    for (std::size_t i = 0; i < second.size(); ++i)
        deliver(items, i, 100.0 + static_cast<double>(i));
    items.endDelivery();
    for (std::size_t i = 0; i < second.size(); ++i)
        EXPECT_EQ(read<double>(*second[i], second[i]->valueAttribute()),
                  100.0 + static_cast<double>(i));
    items.clear();
}

// The notifications of one turn of the event loop share a reading of the clock, 64 at most;
// the next turn reads it anew.
TEST(MonitoredItems, NotificationsOfOneTurnShareAReadingOfTheClock) {
    clockReadings = 0;
    Table table(70, &tickingClock);
    table.items.beginDelivery();
    for (std::size_t i = 0; i < 70; ++i) table.notify(i, 1.0);
    for (std::size_t i = 0; i < 70; ++i)
        EXPECT_EQ(
            table.read<TimePoint>(i, model::Attribute::kUpdateTime).time_since_epoch().count(),
            i < 64 ? 1 : 2)
            << i;
    table.items.endDelivery();

    table.items.beginDelivery();
    table.notify(0, 2.0);
    table.items.endDelivery();
    EXPECT_EQ(table.read<TimePoint>(0, model::Attribute::kUpdateTime).time_since_epoch().count(),
              3);
    table.items.clear();
}

// Notifications that a synchronous call delivers (a write, an item creation, the teardown's
// delete) come after the turn, up to a whole round trip later: each reads the clock itself.
TEST(MonitoredItems, NotificationsOutsideATurnReadTheClockThemselves) {
    clockReadings = 0;
    Table table(3, &tickingClock);
    table.items.beginDelivery();
    table.notify(0, 1.0);
    table.items.endDelivery();
    for (std::size_t i = 0; i < 3; ++i) table.notify(i, 2.0);
    for (std::size_t i = 0; i < 3; ++i)
        EXPECT_EQ(
            table.read<TimePoint>(i, model::Attribute::kUpdateTime).time_since_epoch().count(),
            static_cast<std::int64_t>(i) + 2)
            << i;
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

    table.items.clear();
    table.items.reset({table.holders.begin(), table.holders.end()});
    table.notify(1, 3.0);
    EXPECT_EQ(table.value(1), 3.0);
    table.items.clear();
}

// A table rebuilt while the stack still holds its slots as item contexts would have the next
// notification write through a freed slot; the rebuild is refused and the old table stays whole.
TEST(MonitoredItems, RebuildingWhileItemsCanDeliverIsRefused) {
    struct Case {
        const char* when;
        bool lent;       // a notification came through a slot handed to the client
        bool clientGone; // the client went, and the table was told
        bool inTurn;
        bool refused;
    };
    const Case cases[] = {
        {"the client still has its items", true, false, false, true},
        {"inside a turn of the event loop", false, false, true, true},
        {"after the client went", true, true, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.when);
        Table table(2);
        if (c.lent) table.notify(0, 1.0);
        if (c.clientGone) table.items.clear();
        if (c.inTurn) table.items.beginDelivery();
        const auto more = makeHolders(table.node, 8);
        if (c.refused) {
            EXPECT_THROW(table.items.reset({more.begin(), more.end()}), std::logic_error);
            table.notify(1, 2.0);
            EXPECT_EQ(table.value(1), 2.0);
        } else {
            EXPECT_NO_THROW(table.items.reset({more.begin(), more.end()}));
        }
        if (c.inTurn) table.items.endDelivery();
        table.items.clear();
    }
}

} // namespace
} // namespace corvane::plugins::opcUaClient
