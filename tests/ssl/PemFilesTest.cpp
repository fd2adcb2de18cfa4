// Reading the client certificate chain, the private key and the server certificates.

#include <cerrno>
#include <memory>
#include <string>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "CertificateFactory.h"
#include "ssl/ErrorCategory.h"
#include "ssl/Inspection.h"
#include "ssl/PemFiles.h"

namespace corvane::plugins::opcUaClient::ssl {
namespace {

using testing::CertificateFactory;
using testing::Issued;
using testing::KeyFormat;

// Packed OpenSSL error code expected when a file yields no certificate at all, as the empty and
// key-only files do; its message text is checked at the end of CertificateFilesThatFail.
constexpr unsigned long kNoCertificate = 0x05800087UL;
// Packed OpenSSL error code expected from the key reader for a file with no key block, as in the
// certificate-only case; its message must begin with "PEM routines: ".
constexpr unsigned long kNoStartLine = 0x0480006CUL;

// A PEM block of that name around arbitrary bytes.
std::string block(std::string_view name, std::string_view payload) {
    // The header goes in first, the base64 body from the memory BIO is appended next, and the
    // footer last, so arbitrary bytes get a well-formed wrapper.
    std::string text = fmt::format("-----BEGIN {}-----\n", name);
    // Only the head of the chain is owned here: BIO_free_all also frees the memory BIO pushed
    // below, so that BIO is never freed on its own.
    const std::unique_ptr<BIO, decltype(&BIO_free_all)> base64(BIO_new(BIO_f_base64()),
                                                               &BIO_free_all);
    BIO* memory = BIO_new(BIO_s_mem());
    // After the push, writes to base64 are encoded and then land in the memory BIO.
    BIO_push(base64.get(), memory);
    // Any bytes are accepted, so "not DER" becomes a block that decodes cleanly but that no
    // certificate or key parser accepts.
    BIO_write(base64.get(), payload.data(), static_cast<int>(payload.size()));
    (void)BIO_flush(base64.get());
    // Once flushed, the memory BIO holds every encoded line. data points into the BIO's own
    // buffer, so the bytes are copied into text before base64 frees the chain on return.
    char* data = nullptr;
    const long length = BIO_get_mem_data(memory, &data);
    text.append(data, static_cast<std::size_t>(length));
    return text + fmt::format("-----END {}-----\n", name);
}

// One certificate's DER as a string, so block can wrap it together with extra bytes after it.
std::string derText(const Issued& issued) {
    const auto der = CertificateFactory::der({&issued});
    return std::string(der.begin(), der.end());
}

// Members initialise in declaration order, so each issuer exists before the certificate it signs:
// the root, an intermediate under it, and a client leaf under that.
class PemFilesTest : public ::testing::Test {
protected:
    CertificateFactory factory;
    Issued root = factory.make(testing::authoritySpec("Root", 1));
    Issued intermediate = factory.make(testing::authoritySpec("Intermediate", 2), &root);
    Issued leaf = factory.make(testing::applicationSpec("urn:corvane:test:client"), &intermediate);
};

TEST_F(PemFilesTest, ChainKeepsEveryCertificateInFileOrder) {
    // Lines outside the PEM blocks sit before, between and after them; the readers must skip them
    // and keep the order written: leaf, intermediate, root.
    const std::string text = "leaf\n" + CertificateFactory::pem(*leaf.certificate) + "issued by\n" +
                             CertificateFactory::pem(*intermediate.certificate) +
                             CertificateFactory::pem(*root.certificate) + "end of bundle\n";
    const auto path = factory.writeText("chain.pem", text);

    std::error_code error;
    // readCertificateChain returns the DER of every certificate joined end to end, compared with
    // the factory's DER of the same three in the same order.
    EXPECT_EQ(readCertificateChain(path, error),
              CertificateFactory::der({&leaf, &intermediate, &root}));
    EXPECT_FALSE(error) << error.message();

    const CertificateList list = readCertificates(path, error);
    EXPECT_FALSE(error) << error.message();
    ASSERT_TRUE(list);
    // The list form must also keep all three, with the leaf first and the root at index 2.
    ASSERT_EQ(sk_X509_num(list.get()), 3);
    EXPECT_EQ(X509_cmp(firstCertificate(*list).get(), leaf.certificate.get()), 0);
    EXPECT_EQ(X509_cmp(sk_X509_value(list.get(), 2), root.certificate.get()), 0);
    // A successful read must leave OpenSSL's per-thread error queue empty.
    EXPECT_EQ(ERR_peek_error(), 0UL) << "the error queue is left empty";
}

// Both certificate readers fail alike; no partial result is returned.
TEST_F(PemFilesTest, CertificateFilesThatFail) {
    const std::string leafPem = CertificateFactory::pem(*leaf.certificate);
    const auto keyPath = factory.writeKey("key.pem", *leaf.key);
    // An empty expected code means the error must come from the library's own category without
    // being one of the two "nothing found" codes. The size case puts kMaxPemFileSize newlines
    // after a valid block, so the file exceeds the limit by that block's length, and EFBIG wins
    // even though the first block is good.
    const struct {
        std::string name;
        std::filesystem::path path;
        std::error_code expected;
    } cases[] = {
        {"empty", factory.writeText("empty.pem", ""), makeErrorCode(kNoCertificate)},
        {"key only", keyPath, makeErrorCode(kNoCertificate)},
        {"missing", factory.directory() / "missing.pem",
         std::error_code(ENOENT, std::system_category())},
        // A damaged block is an error of its own, even after a good certificate.
        {"truncated second block",
         factory.writeText("truncated.pem", leafPem + leafPem.substr(0, leafPem.size() / 2)),
         {}},
        {"second block no certificate",
         factory.writeText("not-a-certificate.pem", leafPem + block("CERTIFICATE", "not DER")),
         {}},
        {"second block a certificate and more",
         factory.writeText("trailing.pem", leafPem + block("CERTIFICATE", derText(leaf) + "more")),
         {}},
        {"over the size limit",
         factory.writeText("huge.pem", leafPem + std::string(kMaxPemFileSize, '\n')),
         std::error_code(EFBIG, std::system_category())},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::error_code chainError;
        // Failure gives an empty chain and a null list, never the certificates read before the
        // fault.
        EXPECT_TRUE(readCertificateChain(c.path, chainError).empty());
        std::error_code listError;
        EXPECT_FALSE(readCertificates(c.path, listError));
        // Errors travel in the error_code, so OpenSSL's queue must be empty after failures as
        // well.
        EXPECT_EQ(ERR_peek_error(), 0UL);
        if (c.expected) {
            EXPECT_EQ(chainError, c.expected) << chainError.message();
        } else {
            // Damaged blocks must be told apart from files holding nothing, so only the category
            // is fixed and the two "nothing found" codes are ruled out.
            EXPECT_EQ(&chainError.category(), &errorCategory());
            EXPECT_NE(chainError, makeErrorCode(kNoCertificate));
            EXPECT_NE(chainError, makeErrorCode(kNoStartLine));
        }
        // Each file must make both readers report the same error.
        EXPECT_EQ(listError, chainError);
    }
    std::error_code error;
    // empty.pem was written by the first case and is reused here only to check the message text.
    readCertificateChain(factory.directory() / "empty.pem", error);
    EXPECT_EQ(error.message(), "x509 certificate routines: no certificate found");
}

// Five key types and formats each go through readPrivateKey and back to an EVP_PKEY that must
// equal the generated key.
TEST_F(PemFilesTest, PrivateKeyOfEveryFormatAndType) {
    const struct {
        std::string name;
        testing::KeySpec key;
        KeyFormat format;
    } cases[] = {
        {"RSA PKCS#8", testing::rsaKey(2048), KeyFormat::Pkcs8},
        {"RSA traditional", testing::rsaKey(2048), KeyFormat::Traditional},
        {"EC PKCS#8", testing::ecKey(), KeyFormat::Pkcs8},
        {"EC traditional", testing::ecKey(), KeyFormat::Traditional},
        {"RSA-PSS PKCS#8", testing::rsaPssKey(2048), KeyFormat::Pkcs8},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto key = CertificateFactory::key(c.key);
        // Certificates before the key are passed over.
        const auto path = factory.writeText("key.pem", CertificateFactory::pem(*leaf.certificate) +
                                                           CertificateFactory::pem(*key, c.format));
        std::error_code error;
        // The key comes back as DER in SecretBytes; d2i_AutoPrivateKey works out the key type from
        // that DER, so one parse fits every case.
        const SecretBytes der = readPrivateKey(path, error);
        ASSERT_FALSE(error) << error.message();
        // d2i moves the pointer it is given, so a copy is used and der.data() stays as it is.
        const unsigned char* p = der.data();
        const std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> read(
            d2i_AutoPrivateKey(nullptr, &p, static_cast<long>(der.size())), &EVP_PKEY_free);
        ASSERT_TRUE(read);
        // EVP_PKEY_eq returns 1 only when the parsed key and the original match.
        EXPECT_EQ(EVP_PKEY_eq(read.get(), key.get()), 1);
        EXPECT_EQ(ERR_peek_error(), 0UL);
    }
}

TEST_F(PemFilesTest, PrivateKeyFilesThatFail) {
    // These two codes come from the library rather than being built here; their category and text
    // are checked after the loop.
    const std::error_code passPhrase = passPhraseProtectedKeyError();
    const std::error_code keyDoesNotParse = unreadableKeyError();
    const struct {
        std::string name;
        std::filesystem::path path;
        std::error_code expected;
    } cases[] = {
        {"encrypted PKCS#8", factory.writeKey("e8.pem", *leaf.key, KeyFormat::EncryptedPkcs8),
         passPhrase},
        {"encrypted traditional",
         factory.writeKey("et.pem", *leaf.key, KeyFormat::EncryptedTraditional), passPhrase},
        {"certificate only", factory.writeCertificates("cert.pem", {&leaf}),
         makeErrorCode(kNoStartLine)},
        {"PKCS#8 block no key", factory.writeText("no-key.pem", block("PRIVATE KEY", "not DER")),
         keyDoesNotParse},
        {"RSA block no key",
         factory.writeText("no-rsa-key.pem", block("RSA PRIVATE KEY", "not DER")), keyDoesNotParse},
        {"over the size limit",
         factory.writeText("huge.key",
                           CertificateFactory::pem(*leaf.key) + std::string(kMaxPemFileSize, '\n')),
         std::error_code(EFBIG, std::system_category())},
        {"missing", factory.directory() / "missing.pem",
         std::error_code(ENOENT, std::system_category())},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::error_code error;
        EXPECT_TRUE(readPrivateKey(c.path, error).empty());
        // Each failure maps to one exact code: both encrypted formats share the pass-phrase code,
        // a key block whose DER does not parse gives the unreadable-key code whatever the block's
        // name, and file-system errors keep system_category.
        EXPECT_EQ(error, c.expected) << error.message();
        EXPECT_EQ(ERR_peek_error(), 0UL);
    }
    EXPECT_EQ(&passPhrase.category(), &errorCategory());
    EXPECT_EQ(passPhrase.message(), "pass-phrase protected keys are not supported");
    EXPECT_EQ(&keyDoesNotParse.category(), &errorCategory());
    EXPECT_EQ(keyDoesNotParse.message(), "the private key does not parse");
    // rfind with position 0 tests that the message begins with the prefix.
    EXPECT_EQ(makeErrorCode(kNoStartLine).message().rfind("PEM routines: ", 0), 0U);
}

} // namespace
} // namespace corvane::plugins::opcUaClient::ssl
