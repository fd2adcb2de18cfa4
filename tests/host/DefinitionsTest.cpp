/*
 * Checks the built-in model definitions: each attribute's name, data type, kind and read-only
 * access, and the names of the standard events and task. It then checks that all their UUIDs are
 * non-nil and pairwise distinct. It also checks that copying an attribute with another access and
 * type keeps its UUID, and that Uuid text parses and prints in canonical form.
 */
#include <cstdint>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "corvane/model/Attribute.h"
#include "corvane/process/Event.h"
#include "corvane/process/Task.h"
#include "corvane/utils/core/Uuid.h"

namespace corvane::model {
namespace {

using data::DataType;
using utils::core::Uuid;

TEST(DefinitionsTest, RolesAndAttributesAreDistinctAndNamed) {
    // Holds references to the static attribute and data type, so each row compares against the
    // originals.
    struct Definition {
        const Attribute& attribute;
        std::string_view name;
        const DataType& type;
        std::uint32_t kind;
    };
    const Definition attributes[] = {
        {Attribute::kValue, "value", DataType::kInteger, 1},
        {Attribute::kQuality, "quality", DataType::kQuality, 1},
        {Attribute::kUpdateTime, "updateTime", DataType::kTimeStamp, 1},
        {Attribute::kChangeTime, "changeTime", DataType::kTimeStamp, 1},
        {Attribute::kSourceTime, "sourceTime", DataType::kTimeStamp, 1},
        {Attribute::kDeviceState, "deviceState", DataType::kBoolean, 0},
    };
    const std::pair<Uuid, std::string_view> roles[] = {
        {process::Event::kConnected.uuid, process::Event::kConnected.name},
        {process::Event::kDisconnected.uuid, process::Event::kDisconnected.name},
        {process::Event::kChanged.uuid, process::Event::kChanged.name},
        {process::Task::kReconnect.uuid, process::Task::kReconnect.name},
    };
    // The names are matched to roles by index, so the two arrays must keep the same order.
    const std::string_view roleNames[] = {"connected", "disconnected", "changed", "reconnect"};

    std::vector<Uuid> uuids;
    for (const auto& d : attributes) {
        EXPECT_EQ(d.attribute.name, d.name);
        EXPECT_EQ(*d.attribute.dataType, d.type) << d.name;
        EXPECT_EQ(d.attribute.kind, d.kind) << d.name;
        EXPECT_EQ(d.attribute.access, Attribute::Access::kReadOnly) << d.name;
        uuids.push_back(d.attribute.uuid);
    }
    for (std::size_t i = 0; i < std::size(roles); ++i) {
        EXPECT_EQ(roles[i].second, roleNames[i]);
        uuids.push_back(roles[i].first);
    }
    // This is a pairwise check over all ten UUIDs, six attributes plus four roles; any duplicate
    // fails with both indices.
    for (std::size_t i = 0; i < uuids.size(); ++i) {
        EXPECT_FALSE(uuids[i].isNil()) << i;
        for (std::size_t j = i + 1; j < uuids.size(); ++j) EXPECT_NE(uuids[i], uuids[j]) << i << j;
    }

    // with() keeps the UUID but gives a copy that compares unequal, so attribute equality looks at
    // more than the UUID.
    const Attribute copy = Attribute::kValue.with(Attribute::Access::kReadWrite, DataType::kString);
    EXPECT_EQ(copy.uuid, Attribute::kValue.uuid);
    EXPECT_NE(copy, Attribute::kValue);
}

TEST(UuidTest, PrintsTheCanonicalLowerCaseForm) {
    const char* text = "00112233-4455-6677-8899-AABBCCDDEEFF";
    // fromString accepts upper-case hex and returns an optional. toString prints lower case, and
    // parsing that output gives back the same value. A string one digit short is rejected.
    const auto uuid = Uuid::fromString(text);
    ASSERT_TRUE(uuid);
    EXPECT_EQ(uuid->toString(), "00112233-4455-6677-8899-aabbccddeeff");
    EXPECT_EQ(Uuid::fromString(uuid->toString()), uuid);
    EXPECT_EQ(Uuid().toString(), "00000000-0000-0000-0000-000000000000");
    EXPECT_FALSE(Uuid::fromString("00112233-4455-6677-8899-aabbccddeef"));
}

} // namespace
} // namespace corvane::model
