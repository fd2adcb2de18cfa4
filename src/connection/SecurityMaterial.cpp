#include "connection/SecurityMaterial.h"

#include <new>
#include <stdexcept>
#include <system_error>

#include <fmt/format.h>
#include <open62541/client.h>
#include <open62541/plugin/securitypolicy_default.h>

#include "ErrorCategory.h"
#include "connection/SecurityPolicies.h"
#include "ssl/ClientCertificate.h"
#include "ssl/Inspection.h"
#include "ssl/ServerVerification.h"
#include "ssl/TrustStore.h"

namespace corvane::plugins::opcUaClient {

namespace {

using PolicyConstructor = UA_StatusCode (*)(UA_SecurityPolicy*, const UA_ByteString,
                                            const UA_ByteString, const UA_Logger*);

// In the order the client adds them.
struct PolicyEntry {
    const std::string_view* uri;
    PolicyConstructor construct;
};
const PolicyEntry kPolicies[] = {
    {&securityPolicyUri::kBasic128Rsa15, &UA_SecurityPolicy_Basic128Rsa15},
    {&securityPolicyUri::kBasic256, &UA_SecurityPolicy_Basic256},
    {&securityPolicyUri::kBasic256Sha256, &UA_SecurityPolicy_Basic256Sha256},
    {&securityPolicyUri::kAes128Sha256RsaOaep, &UA_SecurityPolicy_Aes128Sha256RsaOaep},
    {&securityPolicyUri::kAes256Sha256RsaPss, &UA_SecurityPolicy_Aes256Sha256RsaPss},
};

UA_ByteString borrow(const ssl::Bytes& bytes) noexcept {
    return {bytes.size(), const_cast<UA_Byte*>(bytes.data())};
}

std::string_view view(const UA_String& s) noexcept {
    return {reinterpret_cast<const char*>(s.data), s.length};
}

bool offers(const SecurityMaterial& material, const std::string_view* uri) noexcept {
    for (const std::string_view* offered = material.offeredPolicies.data();
         offered != material.offeredPolicies.data() + material.offeredPolicies.size(); ++offered)
        if (*offered == *uri) return true;
    return false;
}

// Appends one policy per offered URI to a policy array of the configuration, which owns and
// frees it with the stack's allocator.
void addPolicies(UA_SecurityPolicy*& policies, size_t& size, const SecurityMaterial& material,
                 const UA_Logger* logger) {
    for (const PolicyEntry& entry : kPolicies) {
        if (!offers(material, entry.uri)) continue;
        auto* grown = static_cast<UA_SecurityPolicy*>(
            UA_realloc(policies, (size + 1) * sizeof(UA_SecurityPolicy)));
        if (grown == nullptr) throw std::bad_alloc();
        policies = grown;
        UA_SecurityPolicy& policy = policies[size];
        if (entry.construct(&policy, borrow(material.clientCertificate),
                            borrow(material.privateKey), logger) != UA_STATUSCODE_GOOD)
            continue; // left out, as if never offered
        ++size;
        // The constructors keep only the first certificate; the server is sent the whole chain.
        if (policy.localCertificate.length < material.clientCertificate.size()) {
            UA_ByteString whole = borrow(material.clientCertificate);
            UA_ByteString copy = UA_BYTESTRING_NULL;
            if (UA_ByteString_copy(&whole, &copy) != UA_STATUSCODE_GOOD) throw std::bad_alloc();
            UA_ByteString_clear(&policy.localCertificate);
            policy.localCertificate = copy;
        }
    }
}

// Called by the stack on the worker thread during each handshake, with the server's chain.
UA_StatusCode verifyServer(const UA_CertificateVerification* verification,
                           const UA_ByteString* chain) noexcept {
    auto* check = static_cast<ServerCheck*>(verification->context);
    if (check == nullptr || check->material == nullptr || check->client == nullptr ||
        chain == nullptr)
        return UA_STATUSCODE_BADINTERNALERROR;
    // The endpoint the stack selected lives in the client, not in its configuration, while the
    // channel is being opened; the client's lock is recursive, so asking from here is safe.
    UA_ApplicationDescription server;
    UA_ApplicationDescription_init(&server);
    UA_String policy = UA_STRING_NULL;
    UA_Variant value;
    UA_Variant_init(&value);
    if (UA_Client_getConnectionAttributeCopy(
            check->client, UA_QUALIFIEDNAME(0, const_cast<char*>("serverDescription")), &value) ==
            UA_STATUSCODE_GOOD &&
        UA_Variant_hasScalarType(&value, &UA_TYPES[UA_TYPES_APPLICATIONDESCRIPTION])) {
        server = *static_cast<UA_ApplicationDescription*>(value.data);
        UA_ApplicationDescription_init(static_cast<UA_ApplicationDescription*>(value.data));
    }
    UA_Variant_clear(&value);
    if (UA_Client_getConnectionAttributeCopy(
            check->client, UA_QUALIFIEDNAME(0, const_cast<char*>("securityPolicyUri")), &value) ==
            UA_STATUSCODE_GOOD &&
        UA_Variant_hasScalarType(&value, &UA_TYPES[UA_TYPES_STRING])) {
        policy = *static_cast<UA_String*>(value.data);
        UA_String_init(static_cast<UA_String*>(value.data));
    }
    UA_Variant_clear(&value);

    const SecurityMaterial& material = *check->material;
    const UA_StatusCode status = ssl::verifyServerCertificate(
        {chain->data, chain->length},
        {material.trustStore.get(), material.pinnedServerCertificate.get(),
         material.serverHostName},
        {view(server.applicationUri), view(policy)});
    UA_ApplicationDescription_clear(&server);
    UA_String_clear(&policy);
    if (status != UA_STATUSCODE_GOOD) {
        check->refusedStatus = status;
        try {
            check->refusedChain.assign(chain->data, chain->data + chain->length);
        } catch (...) {
            check->refusedChain.clear(); // shown without the certificate then
        }
    }
    return status;
}

} // namespace

void SecurityMaterial::loadClientCertificate(const ConnectionSettings& settings,
                                             const std::string& key) {
    const auto& paths = settings.clientCertificate;
    std::error_code error;
    ssl::Bytes certificate = ssl::readCertificateChain(paths.certificatePath(), error);
    if (error)
        throw std::system_error(
            error, fmt::format("could not load client certificate for OPC UA client \"{}\" from "
                               "\"{}\"",
                               key, paths.certificatePath().string()));
    clientCertificate = std::move(certificate);
    ssl::Bytes keyBytes = ssl::readPrivateKey(paths.privateKeyPath(), error);
    if (error)
        throw std::system_error(
            error, fmt::format("could not load client private key for OPC UA client \"{}\" from "
                               "\"{}\"",
                               key, paths.privateKeyPath().string()));
    privateKey = std::move(keyBytes);
    if (const UA_StatusCode status =
            ssl::vetClientCertificate(clientCertificate, settings.applicationUri);
        status != UA_STATUSCODE_GOOD)
        throw std::system_error(errorFromStatus(status));
    offeredPolicies = ssl::offeredPolicies(clientCertificate);
}

void SecurityMaterial::loadServerTrust(const ConnectionSettings& settings, const std::string& key) {
    std::error_code error;
    if (!settings.serverCertificate) {
        trustStore = ssl::systemTrustStore(error);
        if (!trustStore)
            throw std::system_error(
                error, fmt::format("could not create OpenSSL certificate store for OPC UA client "
                                   "\"{}\"",
                                   key));
    } else {
        trustStore = ssl::newTrustStore(error);
        if (!trustStore)
            throw std::system_error(
                error, fmt::format("could not create OpenSSL certificate store for OPC UA client "
                                   "\"{}\"",
                                   key));
        ssl::CertificateList certificates =
            ssl::readCertificates(*settings.serverCertificate, error);
        if (!certificates)
            throw std::system_error(
                error, fmt::format("could not load server certificate for OPC UA client \"{}\" "
                                   "from \"{}\"",
                                   key, settings.serverCertificate->string()));
        pinnedServerCertificate = ssl::firstCertificate(*certificates);
        if (const std::error_code added = ssl::addCertificates(*trustStore, *certificates))
            throw std::system_error(
                added, fmt::format("could not load server certificate for OPC UA client \"{}\" "
                                   "from \"{}\"",
                                   key, settings.serverCertificate->string()));
    }
    UA_String url{settings.endpointUrl.size(),
                  reinterpret_cast<UA_Byte*>(const_cast<char*>(settings.endpointUrl.data()))};
    UA_String host = UA_STRING_NULL;
    UA_UInt16 port = 0;
    UA_String path = UA_STRING_NULL;
    if (UA_parseEndpointUrl(&url, &host, &port, &path) != UA_STATUSCODE_GOOD)
        throw std::runtime_error(fmt::format("could not load server host name from the "
                                             "endpointUrl for OPC UA client \"{}\" from \"{}\"",
                                             key, settings.endpointUrl));
    serverHostName.assign(view(host));
}

void configureSecurity(UA_ClientConfig& config, const SecurityMaterial& material,
                       ServerCheck& check) {
    addPolicies(config.securityPolicies, config.securityPoliciesSize, material, config.logging);
    addPolicies(config.authSecurityPolicies, config.authSecurityPoliciesSize, material,
                config.logging);
    // verifyApplicationURI and clear stay the stack's: it calls both without checking.
    config.certificateVerification.context = &check;
    config.certificateVerification.verifyCertificate = &verifyServer;
}

} // namespace corvane::plugins::opcUaClient
