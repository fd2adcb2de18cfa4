/*
 * Defines the four element classes as constant-initialised static objects, each holding a name, a
 * parsed UUID and a description. Each accessor returns a reference to its one object. Callers
 * compare these references by address, so each accessor must keep returning that same object.
 */
#include "base/ElementClasses.h"

namespace corvane::plugins::opcUaClient {

namespace {

using utils::core::Uuid;

// Constant initialised: ready before the skill-class object registers the skill.
constinit const ElementClass kConnection{
    "Connection", Uuid::parse("3c3c8402-dc08-4eb4-bcb3-e77267807670"), "OPC UA connection"};
constinit const ElementClass kNode{"Node", Uuid::parse("790a9670-0cb4-45b0-9c2a-efa97dd85a22"),
                                   "OPC UA node"};
constinit const ElementClass kArrayNode{
    "ArrayNode", Uuid::parse("825d77d6-f25f-40e4-9c49-b22af5e84e61"), "OPC UA array node"};
constinit const ElementClass kArrayNodeElement{"ArrayNodeElement",
                                               Uuid::parse("44e2e16f-374a-4530-8dd9-a0082ea38d3f"),
                                               "OPC UA Array node element"};

} // namespace

// Returns the same object on every call, which the address comparison in Skill::createElement
// relies on.
const skill::Element::Class& connectionClass() noexcept { return kConnection; }
const skill::Element::Class& nodeClass() noexcept { return kNode; }
const skill::Element::Class& arrayNodeClass() noexcept { return kArrayNode; }
const skill::Element::Class& arrayNodeElementClass() noexcept { return kArrayNodeElement; }

} // namespace corvane::plugins::opcUaClient
