#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

#include "corvane/data/DataType.h"
#include "corvane/process/Event.h"
#include "corvane/process/Task.h"
#include "corvane/utils/core/Uuid.h"

namespace corvane::model {

// A static definition of something an element publishes. Definitions are compared as a whole:
// the value of an integer attribute is not the value of a string attribute.
struct Attribute {
    enum class Access : std::uint32_t {
        kReadOnly = 0,
        kWriteOnly = 1,
        kReadWrite = 2,
    };
    // The part an attribute plays, by which the host files it; the numbers are the host's.
    enum Kind : std::uint32_t {
        kElementState = 0,  // how the element itself is doing (a connection's status)
        kValueState = 1,    // what comes with each value (its status, the server's time)
        kConfiguration = 3, // what the model configured (a node id, a sampling interval)
    };

    utils::core::Uuid uuid;
    std::string_view name;
    Access access = Access::kReadOnly;
    const data::DataType* dataType = &data::DataType::kInteger;
    std::uint32_t kind = 0;

    // A copy of this role with the given access and data type.
    Attribute with(Access a, const data::DataType& type) const {
        Attribute copy = *this;
        copy.access = a;
        copy.dataType = &type;
        return copy;
    }

    friend bool operator==(const Attribute& a, const Attribute& b) {
        return a.uuid == b.uuid && a.name == b.name && a.access == b.access &&
               *a.dataType == *b.dataType && a.kind == b.kind;
    }

    static const Attribute kValue; // a role: copied with the access and type of each value
    static const Attribute kQuality;
    static const Attribute kUpdateTime;
    static const Attribute kChangeTime;
    static const Attribute kSourceTime;
    static const Attribute kDeviceState;
    static constexpr std::string_view kDataType = "dataType";
};

// Visitors return true to stop the walk.
using ForEachAttributeFunction = std::function<bool(const Attribute&)>;
using ForEachEventFunction =
    std::function<bool(const process::Event::Role&, std::shared_ptr<process::Event>)>;
using ForEachTaskFunction =
    std::function<bool(const process::Task::Role&, std::shared_ptr<process::Task>)>;

} // namespace corvane::model
