#pragma once

// The open62541 server set-up that the demo server, the test server and the benchmark's load
// server share: the minimal configuration (None policy only) on one address and port, optional
// user-name logins, and one owner for the UA_Server.

#include <open62541/nodeids.h>
#include <open62541/plugin/log.h>
#include <open62541/types.h>
#include <open62541/types_generated.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct UA_Server;

namespace corvane::examples {

struct ServerDeleter {
    void operator()(UA_Server* server) const noexcept;
};
using ServerPtr = std::unique_ptr<UA_Server, ServerDeleter>;

struct UserLogin {
    std::string user;
    std::string password;
};

// What a server needs for signed and encrypted channels.
struct ServerSecurity {
    std::vector<unsigned char> certificate; // DER
    std::vector<unsigned char> privateKey;  // DER
    // As most servers do: the user-name token asks for the password to be encrypted even on an
    // unsecured channel. False: a plain-text password is accepted there.
    bool encryptedPasswords = true;
    // As a plant's server does: only these client certificates (DER) are accepted, for the
    // channel and as a login. Without a list every client certificate is.
    std::optional<std::vector<std::vector<unsigned char>>> trustedClients = std::nullopt;
    // As servers built otherwise do: the unsecured endpoint lists exactly these user-name token
    // policies, in this order, each by the policy URI the password is encrypted with (the None
    // URI: plain text, which the server then accepts). Empty: the stack's own list.
    std::vector<std::string> unsecuredPasswordPolicies = {};
};

struct ServerOptions {
    // A host in the endpoint URL makes the server listen on that address only.
    std::string host = "127.0.0.1";
    std::uint16_t port = 4840;
    // Without security, passwords travel in clear: the server offers only the None policy.
    std::vector<UserLogin> logins;
    bool allowAnonymous = true;
    // The server's log on standard output from this level up; nothing keeps the server silent.
    std::optional<UA_LogLevel> logLevel;
    // Every security policy besides None; without it, None alone.
    std::optional<ServerSecurity> security;
};

// A server that is configured but not started. Throws std::runtime_error naming what failed.
ServerPtr makeServer(const ServerOptions& options);

// A variable ns=1;s=<name>, browse name 1:<name>, whose DataType and value rank are those of
// `value` (a scalar or a one-dimensional array).
struct VariableNode {
    std::string_view name;
    const UA_Variant& value;
    bool writable = false;
    // BaseDataType with any value rank instead, so that a value of another type or shape fits.
    bool anyType = false;
    UA_NodeId parent = UA_NODEID_NUMERIC(0, UA_NS0ID_OBJECTSFOLDER);
    UA_NodeId reference = UA_NODEID_NUMERIC(0, UA_NS0ID_ORGANIZES);
    void* context = nullptr;
};

UA_StatusCode addVariable(UA_Server* server, const VariableNode& variable);

// The string node id borrows `name`.
UA_NodeId stringNodeId(std::string_view name) noexcept;

} // namespace corvane::examples
