#pragma once

// What a person compares before trusting a certificate, and the form in which it is kept.

#include <span>
#include <string>

#include "ssl/Wrappers.h"

namespace corvane::plugins::opcUaClient::ssl {

struct CertificateSummary {
    // "CN=Line 1 PLC, O=Plant", most specific part first.
    std::string subject;
    // SHA-1 of the DER encoding, 40 upper-case hex digits, as OPC UA tools show it.
    std::string thumbprint;
    // "2026-12-12 14:24:55 UTC".
    std::string validFrom;
    std::string validUntil;
};

// Throws std::bad_alloc.
CertificateSummary summarize(X509& certificate);

// The certificates of concatenated DER encodings as PEM text, in order; empty when any of them
// does not parse.
std::string pemOf(std::span<const unsigned char> chain);

} // namespace corvane::plugins::opcUaClient::ssl
