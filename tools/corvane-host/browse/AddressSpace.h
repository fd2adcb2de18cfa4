#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace corvane::host {

class UaSession;

// What a variable's DataType comes down to: the built-in type its values travel as.
enum class TypeClass {
    kSupported,   // one of the fourteen types the plug-in reads; `keyword` names it
    kEnumeration, // values travel as Int32
    kAbstract,    // BaseDataType, Number, Integer, UInteger: the value's type may vary
    kUnsupported, // another built-in type (LocalizedText, ByteString, a structure...)
    kUnknown,     // its supertypes could not be found
};

struct DataTypeInfo {
    std::string id;   // "i=11", "ns=2;i=3001"
    std::string name; // the DataType node's browse name, "Double", "UtcTime"
    TypeClass typeClass = TypeClass::kUnknown;
    std::string keyword;  // the model's dataType keyword, for kSupported and kEnumeration
    std::string baseName; // the built-in type it derives from, when that is not itself
};

// A variable as the server describes it.
struct VariableInfo {
    std::string nodeId;         // the notation a model file takes
    std::string browsePath;     // browse names from the Objects folder on, joined by '/'
    std::string browseName;     // the last of them
    std::string attributeError; // why its attributes could not be read; empty when they could
    DataTypeInfo dataType;
    std::int32_t valueRank = -1;
    std::vector<std::uint32_t> arrayDimensions;
    std::uint8_t userAccessLevel = 0;
    // The current value, read only where the type or shape is left open by the attributes.
    struct Current {
        std::string status;   // "Good", or why it could not be read
        std::string typeName; // "Int32", "LocalizedText"; empty without a value
        std::string keyword;  // the model's keyword for that type, when the plug-in reads it
        bool scalar = true;
        std::size_t length = 0;     // of an array
        std::size_t dimensions = 0; // of a matrix; 0 for a scalar or a one-dimensional array
    };
    std::optional<Current> current;
};

// A node that was found but not walked into, and why.
struct NotWalked {
    std::string nodeId;
    std::string browsePath;
    std::string reason;
};

struct WalkProgress {
    std::size_t nodes = 0;     // found so far
    std::size_t variables = 0; // of them
    unsigned depth = 0;        // the level being browsed
};

struct WalkOptions {
    unsigned maxDepth = 10; // levels below the Objects folder
    std::function<void(const WalkProgress&)> progress;
};

struct WalkResult {
    std::vector<VariableInfo> variables; // in browse path order
    std::vector<NotWalked> notWalked;
    std::size_t atDepthLimit = 0; // objects whose children were not browsed
};

// Walks the server's Objects folder along hierarchical references, level by level with many
// nodes per request, then reads every variable's attributes in batches and resolves each
// distinct DataType to its built-in type. Nodes of namespace 0 (the server's own objects) are
// not walked. Throws UaError when a request fails as a whole.
WalkResult walkObjects(UaSession& session, const WalkOptions& options);

// The classification of the built-in DataTypes of namespace 0 (i=1 to i=29); nothing for any
// other id, whose supertype decides.
std::optional<DataTypeInfo> builtinDataType(std::uint32_t numericId);

} // namespace corvane::host
