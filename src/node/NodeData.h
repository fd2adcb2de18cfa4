#pragma once

#include <cstddef>
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <system_error>
#include <tuple>
#include <vector>

#include <open62541/types.h>

#include "node/AbstractNode.h"
#include "node/AbstractNodeData.h"
#include "node/ScalarLayout.h"
#include "node/ValueConversion.h"
#include "corvane/memory/MemoryBlock.h"
#include "corvane/utils/core/Uuid.h"

namespace corvane::plugins::opcUaClient {

// How each host value type meets OPC UA: the one built-in type it accepts and sends, the host
// data type of its value attribute, and the conversions. Types never cross.
template <class T>
struct ValueTraits;

template <class T, int UaIndex>
struct ArithmeticTraits {
    using Ua = T;
    static constexpr int kUaType = UaIndex;
    static const data::DataType& hostType() noexcept {
        if constexpr (std::is_floating_point_v<T>)
            return data::DataType::kFloatingPoint;
        else
            return data::DataType::kInteger;
    }
    static T fromUa(const Ua& v) noexcept { return v; }
    static Ua toUa(const T& v) noexcept { return v; }
    // Floating == on purpose: a NaN never equals, +0 equals -0.
    static bool equal(const T& a, const T& b) noexcept { return a == b; }
};

// clang-format off
template <> struct ValueTraits<std::int8_t> : ArithmeticTraits<std::int8_t, UA_TYPES_SBYTE> {};
template <> struct ValueTraits<std::uint8_t> : ArithmeticTraits<std::uint8_t, UA_TYPES_BYTE> {};
template <> struct ValueTraits<std::int16_t> : ArithmeticTraits<std::int16_t, UA_TYPES_INT16> {};
template <> struct ValueTraits<std::uint16_t> : ArithmeticTraits<std::uint16_t, UA_TYPES_UINT16> {};
template <> struct ValueTraits<std::int32_t> : ArithmeticTraits<std::int32_t, UA_TYPES_INT32> {};
template <> struct ValueTraits<std::uint32_t> : ArithmeticTraits<std::uint32_t, UA_TYPES_UINT32> {};
template <> struct ValueTraits<std::int64_t> : ArithmeticTraits<std::int64_t, UA_TYPES_INT64> {};
template <> struct ValueTraits<std::uint64_t> : ArithmeticTraits<std::uint64_t, UA_TYPES_UINT64> {};
template <> struct ValueTraits<float> : ArithmeticTraits<float, UA_TYPES_FLOAT> {};
template <> struct ValueTraits<double> : ArithmeticTraits<double, UA_TYPES_DOUBLE> {};
// clang-format on

template <>
struct ValueTraits<bool> {
    using Ua = UA_Boolean;
    static constexpr int kUaType = UA_TYPES_BOOLEAN;
    static const data::DataType& hostType() noexcept { return data::DataType::kBoolean; }
    static bool fromUa(const Ua& v) noexcept { return v; }
    static Ua toUa(const bool& v) noexcept { return v; }
    static bool equal(const bool& a, const bool& b) noexcept {
        return std::memcmp(&a, &b, sizeof(bool)) == 0;
    }
};

template <>
struct ValueTraits<std::string> {
    using Ua = UA_String;
    static constexpr int kUaType = UA_TYPES_STRING;
    static const data::DataType& hostType() noexcept { return data::DataType::kString; }
    // Bytes as they are: no re-encoding, zero bytes kept.
    static void assign(std::string& out, const Ua& v) {
        out.assign(reinterpret_cast<const char*>(v.data), v.length);
    }
    // Borrows the string's bytes; the variant copy that follows owns its own.
    static Ua toUa(const std::string& v) noexcept {
        UA_String s;
        s.length = v.size();
        s.data = reinterpret_cast<UA_Byte*>(const_cast<char*>(v.data()));
        return s;
    }
    static bool equal(const std::string& a, const std::string& b) noexcept { return a == b; }
};

template <>
struct ValueTraits<data::TimePoint> {
    using Ua = UA_DateTime;
    static constexpr int kUaType = UA_TYPES_DATETIME;
    static const data::DataType& hostType() noexcept { return data::DataType::kTimeStamp; }
    static data::TimePoint fromUa(const Ua& v) noexcept { return toTimePoint(v); }
    static Ua toUa(const data::TimePoint& v) noexcept { return toDateTime(v); }
    static bool equal(const data::TimePoint& a, const data::TimePoint& b) noexcept {
        return a == b;
    }
};

template <>
struct ValueTraits<utils::core::Uuid> {
    using Ua = UA_Guid;
    static constexpr int kUaType = UA_TYPES_GUID;
    static const data::DataType& hostType() noexcept { return data::DataType::kUuid; }
    static utils::core::Uuid fromUa(const Ua& v) noexcept { return toUuid(v); }
    static Ua toUa(const utils::core::Uuid& v) noexcept { return toGuid(v); }
    static bool equal(const utils::core::Uuid& a, const utils::core::Uuid& b) noexcept {
        return a == b;
    }
};

// A node's values of host type T and their state, in one block of host data memory that the
// connection's worker replaces whole with every notification.
//
// A scalar holder, its block state and its two snapshot buffers are one allocation, one after
// the other, so that a notification reads a few adjacent cache lines from the address the stack
// hands it. Read handles share that memory but not the holder: a listener that keeps handles
// must not keep the holder (and its event) alive, so the holder is destroyed when its last owner
// goes and the memory when its last handle goes.
template <class T>
class NodeData final : public AbstractNodeData {
    struct Private {};

public:
    using Traits = ValueTraits<T>;

