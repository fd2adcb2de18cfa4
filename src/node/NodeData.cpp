#include "node/NodeData.h"

#include <array>
#include <stdexcept>
#include <utility>

#include "Definitions.h"
#include "ErrorCategory.h"
#include "node/NodeDataFactory.h"
#include "corvane/memory/MemoryResource.h"

namespace corvane::plugins::opcUaClient {

namespace {

using Access = model::Attribute::Access;

template <class M>
std::size_t offsetIn(M StateRecord::*member) noexcept {
    // offsetof is not portable for a record holding a std::string; measure a real one.
    static const StateRecord probe{};
    return static_cast<std::size_t>(reinterpret_cast<const std::byte*>(&(probe.*member)) -
                                    reinterpret_cast<const std::byte*>(&probe));
}

template <class T>
memory::ElementOps valueOps() {
    if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, data::TimePoint> ||
                  std::is_same_v<T, utils::core::Uuid>)
        return memory::ElementOps::of<T>();
    else
        return {}; // plain bytes
}

} // namespace

template <class T>
NodeData<T>::NodeData(AbstractNode& owner, Access access, std::vector<std::size_t> sizes)
    : scalar_(sizes.empty()),
      changedEvent_(utils::core::Flags<io::Direction>(io::Direction::kRead)),
      valueAttribute_(&opcUaClient::valueAttribute(Traits::hostType(), access)), owner_(owner) {
    std::size_t count = scalar_ ? 1 : 0;
    for (auto s : sizes) count += s;
    if (count == 0) throw std::runtime_error("number of node data values cannot be 0");
    if (count > UINT32_MAX) throw std::runtime_error("too many node data values");
    valueCount_ = static_cast<std::uint32_t>(count);
}

template <class T>
NodeData<T>::ScalarBlock::ScalarBlock(const memory::Layout& layout)
    : state(layout, memory::memoryResources::data(), storage) {}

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
    if (!state_) return ReadHandle(ReadHandle::Error::kNotAvailable);
    const auto& block = state_;
    const std::size_t state = 0; // the record comes first
    if (attribute == *valueAttribute_)
        return ReadHandle::overBlock<T>(block, valuesOffset_ + index * sizeof(T));
    if (attribute == model::Attribute::kUpdateTime || attribute == model::Attribute::kChangeTime)
        return ReadHandle::overBlock<data::TimePoint>(block, state + offsetIn(&StateRecord::time));
    if (attribute == model::Attribute::kQuality)
        return ReadHandle::overBlock<data::Quality>(block, state + offsetIn(&StateRecord::quality));
    if (attribute == kValueStatus)
        return ReadHandle::overBlock<std::uint32_t>(block,
                                                    state + offsetIn(&StateRecord::valueStatus));
    if (attribute == kValueStatusMessage)
        return ReadHandle::overBlockText(block, state + offsetIn(&StateRecord::valueStatusMessage));
    if (attribute == kServerTime)
        return ReadHandle::overBlock<data::TimePoint>(block,
                                                      state + offsetIn(&StateRecord::serverTime));
    if (attribute == model::Attribute::kSourceTime)
        return ReadHandle::overBlock<data::TimePoint>(block,
                                                      state + offsetIn(&StateRecord::sourceTime));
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
void NodeData<T>::realize() {
    if (state_) return;
    // Every scalar holder of a type shares one layout (and so its regions).
    static const memory::Array kScalarLayout = layoutFor(1);
    const memory::Array layout = scalar_ ? kScalarLayout : layoutFor(valueCount_);
    valuesOffset_ = static_cast<std::uint32_t>(layout.regions()[1].offset);
    if (memory::detail::BlockState::storageSize(layout) == sizeof(ScalarBlock::storage)) {
        auto block = std::make_shared<ScalarBlock>(layout);
        state_ = std::shared_ptr<memory::detail::BlockState>(block, &block->state);
    } else {
        // An array's buffers come from host data memory.
        state_ =
            std::make_shared<memory::detail::BlockState>(layout, memory::memoryResources::data());
    }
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
    // The block's lines and the listener list load together (the holder's came first).
    changedEvent_.prefetchListeners();
    const std::uintptr_t block =
        reinterpret_cast<std::uintptr_t>(state_.get()) - (scalar_ ? kStorageBefore : 0);
    for (std::size_t line = 0; line < kBlockBytes; line += 64)
        __builtin_prefetch(reinterpret_cast<const void*>(block + line));
    memory::WriteSentinel<memory::Array> sentinel(*state_);
    auto& record = sentinel.at<StateRecord>(0);
    const auto& committed = sentinel.oldAt<StateRecord>(0);

    data::Quality quality = qualityFromStatus(status);
    if (const UA_StatusCode failure = valuesFromVariant(dataValue.value, sentinel);
        failure != UA_STATUSCODE_GOOD) {
        keepCommittedValues(sentinel);
        status = failure;
        quality = data::Quality::kBad;
    }
    record.valueStatus = status;
    record.quality = quality;
    record.time = now;
    record.serverTime = toWholeSeconds(serverTimestamp);
    record.sourceTime = toWholeSeconds(sourceTimestamp);
    // The sentinel starts from a copy of the committed record, so an unchanged status already
    // has its name; looking a name up costs more than the rest of the record.
    if (status != committed.valueStatus) record.valueStatusMessage = UA_StatusCode_name(status);

    bool changed = quality != committed.quality;
    for (std::size_t i = 0; !changed && i < valueCount_; ++i)
        changed =
            !Traits::equal(sentinel.at<T>(valuesOffset_, i), sentinel.oldAt<T>(valuesOffset_, i));

    process::Event* const events[] = {&changedEvent_};
    sentinel.commit(now, changed ? std::span<process::Event* const>(events)
                                 : std::span<process::Event* const>());
}

template <class T>
UA_StatusCode NodeData<T>::valuesFromVariant(const UA_Variant& variant,
                                             memory::WriteSentinelBase& sentinel) const {
    const UA_DataType* expected = &UA_TYPES[Traits::kUaType];
    auto take = [&](std::size_t i, const typename Traits::Ua& v) {
        if constexpr (std::is_same_v<T, std::string>)
            Traits::assign(sentinel.at<T>(valuesOffset_, i), v);
        else
            sentinel.at<T>(valuesOffset_, i) = Traits::fromUa(v);
    };
    if (scalar_) {
        if (variant.arrayLength != 0 || variant.data == nullptr ||
            variant.data == UA_EMPTY_ARRAY_SENTINEL || variant.type != expected)
            return UA_STATUSCODE_BADTYPEMISMATCH;
        take(0, *static_cast<const typename Traits::Ua*>(variant.data));
        return UA_STATUSCODE_GOOD;
    }
    if (variant.arrayLength != valueCount_) return UA_STATUSCODE_BADTYPEMISMATCH;
    for (std::size_t i = 0; i < valueCount_; ++i) {
        if (variant.type != expected) return UA_STATUSCODE_BADTYPEMISMATCH;
        if (variant.data == nullptr) return UA_STATUSCODE_BAD;
        take(i, static_cast<const typename Traits::Ua*>(variant.data)[i]);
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
    return std::make_shared<NodeData<T>>(owner, access, std::move(sizes));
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
