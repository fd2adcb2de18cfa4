/*
 * Wraps an open62541 client in a session that connects, with a client certificate, a user login or
 * neither, and then issues Browse, BrowseNext and Read requests in batches. The constructor
 * configures security and authentication before connecting, so every request runs on an
 * established session. browse and read both go through inBatches, which halves a per-session batch
 * size whenever the server reports a request as too large and resends the same operations. Results
 * reach the caller's callback under the item's index in the caller's vector, including references
 * that arrive later through BrowseNext. Certificate and key files are read through the plug-in's
 * PEM helpers and handed to the stack as DER bytes.
 */
#include "browse/UaClient.h"

#include <algorithm>
#include <cstdarg>
#include <new>

#include <memory>
#include <span>
#include <vector>

#include <open62541/client.h>
#include <open62541/client_config_default.h>
#include <open62541/client_highlevel.h>
#include <open62541/plugin/pki_default.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "base/SilentLog.h"
#include "connection/BoundedConnect.h"
#include "connection/PasswordEncryption.h"
#include "ssl/SecurityPolicies.h"
#include "connection/ThrowawayKey.h"
#include "ssl/PemFiles.h"

namespace corvane::host {
namespace {

// Requests start this large and halve whenever a server refuses one as too large; many servers
// publish no operation limits, so the refusal is the one reliable signal.
constexpr std::size_t kFirstBrowseBatch = 1000;
constexpr std::size_t kFirstReadBatch = 4000;
// References per node and response; more come through BrowseNext.
constexpr UA_UInt32 kMaxReferencesPerNode = 1000;
constexpr UA_UInt32 kRequestTimeoutMs = 20000; // a large batch on a small device takes a while

// Only these four statuses lead to a smaller batch; any other failure ends the operation with an
// exception.
bool tooLarge(UA_StatusCode status) noexcept {
    return status == UA_STATUSCODE_BADTOOMANYOPERATIONS ||
           status == UA_STATUSCODE_BADRESPONSETOOLARGE ||
           status == UA_STATUSCODE_BADREQUESTTOOLARGE ||
           status == UA_STATUSCODE_BADENCODINGLIMITSEXCEEDED;
}

using BrowseResponse = UaOwned<UA_BrowseResponse, UA_TYPES_BROWSERESPONSE>;
using BrowseNextResponse = UaOwned<UA_BrowseNextResponse, UA_TYPES_BROWSENEXTRESPONSE>;
using ReadResponse = UaOwned<UA_ReadResponse, UA_TYPES_READRESPONSE>;

} // namespace

// An empty string returns early without touching `data`.
std::string text(const UA_String& s) {
    return s.length == 0 ? std::string()
                         : std::string(reinterpret_cast<const char*>(s.data), s.length);
}

// A failed print is reported as an allocation failure.
std::string nodeIdText(const UA_NodeId& id) {
    UaOwned<UA_String, UA_TYPES_STRING> out;
    if (UA_NodeId_print(&id, &out.get()) != UA_STATUSCODE_GOOD) throw std::bad_alloc();
    return text(out.get());
}

std::string statusName(UA_StatusCode status) { return UA_StatusCode_name(status); }

// Disconnects before deleting, so the session is closed with the server before the client is
// freed.
void UaSession::ClientDeleter::operator()(UA_Client* client) const noexcept {
    UA_Client_disconnect(client);
    UA_Client_delete(client);
}

namespace {

namespace ssl = plugins::opcUaClient::ssl;

// The files are read as the plug-in reads them; the failures keep the program's words.
bool cannotOpen(const std::error_code& error) noexcept {
    // Failures in the system category mean the file could not be opened; other categories come
    // from parsing its contents.
    return error && error.category() == std::system_category();
}

// Every certificate of a PEM file, in file order.
ssl::CertificateList readCertificates(const std::string& file) {
    std::error_code error;
    ssl::CertificateList certificates = ssl::readCertificates(file, error);
    if (cannotOpen(error)) throw UaError(UA_STATUSCODE_BADNOTFOUND, "cannot open " + file);
    // Reading stops at the first error found, so a file that opens but holds no certificate is
    // reported apart from a malformed one.
    if (error == ssl::noCertificateError())
        throw UaError(UA_STATUSCODE_BADCERTIFICATEINVALID, "no certificate in " + file);
    if (error)
        throw UaError(UA_STATUSCODE_BADCERTIFICATEINVALID,
                      "cannot read the certificates in " + file + " (" + error.message() + ")");
    return certificates;
}

// With `encoded` null, i2d_X509 allocates the DER buffer itself; `owned` holds that buffer until
// the bytes are copied into the returned vector.
std::vector<unsigned char> der(X509& certificate) {
    unsigned char* encoded = nullptr;
    const int length = i2d_X509(&certificate, &encoded);
    if (length <= 0) throw std::bad_alloc();
    const ssl::OpenSslBuffer<unsigned char> owned(encoded);
    return {encoded, encoded + length};
}

// Since readCertificates throws when a file has no certificate, the result always holds at least
// one entry.
std::vector<std::vector<unsigned char>> certificatesDer(const std::string& file) {
    const ssl::CertificateList certificates = readCertificates(file);
    std::vector<std::vector<unsigned char>> out;
    for (int i = 0; i < sk_X509_num(certificates.get()); ++i)
        out.push_back(der(*sk_X509_value(certificates.get(), i)));
    return out;
}

// Any error other than a failed open is reported as a missing key, with a note that pass-phrase
// protected keys are not supported.
ssl::SecretBytes readPrivateKey(const std::string& file) {
    std::error_code error;
    ssl::SecretBytes key = ssl::readPrivateKey(file, error);
    if (cannotOpen(error)) throw UaError(UA_STATUSCODE_BADNOTFOUND, "cannot open " + file);
    if (error)
        throw UaError(UA_STATUSCODE_BADSECURITYCHECKSFAILED,
                      "no private key in " + file +
                          " (pass-phrase protected keys are not supported)");
    return key;
}

// No copy is made: the result points into `bytes`, which must outlive every use of it.
UA_ByteString borrow(std::span<const unsigned char> bytes) noexcept {
    return {bytes.size(), const_cast<UA_Byte*>(bytes.data())};
}

// The secure policies with this certificate and key, and the server certificate to trust.
void encryptWith(UA_ClientConfig& config, std::span<const unsigned char> certificate,
                 std::span<const unsigned char> key,
                 const std::optional<std::string>& serverCertificateFile) {
    // `trusted` owns the DER bytes that `trustList` only points into, and both live until the
    // stack has taken them.
    std::vector<std::vector<unsigned char>> trusted;
    if (serverCertificateFile) trusted = certificatesDer(*serverCertificateFile);
    std::vector<UA_ByteString> trustList;
    for (const auto& t : trusted) trustList.push_back(borrow(t));
    const UA_StatusCode status = UA_ClientConfig_setDefaultEncryption(
        &config, borrow(certificate), borrow(key), trustList.data(), trustList.size(), nullptr, 0);
    if (status != UA_STATUSCODE_GOOD) throw UaError(status, "cannot set up the secure policies");
    // Accepting all server certificates applies only when no server certificate file was given;
    // the previous verifier is cleared first when it has a clear function.
    if (!serverCertificateFile) {
        // A browse is how one gets to know a server: without a certificate to trust, any is
        // accepted (the caller says so).
        if (config.certificateVerification.clear)
            config.certificateVerification.clear(&config.certificateVerification);
        UA_CertificateVerification_AcceptAll(&config.certificateVerification);
    }
}

void secure(UA_ClientConfig& config, const ChannelSecurity& security) {
    // The client presents its own certificate alone, without the issuers the file may hold.
    const auto certificate = certificatesDer(security.certificateFile).front();
    const ssl::SecretBytes key = readPrivateKey(security.privateKeyFile);
    encryptWith(config, certificate, key, security.serverCertificateFile);
    if (security.mode) config.securityMode = *security.mode;
    // The mode and policy are overridden only when given; otherwise the stack's choice after
    // setting up encryption stands.
    if (security.policyUri) {
        UA_String_clear(&config.securityPolicyUri);
        config.securityPolicyUri = UA_String_fromChars(security.policyUri->c_str());
    }
    // Without an explicit application URI, the one in the certificate's subject alternative names
    // is used.
    const std::string uri = security.applicationUri.empty()
                                ? certificateApplicationUri(security.certificateFile)
                                : security.applicationUri;
    UA_String_clear(&config.clientDescription.applicationUri);
    config.clientDescription.applicationUri = UA_String_fromChars(uri.c_str());
}

} // namespace

// Looks only at the file's first certificate and returns its first URI entry; it returns an empty
// string when there is no such extension or no URI in it.
std::string certificateApplicationUri(const std::string& certificateFile) {
    const ssl::CertificateList certificates = readCertificates(certificateFile);
    std::unique_ptr<GENERAL_NAMES, decltype(&GENERAL_NAMES_free)> names(
        static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(sk_X509_value(certificates.get(), 0),
                                                     NID_subject_alt_name, nullptr, nullptr)),
        &GENERAL_NAMES_free);
    for (int i = 0; names && i < sk_GENERAL_NAME_num(names.get()); ++i) {
        const GENERAL_NAME* name = sk_GENERAL_NAME_value(names.get(), i);
        if (name->type != GEN_URI) continue;
        const ASN1_IA5STRING* uri = name->d.uniformResourceIdentifier;
        return std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(uri)),
                           static_cast<std::size_t>(ASN1_STRING_length(uri)));
    }
    return {};
}

