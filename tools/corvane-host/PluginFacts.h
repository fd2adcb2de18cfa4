#pragma once

// What the program knows of the OPC UA client plug-in, all in one place. The program never links
// the plug-in: it finds the plug-in's elements, attributes and errors by these names, and writes
// models for it with them. tests/program/PluginFactsTest.cpp holds each against the plug-in.

#include <string_view>

namespace corvane::host::opcUaPlugin {

// The library the program loads when no --plugin is named, and its CMake target.
inline constexpr std::string_view kLibrary = "libcorvane-opcua-client.so";
inline constexpr std::string_view kTarget = "corvane_opcua_client";

inline constexpr std::string_view kSkill = "OPCUAClient";

// Element classes.
inline constexpr std::string_view kConnectionClass = "Connection";
inline constexpr std::string_view kNodeClass = "Node";
inline constexpr std::string_view kArrayNodeClass = "ArrayNode";

// The plug-in's error category, and its code for a write refused because the connection's queue
// of writes is full; such a write is worth trying again shortly.
inline constexpr std::string_view kErrorCategory = "Corvane.opcUaClient";
inline constexpr int kWriteQueueFull = 8;

// Attributes of a connection.
namespace connection {
inline constexpr std::string_view kStatus = "connectionStatus";
inline constexpr std::string_view kStatusMessage = "connectionStatusMessage";
inline constexpr std::string_view kEndpointUrl = "endpointUrl";
// How many writes the connection finished, and the status the last one finished with.
inline constexpr std::string_view kWritesCompleted = "writesCompleted";
inline constexpr std::string_view kLastWriteStatus = "lastWriteStatus";
} // namespace connection

// Attributes of a node's value beside the host's own (value, quality, source and update time).
namespace value {
inline constexpr std::string_view kStatus = "valueStatus";
inline constexpr std::string_view kStatusMessage = "valueStatusMessage";
inline constexpr std::string_view kServerTime = "serverTime";
} // namespace value

// Keys of the model file's "config" objects.
namespace config {
inline constexpr std::string_view kEndpointUrl = "endpointUrl";
inline constexpr std::string_view kUserName = "userName";
inline constexpr std::string_view kPassword = "password";
inline constexpr std::string_view kApplicationUri = "applicationURI";
inline constexpr std::string_view kSecurityMode = "securityMode";
inline constexpr std::string_view kSecurityPolicy = "securityPolicy";
inline constexpr std::string_view kUserAuthenticationSecurityPolicy =
    "userAuthenticationSecurityPolicy";
inline constexpr std::string_view kClientCertificate = "clientCertificate";
inline constexpr std::string_view kCertificate = "certificate"; // in clientCertificate
inline constexpr std::string_view kPrivateKey = "privateKey";   // in clientCertificate
inline constexpr std::string_view kServerCertificate = "serverCertificate";
inline constexpr std::string_view kNodeId = "nodeId";
inline constexpr std::string_view kDataType = "dataType";
inline constexpr std::string_view kAccessLevel = "accessLevel";
inline constexpr std::string_view kArraySize = "arraySize";
} // namespace config

} // namespace corvane::host::opcUaPlugin
