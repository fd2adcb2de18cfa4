/*
 * Turns browsed variable descriptions into a plan of plug-in nodes, then renders that plan as a
 * model file or the variables as a text table. planModel runs plan on each variable in input
 * order; plan returns either a PlannedNode or the reason it cannot be one. Only planned variables
 * get a name from uniqueName, drawn from one set shared by the whole call, so skipped variables
 * reserve no names. modelText writes the connection settings and each planned node through
 * nodeLine, with browse paths, assumptions and skip reasons as // comment lines. variableListing,
 * shapeText and accessText only describe variables and feed nothing back into the plan.
 */
#include "browse/ModelPlan.h"

#include <algorithm>
#include <array>
#include <set>
#include <variant>

#include <fmt/format.h>

#include "Json.h"
#include "PluginFacts.h"
#include "ValueText.h"

namespace corvane::host {
namespace {

constexpr std::uint8_t kReadBit = 0x01;  // AccessLevel's CurrentRead
constexpr std::uint8_t kWriteBit = 0x02; // and CurrentWrite

// The value ranks of the information model.
constexpr std::int32_t kScalarOrOneDimension = -3;
constexpr std::int32_t kAny = -2;
constexpr std::int32_t kScalar = -1;
constexpr std::int32_t kOneOrMoreDimensions = 0;
constexpr std::int32_t kOneDimension = 1;

// Only the open ranks are named; plan calls this just for -3, -2, 0 and other negatives, so any
// other rank prints as its number.
std::string rankName(std::int32_t rank) {
    switch (rank) {
    case kScalarOrOneDimension: return "ScalarOrOneDimension";
    case kAny: return "Any";
    case kOneOrMoreDimensions: return "OneOrMoreDimensions";
    default: return fmt::format("{}", rank);
    }
}

// Prefers the type's name, then its id, then "?"; a differing base name is appended, e.g. "Foo
// (Double)", and an abstract type shows its current value's type, e.g. "Number (now Int32)".
std::string typeText(const VariableInfo& v) {
    const DataTypeInfo& t = v.dataType;
    std::string name = t.name.empty() ? (t.id.empty() ? std::string("?") : t.id) : t.name;
    if (!t.baseName.empty() && t.baseName != t.name) name += " (" + t.baseName + ")";
    if (t.typeClass == TypeClass::kAbstract && v.current && !v.current->typeName.empty())
        name += " (now " + v.current->typeName + ")";
    return name;
}

// Letters, digits, '_', '-' and '.'; anything else becomes '_'.
std::string elementName(std::string_view text) {
    // Works byte by byte, so each byte of a multi-byte UTF-8 character becomes its own '_': "Temp
    // C" gives "Temp_C".
    std::string out;
    for (const char c : text) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                           (c >= '0' && c <= '9') || c == '_' || c == '-' || c == '.';
        out += plain ? c : '_';
    }
    // A name that is empty or all underscores, as from an empty browse path, becomes "variable" so
    // every element still has a usable name.
    if (out.find_first_not_of('_') == std::string::npos) out = "variable";
    return out;
}

// The last browse name, or more of the path when that is taken, or a number after it.
std::string uniqueName(const VariableInfo& v, std::set<std::string>& taken) {
    // Splits the path at every '/'; a path without '/' gives one part, and an empty path gives one
    // empty part.
    std::vector<std::string> parts;
    for (std::size_t start = 0;;) {
        const auto slash = v.browsePath.find('/', start);
        parts.push_back(v.browsePath.substr(start, slash - start));
        if (slash == std::string::npos) break;
        start = slash + 1;
    }
    std::string name;
    // Tries the last part, then the last two joined with '.', and so on: "Boiler/Temp" takes
    // "Temp", and a later "Pump/Temp" then takes "Pump.Temp". When every length is taken, the full
    // path is left in `name`.
    for (std::size_t n = 1; n <= parts.size(); ++n) {
        std::string joined;
        for (std::size_t k = parts.size() - n; k < parts.size(); ++k)
            joined += (joined.empty() ? "" : ".") + parts[k];
        name = elementName(joined);
        if (!taken.count(name)) break;
    }
    // Numbers only when even the full path is taken: "Temp", "Temp_2", "Temp_3"... until a free
    // one is found.
    for (int suffix = 2; taken.count(name); ++suffix) {
        const std::string numbered = fmt::format("{}_{}", name, suffix);
        if (!taken.count(numbered)) {
            name = numbered;
            break;
        }
    }
    // Reserving here makes later variables in the same planModel call avoid this name.
    taken.insert(name);
    return name;
}

} // namespace