// The batch sizes start at their maxima and may shrink for the rest of this session as servers
// refuse large requests.
UaSession::UaSession(const std::string& endpointUrl, const std::optional<Login>& login,
                     const std::optional<ChannelSecurity>& security)
    : client_(UA_Client_new()), browseBatch_(kFirstBrowseBatch), readBatch_(kFirstReadBatch) {
    if (!client_) throw std::bad_alloc();
    UA_ClientConfig* config = UA_Client_getConfig(client_.get());
    // The stack's log would interleave with the listing; failures come back as status codes.
    plugins::opcUaClient::silence(config->logging);
    config->timeout = kRequestTimeoutMs;
    // A certificate file means a secured channel; a login alone gets a throwaway key just for
    // encrypting the password; with neither, the stack's defaults are left unchanged.
    if (security && !security->certificateFile.empty()) {
        secure(*config, *security);
    } else if (login) {
        // Most servers want the password encrypted even on an unsecured channel.
        if (security && !security->applicationUri.empty()) {
            UA_String_clear(&config->clientDescription.applicationUri);
            config->clientDescription.applicationUri =
                UA_String_fromChars(security->applicationUri.c_str());
        }
        const plugins::opcUaClient::ThrowawayKey key(
            text(config->clientDescription.applicationUri));
        encryptWith(*config, key.certificate(), key.privateKey(),
                    security ? security->serverCertificateFile : std::nullopt);
        // The key only encrypts the password: no server trusts a channel signed with it.
        config->securityMode = UA_MESSAGESECURITYMODE_NONE;
        UA_String_clear(&config->securityPolicyUri);
        config->securityPolicyUri = UA_String_fromChars(
            plugins::opcUaClient::describe(plugins::opcUaClient::SecurityPolicy::kNone).uri.data());
    }
    // Authentication is set after the security setup in each branch.
    if (login) {
        const UA_StatusCode status = UA_ClientConfig_setAuthenticationUsername(
            config, login->user.c_str(), login->password.c_str());
        if (status != UA_STATUSCODE_GOOD) throw UaError(status, "cannot set the user name");
    }
    plugins::opcUaClient::encryptPasswordWhereOffered(*client_, endpointUrl.c_str());
    // The token check is told whether a server certificate to trust was given.
    tokenCheck_.install(*client_, security && security->serverCertificateFile);
    // A lost connection ends the browse with its status instead of reconnecting behind our back;
    // the connect itself may reopen its channel as far as it needs to.
    UA_StatusCode status = UA_STATUSCODE_GOOD;
    {
        // The scope limits the token check to the connect itself.
        const plugins::opcUaClient::TokenCertificateCheck::Scope scope(tokenCheck_);
        status = plugins::opcUaClient::connectBounded(client_.get(), endpointUrl.c_str());
    }
    // A refusal by the token check is reported ahead of the connect status, since it explains why
    // the connect failed.
    if (const UA_StatusCode refused = tokenCheck_.refusal(); refused != UA_STATUSCODE_GOOD)
        throw UaError(refused, "the server's certificate is not the one to trust; the password was "
                               "not sent to " +
                                   endpointUrl);
    if (status != UA_STATUSCODE_GOOD) throw UaError(status, "cannot connect to " + endpointUrl);
}

