#include "corvane/data/ReadHandle.h"

#include <array>
#include <cassert>
#include <optional>
#include <vector>

namespace corvane::data {

namespace {

using memory::BlockState;

// The pins of one readAll, one per block. Readers rarely span more than a few blocks (a data
// point's record, its connection's): those pins live here, further ones on the heap.
class Pins {
public:
    const std::byte* dataOf(const BlockState& block) {
        for (std::size_t i = 0; i < used_; ++i)
            if (blocks_[i] == &block) return pins_[i]->data();
        for (const auto& [other, pin] : more_)
            if (other == &block) return pin.data();
        if (used_ < kInline) {
            blocks_[used_] = &block;
            return pins_[used_++].emplace(block.pin()).data();
        }
        return more_.emplace_back(&block, block.pin()).second.data();
    }

private:
    static constexpr std::size_t kInline = 4;
    std::array<const BlockState*, kInline> blocks_{};
    std::array<std::optional<BlockState::Pin>, kInline> pins_;
    std::size_t used_ = 0;
    std::vector<std::pair<const BlockState*, BlockState::Pin>> more_;
};

} // namespace

void ReadHandle::readAll(std::span<const ReadHandle* const> handles, std::span<Value> values,
                         std::span<Error> errors) {
    assert(values.size() == handles.size() && errors.size() == handles.size());
    // A block is pinned at its first handle and released after the last copy, so all handles of
    // one block read the snapshot that was current at that first one.
    Pins pins;
    for (std::size_t i = 0; i < handles.size(); ++i) {
        const ReadHandle* handle = handles[i];
        if (!handle) {
            errors[i] = Error::kUnknownAttribute;
            continue;
        }
        errors[i] = handle->error_;
        if (handle->error_ != Error::kNone) continue;
        if (handle->block_)
            handle->copyOut_(pins.dataOf(*handle->block_) + handle->offset_, values[i]);
        else
            handle->copyOut_(handle->constant_, values[i]);
    }
}

} // namespace corvane::data
