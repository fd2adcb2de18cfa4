#include "connection/MonitoredItems.h"

#include <cstddef>
#include <stdexcept>

#include "node/AbstractNode.h"
#include "node/NodeData.h"

namespace corvane::plugins::opcUaClient {

void MonitoredItems::reset(std::vector<std::shared_ptr<AbstractNodeData>> holders) {
    // A turn, or a client that still has items, may deliver into any slot: a new table would
    // leave the stack's contexts dangling into freed slots.
    if (delivering_ || lent_)
        throw std::logic_error("the item table was rebuilt while its items could deliver");
    // The learned pointers point into the old slots, which go now.
    last_ = nullptr;
    awaitingAhead_ = {};
    awaitingAt_ = 0;
    endDelivery();
    closed_ = false;
    ended_ = UA_STATUSCODE_GOOD;
    slots_.clear();
    slots_.reserve(holders.size());
    for (auto& holder : holders) slots_.push_back(Slot{std::move(holder)});
}

void MonitoredItems::clear() noexcept {
    lent_ = false;
    delivering_ = false;
    reset({});
}

UA_Client_DataChangeNotificationCallback MonitoredItems::callback() noexcept {
    return &MonitoredItems::onDataChange;
}

void MonitoredItems::onDataChange(UA_Client* client, UA_UInt32, void* table, UA_UInt32,
                                  void* slotContext, UA_DataValue* value) noexcept {
    auto& items = *static_cast<MonitoredItems*>(table);
    if (items.closed_) return;
    auto& slot = *static_cast<Slot*>(slotContext);
    // This holder's lines were asked for kAhead notifications ago, when it was `ahead`; out of
    // the learned order, they are asked for now, all at once.
    if (items.last_ == nullptr || items.last_->next != &slot)
        prefetchForNotification(slot.holder.get());
    if (slot.ahead != nullptr) prefetchForNotification(slot.ahead);
    if (slot.next != nullptr) __builtin_prefetch(slot.next);
    Slot*& oldest = items.awaitingAhead_[items.awaitingAt_];
    if (oldest != nullptr) oldest->ahead = slot.holder.get();
    oldest = &slot;
    items.awaitingAt_ = items.awaitingAt_ + 1 == kAhead ? 0 : items.awaitingAt_ + 1;
    if (items.last_ != nullptr) items.last_->next = &slot;
    items.last_ = &slot;
    if (items.readingUses_ >= items.usesPerReading_) {
        items.arrival_ = items.clock_();
        items.readingUses_ = 0;
    }
    ++items.readingUses_;
    deliverDataChange(client, *slot.holder, *value, items.arrival_);
}

UA_Client_StatusChangeNotificationCallback MonitoredItems::statusChangeCallback() noexcept {
    return &MonitoredItems::onStatusChange;
}

UA_Client_DeleteSubscriptionCallback MonitoredItems::deleteCallback() noexcept {
    return &MonitoredItems::onDelete;
}

void MonitoredItems::onStatusChange(UA_Client*, UA_UInt32, void* table,
                                    UA_StatusChangeNotification* notification) noexcept {
    // The server tells of a subscription that is no longer this session's: its lifetime ran out
    // (BadTimeout) or it was transferred to another session (GoodSubscriptionTransferred). The
    // stack keeps publishing for it, and nothing arrives any more.
    if (notification != nullptr && notification->status != UA_STATUSCODE_GOOD)
        static_cast<MonitoredItems*>(table)->end(notification->status);
}

void MonitoredItems::onDelete(UA_Client*, UA_UInt32, void* table) noexcept {
    // Also called for the deletion at teardown, when the table is closed already; otherwise the
    // server answered a Publish with BadNoSubscription: it deleted the subscription itself.
    static_cast<MonitoredItems*>(table)->end(UA_STATUSCODE_BADNOSUBSCRIPTION);
}

void MonitoredItems::onInactivity(UA_Client*, UA_UInt32, void* table) noexcept {
    // The server keeps its connection open but answers nothing, not even a keep-alive: the
    // values can no longer be vouched for.
    if (table != nullptr) static_cast<MonitoredItems*>(table)->end(UA_STATUSCODE_BADTIMEOUT);
}

void MonitoredItems::end(UA_StatusCode status) noexcept {
    closed_ = true;
    if (ended_ != UA_STATUSCODE_GOOD) return;
    // Whatever the server said, the subscription is gone for this session, and the worker ends
    // a session on a Bad code.
    ended_ = UA_StatusCode_isBad(status) ? status : UA_STATUSCODE_BADNOSUBSCRIPTION;
}

} // namespace corvane::plugins::opcUaClient