namespace {

// Every server-supplied text that goes into a // comment or the table passes through here.
std::string commentText(std::string_view text) { return withoutControls(text); }

// The node for `v`, or the reason it cannot be one.
std::variant<PlannedNode, std::string> plan(const VariableInfo& v) {
    // The checks run in a fixed order (attributes, access, data type, shape, type of current
    // value, array size), and the first that fails gives the reason recorded for the skip.
    if (!v.attributeError.empty())
        return "its attributes could not be read (" + v.attributeError + ")";
    // Only bits 0x01 and 0x02 of the user access level count; a level with neither is skipped, so
    // every planned scalar node gets at least one access entry.
    const bool canRead = v.userAccessLevel & kReadBit;
    const bool canWrite = v.userAccessLevel & kWriteBit;
    if (!canRead && !canWrite)
        return fmt::format("this user may neither read nor write it (user access level 0x{:02X})",
                           v.userAccessLevel);

    PlannedNode node;
    node.nodeId = v.nodeId;
    node.browsePath = v.browsePath;
    std::vector<std::string> assumptions;
    const DataTypeInfo& t = v.dataType;
    switch (t.typeClass) {
    // Only kSupported and kEnumeration carry on past this switch; every other class returns its
    // reason here.
    case TypeClass::kSupported: node.dataType = t.keyword; break;
    case TypeClass::kEnumeration:
        node.dataType = t.keyword;
        assumptions.push_back(
            fmt::format("{} is an enumeration; its values travel as Int32", t.name));
        break;
    case TypeClass::kAbstract:
        return fmt::format("its data type {} is abstract, so the type of its values may change{}; "
                           "add it by hand if it keeps one",
                           t.name,
                           v.current && !v.current->typeName.empty()
                               ? " (now " + v.current->typeName + ")"
                               : std::string());
    case TypeClass::kUnsupported:
        return fmt::format("its data type {}{} is not one the plug-in reads", t.name,
                           t.baseName.empty() || t.baseName == t.name ? std::string()
                                                                      : " (" + t.baseName + ")");
    case TypeClass::kUnknown:
        return fmt::format("the built-in type of its data type {} could not be found",
                           t.name.empty() ? t.id : t.name);
    }

    // The shape: fixed by the value rank, or, where the rank leaves it open, taken from the value.
    const auto* current = v.current && !v.current->typeName.empty() ? &*v.current : nullptr;
    bool array = false;
    // Scalar and one-dimensional ranks fix the shape; ranks above one are refused; everything else
    // (-3, -2, 0 and other negatives) is decided from the current value.
    if (v.valueRank == kScalar) {
        array = false;
    } else if (v.valueRank == kOneDimension) {
        array = true;
    } else if (v.valueRank > kOneDimension) {
        return fmt::format("it is a {}-dimensional array; only one-dimensional arrays are read",
                           v.valueRank);
    } else {
        if (!current)
            return fmt::format("its value rank {} leaves the shape open and its current value "
                               "could not be read ({})",
                               rankName(v.valueRank),
                               v.current ? v.current->status : std::string("not read"));
        if (current->dimensions > 1)
            return fmt::format("its current value is a {}-dimensional array; only "
                               "one-dimensional arrays are read",
                               current->dimensions);
        // OneOrMoreDimensions cannot be a scalar, while Any or ScalarOrOneDimension with a scalar
        // value becomes a scalar node with an assumption noted.
        if (current->scalar && v.valueRank == kOneOrMoreDimensions)
            return "its value rank OneOrMoreDimensions does not fit its current scalar value";
        array = !current->scalar;
        assumptions.push_back(fmt::format("value rank {}: taken as {} like its current value",
                                          rankName(v.valueRank),
                                          array ? "a one-dimensional array" : "a scalar"));
    }
    // Enumerations are exempt because their values arrive as Int32, which differs from the
    // enumeration's own keyword.
    if (current && current->keyword != node.dataType && t.typeClass != TypeClass::kEnumeration)
        return fmt::format("its current value is {} while its data type says {}", current->typeName,
                           node.dataType);

    if (array) {
        // An ArrayDimensions entry of 0 means an unknown length, so it falls through to the
        // current value's length; for example, ArrayDimensions [0] with a current value of 8
        // elements gives arraySize 8.
        if (v.arrayDimensions.size() == 1 && v.arrayDimensions[0] > 0) {
            node.arraySize = v.arrayDimensions[0];
        } else if (current && !current->scalar && current->length > 0) {
            node.arraySize = current->length;
            assumptions.push_back(
                fmt::format("{} {} from the current value: the server gives no ArrayDimensions",
                            opcUaPlugin::config::kArraySize, current->length));
        } else {
            return current ? std::string("an array of unknown size: no ArrayDimensions and its "
                                         "current value is empty")
                           : fmt::format("an array of unknown size: no ArrayDimensions and its "
                                         "current value could not be read ({})",
                                         v.current ? v.current->status : std::string("not read"));
        }
        // Checked after the size so that a size problem is reported first; array nodes carry no
        // access level, so a write-only one would have nothing to do.
        if (!canRead) return "a write-only array; array nodes only read";
    } else {
        // Only scalar nodes get accessLevel; arrays are marked by arraySize instead, and nodeLine
        // writes exactly one of the two.
        if (canRead) node.accessLevel.push_back("Read");
        if (canWrite) node.accessLevel.push_back("Write");
    }
    // Assumptions are joined with "; " into one string so they fit on the node's single comment
    // line.
    for (const auto& a : assumptions) node.assumption += (node.assumption.empty() ? "" : "; ") + a;
    return node;
}

std::string nodeLine(const PlannedNode& n) {
    using namespace opcUaPlugin::config;
    JsonObject config;
    config.string(kNodeId, n.nodeId).string(kDataType, n.dataType);
    // An arraySize makes this an array node with an arraySize key; otherwise the access levels are
    // written as a JSON array, e.g. ["Read", "Write"].
    if (n.arraySize) {
        config.integer(kArraySize, static_cast<std::int64_t>(*n.arraySize));
    } else {
        std::string access = "[";
        for (const auto& a : n.accessLevel)
            access += (access.size() > 1 ? ", " : "") + jsonString(a);
        config.raw(kAccessLevel, access + "]");
    }
    // Produces one JSON object on a single line, so modelText can put the browse-path comment
    // directly above it.
    return JsonObject()
        .string("name", n.name)
        .string("class", n.arraySize ? opcUaPlugin::kArrayNodeClass : opcUaPlugin::kNodeClass)
        .raw("config", config.str())
        .str();
}

} // namespace

