// libFuzzer target: arbitrary bytes as the certificate chain a server presents. The first byte
// chooses how the connection is set up (pinned certificate, host name, endpoint policy); the
// rest is the chain. Every input must give a status; the sanitizers report the rest.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string_view>

#include <openssl/err.h>
#include <openssl/x509.h>

#include "ssl/SecurityPolicies.h"
#include "ssl/PemFiles.h"
#include "ssl/ServerVerification.h"
#include "ssl/TrustStore.h"

namespace {

using namespace corvane::plugins::opcUaClient;

// A root, and a self-signed server certificate, both long-lived: the seeds of chain-corpus/
// chain to them, so the fuzzer starts beyond the parser.
struct Trust {
    ssl::CertificateStore store;
    ssl::Certificate pinned;

    Trust() {
        std::error_code error;
        const ssl::CertificateList list = ssl::readCertificates(CORVANE_CHAIN_TRUST, error);
        store = ssl::newTrustStore(error);
        if (!list || !store || ssl::addCertificates(*store, *list)) std::abort();
        // The self-signed certificate comes second in the file.
        pinned = ssl::share(*sk_X509_value(list.get(), 1));
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const Trust trust;
    const auto policies = securityPolicies();
    if (size == 0) return 0;
    const std::uint8_t options = data[0];
    const ssl::ServerTrust serverTrust{trust.store.get(),
                                       (options & 1) != 0 ? trust.pinned.get() : nullptr,
                                       (options & 2) != 0 ? "localhost" : ""};
    const ssl::SelectedEndpoint endpoint{"urn:corvane:fuzz:server",
                                         policies[(options >> 2) % policies.size()].uri};
    const UA_StatusCode status = ssl::verifyServerCertificate(
        std::span<const unsigned char>(data + 1, size - 1), serverTrust, endpoint);
    if (UA_StatusCode_name(status) == nullptr) std::abort();
    if (ERR_peek_error() != 0) std::abort(); // the verification keeps its errors to itself
    return 0;
}
