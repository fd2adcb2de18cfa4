#pragma once

#include <new>

#include <open62541/types.h>

namespace corvane::plugins::opcUaClient {

// Owns one value of an open62541 type and clears it (with everything it points to) when it goes.
template <class T, int kTypeIndex>
class UaOwned {
public:
    UaOwned() noexcept { UA_init(&value_, type()); }
    UaOwned(const UaOwned&) = delete;
    UaOwned& operator=(const UaOwned&) = delete;
    UaOwned(UaOwned&& other) noexcept : value_(other.value_) { UA_init(&other.value_, type()); }
    UaOwned& operator=(UaOwned&& other) noexcept {
        if (this != &other) {
            UA_clear(&value_, type());
            value_ = other.value_;
            UA_init(&other.value_, type());
        }
        return *this;
    }
    ~UaOwned() { UA_clear(&value_, type()); }

    // Takes over `source`, which the caller must no longer clear.
    static UaOwned adopt(T& source) noexcept {
        UaOwned owned;
        owned.value_ = source;
        UA_init(&source, type());
        return owned;
    }
    // A deep copy of `source`; throws std::bad_alloc when the stack cannot allocate it.
    static UaOwned copy(const T& source) {
        UaOwned owned;
        if (UA_copy(&source, &owned.value_, type()) != UA_STATUSCODE_GOOD) throw std::bad_alloc();
        return owned;
    }

    T& get() noexcept { return value_; }
    const T& get() const noexcept { return value_; }
    T* operator->() noexcept { return &value_; }
    const T* operator->() const noexcept { return &value_; }

    static const UA_DataType* type() noexcept { return &UA_TYPES[kTypeIndex]; }

private:
    T value_;
};

} // namespace corvane::plugins::opcUaClient
