/*
 * Defines six predefined read-only attributes, each with a fixed UUID, a name and a data type:
 * value, quality, three time stamps, and a boolean deviceState.
 */
#include "corvane/model/Attribute.h"

namespace corvane::model {

// Constant-initialised: plug-ins copy these in their own static initialisation.
constinit const Attribute Attribute::kValue{
    utils::core::Uuid::parse("9b7e2c10-3f4a-4d8e-b1c2-6a5d7e8f9001"), "value", Access::kReadOnly,
    &data::DataType::kInteger, 1};
constinit const Attribute Attribute::kQuality{
    utils::core::Uuid::parse("9b7e2c10-3f4a-4d8e-b1c2-6a5d7e8f9002"), "quality", Access::kReadOnly,
    &data::DataType::kQuality, 1};
constinit const Attribute Attribute::kUpdateTime{
    utils::core::Uuid::parse("9b7e2c10-3f4a-4d8e-b1c2-6a5d7e8f9003"), "updateTime",
    Access::kReadOnly, &data::DataType::kTimeStamp, 1};
constinit const Attribute Attribute::kChangeTime{
    utils::core::Uuid::parse("9b7e2c10-3f4a-4d8e-b1c2-6a5d7e8f9004"), "changeTime",
    Access::kReadOnly, &data::DataType::kTimeStamp, 1};
constinit const Attribute Attribute::kSourceTime{
    utils::core::Uuid::parse("9b7e2c10-3f4a-4d8e-b1c2-6a5d7e8f9005"), "sourceTime",
    Access::kReadOnly, &data::DataType::kTimeStamp, 1};
// deviceState is the only one of the six whose last argument is 0 instead of 1.
constinit const Attribute Attribute::kDeviceState{
    utils::core::Uuid::parse("9b7e2c10-3f4a-4d8e-b1c2-6a5d7e8f9006"), "deviceState",
    Access::kReadOnly, &data::DataType::kBoolean, 0};

} // namespace corvane::model