UaSession::~UaSession() = default;

// The batch size is passed by reference, so a halving sticks for later calls too; the loop ends
// only when every item is sent or an error is thrown.
template <class Send>
void UaSession::inBatches(std::size_t total, std::size_t& batch, const char* what, Send send) {
    for (std::size_t first = 0; first < total;) {
        // The last request of a run takes the remainder: 2500 items with a batch of 1000 are sent
        // as 1000, 1000 and 500.
        const std::size_t count = std::min(batch, total - first);
        ++requests_;
        const UA_StatusCode status = send(first, count);
        if (status == UA_STATUSCODE_GOOD) {
            first += count;
        } else if (tooLarge(status) && count > 1) {
            batch = count / 2; // the same operations again, in smaller requests
        } else {
            throw UaError(status, what);
        }
    }
}

void UaSession::take(std::size_t index, UA_BrowseResult& result, const OnReferences& onResult,
                     std::vector<Continuation>& continuations) {
    // A failed result is passed on with no references and sets up no continuation.
    if (result.statusCode != UA_STATUSCODE_GOOD) {
        onResult(index, result.statusCode, nullptr, 0);
        return;
    }
    onResult(index, UA_STATUSCODE_GOOD, result.references, result.referencesSize);
    // The continuation point is kept with the index of the original description, so its later
    // references reach onResult under that index.
    if (result.continuationPoint.length > 0)
        continuations.emplace_back(
            index, UaOwned<UA_ByteString, UA_TYPES_BYTESTRING>::adopt(result.continuationPoint));
}

