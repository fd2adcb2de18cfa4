#pragma once

#include <exception>

#include <open62541/types.h>

// Failures that no caller can be told of, each as one line on the standard error stream.
namespace corvane::plugins::opcUaClient::diagnostics {

// "WARNING OPC UA Client: <what>": the plug-in goes on without what failed.
void warning(const std::exception& e);
// "ERROR OPC UA Client: <what>": a connection attempt failed.
void error(const std::exception& e);
// "OPC UA deleting Monitored Item failed with<status name>".
void monitoredItemDeletionFailed(UA_StatusCode status);

} // namespace corvane::plugins::opcUaClient::diagnostics
