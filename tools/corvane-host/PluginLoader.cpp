#include "PluginLoader.h"

#include <algorithm>
#include <system_error>

#include <dlfcn.h>
#include <fmt/format.h>

#include "PluginFacts.h"

#ifndef CORVANE_BUILD_PLUGIN_DIR
#define CORVANE_BUILD_PLUGIN_DIR ""
#endif
#ifndef CORVANE_INSTALL_PLUGIN_SUBDIR
#define CORVANE_INSTALL_PLUGIN_SUBDIR "lib/corvane/plugins"
#endif

namespace corvane::host {
namespace {

constexpr std::string_view kDefaultPlugin = opcUaPlugin::kLibrary;

} // namespace

std::vector<std::filesystem::path> PluginLoader::defaultCandidates() {
    std::vector<std::filesystem::path> candidates;
    const std::filesystem::path buildDir = CORVANE_BUILD_PLUGIN_DIR;
    if (!buildDir.empty()) candidates.push_back(buildDir / kDefaultPlugin);
    std::error_code ec;
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (!ec) {
        candidates.push_back(
            (exe.parent_path().parent_path() / CORVANE_INSTALL_PLUGIN_SUBDIR / kDefaultPlugin)
                .lexically_normal());
    }
    return candidates;
}

std::string PluginLoader::open(const std::string& path) {
    const auto before = skill::Registry::instance().classes();
    ::dlerror();
    // The handle is never closed: elements, events and the registry's skill classes point into
    // the library's code until the process ends.
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* why = ::dlerror();
        return why ? why : "unknown dlopen error";
    }
    Plugin plugin{path, {}};
    for (const auto* c : skill::Registry::instance().classes())
        if (std::find(before.begin(), before.end(), c) == before.end()) plugin.skills.push_back(c);
    plugins_.push_back(std::move(plugin));
    return {};
}

void PluginLoader::load(const std::vector<std::string>& paths) {
    for (const auto& path : paths) {
        // dlopen reads a name without a slash as a library to search for; a file named on the
        // command line is meant as a path.
        std::string target = path;
        if (target.find('/') == std::string::npos && std::filesystem::exists(target))
            target = "./" + target;
        if (auto error = open(target); !error.empty())
            throw PluginLoadError(fmt::format("cannot load the plug-in {}:\n  {}", path, error));
    }
    if (!paths.empty()) return;

    std::string tried;
    for (const auto& candidate : defaultCandidates()) {
        const auto error = open(candidate.string());
        if (error.empty()) return;
        // dlerror() usually starts with the path already.
        tried += error.find(candidate.string()) == 0
                     ? fmt::format("\n  {}", error)
                     : fmt::format("\n  {}: {}", candidate.string(), error);
    }
    throw PluginLoadError(fmt::format(
        "cannot load the OPC UA client plug-in {}; tried:{}\n"
        "Build it (the CMake target {}), install it, or name the library with --plugin PATH.",
        kDefaultPlugin, tried, opcUaPlugin::kTarget));
}

} // namespace corvane::host
