#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "ssl/Wrappers.h"

namespace corvane::host {

// "corvane-host certificate [OPTIONS]": makes the client certificate and private key that an
// OPC UA connection presents, as PEM files where a model looks for them. `argv[0]` is
// "certificate". Returns the exit status.
int runCertificate(int argc, const char* const* argv);

// What to make.
struct CertificateRequest {
    std::string applicationUri;
    std::string commonName;
    int keyBits = 2048;
    int days = 365;
    // "DNS:plc-gateway", "IP:192.0.2.7": besides the application URI.
    std::vector<std::string> hostNames;
};

// This host's names and addresses as subject alternative names: its host name, its fully
// qualified name when that differs, and every address of its interfaces except link-local ones.
std::vector<std::string> thisHostsNames();

// A self-signed OPC UA application certificate and its RSA key: key usages for signing and
// encrypting, client and server authentication, a random serial number. Throws
// std::runtime_error naming what OpenSSL refused.
struct MadeCertificate {
    plugins::opcUaClient::ssl::Certificate certificate;
    plugins::opcUaClient::ssl::Key key;
};
MadeCertificate makeCertificate(const CertificateRequest& request);

// Writes the certificate and the key (PKCS #8 without a pass phrase, which the plug-in cannot
// take) as PEM, the key readable by its owner only. An existing file is replaced only when
// `replace` is set. Throws std::runtime_error naming the file.
void writeCertificateFiles(const MadeCertificate& made, const std::filesystem::path& certificate,
                           const std::filesystem::path& key, bool replace);

} // namespace corvane::host
