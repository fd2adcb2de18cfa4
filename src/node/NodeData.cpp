#include "node/NodeData.h"

#include <array>
#include <cstddef>
#include <stdexcept>
#include <utility>

#include "base/Definitions.h"
#include "base/ErrorCategory.h"
#include "node/NodeDataFactory.h"
#include "corvane/memory/MemoryResource.h"

namespace corvane::plugins::opcUaClient {

namespace {

using Access = model::Attribute::Access;

template <class T>
memory::ElementOps valueOps() {
    if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, data::TimePoint> ||
                  std::is_same_v<T, utils::core::Uuid>)
        return memory::ElementOps::of<T>();
    else
        return {}; // plain bytes
}

// A value of the holder's type from the stack's; a string copies the bytes into its own.
template <class T>
void takeValue(T& out, const typename ValueTraits<T>::Ua& v) {
    if constexpr (std::is_same_v<T, std::string>)
        ValueTraits<T>::assign(out, v);
    else
        out = ValueTraits<T>::fromUa(v);
}

} // namespace

template <class T>
NodeData<T>::NodeData(Private, AbstractNode& owner, Access access, std::vector<std::size_t> sizes,
                      std::shared_ptr<memory::BlockState> state)
    : valuesOffset_(static_cast<std::uint32_t>(scalarLayout()->regions()[1].offset)),
      scalar_(sizes.empty()), state_(std::move(state)),
      changedEvent_(utils::core::Flags<io::Direction>(io::Direction::kRead)),
      valueAttribute_(&opcUaClient::valueAttribute(Traits::hostType(), access)), owner_(owner) {
    std::size_t count = scalar_ ? 1 : 0;
    for (auto s : sizes) count += s;
    if (count == 0) throw std::runtime_error("number of node data values cannot be 0");
    if (count > UINT32_MAX) throw std::runtime_error("too many node data values");
    valueCount_ = static_cast<std::uint32_t>(count);
}

template <class T>
struct NodeData<T>::Retire {
    void operator()(NodeData* holder) const noexcept {
        // The holder's reference to its block owns the memory that the holder lives in.
        const std::shared_ptr<memory::BlockState> keep = std::move(holder->state_);
        holder->~NodeData();
    }
};

template <class T>
std::shared_ptr<NodeData<T>> NodeData<T>::make(AbstractNode& owner, Access access,
                                               std::vector<std::size_t> sizes) {
    // An array's buffers are as large as the array and come from host data memory at realize.
    if (!sizes.empty())
        return std::make_shared<NodeData>(Private{}, owner, access, std::move(sizes), nullptr);
    auto allocation = std::make_shared<Memory>(scalarLayout(), memory::memoryResources::data());
    std::shared_ptr<memory::BlockState> state(allocation, &allocation->block.state);
    auto* holder = ::new (static_cast<void*>(allocation->holder))
        NodeData(Private{}, owner, access, {}, std::move(state));
    // Should making the owner fail, shared_ptr retires the holder itself.
    return std::shared_ptr<NodeData>(holder, Retire{});
}

template <class T>
bool NodeData<T>::forEachAttribute(const model::ForEachAttributeFunction& visitor) const {
    for (const model::Attribute* a :
         {valueAttribute_, &model::Attribute::kQuality, &model::Attribute::kUpdateTime,
          &model::Attribute::kChangeTime, &kValueStatus, &kValueStatusMessage, &kServerTime,
          &model::Attribute::kSourceTime}) {
        if (visitor(*a)) return true;
    }
    return false;
}

