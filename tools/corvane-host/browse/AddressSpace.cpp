/*
 * Walks an OPC UA server's address space below the Objects folder and describes each variable it
 * finds. browseTree goes breadth-first, with one Browse call per depth level, and collects the
 * variables. walkObjects then reads four attributes of each variable in one batch. resolveTypes
 * follows each distinct DataType up its HasSubtype chain to a built-in type. A last Read fetches
 * current values only where the declared type leaves the shape or kind open, and the variables
 * come back sorted by browse path, together with the nodes that were skipped or failed.
 */
#include "browse/AddressSpace.h"

#include <algorithm>
#include <array>
#include <map>
#include <string_view>
#include <unordered_set>
#include <utility>

#include <open62541/nodeids.h>

#include "browse/UaClient.h"

namespace corvane::host {
namespace {

// Caps both the rounds of supertype lookups and the later walk up each resolved chain.
constexpr unsigned kMaxSupertypeSteps = 32; // a deeper DataType hierarchy is taken as broken
// With 3, a node is browsed at most three times: two retries after the server runs out of
// continuation points.
constexpr int kMaxBrowseAttempts = 3;       // per node, when the server has no continuation points

// One node met during the walk, holding what is needed to browse it again and to report it.
struct Found {
    NodeId id;
    std::string idText;
    std::string path;
    std::string browseName;
    bool isVariable = false;
    unsigned depth = 0; // the Objects folder is 0
    // Browse attempts so far; carried along when the node is requeued.
    int attempts = 0;
};

// The Objects folder's path is empty, so its child "Line1" gets the path "Line1", and that child's
// "Speed" gets "Line1/Speed".
std::string joinPath(const std::string& parent, const std::string& name) {
    return parent.empty() ? name : parent + "/" + name;
}

// Asks only for browse name and node class, which is all that browseTree and resolveTypes read
// from a reference.
UA_BrowseDescription description(const UA_NodeId& node, UA_BrowseDirection direction,
                                 UA_UInt32 referenceType, bool subtypes, UA_UInt32 nodeClasses) {
    UA_BrowseDescription d;
    UA_BrowseDescription_init(&d);
    d.nodeId = node; // borrowed for the request
    d.browseDirection = direction;
    d.referenceTypeId = UA_NODEID_NUMERIC(0, referenceType);
    d.includeSubtypes = subtypes;
    d.nodeClassMask = nodeClasses;
    d.resultMask = UA_BROWSERESULTMASK_BROWSENAME | UA_BROWSERESULTMASK_NODECLASS;
    return d;
}

UA_ReadValueId readItem(const UA_NodeId& node, UA_UInt32 attribute) {
    UA_ReadValueId item;
    UA_ReadValueId_init(&item);
    item.nodeId = node; // borrowed for the request
    item.attributeId = attribute;
    return item;
}

// Empty for any type outside namespace 0, with a non-numeric id, or whose built-in entry is not
// kSupported.
std::string keywordOf(const UA_DataType* type) {
    if (!type || type->typeId.namespaceIndex != 0 ||
        type->typeId.identifierType != UA_NODEIDTYPE_NUMERIC)
        return {};
    const auto info = builtinDataType(type->typeId.identifier.numeric);
    return info && info->typeClass == TypeClass::kSupported ? info->keyword : std::string();
}

// Browses the tree below the Objects folder; returns the variables found.
std::vector<Found> browseTree(UaSession& session, const WalkOptions& options, WalkResult& result) {
    std::vector<Found> variables;
    // Holds id texts; seeded with the Objects folder so a reference back to it is not walked
    // again.
    std::unordered_set<std::string> seen{"i=85"};
    WalkProgress progress;
    std::vector<Found> round;
    round.push_back(
        {NodeId::copy(UA_NODEID_NUMERIC(0, UA_NS0ID_OBJECTSFOLDER)), "i=85", "", "", false, 0, 0});
    // Each round is one depth level; next collects the level below plus any requeued nodes.
    while (!round.empty()) {
        std::vector<Found> toBrowse;
        for (auto& node : round) {
            // Nodes at maxDepth are not browsed; only objects among them count toward
            // atDepthLimit.
            if (node.depth < options.maxDepth)
                toBrowse.push_back(std::move(node));
            else if (!node.isVariable)
                ++result.atDepthLimit;
        }
        std::vector<UA_BrowseDescription> descriptions;
        for (const auto& node : toBrowse) {
            // Reports the deepest level being browsed, which is one below the deepest parent.
            progress.depth = std::max(progress.depth, node.depth + 1);
            descriptions.push_back(description(node.id.get(), UA_BROWSEDIRECTION_FORWARD,
                                               UA_NS0ID_HIERARCHICALREFERENCES, true,
                                               UA_NODECLASS_OBJECT | UA_NODECLASS_VARIABLE));
        }
        std::vector<Found> next;
        // The callback's index points into descriptions, which is also the index into toBrowse.
        session.browse(descriptions, [&](std::size_t index, UA_StatusCode status,
                                         const UA_ReferenceDescription* references,
                                         std::size_t count) {
            Found& parent = toBrowse[index];
            // With attempts starting at 0, the first and second such failures requeue the node;
            // the third makes attempts 3 and falls through to the failure below.
            if (status == UA_STATUSCODE_BADNOCONTINUATIONPOINTS &&
                ++parent.attempts < kMaxBrowseAttempts) {
                // The server ran out of continuation points for this session: later, once the
                // others are released.
                next.push_back({NodeId::copy(parent.id.get()), parent.idText, parent.path,
                                parent.browseName, parent.isVariable, parent.depth,
                                parent.attempts});
                return;
            }
            if (status != UA_STATUSCODE_GOOD) {
                result.notWalked.push_back({parent.idText,
                                            parent.path.empty() ? "Objects" : parent.path,
                                            "browsing it failed: " + statusName(status)});
                return;
            }
            for (std::size_t k = 0; k < count; ++k) {
                const UA_ReferenceDescription& r = references[k];
                if (r.nodeId.serverIndex != 0) continue; // lives on another server
                // The node class is checked again even though the mask asked for these classes
                // only.
                if (r.nodeClass != UA_NODECLASS_OBJECT && r.nodeClass != UA_NODECLASS_VARIABLE)
                    continue;
                std::string id = nodeIdText(r.nodeId.nodeId);
                // The first path that reaches a node keeps it; later references to the same id are
                // dropped.
                if (!seen.insert(id).second) continue; // reached along another path before
                const std::string name = text(r.browseName.name);
                std::string path = joinPath(parent.path, name);
                // Counted before the namespace test, so skipped namespace 0 nodes show in the
                // progress too.
                ++progress.nodes;
                // Namespace 0 children are reported in notWalked and are not descended into.
                if (r.nodeId.nodeId.namespaceIndex == 0) {
                    result.notWalked.push_back(
                        {std::move(id), std::move(path),
                         "namespace 0 holds the server's own objects (not walked)"});
                    continue;
                }
                Found child{NodeId::copy(r.nodeId.nodeId),
                            std::move(id),
                            std::move(path),
                            name,
                            r.nodeClass == UA_NODECLASS_VARIABLE,
                            parent.depth + 1,
                            0};
                // A variable is both listed and browsed further, since variables may have child
                // variables below them.
                if (child.isVariable) {
                    ++progress.variables;
                    variables.push_back({NodeId::copy(child.id.get()), child.idText, child.path,
                                         child.browseName, true, child.depth, 0});
                }
                next.push_back(std::move(child));
            }
            // Progress is reported after each parent whose browse succeeded.
            if (options.progress) options.progress(progress);
        });
        round = std::move(next);
    }
    return variables;
}

// One DataType met while resolving, keyed in the map by its id text.
struct TypeNode {
    NodeId id;
    DataTypeInfo info;
    // Empty until a supertype is found; an empty parent ends the chain walk.
    std::string parent; // the supertype's id text, once browsed
    bool builtin = false;
    // Set when the type's name and supertype are requested, so each type is asked about only once.
    bool asked = false;
};

// Names every distinct DataType and finds the built-in type it derives from, a level of the
// type hierarchy per round, all open types of a round in one Read and one Browse.
std::map<std::string, TypeNode> resolveTypes(UaSession& session,
                                             const std::vector<NodeId>& dataTypes) {
    std::map<std::string, TypeNode> types;
    // Inserts a type once by id text and returns the key; a namespace 0 numeric id from 1 to 29 is
    // taken as built-in and is never asked about.
    const auto add = [&](const UA_NodeId& id) -> std::string {
        std::string key = nodeIdText(id);
        if (types.count(key)) return key;
        TypeNode node{NodeId::copy(id), {}, {}, false, false};
        node.info.id = key;
        if (id.namespaceIndex == 0 && id.identifierType == UA_NODEIDTYPE_NUMERIC)
            if (auto info = builtinDataType(id.identifier.numeric)) {
                node.info = std::move(*info);
                node.info.id = key;
                node.builtin = true;
            }
        types.emplace(key, std::move(node));
        return key;
    };
    // Null ids are skipped, here and when the results are matched back.
    for (const auto& id : dataTypes)
        if (!UA_NodeId_isNull(&id.get())) add(id.get());

    // Each round asks about the types added by the previous one, climbing one level; a chain
    // deeper than 32 levels stops with its top unresolved.
    for (unsigned step = 0; step < kMaxSupertypeSteps; ++step) {
        std::vector<TypeNode*> open;
        for (auto& [key, node] : types)
            if (!node.builtin && !node.asked) open.push_back(&node);
        if (open.empty()) break;
        std::vector<UA_ReadValueId> names;
        std::vector<UA_BrowseDescription> supertypes;
        for (TypeNode* node : open) {
            node->asked = true;
            names.push_back(readItem(node->id.get(), UA_ATTRIBUTEID_BROWSENAME));
            supertypes.push_back(description(node->id.get(), UA_BROWSEDIRECTION_INVERSE,
                                             UA_NS0ID_HASSUBTYPE, false, UA_NODECLASS_DATATYPE));
        }
        // A type whose BrowseName is missing or is not a QualifiedName keeps an empty name, which
        // is filled in below.
        session.read(names, [&](std::size_t i, const UA_DataValue& v) {
            if (v.hasValue && UA_Variant_hasScalarType(&v.value, &UA_TYPES[UA_TYPES_QUALIFIEDNAME]))
                open[i]->info.name = text(static_cast<const UA_QualifiedName*>(v.value.data)->name);
        });
        std::vector<std::pair<TypeNode*, NodeId>> parents;
        // An inverse HasSubtype browse without subtypes yields the supertype; only the first
        // reference is used.
        session.browse(supertypes, [&](std::size_t i, UA_StatusCode status,
                                       const UA_ReferenceDescription* refs, std::size_t count) {
            if (status == UA_STATUSCODE_GOOD && count > 0 && refs[0].nodeId.serverIndex == 0 &&
                open[i]->parent.empty())
                parents.emplace_back(open[i], NodeId::copy(refs[0].nodeId.nodeId));
        });
        // Added after the browse: adding to the map while its callbacks run is safe for a
        // std::map, but reads more plainly this way.
        for (auto& [node, parent] : parents) node->parent = add(parent.get());
    }

    // Follows each parent chain to a built-in ancestor: a type whose supertype is i=6 ends at
    // Int32 and takes kSupported, keyword "Int32" and base name "Int32".
    for (auto& [key, node] : types) {
        if (node.builtin) continue;
        if (node.info.name.empty()) node.info.name = key;
        const TypeNode* at = &node;
        for (unsigned step = 0; step < kMaxSupertypeSteps && at && !at->builtin; ++step) {
            const auto parent = types.find(at->parent);
            at = parent == types.end() ? nullptr : &parent->second;
        }
        if (at && at->builtin) {
            node.info.typeClass = at->info.typeClass;
            node.info.keyword = at->info.keyword;
            node.info.baseName = at->info.name;
        } else {
            // A chain that ends at a type with no supertype found, or runs past 32 steps, gives
            // kUnknown.
            node.info.typeClass = TypeClass::kUnknown;
        }
    }
    return types;
}

// Whether the declared type and rank leave the value's shape or kind open, so that the value
// itself must be read.
bool needsCurrentValue(const VariableInfo& v) {
    if (!v.attributeError.empty()) return false;
    switch (v.dataType.typeClass) {
    // An abstract type such as Number says nothing of what the value holds, whatever the rank.
    case TypeClass::kAbstract: return true;
    case TypeClass::kSupported:
    case TypeClass::kEnumeration: break;
    default: return false;
    }
    // Rank -1 is a scalar, and ranks above 1 are not considered; any other rank needs a look at
    // the value unless it is one-dimensional with a known length.
    if (v.valueRank == -1 || v.valueRank > 1) return false;
    // Rank 1 with dimensions {8} is sized and not read; {0}, no dimensions, rank 0 and rank -2 are
    // all read.
    const bool sized =
        v.valueRank == 1 && v.arrayDimensions.size() == 1 && v.arrayDimensions[0] > 0;
    return !sized;
}

} // namespace

// Numeric ids 1 to 29 index the table in order: id 11 gives "Double", "i=11" and kSupported; 0 and
// anything above 29 give nothing.
std::optional<DataTypeInfo> builtinDataType(std::uint32_t numericId) {
    struct Builtin {
        const char* name;
        const char* keyword;
        TypeClass typeClass;
    };
    static constexpr std::array<Builtin, 29> kBuiltins{{
        {"Boolean", "Bool", TypeClass::kSupported},
        {"SByte", "SByte", TypeClass::kSupported},
        {"Byte", "Byte", TypeClass::kSupported},
        {"Int16", "Int16", TypeClass::kSupported},
        {"UInt16", "UInt16", TypeClass::kSupported},
        {"Int32", "Int32", TypeClass::kSupported},
        {"UInt32", "UInt32", TypeClass::kSupported},
        {"Int64", "Int64", TypeClass::kSupported},
        {"UInt64", "UInt64", TypeClass::kSupported},
        {"Float", "Float", TypeClass::kSupported},
        {"Double", "Double", TypeClass::kSupported},
        {"String", "String", TypeClass::kSupported},
        {"DateTime", "TimeStamp", TypeClass::kSupported},
        {"Guid", "UUID", TypeClass::kSupported},
        {"ByteString", "", TypeClass::kUnsupported},
        {"XmlElement", "", TypeClass::kUnsupported},
        {"NodeId", "", TypeClass::kUnsupported},
        {"ExpandedNodeId", "", TypeClass::kUnsupported},
        {"StatusCode", "", TypeClass::kUnsupported},
        {"QualifiedName", "", TypeClass::kUnsupported},
        {"LocalizedText", "", TypeClass::kUnsupported},
        {"Structure", "", TypeClass::kUnsupported},
        {"DataValue", "", TypeClass::kUnsupported},
        {"BaseDataType", "", TypeClass::kAbstract},
        {"DiagnosticInfo", "", TypeClass::kUnsupported},
        {"Number", "", TypeClass::kAbstract},
        {"Integer", "", TypeClass::kAbstract},
        {"UInteger", "", TypeClass::kAbstract},
        // Enumerations travel as Int32.
        {"Enumeration", "Int32", TypeClass::kEnumeration},
    }};
    if (numericId < 1 || numericId > kBuiltins.size()) return std::nullopt;
    const Builtin& b = kBuiltins[numericId - 1];
    // The base name stays empty for a built-in type.
    return DataTypeInfo{"i=" + std::to_string(numericId), b.name, b.typeClass, b.keyword, {}};
}

WalkResult walkObjects(UaSession& session, const WalkOptions& options) {
    WalkResult result;
    const std::vector<Found> found = browseTree(session, options, result);

    // Four attributes per variable, in one list that the session cuts into requests.
    static constexpr UA_UInt32 kAttributes[] = {UA_ATTRIBUTEID_DATATYPE, UA_ATTRIBUTEID_VALUERANK,
                                                UA_ATTRIBUTEID_ARRAYDIMENSIONS,
                                                UA_ATTRIBUTEID_USERACCESSLEVEL};
    constexpr std::size_t kPerVariable = std::size(kAttributes);
    std::vector<UA_ReadValueId> items;
    items.reserve(found.size() * kPerVariable);
    for (const auto& f : found)
        for (const UA_UInt32 attribute : kAttributes)
            items.push_back(readItem(f.id.get(), attribute));

    // variables and dataTypes line up with found by index.
    std::vector<VariableInfo> variables(found.size());
    std::vector<NodeId> dataTypes(found.size());
    for (std::size_t i = 0; i < found.size(); ++i) {
        variables[i].nodeId = found[i].idText;
        variables[i].browsePath = found[i].path;
        variables[i].browseName = found[i].browseName;
    }
    session.read(items, [&](std::size_t index, const UA_DataValue& v) {
        // Item 9 belongs to variable 2 and is its ValueRank, since 9 / 4 is 2 and 9 % 4 is 1.
        VariableInfo& variable = variables[index / kPerVariable];
        const UA_UInt32 attribute = kAttributes[index % kPerVariable];
        const UA_Variant& value = v.value;
        const auto fail = [&](const char* name, UA_StatusCode status) {
            // Only the first failing attribute is kept; any such failure makes needsCurrentValue
            // skip the variable.
            if (variable.attributeError.empty())
                variable.attributeError = std::string(name) + ": " + statusName(status);
        };
        // A DataValue without a status counts as Good.
        const UA_StatusCode status = v.hasStatus ? v.status : UA_STATUSCODE_GOOD;
        switch (attribute) {
        case UA_ATTRIBUTEID_DATATYPE:
            if (status == UA_STATUSCODE_GOOD &&
                UA_Variant_hasScalarType(&value, &UA_TYPES[UA_TYPES_NODEID]))
                dataTypes[index / kPerVariable] =
                    NodeId::copy(*static_cast<const UA_NodeId*>(value.data));
            else
                fail("DataType",
                     status == UA_STATUSCODE_GOOD ? UA_STATUSCODE_BADTYPEMISMATCH : status);
            break;
        case UA_ATTRIBUTEID_VALUERANK:
            if (status == UA_STATUSCODE_GOOD &&
                UA_Variant_hasScalarType(&value, &UA_TYPES[UA_TYPES_INT32]))
                variable.valueRank = *static_cast<const UA_Int32*>(value.data);
            else
                fail("ValueRank",
                     status == UA_STATUSCODE_GOOD ? UA_STATUSCODE_BADTYPEMISMATCH : status);
            break;
        case UA_ATTRIBUTEID_ARRAYDIMENSIONS:
            // Optional: a server may leave it out or refuse to read it.
            if (status == UA_STATUSCODE_GOOD &&
                UA_Variant_hasArrayType(&value, &UA_TYPES[UA_TYPES_UINT32])) {
                const auto* dims = static_cast<const UA_UInt32*>(value.data);
                // Missing or unreadable dimensions leave the list empty, which needsCurrentValue
                // treats as an unknown length.
                variable.arrayDimensions.assign(dims, dims + value.arrayLength);
            }
            break;
        case UA_ATTRIBUTEID_USERACCESSLEVEL:
            if (status == UA_STATUSCODE_GOOD &&
                UA_Variant_hasScalarType(&value, &UA_TYPES[UA_TYPES_BYTE]))
                variable.userAccessLevel = *static_cast<const UA_Byte*>(value.data);
            else
                fail("UserAccessLevel",
                     status == UA_STATUSCODE_GOOD ? UA_STATUSCODE_BADTYPEMISMATCH : status);
            break;
        default: break;
        }
    });

    // A variable whose DataType id is null, or absent from the map, keeps its default dataType.
    const auto types = resolveTypes(session, dataTypes);
    for (std::size_t i = 0; i < variables.size(); ++i) {
        if (UA_NodeId_isNull(&dataTypes[i].get())) continue;
        const auto it = types.find(nodeIdText(dataTypes[i].get()));
        if (it != types.end()) variables[i].dataType = it->second.info;
    }

    // open[k] is the variable whose value is the k-th item in values.
    std::vector<std::size_t> open;
    std::vector<UA_ReadValueId> values;
    for (std::size_t i = 0; i < variables.size(); ++i)
        if (needsCurrentValue(variables[i])) {
            open.push_back(i);
            values.push_back(readItem(found[i].id.get(), UA_ATTRIBUTEID_VALUE));
        }
    session.read(values, [&](std::size_t index, const UA_DataValue& v) {
        VariableInfo::Current current;
        const UA_StatusCode status = v.hasStatus ? v.status : UA_STATUSCODE_GOOD;
        current.status = statusName(status);
        // A failed or empty read keeps only the status name.
        if (status == UA_STATUSCODE_GOOD && v.hasValue && v.value.type) {
            current.typeName = v.value.type->typeName;
            current.keyword = keywordOf(v.value.type);
            current.scalar = UA_Variant_isScalar(&v.value);
            // Length is 0 for a scalar; dimensions is reported only when there is more than one
            // dimension.
            current.length = current.scalar ? 0 : v.value.arrayLength;
            current.dimensions = v.value.arrayDimensionsSize > 1 ? v.value.arrayDimensionsSize : 0;
        }
        variables[open[index]].current = std::move(current);
    });

    // The sort is stable, so variables with the same path keep their browse order.
    std::stable_sort(
        variables.begin(), variables.end(),
        [](const VariableInfo& a, const VariableInfo& b) { return a.browsePath < b.browsePath; });
    result.variables = std::move(variables);
    return result;
}

} // namespace corvane::host
