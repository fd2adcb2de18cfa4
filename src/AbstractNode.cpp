#include "AbstractNode.h"

namespace corvane::plugins::opcUaClient {

void AbstractNode::invalidate(TimePoint time) {
    // Generic Bad: with the session gone nothing vouches for the last value any more.
    if (nodeData_) nodeData_->setStatus(time, 0x80000000);
}

} // namespace corvane::plugins::opcUaClient
