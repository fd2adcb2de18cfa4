/*
 * Defines the plug-in's attribute constants and a table of value attributes keyed by data type and
 * access. Each constant is built by one helper from a UUID literal, a name, a data type and a
 * kind, and every one is read-only. The constants are constant initialised. The value table is
 * built on the first call and afterwards only looked up, so repeated requests for one combination
 * return the same object.
 */
#include "base/Definitions.h"

#include <cstddef>
#include <stdexcept>

#include <fmt/format.h>

namespace corvane::plugins::opcUaClient {

namespace {

using Access = model::Attribute::Access;
using Kind = model::Attribute::Kind;
using data::DataType;
using utils::core::Uuid;

// Every definition made through this helper is read-only; only the value attributes from
// valueAttribute carry write-only or read-write access.
constexpr model::Attribute define(std::string_view uuid, std::string_view name,
                                  const DataType& type, model::Attribute::Kind kind) {
    return {.uuid = Uuid::parse(uuid),
            .name = name,
            .access = Access::kReadOnly,
            .dataType = &type,
            .kind = kind};
}

} // namespace

// constinit: a malformed UUID literal fails the build, and no definition waits for dynamic
// initialisation.
constinit const model::Attribute kConnectionStatus =
    define("79f5f658-6685-42b8-8591-347885cf9beb", "connectionStatus", DataType::kInteger,
           Kind::kElementState);
constinit const model::Attribute kConnectionStatusMessage =
    define("197ed888-c15f-4e9c-a7c5-e84a04b9f9de", "connectionStatusMessage", DataType::kString,
           Kind::kElementState);
constinit const model::Attribute kUserName = define(
    "f5aae74e-8ead-4fdf-b993-3f5d6f6ad009", "userName", DataType::kString, Kind::kElementState);
constinit const model::Attribute kEndpointUrl = define(
    "f670fa2d-9712-43db-83a6-c22f47056a83", "endpointUrl", DataType::kString, Kind::kElementState);
constinit const model::Attribute kWritesCompleted =
    define("ac2f70ba-6c56-4dda-b2d2-269ad4f34164", "writesCompleted", DataType::kInteger,
           Kind::kElementState);
constinit const model::Attribute kLastWriteStatus =
    define("fa6df695-4f33-4e3d-bdaf-a20c65ffa3c4", "lastWriteStatus", DataType::kInteger,
           Kind::kElementState);

constinit const model::Attribute kValueStatus = define(
    "7a77560b-c646-440a-b62e-2c3ae59653e3", "valueStatus", DataType::kInteger, Kind::kValueState);
constinit const model::Attribute kValueStatusMessage =
    define("1737bcde-e0a1-491d-87bf-e4bd3f08b5c8", "valueStatusMessage", DataType::kString,
           Kind::kValueState);
constinit const model::Attribute kServerTime = define(
    "ace0c6c6-6224-4de0-af78-cdecd4e4e0b4", "serverTime", DataType::kTimeStamp, Kind::kValueState);

constinit const model::Attribute kNodeId = define("4d6d1a12-29df-4bd3-b57a-63bce8034990", "nodeId",
                                                  DataType::kString, Kind::kConfiguration);
constinit const model::Attribute kDataTypeAttribute =
    define("0c93a511-559f-406f-a912-efea2367ee11", model::Attribute::kDataType, DataType::kString,
           Kind::kConfiguration);
constinit const model::Attribute kSamplingInterval =
    define("f8039b2c-c269-41df-bf5e-de5292c05cda", "samplingInterval", DataType::kInteger,
           Kind::kConfiguration);

// Unlike nodeId, dataType and samplingInterval, arraySize is declared with the element-state kind
// rather than the configuration kind.
constinit const model::Attribute kArraySize = define(
    "d53c1dd5-3614-4c80-acbc-76cde56122a8", "arraySize", DataType::kInteger, Kind::kElementState);

const model::Attribute& valueAttribute(const DataType& type, Access access) {
    static constexpr std::array<const DataType*, 6> kValueTypes{
        &DataType::kBoolean, &DataType::kInteger,   &DataType::kFloatingPoint,
        &DataType::kString,  &DataType::kTimeStamp, &DataType::kUuid};
    // The accesses are ordered read-only, write-only, then read-write; this order fixes the column
    // of each access in the table.
    static constexpr std::array kAccesses{Access::kReadOnly, Access::kWriteOnly,
                                          Access::kReadWrite};

    // Built on first use: the host's value role lives in the host's library, whose
    // initialisation this must not depend on.
    static const auto table = [] {
        // There is one row per data type and one column per access, and the index is i * 3 + j.
        // For example, kString (i = 3) with read-write (j = 2) sits at 11 of 18.
        std::array<model::Attribute, kValueTypes.size() * kAccesses.size()> t{};
        for (std::size_t i = 0; i < kValueTypes.size(); ++i)
            for (std::size_t j = 0; j < kAccesses.size(); ++j)
                t[i * kAccesses.size() + j] =
                    model::Attribute::kValue.with(kAccesses[j], *kValueTypes[i]);
        return t;
    }();

    // The lookup repeats the table's order: it finds the data type's row first, then the access
    // column within that row.
    for (std::size_t i = 0; i < kValueTypes.size(); ++i) {
        // Types are compared with ==, so an equal DataType object at another address still matches
        // its row.
        if (!(*kValueTypes[i] == type)) continue;
        for (std::size_t j = 0; j < kAccesses.size(); ++j)
            if (kAccesses[j] == access) return table[i * kAccesses.size() + j];
        // Reached only for a listed data type whose access is none of the three, so this access
        // error comes before any type check.
        throw std::invalid_argument(
            fmt::format("no value attribute with access {}", static_cast<std::uint32_t>(access)));
    }
    // Any data type outside the six listed falls through to here.
    throw std::invalid_argument(fmt::format("no value attribute of data type {}", type.name()));
}

} // namespace corvane::plugins::opcUaClient
