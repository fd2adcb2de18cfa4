/*
 * Creates elements for the host: a class that matches the connection class by address yields a
 * Connection from the factory, and every other class gets null.
 */
#include "Skill.h"

#include "connection/Connection.h"
#include "base/ElementClasses.h"

namespace corvane::plugins::opcUaClient {

std::shared_ptr<skill::Element> Skill::createElement(const skill::Element::Class& elementClass,
                                                     skill::ElementFactory& factory) {
    if (&elementClass == &connectionClass()) return factory.make<Connection>();
    return nullptr;
}

} // namespace corvane::plugins::opcUaClient
