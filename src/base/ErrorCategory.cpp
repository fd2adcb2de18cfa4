/*
 * Implements the plug-in's error category. It holds a message table indexed by code minus one, a
 * single category instance made on first use, and the mapping from OPC UA status codes to plug-in
 * codes. Every code made here carries that one instance, so comparisons with these codes depend on
 * customErrorCategory always returning the same object.
 */
#include "base/ErrorCategory.h"

#include <array>
#include <string_view>

namespace corvane::plugins::opcUaClient {

namespace {

// Entry k - 1 holds the message for the Errc value k; the 11 entries run from kInternal to
// kApplicationUriMismatch.
constexpr std::array<std::string_view, 11> kMessages{
    "internal error occur in the opcua client",
    "failed to retrieve the public key",
    "failed set the authentication user name",
    "failed set the authentication certificate",
    "certificate not allowed",
    "invalid certificate",
    "failed security check",
    "too many requested values to sent",
    "unknown signature type",
    "user token signature missing or invalid",
    "the URI specified in the ApplicationDescription does not match the URI in the certificate",
};

} // namespace

const char* CustomErrorCategory::name() const noexcept { return "Corvane.opcUaClient"; }

std::string CustomErrorCategory::message(int code) const {
    // Code 0 takes the system category's text for success.
    if (code == 0) return std::system_category().message(0);
    // For example, code 8 reads kMessages[7]. Both 9999 (kUnknownStatus) and negative codes fall
    // through to the generic text.
    if (code >= 1 && code <= static_cast<int>(kMessages.size()))
        return std::string(kMessages[static_cast<std::size_t>(code - 1)]);
    return "an unknown error occurred";
}

const CustomErrorCategory& customErrorCategory() noexcept {
    static const CustomErrorCategory category;
    return category;
}

std::error_code makeErrorCode(int code) noexcept { return {code, customErrorCategory()}; }

// Only six statuses have a plug-in code. GOOD maps to 0 and any other status maps to 9999, so
// codes such as kPublicKey never come from this function.
std::error_code errorFromStatus(UA_StatusCode status) noexcept {
    switch (status) {
    case UA_STATUSCODE_GOOD: return makeErrorCode(0);
    case UA_STATUSCODE_BADINTERNALERROR: return makeErrorCode(Errc::kInternal);
    case UA_STATUSCODE_BADCERTIFICATEUSENOTALLOWED:
        return makeErrorCode(Errc::kCertificateNotAllowed);
    case UA_STATUSCODE_BADCERTIFICATEINVALID: return makeErrorCode(Errc::kInvalidCertificate);
    case UA_STATUSCODE_BADSECURITYCHECKSFAILED: return makeErrorCode(Errc::kSecurityCheckFailed);
    case UA_STATUSCODE_BADUSERSIGNATUREINVALID: return makeErrorCode(Errc::kUserTokenSignature);
    case UA_STATUSCODE_BADCERTIFICATEURIINVALID:
        return makeErrorCode(Errc::kApplicationUriMismatch);
    default: return makeErrorCode(Errc::kUnknownStatus);
    }
}

} // namespace corvane::plugins::opcUaClient
