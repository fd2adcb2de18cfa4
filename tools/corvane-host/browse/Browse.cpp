/*
 * Runs the browse subcommand: it parses and cross-checks the command line, opens a UaSession with
 * an optional login and channel security, and walks the server's Objects folder while a throttled
 * one-line progress display runs on stderr. The whole listing is collected in one string and
 * printed at the end: variables, nodes not walked, objects cut off at the depth limit, and a count
 * with the time and request total. With --emit-model it first plans a model from the variables and
 * writes it with the connection settings, then adds a report of what was written, assumed and
 * skipped. Exit status is 0, 1 (usage or model file) or 4 (server).
 */
#include "browse/Browse.h"

#include <chrono>
#include <filesystem>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>

#include <CLI/CLI.hpp>
#include <fmt/format.h>
#include <unistd.h>

#include "browse/AddressSpace.h"
#include "Diagnostics.h"
#include "browse/ModelPlan.h"
#include "Options.h"
#include "PluginFacts.h"
#include "ValueText.h"
#include "browse/UaClient.h"
#include "ssl/SecurityPolicies.h"

namespace corvane::host {
namespace {

namespace client = plugins::opcUaClient;
using Clock = std::chrono::steady_clock;

// A fmt format string, not plain text: parse fills {node} and {arrayNode} with the plug-in's class
// names, so any other brace added here must be doubled.
constexpr const char* kDescription =
    R"(corvane-host browse: lists the variables of an OPC UA server.

Walks the server's Objects folder along its hierarchical references and lists each
variable with its node id, browse path, data type, shape (value rank and array
dimensions) and what the given user may do with it. Nodes of namespace 0 (the
server's own Server object) are not walked. With --emit-model it writes a model
file with one {node} or {arrayNode} per variable the plug-in can watch, and lists the
variables it left out and why.
)";

// Where the option descriptions begin in the help.
constexpr std::size_t kHelpColumn = 30;

constexpr const char* kFooter = R"(
Examples:
  corvane-host browse opc.tcp://192.0.2.10:4840
  corvane-host browse opc.tcp://plc:4840 --user operator --password secret --emit-model plc.json
  corvane-host --check plc.json && corvane-host plc.json

Exit status: 0 done, 1 usage error or the model file could not be written,
4 the server could not be reached or browsed.)";

// Progress updates that arrive sooner than this after the last drawn one are dropped, so a fast
// walk does not flood the terminal.
constexpr auto kProgressInterval = std::chrono::milliseconds(100);

// Filled by parse. user and password are either both set or both empty, and so are certificate and
// privateKey; runBrowse relies on both pairs.
struct BrowseOptions {
    std::string url;
    std::optional<std::string> user;
    std::optional<std::string> password;
    unsigned depth = 10;
    std::optional<std::string> emitModel;
    // Secured sessions, in the model's keywords.
    std::optional<std::string> certificate;
    std::optional<std::string> privateKey;
    std::optional<std::string> serverCertificate;
    std::optional<std::string> securityMode;
    std::optional<std::string> securityPolicy;
    std::optional<std::string> applicationUri;
};

// The policies by the model's keywords, as the plug-in knows them: "None, Basic256, ... or
// Aes256_Sha256_RsaPss".
std::string policyKeywords() {
    const auto policies = client::securityPolicies();
    std::string out;
    // The separator is empty before the first keyword, " or " before the last and ", " otherwise:
    // three policies A, B, C give "A, B or C", and a single policy gives just its keyword.
    for (std::size_t i = 0; i < policies.size(); ++i)
        out += fmt::format("{}{}",
                           i == 0                     ? ""
                           : i + 1 == policies.size() ? " or "
                                                      : ", ",
                           policies[i].keyword);
    return out;
}

// Returns nullopt when the run should go on, or the exit status to end it with. The pairing and
// keyword checks run only after the command line itself has parsed.
std::optional<int> parse(int argc, const char* const* argv, BrowseOptions& options) {
    CLI::App app(fmt::format(kDescription, fmt::arg("node", opcUaPlugin::kNodeClass),
                             fmt::arg("arrayNode", opcUaPlugin::kArrayNodeClass)),
                 "corvane-host browse");
    layOutHelp(app, kFooter, kHelpColumn);
    app.add_option("URL", options.url, "the server's endpoint, opc.tcp://host:port[/path]")
        ->required()
        ->type_name("");
    app.add_option("-u,--user", options.user, "log in with this user name (with --password)")
        ->type_name("NAME");
    app.add_option("--password", options.password, "the user's password")->type_name("TEXT");
    app.add_option("--depth", options.depth, "levels below the Objects folder to walk (default 10)")
        ->type_name("N")
        ->check(CLI::Range(1u, 1000u).description(""));
    app.add_option("-m,--emit-model", options.emitModel,
                   "write a model for the variables found to FILE")
        ->type_name("FILE");
    app.add_option("--certificate", options.certificate,
                   "the client's certificate (PEM), for signed and encrypted sessions and "
                   "encrypted passwords (with --private-key)")
        ->type_name("FILE");
    app.add_option("--private-key", options.privateKey, "the client's private key (PEM)")
        ->type_name("FILE");
    app.add_option("--server-certificate", options.serverCertificate,
                   "the server certificate to trust, also for encrypting the password (default: "
                   "any, for a first look)")
        ->type_name("FILE");
    app.add_option("--security-mode", options.securityMode, "None, Sign or SignAndEncrypt")
        ->type_name("MODE");
    app.add_option("--security-policy", options.securityPolicy, policyKeywords())
        ->type_name("POLICY");
    app.add_option("--application-uri", options.applicationUri,
                   "the client's application URI (default: the one in --certificate)")
        ->type_name("URI");
    // A status from the command-line parser, for example after help or a bad option, ends the run
    // unchanged.
    if (auto status = parseCommandLine(app, argc, argv)) return status;
    if (options.user.has_value() != options.password.has_value()) {
        std::cerr << "error: --user and --password go together\n";
        return kExitModelError;
    }
    if (options.certificate.has_value() != options.privateKey.has_value()) {
        std::cerr << "error: --certificate and --private-key go together\n";
        return kExitModelError;
    }
    if (options.securityMode && !client::securityModeFromKeyword(*options.securityMode)) {
        std::cerr << "error: unknown --security-mode " << *options.securityMode << "\n";
        return kExitModelError;
    }
    if (options.securityPolicy && !client::securityPolicyFromKeyword(*options.securityPolicy)) {
        std::cerr << "error: unknown --security-policy " << *options.securityPolicy << "\n";
        return kExitModelError;
    }
    // A session counts as secured when either option names anything but "None". For example,
    // --security-policy Basic256 with no --security-mode still needs a certificate; the private
    // key follows from the pairing check above.
    const bool secured = (options.securityMode && *options.securityMode != "None") ||
                         (options.securityPolicy && *options.securityPolicy != "None");
    if (secured && !options.certificate) {
        std::cerr << "error: signed and encrypted sessions need --certificate and --private-key\n";
        return kExitModelError;
    }
    return std::nullopt;
}

// One line on the terminal, redrawn in place, that the listing replaces; nothing elsewhere.
class Progress {
public:
    // The line is drawn only when stderr is a terminal, so redirected stderr never receives the
    // escape sequences.
    explicit Progress(std::string url)
        : url_(std::move(url)), shown_(::isatty(STDERR_FILENO) == 1) {}
    ~Progress() { clear(); }
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;

