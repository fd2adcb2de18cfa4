#include "connection/Connection.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <type_traits>

#include <fmt/format.h>

#include "ConfigParsing.h"
#include "Definitions.h"
#include "ElementClasses.h"
#include "connection/ConnectionWorker.h"
#include "connection/SecurityPolicies.h"
#include "corvane/config/Errors.h"
#include "node/ArrayNode.h"
#include "node/Node.h"

namespace corvane::plugins::opcUaClient {

// Read handles address the record's fields by offset.
static_assert(std::is_standard_layout_v<ConnectionWorker::Data>);

void Connection::reconnectTask::operational() { connection_->requestReconnect(); }

Connection::Connection()
    : settings_(std::make_shared<ConnectionSettings>()), reconnectTask(this),
      worker_(std::make_shared<ConnectionWorker>(settings_)) {}

// A connection released on its worker's own thread does not wait for it (see ConnectionWorker).
Connection::~Connection() { worker_->stop(); }

std::shared_ptr<skill::Element>
Connection::createChildElement(const skill::Element::Class& elementClass,
                               skill::ElementFactory& factory) {
    std::shared_ptr<skill::Element> child;
    std::shared_ptr<AbstractNode> node;
    if (&elementClass == &nodeClass()) {
        auto made = factory.make<Node>(*this);
        node = made;
        child = std::move(made);
    } else if (&elementClass == &arrayNodeClass()) {
        auto made = factory.make<ArrayNode>(*this);
        node = made;
        child = std::move(made);
    } else {
        return nullptr;
    }
    worker_->addNode(node);
    return child;
}

bool Connection::forEachAttribute(const model::ForEachAttributeFunction& visitor) {
    for (const model::Attribute* attribute : kConnectionAttributes)
        if (visitor(*attribute)) return true;
    return false;
}

bool Connection::forEachEvent(const model::ForEachEventFunction& visitor) {
    const auto self = shared_from_this();
    return visitor(process::Event::kConnected,
                   std::shared_ptr<process::Event>(self, &worker_->connectedEvent())) ||
           visitor(process::Event::kDisconnected,
                   std::shared_ptr<process::Event>(self, &worker_->disconnectedEvent()));
}

bool Connection::forEachTask(const model::ForEachTaskFunction& visitor) {
    return visitor(process::Task::kReconnect,
                   std::shared_ptr<process::Task>(shared_from_this(), &reconnectTask));
}

std::optional<data::ReadHandle> Connection::makeReadHandle(const model::Attribute& attribute) {
    using data::ReadHandle;
    using Data = ConnectionWorker::Data;
    if (attribute == kUserName)
        return ReadHandle::overConstant(
            std::shared_ptr<const std::string>(shared_from_this(), &settings_->userName));
    if (attribute == kEndpointUrl)
        return ReadHandle::overConstant(
            std::shared_ptr<const std::string>(shared_from_this(), &settings_->endpointUrl));

    const bool inBlock = attribute == kConnectionStatus || attribute == kConnectionStatusMessage ||
                         attribute == model::Attribute::kDeviceState ||
                         attribute == kWritesCompleted || attribute == kLastWriteStatus;
    if (!inBlock) return std::nullopt;
    const auto& dataBlock = worker_->dataBlock();
    if (!dataBlock) return ReadHandle(ReadHandle::Error::kNotAvailable);
    const auto& block = dataBlock.state();
    if (attribute == kConnectionStatus)
        return ReadHandle::overBlock<std::uint32_t>(block, offsetof(Data, connectionStatus));
    if (attribute == kConnectionStatusMessage)
        return ReadHandle::overBlock<std::string>(block, offsetof(Data, connectionStatusMessage));
    if (attribute == kWritesCompleted)
        return ReadHandle::overBlock<std::uint32_t>(block, offsetof(Data, writesCompleted));
    if (attribute == kLastWriteStatus)
        return ReadHandle::overBlock<std::uint32_t>(block, offsetof(Data, lastWriteStatus));
    return ReadHandle::overBlock<bool>(block, offsetof(Data, deviceState));
}

skill::ElementCategory Connection::category() const { return skill::ElementCategory::kDevice; }

void Connection::realize() { worker_->realize(primaryKey()); }

void Connection::prepare() { worker_->start(); }

void Connection::cleanup() { worker_->stop(); }

std::error_code Connection::write(SharedNodeId& nodeId, OwnedVariant value) noexcept {
    return worker_->write(nodeId, std::move(value));
}

void Connection::requestReconnect() { worker_->requestReconnect(); }

const std::forward_list<std::weak_ptr<AbstractNode>>& Connection::nodeList() const noexcept {
    return worker_->nodes();
}

void Connection::setDiagnostics(Diagnostics diagnostics) {
    worker_->setDiagnostics(std::move(diagnostics));
}

namespace {

using utils::json::decoder::Location;
using utils::json::decoder::Object;
using utils::json::decoder::Value;

SecurityPolicy readSecurityPolicy(const Value& value) {
    const std::string& keyword = value.asString();
    const auto policy = securityPolicyFromKeyword(keyword);
    if (!policy)
        throwConfigError(value.location(), fmt::format("unknown security policy: {}", keyword));
    return *policy;
}

bool isNone(const std::optional<SecurityPolicy>& policy) noexcept {
    return policy == SecurityPolicy::kNone;
}

} // namespace

void Connection::load(Object& config, config::Context& context) {
    using Auth = UserAuthentication;
    ConnectionSettings& settings = *settings_;
    settings.certificateDirectory =
        (context.baseDirectory() / security::CertificatePaths::certificateSubdirectory())
            .lexically_normal();

    for (auto& [name, value] : config) {
        const std::string_view key = name.text;
        if (key == "endpointUrl" || key == "URL") {
            const std::string& url = value.asString();
            if (url.empty()) throwConfigError(value.location(), "empty URL in OPC UA connection");
            settings.endpointUrl = url;
        } else if (key == "userName") {
            if (settings.userAuthentication != Auth::kNone)
                throwConfigError(value.location(),
                                 "only one type of user authentication allowed. Other type "
                                 "than \"username\" is found");
            settings.userName = value.asString();
            settings.userAuthentication = Auth::kUserName;
        } else if (key == "password") {
            settings.password = value.asString();
        } else if (key == "userAuthenticationSecurityPolicy") {
            if (settings.userAuthentication != Auth::kNone)
                throwConfigError(value.location(),
                                 "only one type of user authentication allowed. Other type "
                                 "than \"userAuthenticationSecurityPolicy\" is found");
            settings.userAuthenticationSecurityPolicy = readSecurityPolicy(value);
            if (isNone(settings.userAuthenticationSecurityPolicy))
                throwConfigError(value.location(),
                                 "the user authentication security policy can not be \"None\"");
            settings.userAuthentication = Auth::kCertificate;
        } else if (key == "clientCertificate") {
            settings.clientCertificate.load(value, context);
        } else if (key == "serverCertificate") {
            settings.serverCertificate = context.findExternalConfig(
                {value}, "server certificate path", "server certificate file \"{}\"",
                {security::CertificatePaths::certificateSubdirectory(), 2, 0, ""});
        } else if (key == "applicationURI") {
            const std::string& uri = value.asString();
            if (uri.empty())
                throwConfigError(value.location(), "empty application URI in OPC UA connection");
            settings.applicationUri = uri;
        } else if (key == "securityMode") {
            const std::string& keyword = value.asString();
            const auto mode = securityModeFromKeyword(keyword);
            if (!mode)
                throwConfigError(value.location(),
                                 fmt::format("unknown security mode: {}", keyword));
            settings.securityMode = mode;
            securityModeLocation_ = value.location();
        } else if (key == "securityPolicy") {
            settings.securityPolicy = readSecurityPolicy(value);
            securityPolicyLocation_ = value.location();
        } else if (key == "publishRequests") {
            settings.publishRequests = readLeadingDigits<std::uint16_t>(value);
            if (settings.publishRequests == 0)
                throwConfigError(value.location(), "OPC UA Connection has 0 publish requests");
        } else {
            config::throwUnknownParameterError(name);
        }
    }

    if (settings.endpointUrl.empty())
        throwConfigError(config.location(), "OPC UA Connection missing endpointUrl");
    checkSecurity(config);
    if (settings.userAuthentication == Auth::kCertificate) {
        if (settings.securityPolicy && isNone(settings.securityPolicy))
            throwConfigError(securityPolicyLocation_,
                             "not allowed authentication Security policy with "
                             "Security Policy is \"None\" in the channel");
        if (settings.clientCertificate.empty())
            throwConfigError(config.location(), "missing \"clientCertificate\". Certificate user "
                                                "authentication requires \"clientCertificate\"");
        if (!settings.password.empty())
            throwConfigError(config.location(), "\"password\" configuration is not allowed with "
                                                "\"certificateUserAuthentication\"");
    }
    if (settings.userName.empty() && !settings.password.empty())
        throwConfigError(config.location(), "OPC UA Connection missing userName");
}

void Connection::checkSecurity(const Object& config) const {
    const ConnectionSettings& settings = *settings_;
    // A key that was absent is blamed on the whole object.
    const Location& policyAt =
        securityPolicyLocation_.empty() ? config.location() : securityPolicyLocation_;
    const Location& modeAt =
        securityModeLocation_.empty() ? config.location() : securityModeLocation_;
    const auto& policy = settings.securityPolicy;
    const auto& mode = settings.securityMode;
    const bool modeIsNone = mode == UA_MESSAGESECURITYMODE_NONE;

    if (mode && policy) {
        if (!isNone(policy) && modeIsNone)
            throwConfigError(policyAt,
                             "OPC UA client can not have security policy different than \"None\" "
                             "if the security mode is \"None\"");
        if (!modeIsNone && isNone(policy))
            throwConfigError(modeAt,
                             "OPC UA client can not have security mode different than \"None\" if "
                             "the security policy is \"None\"");
    }
    if (settings.clientCertificate.empty()) {
        if (policy && !isNone(policy))
            throwConfigError(policyAt,
                             "OPC UA client requires certificate for security policy other than "
                             "\"None\"");
        if (mode && !modeIsNone)
            throwConfigError(modeAt,
                             "OPC UA client requires certificate for security modes other than "
                             "\"None\"");
    }
}

} // namespace corvane::plugins::opcUaClient
