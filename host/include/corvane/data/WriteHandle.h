#pragma once

#include <cmath>
#include <concepts>
#include <cstdint>
#include <limits>
#include <memory>
#include <system_error>
#include <type_traits>
#include <utility>
#include <variant>

#include "corvane/data/Value.h"

namespace corvane::data {

// Writes one attribute's value. The dispatcher converts what the caller writes into the
// target's own type, refusing what that type cannot hold; it never allocates or locks.
class WriteHandle {
public:
    enum class Errc {
        kIncompatibleType = 1,
        kOutOfRange = 2,
        kNotWritable = 3,
        kTargetGone = 4,
    };
    static const std::error_category& errorCategory() noexcept;
    static std::error_code makeError(Errc e) noexcept {
        return {static_cast<int>(e), errorCategory()};
    }

    class Dispatcher {
    public:
        virtual ~Dispatcher() = default;
        virtual std::error_code write(const Value& value) const = 0;
        // Index in data::Value of the type the target takes.
        virtual std::size_t kind() const noexcept = 0;
    };

    // Converts to T, then calls `(object->*callback)(value)` while `guard` is locked.
    template <class T, class Object>
    class ObjectCallbackDispatcher final : public Dispatcher {
    public:
        using Callback = std::error_code (Object::*)(const T&);
        ObjectCallbackDispatcher(std::weak_ptr<void> guard, Object* object, Callback callback)
            : guard_(std::move(guard)), object_(object), callback_(callback) {}

        std::error_code write(const Value& value) const override;
        std::size_t kind() const noexcept override { return kKindOf<T>; }

    private:
        std::weak_ptr<void> guard_;
        Object* object_;
        Callback callback_;
    };

    explicit WriteHandle(std::shared_ptr<const Dispatcher> dispatcher)
        : dispatcher_(std::move(dispatcher)) {}

    std::error_code write(const Value& value) const { return dispatcher_->write(value); }
    std::size_t kind() const noexcept { return dispatcher_->kind(); }

private:
    std::shared_ptr<const Dispatcher> dispatcher_;
};

namespace detail {

// One alternative of a written value to T; a function template (not a generic lambda) so that
// the branches for other types are discarded by every compiler.
template <class T, class S>
std::error_code convertOne(const S& v, T& out) noexcept {
    using E = WriteHandle::Errc;
    constexpr bool targetNumber = std::is_arithmetic_v<T> && !std::is_same_v<T, bool>;
    constexpr bool sourceNumber = std::is_arithmetic_v<S> && !std::is_same_v<S, bool>;
    if constexpr (std::is_same_v<S, T>) {
        out = v;
        return {};
    } else if constexpr (std::is_same_v<T, bool> && std::is_integral_v<S>) {
        if (v != 0 && v != 1) return WriteHandle::makeError(E::kOutOfRange);
        out = (v == 1);
        return {};
    } else if constexpr (std::is_integral_v<T> && targetNumber && std::is_integral_v<S> &&
                         sourceNumber) {
        if (!std::in_range<T>(v)) return WriteHandle::makeError(E::kOutOfRange);
        out = static_cast<T>(v);
        return {};
    } else if constexpr (std::is_integral_v<T> && targetNumber && std::is_floating_point_v<S>) {
        if (!std::isfinite(v) || std::trunc(v) != v) return WriteHandle::makeError(E::kOutOfRange);
        // Compare in long double: 2^63 and 2^64 are exact there, so no edge rounds in.
        const long double x = v;
        if (x < static_cast<long double>(std::numeric_limits<T>::min()) ||
            x > static_cast<long double>(std::numeric_limits<T>::max()))
            return WriteHandle::makeError(E::kOutOfRange);
        out = static_cast<T>(v);
        return {};
    } else if constexpr (std::is_floating_point_v<T> && sourceNumber) {
        if constexpr (std::is_floating_point_v<S>) {
            if (std::isfinite(v) &&
                (static_cast<long double>(v) >
                     static_cast<long double>(std::numeric_limits<T>::max()) ||
                 static_cast<long double>(v) <
                     static_cast<long double>(std::numeric_limits<T>::lowest())))
                return WriteHandle::makeError(E::kOutOfRange);
            out = static_cast<T>(v);
        } else {
            // An integer must survive the trip through T unchanged.
            const T t = static_cast<T>(v);
            if (static_cast<long double>(t) != static_cast<long double>(v))
                return WriteHandle::makeError(E::kOutOfRange);
            out = t;
        }
        return {};
    } else {
        return WriteHandle::makeError(E::kIncompatibleType);
    }
}

} // namespace detail

// Converts a written value to T. Integers and floating-point numbers convert between each other
// when the target holds the value exactly (a float target accepts the nearest float of an
// in-range double); bool takes only bool or the integers 0 and 1; strings, time points, UUIDs and
// qualities take only their own type.
template <class T>
std::error_code convertValue(const Value& value, T& out) noexcept {
    return std::visit([&out](const auto& v) { return detail::convertOne(v, out); }, value);
}

template <class T, class Object>
std::error_code WriteHandle::ObjectCallbackDispatcher<T, Object>::write(const Value& value) const {
    const auto lock = guard_.lock();
    if (!lock) return makeError(Errc::kTargetGone);
    // The caller's own type needs no conversion, and no copy.
    if (const T* same = std::get_if<T>(&value)) return (object_->*callback_)(*same);
    T converted{};
    if (auto ec = convertValue(value, converted)) return ec;
    return (object_->*callback_)(converted);
}

} // namespace corvane::data