void UaSession::browse(const std::vector<UA_BrowseDescription>& descriptions,
                       const OnReferences& onResult) {
    // Results are handed on only after a response succeeds, so a batch that is resent after a
    // refusal delivers nothing twice.
    inBatches(
        descriptions.size(), browseBatch_, "Browse",
        [&](std::size_t first, std::size_t count) -> UA_StatusCode {
            UA_BrowseRequest request;
            UA_BrowseRequest_init(&request);
            // Each node returns at most this many references per response; the rest come through
            // the continuation points followed below.
            request.requestedMaxReferencesPerNode = kMaxReferencesPerNode;
            // Borrowed, never cleared: the descriptions stay the caller's.
            request.nodesToBrowse = const_cast<UA_BrowseDescription*>(descriptions.data() + first);
            request.nodesToBrowseSize = count;
            UA_BrowseResponse raw = UA_Client_Service_browse(client_.get(), request);
            BrowseResponse response = BrowseResponse::adopt(raw);
            const UA_StatusCode status = response->responseHeader.serviceResult;
            if (status != UA_STATUSCODE_GOOD) return status;
            // A response whose result count differs from the request cannot be matched to indexes,
            // so it ends the browse.
            if (response->resultsSize != count) return UA_STATUSCODE_BADUNEXPECTEDERROR;
            std::vector<Continuation> continuations;
            for (std::size_t i = 0; i < count; ++i)
                take(first + i, response->results[i], onResult, continuations);
            // Followed before the next batch, so the server never holds more continuation points
            // for this session than one batch made.
            while (!continuations.empty()) {
                std::vector<Continuation> next;
                // BrowseNext shares browseBatch_, so a refusal here also shrinks later Browse
                // requests.
                inBatches(continuations.size(), browseBatch_, "BrowseNext",
                          [&](std::size_t from, std::size_t n) -> UA_StatusCode {
                              std::vector<UA_ByteString> points;
                              for (std::size_t k = 0; k < n; ++k)
                                  points.push_back(continuations[from + k].second.get());
                              UA_BrowseNextRequest nextRequest;
                              UA_BrowseNextRequest_init(&nextRequest);
                              nextRequest.continuationPoints = points.data(); // borrowed
                              nextRequest.continuationPointsSize = n;
                              UA_BrowseNextResponse rawNext =
                                  UA_Client_Service_browseNext(client_.get(), nextRequest);
                              BrowseNextResponse nextResponse = BrowseNextResponse::adopt(rawNext);
                              const UA_StatusCode s = nextResponse->responseHeader.serviceResult;
                              if (s != UA_STATUSCODE_GOOD) return s;
                              if (nextResponse->resultsSize != n)
                                  return UA_STATUSCODE_BADUNEXPECTEDERROR;
                              for (std::size_t k = 0; k < n; ++k)
                                  take(continuations[from + k].first, nextResponse->results[k],
                                       onResult, next);
                              return UA_STATUSCODE_GOOD;
                          });
                // The points used this round are dropped here; only the new ones go on.
                continuations = std::move(next);
            }
            return UA_STATUSCODE_GOOD;
        });
}

// Results reach onResult in request order under the item's index in `items`, and the read stops at
// the first service failure.
void UaSession::read(const std::vector<UA_ReadValueId>& items, const OnValue& onResult) {
    inBatches(items.size(), readBatch_, "Read",
              [&](std::size_t first, std::size_t count) -> UA_StatusCode {
                  UA_ReadRequest request;
                  UA_ReadRequest_init(&request);
                  // Only values are needed, so no timestamps are requested.
                  request.timestampsToReturn = UA_TIMESTAMPSTORETURN_NEITHER;
                  request.nodesToRead =
                      const_cast<UA_ReadValueId*>(items.data() + first); // borrowed
                  request.nodesToReadSize = count;
                  UA_ReadResponse raw = UA_Client_Service_read(client_.get(), request);
                  ReadResponse response = ReadResponse::adopt(raw);
                  const UA_StatusCode status = response->responseHeader.serviceResult;
                  if (status != UA_STATUSCODE_GOOD) return status;
                  if (response->resultsSize != count) return UA_STATUSCODE_BADUNEXPECTEDERROR;
                  for (std::size_t i = 0; i < count; ++i) onResult(first + i, response->results[i]);
                  return UA_STATUSCODE_GOOD;
              });
}

} // namespace corvane::host
