// What browse makes of a server's variables: which become nodes, as what, and why the others
// are left out.

#include "browse/ModelPlan.h"

#include <gtest/gtest.h>

namespace corvane::host {
namespace {

// Dereferences without a check, so it is given only ids that builtinDataType knows.
DataTypeInfo builtin(std::uint32_t id) { return *builtinDataType(id); }

// Keeps every field of the builtin but its name, which moves to baseName. The plan can then map
// the type as its base while still naming it, as in "Image (ByteString)".
DataTypeInfo derived(std::string name, std::uint32_t baseId) {
    DataTypeInfo t = builtin(baseId);
    t.baseName = t.name;
    t.name = std::move(name);
    t.id = "ns=2;i=3001";
    return t;
}

// The defaults describe a readable and writable scalar: rank -1, no dimensions and access 0x03.
// The cases show 0x01 giving Read and 0x02 giving Write. The node id and browse name come from the
// path, the name being the part after the last slash.
VariableInfo variable(std::string path, DataTypeInfo type, std::int32_t rank = -1,
                      std::vector<std::uint32_t> dims = {}, std::uint8_t access = 0x03) {
    VariableInfo v;
    v.browsePath = std::move(path);
    v.nodeId = "ns=2;s=" + v.browsePath;
    v.browseName = v.browsePath.substr(v.browsePath.rfind('/') + 1);
    v.dataType = std::move(type);
    v.valueRank = rank;
    v.arrayDimensions = std::move(dims);
    v.userAccessLevel = access;
    return v;
}

// Adds a value read from the server. Its type, scalar flag and length let the plan size an array
// of open length, treat rank Any as a scalar, or catch a value that disagrees with the declared
// type.
VariableInfo withCurrent(VariableInfo v, std::string typeName, std::string keyword, bool scalar,
                         std::size_t length = 0) {
    v.current =
        VariableInfo::Current{"Good", std::move(typeName), std::move(keyword), scalar, length, 0};
    return v;
}

TEST(ModelPlan, TurnsWhatThePlugInReadsIntoNodesAndSaysWhyNotForTheRest) {
    struct Case {
        VariableInfo in;
        std::string dataType; // empty: skipped
        std::optional<std::uint64_t> arraySize;
        std::vector<std::string> access;
        std::string note; // a part of the assumption, or of the reason it was skipped
    };
    VariableInfo unreadable = variable("p/unreadable", builtin(6));
    unreadable.attributeError = "DataType: BadUserAccessDenied";
    // clang-format off
    const Case cases[] = {
        {variable("p/speed", builtin(11)), "Double", {}, {"Read", "Write"}, ""},
        {variable("p/flag", builtin(1), -1, {}, 0x01), "Bool", {}, {"Read"}, ""},
        {variable("p/command", builtin(12), -1, {}, 0x02), "String", {}, {"Write"}, ""},
        {variable("p/stamp", derived("UtcTime", 13)), "TimeStamp", {}, {"Read", "Write"}, ""},
        {variable("p/id", builtin(14)), "UUID", {}, {"Read", "Write"}, ""},
        {variable("p/mode", derived("PumpMode", 29)), "Int32", {}, {"Read", "Write"},
         "PumpMode is an enumeration"},
        {variable("p/temps", builtin(10), 1, {8}), "Float", 8, {}, ""},
        {withCurrent(variable("p/levels", builtin(7), 1, {0}), "UInt32", "UInt32", false, 5),
         "UInt32", 5, {}, "arraySize 5 from the current value"},
        {withCurrent(variable("p/loose", builtin(6), -2), "Int32", "Int32", true), "Int32", {},
         {"Read", "Write"}, "value rank Any: taken as a scalar"},
        {variable("p/empty", builtin(6), 1), "", {}, {}, "an array of unknown size"},
        {variable("p/matrix", builtin(11), 2, {3, 3}), "", {}, {}, "2-dimensional array"},
        {variable("p/label", builtin(21)), "", {}, {}, "data type LocalizedText is not one"},
        {variable("p/blob", derived("Image", 15)), "", {}, {}, "Image (ByteString) is not one"},
        {withCurrent(variable("p/any", builtin(24), -2), "Int32", "Int32", true), "", {}, {},
         "BaseDataType is abstract, so the type of its values may change (now Int32)"},
        {variable("p/hidden", builtin(6), -1, {}, 0x00), "", {}, {}, "neither read nor write"},
        {variable("p/sink", builtin(6), 1, {4}, 0x02), "", {}, {}, "write-only array"},
        {unreadable, "", {}, {}, "attributes could not be read (DataType: BadUserAccessDenied)"},
        {withCurrent(variable("p/liar", builtin(6), 1), "Double", "Double", false, 3), "", {}, {},
         "its current value is Double while its data type says Int32"},
    };
    // clang-format on
    for (const auto& c : cases) {
        // One variable per plan makes nodes[0] or skipped[0] this case's only result.
        const ModelPlan plan = planModel({c.in});
        const std::string what = c.in.browsePath;
        if (c.dataType.empty()) {
            ASSERT_EQ(plan.skipped.size(), 1u) << what;
            EXPECT_TRUE(plan.nodes.empty()) << what;
            // The reason need only contain the note, so the words around it can change.
            EXPECT_NE(plan.skipped[0].reason.find(c.note), std::string::npos)
                << what << ": " << plan.skipped[0].reason;
            continue;
        }
        ASSERT_EQ(plan.nodes.size(), 1u) << what << ": " << plan.skipped[0].reason;
        const PlannedNode& n = plan.nodes[0];
        EXPECT_EQ(n.dataType, c.dataType) << what;
        // The array cases expect an empty access list, while the scalars list theirs.
        EXPECT_EQ(n.arraySize, c.arraySize) << what;
        EXPECT_EQ(n.accessLevel, c.access) << what;
        EXPECT_EQ(n.nodeId, c.in.nodeId) << what;
        if (c.note.empty())
            EXPECT_EQ(n.assumption, "") << what;
        else
            EXPECT_NE(n.assumption.find(c.note), std::string::npos) << what << ": " << n.assumption;
    }
}

// A name starts as the browse name and takes one more path part, joined by dots, while it is
// taken. The first Speed stays short, the second needs Motor, and the exact duplicate path needs
// the whole path. A browse name with nothing usable in it falls back to "variable".
TEST(ModelPlan, NamesEveryNodeUniquelyAfterItsBrowseName) {
    const ModelPlan plan = planModel({variable("Line1/Motor/Speed", builtin(11)),
                                      variable("Line2/Motor/Speed", builtin(11)),
                                      variable("Line2/Motor/Speed", builtin(11)),
                                      variable("Line1/Tank 3: level/\x01", builtin(11))});
    ASSERT_EQ(plan.nodes.size(), 4u);
    EXPECT_EQ(plan.nodes[0].name, "Speed");
    EXPECT_EQ(plan.nodes[1].name, "Motor.Speed");
    EXPECT_EQ(plan.nodes[2].name, "Line2.Motor.Speed");
    EXPECT_EQ(plan.nodes[3].name, "variable") << "nothing but a control character";
}

// Each node gets a comment line with its browse path above one element line. A scalar becomes a
// Node and an array an ArrayNode, and the last element has no comma before the closing bracket.
// Skipped variables are listed in // comments with id, path and reason. The line break in the name
// shows as '?', so the comment stays on one line.
TEST(ModelPlan, WritesAModelWithCommentsAndTheSkippedList) {
    const ModelPlan plan =
        planModel({variable("p/speed", builtin(11)), variable("p/temps", builtin(10), 1, {2}),
                   variable("p/label\nx", builtin(21))});
    ConnectionSettings connection;
    connection.endpointUrl = "opc.tcp://127.0.0.1:4840";
    connection.userName = "op";
    connection.password = "pw";
    const std::string text = modelText(plan, connection);
    EXPECT_NE(
        text.find(
            R"("config": {"endpointUrl":"opc.tcp://127.0.0.1:4840","userName":"op","password":"pw"})"),
        std::string::npos)
        << text;
    EXPECT_NE(text.find("        // p/speed\n        {\"name\":\"speed\",\"class\":\"Node\","
                        "\"config\":{\"nodeId\":\"ns=2;s=p/speed\",\"dataType\":\"Double\","
                        "\"accessLevel\":[\"Read\", \"Write\"]}},\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("{\"name\":\"temps\",\"class\":\"ArrayNode\",\"config\":{\"nodeId\":"
                        "\"ns=2;s=p/temps\",\"dataType\":\"Float\",\"arraySize\":2}}\n      ]"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("// Skipped 1 variable:\n//   ns=2;s=p/label?x  p/label?x: "),
              std::string::npos)
        << "a line break in a name cannot end the comment early\n"
        << text;
}

} // namespace
} // namespace corvane::host
