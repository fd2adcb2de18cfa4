#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "browse/AddressSpace.h"

namespace corvane::host {

// One element of a model written from a browse: a Node, or an ArrayNode when `arraySize` is set.
struct PlannedNode {
    std::string name; // unique among the connection's children
    std::string nodeId;
    std::string browsePath;
    std::string dataType;                 // the plug-in's keyword
    std::vector<std::string> accessLevel; // "Read", "Write"; nodes only
    std::optional<std::uint64_t> arraySize;
    std::string assumption; // what the plan took for granted, when anything
};

struct SkippedVariable {
    std::string nodeId;
    std::string browsePath;
    std::string reason;
};

struct ModelPlan {
    std::vector<PlannedNode> nodes;
    std::vector<SkippedVariable> skipped;
};

// Decides for each variable whether the plug-in can watch it and as what: the exact dataType
// keyword of its built-in type, accessLevel from the user access level, fixed-size
// one-dimensional arrays as array nodes (the size from ArrayDimensions or, without them, from
// the current value). Everything else is skipped with the reason.
ModelPlan planModel(const std::vector<VariableInfo>& variables);

struct ConnectionSettings {
    std::string endpointUrl;
    std::optional<std::string> userName;
    std::optional<std::string> password;
    // Model keywords and file names, as the connection takes them; empty: not written.
    std::string securityMode;
    std::string securityPolicy;
    std::string applicationUri;
    std::string certificateFile;
    std::string privateKeyFile;
    std::string serverCertificateFile;
};

// The model file: one connection with a child per planned node; the browse path and any
// assumption as comments, and the skipped variables listed at the end.
std::string modelText(const ModelPlan& plan, const ConnectionSettings& connection);

// The variables as an aligned table: node id, browse path, data type, shape, access.
std::string variableListing(const std::vector<VariableInfo>& variables);

// "scalar", "array[3]", "array[?]", "any shape", "2-D [2,3]"...
std::string shapeText(const VariableInfo& variable);
// "read", "write", "read/write", "none".
std::string accessText(std::uint8_t userAccessLevel);

} // namespace corvane::host
