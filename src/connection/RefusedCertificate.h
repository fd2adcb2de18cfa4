#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <open62541/types.h>

#include "ssl/CertificateSummary.h"

namespace corvane::plugins::opcUaClient {

// A server certificate chain that the connection's check refused, as a person needs it to decide
// whether to trust it: described, and kept as a file that "serverCertificate" can name as it is.
class RefusedCertificate {
public:
    // Nothing when the chain does not parse: there is nothing to show or keep then.
    static std::optional<RefusedCertificate> of(std::span<const unsigned char> chain,
                                                UA_StatusCode status);

    const ssl::CertificateSummary& summary() const noexcept { return summary_; }
    UA_StatusCode status() const noexcept { return status_; }

    // Keeps the chain in `certificates`/rejected as <thumbprint>.pem, unless that file exists, and
    // returns the one warning line that shows it: who refused which server and why, the
    // certificate's subject, thumbprint and validity, the kept file and how to trust it.
    std::string keep(const std::filesystem::path& certificates, std::string_view key,
                     std::string_view endpointUrl) const;

private:
    std::string advice(const std::filesystem::path& certificates) const;

    RefusedCertificate(ssl::CertificateSummary summary, std::string pem, UA_StatusCode status)
        : summary_(std::move(summary)), pem_(std::move(pem)), status_(status) {}

    ssl::CertificateSummary summary_;
    std::string pem_;
    UA_StatusCode status_;
};

} // namespace corvane::plugins::opcUaClient
