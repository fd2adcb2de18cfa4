/*
 * Defines the command line of corvane-host with CLI11, binding each option straight into an
 * Options struct, and builds the help text with a footer whose sample model is filled in from the
 * OPC UA plug-in's own class and key names. parseOptions declares the options, hands parsing to
 * parseCommandLine, then applies the checks CLI11 is not told about: pairs of modes that exclude
 * each other, --prompt against the table output, and the need for a model. layOutHelp and
 * parseCommandLine are kept separate so that other commands can share the same help layout and
 * exit-status mapping.
 */
#include "Options.h"

#include <iostream>
#include <map>

#include <CLI/CLI.hpp>
#include <fmt/format.h>

#include "PluginFacts.h"

namespace corvane::host {
namespace {

constexpr const char* kDescription =
    R"(corvane-host: runs Corvane plug-ins on a model file and shows what happens.

It loads the plug-in libraries (by default the OPC UA client plug-in), builds the
elements that MODEL describes, connects them and then shows every value change,
connection change and event until you press Ctrl-C (or --duration ends). It can
also check a model, list what the plug-ins and the model offer, and write values.
"corvane-host browse URL" lists an OPC UA server's variables and writes a model for
them (corvane-host browse --help).
)";

// A fmt format string, not plain text: each doubled brace prints one literal brace, and each
// single-braced name is replaced by the matching fmt::arg in parseOptions, so "{{ "name": "plc1",
// "skill": "{skill}"" prints with a single opening brace and the plug-in's real skill name. A
// single brace added to this text makes the format fail.
constexpr const char* kFooter = R"(
A model file is JSON (comments // and /* */ allowed). Top-level elements name their
skill and class; children are made by their parent. A small one:

  {{
    "elements": [
      {{ "name": "plc1", "skill": "{skill}", "class": "{connection}",
        "config": {{ "{endpointUrl}": "opc.tcp://127.0.0.1:4840" }},
        "children": [
          {{ "name": "speed", "class": "{node}",
            "config": {{ "{nodeId}": "ns=1;s=Speed", "{dataType}": "Double",
                        "{accessLevel}": ["Read", "Write"] }} }}
        ] }}
    ]
  }}

Elements are named by their path: "plc1", "plc1/speed". See every key a class takes
in the plug-in's documentation; --check shows the file, line and column of a mistake.

A connection tries to connect once when the run starts; after a failure or a loss it tries
again each time its reconnect task runs, every --reconnect-period seconds.

Output: "table" redraws a live table on the terminal; "text" prints one line per change;
"json" prints one JSON object per line (type connection, event, value or write) for
scripts. Times are ISO 8601 UTC with 100 ns digits.

Values for --write and the prompt's write command are read as the target's type:
integers (42, -7, 0x2A), floating point (12.5, 1e-3, nan), bool (true, false, 1, 0),
strings (the rest of the text as it is), time stamps (2026-12-12T13:45:01.5Z, or 100 ns
ticks since 1970) and UUIDs. Name an attribute other than the value as PATH:ATTRIBUTE.

Examples:
  corvane-host --check plant.json          check a model and show the first mistake
  corvane-host plant.json                  connect and watch values live
  corvane-host --list plant.json           what each element offers
  corvane-host -w plc1/speed=12.5 plant.json
  corvane-host -o json -d 60 plant.json > values.jsonl

A write that the plug-in refuses because its write queue is full is tried again, in
order, for up to 5 s; the write line then says how long it waited. A queued write then
waits, up to --write-timeout, for its connection to report the server's answer, and the
write line says "ok", the status the write failed with (BadNotWritable, ...) or "not
confirmed". Writes go one at a time: the next waits for that answer. A --duration run
starts after the --writes; the end of --prompt input waits for the last typed write.

Exit status: 0 done, 1 model or usage error, 2 a plug-in could not be loaded,
3 a --write was refused, failed or not confirmed, 4 (browse) the server could not be
reached or browsed.
A second Ctrl-C quits at once without cleaning up.)";

// Where the option descriptions begin in the help: after the longest, --reconnect-period.
constexpr std::size_t kHelpColumn = 32;

} // namespace

