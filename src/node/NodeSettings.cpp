/*
 * Reads a node's "nodeId", "dataType" and "samplingInterval" config members and checks the data
 * type keyword against the value-holder factory's list. It also serves the three settings as
 * constant read handles that keep their owner alive.
 */
#include "node/NodeSettings.h"

#include <new>

#include "base/ConfigParsing.h"
#include "base/Definitions.h"
#include "node/NodeDataFactory.h"

#include <fmt/format.h>

namespace corvane::plugins::opcUaClient {

namespace {

// "nodeId": the standard string notation ("ns=2;s=Line1.Speed", "i=85", ...). A text the
// stack's parser refuses is taken as a bare tag name: a string identifier in namespace 1.
// Returns an id that the caller owns.
UA_NodeId parseNodeId(const std::string& text) {
    UA_String borrowed;
    borrowed.length = text.size();
    borrowed.data = reinterpret_cast<UA_Byte*>(const_cast<char*>(text.data()));

    UA_NodeId parsed;
    UA_NodeId_init(&parsed);
    if (UA_NodeId_parse(&parsed, borrowed) == UA_STATUSCODE_GOOD) return parsed;

    // Clears whatever the refused parse may have left in the id before it is rebuilt as a string
    // identifier.
    UA_NodeId_clear(&parsed);
    parsed.namespaceIndex = 1;
    parsed.identifierType = UA_NODEIDTYPE_STRING;
    // The whole text, byte for byte, as the identifier.
    if (UA_String_copy(&borrowed, &parsed.identifier.string) != UA_STATUSCODE_GOOD)
        throw std::bad_alloc();
    return parsed;
}

} // namespace

// Returns false for a member it does not handle so the caller can try it; a repeated member
// overwrites the earlier value.
bool NodeSettings::read(const utils::json::decoder::Member& member) {
    const auto& [name, value] = member;
    if (name.text == "nodeId") {
        const std::string& text = value.asString();
        if (text.empty())
            throwConfigError(value.location(), "OPC UA nodeId string notation cannot be empty");
        UA_NodeId parsed = parseNodeId(text);
        // The parsed id goes to SharedNodeId::adopt and is not cleared here.
        nodeId_ = SharedNodeIdRef(SharedNodeId::adopt(parsed));
        nodeIdText_ = text;
    } else if (name.text == "dataType") {
        dataTypeKeyword_ = value.asString();
        // Kept so that checkDataType can point its error at this member.
        dataTypeLocation_ = std::make_unique<utils::json::decoder::Location>(value.location());
    } else if (name.text == "samplingInterval") {
        samplingInterval_ = readLeadingDigits<std::uint32_t>(value);
    } else {
        return false;
    }
    return true;
}

void NodeSettings::checkDataType() {
    // Moved out, so the location is read once; with no "dataType" member, the error carries a
    // default location.
    const auto location = std::move(dataTypeLocation_);
    if (!isDataTypeKeyword(dataTypeKeyword_))
        throwConfigError(
            location ? *location : utils::json::decoder::Location{},
            fmt::format(
                "Unknown data type \"{}\". Type should be one of the types specified by OPC",
                dataTypeKeyword_));
}

std::optional<data::ReadHandle>
NodeSettings::makeReadHandle(const model::Attribute& attribute,
                             const std::shared_ptr<const void>& owner) const {
    using data::ReadHandle;
    // Each handle aliases the owner's shared_ptr: it points at the field and keeps the owner alive
    // as long as the handle lives.
    if (attribute == kNodeId)
        return ReadHandle::overConstant(std::shared_ptr<const std::string>(owner, &nodeIdText_));
    if (attribute == kDataTypeAttribute)
        return ReadHandle::overConstant(
            std::shared_ptr<const std::string>(owner, &dataTypeKeyword_));
    if (attribute == kSamplingInterval)
        return ReadHandle::overConstant(
            std::shared_ptr<const std::uint32_t>(owner, &samplingInterval_));
    return std::nullopt;
}

} // namespace corvane::plugins::opcUaClient
