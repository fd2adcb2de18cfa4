/*
 * Loads a connection's client certificate, private key and server trust into a SecurityMaterial,
 * then builds the stack's security policies from them and installs a server certificate check. The
 * load methods run first and fill the material. configureSecurity then reads it, stores a pointer
 * to the ServerCheck as the verification context, and appends one policy per offered one to both
 * policy arrays. verifyServer runs later, during each handshake, and records the chain and status
 * of any refusal in that ServerCheck. The material and the ServerCheck must therefore outlive
 * every connect that uses the configuration.
 */
#include "connection/SecurityMaterial.h"

#include <algorithm>
#include <filesystem>
#include <limits>
#include <new>
#include <span>
#include <stdexcept>
#include <system_error>

#include <fmt/format.h>
#include <open62541/client.h>
#include <open62541/plugin/securitypolicy_default.h>
#include <openssl/x509.h>

#include "base/ErrorCategory.h"
#include "ssl/ClientCertificate.h"
#include "ssl/Inspection.h"
#include "ssl/ServerVerification.h"
#include "ssl/TrustStore.h"

namespace corvane::plugins::opcUaClient {

namespace {

// Wraps the bytes without copying; const_cast is needed only because UA_ByteString's data is
// non-const. The result is valid only as long as the span's storage.
UA_ByteString borrow(std::span<const unsigned char> bytes) noexcept {
    return {bytes.size(), const_cast<UA_Byte*>(bytes.data())};
}

std::string_view view(const UA_String& s) noexcept {
    return {reinterpret_cast<const char*>(s.data), s.length};
}

// Appends one policy per offered one to a policy array of the configuration, which owns and
// frees it with the stack's allocator.
void addPolicies(UA_SecurityPolicy*& policies, size_t& size, const SecurityMaterial& material,
                 const UA_Logger* logger) {
    // Policies are appended in offeredPolicies order, which follows the configured order.
    for (const SecurityPolicy offered : material.offeredPolicies) {
        const SecurityPolicyInfo& entry = describe(offered);
        // Entries without a constructor, such as None, add nothing.
        if (entry.construct == nullptr) continue;
        // Grows by one slot per offered policy; if realloc fails, the old array stays with the
        // configuration and is still freed by it.
        auto* grown = static_cast<UA_SecurityPolicy*>(
            UA_realloc(policies, (size + 1) * sizeof(UA_SecurityPolicy)));
        if (grown == nullptr) throw std::bad_alloc();
        policies = grown;
        UA_SecurityPolicy& policy = policies[size];
        // On failure the grown slot is not counted, so the next offered policy is constructed into
        // the same slot.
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

// A key that serves no secure policy, or not the configured one, would end each secured connect
// as a refused login; the warning says why at once.
void checkPoliciesServed(const SecurityMaterial& material, const ConnectionSettings& settings,
                         const std::string& key) {
    // Without a parseable certificate or public key there is nothing to report.
    const ssl::Certificate certificate = ssl::firstCertificate(material.clientCertificate);
    const EVP_PKEY* publicKey = certificate ? X509_get0_pubkey(certificate.get()) : nullptr;
    if (publicKey == nullptr) return;
    // When no policy is offered, the message gives the overall key range across all buildable
    // policies. For example, ranges of 1024–2048 and 2048–4096 bits give 1024–4096; the range
    // starts at max int and 0 so that the first policy sets both ends.
    if (material.offeredPolicies.empty()) {
        ssl::KeyRule any{std::numeric_limits<int>::max(), 0};
        for (const SecurityPolicyInfo& info : securityPolicies()) {
            if (info.construct == nullptr) continue;
            any.minBits = std::min(any.minBits, info.clientKeys.minBits);
            any.maxBits = std::max(any.maxBits, info.clientKeys.maxBits);
        }
        throw std::runtime_error(
            fmt::format("the client certificate for OPC UA client \"{}\" has {}, which no "
                        "security policy takes; they take {}",
                        key, ssl::describeKey(*publicKey), any.describe()));
    }
    // Both the channel policy and the user-token policy are checked; an absent or None setting
    // never needs the key.
    for (const auto& configured :
         {settings.securityPolicy, settings.userAuthenticationSecurityPolicy}) {
        if (!configured || *configured == SecurityPolicy::kNone ||
            std::ranges::find(material.offeredPolicies, *configured) !=
                material.offeredPolicies.end())
            continue;
        const SecurityPolicyInfo& info = describe(*configured);
        throw std::runtime_error(fmt::format(
            "the client certificate for OPC UA client \"{}\" has {}, which security "
            "policy \"{}\" does not take; it takes {}",
            key, ssl::describeKey(*publicKey), info.keyword, info.clientKeys.describe()));
    }
}

// Called by the stack on the worker thread during each handshake, with the server's chain.
UA_StatusCode verifyServer(const UA_CertificateVerification* verification,
                           const UA_ByteString* chain) noexcept {
    // The context is the ServerCheck that configureSecurity installed.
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
        // Moves the value out of the variant with a shallow copy and then initialises the
        // original, so that UA_Variant_clear does not free what server now owns.
        server = *static_cast<UA_ApplicationDescription*>(value.data);
        UA_ApplicationDescription_init(static_cast<UA_ApplicationDescription*>(value.data));
    }
    UA_Variant_clear(&value);
    if (UA_Client_getConnectionAttributeCopy(
            check->client, UA_QUALIFIEDNAME(0, const_cast<char*>("securityPolicyUri")), &value) ==
            UA_STATUSCODE_GOOD &&
        UA_Variant_hasScalarType(&value, &UA_TYPES[UA_TYPES_STRING])) {
        // The same move-out applies to the policy URI string.
        policy = *static_cast<UA_String*>(value.data);
        UA_String_init(static_cast<UA_String*>(value.data));
    }
    UA_Variant_clear(&value);

    // If either attribute could not be read, the check receives an empty application URI or
    // policy.
    const SecurityMaterial& material = *check->material;
    const UA_StatusCode status = ssl::verifyServerCertificate(
        {chain->data, chain->length},
        {material.trustStore.get(), material.pinnedServerCertificate.get(),
         material.serverHostName},
        {view(server.applicationUri), view(policy)});
    UA_ApplicationDescription_clear(&server);
    UA_String_clear(&policy);
    // Only refusals are recorded; a handshake that passes leaves the last refusal in place.
    if (status != UA_STATUSCODE_GOOD) {
        check->refusedStatus = status;
        try {
            // assign may throw std::bad_alloc, which must not escape this noexcept callback.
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
    // Failures are reported through the error code rather than thrown, and each one is wrapped
    // with the path it came from.
    ssl::Bytes certificate = ssl::readCertificateChain(paths.certificatePath(), error);
    if (error)
        throw std::system_error(
            error, fmt::format("could not load client certificate for OPC UA client \"{}\" from "
                               "\"{}\"",
                               key, paths.certificatePath().string()));
    // Stored before the key is read, so the certificate stays when the key fails to load.
    clientCertificate = std::move(certificate);
    ssl::SecretBytes keyBytes = ssl::readPrivateKey(paths.privateKeyPath(), error);
    if (error)
        throw std::system_error(
            error, fmt::format("could not load client private key for OPC UA client \"{}\" from "
                               "\"{}\"",
                               key, paths.privateKeyPath().string()));
    // Left out, a key of another certificate would make even unsecured connects fail.
    if (const std::error_code mismatch = ssl::checkKeyPair(clientCertificate, keyBytes))
        throw std::system_error(
            mismatch, fmt::format("the client private key for OPC UA client \"{}\" from \"{}\" "
                                  "is not the key of its certificate",
                                  key, paths.privateKeyPath().string()));
    privateKey = std::move(keyBytes);
    // The certificate is checked against the configured application URI; a failing status becomes
    // a system_error through errorFromStatus.
    if (const UA_StatusCode status =
            ssl::vetClientCertificate(clientCertificate, settings.applicationUri);
        status != UA_STATUSCODE_GOOD)
        throw std::system_error(errorFromStatus(status));
    // The offered policies are filled before the check, so the material is complete even when
    // checkPoliciesServed throws its warning.
    offeredPolicies = ssl::offeredPolicies(clientCertificate);
    checkPoliciesServed(*this, settings, key);
}

void SecurityMaterial::loadServerTrust(const ConnectionSettings& settings, const std::string& key) {
    // First, so that a trust file that fails does not also leave the host check without a name.
    UA_String url{settings.endpointUrl.size(),
                  reinterpret_cast<UA_Byte*>(const_cast<char*>(settings.endpointUrl.data()))};
    UA_String host = UA_STRING_NULL;
    UA_UInt16 port = 0;
    UA_String path = UA_STRING_NULL;
    // Only the host part is kept; the port and path are ignored.
    if (UA_parseEndpointUrl(&url, &host, &port, &path) != UA_STATUSCODE_GOOD)
        throw std::runtime_error(fmt::format("could not load server host name from the "
                                             "endpointUrl for OPC UA client \"{}\" from \"{}\"",
                                             key, settings.endpointUrl));
    // The host is copied into the material straight away.
    serverHostName.assign(view(host));

    const auto notLoaded = [&key](const std::error_code& error, const std::filesystem::path& from) {
        return std::system_error(
            error, fmt::format("could not load server certificate for OPC UA client \"{}\" from "
                               "\"{}\"",
                               key, from.string()));
    };
    const auto notCreated = [&key](const std::error_code& error) {
        return std::system_error(
            error, fmt::format(
                       "could not create OpenSSL certificate store for OPC UA client \"{}\"", key));
    };
    std::error_code error;
    // No serverCertificate setting means the system trust store, a directory means folder trust,
    // and anything else is treated as a certificate file.
    if (!settings.serverCertificate) {
        trustStore = ssl::systemTrustStore(error);
        if (!trustStore) throw notCreated(error);
    } else if (std::filesystem::is_directory(*settings.serverCertificate, error)) {
        // A plant's authorities and their revocation lists: whatever server they vouch for, as
        // long as it names the endpoint's host, so nothing is pinned.
        ssl::FolderTrust folder = ssl::folderTrustStore(*settings.serverCertificate);
        // The store is kept before the error check, so the readable part of the folder stays
        // trusted when one file fails.
        trustStore = std::move(folder.store);
        if (folder.error) throw notLoaded(folder.error, folder.unreadable);
    } else {
        trustStore = ssl::newTrustStore(error);
        if (!trustStore) throw notCreated(error);
        ssl::CertificateList certificates =
            ssl::readCertificates(*settings.serverCertificate, error);
        if (!certificates) throw notLoaded(error, *settings.serverCertificate);
        // Only the first certificate of the file is pinned, but all of them are added to the
        // store.
        pinnedServerCertificate = ssl::firstCertificate(*certificates);
        if (const std::error_code added = ssl::addCertificates(*trustStore, *certificates))
            throw notLoaded(added, *settings.serverCertificate);
    }
}

void configureSecurity(UA_ClientConfig& config, const SecurityMaterial& material,
                       ServerCheck& check) {
    // Both arrays receive the same policies, so channel security and user-token encryption draw on
    // the same certificate.
    addPolicies(config.securityPolicies, config.securityPoliciesSize, material, config.logging);
    addPolicies(config.authSecurityPolicies, config.authSecurityPoliciesSize, material,
                config.logging);
    // verifyApplicationURI and clear stay the stack's: it calls both without checking.
    config.certificateVerification.context = &check;
    // From here on, each handshake calls verifyServer with &check, so check must stay at that
    // address.
    config.certificateVerification.verifyCertificate = &verifyServer;
}

} // namespace corvane::plugins::opcUaClient
