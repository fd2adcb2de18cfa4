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
    // Where a notification's time of arrival comes from; a test gives one that it advances.
    using Clock = TimePoint (*)() noexcept;

    explicit MonitoredItems(Clock clock = &data::now) noexcept : clock_(clock) {}
    MonitoredItems(const MonitoredItems&) = delete;
    MonitoredItems& operator=(const MonitoredItems&) = delete;

    // One slot per holder, in that order, for a new subscription that has not ended. Throws
    // std::logic_error while a slot of the old table can still be reached: inside a turn, or
    // after itemContext lent a slot to a client that clear has not been told is gone.
    void reset(std::vector<std::shared_ptr<AbstractNodeData>> holders);
    // The client that held the items' contexts is gone: no slot can be reached any more.
    void clear() noexcept;

    // Around each turn of the stack's event loop, which delivers the notifications that arrived:
    // they share clock readings. A notification delivered anywhere else, inside a synchronous
    // call that may have waited a whole round trip, reads the clock itself.
    void beginDelivery() noexcept {
        delivering_ = true;
        usesPerReading_ = readingUses_ = kClockReuse;
    }
    void endDelivery() noexcept {
        delivering_ = false;
        usesPerReading_ = readingUses_ = 1;
    }
    // The session was lost and every holder marked so: no notification may overwrite that,
    // whatever a synchronous call of the teardown still processes.
    void close() noexcept { closed_ = true; }

    // Good while the subscription lives; else why the server ended it or no longer answers.
    // Ending closes the table.
    UA_StatusCode ended() const noexcept { return ended_; }

    void* itemContext(std::size_t index) noexcept {
        lent_ = true;
        return &slots_[index];
    }
    void* subscriptionContext() noexcept { return this; }
    static UA_Client_DataChangeNotificationCallback callback() noexcept;
    static UA_Client_StatusChangeNotificationCallback statusChangeCallback() noexcept;
    static UA_Client_DeleteSubscriptionCallback deleteCallback() noexcept;
    // For the client's configuration: the stack calls it when a subscription has had no answer
    // for its publishing interval times its keep-alive count plus the request time-out.
    static void onInactivity(UA_Client* client, UA_UInt32 subscriptionId, void* table) noexcept;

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
    static void onStatusChange(UA_Client*, UA_UInt32, void* table,
                               UA_StatusChangeNotification* notification) noexcept;
    static void onDelete(UA_Client*, UA_UInt32, void* table) noexcept;
    void end(UA_StatusCode status) noexcept;

    std::vector<Slot> slots_; // never resized while slots are contexts
    // How far ahead a notification loads a holder: far enough for memory to answer while the
    // stack decodes and delivers the notifications in between.
    static constexpr std::size_t kAhead = 6;

    Slot* last_ = nullptr; // the slot notified last
    // The last kAhead slots notified, a ring: each learns its `ahead` from the kAhead-th
    // notification after it.
    std::array<Slot*, kAhead> awaitingAhead_{};
    std::size_t awaitingAt_ = 0; // the oldest of them
    Clock clock_;
    TimePoint arrival_{};              // the clock's last reading
    std::uint32_t readingUses_ = 1;    // notifications that took `arrival_` so far
    std::uint32_t usesPerReading_ = 1; // kClockReuse within a turn, else 1
    bool delivering_ = false;          // inside a turn: the table must not be rebuilt
    bool lent_ = false;                // a client holds slots as item contexts
    bool closed_ = false;
    UA_StatusCode ended_ = UA_STATUSCODE_GOOD;
};

} // namespace corvane::plugins::opcUaClient
