#pragma once

// The open62541 client of the browse command: a session that owns its UA_Client, owners for the
// stack's values, and the Browse, BrowseNext and Read services in batches that split themselves
// when a server refuses a request as too large.

#include <cstddef>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <open62541/types.h>

#include "base/UaOwned.h"
#include "connection/TokenCertificateCheck.h"

struct UA_Client;

namespace corvane::host {

using plugins::opcUaClient::UaOwned;

using NodeId = UaOwned<UA_NodeId, UA_TYPES_NODEID>;

// "ns=1;s=Line1.Speed", "i=85": the notation that model files take.
std::string nodeIdText(const UA_NodeId& id);
std::string text(const UA_String& s);
std::string statusName(UA_StatusCode status);

// A failure that ends the browse: the status and what was being done.
class UaError : public std::runtime_error {
public:
    UaError(UA_StatusCode status, const std::string& what)
        : std::runtime_error(what + ": " + statusName(status)), status_(status) {}
    UA_StatusCode status() const noexcept { return status_; }

private:
    UA_StatusCode status_;
};

struct Login {
    std::string user;
    std::string password;
};

// A signed or encrypted session: the client's certificate and key (PEM files), the server
// certificate to trust (none: any), and what the endpoint must offer (empty: the best offered).
// Without certificate files a login still gets its password encrypted: the session makes a key
// for that alone, on an unsecured channel.
struct ChannelSecurity {
    std::string certificateFile;
    std::string privateKeyFile;
    std::optional<std::string> serverCertificateFile;
    std::optional<UA_MessageSecurityMode> mode;
    std::optional<std::string> policyUri;
    // The client's application URI; empty: the first URI in the certificate.
    std::string applicationUri;
};

// The first URI among the certificate's subject alternative names; empty if it has none.
// Throws UaError when the file holds no certificate.
std::string certificateApplicationUri(const std::string& certificateFile);

// One client session, connected in the constructor and closed in the destructor. Not for use
// from several threads.
class UaSession {
public:
    // Throws UaError when the server cannot be reached or refuses the session.
    UaSession(const std::string& endpointUrl, const std::optional<Login>& login,
              const std::optional<ChannelSecurity>& security = std::nullopt);
    ~UaSession();
    UaSession(const UaSession&) = delete;
    UaSession& operator=(const UaSession&) = delete;

    // Browses every description and hands the references found to `onResult` with the index of
    // the description, following continuation points: a node's references may come in several
    // calls. A node whose result is bad is handed over once with that status and no references.
    using OnReferences =
        std::function<void(std::size_t index, UA_StatusCode status,
                           const UA_ReferenceDescription* references, std::size_t count)>;
    void browse(const std::vector<UA_BrowseDescription>& descriptions,
                const OnReferences& onResult);

    // Reads every item and hands each result, in order, to `onResult` with the index of its item.
    using OnValue = std::function<void(std::size_t index, const UA_DataValue& value)>;
    void read(const std::vector<UA_ReadValueId>& items, const OnValue& onResult);

    // Requests sent so far, for the summary.
    std::size_t requests() const noexcept { return requests_; }
    // Whether the password was encrypted for a server certificate that nothing checked.
    bool passwordUnchecked() const noexcept { return tokenCheck_.unchecked(); }

private:
    struct ClientDeleter {
        void operator()(UA_Client* client) const noexcept;
    };
    // Sends one request of `count` operations from `first` on; a refusal as too large halves the
    // batch (for this and all later requests of that service) and tries again.
    using Continuation = std::pair<std::size_t, UaOwned<UA_ByteString, UA_TYPES_BYTESTRING>>;
    template <class Send>
    void inBatches(std::size_t total, std::size_t& batch, const char* what, Send send);
    // Hands over what a browse result holds and keeps its continuation point, if any.
    void take(std::size_t index, UA_BrowseResult& result, const OnReferences& onResult,
              std::vector<Continuation>& continuations);

    plugins::opcUaClient::TokenCertificateCheck tokenCheck_;
    std::unique_ptr<UA_Client, ClientDeleter> client_;
    std::size_t browseBatch_;
    std::size_t readBatch_;
    std::size_t requests_ = 0;
};

} // namespace corvane::host
