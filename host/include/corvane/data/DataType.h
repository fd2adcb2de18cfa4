/*
 * The host's coarse attribute types as compile-time values, each an id with a display name. The
 * eight constants are declared in the class and defined after it, where the class is complete.
 */
#pragma once

#include <cstdint>
#include <string_view>

namespace corvane::data {

// The host's coarse data types of attributes; identity is the id.
class DataType {
public:
    constexpr DataType(std::uint32_t id, std::string_view name) : id_(id), name_(name) {}

    constexpr std::uint32_t id() const noexcept { return id_; }
    constexpr std::string_view name() const noexcept { return name_; }
    // Only the id counts, so a DataType built elsewhere as {4, "text"} equals kString.
    friend constexpr bool operator==(const DataType& a, const DataType& b) {
        return a.id_ == b.id_;
    }

    static const DataType kBoolean;
    static const DataType kInteger;
    static const DataType kFloatingPoint;
    static const DataType kString;
    static const DataType kTimeStamp;
    static const DataType kUuid;
    static const DataType kQuality;
    static const DataType kErrorCode;

private:
    std::uint32_t id_;
    std::string_view name_;
};

// Defined outside the class because a member of the class's own type cannot be initialized while
// the class is still incomplete; inline gives one definition across translation units.
inline constexpr DataType DataType::kBoolean{1, "boolean"};
inline constexpr DataType DataType::kInteger{2, "integer"};
inline constexpr DataType DataType::kFloatingPoint{3, "floatingPoint"};
inline constexpr DataType DataType::kString{4, "string"};
inline constexpr DataType DataType::kTimeStamp{5, "timeStamp"};
inline constexpr DataType DataType::kUuid{6, "uuid"};
inline constexpr DataType DataType::kQuality{7, "quality"};
inline constexpr DataType DataType::kErrorCode{8, "errorCode"};

} // namespace corvane::data
