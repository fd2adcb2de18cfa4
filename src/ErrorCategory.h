#pragma once

#include <string>
#include <system_error>

#include <open62541/types.h>

namespace corvane::plugins::opcUaClient {

// The plug-in's own failure conditions as error codes: 1 internal error, 2 public key,
// 3 user name token, 4 certificate token, 5 certificate not allowed, 6 invalid certificate,
// 7 security check, 8 write queue full, 9 signature type, 10 user token signature,
// 11 application URI mismatch.
class CustomErrorCategory final : public std::error_category {
public:
    const char* name() const noexcept override;
    std::string message(int code) const override;
};

// The one instance, made on first use.
const CustomErrorCategory& customErrorCategory() noexcept;

std::error_code makeErrorCode(int code) noexcept;

// The plug-in code for an OPC UA status; a status the plug-in has no code for gives 9999.
std::error_code errorFromStatus(UA_StatusCode status) noexcept;

} // namespace corvane::plugins::opcUaClient
