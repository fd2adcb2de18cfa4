/*
 * Builds an open62541 server from ServerOptions and adds string-id variable nodes to it.
 * makeServer zeroes a configuration and installs a logger. configure then applies either the
 * security-policy defaults or the minimal ones, replaces the server URL list with one opc.tcp URL
 * and, when logins, no anonymous access or security are asked for, installs the default access
 * control. ConfigGuard cleans the configuration if any of these steps throws, and is released just
 * before UA_Server_newWithConfig takes it over. addVariable passes the caller's strings and
 * variant without copying them.
 */
#include "ServerSetup.h"

#include <open62541/plugin/accesscontrol_default.h>
#include <open62541/plugin/log_stdout.h>
#include <open62541/plugin/pki_default.h>
#include <open62541/server.h>
#include <open62541/server_config_default.h>

#include <fmt/format.h>

#include <cstdarg>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>

namespace corvane::examples {

namespace {

// Discards every message; used when no log level is requested.
void silentLog(void*, UA_LogLevel, UA_LogCategory, const char*, va_list) noexcept {}

// The logger's clear callback: frees the struct newLogger allocated, whose context is null.
void freeLogger(UA_Logger* logger) noexcept { UA_free(logger); }

// The server config frees its logger through `clear`, so a silent one still has to free itself.
UA_Logger* newLogger(const std::optional<UA_LogLevel>& level) {
    // A level gives the stack's stdout logger; no level gives a silent one built here with
    // UA_malloc.
    if (level) {
        return UA_Log_Stdout_new(*level);
    }
    auto* logger = static_cast<UA_Logger*>(UA_malloc(sizeof(UA_Logger)));
    if (!logger) {
        throw std::bad_alloc();
    }
    *logger = UA_Logger{&silentLog, nullptr, &freeLogger};
    return logger;
}

// Owns a configuration until UA_Server_newWithConfig takes it over.
class ConfigGuard {
public:
    explicit ConfigGuard(UA_ServerConfig& config) noexcept : config_(&config) {}
    ~ConfigGuard() {
        if (config_) {
            UA_ServerConfig_clean(config_);
        }
    }
    ConfigGuard(const ConfigGuard&) = delete;
    ConfigGuard& operator=(const ConfigGuard&) = delete;
    void release() noexcept { config_ = nullptr; }

private:
    UA_ServerConfig* config_;
};

// The stack only reads strings handed to it for adding nodes; it copies what it keeps.
UA_String borrow(std::string_view text) noexcept {
    // The result points into the caller's buffer, so the text must outlive the call that uses it.
    return UA_String{text.size(), reinterpret_cast<UA_Byte*>(const_cast<char*>(text.data()))};
}

void throwIfBad(UA_StatusCode status, std::string_view what) {
    if (status != UA_STATUSCODE_GOOD) {
        // The message reads as the step's name, a colon and the status name, e.g. "server config:
        // " followed by the name.
        throw std::runtime_error(fmt::format("{}: {}", what, UA_StatusCode_name(status)));
    }
}

void configureSecurity(UA_ServerConfig& config, const ServerSecurity& security,
                       std::uint16_t port) {
    // Certificate, key and trusted entries are views of the caller's bytes, not copies.
    const UA_ByteString certificate{security.certificate.size(),
                                    const_cast<UA_Byte*>(security.certificate.data())};
    const UA_ByteString key{security.privateKey.size(),
                            const_cast<UA_Byte*>(security.privateKey.data())};
    std::vector<UA_ByteString> trusted;
    // With no trust list the vector stays empty, so a null pointer with size zero is passed.
    if (security.trustedClients)
        for (const auto& der : *security.trustedClients)
            trusted.push_back({der.size(), const_cast<UA_Byte*>(der.data())});
    throwIfBad(UA_ServerConfig_setDefaultWithSecurityPolicies(&config, port, &certificate, &key,
                                                              trusted.data(), trusted.size(),
                                                              nullptr, 0, nullptr, 0),
               "server security");
    // A given list, even an empty one, is kept; only an absent list switches both verifiers to
    // accepting all.
    if (security.trustedClients) return;
    // With an empty trust list the server would refuse every client certificate.
    for (UA_CertificateVerification* pki : {&config.secureChannelPKI, &config.sessionPKI}) {
        // Clears the verifier the defaults installed before AcceptAll overwrites it.
        if (pki->clear) pki->clear(pki);
        UA_CertificateVerification_AcceptAll(pki);
    }
}

// The stack keeps token policies configured on an endpoint as they are. Their ids are the ones
// its access control expects: the user-name prefix, then the encrypting policy's "#" postfix.
void listUnsecuredPasswordPolicies(UA_ServerConfig& config, const ServerSecurity& security) {
    const auto& uris = security.unsecuredPasswordPolicies;
    if (uris.empty()) return;
    // Listing the None URI also lets passwords travel over the None policy.
    for (const auto& uri : uris)
        if (uri == "http://opcfoundation.org/UA/SecurityPolicy#None")
            config.allowNonePolicyPassword = true;
    for (std::size_t i = 0; i < config.endpointsSize; ++i) {
        UA_EndpointDescription& endpoint = config.endpoints[i];
        // Only None-mode endpoints get their token policies replaced; secured endpoints keep the
        // defaults'.
        if (endpoint.securityMode != UA_MESSAGESECURITYMODE_NONE) continue;
        UA_Array_delete(endpoint.userIdentityTokens, endpoint.userIdentityTokensSize,
                        &UA_TYPES[UA_TYPES_USERTOKENPOLICY]);
        // Zeroed first so a failed allocation leaves a null array with size zero rather than a
        // freed one.
        endpoint.userIdentityTokensSize = 0;
        endpoint.userIdentityTokens = static_cast<UA_UserTokenPolicy*>(
            UA_Array_new(uris.size(), &UA_TYPES[UA_TYPES_USERTOKENPOLICY]));
        if (endpoint.userIdentityTokens == nullptr) throw std::bad_alloc();
        endpoint.userIdentityTokensSize = uris.size();
        for (std::size_t j = 0; j < uris.size(); ++j) {
            UA_UserTokenPolicy& token = endpoint.userIdentityTokens[j];
            token.tokenType = UA_USERTOKENTYPE_USERNAME;
            const auto hash = uris[j].rfind('#');
            // E.g. the Basic256Sha256 URI gives "#Basic256Sha256" and the id
            // "open62541-username-policy#Basic256Sha256"; a URI without "#" is appended whole.
            const std::string postfix = hash == std::string::npos ? uris[j] : uris[j].substr(hash);
            token.policyId = UA_String_fromChars(("open62541-username-policy" + postfix).c_str());
            token.securityPolicyUri = UA_String_fromChars(uris[j].c_str());
            if (token.policyId.data == nullptr || token.securityPolicyUri.data == nullptr)
                throw std::bad_alloc();
        }
    }
}

void configure(UA_ServerConfig& config, const ServerOptions& options) {
    if (options.security)
        configureSecurity(config, *options.security, options.port);
    else
        throwIfBad(UA_ServerConfig_setMinimal(&config, options.port, nullptr), "server config");

    UA_Array_delete(config.serverUrls, config.serverUrlsSize, &UA_TYPES[UA_TYPES_STRING]);
    config.serverUrlsSize = 0;
    config.serverUrls = UA_String_new();
    if (!config.serverUrls) {
        throw std::bad_alloc();
    }
    config.serverUrlsSize = 1;
    *config.serverUrls =
        UA_String_fromChars(fmt::format("opc.tcp://{}:{}", options.host, options.port).c_str());
    // A restarted server binds the same port again at once.
    config.tcpReuseAddr = true;

    // No logins, anonymous access allowed and no security: the access control from the defaults is
    // kept.
    if (options.logins.empty() && options.allowAnonymous && !options.security) {
        return;
    }
    // Without it a password over the None policy is refused outright, or (with security) has
    // to be encrypted with one of the secure policies.
    config.allowNonePolicyPassword = !options.security || !options.security->encryptedPasswords;
    // The logins point into the option strings, which live until UA_AccessControl_default returns.
    std::vector<UA_UsernamePasswordLogin> logins;
    for (const auto& login : options.logins) {
        logins.push_back({UA_STRING(const_cast<char*>(login.user.c_str())),
                          UA_STRING(const_cast<char*>(login.password.c_str()))});
    }
    // With security, user tokens (an encrypted password, a signed certificate login) use the
    // policy most servers name for them.
    UA_ByteString tokenPolicy =
        UA_STRING(const_cast<char*>("http://opcfoundation.org/UA/SecurityPolicy#Basic256Sha256"));
    throwIfBad(UA_AccessControl_default(&config, options.allowAnonymous,
                                        options.security ? &tokenPolicy : nullptr, logins.size(),
                                        logins.data()),
               "user names");
    // Runs after allowNonePolicyPassword is set above, so a listed None URI can turn it back on.
    if (options.security) listUnsecuredPasswordPolicies(config, *options.security);
}

} // namespace

void ServerDeleter::operator()(UA_Server* server) const noexcept { UA_Server_delete(server); }

ServerPtr makeServer(const ServerOptions& options) {
    // Zeroed so every pointer and size starts empty; the defaults and a clean after an early throw
    // both start from it.
    UA_ServerConfig config;
    std::memset(&config, 0, sizeof(config));
    ConfigGuard guard(config);
    // Set before the defaults, which hand the logger to the event loop and the policies.
    config.logging = newLogger(options.logLevel);
    configure(config, options);
    // Takes over the configuration, also when it fails.
    guard.release();
    ServerPtr server(UA_Server_newWithConfig(&config));
    if (!server) {
        throw std::runtime_error("UA_Server_newWithConfig failed");
    }
    return server;
}

UA_NodeId stringNodeId(std::string_view name) noexcept {
    UA_NodeId id;
    UA_NodeId_init(&id);
    // Namespace 1, the same as the browse name's namespace in addVariable.
    id.namespaceIndex = 1;
    id.identifierType = UA_NODEIDTYPE_STRING;
    id.identifier.string = borrow(name);
    return id;
}

UA_StatusCode addVariable(UA_Server* server, const VariableNode& variable) {
    const UA_String name = borrow(variable.name);
    const UA_Variant& value = variable.value;
    UA_VariableAttributes attributes = UA_VariableAttributes_default;
    // Empty locale; the text is the variable's name.
    attributes.displayName = UA_LocalizedText{borrow(""), name};
    attributes.value = value;
    attributes.accessLevel = UA_ACCESSLEVELMASK_READ;
    if (variable.writable) {
        attributes.accessLevel |= UA_ACCESSLEVELMASK_WRITE;
    }
    attributes.userAccessLevel = attributes.accessLevel;

    // Lives on the stack for the call, since arrayDimensions points at it.
    UA_UInt32 length = static_cast<UA_UInt32>(value.arrayLength);
    // anyType or an empty variant gives BaseDataType with any rank, so values of any type and
    // shape are accepted.
    if (variable.anyType || !value.type) {
        attributes.dataType = UA_TYPES[UA_TYPES_VARIANT].typeId; // BaseDataType, i=24
        attributes.valueRank = UA_VALUERANK_ANY;
    } else {
        attributes.dataType = value.type->typeId;
        if (UA_Variant_isScalar(&value)) {
            attributes.valueRank = UA_VALUERANK_SCALAR;
        } else {
            // The single dimension is the current array length, e.g. a five-element array gives
            // dimensions [5].
            attributes.valueRank = UA_VALUERANK_ONE_DIMENSION;
            attributes.arrayDimensionsSize = 1;
            attributes.arrayDimensions = &length;
        }
    }
    // The node id is ns=1 with the name as its string, typed as BaseDataVariableType; the status
    // is returned, not thrown.
    return UA_Server_addVariableNode(server, stringNodeId(variable.name), variable.parent,
                                     variable.reference, UA_QualifiedName{1, name},
                                     UA_NODEID_NUMERIC(0, UA_NS0ID_BASEDATAVARIABLETYPE),
                                     attributes, variable.context, nullptr);
}

} // namespace corvane::examples