// Planned nodes and skipped variables each keep the order of `variables`.
ModelPlan planModel(const std::vector<VariableInfo>& variables) {
    ModelPlan result;
    std::set<std::string> taken;
    for (const auto& v : variables) {
        auto outcome = plan(v);
        if (auto* reason = std::get_if<std::string>(&outcome)) {
            // The reason is moved out of the variant because `outcome` is discarded after this
            // iteration.
            result.skipped.push_back({v.nodeId, v.browsePath, std::move(*reason)});
            continue;
        }
        auto& node = std::get<PlannedNode>(outcome);
        node.name = uniqueName(v, taken);
        result.nodes.push_back(std::move(node));
    }
    return result;
}

// The model text is assembled by hand around JsonObject pieces so that the // comments can sit
// between elements.
std::string modelText(const ModelPlan& plan, const ConnectionSettings& connection) {
    using namespace opcUaPlugin::config;
    JsonObject config;
    config.string(kEndpointUrl, connection.endpointUrl);
    // The user name and password are written only when set; the other settings only when
    // non-empty.
    if (connection.userName) config.string(kUserName, *connection.userName);
    if (connection.password) config.string(kPassword, *connection.password);
    if (!connection.applicationUri.empty())
        config.string(kApplicationUri, connection.applicationUri);
    if (!connection.securityMode.empty()) config.string(kSecurityMode, connection.securityMode);
    if (!connection.securityPolicy.empty())
        config.string(kSecurityPolicy, connection.securityPolicy);
    // The private key file is written only inside the client certificate object, together with the
    // certificate file.
    if (!connection.certificateFile.empty())
        config.raw(kClientCertificate, JsonObject()
                                           .string(kCertificate, connection.certificateFile)
                                           .string(kPrivateKey, connection.privateKeyFile)
                                           .str());
    if (!connection.serverCertificateFile.empty())
        config.string(kServerCertificate, connection.serverCertificateFile);

    // The count names planned nodes out of all variables seen, e.g. "3 of 5 variables" when 2 were
    // skipped.
    std::string out =
        fmt::format("// Written by corvane-host browse from {}: {} of {} variables as nodes.\n"
                    "// Check it with corvane-host --check FILE; run it with corvane-host FILE.\n",
                    commentText(connection.endpointUrl), plan.nodes.size(),
                    plan.nodes.size() + plan.skipped.size());
    out += "{\n  \"elements\": [\n    {\n";
    out += fmt::format("      \"name\": \"server\", \"skill\": {}, \"class\": {},\n",
                       jsonString(opcUaPlugin::kSkill), jsonString(opcUaPlugin::kConnectionClass));
    out += "      \"config\": " + config.str() + ",\n";
    out += "      \"children\": [\n";
    for (std::size_t i = 0; i < plan.nodes.size(); ++i) {
        const auto& n = plan.nodes[i];
        out += "        // " + commentText(n.browsePath);
        if (!n.assumption.empty()) out += "  (assumed: " + commentText(n.assumption) + ")";
        // No comma follows the last child, so the array stays valid JSON.
        out += "\n        " + nodeLine(n) + (i + 1 < plan.nodes.size() ? ",\n" : "\n");
    }
    out += "      ]\n    }\n  ]\n}\n";
    // The skip list comes after the closing brace, as comment lines only, with "variable" or
    // "variables" matched to the count.
    if (!plan.skipped.empty()) {
        out += fmt::format("// Skipped {} variable{}:\n", plan.skipped.size(),
                           plan.skipped.size() == 1 ? "" : "s");
        for (const auto& s : plan.skipped)
            out += "//   " + commentText(s.nodeId) + "  " + commentText(s.browsePath) + ": " +
                   commentText(s.reason) + "\n";
    }
    return out;
}

