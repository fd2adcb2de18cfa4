/*
 * Reads a connection's config object one member at a time into ConnectionSettings, throwing a
 * config error located at the offending value on any bad or unknown member. Rules that span
 * several members run only after the loop, since members may come in any order. For those rules
 * the locations of securityMode and securityPolicy are remembered so errors point at the member;
 * other errors are blamed on the whole object.
 */
#include "connection/ConnectionSettings.h"

#include <string>

#include <fmt/format.h>

#include "base/ConfigParsing.h"
#include "corvane/config/Context.h"
#include "corvane/config/Errors.h"

namespace corvane::plugins::opcUaClient {

namespace {

using utils::json::decoder::Location;
using utils::json::decoder::Object;
using utils::json::decoder::Value;

SecurityPolicy readSecurityPolicy(const Value& value) {
    const std::string& keyword = value.asString();
    const auto policy = securityPolicyFromKeyword(keyword);
    if (!policy)
        throwConfigError(value.location(), fmt::format("unknown security policy: {}", keyword));
    return *policy;
}

// An absent policy is not None: comparing an empty optional to kNone is false, so the checks below
// treat unset and None apart.
bool isNone(const std::optional<SecurityPolicy>& policy) noexcept {
    return policy == SecurityPolicy::kNone;
}

struct SecurityLocations {
    utils::json::decoder::Location mode;
    utils::json::decoder::Location policy;
};

// Security mode, policy and certificate must fit together.
void checkSecurity(const ConnectionSettings& settings, const Object& config,
                   const SecurityLocations& at) {
    // A key that was absent is blamed on the whole object.
    const Location& policyAt = at.policy.empty() ? config.location() : at.policy;
    const Location& modeAt = at.mode.empty() ? config.location() : at.mode;
    const auto& policy = settings.securityPolicy;
    const auto& mode = settings.securityMode;
    // Likewise false when no mode is configured.
    const bool modeIsNone = mode == UA_MESSAGESECURITYMODE_NONE;

    // Checked only when both are set: mode None with any other policy fails at the policy, and a
    // secured mode with policy None fails at the mode.
    if (mode && policy) {
        if (!isNone(policy) && modeIsNone)
            throwConfigError(policyAt,
                             "OPC UA client can not have security policy different than \"None\" "
                             "if the security mode is \"None\"");
        if (!modeIsNone && isNone(policy))
            throwConfigError(modeAt,
                             "OPC UA client can not have security mode different than \"None\" if "
                             "the security policy is \"None\"");
    }
    // Without a client certificate, a configured mode or policy other than None is refused;
    // leaving both out passes.
    if (settings.clientCertificate.empty()) {
        if (policy && !isNone(policy))
            throwConfigError(policyAt,
                             "OPC UA client requires certificate for security policy other than "
                             "\"None\"");
        if (mode && !modeIsNone)
            throwConfigError(modeAt,
                             "OPC UA client requires certificate for security modes other than "
                             "\"None\"");
    }
}

} // namespace

// Members are written into *this as they are read, so a throw part-way leaves the earlier ones
// set.
void ConnectionSettings::read(Object& config, config::Context& context) {
    using Auth = UserAuthentication;
    ConnectionSettings& settings = *this;
    // Where "securityMode" and "securityPolicy" stood, for the checks that follow.
    SecurityLocations at;
    // Set whatever the members hold: the base directory joined with the certificate subdirectory,
    // with "." and ".." parts resolved by lexically_normal.
    settings.certificateDirectory =
        (context.baseDirectory() / security::CertificatePaths::certificateSubdirectory())
            .lexically_normal();

    for (auto& [name, value] : config) {
        const std::string_view key = name.text;
        // Both names fill the same field and a later one overwrites an earlier one; an empty
        // string is refused here.
        if (key == "endpointUrl" || key == "URL") {
            const std::string& url = value.asString();
            if (url.empty()) throwConfigError(value.location(), "empty URL in OPC UA connection");
            settings.endpointUrl = url;
        } else if (key == "userName") {
            // Any earlier user-authentication member throws here, including a second "userName":
            // the first set kUserName, so the second finds it not kNone.
            if (settings.userAuthentication != Auth::kNone)
                throwConfigError(value.location(),
                                 "only one type of user authentication allowed. Other type "
                                 "than \"username\" is found");
            settings.userName = value.asString();
            settings.userAuthentication = Auth::kUserName;
        } else if (key == "password") {
            settings.password = value.asString();
        } else if (key == "userAuthenticationSecurityPolicy") {
            // The same check makes "userName" and this member exclusive whichever comes first, and
            // a repeat of this one throws too.
            if (settings.userAuthentication != Auth::kNone)
                throwConfigError(value.location(),
                                 "only one type of user authentication allowed. Other type "
                                 "than \"userAuthenticationSecurityPolicy\" is found");
            settings.userAuthenticationSecurityPolicy = readSecurityPolicy(value);
            if (isNone(settings.userAuthenticationSecurityPolicy))
                throwConfigError(value.location(),
                                 "the user authentication security policy can not be \"None\"");
            settings.userAuthentication = Auth::kCertificate;
        } else if (key == "clientCertificate") {
            settings.clientCertificate.load(value, context);
        } else if (key == "serverCertificate") {
            settings.serverCertificate = context.findExternalConfig(
                {value}, "server certificate path", "server certificate file \"{}\"",
                {.subdirectory = security::CertificatePaths::certificateSubdirectory(),
                 .searchDepth = 2,
                 .flags = 0,
                 .reference = ""});
        } else if (key == "applicationURI") {
            const std::string& uri = value.asString();
            if (uri.empty())
                throwConfigError(value.location(), "empty application URI in OPC UA connection");
            settings.applicationUri = uri;
        } else if (key == "securityMode") {
            const std::string& keyword = value.asString();
            const auto mode = securityModeFromKeyword(keyword);
            if (!mode)
                throwConfigError(value.location(),
                                 fmt::format("unknown security mode: {}", keyword));
            settings.securityMode = mode;
            // Recorded only when the member is present, so an absent mode leaves the location
            // empty for checkSecurity.
            at.mode = value.location();
        } else if (key == "securityPolicy") {
            settings.securityPolicy = readSecurityPolicy(value);
            at.policy = value.location();
        } else if (key == "publishRequests") {
            // Zero is refused; without the member the default of 10 stands.
            settings.publishRequests = readLeadingDigits<std::uint16_t>(value);
            if (settings.publishRequests == 0)
                throwConfigError(value.location(), "OPC UA Connection has 0 publish requests");
        } else {
            config::throwUnknownParameterError(name);
        }
    }

    // An empty URL is refused inside the loop, so an empty one here means neither name was given.
    if (settings.endpointUrl.empty())
        throwConfigError(config.location(), "OPC UA Connection missing endpointUrl");
    // Run after the loop because "clientCertificate" may come after the mode or policy it must
    // back.
    checkSecurity(settings, config, at);
    // Certificate authentication needs a non-None policy if one is set, a client certificate and
    // no password; a set policy means at.policy was recorded, so that error points at the member.
    if (settings.userAuthentication == Auth::kCertificate) {
        if (settings.securityPolicy && isNone(settings.securityPolicy))
            throwConfigError(at.policy, "not allowed authentication Security policy with "
                                        "Security Policy is \"None\" in the channel");
        if (settings.clientCertificate.empty())
            throwConfigError(config.location(), "missing \"clientCertificate\". Certificate user "
                                                "authentication requires \"clientCertificate\"");
        if (!settings.password.empty())
            throwConfigError(config.location(), "\"password\" configuration is not allowed with "
                                                "\"certificateUserAuthentication\"");
    }
    // A password without a user name is refused, also for an empty "userName"; a user name without
    // a password is allowed.
    if (settings.userName.empty() && !settings.password.empty())
        throwConfigError(config.location(), "OPC UA Connection missing userName");
}

} // namespace corvane::plugins::opcUaClient
