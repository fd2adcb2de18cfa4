#pragma once

#include <cstdint>
#include <memory>
#include <new>
#include <span>
#include <type_traits>

#include "corvane/data/Value.h"
#include "corvane/memory/MemoryBlock.h"

namespace corvane::data {

// Reads one attribute's value: a field of a memory block's committed snapshot, a shared
// constant, or an error. Copyable; shares ownership of what it reads. Reads never block.
class ReadHandle {
public:
    enum class Error : std::uint32_t {
        kNone = 0,
        kUnknownAttribute = 1,
        kTypeMismatch = 2,
        kNotConnected = 3,
        kNotAvailable = 4, // the memory behind the attribute does not exist yet
    };

    explicit ReadHandle(Error error) : error_(error) {}

    // A field of type T at `offset` in the block's payload.
    template <class T>
    static ReadHandle overBlock(std::shared_ptr<memory::BlockState> block, std::size_t offset) {
        ReadHandle h(Error::kNone);
        h.kind_ = kKindOf<T>;
        h.copyOut_ = &copyOut<T>;
        h.offset_ = offset;
        h.block_ = block.get();
        h.owner_ = std::move(block);
        return h;
    }

    // A pointer to a NUL-terminated string with static storage, read as std::string.
    static ReadHandle overBlockText(std::shared_ptr<memory::BlockState> block, std::size_t offset) {
        ReadHandle h = overBlock<std::string>(std::move(block), offset);
        h.copyOut_ = &copyOutText;
        h.text_ = true;
        return h;
    }

    // A value that does not change, kept alive by `owner` (often an aliasing pointer).
    template <class T>
    static ReadHandle overConstant(std::shared_ptr<const T> value) {
        ReadHandle h(Error::kNone);
        h.kind_ = kKindOf<T>;
        h.copyOut_ = &copyOut<T>;
        h.constant_ = value.get();
        h.owner_ = std::move(value);
        return h;
    }

    Error error() const noexcept { return error_; }
    // Index of the handle's value type among the alternatives of data::Value.
    std::size_t kind() const noexcept { return kind_; }

    // Typed read: false (and `out` untouched) on an error handle or another value type.
    template <class T>
    bool read(T& out) const {
        if (error_ != Error::kNone || kind_ != kKindOf<T>) return false;
        if (block_) {
            auto pin = block_->pin();
            if constexpr (std::is_same_v<T, std::string>) {
                if (text_) {
                    out = *std::launder(reinterpret_cast<const char* const*>(pin.data() + offset_));
                    return true;
                }
            }
            out = *std::launder(reinterpret_cast<const T*>(pin.data() + offset_));
        } else {
            out = *static_cast<const T*>(constant_);
        }
        return true;
    }

    // Untyped read; the error of an error handle.
    Error read(Value& out) const {
        if (error_ != Error::kNone) return error_;
        if (block_) {
            auto pin = block_->pin();
            copyOut_(pin.data() + offset_, out);
        } else {
            copyOut_(constant_, out);
        }
        return Error::kNone;
    }

    // Reads several handles as of one moment: every memory block that they read is pinned once
    // for all of them, so fields that one commit wrote together (a value and its status or time)
    // are read together. Handles read one by one can pair one commit's value with the next
    // commit's status. `values[i]` and `errors[i]` are those of `handles[i]`; a null handle reads
    // as kUnknownAttribute, and `values[i]` is left alone on an error. The spans have one length.
    static void readAll(std::span<const ReadHandle* const> handles, std::span<Value> values,
                        std::span<Error> errors);

    // Time of the commit that the block's current snapshot came from (0 for constants).
    TimePoint commitTime() const noexcept { return block_ ? block_->commitTime() : TimePoint{}; }

private:
    static void copyOutText(const void* p, Value& out) {
        out.template emplace<std::string>(*std::launder(static_cast<const char* const*>(p)));
    }
    template <class T>
    static void copyOut(const void* p, Value& out) {
        // A field of a snapshot buffer (byte storage) or a constant.
        out.template emplace<T>(*std::launder(static_cast<const T*>(p)));
    }

    Error error_;
    std::size_t kind_ = 0;
    void (*copyOut_)(const void*, Value&) = nullptr;
    std::size_t offset_ = 0;
    const memory::BlockState* block_ = nullptr;
    const void* constant_ = nullptr;
    std::shared_ptr<const void> owner_;
    bool text_ = false;
};

} // namespace corvane::data
