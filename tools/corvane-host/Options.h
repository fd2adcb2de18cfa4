#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace CLI {
class App;
}

namespace corvane::host {

enum class OutputFormat { kText, kTable, kJson };

struct Options {
    std::optional<std::filesystem::path> model;
    std::vector<std::string> plugins; // empty: the OPC UA client plug-in
    bool check = false;
    bool list = false;
    bool prompt = false;
    std::optional<OutputFormat> output; // empty: table on a terminal, else text
    double duration = 0;                // seconds; 0 runs until stopped
    double reconnectPeriod = 5;         // seconds
    std::vector<std::string> writes;    // "PATH=VALUE", in the order given
    // How long a queued write waits for its connection to report the answer: the OPC UA client
    // plug-in's request time-out (5 s) and a margin.
    double writeTimeout = 7; // seconds
};

// Exit statuses, also listed in --help.
inline constexpr int kExitOk = 0;
inline constexpr int kExitModelError = 1; // also usage errors
inline constexpr int kExitPluginError = 2;
inline constexpr int kExitWriteFailed = 3;
inline constexpr int kExitServerError = 4; // browse: the server could not be reached or browsed

// Parses the command line into `options`. Returns an exit status when the program should end
// at once: after --help (0) or after a usage error, which it has reported (1).
std::optional<int> parseOptions(int argc, const char* const* argv, Options& options);

// What every command of the program shares: its help laid out with the footer after the
// options, descriptions from `column` on and no "REQUIRED" labels...
void layOutHelp(CLI::App& app, const std::string& footer, std::size_t column);
// ... and its parsing: nothing when the command goes on, else the exit status, after --help
// (0) or after a usage error, which it has reported (1).
std::optional<int> parseCommandLine(CLI::App& app, int argc, const char* const* argv);

} // namespace corvane::host