template <class T>
std::optional<data::ReadHandle> NodeData<T>::makeReadHandle(const model::Attribute& attribute,
                                                            std::size_t index) const {
    using data::ReadHandle;
    if (!realized_) return ReadHandle(ReadHandle::Error::kNotAvailable);
    const auto& block = state_;
    const std::size_t state = 0; // the record comes first
    // The record is standard-layout (ScalarLayout.h), so offsetof names its fields.
    if (attribute == *valueAttribute_)
        return ReadHandle::overBlock<T>(block, valuesOffset_ + index * sizeof(T));
    if (attribute == model::Attribute::kUpdateTime || attribute == model::Attribute::kChangeTime)
        return ReadHandle::overBlock<data::TimePoint>(block, state + offsetof(StateRecord, time));
    if (attribute == model::Attribute::kQuality)
        return ReadHandle::overBlock<data::Quality>(block, state + offsetof(StateRecord, quality));
    if (attribute == kValueStatus)
        return ReadHandle::overBlock<std::uint32_t>(block,
                                                    state + offsetof(StateRecord, valueStatus));
    if (attribute == kValueStatusMessage)
        return ReadHandle::overBlockText(block, state + offsetof(StateRecord, valueStatusMessage));
    if (attribute == kServerTime)
        return ReadHandle::overBlock<data::TimePoint>(block,
                                                      state + offsetof(StateRecord, serverTime));
    if (attribute == model::Attribute::kSourceTime)
        return ReadHandle::overBlock<data::TimePoint>(block,
                                                      state + offsetof(StateRecord, sourceTime));
    return std::nullopt;
}

template <class T>
std::optional<data::WriteHandle> NodeData<T>::makeWriteHandle(const model::Attribute& attribute,
                                                              std::shared_ptr<void> owner) {
    if (!(attribute == *valueAttribute_)) return std::nullopt;
    // The handle must not keep the node alive: it holds a weak reference that shares the
    // node's ownership, and the host refuses writes once the node is gone.
    std::weak_ptr<void> guard = std::shared_ptr<void>(std::move(owner), this);
    using Dispatcher = data::WriteHandle::ObjectCallbackDispatcher<T, NodeData<T>>;
    return data::WriteHandle(
        std::make_shared<const Dispatcher>(std::move(guard), this, &NodeData<T>::write));
}

template <class T>
memory::Array NodeData<T>::layoutFor(std::size_t count) {
    // Construction only: the record is plain bytes, copied with memcpy.
    memory::ElementOps stateOps;
    stateOps.construct = [](void* p) { ::new (p) StateRecord(); };
    memory::Array layout;
    layout.appendElement(sizeof(StateRecord), alignof(StateRecord), stateOps);
    layout.appendElement(sizeof(T), alignof(T), valueOps<T>(), count);
    return layout;
}

template <class T>
const std::shared_ptr<const memory::Layout>& NodeData<T>::scalarLayout() {
    // Every scalar holder of a type shares one layout.
    static const std::shared_ptr<const memory::Layout> layout = [] {
        auto made = std::make_shared<const memory::Array>(layoutFor(1));
        if (memory::BlockState::storageSize(*made) != sizeof(ScalarBlock<T>::storage))
            throw std::logic_error("scalar block storage does not match its layout");
        return made;
    }();
    return layout;
}

template <class T>
void NodeData<T>::realize() {
    if (realized_) return;
    if (!state_)
        state_ = std::make_shared<memory::BlockState>(layoutFor(valueCount_),
                                                      memory::memoryResources::data());
    realized_ = true;
}

template <class T>
void NodeData<T>::keepCommittedValues(memory::WriteSentinelBase& sentinel) const {
    for (std::size_t i = 0; i < valueCount_; ++i)
        sentinel.at<T>(valuesOffset_, i) = sentinel.oldAt<T>(valuesOffset_, i);
}

template <class T>
void NodeData<T>::setStatus(TimePoint time, UA_StatusCode status) {
    memory::WriteSentinel<memory::Array> sentinel(*state_);
    auto& record = sentinel.at<StateRecord>(0);
    const auto& committed = sentinel.oldAt<StateRecord>(0);
    record.valueStatus = status;
    record.valueStatusMessage = UA_StatusCode_name(status);
    record.quality = qualityFromStatus(status);
    record.time = committed.time;
    record.serverTime = committed.serverTime;
    record.sourceTime = committed.sourceTime;
    keepCommittedValues(sentinel);
    sentinel.commit(time);
}

