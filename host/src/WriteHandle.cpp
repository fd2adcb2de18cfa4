/*
 * Maps WriteHandle::Errc codes to readable messages. One static category instance is shared, so
 * error codes made from it compare equal by category identity.
 */
#include "corvane/data/WriteHandle.h"

#include <string>

namespace corvane::data {

namespace {

class WriteHandleCategory final : public std::error_category {
public:
    const char* name() const noexcept override { return "Corvane.writeHandle"; }
    std::string message(int code) const override {
        switch (static_cast<WriteHandle::Errc>(code)) {
        case WriteHandle::Errc::kIncompatibleType: return "value of an incompatible type";
        case WriteHandle::Errc::kOutOfRange: return "value out of range for the target type";
        case WriteHandle::Errc::kNotWritable: return "attribute is not writable";
        case WriteHandle::Errc::kTargetGone: return "target element no longer exists";
        }
        // Covers codes outside the enumeration, which the switch does not match.
        return "unknown write handle error";
    }
};

} // namespace

const std::error_category& WriteHandle::errorCategory() noexcept {
    static const WriteHandleCategory category;
    return category;
}

} // namespace corvane::data
