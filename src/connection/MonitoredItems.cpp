#include "connection/MonitoredItems.h"

#include <cstddef>

#include "node/AbstractNode.h"

namespace corvane::plugins::opcUaClient {

void MonitoredItems::reset(std::vector<std::shared_ptr<AbstractNodeData>> holders) {
    last_ = nullptr;
    recent_ = {};
    recentAt_ = 0;
    sinceClock_ = kClockReuse;
    slots_.clear();
    slots_.reserve(holders.size());
    for (auto& holder : holders) slots_.push_back(Slot{std::move(holder)});
}

UA_Client_DataChangeNotificationCallback MonitoredItems::callback() noexcept {
    return &MonitoredItems::onDataChange;
}

void MonitoredItems::onDataChange(UA_Client* client, UA_UInt32, void* table, UA_UInt32,
                                  void* slotContext, UA_DataValue* value) noexcept {
    auto& items = *static_cast<MonitoredItems*>(table);
    auto& slot = *static_cast<Slot*>(slotContext);
    // This holder's lines were asked for kAhead notifications ago, when it was `ahead`; out of
    // the learned order, they are asked for now, all at once.
    if (items.last_ == nullptr || items.last_->next != &slot)
        prefetchForNotification(slot.holder.get());
    if (slot.ahead != nullptr) prefetchForNotification(slot.ahead);
    if (slot.next != nullptr) __builtin_prefetch(slot.next);
    Slot*& oldest = items.recent_[items.recentAt_];
    if (oldest != nullptr) oldest->ahead = slot.holder.get();
    oldest = &slot;
    items.recentAt_ = items.recentAt_ + 1 == kAhead ? 0 : items.recentAt_ + 1;
    if (items.last_ != nullptr) items.last_->next = &slot;
    items.last_ = &slot;
    if (items.sinceClock_ >= kClockReuse) {
        items.arrival_ = data::now();
        items.sinceClock_ = 0;
    }
    ++items.sinceClock_;
    deliverDataChange(client, *slot.holder, *value, items.arrival_);
}

} // namespace corvane::plugins::opcUaClient
