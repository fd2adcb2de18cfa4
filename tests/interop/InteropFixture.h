#pragma once

// What the interop tests share: one node-opcua server per test suite (it takes about 2 s to
// start), the certificates of both sides, and models with one connection "c" driven the way the
// host drives them.

#include <chrono>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "CertificateFactory.h"
#include "HostHarness.h"
#include "NodeOpcuaServer.h"
#include "WaitUntil.h"
#include "corvane/host/Model.h"

namespace corvane::plugins::opcUaClient::interop {

using namespace std::chrono_literals;

// node-opcua's sampling and publishing plus a loaded machine; far above what a pass needs.
constexpr auto kDeadline = 10s;
constexpr std::string_view kServerUri = "urn:corvane:interop:server";
constexpr std::string_view kClientUri = "urn:corvane:interop:client";
// What server.js's ns=1;s=Int32 holds from its start.
constexpr std::int32_t kServedInt32 = -2000000000;

// node-opcua takes user-name passwords only encrypted with the server's key, so the client needs
// a certificate of its own, and the server gets one made here that the client can pin.
struct Certificates {
    Certificates() {
        using corvane::testing::applicationSpec;
        using corvane::testing::rsaKey;
        const auto server = factory.make(applicationSpec(std::string(kServerUri), rsaKey(2048, 1)));
        const auto client = factory.make(applicationSpec(std::string(kClientUri), rsaKey(2048, 2)));
        serverCertificate = factory.writeCertificates("server.pem", {&server});
        serverKey = factory.writeKey("server.key", *server.key);
        clientCertificate = factory.writeCertificates("client.pem", {&client});
        clientKey = factory.writeKey("client.key", *client.key);
    }

    // server.js arguments that make the server use its certificate.
    std::vector<std::string> serverArguments() const {
        return {"--certificate",    serverCertificate.string(), "--private-key",
                serverKey.string(), "--application-uri",        std::string(kServerUri)};
    }
    // Connection config members that give the client its certificate and pin the server's.
    std::string clientMembers() const {
        return fmt::format(R"(,"clientCertificate":{{"certificate":"{}","privateKey":"{}"}},)"
                           R"("serverCertificate":"{}")",
                           clientCertificate.string(), clientKey.string(),
                           serverCertificate.string());
    }

    corvane::testing::CertificateFactory factory;
    std::filesystem::path serverCertificate, serverKey, clientCertificate, clientKey;
};

// A suite's server, started before its first test and stopped after its last. `Suite` says how
// the server runs: `static std::vector<std::string> serverArguments()`, extra arguments of
// server.js. A server that cannot start fails every test of the suite with the reason.
template <class Suite>
class ServerSuite : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        startError_ = corvane::testing::interopPrerequisitesMissing();
        if (!startError_.empty()) return;
        try {
            certificates_ = std::make_unique<Certificates>();
            auto arguments = certificates_->serverArguments();
            for (auto& argument : Suite::serverArguments()) arguments.push_back(argument);
            server_ = std::make_unique<corvane::testing::NodeOpcuaServer>(arguments);
        } catch (const std::exception& error) {
            startError_ = error.what();
        }
    }
    static void TearDownTestSuite() {
        server_.reset();
        certificates_.reset();
    }
    void SetUp() override { ASSERT_TRUE(server_) << startError_; }

    static corvane::testing::NodeOpcuaServer& server() { return *server_; }
    static const Certificates& certificates() { return *certificates_; }

private:
    static inline std::unique_ptr<Certificates> certificates_;
    static inline std::unique_ptr<corvane::testing::NodeOpcuaServer> server_;
    static inline std::string startError_;
};

// ---- Models ----

// The connection's config: the endpoint, the client's application URI, then `more` (members
// that each start with a comma).
inline std::string connectionConfig(std::string_view endpointUrl, std::string_view more = "") {
    return fmt::format(R"({{"endpointUrl":"{}","applicationURI":"{}"{}}})", endpointUrl, kClientUri,
                       more);
}

// A node on the server's variable ns=1;s=<variable>.
inline std::string nodeJson(std::string_view name, std::string_view variable,
                            std::string_view keyword, std::string_view access = R"(["Read"])") {
    return fmt::format(R"({{"name":"{}","class":"Node","config":{{"nodeId":"ns=1;s={}",)"
                       R"("dataType":"{}","accessLevel":{},"samplingInterval":0}}}})",
                       name, variable, keyword, access);
}

inline std::string arrayNodeJson(std::string_view name, std::string_view variable,
                                 std::string_view keyword, std::size_t size) {
    return fmt::format(R"({{"name":"{}","class":"ArrayNode","config":{{"nodeId":"ns=1;s={}",)"
                       R"("dataType":"{}","arraySize":{},"samplingInterval":0}}}})",
                       name, variable, keyword, size);
}

// `fileName`: where the model file would be; the connection keeps what it keeps beside it.
inline std::unique_ptr<host::Model> realizedModel(const std::string& config,
                                                  const std::vector<std::string>& children,
                                                  const std::string& fileName = "<model>") {
    std::string list;
    for (const auto& child : children) list += (list.empty() ? "" : ",") + child;
    auto model = host::Model::fromString(
        fmt::format(R"({{"elements":[{{"name":"c","skill":"OPCUAClient","class":"Connection",)"
                    R"("config":{},"children":[{}]}}]}})",
                    config, list),
        fileName);
    model->realize();
    return model;
}

// Connection "c" with the given config and children, realized and prepared: the first
// connection attempt has ended when this returns.
inline std::unique_ptr<host::Model> runModel(const std::string& config,
                                             const std::vector<std::string>& children) {
    auto model = realizedModel(config, children);
    model->prepare();
    return model;
}

// One model per config, prepared side by side: a refused attempt takes the stack about a second,
// and the cases of a table need not wait for each other.
inline std::vector<std::unique_ptr<host::Model>>
runModels(const std::vector<std::string>& configs, const std::vector<std::string>& children,
          const std::string& fileName = "<model>") {
    std::vector<std::unique_ptr<host::Model>> models;
    for (const auto& config : configs) models.push_back(realizedModel(config, children, fileName));
    std::vector<std::future<void>> prepared;
    for (auto& model : models)
        prepared.push_back(std::async(std::launch::async, [&model] { model->prepare(); }));
    for (auto& done : prepared) done.get();
    return models;
}

inline skill::Element& element(const host::Model& model, std::string_view path) {
    auto* entry = model.find(path);
    if (entry == nullptr || !entry->element)
        throw std::logic_error(fmt::format("no element {}", path));
    return *entry->element;
}

template <class T>
T get(skill::Element& element, std::string_view attribute) {
    const auto value = corvane::testing::read<T>(element, attribute);
    if (!value) throw std::logic_error(fmt::format("cannot read \"{}\"", attribute));
    return *value;
}

inline std::optional<data::Value> valueOf(skill::Element& element) {
    const auto handle = corvane::testing::readHandle(element, model::Attribute::kValue.name);
    data::Value value;
    if (!handle || handle->read(value) != data::ReadHandle::Error::kNone) return std::nullopt;
    return value;
}

// The connection's status name, "Good" once connected.
inline std::string connectionStatus(const host::Model& model) {
    return get<std::string>(element(model, "c"), "connectionStatusMessage");
}

// Waits until the element holds `expected` with status Good.
inline bool waitForValue(skill::Element& element, const data::Value& expected) {
    return corvane::testing::waitUntil(
        [&] {
            return get<std::uint32_t>(element, "valueStatus") == 0 && valueOf(element) == expected;
        },
        kDeadline);
}

} // namespace corvane::plugins::opcUaClient::interop
