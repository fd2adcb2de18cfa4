#pragma once

// Reading the certificate and key files a connection is configured with. Failures are codes of
// the OpenSSL category (a file that cannot be opened gives the system's code). Nothing here ever
// asks for a pass phrase.

#include <cstddef>
#include <filesystem>
#include <system_error>
#include <vector>

#include "ssl/SecretBytes.h"
#include "ssl/Wrappers.h"

namespace corvane::plugins::opcUaClient::ssl {

using Bytes = std::vector<unsigned char>;

// The DER encodings of every certificate in the file, concatenated in file order. A file without
// any certificate gives 0x05800087 (X509 library, no certificate found); a damaged block, or one
// that holds anything but one certificate, gives OpenSSL's read error even when certificates
// came before it.
Bytes readCertificateChain(const std::filesystem::path& path, std::error_code& error);

// The DER encoding of the file's first private key, of any private-key PEM type. A key protected
// by a pass phrase gives passPhraseProtectedKeyError(), a block that holds no key
// unreadableKeyError().
SecretBytes readPrivateKey(const std::filesystem::path& path, std::error_code& error);

// Every certificate in the file, in file order; null on failure. Errors as for the chain.
CertificateList readCertificates(const std::filesystem::path& path, std::error_code& error);

// What a file of a trust folder holds: PEM blocks of certificates and revocation lists in any
// order (blocks of other kinds are passed over), or one DER certificate or revocation list.
struct TrustFile {
    CertificateList certificates;
    RevocationLists revocationLists;
};

// Both lists empty but not null on success. Errors as for readCertificates; a file with neither
// certificates nor lists gives 0x05800087.
TrustFile readTrustFile(const std::filesystem::path& path, std::error_code& error);

// The OpenSSL-category code for a file without any certificate, 0x05800087.
std::error_code noCertificateError() noexcept;

// The OpenSSL-category code for an encrypted key; its message is
// "pass-phrase protected keys are not supported".
std::error_code passPhraseProtectedKeyError() noexcept;

// The OpenSSL-category code for a private-key block whose contents are no key; its message is
// "the private key does not parse".
std::error_code unreadableKeyError() noexcept;

// Certificate and key files larger than this are refused (the system's EFBIG) unread.
inline constexpr std::size_t kMaxPemFileSize = 1 << 20;

} // namespace corvane::plugins::opcUaClient::ssl