template <class T>
void NodeData<T>::dataChanged(TimePoint now, const UA_DataValue& dataValue, UA_StatusCode status,
                              UA_DateTime serverTimestamp, UA_DateTime sourceTimestamp) {
    // The listener list loads while the values are converted; a scalar's block follows the
    // holder and is on its way already, an array's is elsewhere.
    changedEvent_.prefetchListeners();
    if (!scalar_) __builtin_prefetch(state_.get());
    memory::WriteSentinel<memory::Array> sentinel(*state_);
    auto& record = sentinel.at<StateRecord>(0);
    const auto& committed = sentinel.oldAt<StateRecord>(0);

    data::Quality quality = qualityFromStatus(status);
    // A server that has lost the device behind a variable says so with a status and no value:
    // the last values stay (the sentinel starts from a copy of the committed payload), under
    // the server's status. No value under a Good status explains nothing and is refused like a
    // value of the wrong type.
    const bool statusOnly = dataValue.value.type == nullptr && !UA_StatusCode_isGood(status);
    bool changed;
    if (scalar_) {
        // Straight through, as nearly every notification goes. A refused variant leaves the
        // value as it was.
        T& value = sentinel.at<T>(valuesOffset_);
        if (const UA_StatusCode failure =
                statusOnly ? UA_STATUSCODE_GOOD : scalarFromVariant(dataValue.value, value);
            failure != UA_STATUSCODE_GOOD) {
            status = failure;
            quality = data::Quality::kBad;
        }
        changed =
            quality != committed.quality || !Traits::equal(value, sentinel.oldAt<T>(valuesOffset_));
    } else {
        if (const UA_StatusCode failure =
                statusOnly ? UA_STATUSCODE_GOOD : valuesFromVariant(dataValue.value, sentinel);
            failure != UA_STATUSCODE_GOOD) {
            keepCommittedValues(sentinel);
            status = failure;
            quality = data::Quality::kBad;
        }
        changed = quality != committed.quality;
        for (std::size_t i = 0; !changed && i < valueCount_; ++i)
            changed = !Traits::equal(sentinel.at<T>(valuesOffset_, i),
                                     sentinel.oldAt<T>(valuesOffset_, i));
    }
    record.valueStatus = status;
    record.quality = quality;
    record.time = now;
    record.serverTime = toWholeSeconds(serverTimestamp, committed.serverTime);
    record.sourceTime = toWholeSeconds(sourceTimestamp, committed.sourceTime);
    // The copy of the committed record already has the name of an unchanged status; looking a
    // name up costs more than the rest of the record.
    if (status != committed.valueStatus) record.valueStatusMessage = UA_StatusCode_name(status);

    process::Event* const events[] = {&changedEvent_};
    sentinel.commit(now, changed ? std::span<process::Event* const>(events)
                                 : std::span<process::Event* const>());
}

template <class T>
UA_StatusCode NodeData<T>::scalarFromVariant(const UA_Variant& variant, T& value) const {
    if (variant.arrayLength != 0 || variant.data == nullptr ||
        variant.data == UA_EMPTY_ARRAY_SENTINEL || variant.type != &UA_TYPES[Traits::kUaType])
        return UA_STATUSCODE_BADTYPEMISMATCH;
    takeValue(value, *static_cast<const typename Traits::Ua*>(variant.data));
    return UA_STATUSCODE_GOOD;
}

