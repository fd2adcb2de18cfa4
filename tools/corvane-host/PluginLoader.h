#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "corvane/skill/Skill.h"

namespace corvane::host {

// A library that could not be loaded; the message names every path tried and why it failed.
class PluginLoadError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Loads plug-in libraries. A library's static skill-class object registers itself with
// skill::Registry::instance() while the library loads.
class PluginLoader {
public:
    struct Plugin {
        std::string path;
        std::vector<const skill::Skill::Class*> skills; // what the library registered
    };

    // Loads each library in turn, or the default plug-in when `paths` is empty.
    // Throws PluginLoadError.
    void load(const std::vector<std::string>& paths);

    const std::vector<Plugin>& plugins() const noexcept { return plugins_; }

    // Where the default plug-in is looked for, in order: the build tree's library folder, then
    // the install tree's plug-in folder beside this program's own folder.
    static std::vector<std::filesystem::path> defaultCandidates();

private:
    // Returns an empty string on success, else dlerror()'s text.
    std::string open(const std::string& path);

    std::vector<Plugin> plugins_;
};

} // namespace corvane::host
