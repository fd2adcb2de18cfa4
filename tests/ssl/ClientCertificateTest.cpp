// Vetting the client's own certificate, and the policies its key can serve.

#include <string>
#include <string_view>
#include <vector>

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <gtest/gtest.h>

#include "CertificateFactory.h"
#include "ssl/SecurityPolicies.h"
#include "ssl/ClientCertificate.h"

namespace corvane::plugins::opcUaClient::ssl {
namespace {

using testing::CertificateFactory;
using testing::CertificateSpec;
using testing::Issued;

// The application URI given to applicationSpec; each case is vetted against it unless it names
// another.
constexpr std::string_view kUri = "urn:corvane:test:client";

// Each case changes one thing in a kUri application certificate, makes it self-signed or issued by
// authority, and expects one status code.
TEST(ClientCertificate, Vetting) {
    CertificateFactory factory;
    const Issued authority = factory.make(testing::authoritySpec("Authority"));
    // Starts from applicationSpec(kUri) and applies change; same applies nothing.
    const auto wanted = [](auto change) {
        CertificateSpec s = testing::applicationSpec(std::string(kUri));
        change(s);
        return s;
    };
    const auto same = [](CertificateSpec&) {};
    const struct {
        std::string name;
        CertificateSpec wanted;
        bool issued;
        std::string_view applicationUri;
        UA_StatusCode expected;
    } cases[] = {
        {"self-signed RSA", wanted(same), false, kUri, UA_STATUSCODE_GOOD},
        {"issued without keyCertSign", wanted([](auto& s) {
             // Without keyCertSign an issued certificate passes, while the last case shows a
             // self-signed one is refused.
             s.keyUsage = "digitalSignature,nonRepudiation,keyEncipherment,"
                          "dataEncipherment";
         }),
         true, kUri, UA_STATUSCODE_GOOD},
        {"RSA-PSS key", wanted([](auto& s) { s.key = testing::rsaPssKey(2048); }), false, kUri,
         UA_STATUSCODE_GOOD},
        {"EC key", wanted([](auto& s) { s.key = testing::ecKey(); }), false, kUri,
         UA_STATUSCODE_GOOD},
        // Absent extensions restrict nothing.
        {"no key usages at all", wanted([](auto& s) { s.keyUsage.clear(); }), false, kUri,
         UA_STATUSCODE_GOOD},
        {"no extended key usages at all", wanted([](auto& s) { s.extendedKeyUsage.clear(); }),
         false, kUri, UA_STATUSCODE_GOOD},
        {"other URI", wanted(same), false, "urn:corvane:test:other",
         UA_STATUSCODE_BADCERTIFICATEURIINVALID},
        {"configured URI is a prefix", wanted(same), false, kUri.substr(0, kUri.size() - 1),
         UA_STATUSCODE_BADCERTIFICATEURIINVALID},
        {"certificate URI is a prefix",
         wanted([](auto& s) { s.subjectAltNames = {"URI:urn:corvane:test:clien"}; }), false, kUri,
         UA_STATUSCODE_BADCERTIFICATEURIINVALID},
        {"URI only as DNS name",
         wanted([](auto& s) { s.subjectAltNames = {"DNS:urn.corvane.test.client"}; }), false,
         "urn.corvane.test.client", UA_STATUSCODE_BADCERTIFICATEURIINVALID},
        {"no alternative names", wanted([](auto& s) { s.subjectAltNames.clear(); }), false, kUri,
         UA_STATUSCODE_BADCERTIFICATEURIINVALID},
        {"URI checked before the key", wanted([](auto& s) { s.key = testing::ed25519Key(); }),
         false, "urn:corvane:test:other", UA_STATUSCODE_BADCERTIFICATEURIINVALID},
        {"Ed25519 key", wanted([](auto& s) { s.key = testing::ed25519Key(); }), false, kUri,
         UA_STATUSCODE_BADCERTIFICATEINVALID},
        {"no dataEncipherment", wanted([](auto& s) {
             // Dropping either dataEncipherment or nonRepudiation makes the certificate's use not
             // allowed.
             s.keyUsage = "digitalSignature,nonRepudiation,keyEncipherment,"
                          "keyCertSign";
         }),
         false, kUri, UA_STATUSCODE_BADCERTIFICATEUSENOTALLOWED},
        {"no nonRepudiation", wanted([](auto& s) {
             s.keyUsage = "digitalSignature,keyEncipherment,dataEncipherment,"
                          "keyCertSign";
         }),
         false, kUri, UA_STATUSCODE_BADCERTIFICATEUSENOTALLOWED},
        {"server authentication only", wanted([](auto& s) { s.extendedKeyUsage = "serverAuth"; }),
         false, kUri, UA_STATUSCODE_BADCERTIFICATEUSENOTALLOWED},
        {"self-signed without keyCertSign", wanted([](auto& s) {
             s.keyUsage = "digitalSignature,nonRepudiation,keyEncipherment,"
                          "dataEncipherment";
         }),
         false, kUri, UA_STATUSCODE_BADCERTIFICATEUSENOTALLOWED},
    };
    // SCOPED_TRACE adds the case's name to every failure inside the loop.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Issued certificate = factory.make(c.wanted, c.issued ? &authority : nullptr);
        // On failure the status the code gave is printed by name as well as by number.
        EXPECT_EQ(vetClientCertificate(*certificate.certificate, c.applicationUri), c.expected)
            << UA_StatusCode_name(vetClientCertificate(*certificate.certificate, c.applicationUri));
        // The chain form vets the first certificate only.
        EXPECT_EQ(vetClientCertificate(CertificateFactory::der({&certificate, &authority}),
                                       c.applicationUri),
                  c.expected);
    }
}

// An empty chain, bytes that are no DER and DER cut in half all vet as invalid and offer no
// policies.
TEST(ClientCertificate, FirstCertificateThatDoesNotParse) {
    CertificateFactory factory;
    const Issued good = factory.make(testing::applicationSpec(std::string(kUri)));
    std::vector<unsigned char> damaged = CertificateFactory::der({&good});
    // Halving the encoding leaves a certificate that starts well but ends early.
    damaged.resize(damaged.size() / 2);
    const std::vector<unsigned char> text{'h', 'e', 'l', 'l', 'o'};
    for (const auto& chain : {std::vector<unsigned char>{}, text, damaged}) {
        EXPECT_EQ(vetClientCertificate(chain, kUri), UA_STATUSCODE_BADCERTIFICATEINVALID);
        EXPECT_TRUE(offeredPolicies(chain).empty());
    }
}

// checkKeyPair takes the certificate and the private key as DER; each case expects the error's
// message text, with empty text for no error.
TEST(ClientCertificate, KeyPair) {
    CertificateFactory factory;
    const Issued rsa = factory.make(testing::applicationSpec(std::string(kUri)));
    const Issued ec = factory.make(testing::applicationSpec(std::string(kUri), testing::ecKey()));
    // i2d_PrivateKey allocates the buffer when out is null; a length of zero or less gives an
    // empty vector, and the buffer is freed in every case.
    const auto der = [](EVP_PKEY& key) {
        unsigned char* out = nullptr;
        const int length = i2d_PrivateKey(&key, &out);
        std::vector<unsigned char> bytes(out, out + (length > 0 ? length : 0));
        OPENSSL_free(out);
        return bytes;
    };
    const struct {
        std::string name;
        const Issued& certificate;
        std::vector<unsigned char> key;
        std::string expected; // the error's message; empty: none
    } cases[] = {
        {"RSA, its own key", rsa, der(*rsa.key), ""},
        {"EC, its own key", ec, der(*ec.key), ""},
        {"RSA, another RSA key", rsa, der(*CertificateFactory::key(testing::rsaKey(2048, 7))),
         "x509 certificate routines: key values mismatch"},
        {"RSA, an EC key", rsa, der(*ec.key), "x509 certificate routines: key type mismatch"},
        {"RSA, bytes that are no key",
         rsa,
         {0x30, 0x03, 0x02, 0x01, 0x00},
         "the private key does not parse"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::error_code error =
            checkKeyPair(CertificateFactory::der({&c.certificate}), c.key);
        EXPECT_EQ(error ? error.message() : "", c.expected);
        // After a failure no OpenSSL error may be left on the thread's queue.
        EXPECT_EQ(ERR_peek_error(), 0UL);
    }
}

// In these cases plain RSA keys from 1024 to 4096 bits offer policies: 1024 gives the two older
// ones, 2048 all five, 3072 and 4096 only the three newer ones; 512 and 4104 give none.
TEST(ClientCertificate, OfferedPoliciesByKeyTypeAndSize) {
    using enum SecurityPolicy;
    const struct {
        std::string name;
        testing::KeySpec key;
        std::vector<SecurityPolicy> expected;
    } cases[] = {
        {"RSA 512", testing::rsaKey(512), {}},
        {"RSA 1024", testing::rsaKey(1024), {kBasic128Rsa15, kBasic256}},
        {"RSA 2048",
         testing::rsaKey(2048),
         {kBasic128Rsa15, kBasic256, kBasic256Sha256, kAes128Sha256RsaOaep, kAes256Sha256RsaPss}},
        {"RSA 3072",
         testing::rsaKey(3072),
         {kBasic256Sha256, kAes128Sha256RsaOaep, kAes256Sha256RsaPss}},
        {"RSA 4096",
         testing::rsaKey(4096),
         {kBasic256Sha256, kAes128Sha256RsaOaep, kAes256Sha256RsaPss}},
        {"RSA 4104", testing::rsaKey(4104), {}},
        // Aes256_Sha256_RsaPss signs with PSS padding, but its key is plain RSA.
        {"RSA-PSS 2048", testing::rsaPssKey(2048), {}},
        {"RSA-PSS 3072", testing::rsaPssKey(3072), {}},
        // EC keys count their size in the curve's bits, far below 2048.
        {"EC P-256", testing::ecKey(256), {}},
        {"EC P-384", testing::ecKey(384), {}},
        {"Ed25519", testing::ed25519Key(), {}},
    };
    // One factory signs every case's certificate.
    CertificateFactory factory;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The key on its own and a certificate with that key must offer the same policies.
        EXPECT_EQ(offeredPolicies(*CertificateFactory::key(c.key)), c.expected);
        CertificateSpec wanted = testing::applicationSpec(std::string(kUri), c.key);
        const Issued certificate = factory.make(wanted);
        EXPECT_EQ(offeredPolicies(CertificateFactory::der({&certificate})), c.expected);
    }
}

} // namespace
} // namespace corvane::plugins::opcUaClient::ssl
