// User-name logins against node-opcua, which refuses anonymous sessions here and takes passwords
// on its unsecured endpoint only encrypted with its certificate's key. The client encrypts them
// with or without a certificate of its own, and only for the server certificate it was told to
// trust.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "InteropFixture.h"

namespace corvane::plugins::opcUaClient::interop {
namespace {

class Login : public ServerSuite<Login> {
public:
    static std::vector<std::string> serverArguments() {
        return {"--advertise", "opc.tcp://127.0.0.1:{port}", "--user", "operator:secret",
                "--no-anonymous"};
    }
};

std::string login(std::string_view password) {
    return fmt::format(R"(,"userName":"operator","password":"{}")", password);
}

TEST_F(Login, OnlyTheRightPasswordConnects) {
    const std::string withCertificates = certificates().clientMembers();
    const auto& factory = certificates().factory;
    const auto other = factory.make(corvane::testing::applicationSpec(std::string(kServerUri)));
    const auto otherFile = factory.writeCertificates("other.pem", {&other});
    const auto pinned = [](const std::filesystem::path& file) {
        return fmt::format(R"(,"serverCertificate":"{}")", file.string());
    };
    const std::string unsecured = R"(,"securityMode":"None","securityPolicy":"None")";
    const std::string clientOnly =
        fmt::format(R"(,"clientCertificate":{{"certificate":"{}","privateKey":"{}"}})",
                    certificates().clientCertificate.string(), certificates().clientKey.string());
    const struct {
        const char* name;
        std::string members;
        const char* status;
    } cases[] = {
        {"right password", login("secret") + withCertificates, "Good"},
        {"wrong password", login("wrong") + withCertificates, "BadUserAccessDenied"},
        // The connection makes a key of its own for encrypting the password.
        {"right password, no client certificate", login("secret"), "Good"},
        {"no client certificate, the server's certificate pinned",
         login("secret") + pinned(certificates().serverCertificate), "Good"},
        // The certificate the password would be encrypted for is checked first: no one else's.
        {"no client certificate, another certificate pinned", login("secret") + pinned(otherFile),
         "BadCertificateUntrusted"},
        {"unsecured channel, another certificate pinned",
         login("secret") + unsecured + clientOnly + pinned(otherFile), "BadCertificateUntrusted"},
        // The server offers no token policy for it.
        {"anonymous", withCertificates, "BadIdentityTokenRejected"},
    };
    std::vector<std::string> configs;
    for (const auto& c : cases)
        configs.push_back(connectionConfig(server().endpointUrl(), c.members));
    const auto models = runModels(configs, {nodeJson("speed", "Int32", "Int32")},
                                  (factory.directory() / "model.json").string());

    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(c.name);
        auto& connection = element(*models[i], "c");
        const std::string status = connectionStatus(*models[i]);
        EXPECT_EQ(status, c.status);
        const bool good = std::string_view(c.status) == "Good";
        EXPECT_EQ(get<bool>(connection, "deviceState"), good);
        if (!good) {
            EXPECT_NE(get<std::uint32_t>(connection, "connectionStatus") & 0x80000000u, 0u);
        } else if (status == "Good") {
            EXPECT_TRUE(waitForValue(element(*models[i], "c/speed"), kServedInt32));
        }
    }
}

} // namespace
} // namespace corvane::plugins::opcUaClient::interop