    void update(const WalkProgress& p) {
        if (!shown_ || Clock::now() - last_ < kProgressInterval) return;
        last_ = Clock::now();
        // "\r" returns to the start of the line and "\x1b[K" erases to its end, so each draw
        // replaces the previous one instead of appending.
        std::fprintf(stderr, "\r\x1b[Kbrowsing %s: %zu nodes, %zu variables, level %u",
                     url_.c_str(), p.nodes, p.variables, p.depth);
        std::fflush(stderr);
        drawn_ = true;
    }
    // Unlike update, a note is neither throttled nor does it reset last_, so a walk update can
    // overwrite it at once.
    void note(const char* what) {
        if (!shown_) return;
        std::fprintf(stderr, "\r\x1b[K%s", what);
        std::fflush(stderr);
        drawn_ = true;
    }
    // Called before any other stderr output so a message starts on an empty line; the destructor
    // calls it as well, so the line is gone before the listing is printed.
    void clear() {
        if (!drawn_) return;
        std::fputs("\r\x1b[K", stderr);
        std::fflush(stderr);
        drawn_ = false;
    }

private:
    std::string url_;
    bool shown_;
    bool drawn_ = false;
    Clock::time_point last_{};
};

std::string connectHint(UA_StatusCode status) {
    if (status == UA_STATUSCODE_BADUSERACCESSDENIED ||
        status == UA_STATUSCODE_BADIDENTITYTOKENREJECTED ||
        status == UA_STATUSCODE_BADIDENTITYTOKENINVALID)
        return "check the user name and password";
    // The code alone, without the info bits that may come with it.
    constexpr UA_StatusCode kCodeBits = 0xFFFF0000;
    // Masks off the low 16 bits so a code that arrives with info bits still falls inside the
    // certificate range below. For example, the range's lower bound with some low bits set
    // compares as the bound itself.
    const UA_StatusCode code = status & kCodeBits;
    // BadCertificateInvalid to BadCertificateIssuerRevoked, BadSecurityChecksFailed among them.
    if ((code >= UA_STATUSCODE_BADCERTIFICATEINVALID &&
         code <= UA_STATUSCODE_BADCERTIFICATEISSUERREVOKED) ||
        code == UA_STATUSCODE_BADCERTIFICATECHAININCOMPLETE)
        return "check the certificates: the server's against --server-certificate, and that the "
               "server trusts the client's --certificate";
    return "check that the server is running and that the endpoint URL is right";
}

} // namespace

