// User-name logins against node-opcua, which refuses anonymous sessions here and takes passwords
// on its unsecured endpoint only encrypted with its certificate's key.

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
    const struct {
        const char* name;
        std::string members;
        const char* status;
    } cases[] = {
        {"right password", login("secret") + withCertificates, "Good"},
        {"wrong password", login("wrong") + withCertificates, "BadUserAccessDenied"},
        // Without a key the client cannot encrypt the password, and no token policy matches.
        {"right password, no client certificate", login("secret"), "BadIdentityTokenRejected"},
        // The server offers no token policy for it.
        {"anonymous", withCertificates, "BadIdentityTokenRejected"},
    };
    std::vector<std::string> configs;
    for (const auto& c : cases)
        configs.push_back(connectionConfig(server().endpointUrl(), c.members));
    const auto models = runModels(configs, {nodeJson("speed", "Int32", "Int32")});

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
