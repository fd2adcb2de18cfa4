#pragma once

#include <string>
#include <system_error>

#include <open62541/types.h>

namespace corvane::plugins::opcUaClient {

// The plug-in's own failure conditions; the values are the category's codes.
enum class Errc : int {
    kInternal = 1,
    kPublicKey = 2,
    kUserNameToken = 3,
    kCertificateToken = 4,
    kCertificateNotAllowed = 5,
    kInvalidCertificate = 6,
    kSecurityCheckFailed = 7,
    kTooManyWrites = 8,
    kUnknownSignatureType = 9,
    kUserTokenSignature = 10,
    kApplicationUriMismatch = 11,
    // Outside the vocabulary: a status the plug-in has no code for.
    kUnknownStatus = 9999,
};

// The category of the plug-in's own codes (Errc), which host threads receive from writes and read
// handles. The class keeps this general name, and name() its text, because code outside the
// plug-in refers to both.
class CustomErrorCategory final : public std::error_category {
public:
    const char* name() const noexcept override;
    std::string message(int code) const override;
};

// The one instance, made on first use.
const CustomErrorCategory& customErrorCategory() noexcept;

std::error_code makeErrorCode(int code) noexcept;
inline std::error_code makeErrorCode(Errc code) noexcept {
    return makeErrorCode(static_cast<int>(code));
}

// The plug-in code for an OPC UA status; a status the plug-in has no code for gives 9999.
std::error_code errorFromStatus(UA_StatusCode status) noexcept;

} // namespace corvane::plugins::opcUaClient
