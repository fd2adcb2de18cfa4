#include "connection/ThrowawayKey.h"

#include <cstdarg>
#include <stdexcept>
#include <string>

#include <open62541/plugin/create_certificate.h>
#include <open62541/plugin/log.h>
#include <openssl/crypto.h>

#include "base/SilentLog.h"

namespace corvane::plugins::opcUaClient {

namespace {

constexpr UA_UInt16 kKeyBits = 2048;
// Made anew for every connection; never needs to outlive a run.
constexpr UA_UInt16 kValidDays = 365;

} // namespace

ThrowawayKey::ThrowawayKey(std::string_view applicationUri) {
    const UA_Logger logger{.log = &silentLog, .context = nullptr, .clear = nullptr};
    UA_String subject[] = {UA_STRING(const_cast<char*>("CN=Corvane OPC UA client"))};
    // The stack wants at least one alternative name; a connection without an application URI
    // gets a URN that names no application.
    const std::string uri =
        "URI:" + std::string(applicationUri.empty() ? std::string_view("urn:corvane:opcua-client")
                                                    : applicationUri);
    UA_String alternativeNames[] = {UA_STRING(const_cast<char*>(uri.c_str()))};
    UA_UInt16 bits = kKeyBits;
    UA_UInt16 days = kValidDays;
    UA_KeyValuePair entries[2];
    entries[0].key = UA_QUALIFIEDNAME(0, const_cast<char*>("key-size-bits"));
    UA_Variant_setScalar(&entries[0].value, &bits, &UA_TYPES[UA_TYPES_UINT16]);
    entries[1].key = UA_QUALIFIEDNAME(0, const_cast<char*>("expires-in-days"));
    UA_Variant_setScalar(&entries[1].value, &days, &UA_TYPES[UA_TYPES_UINT16]);
    UA_KeyValueMap parameters{.mapSize = 2, .map = entries};
    const UA_StatusCode status =
        UA_CreateCertificate(&logger, subject, 1, alternativeNames, 1, UA_CERTIFICATEFORMAT_DER,
                             &parameters, &privateKey_, &certificate_);
    if (status != UA_STATUSCODE_GOOD) {
        wipe(); // whatever the stack handed out before it failed
        throw std::runtime_error(std::string("could not make a key for encrypting the password: ") +
                                 UA_StatusCode_name(status));
    }
}

ThrowawayKey::~ThrowawayKey() { wipe(); }

void ThrowawayKey::wipe() noexcept {
    if (privateKey_.data != nullptr) OPENSSL_cleanse(privateKey_.data, privateKey_.length);
    UA_ByteString_clear(&privateKey_);
    UA_ByteString_clear(&certificate_);
}

} // namespace corvane::plugins::opcUaClient
