// The program never links the plug-in and knows it only by the names in PluginFacts.h: held here
// against the plug-in itself, so that a rename there cannot leave the program looking for what
// no longer exists.

#include "PluginFacts.h"

#include <string>
#include <string_view>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "CertificateFactory.h"
#include "base/ErrorCategory.h"
#include "SkillClass.h"
#include "corvane/host/Model.h"
#include "corvane/skill/Element.h"

namespace corvane::host {
namespace {

namespace facts = opcUaPlugin;

TEST(PluginFacts, NameTheLibrarySkillAndErrors) {
    EXPECT_EQ(facts::kLibrary, CORVANE_PLUGIN_FILE_NAME);
    EXPECT_EQ(facts::kSkill, plugins::opcUaClient::skillClass().name());
    const std::error_code full =
        plugins::opcUaClient::makeErrorCode(plugins::opcUaClient::Errc::kTooManyWrites);
    EXPECT_EQ(facts::kWriteQueueFull, full.value());
    EXPECT_EQ(facts::kErrorCategory, full.category().name());
}

// A model written with every class and configuration key the program names loads in the
// plug-in, and its elements have every attribute the program reads.
TEST(PluginFacts, NameWhatTheModelAndTheElementsHold) {
    using namespace facts::config;
    testing::CertificateFactory factory;
    const auto client = factory.make(testing::applicationSpec("urn:corvane:test"));
    const auto server = factory.make(testing::applicationSpec("urn:corvane:test:server"));
    const auto certificate = factory.writeCertificates("client.pem", {&client});
    const auto key = factory.writeKey("client.key", *client.key);
    const auto trusted = factory.writeCertificates("server.pem", {&server});
    // One connection logs in with a password, the other with its certificate: the plug-in takes
    // one kind of login per connection.
    const std::string text = fmt::format(
        R"({{"elements": [
             {{"name": "c", "skill": "{skill}", "class": "{connection}", "config": {{
                 "{url}": "opc.tcp://127.0.0.1:1", "{user}": "operator", "{password}": "secret"}},
               "children": [
                 {{"name": "n", "class": "{node}",
                   "config": {{"{nodeId}": "ns=1;s=a", "{type}": "Int32",
                              "{access}": ["Read", "Write"]}}}},
                 {{"name": "a", "class": "{arrayNode}",
                   "config": {{"{nodeId}": "ns=1;s=b", "{type}": "Int32", "{size}": 2}}}}]}},
             {{"name": "s", "skill": "{skill}", "class": "{connection}", "config": {{
                 "{url}": "opc.tcp://127.0.0.1:1", "{uri}": "urn:corvane:test",
                 "{mode}": "SignAndEncrypt", "{policy}": "Basic256Sha256", "{userPolicy}": "Basic256Sha256",
                 "{clientCertificate}": {{"{certificate}": "{certificateFile}",
                                          "{key}": "{keyFile}"}},
                 "{serverCertificate}": "{serverFile}"}}}}]}})",
        fmt::arg("skill", facts::kSkill), fmt::arg("connection", facts::kConnectionClass),
        fmt::arg("node", facts::kNodeClass), fmt::arg("arrayNode", facts::kArrayNodeClass),
        fmt::arg("url", kEndpointUrl), fmt::arg("user", kUserName), fmt::arg("password", kPassword),
        fmt::arg("userPolicy", kUserAuthenticationSecurityPolicy), fmt::arg("nodeId", kNodeId),
        fmt::arg("type", kDataType), fmt::arg("access", kAccessLevel), fmt::arg("size", kArraySize),
        fmt::arg("uri", kApplicationUri), fmt::arg("mode", kSecurityMode),
        fmt::arg("policy", kSecurityPolicy), fmt::arg("clientCertificate", kClientCertificate),
        fmt::arg("certificate", kCertificate), fmt::arg("certificateFile", certificate.string()),
        fmt::arg("key", kPrivateKey), fmt::arg("keyFile", key.string()),
        fmt::arg("serverCertificate", kServerCertificate),
        fmt::arg("serverFile", trusted.string()));
    const auto model = Model::fromString(text);

    const struct {
        const char* path;
        std::string_view attribute;
    } cases[] = {
        {"c", facts::connection::kStatus},          {"c", facts::connection::kStatusMessage},
        {"c", facts::connection::kEndpointUrl},     {"c", facts::connection::kWritesCompleted},
        {"c", facts::connection::kLastWriteStatus}, {"c/n", facts::value::kStatus},
        {"c/n", facts::value::kStatusMessage},      {"c/n", facts::value::kServerTime},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(fmt::format("{} {}", c.path, c.attribute));
        const Model::Entry* entry = model->find(c.path);
        ASSERT_NE(entry, nullptr);
        EXPECT_TRUE(entry->element->resolveAttributeByName(c.attribute).has_value());
    }
}

} // namespace
} // namespace corvane::host
