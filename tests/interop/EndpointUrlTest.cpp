// The URL a user types is rarely the one a server advertises. node-opcua, left alone, advertises
// its machine's host name in every endpoint and discovery URL; a model that names the server by
// address, by "localhost" or with a trailing slash must still connect.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "InteropFixture.h"

namespace corvane::plugins::opcUaClient::interop {
namespace {

// The URLs the server advertised, separated by spaces, from the line server.js logs.
std::string advertisedUrls(const corvane::testing::NodeOpcuaServer& server) {
    const std::string log = server.log();
    const std::string_view marker = "server.js: endpoints ";
    const auto at = log.find(marker);
    if (at == std::string::npos) return {};
    const auto begin = at + marker.size();
    return log.substr(begin, log.find('\n', begin) - begin);
}

class TypedUrls : public ServerSuite<TypedUrls> {
public:
    static std::vector<std::string> serverArguments() { return {}; }
};

TEST_F(TypedUrls, ConnectWhileTheServerAdvertisesItsHostName) {
    const struct {
        const char* name;
        const char* host;
        const char* path;
        bool clientCertificate;
    } cases[] = {
        {"loopback address", "127.0.0.1", "", false},
        {"localhost", "localhost", "", false},
        {"trailing slash", "127.0.0.1", "/", false},
        // With a client certificate the server's endpoints decide the channel, and the connect
        // may reopen it for a secured one.
        {"loopback address, client certificate", "127.0.0.1", "", true},
    };
    const std::string advertised = advertisedUrls(server());
    std::vector<std::string> configs;
    for (const auto& c : cases) {
        const std::string url = server().endpointUrl(c.host, c.path);
        ASSERT_EQ((" " + advertised + " ").find(" " + url + " "), std::string::npos)
            << "the server advertises " << url << " itself, so the case tests nothing";
        configs.push_back(
            connectionConfig(url, c.clientCertificate ? certificates().clientMembers() : ""));
    }
    const auto models = runModels(configs, {nodeJson("speed", "Int32", "Int32")});

    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].name);
        const std::string status = connectionStatus(*models[i]);
        EXPECT_EQ(status, "Good") << "typed " << server().endpointUrl(cases[i].host, cases[i].path)
                                  << ", advertised " << advertised;
        if (status == "Good") {
            EXPECT_TRUE(waitForValue(element(*models[i], "c/speed"), kServedInt32));
        }
    }
}

// A server behind a gateway or in a container advertises a URL that the client cannot reach; the
// URL the user typed still works.
class UnreachableAdvertisedUrl : public ServerSuite<UnreachableAdvertisedUrl> {
public:
    // The server listens on 127.0.0.1 only, so nobody answers at [::1].
    static std::vector<std::string> serverArguments() {
        return {"--advertise", "opc.tcp://[::1]:{port}"};
    }
};

TEST_F(UnreachableAdvertisedUrl, TheTypedUrlStillConnects) {
    ASSERT_EQ(advertisedUrls(server()), server().endpointUrl("[::1]"));
    auto model =
        runModel(connectionConfig(server().endpointUrl()), {nodeJson("speed", "Int32", "Int32")});
    ASSERT_EQ(connectionStatus(*model), "Good") << "advertised " << advertisedUrls(server());
    EXPECT_TRUE(waitForValue(element(*model, "c/speed"), kServedInt32));
}

} // namespace
} // namespace corvane::plugins::opcUaClient::interop
