#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include <open62541/client_subscriptions.h>

#include "node/AbstractNodeData.h"

namespace corvane::plugins::opcUaClient {

// The value holders that one subscription's items deliver into, a slot each. A slot is its
// item's context and keeps the holder alive while the item can deliver; the table is the
// subscription's context.
//
// A server sends a subscription's notifications in much the same order every cycle, and with
// many items each holder is far out of cache when its turn comes. So every slot learns which
// slot followed it last time, and which holder came kAhead later, and a notification starts
// loading those while its own is converted. A wrong guess costs a useless prefetch, nothing
// more: every pointer followed is into this table or to a holder that it keeps alive.
class MonitoredItems {
public:
    MonitoredItems() = default;
    MonitoredItems(const MonitoredItems&) = delete;
    MonitoredItems& operator=(const MonitoredItems&) = delete;

    // One slot per holder, in that order; the old slots must no longer be anybody's context.
    void reset(std::vector<std::shared_ptr<AbstractNodeData>> holders);
    void clear() noexcept { reset({}); }

    // Before each turn of the stack's event loop, which delivers the notifications that arrived.
    void beginDelivery() noexcept { sinceClock_ = kClockReuse; }

    void* itemContext(std::size_t index) noexcept { return &slots_[index]; }
    void* subscriptionContext() noexcept { return this; }
    static UA_Client_DataChangeNotificationCallback callback() noexcept;

private:
    // Notifications that take one reading of the system clock as their time of arrival. A
    // reading costs as much as the rest of a notification's path on some machines (a virtual
    // machine's clock), and a server's notifications come in bursts, a publish response at a
    // time, handed over one right after the other; a reading is never older than this many
    // notifications of one turn of the event loop.
    static constexpr std::uint32_t kClockReuse = 64;

    struct Slot {
        std::shared_ptr<AbstractNodeData> holder;
        Slot* next = nullptr;                    // notified right after this one, last time
        const AbstractNodeData* ahead = nullptr; // notified kAhead after this one, last time
    };

    static void onDataChange(UA_Client* client, UA_UInt32, void* table, UA_UInt32, void* slot,
                             UA_DataValue* value) noexcept;

    std::vector<Slot> slots_; // never resized while slots are contexts
    // How far ahead a notification loads a holder: far enough for memory to answer while the
    // stack decodes and delivers the notifications in between.
    static constexpr std::size_t kAhead = 6;

    Slot* last_ = nullptr;                   // the slot notified last
    std::array<Slot*, kAhead> recent_{};     // the last kAhead slots notified, a ring
    std::size_t recentAt_ = 0;               // the oldest of them
    TimePoint arrival_{};                    // the last reading of the clock
    std::uint32_t sinceClock_ = kClockReuse; // notifications since that reading
};

} // namespace corvane::plugins::opcUaClient
