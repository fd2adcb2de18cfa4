#pragma once

#include <string>

#include "PluginLoader.h"
#include "corvane/host/Model.h"

namespace corvane::host {

// Every registered skill with its element classes (name, UUID, description) and the library
// it came from.
std::string listSkills(const PluginLoader& loader);

// Every element of the model (path, class) with its attributes (name, data type, access),
// events and tasks.
std::string listElements(const Model& model);

} // namespace corvane::host
