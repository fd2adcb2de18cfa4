#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

#include <open62541/types.h>

#include "corvane/data/DataType.h"
#include "corvane/data/ReadHandle.h"
#include "corvane/data/Value.h"
#include "corvane/data/WriteHandle.h"
#include "corvane/model/Attribute.h"
#include "corvane/process/Event.h"

namespace corvane::plugins::opcUaClient {

using TimePoint = data::TimePoint;

// A node's value holder: its values and their state in one block of host data memory.
class AbstractNodeData {
public:
    // How much memory, from a holder's start, a notification reads: a scalar holder is followed
    // by its block's buffers and state.
    static constexpr std::size_t kNotificationBytes = 320;

    virtual ~AbstractNodeData() = default;

    virtual bool forEachAttribute(const model::ForEachAttributeFunction& visitor) const = 0;
    virtual std::optional<data::ReadHandle> makeReadHandle(const model::Attribute& attribute,
                                                           std::size_t index) const = 0;
    // `owner` owns the node; only its ownership is used.
    virtual std::optional<data::WriteHandle> makeWriteHandle(const model::Attribute& attribute,
                                                             std::shared_ptr<void> owner) = 0;
    virtual const data::DataType& dataType() const = 0;
    virtual void realize() = 0;
    // Worker thread only.
    virtual void setStatus(TimePoint time, UA_StatusCode status) = 0;
    virtual void dataChanged(TimePoint now, const UA_DataValue& dataValue, UA_StatusCode status,
                             UA_DateTime serverTimestamp, UA_DateTime sourceTimestamp) = 0;

    // Raised by dataChanged when a value or the quality changed.
    virtual process::Event& changedEvent() noexcept = 0;
};

// Starts loading what a notification reads of a holder; the address is only a hint, never read.
inline void prefetchForNotification(const AbstractNodeData* holder) noexcept {
    const auto* start = reinterpret_cast<const std::byte*>(holder);
    for (std::size_t line = 0; line < AbstractNodeData::kNotificationBytes; line += 64)
        __builtin_prefetch(start + line);
}

} // namespace corvane::plugins::opcUaClient