// Returns nothing when the program should go on with `options` filled in, else the exit status to
// end with; every error path has already printed its message to standard error.
std::optional<int> parseOptions(int argc, const char* const* argv, Options& options) {
    CLI::App app(kDescription, "corvane-host");
    layOutHelp(app,
               fmt::format(kFooter, fmt::arg("skill", opcUaPlugin::kSkill),
                           fmt::arg("connection", opcUaPlugin::kConnectionClass),
                           fmt::arg("node", opcUaPlugin::kNodeClass),
                           fmt::arg("endpointUrl", opcUaPlugin::config::kEndpointUrl),
                           fmt::arg("nodeId", opcUaPlugin::config::kNodeId),
                           fmt::arg("dataType", opcUaPlugin::config::kDataType),
                           fmt::arg("accessLevel", opcUaPlugin::config::kAccessLevel)),
               kHelpColumn);

    // Positional, so the first bare argument lands here; options.model stays empty when none is
    // given. The empty type name keeps a type label out of the help line.
    app.add_option("MODEL", options.model,
                   "the model file (JSON) that describes the elements to run")
        ->type_name("");
    // The returned option is kept only for the conflict check after parsing.
    auto* check = app.add_flag("-c,--check", options.check,
                               "check MODEL and exit: prints \"<MODEL>: OK\", or the file,\n"
                               "line and column of the first mistake");
    auto* list = app.add_flag("-l,--list", options.list,
                              "list the skills and element classes of the loaded\n"
                              "plug-ins, and with MODEL every element with its\n"
                              "attributes, events and tasks; then exit");
    // Without allow_extra_args(false), a vector option keeps taking words, so "-p lib.so
    // plant.json" would read plant.json as a second plug-in instead of MODEL.
    app.add_option("-p,--plugin", options.plugins,
                   fmt::format("plug-in library to load (repeatable); without it the\n"
                               "OPC UA client plug-in {} is\n"
                               "looked for beside the build and in the install tree",
                               opcUaPlugin::kLibrary))
        ->type_name("PATH")
        ->allow_extra_args(false);

    // Stays empty unless -o is given; it is mapped to options.output only after parsing.
    std::string format;
    const std::map<std::string, OutputFormat> formats{{"text", OutputFormat::kText},
                                                      {"table", OutputFormat::kTable},
                                                      {"json", OutputFormat::kJson}};
    app.add_option("-o,--output", format,
                   "text, table or json (default: table on a terminal,\n"
                   "else text)")
        ->type_name("FORMAT")
        ->check(CLI::IsMember({"text", "table", "json"}));
    app.add_option("-d,--duration", options.duration,
                   "run this many seconds, then stop (default 0: until\n"
                   "Ctrl-C or SIGTERM)")
        ->type_name("SECONDS")
        ->check(CLI::Range(0.0, 1e9).description(""));
    app.add_option("-r,--reconnect-period", options.reconnectPeriod,
                   "run every connection's reconnect task this often\n"
                   "(default 5; fractions allowed)")
        ->type_name("SECONDS")
        ->check(CLI::Range(0.01, 86400.0).description(""));
    // One PATH=VALUE per -w, for the same reason as --plugin; each occurrence is appended, which
    // keeps the writes in command-line order.
    auto* write = app.add_option("-w,--write", options.writes,
                                 "once connected, write VALUE to the element at PATH\n"
                                 "(repeatable; done in the order given)")
                      ->type_name("PATH=VALUE")
                      ->allow_extra_args(false);
    app.add_option("--write-timeout", options.writeTimeout,
                   "how long a write waits for its connection to report\n"
                   "the server's answer (default 7: the plug-in's 5 s\n"
                   "request time-out and a margin)")
        ->type_name("SECONDS")
        ->check(CLI::Range(0.01, 3600.0).description(""));
    auto* prompt = app.add_flag("--prompt", options.prompt,
                                "read commands from standard input while running:\n"
                                "write PATH VALUE, list, help, quit");

    // Ends here after --help (0) or a parse error (1), before any of the checks below run.
    if (auto status = parseCommandLine(app, argc, argv)) return status;
    // Checked here rather than declared to CLI11, which would print them into every line of
    // the help.
    const std::pair<const CLI::Option*, const CLI::Option*> conflicts[] = {
        {check, list}, {check, write}, {check, prompt}, {list, write}, {list, prompt}};
    // count() tells whether the user actually gave the option, so a flag left at its default never
    // counts as a conflict. Only the first conflicting pair in the list is reported.
    for (const auto& [a, b] : conflicts) {
        if (a->count() > 0 && b->count() > 0) {
            std::cerr << "error: " << a->get_name() << " and " << b->get_name()
                      << " do not go together\n";
            return kExitModelError;
        }
    }
    // When -o is absent, options.output stays empty and the caller picks the default for the
    // terminal.
    if (!format.empty()) options.output = formats.at(format);
    // This check only sees an output chosen with -o; an empty options.output does not match kTable
    // here.
    if (options.prompt && options.output == OutputFormat::kTable) {
        std::cerr << "error: --prompt needs --output text or json: the live table would draw over "
                     "the commands you type\n";
        return kExitModelError;
    }
    // --list alone is allowed, since it can list the plug-ins' skills and classes without a model.
    if (!options.model && !options.list) {
        std::cerr << "error: no model file given\n"
                     "usage: corvane-host [OPTIONS] MODEL   (corvane-host --help shows a small "
                     "model and every option)\n";
        return kExitModelError;
    }
    return std::nullopt;
}

// The "REQUIRED" label is replaced by an empty string so that the positional MODEL shows no label
// in the help.
void layOutHelp(CLI::App& app, const std::string& footer, std::size_t column) {
    app.footer(footer);
    app.get_formatter()->column_width(column);
    app.get_formatter()->label("REQUIRED", "");
}

// app.exit prints the help or the error message and returns 0 only for a request for help, so
// every other parse failure is mapped to kExitModelError.
std::optional<int> parseCommandLine(CLI::App& app, int argc, const char* const* argv) {
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        const int status = app.exit(e);
        return status == 0 ? kExitOk : kExitModelError;
    }
    return std::nullopt;
}

} // namespace corvane::host
