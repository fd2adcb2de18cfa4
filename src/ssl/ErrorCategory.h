#pragma once

#include <string>
#include <system_error>

namespace corvane::plugins::opcUaClient::ssl {

// Errors that libcrypto reports while certificates and keys are read. A code is OpenSSL's
// packed error number (library in bits 23 to 30, reason below).
class ErrorCategory final : public std::error_category {
public:
    constexpr ErrorCategory() noexcept = default;
    const char* name() const noexcept override;
    std::string message(int code) const override;
};

const ErrorCategory& errorCategory() noexcept;

// OpenSSL's system errors become system-category codes; everything else stays OpenSSL's.
std::error_code makeErrorCode(unsigned long e) noexcept;

// What OpenSSL reported last on this thread (0x400C0107 when it reported nothing); the
// thread's error queue is empty afterwards.
unsigned long lastError() noexcept;

} // namespace corvane::plugins::opcUaClient::ssl
