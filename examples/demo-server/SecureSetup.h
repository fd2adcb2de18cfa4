#pragma once

// The demo server's security, as a plant's server has it: a certificate of its own, kept in a
// folder, and client certificates trusted only once someone moved them into its trusted folder.

#include <open62541/plugin/pki.h>

#include <filesystem>
#include <mutex>
#include <set>
#include <string>

#include "ServerSetup.h"

namespace corvane::examples {

// The folder holds own/server.pem and own/server.key (made at the first start), trusted/ and
// rejected/. Throws std::runtime_error naming what failed.
ServerSecurity loadOrMakeServerSecurity(const std::filesystem::path& folder,
                                        const std::string& applicationUri);

// SHA-1 of a DER certificate, as OPC UA tools show it; empty when it does not parse.
std::string thumbprintOf(const std::vector<unsigned char>& der);

// Client certificates trusted by being files in `trusted`, read again at every check: one moved
// there is trusted at the client's next attempt, without a restart. A refused certificate is
// kept in `rejected` and announced once on standard output.
class FolderTrust {
public:
    explicit FolderTrust(std::filesystem::path folder);
    FolderTrust(const FolderTrust&) = delete;
    FolderTrust& operator=(const FolderTrust&) = delete;

    // Replaces what `pki` did; this object must outlive every use of it.
    void install(UA_CertificateVerification& pki);

private:
    static UA_StatusCode verify(const UA_CertificateVerification* pki,
                                const UA_ByteString* certificate) noexcept;
    static UA_StatusCode verifyApplicationUri(const UA_CertificateVerification* pki,
                                              const UA_ByteString* certificate,
                                              const UA_String* applicationUri) noexcept;
    static void clear(UA_CertificateVerification* pki) noexcept;
    void announce(const UA_ByteString& certificate, UA_StatusCode status);

    std::filesystem::path trusted_;
    std::filesystem::path rejected_;
    std::mutex mutex_;
    std::set<std::string> announced_; // thumbprints, guarded by mutex_
};

} // namespace corvane::examples