    // Throws std::runtime_error when it would hold no value.
    static std::shared_ptr<NodeData> make(AbstractNode& owner, model::Attribute::Access access,
                                          std::vector<std::size_t> sizes);

    // For make only. `state` is a scalar's block, made with the holder; null for an array.
    NodeData(Private, AbstractNode& owner, model::Attribute::Access access,
             std::vector<std::size_t> sizes, std::shared_ptr<memory::BlockState> state);
    NodeData(const NodeData&) = delete;
    NodeData& operator=(const NodeData&) = delete;

    bool forEachAttribute(const model::ForEachAttributeFunction& visitor) const override;
    std::optional<data::ReadHandle> makeReadHandle(const model::Attribute& attribute,
                                                   std::size_t index) const override;
    std::optional<data::WriteHandle> makeWriteHandle(const model::Attribute& attribute,
                                                     std::shared_ptr<void> owner) override;
    const data::DataType& dataType() const override { return Traits::hostType(); }
    void realize() override;
    void setStatus(TimePoint time, UA_StatusCode status) override;
    void dataChanged(TimePoint now, const UA_DataValue& dataValue, UA_StatusCode status,
                     UA_DateTime serverTimestamp, UA_DateTime sourceTimestamp) override;
    process::Event& changedEvent() noexcept override { return changedEvent_; }

    // The write handle's callback: sends the value to the server through the owning node.
    std::error_code write(const T& value);

    std::size_t valueCount() const noexcept { return valueCount_; }
    // The block that read handles share; null for an array before realize.
    const memory::BlockState* blockState() const noexcept { return state_.get(); }
    const model::Attribute& valueAttribute() const noexcept { return *valueAttribute_; }

private:
    UA_StatusCode scalarFromVariant(const UA_Variant& variant, T& value) const;
    // An array's: exactly valueCount_ entries of the type.
    UA_StatusCode valuesFromVariant(const UA_Variant& variant,
                                    memory::WriteSentinelBase& sentinel) const;
    void keepCommittedValues(memory::WriteSentinelBase& sentinel) const;

    // The state record first, then `count` values.
    static memory::Array layoutFor(std::size_t count);
    static const std::shared_ptr<const memory::Layout>& scalarLayout();

    using Memory = ScalarMemory<NodeData, T>; // a scalar's holder and block, one allocation
    struct Retire;                            // ends a scalar holder's life in its memory

    // What a notification reads, first and together: the value's place, the block and the
    // changed event's list.
    std::uint32_t valuesOffset_ = 0;
    std::uint32_t valueCount_ = 0;
    bool scalar_;           // no sizes: a Node
    bool realized_ = false; // handles and commits only after realize
    // A scalar's from the start (it owns the holder's memory); an array's from realize.
    std::shared_ptr<memory::BlockState> state_;
    process::Event changedEvent_;

    const model::Attribute* valueAttribute_;
    AbstractNode& owner_;
};

// The value types a node can hold, one per data-type keyword.
using NodeValueTypes = std::tuple<std::int8_t, std::uint8_t, std::int16_t, std::uint16_t,
                                  std::int32_t, std::uint32_t, std::int64_t, std::uint64_t, float,
                                  double, bool, std::string, data::TimePoint, utils::core::Uuid>;

// What a notification reads of a scalar holder of any type, from the holder's address on.
template <class... T>
constexpr std::size_t notificationBytesOf(std::tuple<T...>*) noexcept {
    return std::max({ScalarMemory<NodeData<T>, T>::kNotificationBytes...});
}
inline constexpr std::size_t kNotificationBytes =
    notificationBytesOf(static_cast<NodeValueTypes*>(nullptr));

// Starts loading what a notification reads of a holder. The addresses are hints, never read:
// an array's holder is followed by unrelated memory, hence plain integers, not pointers.
inline void prefetchForNotification(const AbstractNodeData* holder) noexcept {
    const auto start = reinterpret_cast<std::uintptr_t>(holder);
    for (std::size_t offset = 0; offset < kNotificationBytes; offset += 64)
        __builtin_prefetch(reinterpret_cast<const void*>(start + offset));
}

} // namespace corvane::plugins::opcUaClient