// Connecting and walking happen inside the inner block. The listing and the model are built only
// after that block has closed and the progress line has been cleared.
int runBrowse(int argc, const char* const* argv) {
    BrowseOptions options;
    if (auto status = parse(argc, argv, options)) return *status;
    const bool color = useColor(stderr);
    const auto started = Clock::now();

    WalkResult walk;
    std::size_t requests = 0;
    {
        Progress progress(options.url);
        try {
            progress.note(fmt::format("connecting to {}...", options.url).c_str());
            std::optional<Login> login;
            // parse guarantees that the password is present whenever a user is given.
            if (options.user) login = Login{.user = *options.user, .password = *options.password};
            std::optional<ChannelSecurity> security;
            // A ChannelSecurity is built whenever any of these three options is given. Without
            // --certificate its key files are empty and mode and policy stay unset.
            if (options.certificate || options.serverCertificate || options.applicationUri)
                security = ChannelSecurity{
                    .certificateFile = options.certificate.value_or(""),
                    .privateKeyFile = options.privateKey.value_or(""),
                    .serverCertificateFile = options.serverCertificate,
                    .mode = std::nullopt,
                    .policyUri = std::nullopt,
                    .applicationUri = options.applicationUri.value_or(""),
                };
            // Mode and policy are applied only together with a certificate. parse rejects a
            // secured mode or policy without one, so only "None" can be dropped here.
            if (options.certificate) {
                if (options.securityMode)
                    security->mode = client::securityModeFromKeyword(*options.securityMode);
                // Both keywords were checked with the options.
                if (options.securityPolicy) {
                    const auto policy = client::securityPolicyFromKeyword(*options.securityPolicy);
                    security->policyUri = std::string(client::describe(*policy).uri);
                }
                // The progress line is cleared first so the note stands on its own line.
                if (!options.serverCertificate) {
                    progress.clear();
                    std::fputs("note: the server's certificate is not checked; "
                               "--server-certificate FILE names the one to trust\n",
                               stderr);
                }
            }
            UaSession session(options.url, login, security);
            if (session.passwordUnchecked()) {
                progress.clear();
                std::fputs("note: the password was encrypted for a server certificate that was not "
                           "checked; --server-certificate FILE names the one to trust\n",
                           stderr);
            }
            WalkOptions walkOptions;
            walkOptions.maxDepth = options.depth;
            // The callback holds progress by reference; that is valid because walkObjects returns
            // before the block ends.
            walkOptions.progress = [&](const WalkProgress& p) { progress.update(p); };
            walk = walkObjects(session, walkOptions);
            requests = session.requests();
        } catch (const UaError& e) {
            progress.clear();
            reportError(stderr, e.what(), color);
            std::fprintf(stderr, "hint: %s\n", connectHint(e.status()).c_str());
            return kExitServerError;
        }
    }
    // Covers the connection and the walk, not the building of the listing or the model.
    const double seconds = std::chrono::duration<double>(Clock::now() - started).count();

    std::string out;
    if (walk.variables.empty())
        out += "no variables found below the Objects folder\n";
    else
        out += variableListing(walk.variables);
    // Node ids and browse paths come from the server and pass through withoutControls; the reason
    // is not filtered.
    for (const auto& n : walk.notWalked)
        out += fmt::format("not walked: {}  {}: {}\n", withoutControls(n.nodeId),
                           withoutControls(n.browsePath), n.reason);
    // At most one summary line is printed, whatever the number of objects. For example, 3 objects
    // give "3 objects at depth 10".
    if (walk.atDepthLimit > 0)
        out += fmt::format("not walked: {} object{} at depth {}; --depth takes more levels\n",
                           walk.atDepthLimit, walk.atDepthLimit == 1 ? "" : "s", options.depth);
    out += fmt::format("{} variable{} in {:.2f} s ({} requests)\n", walk.variables.size(),
                       walk.variables.size() == 1 ? "" : "s", seconds, requests);

    // File paths are made absolute so the model does not depend on the directory it is later run
    // from.
    if (options.emitModel) {
        const ModelPlan plan = planModel(walk.variables);
        ConnectionSettings connection;
        connection.endpointUrl = options.url;
        connection.userName = options.user;
        connection.password = options.password;
        const auto absolute = [](const std::string& file) {
            return std::filesystem::absolute(file).string();
        };
        if (options.serverCertificate)
            connection.serverCertificateFile = absolute(*options.serverCertificate);
        connection.applicationUri = options.applicationUri.value_or("");
        if (options.certificate) {
            connection.certificateFile = absolute(*options.certificate);
            connection.privateKeyFile = absolute(*options.privateKey);
            // When a certificate is given, the application URI falls back to the certificate's
            // own; otherwise it is --application-uri or empty.
            connection.applicationUri =
                options.applicationUri.value_or(certificateApplicationUri(*options.certificate));
            connection.securityMode = options.securityMode.value_or("");
            connection.securityPolicy = options.securityPolicy.value_or("");
        }
        // The stream is checked only after close, so a failure while writing or while closing
        // reports the same error.
        std::ofstream file(*options.emitModel, std::ios::binary | std::ios::trunc);
        file << modelText(plan, connection);
        file.close();
        if (!file) {
            // The listing gathered so far is still printed before the error, and the run ends with
            // status 1.
            std::fputs(out.c_str(), stdout);
            reportError(stderr, fmt::format("cannot write the model file {}", *options.emitModel),
                        color);
            return kExitModelError;
        }
        std::size_t arrays = 0;
        // An array node is any planned node that has arraySize set.
        for (const auto& n : plan.nodes) arrays += n.arraySize.has_value();
        out += fmt::format("wrote {}: {} node{} ({} of them array nodes)\n", *options.emitModel,
                           plan.nodes.size(), plan.nodes.size() == 1 ? "" : "s", arrays);
        for (const auto& n : plan.nodes)
            if (!n.assumption.empty())
                out += fmt::format("  assumed for {} ({}): {}\n", n.name, withoutControls(n.nodeId),
                                   withoutControls(n.assumption));
        if (!plan.skipped.empty())
            out += fmt::format("skipped {} variable{}:\n", plan.skipped.size(),
                               plan.skipped.size() == 1 ? "" : "s");
        for (const auto& s : plan.skipped)
            out += fmt::format("  {}  {}: {}\n", withoutControls(s.nodeId),
                               withoutControls(s.browsePath), withoutControls(s.reason));
        if (options.password)
            out += "note: the model holds the password as given; keep the file private\n";
    }
    std::fputs(out.c_str(), stdout);
    // A failed flush of stdout, for example on a full disk or a closed pipe, turns an otherwise
    // successful run into status 1.
    return std::fflush(stdout) == 0 ? kExitOk : kExitModelError;
}

} // namespace corvane::host
