// A demo OPC UA server to try the client against: a variable of every built-in type whose value
// changes each second, fixed-size arrays, writable set-points with read-only echoes, and a
// variable that can be made to vanish. Run with --help for the options.

#include "SecureSetup.h"
#include "ServerSetup.h"

#include <open62541/server.h>

#include <CLI/CLI.hpp>
#include <fmt/format.h>

#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <functional>
#include <filesystem>
#include <numbers>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

// Set from the signal handler, so it must be lock-free.
std::atomic<bool> gStopRequested{false};
// The handler interrupts the main thread at any point, including inside its load of the flag; an
// atomic that needed a lock could block or tear there, so the build stops on a platform without a
// lock-free bool.
static_assert(std::atomic<bool>::is_always_lock_free);

// Only sets the flag; the main loop sees it after the UA_Server_run_iterate call the signal cut
// short, then shuts the server down.
extern "C" void onStopSignal(int) { gStopRequested.store(true); }

// Filled by the CLI11 parse in main. Zero in vanishAfter means never and zero in
// maxNodesPerRequest means no limit, since both are passed on unchanged.
struct Options {
    std::uint16_t port = 4840;
    std::string host = "127.0.0.1";
    std::vector<std::string> users;
    unsigned vanishAfter = 0;
    unsigned extraVariables = 0;
    unsigned maxNodesPerRequest = 0;
    std::string secure; // the folder of the server's certificates; empty: None only
    bool list = false;
};

// The stack's own; the certificate the demo server makes names it.
constexpr const char* kApplicationUri = "urn:open62541.server.application";

// Owns a UA_Variant.
class Value {
public:
    // An initialised empty variant lets the destructor's clear run on a Value that never got data
    // or was moved from.
    Value() noexcept { UA_Variant_init(&variant_); }
    Value(const Value&) = delete;
    Value& operator=(const Value&) = delete;
    // Takes the variant's fields as they are and empties the source, so exactly one destructor
    // frees the data.
    Value(Value&& other) noexcept : variant_(other.variant_) { UA_Variant_init(&other.variant_); }
    ~Value() { UA_Variant_clear(&variant_); }

    template <class Ua>
    static Value scalar(Ua value, int typeIndex) {
        Value result;
        // The copy is deep, so `value` can be a temporary. `typeIndex` must name the UA type that
        // matches `Ua`, or the copy reads the wrong layout.
        UA_Variant_setScalarCopy(&result.variant_, &value, &UA_TYPES[typeIndex]);
        return result;
    }
    template <class Ua>
    static Value array(const std::vector<Ua>& values, int typeIndex) {
        Value result;
        // The variant holds its own copy of the elements, so `values` need not outlive the Value.
        UA_Variant_setArrayCopy(&result.variant_, values.data(), values.size(),
                                &UA_TYPES[typeIndex]);
        return result;
    }
    static Value string(const std::string& text) {
        // UA_STRING only borrows the characters of `text`; scalar copies them, so the returned
        // Value owns its bytes and `text` may go away.
        return scalar(UA_STRING(const_cast<char*>(text.c_str())), UA_TYPES_STRING);
    }

    const UA_Variant& get() const noexcept { return variant_; }

private:
    UA_Variant variant_;
};

using Tick = std::uint64_t; // seconds since start

UA_Guid guidAt(Tick tick) {
    // Only the first field follows the tick (truncated to 32 bits), so the GUID differs each
    // second while the rest stays fixed; tick 5 gives a first field of 5.
    return UA_Guid{static_cast<UA_UInt32>(tick), 0xc0a1, 0x4e00, {0x80, 0, 0, 0, 0, 0, 0, 1}};
}

template <class Int>
Int wrapping(Tick tick, std::int64_t offset) {
    return static_cast<Int>(static_cast<std::int64_t>(tick) + offset);
}

// Variables whose value is a function of the tick; the value at tick 0 fixes type and shape.
struct Changing {
    const char* name;
    std::function<Value(Tick)> valueAt;
};

