/*
 * Writes each diagnostic as one prefixed line to standard error. std::endl flushes it, so the line
 * appears even if the process ends soon after.
 */
#include "Diagnostics.h"

#include <iostream>

namespace corvane::plugins::opcUaClient::diagnostics {

void warning(const std::exception& e) {
    std::cerr << "WARNING OPC UA Client: " << e.what() << std::endl;
}

void error(const std::exception& e) {
    std::cerr << "ERROR OPC UA Client: " << e.what() << std::endl;
}

void monitoredItemDeletionFailed(UA_StatusCode status) {
    std::cerr << "OPC UA deleting Monitored Item failed with" << UA_StatusCode_name(status)
              << std::endl;
}

} // namespace corvane::plugins::opcUaClient::diagnostics
