#include "ssl/ErrorCategory.h"

#include <openssl/crypto.h>
#include <openssl/err.h>

#include <fmt/format.h>

namespace corvane::plugins::opcUaClient::ssl {

namespace {

// Stands for "nothing recorded" when an operation failed without queueing an error.
constexpr unsigned long kNoErrorRecorded = 0x400C0107UL;
constexpr unsigned long kSystemFlag = 0x80000000UL;

constexpr unsigned long libraryOf(unsigned long e) noexcept { return (e >> 23) & 0xFFUL; }

constinit const ErrorCategory kCategory;

} // namespace

const char* ErrorCategory::name() const noexcept { return "OpenSSL"; }

std::string ErrorCategory::message(int code) const {
    const auto e = static_cast<unsigned long>(static_cast<unsigned int>(code));
    if (code < 1 || libraryOf(e) == ERR_LIB_SYS) return std::system_category().message(code);
    // The texts are only there once libcrypto has loaded them; a code can be read before
    // anything else in the process touched OpenSSL. Loading runs once.
    OPENSSL_init_crypto(OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr);
    std::string text;
    if (const char* library = ERR_lib_error_string(e)) text = fmt::format("{}: ", library);
    if (const char* reason = ERR_reason_error_string(e))
        text += reason;
    else
        text += fmt::format("unknown OpenSSL error code {:>08x}", e);
    return text;
}

const ErrorCategory& errorCategory() noexcept { return kCategory; }

std::error_code makeErrorCode(unsigned long e) noexcept {
    if (e == 0) return {0, std::system_category()};
    if (e & kSystemFlag) return {static_cast<int>(e & 0x7FFFFFFFUL), std::system_category()};
    if (libraryOf(e) == ERR_LIB_SYS)
        return {static_cast<int>(e & 0x7FFFFFUL), std::system_category()};
    return {static_cast<int>(e), kCategory};
}

unsigned long lastError() noexcept {
    unsigned long e = ERR_peek_error();
    if (e == 0) e = kNoErrorRecorded;
    ERR_clear_error();
    return e;
}

} // namespace corvane::plugins::opcUaClient::ssl
