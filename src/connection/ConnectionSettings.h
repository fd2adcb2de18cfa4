#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <open62541/types.h>

#include "ssl/SecurityPolicies.h"
#include "corvane/config/Context.h"
#include "corvane/security/CertificatePaths.h"
#include "corvane/utils/json/Decoder.h"

namespace corvane::plugins::opcUaClient {

enum class UserAuthentication : std::uint8_t {
    kNone = 0,
    kUserName = 1,
    kCertificate = 2,
};

// What a connection's load read from the model. Fixed afterwards, so any thread reads it
// without a lock.
struct ConnectionSettings {
    std::string endpointUrl;
    std::string userName;
    std::string password;
    UserAuthentication userAuthentication = UserAuthentication::kNone;
    std::uint16_t publishRequests = 10;
    security::CertificatePaths clientCertificate;
    std::optional<std::filesystem::path> serverCertificate;
    std::optional<UA_MessageSecurityMode> securityMode;
    // Nothing when not configured.
    std::optional<SecurityPolicy> securityPolicy;
    std::optional<SecurityPolicy> userAuthenticationSecurityPolicy;
    std::string applicationUri;
    // The model's certificates folder: certificate files are looked for there first, and server
    // certificates the connection refuses are kept in its "rejected" folder.
    std::filesystem::path certificateDirectory;

    // Reads the connection's "config" object of the model and checks that what it names fits
    // together; throws located errors at the member at fault, or at the object for one missing.
    void read(utils::json::decoder::Object& config, config::Context& context);
};

} // namespace corvane::plugins::opcUaClient
