#pragma once

#include <cstdarg>

#include <open62541/plugin/log.h>

namespace corvane::plugins::opcUaClient {

// The stack writes nothing of its own: failures come back as status codes and are reported
// the plug-in's way.
inline void silentLog(void*, UA_LogLevel, UA_LogCategory, const char*, va_list) noexcept {}

// Silences a client's logger in place: the event loop and the security policies keep its
// address, and its own clear still frees it.
inline void silence(UA_Logger* logger) noexcept {
    if (logger == nullptr) return;
    logger->log = &silentLog;
    logger->context = nullptr;
}

} // namespace corvane::plugins::opcUaClient
