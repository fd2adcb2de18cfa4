#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <open62541/types.h>

#include "node/SharedNodeId.h"
#include "corvane/data/ReadHandle.h"
#include "corvane/model/Attribute.h"
#include "corvane/utils/json/Decoder.h"

namespace corvane::plugins::opcUaClient {

// What Node and ArrayNode both read from their model object: the server variable they mirror
// ("nodeId"), the data-type keyword ("dataType") and the sampling interval
// ("samplingInterval"). Owns the parsed node id. Fixed once the element's load has returned.
class NodeSettings {
public:
    NodeSettings() = default;
    NodeSettings(const NodeSettings&) = delete;
    NodeSettings& operator=(const NodeSettings&) = delete;

    // Takes a member of one of the three keys (a later one replaces an earlier one) and returns
    // true; false for any other name. Throws the located errors of these values.
    bool read(const utils::json::decoder::Member& member);

    // The null node id until a usable "nodeId" was read.
    const UA_NodeId& nodeId() const noexcept {
        static const UA_NodeId kNull{};
        return nodeId_.get() ? nodeId_.get()->id() : kNull;
    }
    // The node id as writes queue it: they hold a reference of their own, so a node destroyed
    // while one of its writes waits leaves nothing dangling. Null until a "nodeId" was read.
    SharedNodeId* sharedNodeId() const noexcept { return nodeId_.get(); }
    // As configured; "nodeId" reports this text, not a rendering of the parsed id.
    const std::string& nodeIdText() const noexcept { return nodeIdText_; }
    // As configured, unchecked; empty when none was given.
    const std::string& dataTypeKeyword() const noexcept { return dataTypeKeyword_; }
    std::uint32_t samplingInterval() const noexcept { return samplingInterval_; } // milliseconds

    // Throws the located error of a "dataType" that names no value holder. Its location is not
    // kept after that: a model of many nodes would carry one per node.
    void checkDataType();

    // A read handle over "nodeId", the data-type attribute or "samplingInterval" that shares
    // the ownership of `owner` (the element holding these settings); nothing for any other.
    std::optional<data::ReadHandle> makeReadHandle(const model::Attribute& attribute,
                                                   const std::shared_ptr<const void>& owner) const;

private:
    SharedNodeIdRef nodeId_;
    std::string nodeIdText_;
    std::string dataTypeKeyword_;
    std::unique_ptr<utils::json::decoder::Location> dataTypeLocation_; // until checkDataType
    std::uint32_t samplingInterval_ = 250;
};

} // namespace corvane::plugins::opcUaClient
