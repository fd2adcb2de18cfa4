#pragma once

#include <open62541/types.h>

namespace corvane::plugins::opcUaClient {

// A UA_Variant and the data it points to, with exactly one owner. The write path hands it on by
// move, so whoever holds it last, whatever happened on the way, releases the data once.
class OwnedVariant {
public:
    OwnedVariant() noexcept { UA_Variant_init(&variant_); }
    OwnedVariant(OwnedVariant&& other) noexcept : variant_(other.variant_) {
        UA_Variant_init(&other.variant_);
    }
    OwnedVariant& operator=(OwnedVariant&& other) noexcept {
        if (this != &other) {
            reset();
            variant_ = other.variant_;
            UA_Variant_init(&other.variant_);
        }
        return *this;
    }
    OwnedVariant(const OwnedVariant&) = delete;
    OwnedVariant& operator=(const OwnedVariant&) = delete;
    ~OwnedVariant() { reset(); }

    // Takes over `variant`'s data and leaves `variant` empty.
    static OwnedVariant adopt(UA_Variant& variant) noexcept {
        OwnedVariant owned;
        owned.variant_ = variant;
        UA_Variant_init(&variant);
        return owned;
    }

    // A deep copy of one scalar; empty when the copy cannot be allocated.
    static OwnedVariant scalarCopy(const void* value, const UA_DataType& type) noexcept {
        OwnedVariant owned;
        if (UA_Variant_setScalarCopy(&owned.variant_, value, &type) != UA_STATUSCODE_GOOD)
            UA_Variant_init(&owned.variant_);
        return owned;
    }

    bool empty() const noexcept { return variant_.type == nullptr; }
    const UA_Variant& get() const noexcept { return variant_; }

    // Hands the data to a plain C record (the write queue's entries), which then owns it.
    UA_Variant release() noexcept {
        const UA_Variant released = variant_;
        UA_Variant_init(&variant_);
        return released;
    }

private:
    // A moved-from or released variant has no type: the write path then skips the library call.
    void reset() noexcept {
        if (variant_.type != nullptr) UA_Variant_clear(&variant_);
    }

    UA_Variant variant_;
};

} // namespace corvane::plugins::opcUaClient
