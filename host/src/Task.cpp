/*
 * Defines the reconnect task role, with its fixed identifier and name.
 */
#include "corvane/process/Task.h"

namespace corvane::process {

constinit const Task::Role Task::kReconnect{
    utils::core::Uuid::parse("5e0c4a2e-8b1d-4f63-9a57-0d2c6f1b3a11"), "reconnect"};

} // namespace corvane::process
