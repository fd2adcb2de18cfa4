// Verifying the certificate chain a server presents.

#include <cerrno>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <openssl/err.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "CertificateFactory.h"
#include "ssl/SecurityPolicies.h"
#include "ssl/ServerVerification.h"
#include "ssl/TrustStore.h"

namespace corvane::plugins::opcUaClient::ssl {
namespace {

using testing::CertificateFactory;
using testing::CertificateSpec;
using testing::Issued;
using Chain = std::vector<unsigned char>;

// Application URI put into every certificate built by serverSpec, and the URI each verification
// expects unless a case overrides it.
constexpr std::string_view kServerUri = "urn:corvane:test:server";

// The policy URIs the stack reports for the endpoint it selected.
const std::string_view kNone = describe(SecurityPolicy::kNone).uri;
// Each URI is taken from describe, so it matches the library's own entry for that policy.
const std::string_view kBasic128Rsa15 = describe(SecurityPolicy::kBasic128Rsa15).uri;
const std::string_view kBasic256 = describe(SecurityPolicy::kBasic256).uri;
const std::string_view kBasic256Sha256 = describe(SecurityPolicy::kBasic256Sha256).uri;
const std::string_view kAes128Sha256RsaOaep = describe(SecurityPolicy::kAes128Sha256RsaOaep).uri;
const std::string_view kAes256Sha256RsaPss = describe(SecurityPolicy::kAes256Sha256RsaPss).uri;
// Key usage for selfSignedWithoutCertSign: the four RSA usages without keyCertSign, which that
// self-signed case must still be refused for lacking.
constexpr std::string_view kRsaUsage =
    "digitalSignature,nonRepudiation,keyEncipherment,dataEncipherment";

// The auto parameter makes this a function template, so each lambda can change any field of the
// spec built for kServerUri.
CertificateSpec serverSpec(auto change) {
    CertificateSpec wanted = testing::applicationSpec(std::string(kServerUri));
    change(wanted);
    return wanted;
}

// A fresh store per case, filled with exactly the trusted certificates. The function returns a
// value, so gtest's ASSERT macros cannot be used here and it throws on failure.
CertificateStore storeOf(const std::vector<const Issued*>& trusted) {
    std::error_code error;
    CertificateStore store = newTrustStore(error);
    for (const Issued* issued : trusted)
        if (!store || X509_STORE_add_cert(store.get(), issued->certificate.get()) != 1)
            throw std::runtime_error("cannot fill the trust store");
    return store;
}

// The last byte of a DER certificate sits inside its signature, so the result still parses but its
// signature no longer verifies.
Chain flipLastByte(Chain der) {
    der.back() ^= 0x01;
    return der;
}

// d2i_X509 advances p and returns null on bad input; Certificate takes ownership.
Certificate parse(const Chain& der) {
    const unsigned char* p = der.data();
    return Certificate(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
}

// Members initialise in declaration order: the root, an intermediate under it, a server leaf under
// that, and a self-signed server certificate built from the same spec.
class ServerVerificationTest : public ::testing::Test {
protected:
    CertificateFactory factory;
    Issued root = factory.make(testing::authoritySpec("Root", 1));
    Issued intermediate = factory.make(testing::authoritySpec("Intermediate", 2), &root);
    Issued leaf = factory.make(serverSpec([](auto&) {}), &intermediate);
    Issued selfSigned = factory.make(serverSpec([](auto&) {}));
};

TEST_F(ServerVerificationTest, ChainsAndRules) {
    // issued makes a server certificate under the fixture's intermediate with one change; own
    // makes a self-signed one.
    const auto issued = [&](auto change) {
        return factory.make(serverSpec(change), &intermediate);
    };
    const auto own = [&](auto change) { return factory.make(serverSpec(change)); };

    const Issued otherSelfSigned = own([](auto&) {});
    // A validity window that lies wholly in the past, so the time check fails.
    const Issued expired = issued([](auto& s) {
        s.notBefore = std::chrono::hours(-48);
        s.notAfter = std::chrono::hours(-24);
    });
    // A validity window that lies wholly in the future.
    const Issued notYetValid = issued([](auto& s) {
        s.notBefore = std::chrono::hours(24);
        s.notAfter = std::chrono::hours(48);
    });
    const Issued withoutConstraints = issued([](auto& s) { s.basicConstraints = false; });
    const Issued authorityAsLeaf = issued([](auto& s) { s.ca = true; });
    // The URI is swapped but DNS:localhost is kept, so only the URI check fails and the host check
    // still passes.
    const Issued otherUri = issued([](auto& s) {
        s.subjectAltNames = {"URI:urn:corvane:test:other", "DNS:localhost"};
    });
    // digitalSignature alone lacks the encipherment usages that RSA policies need.
    const Issued weakUsage = issued([](auto& s) { s.keyUsage = "digitalSignature"; });
    // An EC key that only signs, accepted under None.
    const Issued ec = issued([](auto& s) {
        s.key = testing::ecKey();
        s.keyUsage = "digitalSignature";
    });
    // An EC key allowed only key agreement, refused because it cannot sign.
    const Issued ecAgreementOnly = issued([](auto& s) {
        s.key = testing::ecKey();
        s.keyUsage = "keyAgreement";
    });
    // Ed25519 is refused even under None, with a security failure rather than a usage failure.
    const Issued ed25519 = issued([](auto& s) { s.key = testing::ed25519Key(); });
    const Issued clientOnly = issued([](auto& s) { s.extendedKeyUsage = "clientAuth"; });
    const Issued selfSignedWithoutCertSign =
        own([](auto& s) { s.keyUsage = std::string(kRsaUsage); });
    // Key sizes checked against the endpoint's policy in the cases below.
    const Issued rsa1024 = issued([](auto& s) { s.key = testing::rsaKey(1024); });
    const Issued rsa3072 = issued([](auto& s) { s.key = testing::rsaKey(3072); });
    const Issued rsaPss = issued([](auto& s) { s.key = testing::rsaPssKey(2048); });
    // Each of these three drops one extension entirely.
    const Issued withoutKeyUsage = issued([](auto& s) { s.keyUsage.clear(); });
    const Issued ecWithoutKeyUsage = issued([](auto& s) {
        s.key = testing::ecKey();
        s.keyUsage.clear();
    });
    const Issued withoutExtendedKeyUsage = issued([](auto& s) { s.extendedKeyUsage.clear(); });
    // Same issuer and spec as the fixture's leaf but a separate certificate, so pinning the leaf
    // must not cover it.
    const Issued sibling = issued([](auto&) {});
    // The host appears only in the common name while the subject alternative names hold just the
    // URI; the host check must not fall back to the common name.
    const Issued commonNameOnly = issued([](auto& s) {
        s.commonName = "plc.example";
        s.subjectAltNames = {"URI:" + std::string(kServerUri)};
    });

    // Issuers without basic constraints: OpenSSL refuses such an intermediate itself but
    // accepts such a root, which the client's own rules then refuse.
    CertificateSpec unconstrained = testing::authoritySpec("Unconstrained intermediate", 3);
    // OpenSSL refuses this intermediate because it lacks basic constraints.
    unconstrained.basicConstraints = false;
    const Issued unconstrainedIntermediate = factory.make(unconstrained, &root);
    const Issued underUnconstrained =
        factory.make(serverSpec([](auto&) {}), &unconstrainedIntermediate);
    CertificateSpec unconstrainedRootSpec = testing::authoritySpec("Unconstrained root", 4);
    // OpenSSL accepts this root, so the client's own issuer rule must be the one to refuse it.
    unconstrainedRootSpec.basicConstraints = false;
    const Issued unconstrainedRoot = factory.make(unconstrainedRootSpec);
    const Issued underUnconstrainedRoot =
        factory.make(serverSpec([](auto&) {}), &unconstrainedRoot);
    CertificateSpec notAuthority = testing::authoritySpec("Not an authority", 5);
    // Basic constraints are present but mark no CA, so OpenSSL refuses this issuer.
    notAuthority.ca = false;
    const Issued notAuthorityIntermediate = factory.make(notAuthority, &root);
    const Issued underNotAuthority =
        factory.make(serverSpec([](auto&) {}), &notAuthorityIntermediate);

    const Chain leafChain = CertificateFactory::der({&leaf, &intermediate});
    const auto chainOf = [&](const Issued& server) {
        return CertificateFactory::der({&server, &intermediate});
    };
    const Chain tamperedSelfSigned = flipLastByte(CertificateFactory::der({&selfSigned}));
    // The tampered bytes still parse, so the copy can be trusted and pinned; its self-signature
    // must still be checked.
    const Issued tampered{std::shared_ptr<X509>(parse(tamperedSelfSigned).release(), &X509_free),
                          selfSigned.key};
    ASSERT_TRUE(tampered.certificate);
    // The damaged leaf is followed by an intact intermediate, so only the leaf's signature fails.
    Chain damagedLeafChain = flipLastByte(CertificateFactory::der({&leaf}));
    const Chain intermediateDer = CertificateFactory::der({&intermediate});
    damagedLeafChain.insert(damagedLeafChain.end(), intermediateDer.begin(), intermediateDer.end());
    Chain trailingGarbage = leafChain;
    // Four extra bytes after a valid chain must make the whole input invalid rather than being
    // ignored.
    trailingGarbage.insert(trailingGarbage.end(), {0x30, 0x03, 0x02, 0x01});

    // Fields are set by position, so a case lists values only up to the last one it changes. Unset
    // fields mean Basic256Sha256, GOOD, the server's URI and a store present.
    struct Case {
        std::string name;
        Chain chain;
        std::vector<const Issued*> trusted;
        X509* pinned = nullptr;
        std::string_view host;
        std::string_view policy = kBasic256Sha256;
        UA_StatusCode expected = UA_STATUSCODE_GOOD;
        std::string_view applicationUri = kServerUri;
        bool withoutStore = false;
    };
    X509* const pinSelfSigned = selfSigned.certificate.get();
    // Pinned cases pass an empty host because the host is checked only when nothing is pinned.
    const Case cases[] = {
        {"issued chain", leafChain, {&root}, nullptr, "localhost"},
        {"issued chain, leaf pinned", leafChain, {&root}, leaf.certificate.get(), {}},
        {"self-signed, pinned",
         CertificateFactory::der({&selfSigned}),
         {&selfSigned},
         pinSelfSigned,
         {}},
        // Trust and time, decided by OpenSSL.
        {"intermediate not sent",
         CertificateFactory::der({&leaf}),
         {&root},
         nullptr,
         "localhost",
         kBasic256Sha256,
         UA_STATUSCODE_BADCERTIFICATEUNTRUSTED},
        {"issuer not trusted",
         leafChain,
         {&selfSigned},
         nullptr,
         "localhost",
         kBasic256Sha256,
         UA_STATUSCODE_BADCERTIFICATEUNTRUSTED},
        {"self-signed, not trusted",
         CertificateFactory::der({&selfSigned}),
         {&otherSelfSigned},
         nullptr,
         "localhost",
         kBasic256Sha256,
         UA_STATUSCODE_BADCERTIFICATEUNTRUSTED},
        {"self-signed, no store",
         CertificateFactory::der({&selfSigned}),
         {},
         nullptr,
         "localhost",
         kBasic256Sha256,
         UA_STATUSCODE_BADCERTIFICATEUNTRUSTED,
         kServerUri,
         true},
        {"untrusted root sent along",
         CertificateFactory::der({&leaf, &intermediate, &root}),
         {},
         nullptr,
         "localhost",
         kBasic256Sha256,
         UA_STATUSCODE_BADSECURITYCHECKSFAILED},
        {"expired",
         chainOf(expired),
         {&root},
         nullptr,
         "localhost",
         kBasic256Sha256,
         UA_STATUSCODE_BADCERTIFICATETIMEINVALID},
        {"not yet valid",
         chainOf(notYetValid),
         {&root},
         nullptr,
         "localhost",
         kBasic256Sha256,
         UA_STATUSCODE_BADCERTIFICATETIMEINVALID},
        {"signature damaged",
         damagedLeafChain,
         {&root},
         nullptr,
         "localhost",
         kBasic256Sha256,
         UA_STATUSCODE_BADSECURITYCHECKSFAILED},
        // The self-signature is checked although the certificate is a trust anchor.
        {"self-signature damaged",
         tamperedSelfSigned,
         {&tampered},
         tampered.certificate.get(),
         {},
         kBasic256Sha256,
         UA_STATUSCODE_BADSECURITYCHECKSFAILED},
        {"issuer not a CA",
         CertificateFactory::der({&underNotAuthority, &notAuthorityIntermediate}),
         {&root},
         nullptr,
         "localhost",
         kBasic256Sha256,
         UA_STATUSCODE_BADCERTIFICATEINVALID},
        {"intermediate without basic constraints",
         CertificateFactory::der({&underUnconstrained, &unconstrainedIntermediate}),
         {&root},
         nullptr,
         "localhost",
         kBasic256Sha256,
         UA_STATUSCODE_BADCERTIFICATEINVALID},
        // The client's rules for issuers.
        {"root without basic constraints",
         CertificateFactory::der({&underUnconstrainedRoot}),
         {&unconstrainedRoot},
         nullptr,
         "localhost",
         kBasic256Sha256,
         UA_STATUSCODE_BADCERTIFICATEISSUERUSENOTALLOWED},
        // The client's rules for the server's own certificate, in their order.
        {"no basic constraints",
         chainOf(withoutConstraints),
         {&root},
         nullptr,
         "localhost",
         kBasic256Sha256,
         UA_STATUSCODE_BADCERTIFICATEUSENOTALLOWED},
        {"a CA certificate",
         chainOf(authorityAsLeaf),
         {&root},
         nullptr,
         "localhost",
         kBasic256Sha256,
         UA_STATUSCODE_BADCERTIFICATEUSENOTALLOWED},
        {"other certificate pinned, chain trusted",
         leafChain,
         {&root, &selfSigned},
         pinSelfSigned,
         {},
         kBasic256Sha256,
         UA_STATUSCODE_BADSECURITYCHECKSFAILED},
        {"application URI not in certificate",
         chainOf(otherUri),
         {&root},
         nullptr,
         "localhost",
         kBasic256Sha256,
         UA_STATUSCODE_BADCERTIFICATEURIINVALID},
        {"application URI of other server",
         leafChain,
         {&root},
         nullptr,
         "localhost",
         kBasic256Sha256,
         UA_STATUSCODE_BADCERTIFICATEURIINVALID,
         "urn:corvane:test:other"},
        {"RSA key usage incomplete",
         chainOf(weakUsage),
         {&root},
         nullptr,
         "localhost",
         kBasic256Sha256,
         UA_STATUSCODE_BADCERTIFICATEUSENOTALLOWED},
        // OPC UA requires both extensions: an absent one allows nothing.
        {"no key-usage extension",
         chainOf(withoutKeyUsage),
         {&root},
         nullptr,
         "localhost",
         kBasic256Sha256,
         UA_STATUSCODE_BADCERTIFICATEUSENOTALLOWED},
        {"EC key, no key-usage extension",
         chainOf(ecWithoutKeyUsage),
         {&root},
         nullptr,
         "localhost",
         kNone,
         UA_STATUSCODE_BADCERTIFICATEUSENOTALLOWED},
        {"no extended-key-usage extension",
         chainOf(withoutExtendedKeyUsage),
         {&root},
         nullptr,
         "localhost",
         kBasic256Sha256,
         UA_STATUSCODE_BADCERTIFICATEUSENOTALLOWED},
        {"EC signs", chainOf(ec), {&root}, nullptr, "localhost", kNone},
        {"EC does not sign",
         chainOf(ecAgreementOnly),
         {&root},
         nullptr,
         "localhost",
         kNone,
         UA_STATUSCODE_BADCERTIFICATEUSENOTALLOWED},
        {"Ed25519 key",
         chainOf(ed25519),
         {&root},
         nullptr,
         "localhost",
         kNone,
         UA_STATUSCODE_BADSECURITYCHECKSFAILED},
        {"client authentication only",
         chainOf(clientOnly),
         {&root},
         nullptr,
         "localhost",
         kBasic256Sha256,
         UA_STATUSCODE_BADCERTIFICATEUSENOTALLOWED},
        {"self-signed without keyCertSign",
         CertificateFactory::der({&selfSignedWithoutCertSign}),
         {&selfSignedWithoutCertSign},
         selfSignedWithoutCertSign.certificate.get(),
         {},
         kBasic256Sha256,
         UA_STATUSCODE_BADCERTIFICATEUSENOTALLOWED},
        // Key against the endpoint's policy.
        {"RSA 1024, Basic256", chainOf(rsa1024), {&root}, nullptr, "localhost", kBasic256},
        {"RSA 1024, Basic128Rsa15",
         chainOf(rsa1024),
         {&root},
         nullptr,
         "localhost",
         kBasic128Rsa15},
        {"RSA 1024, None", chainOf(rsa1024), {&root}, nullptr, "localhost", kNone},
        {"RSA 1024, Basic256Sha256",
         chainOf(rsa1024),
         {&root},
         nullptr,
         "localhost",
         kBasic256Sha256,
         UA_STATUSCODE_BADSECURITYCHECKSFAILED},
        {"RSA 2048, Basic256", leafChain, {&root}, nullptr, "localhost", kBasic256},
        {"RSA 2048, Aes256_Sha256_RsaPss",
         leafChain,
         {&root},
         nullptr,
         "localhost",
         kAes256Sha256RsaPss},
        {"RSA 3072, Aes128_Sha256_RsaOaep",
         chainOf(rsa3072),
         {&root},
         nullptr,
         "localhost",
         kAes128Sha256RsaOaep},
        {"RSA 3072, Basic256",
         chainOf(rsa3072),
         {&root},
         nullptr,
         "localhost",
         kBasic256,
         UA_STATUSCODE_BADSECURITYCHECKSFAILED},
        {"RSA-PSS, Aes256_Sha256_RsaPss",
         chainOf(rsaPss),
         {&root},
         nullptr,
         "localhost",
         kAes256Sha256RsaPss,
         UA_STATUSCODE_BADSECURITYCHECKSFAILED},
        {"EC, Basic256Sha256",
         chainOf(ec),
         {&root},
         nullptr,
         "localhost",
         kBasic256Sha256,
         UA_STATUSCODE_BADSECURITYCHECKSFAILED},
        // A policy that could not be read is no None.
        {"channel policy unknown",
         leafChain,
         {&root},
         nullptr,
         "localhost",
         "",
         UA_STATUSCODE_BADINTERNALERROR},
        {"channel policy not one the client has",
         leafChain,
         {&root},
         nullptr,
         "localhost",
         "http://opcfoundation.org/UA/SecurityPolicy#Basic512",
         UA_STATUSCODE_BADINTERNALERROR},
        // A pinned certificate is its own trust anchor, whoever issued it; it alone.
        {"issued leaf pinned alone", leafChain, {&leaf}, leaf.certificate.get(), {}},
        {"issued leaf pinned alone, sent alone",
         CertificateFactory::der({&leaf}),
         {&leaf},
         leaf.certificate.get(),
         {}},
        {"issued leaf pinned alone, sent with its untrusted root",
         CertificateFactory::der({&leaf, &intermediate, &root}),
         {&leaf},
         leaf.certificate.get(),
         {}},
        {"issued leaf pinned alone, expired",
         chainOf(expired),
         {&expired},
         expired.certificate.get(),
         {},
         kBasic256Sha256,
         UA_STATUSCODE_BADCERTIFICATETIMEINVALID},
        {"issued leaf pinned alone, a sibling presented",
         chainOf(sibling),
         {&leaf},
         leaf.certificate.get(),
         {},
         kBasic256Sha256,
         UA_STATUSCODE_BADCERTIFICATEUNTRUSTED},
        // Host name, checked whenever nothing is pinned.
        {"host name", leafChain, {&root}, nullptr, "localhost"},
        {"host address", leafChain, {&root}, nullptr, "127.0.0.1"},
        {"other host name",
         leafChain,
         {&root},
         nullptr,
         "plc.example",
         kBasic256Sha256,
         UA_STATUSCODE_BADCERTIFICATEHOSTNAMEINVALID},
        {"other host address",
         leafChain,
         {&root},
         nullptr,
         "10.1.2.3",
         kBasic256Sha256,
         UA_STATUSCODE_BADCERTIFICATEHOSTNAMEINVALID},
        {"IPv6 address not in certificate",
         leafChain,
         {&root},
         nullptr,
         "[::1]",
         kBasic256Sha256,
         UA_STATUSCODE_BADCERTIFICATEHOSTNAMEINVALID},
        {"host name in common name only",
         chainOf(commonNameOnly),
         {&root},
         nullptr,
         "plc.example",
         kBasic256Sha256,
         UA_STATUSCODE_BADCERTIFICATEHOSTNAMEINVALID},
        {"no host name to check",
         leafChain,
         {&root},
         nullptr,
         "",
         kBasic256Sha256,
         UA_STATUSCODE_BADCERTIFICATEHOSTNAMEINVALID},
        {"other host name, pinned",
         CertificateFactory::der({&selfSigned}),
         {&selfSigned},
         pinSelfSigned,
         "plc.example"},
        // Bytes that are no chain.
        {"trailing bytes",
         trailingGarbage,
         {&root},
         nullptr,
         "localhost",
         kBasic256Sha256,
         UA_STATUSCODE_BADCERTIFICATEINVALID},
        {"empty",
         {},
         {&root},
         nullptr,
         "localhost",
         kBasic256Sha256,
         UA_STATUSCODE_BADCERTIFICATEINVALID},
        {"text",
         {'h', 'e', 'l', 'l', 'o'},
         {&root},
         nullptr,
         "localhost",
         kBasic256Sha256,
         UA_STATUSCODE_BADCERTIFICATEINVALID},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // withoutStore gives a null store, which differs from an empty one: "untrusted root sent
        // along" has a store with nothing in it and fails security checks, while "self-signed, no
        // store" comes back untrusted.
        const CertificateStore store = c.withoutStore ? nullptr : storeOf(c.trusted);
        // ServerTrust holds the store, the pinned certificate or null, and the host to match.
        const ServerTrust trust{store.get(), c.pinned, c.host};
        const UA_StatusCode status =
            verifyServerCertificate(c.chain, trust, {c.applicationUri, c.policy});
        EXPECT_EQ(status, c.expected) << UA_StatusCode_name(status);
        // Errors OpenSSL raises during verification must not stay in the thread's queue.
        EXPECT_EQ(ERR_peek_error(), 0UL) << "errors of the verification stay inside it";
    }
}

// A plant's trust folder: its authorities and their revocation lists, renewed servers included.
TEST_F(ServerVerificationTest, TrustFolders) {
    using testing::CrlSpec;
    // A default CrlSpec revokes nothing and has a current window; its first member lists the
    // revoked certificates, followed by the validity offsets used in the expired case.
    const auto crlPem = [](const Issued& issuer, CrlSpec wanted = {}) {
        return CertificateFactory::pem(*CertificateFactory::revocationList(issuer, wanted));
    };
    const auto pemOf = [](const Issued& issued) {
        return CertificateFactory::pem(*issued.certificate);
    };
    const auto bytes = [](const std::vector<unsigned char>& der) {
        return std::string(der.begin(), der.end());
    };
    // renewed is in no file; it is trusted only through its issuer.
    const Issued renewed = factory.make(serverSpec([](auto&) {}), &intermediate);
    // revokedLeaf is listed in the intermediate's revocation list below.
    const Issued revokedLeaf = factory.make(serverSpec([](auto&) {}), &intermediate);
    const Chain leafChain = CertificateFactory::der({&leaf, &intermediate});

    using Files = std::vector<std::pair<std::string, std::string>>;
    // Both authorities, each with its current list.
    const Files plant{
        {"root.pem", pemOf(root)},
        {"intermediate.pem", pemOf(intermediate)},
        {"root.crl", crlPem(root)},
        {"intermediate.crl", crlPem(intermediate, {{&revokedLeaf}})},
    };
    // Replaces the file of the same name, and empty content removes it. For example, with(plant,
    // {"intermediate.crl", ""}) leaves three files.
    const auto with = [](Files files, std::pair<std::string, std::string> file) {
        std::erase_if(files, [&](const auto& f) { return f.first == file.first; });
        if (!file.second.empty()) files.push_back(std::move(file));
        return files;
    };
    const struct {
        std::string name;
        Files files;
        Chain chain;
        UA_StatusCode expected = UA_STATUSCODE_GOOD;
        // Every case checks host localhost unless it names another.
        std::string_view host = "localhost";
    } cases[] = {
        {"issued server", plant, leafChain},
        {"renewed server", plant, CertificateFactory::der({&renewed, &intermediate})},
        {"revoked server", plant, CertificateFactory::der({&revokedLeaf, &intermediate}),
         UA_STATUSCODE_BADCERTIFICATEREVOKED},
        {"revoked intermediate", with(plant, {"root.crl", crlPem(root, {{&intermediate}})}),
         leafChain, UA_STATUSCODE_BADCERTIFICATEREVOKED},
        {"no list of the intermediate", with(plant, {"intermediate.crl", ""}), leafChain,
         UA_STATUSCODE_BADCERTIFICATEREVOCATIONUNKNOWN},
        {"no list of the root", with(plant, {"root.crl", ""}), leafChain,
         UA_STATUSCODE_BADCERTIFICATEREVOCATIONUNKNOWN},
        {"expired list",
         with(plant,
              {"intermediate.crl",
               crlPem(intermediate, {{}, std::chrono::hours(-48), std::chrono::hours(-24)})}),
         leafChain, UA_STATUSCODE_BADCERTIFICATETIMEINVALID},
        {"server of another authority", plant, CertificateFactory::der({&selfSigned}),
         UA_STATUSCODE_BADCERTIFICATEUNTRUSTED},
        {"other host", plant, leafChain, UA_STATUSCODE_BADCERTIFICATEHOSTNAMEINVALID,
         "plc.example"},
        {"one bundle of both authorities and both lists",
         {{"bundle.pem", pemOf(root) + crlPem(intermediate) + pemOf(intermediate) + crlPem(root)}},
         leafChain},
        {"DER files in folders of their own",
         {{"certs/root.der", bytes(CertificateFactory::der({&root}))},
          {"certs/intermediate.der", bytes(CertificateFactory::der({&intermediate}))},
          {"crl/root.crl",
           bytes(CertificateFactory::der(*CertificateFactory::revocationList(root, {})))},
          {"crl/intermediate.crl",
           bytes(CertificateFactory::der(*CertificateFactory::revocationList(intermediate, {})))}},
         leafChain},
    };
    // Each case gets its own folder, trusted-1, trusted-2 and so on, so no files carry over from
    // an earlier case.
    int folders = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::filesystem::path folder = fmt::format("trusted-{}", ++folders);
        for (const auto& [name, text] : c.files) factory.writeText((folder / name).string(), text);
        // folderTrustStore reads every file in the folder and its subfolders, PEM or DER,
        // certificates and revocation lists alike, as the last two cases show.
        FolderTrust trust = folderTrustStore(factory.directory() / folder);
        ASSERT_TRUE(trust.store);
        EXPECT_FALSE(trust.error) << trust.error.message();
        const UA_StatusCode status = verifyServerCertificate(
            c.chain, {trust.store.get(), nullptr, c.host}, {kServerUri, kBasic256Sha256});
        EXPECT_EQ(status, c.expected) << UA_StatusCode_name(status);
        EXPECT_EQ(ERR_peek_error(), 0UL);
    }
}

// A file that is neither certificate nor list is named, and the others still count.
TEST_F(ServerVerificationTest, TrustFolderWithAFileThatIsNoCertificate) {
    factory.writeText("trusted/root.pem", CertificateFactory::pem(*root.certificate));
    factory.writeText("trusted/intermediate.pem",
                      CertificateFactory::pem(*intermediate.certificate));
    factory.writeText("trusted/root.crl",
                      CertificateFactory::pem(*CertificateFactory::revocationList(root, {})));
    factory.writeText(
        "trusted/intermediate.crl",
        CertificateFactory::pem(*CertificateFactory::revocationList(intermediate, {})));
    const auto notes = factory.writeText("trusted/notes.txt", "the plant's CA, renewed 2026\n");
    FolderTrust trust = folderTrustStore(factory.directory() / "trusted");
    ASSERT_TRUE(trust.store);
    // The store is still built; the first file it could not read is named in unreadable, with the
    // reason in error.
    EXPECT_EQ(trust.unreadable, notes);
    EXPECT_EQ(trust.error.message(), "x509 certificate routines: no certificate found");
    // The other four files still make the issued chain verify.
    EXPECT_EQ(verifyServerCertificate(CertificateFactory::der({&leaf, &intermediate}),
                                      {trust.store.get(), nullptr, "localhost"},
                                      {kServerUri, kBasic256Sha256}),
              UA_STATUSCODE_GOOD);
    EXPECT_EQ(ERR_peek_error(), 0UL);

    const FolderTrust missing = folderTrustStore(factory.directory() / "absent");
    // A folder that does not exist gives the system ENOENT.
    EXPECT_EQ(missing.error, std::error_code(ENOENT, std::system_category()));
}

TEST_F(ServerVerificationTest, ErrorsQueuedBeforeStay) {
    // An error queued before the call must still be there afterwards, alone and unchanged.
    ERR_raise(ERR_LIB_X509, X509_R_CERT_ALREADY_IN_HASH_TABLE);
    const unsigned long queued = ERR_peek_error();
    const std::vector<unsigned char> garbage{0x30, 0x82, 0xFF};
    // Three bytes that begin DER but break off; a default ServerTrust is enough because parsing
    // fails first.
    EXPECT_EQ(verifyServerCertificate(garbage, {}, {kServerUri, kNone}),
              UA_STATUSCODE_BADCERTIFICATEINVALID);
    // The first get returns the original entry and the second returns zero, so verification
    // neither removed it nor added to it.
    EXPECT_EQ(ERR_get_error(), queued);
    EXPECT_EQ(ERR_get_error(), 0UL);
}

TEST_F(ServerVerificationTest, SystemTrustDoesNotTrustTestAuthorities) {
    std::error_code error;
    // A store of the platform's authorities, which must hold none of the factory's authorities.
    const CertificateStore store = systemTrustStore(error);
    ASSERT_TRUE(store) << error.message();
    EXPECT_FALSE(error);
    const ServerTrust trust{store.get(), nullptr, "localhost"};
    EXPECT_EQ(verifyServerCertificate(CertificateFactory::der({&leaf, &intermediate}), trust,
                                      {kServerUri, kBasic256Sha256}),
              UA_STATUSCODE_BADCERTIFICATEUNTRUSTED);
    EXPECT_EQ(ERR_peek_error(), 0UL);
}

TEST_F(ServerVerificationTest, TrustStoreTakesDuplicates) {
    std::error_code error;
    const CertificateStore store = newTrustStore(error);
    ASSERT_TRUE(store);
    const CertificateList list(sk_X509_new_null());
    for (const Issued* issued : {&root, &root, &intermediate}) {
        // sk_X509_push takes no reference of its own, so one is added before each push.
        ASSERT_EQ(X509_up_ref(issued->certificate.get()), 1);
        ASSERT_GT(sk_X509_push(list.get(), issued->certificate.get()), 0);
    }
    // addCertificates returns an error_code; false means the duplicate root did not make it fail.
    EXPECT_FALSE(addCertificates(*store, *list));
    // Only the leaf is sent; the intermediate added to the store completes the chain.
    EXPECT_EQ(verifyServerCertificate(CertificateFactory::der({&leaf}),
                                      {store.get(), nullptr, "localhost"},
                                      {kServerUri, kBasic256Sha256}),
              UA_STATUSCODE_GOOD);
}

TEST(VerifyErrorStatus, Table) {
    const struct {
        int error;
        UA_StatusCode status;
    } cases[] = {
        {X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT, UA_STATUSCODE_BADCERTIFICATEUNTRUSTED},
        {X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT, UA_STATUSCODE_BADCERTIFICATEUNTRUSTED},
        {X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY, UA_STATUSCODE_BADCERTIFICATEUNTRUSTED},
        {X509_V_ERR_UNABLE_TO_GET_CRL, UA_STATUSCODE_BADCERTIFICATEREVOCATIONUNKNOWN},
        {X509_V_ERR_CERT_SIGNATURE_FAILURE, UA_STATUSCODE_BADSECURITYCHECKSFAILED},
        {X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN, UA_STATUSCODE_BADSECURITYCHECKSFAILED},
        {X509_V_ERR_CERT_REJECTED, UA_STATUSCODE_BADSECURITYCHECKSFAILED},
        {X509_V_ERR_CERT_REVOKED, UA_STATUSCODE_BADCERTIFICATEREVOKED},
        {X509_V_ERR_APPLICATION_VERIFICATION, UA_STATUSCODE_BADINTERNALERROR},
        {X509_V_ERR_CERT_SIGNATURE_FAILURE + 1, UA_STATUSCODE_BADCERTIFICATEINVALID},
        {X509_V_ERR_CERT_UNTRUSTED, UA_STATUSCODE_BADCERTIFICATEINVALID},
        {X509_V_ERR_HOSTNAME_MISMATCH, UA_STATUSCODE_BADCERTIFICATEHOSTNAMEINVALID},
        {X509_V_ERR_IP_ADDRESS_MISMATCH, UA_STATUSCODE_BADCERTIFICATEHOSTNAMEINVALID},
        {X509_V_OK, UA_STATUSCODE_BADCERTIFICATEINVALID},
    };
    // X509_V_OK maps to invalid, not good, so the mapping never turns a code into success.
    for (const auto& c : cases) EXPECT_EQ(statusFromVerifyError(c.error), c.status) << c.error;
    // Every code from 9 to 16 maps to time invalid; 8 and 17 on either side fall to the default,
    // which fixes both ends of the range.
    for (int error = 9; error <= 16; ++error)
        EXPECT_EQ(statusFromVerifyError(error), UA_STATUSCODE_BADCERTIFICATETIMEINVALID) << error;
    EXPECT_EQ(statusFromVerifyError(8), UA_STATUSCODE_BADCERTIFICATEINVALID);
    EXPECT_EQ(statusFromVerifyError(17), UA_STATUSCODE_BADCERTIFICATEINVALID);
}

} // namespace
} // namespace corvane::plugins::opcUaClient::ssl
