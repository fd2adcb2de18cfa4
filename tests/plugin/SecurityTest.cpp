// Secured connections end to end: certificate material read at realize, signed and encrypted
// channels, user names and certificates as logins, and the check of the server's certificate,
// against a test server that offers every policy.

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "CertificateFactory.h"
#include "DiagnosticLines.h"
#include "HostHarness.h"
#include "RequestTap.h"
#include "TestServer.h"
#include "WaitUntil.h"
#include "connection/Connection.h"
#include "corvane/host/Model.h"

namespace corvane::plugins::opcUaClient {
namespace {

using namespace std::chrono_literals;
using corvane::testing::CertificateFactory;
using corvane::testing::Issued;
using corvane::testing::TestServer;
using corvane::testing::waitUntil;

constexpr auto kDeadline = 10s;
constexpr std::string_view kClientUri = "urn:corvane:test:client";
constexpr std::string_view kServerUri = "urn:open62541.server.application";

std::vector<unsigned char> derKey(EVP_PKEY& key) {
    unsigned char* out = nullptr;
    const int length = i2d_PrivateKey(&key, &out);
    std::vector<unsigned char> bytes(out, out + (length > 0 ? length : 0));
    OPENSSL_free(out);
    return bytes;
}

// One test server with a certificate of its own, and certificate files for the client.
class Secured : public ::testing::Test {
protected:
    void SetUp() override {
        serverIssued = factory.make(corvane::testing::applicationSpec(std::string(kServerUri)));
        server.setSecurity(corvane::testing::ServerSecurity{
            CertificateFactory::der({&serverIssued}), derKey(*serverIssued.key), true});
        server.setUserNames({{"operator", "secret"}}, true);
        server.addScalar("speed", std::int32_t{7});
        server.start();
        clientIssued = factory.make(corvane::testing::applicationSpec(std::string(kClientUri)));
        clientCertificate = factory.writeCertificates("client.pem", {&clientIssued});
        clientKey = factory.writeKey("client.key", *clientIssued.key);
        serverCertificate = factory.writeCertificates("server.pem", {&serverIssued});
        endpointUrl = server.endpointUrl();
    }

    // As a plant's server: it accepts only the client certificate it was told to trust.
    void makeServerStrict() {
        server.stop();
        server.setSecurity(corvane::testing::ServerSecurity{
            CertificateFactory::der({&serverIssued}), derKey(*serverIssued.key), true,
            std::vector<std::vector<unsigned char>>{CertificateFactory::der({&clientIssued})}});
        server.start();
    }

    // The connection's config members besides the endpoint; a node "speed" below it. The model
    // file lives in the factory's directory, so whatever the connection keeps beside it does too.
    void run(const std::string& members) {
        model = host::Model::fromString(
            fmt::format(R"({{"elements":[{{"name":"c","skill":"OPCUAClient","class":"Connection",)"
                        R"("config":{{"endpointUrl":"{}","applicationURI":"{}"{}}},"children":[)"
                        R"({{"name":"speed","class":"Node","config":{{"nodeId":"ns=1;s=speed",)"
                        R"("dataType":"Int32","accessLevel":["Read"]}}}}]}}]}})",
                        endpointUrl, kClientUri, members),
            (factory.directory() / "model.json").string());
        connection().setDiagnostics(lines.sink());
        model->realize();
        model->prepare();
    }
    std::string withClientCertificate() const {
        return fmt::format(R"(,"clientCertificate":{{"certificate":"{}","privateKey":"{}"}})",
                           clientCertificate.string(), clientKey.string());
    }
    std::string pinned(const std::filesystem::path& file) const {
        return fmt::format(R"(,"serverCertificate":"{}")", file.string());
    }
    Connection& connection() const { return dynamic_cast<Connection&>(*model->find("c")->element); }
    std::string status() const {
        return corvane::testing::read<std::string>(connection(), "connectionStatusMessage")
            .value_or("");
    }
    bool speedDelivers() const {
        auto& speed = *model->find("c/speed")->element;
        return waitUntil(
            [&] {
                return corvane::testing::read<std::uint32_t>(speed, "valueStatus") == 0u &&
                       corvane::testing::readValue<std::int32_t>(speed) == std::int32_t{7};
            },
            kDeadline);
    }
    std::vector<std::string> diagnostics() const { return lines.all(); }
    std::vector<std::string> warnings() const {
        std::vector<std::string> found;
        for (auto& line : lines.all())
            if (line.starts_with("WARNING")) found.push_back(std::move(line));
        return found;
    }

