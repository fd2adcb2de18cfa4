/*
 * Tests the files a browse's secured session is built from, and the application URI read from a
 * certificate. One CertificateFactory issues a server and a client certificate. The server
 * certificate secures a TestServer, and the client's certificate and key are written in several
 * formats, next to missing and damaged files. Each case opens a UaSession with sign-and-encrypt
 * over those files and checks that it connects, or that the UaError it throws begins with the
 * expected text.
 */
#include "browse/UaClient.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "CertificateFactory.h"
#include "SecuredServer.h"
#include "TestServer.h"

namespace corvane::host {
namespace {

using testing::CertificateFactory;
using testing::KeyFormat;

// The files of a browse's secured session: read before it connects, so a file it cannot use
// ends the browse with what is wrong with which file, and a good one in any usual key format
// gets a signed and encrypted session.
TEST(ChannelSecurityFiles, EachFileIsReadOrNamedInTheFailure) {
    CertificateFactory factory;
    // The server's certificate comes from the same factory as the client's, so one factory
    // directory holds every file the cases use.
    const auto serverIssued =
        factory.make(testing::applicationSpec("urn:open62541.server.application"));
    const auto clientIssued = factory.make(testing::applicationSpec("urn:corvane:test:files"));
    testing::TestServer server;
    // The server is secured with its own certificate before it starts, so every case below meets
    // the same secured endpoint.
    secure(server, serverIssued);
    server.start();

    const std::string certificate =
        factory.writeCertificates("client.pem", {&clientIssued}).string();
    const std::string pkcs8 = factory.writeKey("pkcs8.key", *clientIssued.key).string();
    const std::string traditional =
        factory.writeKey("traditional.key", *clientIssued.key, KeyFormat::Traditional).string();
    const std::string encrypted =
        factory.writeKey("encrypted.key", *clientIssued.key, KeyFormat::EncryptedPkcs8).string();
    const std::string trusted = factory.writeCertificates("server.pem", {&serverIssued}).string();
    // Nothing writes this path, so each case that passes it expects the open to fail with
    // BadNotFound, whichever of the three roles it fills.
    const std::string missing = (factory.directory() / "missing.pem").string();
    // A good certificate, then a block that is none: a file damaged in copying.
    const std::string damaged =
        factory
            .writeText("damaged.pem", CertificateFactory::pem(*clientIssued.certificate) +
                                          "-----BEGIN CERTIFICATE-----\nAAAA\n"
                                          "-----END CERTIFICATE-----\n")
            .string();

    // server is optional: nullopt passes no server certificate file, and the "any server" case
    // expects the session to connect without one.
    const struct {
        const char* name;
        std::string certificate;
        std::string key;
        std::optional<std::string> server;
        std::string failure; // empty: the session is made
    } cases[] = {
        {"PKCS#8 key", certificate, pkcs8, trusted, ""},
        {"traditional key", certificate, traditional, trusted, ""},
        {"any server", certificate, pkcs8, std::nullopt, ""},
        {"no certificate file", missing, pkcs8, trusted,
         "cannot open " + missing + ": BadNotFound"},
        {"a key as certificate", pkcs8, pkcs8, trusted,
         "no certificate in " + pkcs8 + ": BadCertificateInvalid"},
        {"damaged certificate file", damaged, pkcs8, trusted,
         "cannot read the certificates in " + damaged},
        {"no key file", certificate, missing, trusted, "cannot open " + missing + ": BadNotFound"},
        {"a certificate as key", certificate, certificate, trusted,
         "no private key in " + certificate +
             " (pass-phrase protected keys are not supported): BadSecurityChecksFailed"},
        {"encrypted key", certificate, encrypted, trusted,
         "no private key in " + encrypted +
             " (pass-phrase protected keys are not supported): BadSecurityChecksFailed"},
        {"no server certificate file", certificate, pkcs8, missing,
         "cannot open " + missing + ": BadNotFound"},
        {"a key as server certificate", certificate, pkcs8, pkcs8,
         "no certificate in " + pkcs8 + ": BadCertificateInvalid"},
    };
    // SCOPED_TRACE adds the case name to every failure inside the loop, since all cases share one
    // set of assertions.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Only the three files differ from case to case. The mode stays sign-and-encrypt, with no
        // policy URI and an empty application URI.
        const ChannelSecurity security{
            .certificateFile = c.certificate,
            .privateKeyFile = c.key,
            .serverCertificateFile = c.server,
            .mode = UA_MESSAGESECURITYMODE_SIGNANDENCRYPT,
            .policyUri = std::nullopt,
            .applicationUri = {},
        };
        try {
            // The constructor connects, so a case succeeds exactly when no UaError is thrown here.
            const UaSession session(server.endpointUrl(), std::nullopt, security);
            EXPECT_EQ(c.failure, "") << "connected";
        } catch (const UaError& e) {
            EXPECT_NE(c.failure, "") << e.what();
            if (!c.failure.empty()) {
                // A find result of 0 means the message starts with the expected text, so detail
                // after it still passes. The damaged-file case gives only "cannot read the
                // certificates in <path>" and accepts any reason that follows.
                EXPECT_EQ(std::string(e.what()).find(c.failure), 0u) << e.what();
            }
        }
    }
}

// The application URI a browse presents by default is the certificate's own.
TEST(ChannelSecurityFiles, TheApplicationUriComesFromTheCertificate) {
    CertificateFactory factory;
    const auto issued = factory.make(testing::applicationSpec("urn:corvane:test:uri"));
    // A spec with an empty URI and only a DNS alternative name gives a certificate that carries no
    // application URI, so the lookup must return an empty string.
    auto noUri = testing::applicationSpec("");
    noUri.subjectAltNames = {"DNS:localhost"};
    const auto withoutUri = factory.make(noUri);
    EXPECT_EQ(certificateApplicationUri(factory.writeCertificates("a.pem", {&issued}).string()),
              "urn:corvane:test:uri");
    EXPECT_EQ(certificateApplicationUri(factory.writeCertificates("b.pem", {&withoutUri}).string()),
              "");
    const std::string key = factory.writeKey("c.key", *issued.key).string();
    // A key file holds no certificate, so reading a URI from it must throw rather than return an
    // empty string.
    EXPECT_THROW(certificateApplicationUri(key), UaError);
}

} // namespace
} // namespace corvane::host