template <class T>
UA_StatusCode NodeData<T>::valuesFromVariant(const UA_Variant& variant,
                                             memory::WriteSentinelBase& sentinel) const {
    const UA_DataType* expected = &UA_TYPES[Traits::kUaType];
    if (variant.arrayLength != valueCount_) return UA_STATUSCODE_BADTYPEMISMATCH;
    for (std::size_t i = 0; i < valueCount_; ++i) {
        if (variant.type != expected) return UA_STATUSCODE_BADTYPEMISMATCH;
        if (variant.data == nullptr) return UA_STATUSCODE_BAD;
        takeValue(sentinel.at<T>(valuesOffset_, i),
                  static_cast<const typename Traits::Ua*>(variant.data)[i]);
    }
    return UA_STATUSCODE_GOOD;
}

template <class T>
std::error_code NodeData<T>::write(const T& value) {
    const typename Traits::Ua scalar = Traits::toUa(value);
    OwnedVariant variant = OwnedVariant::scalarCopy(&scalar, UA_TYPES[Traits::kUaType]);
    if (variant.empty()) return makeErrorCode(Errc::kInternal);
    return owner_.write(std::move(variant));
}

template class NodeData<std::int8_t>;
template class NodeData<std::uint8_t>;
template class NodeData<std::int16_t>;
template class NodeData<std::uint16_t>;
template class NodeData<std::int32_t>;
template class NodeData<std::uint32_t>;
template class NodeData<std::int64_t>;
template class NodeData<std::uint64_t>;
template class NodeData<float>;
template class NodeData<double>;
template class NodeData<bool>;
template class NodeData<std::string>;
template class NodeData<data::TimePoint>;
template class NodeData<utils::core::Uuid>;

namespace {

using Maker = std::shared_ptr<AbstractNodeData> (*)(AbstractNode&, Access,
                                                    std::vector<std::size_t>);

template <class T>
std::shared_ptr<AbstractNodeData> make(AbstractNode& owner, Access access,
                                       std::vector<std::size_t> sizes) {
    return NodeData<T>::make(owner, access, std::move(sizes));
}

Access accessFor(utils::core::Flags<io::Direction> directions) noexcept {
    const bool read = directions.test(io::Direction::kRead);
    const bool write = directions.test(io::Direction::kWrite);
    if (read && write) return Access::kReadWrite;
    return write ? Access::kWriteOnly : Access::kReadOnly;
}

struct Keyword {
    std::string_view name;
    Maker maker;
};

// Matched in this order, exactly and case-sensitively.
constexpr std::array kKeywords{
    Keyword{"Int32", &make<std::int32_t>},
    Keyword{"SByte", &make<std::int8_t>},
    Keyword{"Byte", &make<std::uint8_t>},
    Keyword{"Int16", &make<std::int16_t>},
    Keyword{"UInt16", &make<std::uint16_t>},
    Keyword{"UInt32", &make<std::uint32_t>},
    Keyword{"Int64", &make<std::int64_t>},
    Keyword{"UInt64", &make<std::uint64_t>},
    Keyword{"Float", &make<float>},
    Keyword{"Double", &make<double>},
    Keyword{"Bool", &make<bool>},
    Keyword{"String", &make<std::string>},
    Keyword{"TimeStamp", &make<data::TimePoint>},
    Keyword{"UUID", &make<utils::core::Uuid>},
};

// A type added to one list and not the other would be made without its prefetch span.
static_assert(kKeywords.size() == std::tuple_size_v<NodeValueTypes>);

} // namespace

std::shared_ptr<AbstractNodeData> makeNodeData(std::string_view keyword, AbstractNode& owner,
                                               utils::core::Flags<io::Direction> directions,
                                               std::vector<std::size_t> sizes) {
    for (const auto& k : kKeywords)
        if (k.name == keyword) return k.maker(owner, accessFor(directions), std::move(sizes));
    return nullptr;
}

bool isDataTypeKeyword(std::string_view keyword) noexcept {
    for (const auto& k : kKeywords)
        if (k.name == keyword) return true;
    return false;
}

} // namespace corvane::plugins::opcUaClient