// Built once, on the first call. addNodes creates each node from valueAt(0), and the server checks
// later writes against that node's type, so every lambda must return the same type and array
// length at every tick; onTick writes them in this order.
const std::vector<Changing>& changingVariables() {
    static const std::vector<Changing> variables = {
        {"Demo.Counter",
         [](Tick t) {
             // The counter wraps after 2^32 ticks because of the cast.
             return Value::scalar<UA_UInt32>(static_cast<UA_UInt32>(t), UA_TYPES_UINT32);
         }},
        {"Demo.Sine",
         [](Tick t) {
             // One full wave every 60 ticks: tick 15 gives 1 and tick 30 gives about 0.
             return Value::scalar<UA_Double>(
                 std::sin(2 * std::numbers::pi * static_cast<double>(t) / 60), UA_TYPES_DOUBLE);
         }},
        {"Demo.Toggle",
         [](Tick t) { return Value::scalar<UA_Boolean>(t % 2 == 1, UA_TYPES_BOOLEAN); }},
        {"Demo.Text", [](Tick t) { return Value::string(fmt::format("tick {}", t)); }},
        {"Demo.Now",
         [](Tick) { return Value::scalar<UA_DateTime>(UA_DateTime_now(), UA_TYPES_DATETIME); }},
        {"Demo.Id", [](Tick t) { return Value::scalar(guidAt(t), UA_TYPES_GUID); }},
        // One of each built-in type; the integers start near their minimum so they wrap soon.
        {"Demo.Int8",
         [](Tick t) { return Value::scalar(wrapping<UA_SByte>(t, -120), UA_TYPES_SBYTE); }},
        {"Demo.Byte",
         [](Tick t) { return Value::scalar(wrapping<UA_Byte>(t, 250), UA_TYPES_BYTE); }},
        {"Demo.Int16",
         [](Tick t) { return Value::scalar(wrapping<UA_Int16>(t, -32760), UA_TYPES_INT16); }},
        {"Demo.UInt16",
         [](Tick t) { return Value::scalar(wrapping<UA_UInt16>(t, 65530), UA_TYPES_UINT16); }},
        {"Demo.Int32",
         [](Tick t) { return Value::scalar(wrapping<UA_Int32>(t, -1000), UA_TYPES_INT32); }},
        {"Demo.UInt32",
         [](Tick t) { return Value::scalar(wrapping<UA_UInt32>(t, 4294967290), UA_TYPES_UINT32); }},
        {"Demo.Int64",
         [](Tick t) {
             // The offset lies outside the 32-bit range, so these values need all 64 bits.
             return Value::scalar(wrapping<UA_Int64>(t, -5'000'000'000), UA_TYPES_INT64);
         }},
        {"Demo.UInt64",
         [](Tick t) {
             return Value::scalar(wrapping<UA_UInt64>(t, 5'000'000'000), UA_TYPES_UINT64);
         }},
        {"Demo.Float",
         [](Tick t) { return Value::scalar(static_cast<UA_Float>(t) * 0.5f, UA_TYPES_FLOAT); }},
        {"Demo.Double",
         [](Tick t) { return Value::scalar(static_cast<UA_Double>(t) / 3, UA_TYPES_DOUBLE); }},
        {"Demo.Bool",
         [](Tick t) { return Value::scalar<UA_Boolean>(t % 3 == 0, UA_TYPES_BOOLEAN); }},
        {"Demo.String", [](Tick t) { return Value::string(fmt::format("value {}", t)); }},
        {"Demo.DateTime",
         [](Tick) { return Value::scalar<UA_DateTime>(UA_DateTime_now(), UA_TYPES_DATETIME); }},
        {"Demo.Guid", [](Tick t) { return Value::scalar(guidAt(t * 7), UA_TYPES_GUID); }},
        {"Demo.Int32Array",
         [](Tick t) {
             // Always three elements, so the shape stays the one set at tick 0; tick 4 gives {4,
             // 8, -4}.
             const auto n = static_cast<UA_Int32>(t);
             return Value::array(std::vector<UA_Int32>{n, 2 * n, -n}, UA_TYPES_INT32);
         }},
        {"Demo.DoubleArray",
         [](Tick t) {
             const double x = static_cast<double>(t);
             // Four elements; x is never negative, so sqrt always has a real result.
             return Value::array(std::vector<UA_Double>{x, x / 2, std::sqrt(x), -x},
                                 UA_TYPES_DOUBLE);
         }},
    };
    return variables;
}

// Writable set-points; each write is mirrored into the read-only "<name>.Echo".
struct SetPoint {
    const char* name;
    std::function<Value()> initial;
};

// addNodes calls `initial` twice per point, once for the set-point and once for its echo, so both
// start with equal values and types.
const std::vector<SetPoint>& setPoints() {
    static const std::vector<SetPoint> points = {
        {"Demo.SetPoint.Int32", [] { return Value::scalar<UA_Int32>(0, UA_TYPES_INT32); }},
        {"Demo.SetPoint.Double", [] { return Value::scalar<UA_Double>(0.0, UA_TYPES_DOUBLE); }},
        {"Demo.SetPoint.String", [] { return Value::string(""); }},
        {"Demo.SetPoint.Bool", [] { return Value::scalar<UA_Boolean>(false, UA_TYPES_BOOLEAN); }},
    };
    return points;
}

constexpr const char* kVanishing = "Demo.Vanishing";
constexpr const char* kEchoSuffix = ".Echo";

// Read-only Int32 variables whose value is their index and never changes, for trying a model of
// many nodes without a flood of changes.
std::string extraName(unsigned index) { return fmt::format("Demo.Extra.{}", index); }

// Lists names in the same order addNodes creates the nodes. With 2 extras that is 22 changing
// variables, 4 set-points with 4 echoes, Demo.Vanishing, and Demo.Extra.0 and .1: 33 names.
std::vector<std::string> nodeNames(unsigned extraVariables) {
    std::vector<std::string> names;
    for (const auto& variable : changingVariables()) {
        names.emplace_back(variable.name);
    }
    for (const auto& point : setPoints()) {
        names.emplace_back(point.name);
        names.push_back(std::string(point.name) + kEchoSuffix);
    }
    names.emplace_back(kVanishing);
    for (unsigned i = 0; i < extraVariables; ++i) {
        names.push_back(extraName(i));
    }
    return names;
}

using corvane::examples::stringNodeId;

// Points at a string literal and is never cleared; every demo variable hangs below this folder.
const UA_NodeId kDemoFolder = UA_NODEID_STRING(1, const_cast<char*>("Demo"));

// Must succeed before any variable is added, because each one names this folder as its parent.
UA_StatusCode addFolder(UA_Server* server) {
    UA_ObjectAttributes attributes = UA_ObjectAttributes_default;
    attributes.displayName = UA_LOCALIZEDTEXT(const_cast<char*>(""), const_cast<char*>("Demo"));
    return UA_Server_addObjectNode(
        server, kDemoFolder, UA_NODEID_NUMERIC(0, UA_NS0ID_OBJECTSFOLDER),
        UA_NODEID_NUMERIC(0, UA_NS0ID_ORGANIZES), UA_QUALIFIEDNAME(1, const_cast<char*>("Demo")),
        UA_NODEID_NUMERIC(0, UA_NS0ID_FOLDERTYPE), attributes, nullptr, nullptr);
}

// The node id borrows `name` only for this call; the stack keeps its own copy of the node.
UA_StatusCode addVariable(UA_Server* server, const std::string& name, const Value& initial,
                          bool writable) {
    return corvane::examples::addVariable(
        server, {.name = name,
                 .value = initial.get(),
                 .writable = writable,
                 .parent = kDemoFolder,
                 .reference = UA_NODEID_NUMERIC(0, UA_NS0ID_HASCOMPONENT)});
}

// Runs on the main thread inside UA_Server_run_iterate, after a client's write was stored.
void echoSetPoint(UA_Server* server, const UA_NodeId*, void*, const UA_NodeId* nodeId, void*,
                  const UA_NumericRange*, const UA_DataValue* data) noexcept {
    // The echo id is the written node's string identifier plus ".Echo", so a write to
    // Demo.SetPoint.Int32 lands in Demo.SetPoint.Int32.Echo. The callback is attached to
    // set-points only, whose ids are string ids. Catching here keeps an allocation failure from
    // escaping this noexcept function and ending the process.
    try {
        const std::string echo =
            std::string(reinterpret_cast<const char*>(nodeId->identifier.string.data),
                        nodeId->identifier.string.length) +
            kEchoSuffix;
        // The echo has the set-point's type, so the stored value fits; the returned status is not
        // checked.
        UA_Server_writeValue(server, stringNodeId(echo), data->value);
    } catch (...) {
        // An echo that cannot be built is left as it was; the server carries on.
    }
}

// Owned by main and handed to the repeated callback as its context; `tick` counts callbacks rather
// than measured seconds.
struct TickState {
    Tick tick = 0;
    unsigned vanishAfter = 0;
};

// Runs once a second on the main thread inside UA_Server_run_iterate.
void onTick(UA_Server* server, void* context) noexcept {
    auto* state = static_cast<TickState*>(context);
    // Incremented first, so the first callback writes the tick-1 values; the tick-0 values came
    // from addNodes.
    ++state->tick;
    try {
        for (const auto& variable : changingVariables()) {
            const Value value = variable.valueAt(state->tick);
            UA_Server_writeValue(server, stringNodeId(variable.name), value.get());
        }
        // The equality fires exactly once: with --vanish-after 5, the node goes after the fifth
        // callback. Passing true also deletes the references to it.
        if (state->vanishAfter != 0 && state->tick == state->vanishAfter) {
            UA_Server_deleteNode(server, stringNodeId(kVanishing), true);
            fmt::print("Removed ns=1;s={}; reading it now fails with BadNodeIdUnknown\n",
                       kVanishing);
            // Flushed so the message shows up at once even when stdout is a pipe or file.
            std::fflush(stdout);
        }
    } catch (...) {
        // A value that cannot be built keeps its previous one until the next tick.
    }
}

// open62541 binds its listening socket with SO_REUSEPORT, so a second server on a busy port would
// start without error and share the connections with the first. A bind with SO_REUSEADDR only
// fails on a port where something listens, yet not on connections of an earlier run that wait
// out TIME_WAIT.
bool portIsFree(const std::string& host, std::uint16_t port) {
    // AI_NUMERICSERV makes the port text parse as a number with no service lookup.
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo* addresses = nullptr;
    // When the host cannot be resolved, the answer is "free" so that startup fails later with the
    // stack's own message.
    if (::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &addresses) != 0) {
        return true; // the server reports the unusable address itself
    }
    bool isFree = true;
    // Stops at the first address in use; the host may resolve to several addresses, for example
    // IPv4 and IPv6.
    for (const addrinfo* a = addresses; a != nullptr && isFree; a = a->ai_next) {
        const int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0) {
            // A family the machine cannot open a socket for is skipped rather than counted as
            // busy.
            continue;
        }
        const int one = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
        // Only EADDRINUSE counts as busy; other bind errors, such as an address not on this
        // machine, count as free and are reported by the server's own start.
        isFree = ::bind(fd, a->ai_addr, a->ai_addrlen) == 0 || errno != EADDRINUSE;
        ::close(fd);
    }
    ::freeaddrinfo(addresses);
    return isFree;
}

// Stops at the first failed step and returns its status. Nodes already added stay, and main then
// exits.
UA_StatusCode addNodes(UA_Server* server, unsigned extraVariables) {
    if (const UA_StatusCode status = addFolder(server); status != UA_STATUSCODE_GOOD) {
        return status;
    }
    for (const auto& variable : changingVariables()) {
        if (const UA_StatusCode status =
                addVariable(server, variable.name, variable.valueAt(0), false);
            status != UA_STATUSCODE_GOOD) {
            return status;
        }
    }
    // Only onWrite is set. The struct is passed by value, so one instance serves every set-point.
    UA_ValueCallback echo{};
    echo.onWrite = echoSetPoint;
    for (const auto& point : setPoints()) {
        const std::string echoName = std::string(point.name) + kEchoSuffix;
        // All three calls in the braced list run, left to right, before the loop checks any
        // status. A failed add still leads to the later calls, and the first bad status is the one
        // returned.
        for (const UA_StatusCode status :
             {addVariable(server, point.name, point.initial(), true),
              addVariable(server, echoName, point.initial(), false),
              UA_Server_setVariableNode_valueCallback(server, stringNodeId(point.name), echo)}) {
            if (status != UA_STATUSCODE_GOOD) {
                return status;
            }
        }
    }
    // Writable, so a client can write to it until onTick removes it.
    if (const UA_StatusCode status =
            addVariable(server, kVanishing, Value::scalar<UA_Int32>(42, UA_TYPES_INT32), true);
        status != UA_STATUSCODE_GOOD) {
        return status;
    }
    for (unsigned i = 0; i < extraVariables; ++i) {
        // Extra variable i holds i, for example Demo.Extra.7 holds 7.
        const Value value = Value::scalar(static_cast<UA_Int32>(i), UA_TYPES_INT32);
        if (const UA_StatusCode status = addVariable(server, extraName(i), value, false);
            status != UA_STATUSCODE_GOOD) {
            return status;
        }
    }
    return UA_STATUSCODE_GOOD;
}

} // namespace

int main(int argc, char** argv) {
    Options options;
    CLI::App app{"Demo OPC UA server with variables of every built-in type in namespace 1"};
    // Port 0 is refused, so the server never asks the system for a random port.
    app.add_option("--port", options.port, "TCP port (default 4840)")->check(CLI::Range(1, 65535));
    app.add_option("--host", options.host,
                   "Address to listen on (default 127.0.0.1; 0.0.0.0 for every interface)");
    app.add_option("--users", options.users,
                   "user:password logins besides anonymous; passwords travel unencrypted unless "
                   "--secure is given");
    app.add_option("--secure", options.secure,
                   "Offer signed and encrypted endpoints besides None and want passwords "
                   "encrypted. FOLDER keeps the server's certificate (own/, made at the first "
                   "start), the client certificates it trusts (trusted/) and those it refused "
                   "(rejected/)")
        ->type_name("FOLDER");
    app.add_option("--vanish-after", options.vanishAfter,
                   "Remove ns=1;s=Demo.Vanishing after this many seconds (default 0: never)");
    // Extra variables are capped at 100000 to bound the time spent building the address space.
    app.add_option("--extra-variables", options.extraVariables,
                   "Add this many constant Int32 variables ns=1;s=Demo.Extra.<i> (value i)")
        ->check(CLI::Range(0u, 100000u));
    app.add_option("--max-nodes-per-request", options.maxNodesPerRequest,
                   "Refuse Browse and Read requests with more operations than this with "
                   "BadTooManyOperations, as many servers do (default 0: no limit)");
    app.add_flag("--list", options.list, "Print the node ids and exit");
    // On --help or a parse error the macro returns from main with CLI11's exit code.
    CLI11_PARSE(app, argc, argv);

    corvane::examples::ServerOptions setup;
    setup.host = options.host;
    setup.port = options.port;
    // Errors only, so the stack's own messages don't drown the demo's output.
    setup.logLevel = UA_LOGLEVEL_ERROR;
    for (const auto& entry : options.users) {
        // Splits at the first colon, so a password may contain colons: "ann:a:b" gives user "ann"
        // and password "a:b". An empty user is refused; an empty password, as in "ann:", is
        // accepted.
        const auto colon = entry.find(':');
        if (colon == std::string::npos || colon == 0) {
            fmt::print(stderr, "--users expects user:password, got '{}'\n", entry);
            // Exit code 2 marks a usage error; runtime failures below use 1.
            return 2;
        }
        setup.logins.push_back({entry.substr(0, colon), entry.substr(colon + 1)});
    }

    std::string nodeList;
    for (const auto& name : nodeNames(options.extraVariables)) {
        // A space-separated list of every node id, including each extra variable.
        nodeList += fmt::format("{}ns=1;s={}", nodeList.empty() ? "" : " ", name);
    }
    if (options.list) {
        fmt::print("{}\n", nodeList);
        return 0;
    }

    // Checked before anything is set up, because the stack would otherwise start on a busy port
    // and share its connections.
    if (!portIsFree(options.host, options.port)) {
        fmt::print(stderr, "Port {} on {} is in use, maybe by another server\n", options.port,
                   options.host);
        return 1;
    }

    // Declared before the server, whose repeated callback and certificate checks point at them.
    TickState tickState{0, options.vanishAfter};
    // Filled only with --secure; the server's certificate checks keep a pointer to it after
    // install.
    std::optional<corvane::examples::FolderTrust> trust;
    corvane::examples::ServerPtr server;
    try {
        if (!options.secure.empty()) {
            // Makes the certificate on the first start and throws when the files cannot be read or
            // written; the catch below turns that into exit code 1.
            setup.security =
                corvane::examples::loadOrMakeServerSecurity(options.secure, kApplicationUri);
            trust.emplace(options.secure);
        }
        server = corvane::examples::makeServer(setup);
    } catch (const std::exception& e) {
        fmt::print(stderr, "Cannot configure the server: {}\n", e.what());
        return 1;
    }
    // install clears whatever verification the configuration holds and puts the folder check in
    // its place, for the secure channel as well as for session logins.
    UA_ServerConfig* config = UA_Server_getConfig(server.get());
    if (trust) {
        trust->install(config->secureChannelPKI);
        trust->install(config->sessionPKI);
    }
    // Zero, the default, sets no limit.
    config->maxNodesPerBrowse = options.maxNodesPerRequest;
    config->maxNodesPerRead = options.maxNodesPerRequest;
    UA_StatusCode status = addNodes(server.get(), options.extraVariables);
    if (status == UA_STATUSCODE_GOOD) {
        // Every 1000 ms. tickState outlives the run loop because it lives in main's frame.
        status = UA_Server_addRepeatedCallback(server.get(), onTick, &tickState, 1000.0, nullptr);
    }
    if (status != UA_STATUSCODE_GOOD) {
        fmt::print(stderr, "Cannot build the address space: {}\n", UA_StatusCode_name(status));
        return 1;
    }

    // sa_flags is zero, so SA_RESTART is off and a signal cuts the blocking wait short.
    struct sigaction action {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);

    // This is where the listening socket is bound, so an unusable host or port fails here.
    status = UA_Server_run_startup(server.get());
    if (status != UA_STATUSCODE_GOOD) {
        fmt::print(stderr, "Cannot listen on opc.tcp://{}:{}: {}\n", options.host, options.port,
                   UA_StatusCode_name(status));
        return 1;
    }
    fmt::print("Demo OPC UA server listening on opc.tcp://{}:{}\n", options.host, options.port);
    // The extra variables are many; --list names them all.
    std::string shown;
    // nodeNames(0) leaves the extras out; --extra-variables 3 then adds "and 3 extra variables ...
    // Demo.Extra.0 to Demo.Extra.2".
    for (const auto& name : nodeNames(0))
        shown += fmt::format("{}ns=1;s={}", shown.empty() ? "" : " ", name);
    if (options.extraVariables > 0)
        shown += fmt::format(" and {} extra variables ns=1;s=Demo.Extra.0 to Demo.Extra.{}",
                             options.extraVariables, options.extraVariables - 1);
    fmt::print("Nodes: {}\n", shown);
    if (setup.security) {
        const std::filesystem::path folder(options.secure);
        // The path is where loadOrMakeServerSecurity keeps the certificate; the thumbprint is
        // taken from the DER bytes actually loaded.
        fmt::print("Secured endpoints besides None; passwords must come encrypted. The server's "
                   "certificate is {}, SHA-1 thumbprint {}. It trusts the client certificates in "
                   "{}/\n",
                   (folder / "own" / "server.pem").string(),
                   corvane::examples::thumbprintOf(setup.security->certificate),
                   (folder / "trusted").string());
    }
    std::fflush(stdout);

    // A signal interrupts the network wait, so a stop request is seen at once.
    while (!gStopRequested.load()) {
        // True lets the call block until a timer or network event is due, so the loop does not
        // spin.
        UA_Server_run_iterate(server.get(), true);
    }
    // Shuts down before the ServerPtr frees the server, which happens before trust and tickState
    // are destroyed, as the declaration order requires.
    UA_Server_run_shutdown(server.get());
    return 0;
}
