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

} // namespace corvane::plugins::opcUaClient