    CertificateFactory factory;
    Issued serverIssued, clientIssued;
    TestServer server;
    std::string endpointUrl;
    std::filesystem::path clientCertificate, clientKey, serverCertificate;
    testing::DiagnosticLines lines;
    std::unique_ptr<host::Model> model;
};

// Every way of logging in over every kind of channel the client offers with a 2048-bit key,
// with the server's certificate pinned.
TEST_F(Secured, ChannelsAndLoginsThatConnect) {
    const struct {
        const char* name;
        std::string members;
    } cases[] = {
        {"encrypted, anonymous",
         R"(,"securityMode":"SignAndEncrypt","securityPolicy":"Basic256Sha256")"},
        {"signed, user name", R"(,"securityMode":"Sign","securityPolicy":"Aes128_Sha256_RsaOaep",)"
                              R"("userName":"operator","password":"secret")"},
        {"encrypted with the newest policy, user name",
         R"(,"securityMode":"SignAndEncrypt","securityPolicy":"Aes256_Sha256_RsaPss",)"
         R"("userName":"operator","password":"secret")"},
        // The server wants the password encrypted even here: the client certificate's key does.
        {"unsecured channel, user name",
         R"(,"securityMode":"None","securityPolicy":"None","userName":"operator",)"
         R"("password":"secret")"},
        {"encrypted, certificate login",
         R"(,"securityMode":"SignAndEncrypt","securityPolicy":"Basic256Sha256",)"
         R"("userAuthenticationSecurityPolicy":"Basic256Sha256")"},
        // The server names no policy for its tokens, so a token takes the channel's.
        {"certificate login, channel policy chosen by the login",
         R"(,"securityMode":"SignAndEncrypt","userAuthenticationSecurityPolicy":"Basic256Sha256")"},
        {"certificate login naming another policy than the channel's",
         R"(,"securityMode":"Sign","securityPolicy":"Basic256Sha256",)"
         R"("userAuthenticationSecurityPolicy":"Aes128_Sha256_RsaOaep")"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        lines.clear();
        run(c.members + withClientCertificate() + pinned(serverCertificate));
        EXPECT_EQ(status(), "Good");
        EXPECT_TRUE(speedDelivers());
        model->teardown();
        EXPECT_EQ(diagnostics(), std::vector<std::string>{});
    }
}

// A wrong password is still refused when it travels encrypted, with the connection's own
// certificate or with the key it makes when it has none.
TEST_F(Secured, PasswordsTheServerRefuses) {
    run(R"(,"userName":"operator","password":"wrong")" + withClientCertificate() +
        pinned(serverCertificate));
    EXPECT_EQ(status(), "BadUserAccessDenied");
    model->teardown();
    run(R"(,"userName":"operator","password":"wrong")" + pinned(serverCertificate));
    EXPECT_EQ(status(), "BadUserAccessDenied");
}

// Nothing checks the certificate a server names in its endpoints on an unsecured channel, yet
// that is the certificate the password is encrypted for. With a server certificate configured,
// it passes the same check as a secured channel's first, or the password never leaves.
TEST_F(Secured, APasswordGoesOnlyToTheConfiguredServer) {
    makeServerStrict();
    corvane::testing::RequestTap tap(server.port());
    endpointUrl = tap.endpointUrl();
    const Issued other = factory.make(corvane::testing::applicationSpec(std::string(kServerUri)));
    const auto otherFile = factory.writeCertificates("other.pem", {&other});
    const std::string login = R"(,"securityMode":"None","securityPolicy":"None",)"
                              R"("userName":"operator","password":"secret")";
    const struct {
        const char* name;
        std::string members;
    } cases[] = {
        {"with a client certificate", login + withClientCertificate() + pinned(otherFile)},
        {"without one", login + pinned(otherFile)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        run(c.members);
        EXPECT_EQ(status(), "BadCertificateUntrusted");
        EXPECT_EQ(tap.requests(UA_NS0ID_ACTIVATESESSIONREQUEST_ENCODING_DEFAULTBINARY), 0u)
            << "the password went out";
        model->teardown();
    }
}

// Most servers want a password encrypted even on an unsecured channel, and trust only client
// certificates they were told of. Without a certificate of its own the connection makes a key
// just for encrypting the password, and the server takes the login.
TEST_F(Secured, UserNameLoginsWithoutAClientCertificate) {
    makeServerStrict();
    run(R"(,"userName":"operator","password":"secret")" + pinned(serverCertificate));
    EXPECT_EQ(status(), "Good");
    EXPECT_TRUE(speedDelivers());
    model->teardown();
    EXPECT_EQ(diagnostics(), std::vector<std::string>{});
}

// Without a server certificate to check against, the password is still encrypted (that keeps
// out whoever merely listens), and the connection says once, not at every attempt, that the
// server it went to was not checked.
TEST_F(Secured, AnUncheckedServerIsReportedOncePerConnection) {
    run(R"(,"userName":"operator","password":"secret")");
    EXPECT_EQ(status(), "Good");
    server.restart();
    const auto deviceState = [&] {
        return corvane::testing::read<bool>(connection(), "deviceState").value_or(false);
    };
    ASSERT_TRUE(waitUntil([&] { return !deviceState(); }, kDeadline));
    connection().requestReconnect();
    ASSERT_TRUE(waitUntil(deviceState, kDeadline));
    model->teardown();
    EXPECT_EQ(warnings(),
              std::vector<std::string>{
                  "WARNING OPC UA Client: OPC UA client \"c\" encrypted its password for a server "
                  "certificate that was not checked; configure \"serverCertificate\" so that only "
                  "that server can read the password"});
}

// A secured connect may reopen its channel once; a peer that accepts and closes at once must not
// make that a retry loop until the time-out: the attempt ends with the peer's refusal.
TEST_F(Secured, APeerThatClosesAtOnceEndsTheAttempt) {
    const std::uint16_t port = server.port();
    server.stop(); // the tap below then finds nobody behind it and closes every connection
    corvane::testing::RequestTap closing(port);
    model = host::Model::fromString(fmt::format(
        R"({{"elements":[{{"name":"c","skill":"OPCUAClient","class":"Connection",)"
        R"("config":{{"endpointUrl":"{}","applicationURI":"{}"{}}}}}]}})",
        closing.endpointUrl(), kClientUri, withClientCertificate() + pinned(serverCertificate)));
    model->realize();
    model->prepare();
    EXPECT_EQ(status(), "BadNotConnected"); // not BadTimeout after retrying
}

// A server that takes passwords in plain text on its unsecured endpoint needs no client
// certificate for a user-name login.
TEST_F(Secured, PlainPasswordsWhereTheServerAllowsThem) {
    server.stop();
    server.setSecurity(corvane::testing::ServerSecurity{CertificateFactory::der({&serverIssued}),
                                                        derKey(*serverIssued.key), false});
    server.start();
    run(R"(,"userName":"operator","password":"secret")");
    EXPECT_EQ(status(), "Good");
    EXPECT_TRUE(speedDelivers());
}

// The stack takes the first user-name policy of the endpoint that fits. A server may list a plain
// one on its unsecured endpoint before an encrypted one: the password must still go encrypted.
// A server that takes it in plain text only still gets the login.
TEST_F(Secured, APasswordGoesEncryptedWhereverTheServerOffersIt) {
    const std::string none = "http://opcfoundation.org/UA/SecurityPolicy#None";
    const std::string basic256 = "http://opcfoundation.org/UA/SecurityPolicy#Basic256";
    const std::string sha256 = "http://opcfoundation.org/UA/SecurityPolicy#Basic256Sha256";
    const std::string login = R"(,"userName":"operator","password":"secret")";
    const std::string unsecured = R"(,"securityMode":"None")";
    const struct {
        const char* name;
        std::vector<std::string> policies;
        std::string members;
        // The policy the password went with.
        std::string policy;
        // The URL the server advertises; empty: the one typed.
        std::string advertised;
    } cases[] = {
        {"plain listed first, key made for the login", {none, sha256}, login, "Basic256Sha256", ""},
        {"plain listed first, the server advertising a host name of its own",
         {none, sha256},
         login,
         "Basic256Sha256",
         "opc.tcp://plc-7.invalid:4840"},
        {"plain listed first, client certificate",
         {none, sha256},
         login + unsecured + withClientCertificate(),
         "Basic256Sha256",
         ""},
        {"the weaker listed first", {none, basic256, sha256}, login, "Basic256Sha256", ""},
        {"encrypted listed first", {sha256, none}, login, "Basic256Sha256", ""},
        {"plain only", {none}, login, "None", ""},
        {"plain only, client certificate",
         {none},
         login + unsecured + withClientCertificate(),
         "None",
         ""},
    };
    corvane::testing::RequestTap tap(server.port());
    endpointUrl = tap.endpointUrl();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server.stop();
        server.setSecurity(corvane::testing::ServerSecurity{
            CertificateFactory::der({&serverIssued}), derKey(*serverIssued.key), true, std::nullopt,
            c.policies});
        server.start();
        tap.advertise(c.advertised);
        const std::size_t before = tap.activatedIdentities().size();
        run(c.members);
        EXPECT_EQ(status(), "Good");
        EXPECT_TRUE(speedDelivers());
        model->teardown();
        const auto identities = tap.activatedIdentities();
        ASSERT_EQ(identities.size(), before + 1);
        const auto& sent = identities.back();
        const bool plain = c.policy == "None";
        EXPECT_EQ(sent.tokenType, "UserNameIdentityToken");
        EXPECT_EQ(sent.policyId, "open62541-username-policy#" + c.policy);
        EXPECT_EQ(sent.encryptionAlgorithm.empty(), plain) << sent.encryptionAlgorithm;
        EXPECT_EQ(sent.password == "secret", plain) << "the password as sent";
    }
}

// The server's certificate decides: pinned and different, or trusted by nobody.
TEST_F(Secured, ServerCertificatesThatAreRefused) {
    const Issued other = factory.make(corvane::testing::applicationSpec(std::string(kServerUri)));
    const auto otherFile = factory.writeCertificates("other.pem", {&other});
    const std::string secured =
        R"(,"securityMode":"SignAndEncrypt","securityPolicy":"Basic256Sha256")";
    const struct {
        const char* name;
        std::string members;
        const char* status;
    } cases[] = {
        // Nothing trusts the server's own certificate then; the chain check refuses it first.
        {"another certificate pinned", secured + withClientCertificate() + pinned(otherFile),
         "BadCertificateUntrusted"},
        {"none pinned, and the system does not trust it", secured + withClientCertificate(),
         "BadCertificateUntrusted"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        run(c.members);
        EXPECT_EQ(status(), c.status);
        EXPECT_FALSE(corvane::testing::read<bool>(connection(), "deviceState").value_or(true));
        model->teardown();
    }
}

// A plant's server carries a certificate that the plant's authority issued.
class IssuedBySecured : public Secured {
protected:
    void SetUp() override {
        Secured::SetUp();
        serve(factory.make(corvane::testing::applicationSpec(std::string(kServerUri)), &authority));
    }
    // Restarts the server with this certificate.
    void serve(const Issued& issued) {
        serverIssued = issued;
        server.stop();
        server.setSecurity(corvane::testing::ServerSecurity{
            CertificateFactory::der({&serverIssued}), derKey(*serverIssued.key), true});
        server.start();
    }
    // A trust folder with the authority and its revocation list.
    std::filesystem::path plantFolder(const std::string& name,
                                      std::vector<const Issued*> revoked = {}) const {
        factory.writeCertificates(name + "/authority.pem", {&authority});
        factory.writeText(name + "/authority.crl",
                          CertificateFactory::pem(*CertificateFactory::revocationList(
                              authority, {std::move(revoked)})));
        return factory.directory() / name;
    }

    const Issued authority = factory.make(corvane::testing::authoritySpec("Plant CA"));
    const std::string secured =
        R"(,"securityMode":"SignAndEncrypt","securityPolicy":"Basic256Sha256")";
};

TEST_F(IssuedBySecured, TrustedAndRefused) {
    factory.writeCertificates("without-list/authority.pem", {&authority});
    const struct {
        const char* name;
        std::filesystem::path trusted;
        const char* status;
    } cases[] = {
        {"the server's certificate pinned with its authority",
         factory.writeCertificates("with-authority.pem", {&serverIssued, &authority}), "Good"},
        {"the server's certificate pinned alone",
         factory.writeCertificates("alone.pem", {&serverIssued}), "Good"},
        {"the plant's folder", plantFolder("plant"), "Good"},
        {"the plant's folder, the server revoked", plantFolder("revoked", {&serverIssued}),
         "BadCertificateRevoked"},
        {"the plant's folder without its list", factory.directory() / "without-list",
         "BadCertificateRevocationUnknown"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        lines.clear();
        run(secured + withClientCertificate() + pinned(c.trusted));
        EXPECT_EQ(status(), c.status);
        model->teardown();
        for (const auto& line : diagnostics()) {
            if (line.find("refused the certificate of the server") != std::string::npos) {
                // A refusal that no pin can mend must not advise one.
                EXPECT_EQ(line.find("name it in \"serverCertificate\""), std::string::npos) << line;
                continue;
            }
            EXPECT_NE(line.rfind("WARNING", 0), 0U) << "the trust was read as it is: " << line;
        }
    }
}

// Certificates are renewed every year or two; the model names the plant's folder, not them.
TEST_F(IssuedBySecured, ARenewedServerCertificateNeedsNoNewModel) {
    run(secured + withClientCertificate() + pinned(plantFolder("plant")));
    EXPECT_EQ(status(), "Good");
    EXPECT_TRUE(speedDelivers());
    serve(factory.make(corvane::testing::applicationSpec(std::string(kServerUri)), &authority));
    connection().requestReconnect();
    EXPECT_TRUE(waitUntil([&] { return status() == "Good"; }, kDeadline));
    EXPECT_TRUE(speedDelivers());
}

// A server certificate the connection refuses is shown once with what a person compares before
// trusting it, and kept beside the model as certificates/rejected/<SHA-1 thumbprint>.pem, a file
// that can be trusted as it is.
TEST_F(Secured, ARefusedServerCertificateIsShownAndKept) {
    corvane::testing::RequestTap tap(server.port());
    endpointUrl = tap.endpointUrl();
    run(R"(,"securityMode":"SignAndEncrypt","securityPolicy":"Basic256Sha256")" +
        withClientCertificate());
    EXPECT_EQ(status(), "BadCertificateUntrusted");
    // Two more attempts; the second begins only once the first has ended.
    const auto attemptsBegun = [&] {
        return tap.requests(UA_NS0ID_FINDSERVERSREQUEST_ENCODING_DEFAULTBINARY);
    };
    for (int i = 0; i < 2; ++i) {
        const std::size_t before = attemptsBegun();
        connection().requestReconnect();
        ASSERT_TRUE(waitUntil([&] { return attemptsBegun() > before; }, kDeadline));
    }
    model->teardown();

    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    ASSERT_EQ(X509_digest(serverIssued.certificate.get(), EVP_sha1(), digest, &length), 1);
    std::string thumbprint;
    for (unsigned int i = 0; i < length; ++i) thumbprint += fmt::format("{:02X}", digest[i]);
    const auto kept = factory.directory() / "certificates" / "rejected" / (thumbprint + ".pem");
    const auto reported = warnings();
    ASSERT_EQ(reported.size(), 1u) << ::testing::PrintToString(diagnostics());
    const std::regex expected(fmt::format(
        R"(WARNING OPC UA Client: OPC UA client "c" refused the certificate of the server at )"
        R"({} \(BadCertificateUntrusted\): subject "CN=Corvane test application, O=Corvane tests", )"
        R"(SHA-1 )"
        R"(thumbprint {}, valid from \d{{4}}-\d\d-\d\d \d\d:\d\d:\d\d UTC to )"
        R"(\d{{4}}-\d\d-\d\d \d\d:\d\d:\d\d UTC; a copy is in "{}"\. To trust it once )"
        R"(its thumbprint is confirmed with the server's administrator, move that file to )"
        R"("{}" and name it in "serverCertificate")",
        tap.endpointUrl(), thumbprint, kept.string(),
        (factory.directory() / "certificates").string()));
    EXPECT_TRUE(std::regex_match(reported.front(), expected)) << reported.front();

    // Pinning the kept file lets the connection in.
    ASSERT_TRUE(std::filesystem::exists(kept));
    run(R"(,"securityMode":"SignAndEncrypt","securityPolicy":"Basic256Sha256")" +
        withClientCertificate() + pinned(kept));
    EXPECT_EQ(status(), "Good");
}

// Certificate material that cannot be used is a warning at realize, never a failure: the
// connection then runs without the secure policies.
TEST_F(Secured, UnusableClientCertificatesAreWarnings) {
    const Issued wrongUri = factory.make(corvane::testing::applicationSpec("urn:somebody:else"));
    const auto wrongUriFile = factory.writeCertificates("wrong-uri.pem", {&wrongUri});
    const auto encryptedKey = factory.writeKey("encrypted.key", *wrongUri.key,
                                               corvane::testing::KeyFormat::EncryptedPkcs8);
    const auto otherKey =
        factory.writeKey("other.key", *CertificateFactory::key(corvane::testing::rsaKey(2048, 7)));
    const auto noKey = factory.writeText("no-key.pem", "-----BEGIN PRIVATE KEY-----\n"
                                                       "bm8ga2V5IGF0IGFsbA==\n"
                                                       "-----END PRIVATE KEY-----\n");
    const auto noCertificate = factory.writeText(
        "no-certificate.pem", CertificateFactory::pem(*wrongUri.certificate) +
                                  "-----BEGIN CERTIFICATE-----\nbm8gY2VydGlmaWNhdGU=\n"
                                  "-----END CERTIFICATE-----\n");
    const auto member = [](const std::filesystem::path& certificate,
                           const std::filesystem::path& key) {
        return fmt::format(R"(,"clientCertificate":{{"certificate":"{}","privateKey":"{}"}})",
                           certificate.string(), key.string());
    };
    // A client certificate and key file pair with a key of that kind.
    const auto withKey = [&](std::string name, corvane::testing::KeySpec keySpec) {
        const Issued issued =
            factory.make(corvane::testing::applicationSpec(std::string(kClientUri), keySpec));
        return member(factory.writeCertificates(name + ".pem", {&issued}),
                      factory.writeKey(name + ".key", *issued.key));
    };
    const std::string prefix = "WARNING OPC UA Client: ";
    const std::string noPolicy = "which no security policy takes; they take RSA keys of 1024 to "
                                 "4096 bits";
    const struct {
        const char* name;
        std::string members;
        std::string warning;
        // Anonymous over None still works without any secure policy.
        std::string status = "Good";
    } cases[] = {
        {"application URI missing", member(wrongUriFile, clientKey),
         prefix + "the URI specified in the ApplicationDescription does not match the URI in the "
                  "certificate"},
        {"key protected by a pass phrase", member(clientCertificate, encryptedKey),
         prefix + fmt::format("could not load client private key for OPC UA client \"c\" from "
                              "\"{}\": pass-phrase protected keys are not supported",
                              encryptedKey.string())},
        {"key block without a key", member(clientCertificate, noKey),
         prefix + fmt::format("could not load client private key for OPC UA client \"c\" from "
                              "\"{}\": the private key does not parse",
                              noKey.string())},
        {"certificate block without a certificate", member(noCertificate, clientKey),
         prefix + fmt::format("could not load client certificate for OPC UA client \"c\" from "
                              "\"{}\": asn1 encoding routines: too long",
                              noCertificate.string())},
        {"key of another certificate", member(clientCertificate, otherKey),
         prefix + fmt::format("the client private key for OPC UA client \"c\" from \"{}\" is not "
                              "the key of its certificate: x509 certificate routines: key values "
                              "mismatch",
                              otherKey.string())},
        {"EC key", withKey("ec", corvane::testing::ecKey()),
         prefix + "the client certificate for OPC UA client \"c\" has an EC key, " + noPolicy},
        {"RSA-PSS key", withKey("pss", corvane::testing::rsaPssKey(2048)),
         prefix + "the client certificate for OPC UA client \"c\" has an RSA-PSS key, " + noPolicy},
        {"RSA key under 1024 bits", withKey("rsa512", corvane::testing::rsaKey(512)),
         prefix + "the client certificate for OPC UA client \"c\" has a 512-bit RSA key, " +
             noPolicy},
        {"RSA key over 4096 bits", withKey("rsa4104", corvane::testing::rsaKey(4104)),
         prefix + "the client certificate for OPC UA client \"c\" has a 4104-bit RSA key, " +
             noPolicy},
        // No endpoint fits a policy that the key cannot serve, which the stack reports as a
        // refused login; the warning says why first.
        {"configured policy not served by the key",
         withKey("rsa1024", corvane::testing::rsaKey(1024)) +
             R"(,"securityMode":"Sign","securityPolicy":"Basic256Sha256")",
         prefix + "the client certificate for OPC UA client \"c\" has a 1024-bit RSA key, which "
                  "security policy \"Basic256Sha256\" does not take; it takes RSA keys of 2048 "
                  "to 4096 bits",
         "BadIdentityTokenRejected"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        lines.clear();
        run(c.members + pinned(serverCertificate));
        EXPECT_EQ(status(), c.status);
        model->teardown();
        const auto reported = diagnostics();
        EXPECT_EQ(reported.empty() ? "" : reported.front(), c.warning);
    }
}

} // namespace
} // namespace corvane::plugins::opcUaClient