std::string shapeText(const VariableInfo& v) {
    std::string shape;
    // Used only by the default case, where each listed dimension of 0 prints as "?".
    const auto dims = [&] {
        std::string list;
        for (const auto d : v.arrayDimensions)
            list += fmt::format("{}{}", list.empty() ? "" : ",",
                                d == 0 ? std::string("?") : std::to_string(d));
        return list;
    };
    switch (v.valueRank) {
    case kScalar: shape = "scalar"; break;
    // This accepts exactly one dimension greater than 0, like plan does; anything else shows as
    // "array[?]".
    case kOneDimension:
        shape = v.arrayDimensions.size() == 1 && v.arrayDimensions[0] > 0
                    ? fmt::format("array[{}]", v.arrayDimensions[0])
                    : "array[?]";
        break;
    case kAny: shape = "any"; break;
    case kScalarOrOneDimension: shape = "scalar or array"; break;
    case kOneOrMoreDimensions: shape = "array, 1+ dimensions"; break;
    default:
        // For example, rank 2 with ArrayDimensions [2,0] gives "2-D [2,?]", and rank 3 without
        // dimensions gives "3-D".
        shape = v.arrayDimensions.empty() ? fmt::format("{}-D", v.valueRank)
                                          : fmt::format("{}-D [{}]", v.valueRank, dims());
    }
    // Adds what the current value holds, e.g. " (now 8 values)", when its type is known.
    if (v.current && !v.current->typeName.empty())
        shape += v.current->scalar ? " (now scalar)"
                                   : fmt::format(" (now {} values)", v.current->length);
    return shape;
}

std::string accessText(std::uint8_t level) {
    const bool read = level & kReadBit;
    const bool write = level & kWriteBit;
    return read && write ? "read/write" : read ? "read" : write ? "write" : "none";
}

std::string variableListing(const std::vector<VariableInfo>& variables) {
    std::vector<std::array<std::string, 5>> rows;
    rows.push_back({"NODE ID", "BROWSE PATH", "DATA TYPE", "SHAPE", "ACCESS"});
    // A variable whose attributes could not be read shows "?" for type and shape and puts the
    // error in the access column.
    for (const auto& v : variables)
        rows.push_back({commentText(v.nodeId), commentText(v.browsePath),
                        v.attributeError.empty() ? commentText(typeText(v)) : "?",
                        v.attributeError.empty() ? shapeText(v) : "?",
                        v.attributeError.empty() ? accessText(v.userAccessLevel)
                                                 : commentText(v.attributeError)});
    // Each column is as wide as its longest cell, header included.
    std::array<std::size_t, 5> widths{};
    for (const auto& row : rows)
        for (std::size_t i = 0; i < row.size(); ++i) widths[i] = std::max(widths[i], row[i].size());
    std::string out;
    for (const auto& row : rows) {
        std::string line;
        for (std::size_t i = 0; i < row.size(); ++i) {
            line += row[i];
            // Cells are padded to their column width plus two spaces; the last column is not
            // padded, so lines carry no trailing spaces.
            if (i + 1 < row.size()) line.append(widths[i] - row[i].size() + 2, ' ');
        }
        out += line + "\n";
    }
    return out;
}

} // namespace corvane::host
