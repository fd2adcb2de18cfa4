/*
 * Formats each diagnostic line as a prefix followed by the text and hands it to the sink, or
 * writes it to standard error when there is no sink. Every public entry point is noexcept and
 * funnels into write.
 */
#include "base/Diagnostics.h"

#include <iostream>
#include <string>

namespace corvane::plugins::opcUaClient {

void Diagnostics::warning(const std::exception& e) const noexcept {
    write("WARNING OPC UA Client: ", e.what());
}

void Diagnostics::warning(std::string_view what) const noexcept {
    write("WARNING OPC UA Client: ", what);
}

void Diagnostics::error(const std::exception& e) const noexcept {
    write("ERROR OPC UA Client: ", e.what());
}

void Diagnostics::error(std::string_view what) const noexcept {
    write("ERROR OPC UA Client: ", what);
}

void Diagnostics::monitoredItemDeletionFailed(UA_StatusCode status) const noexcept {
    write("OPC UA deleting Monitored Item failed with", UA_StatusCode_name(status));
}

void Diagnostics::write(std::string_view prefix, std::string_view text) const noexcept {
    try {
        if (sink_) {
            std::string line;
            // The reservation covers exactly the prefix plus the text, so the appends need no
            // further allocation. A throwing allocation or sink is swallowed below.
            line.reserve(prefix.size() + text.size());
            line.append(prefix).append(text);
            sink_(line);
        } else {
            std::cerr << prefix << text << std::endl;
        }
    } catch (...) {
        // A line that cannot be written is lost; the caller must go on regardless.
    }
}

} // namespace corvane::plugins::opcUaClient
