// What the user is shown of a refused certificate, and the file it is kept in.

#include <string>
#include <vector>

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "CertificateFactory.h"
#include "ssl/CertificateSummary.h"
#include "ssl/PemFiles.h"

namespace corvane::plugins::opcUaClient::ssl {
namespace {

using testing::CertificateFactory;
using testing::Issued;

class CertificateSummaryTest : public ::testing::Test {
protected:
    CertificateFactory factory;
    Issued root = factory.make(testing::authoritySpec("Root", 1));
    Issued leaf = factory.make(testing::applicationSpec("urn:corvane:test:server"), &root);
};

// OPC UA tools show the SHA-1 of the DER encoding as 40 upper-case hex digits, and the subject
// from its most specific part on.
TEST_F(CertificateSummaryTest, ThumbprintAndSubjectAsOpcUaToolsShowThem) {
    const std::vector<unsigned char> der = CertificateFactory::der({&leaf});
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    ASSERT_EQ(EVP_Digest(der.data(), der.size(), digest, &length, EVP_sha1(), nullptr), 1);
    std::string expected;
    for (unsigned int i = 0; i < length; ++i) expected += fmt::format("{:02X}", digest[i]);

    const CertificateSummary summary = summarize(*leaf.certificate);
    EXPECT_EQ(summary.thumbprint, expected);
    EXPECT_EQ(summary.subject, "CN=Corvane test application, O=Corvane tests");
    EXPECT_LT(summary.validFrom, summary.validUntil);
    EXPECT_TRUE(summary.validUntil.ends_with(" UTC")) << summary.validUntil;
}

// The kept file is a PEM chain in the order the server sent it, which "serverCertificate" reads
// as it is; a chain with a part that does not parse is not kept at all.
TEST_F(CertificateSummaryTest, ChainsBecomePemInTheirOrder) {
    const std::vector<unsigned char> chain = CertificateFactory::der({&leaf, &root});
    const std::string pem = pemOf(chain);
    const auto file = factory.writeText("kept.pem", pem);
    std::error_code error;
    EXPECT_EQ(readCertificateChain(file, error), chain);
    EXPECT_FALSE(error);

    std::vector<unsigned char> damaged = chain;
    damaged.push_back(0x30);
    EXPECT_EQ(pemOf(damaged), "");
    EXPECT_EQ(pemOf({}), "");
}

} // namespace
} // namespace corvane::plugins::opcUaClient::ssl
