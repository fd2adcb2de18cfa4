#pragma once

#include <array>

#include "corvane/data/DataType.h"
#include "corvane/model/Attribute.h"

// The constant definitions of everything the plug-in's elements publish. They are constant
// initialised, so they are complete before any static object of the library is constructed.
namespace corvane::plugins::opcUaClient {

// Connection.
extern const model::Attribute kConnectionStatus;
extern const model::Attribute kConnectionStatusMessage;
extern const model::Attribute kUserName;
extern const model::Attribute kEndpointUrl;
extern const model::Attribute kWritesCompleted;
extern const model::Attribute kLastWriteStatus;

// Value holders of Node and ArrayNodeElement.
extern const model::Attribute kValueStatus;
extern const model::Attribute kValueStatusMessage;
extern const model::Attribute kServerTime;

// Node, ArrayNode and ArrayNodeElement.
extern const model::Attribute kNodeId;
extern const model::Attribute kDataTypeAttribute; // named model::Attribute::kDataType
extern const model::Attribute kSamplingInterval;

// ArrayNode.
extern const model::Attribute kArraySize;

// The order in which a connection presents its attributes.
inline constexpr std::array<const model::Attribute*, 7> kConnectionAttributes{
    &kConnectionStatus, &kConnectionStatusMessage,       &kUserName,
    &kEndpointUrl,      &model::Attribute::kDeviceState, &kWritesCompleted,
    &kLastWriteStatus};

// The attributes that every node kind presents first, in this order.
inline constexpr std::array<const model::Attribute*, 3> kNodeAttributes{
    &kNodeId, &kDataTypeAttribute, &kSamplingInterval};

// The value attribute of a value holder: the host's value role with the holder's data type
// (kBoolean, kInteger, kFloatingPoint, kString, kTimeStamp or kUuid) and access. One definition
// per combination, so equal requests give the same object. Throws std::invalid_argument for
// another data type or access.
const model::Attribute& valueAttribute(const data::DataType& type, model::Attribute::Access access);

} // namespace corvane::plugins::opcUaClient
