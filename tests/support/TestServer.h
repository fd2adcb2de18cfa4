#pragma once

// An in-process OPC UA server for the tests: loopback only, a free port per instance, variables in
// namespace 1 with string node ids, and a record of every value that clients write.

#include "ServerSetup.h"

#include <open62541/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

struct UA_Server;

namespace corvane::testing {

// UA_DateTime is a plain int64_t, so a DateTime value needs its own C++ type to be told apart
// from an Int64 one.
struct DateTime {
    UA_DateTime value{};
    friend bool operator==(const DateTime&, const DateTime&) = default;
};

namespace detail {

// Maps a C++ type to its built-in OPC UA type. `toUa` may borrow from its argument; the result
// is only ever deep-copied into a variant.
template <class T>
struct UaTraits;

template <class T, class Ua, int kIndex>
struct Plain {
    using UaValue = Ua;
    static const UA_DataType* type() noexcept { return &UA_TYPES[kIndex]; }
    static Ua toUa(const T& value) noexcept { return static_cast<Ua>(value); }
    static T fromUa(const Ua& value) { return static_cast<T>(value); }
};

template <>
struct UaTraits<bool> : Plain<bool, UA_Boolean, UA_TYPES_BOOLEAN> {};
template <>
struct UaTraits<std::int8_t> : Plain<std::int8_t, UA_SByte, UA_TYPES_SBYTE> {};
template <>
struct UaTraits<std::uint8_t> : Plain<std::uint8_t, UA_Byte, UA_TYPES_BYTE> {};
template <>
struct UaTraits<std::int16_t> : Plain<std::int16_t, UA_Int16, UA_TYPES_INT16> {};
template <>
struct UaTraits<std::uint16_t> : Plain<std::uint16_t, UA_UInt16, UA_TYPES_UINT16> {};
template <>
struct UaTraits<std::int32_t> : Plain<std::int32_t, UA_Int32, UA_TYPES_INT32> {};
template <>
struct UaTraits<std::uint32_t> : Plain<std::uint32_t, UA_UInt32, UA_TYPES_UINT32> {};
template <>
struct UaTraits<std::int64_t> : Plain<std::int64_t, UA_Int64, UA_TYPES_INT64> {};
template <>
struct UaTraits<std::uint64_t> : Plain<std::uint64_t, UA_UInt64, UA_TYPES_UINT64> {};
template <>
struct UaTraits<float> : Plain<float, UA_Float, UA_TYPES_FLOAT> {};
template <>
struct UaTraits<double> : Plain<double, UA_Double, UA_TYPES_DOUBLE> {};
template <>
struct UaTraits<UA_Guid> : Plain<UA_Guid, UA_Guid, UA_TYPES_GUID> {};

template <>
struct UaTraits<DateTime> {
    using UaValue = UA_DateTime;
    static const UA_DataType* type() noexcept { return &UA_TYPES[UA_TYPES_DATETIME]; }
    static UA_DateTime toUa(const DateTime& value) noexcept { return value.value; }
    static DateTime fromUa(const UA_DateTime& value) noexcept { return DateTime{value}; }
};

template <>
struct UaTraits<std::string> {
    using UaValue = UA_String;
    static const UA_DataType* type() noexcept { return &UA_TYPES[UA_TYPES_STRING]; }
    static UA_String toUa(const std::string& value) noexcept {
        return UA_String{value.size(), reinterpret_cast<UA_Byte*>(const_cast<char*>(value.data()))};
    }
    static std::string fromUa(const UA_String& value) {
        return std::string(reinterpret_cast<const char*>(value.data), value.length);
    }
};

// String literals and string views are served as String.
template <class T>
using Stored = std::conditional_t<
    std::is_convertible_v<const T&, std::string_view> && !std::is_same_v<T, bool>, std::string, T>;

void throwIfBad(UA_StatusCode status, std::string_view what);

} // namespace detail

// Owns one UA_Variant (deep copies, cleared on destruction).
class Variant {
public:
    Variant() noexcept { UA_Variant_init(&variant_); }
    explicit Variant(const UA_Variant& source);
    Variant(const Variant& other) : Variant(other.variant_) {}
    Variant(Variant&& other) noexcept : variant_(other.variant_) {
        UA_Variant_init(&other.variant_);
    }
    Variant& operator=(Variant other) noexcept {
        std::swap(variant_, other.variant_);
        return *this;
    }
    ~Variant() { UA_Variant_clear(&variant_); }

    // Takes over `source` and leaves it empty.
    static Variant adopt(UA_Variant& source) noexcept;

    template <class T>
    static Variant of(const T& value) {
        using Traits = detail::UaTraits<detail::Stored<T>>;
        const detail::Stored<T>& stored = value;
        auto ua = Traits::toUa(stored);
        Variant result;
        detail::throwIfBad(UA_Variant_setScalarCopy(&result.variant_, &ua, Traits::type()),
                           "Variant::of");
        return result;
    }

    template <class T>
    static Variant ofArray(const std::vector<T>& values) {
        using Traits = detail::UaTraits<T>;
        // Not a std::vector: std::vector<UA_Boolean> has no contiguous storage.
        auto ua = std::make_unique<typename Traits::UaValue[]>(values.size());
        for (std::size_t i = 0; i < values.size(); ++i) {
            ua[i] = Traits::toUa(values[i]);
        }
        Variant result;
        detail::throwIfBad(
            UA_Variant_setArrayCopy(&result.variant_, ua.get(), values.size(), Traits::type()),
            "Variant::ofArray");
        return result;
    }

    const UA_Variant& raw() const noexcept { return variant_; }

    // The value if this holds a scalar of T's OPC UA type, else nothing.
    template <class T>
    std::optional<T> scalar() const {
        using Traits = detail::UaTraits<T>;
        if (!UA_Variant_hasScalarType(&variant_, Traits::type())) {
            return std::nullopt;
        }
        return Traits::fromUa(*static_cast<const typename Traits::UaValue*>(variant_.data));
    }

    // The values if this holds an array of T's OPC UA type, else nothing.
    template <class T>
    std::optional<std::vector<T>> array() const {
        using Traits = detail::UaTraits<T>;
        if (!UA_Variant_hasArrayType(&variant_, Traits::type())) {
            return std::nullopt;
        }
        const auto* data = static_cast<const typename Traits::UaValue*>(variant_.data);
        std::vector<T> values;
        values.reserve(variant_.arrayLength);
        for (std::size_t i = 0; i < variant_.arrayLength; ++i) {
            values.push_back(Traits::fromUa(data[i]));
        }
        return values;
    }

private:
    UA_Variant variant_;
};

// One value a client wrote, as the server stored it.
struct RecordedWrite {
    std::string name; // the variable, i.e. the string of ns=1;s=<name>
    Variant value;
};

using examples::UserLogin;

using ServerSecurity = examples::ServerSecurity;

// Public members may be called from any thread. Node ids are ns=1;s=<name>.
class TestServer {
public:
    // Reserves a free loopback port for the lifetime of the object; the server is not started.
    TestServer();
    ~TestServer();
    TestServer(const TestServer&) = delete;
    TestServer& operator=(const TestServer&) = delete;

    // Returns once the server listens. After a stop(), start() brings up a fresh server process
    // as it were: same port, same variables with their last values, but no sessions.
    void start();
    // Closes every connection and the listening socket, so clients see the loss at once.
    void stop();
    void restart();
    bool isRunning() const noexcept;
    // Sessions open right now.
    std::size_t sessionCount() const;
    // Ends every client's subscription as a server does that hands them to another session and
    // then drops them: the clients' sessions stay, each is told once in a status change
    // (GoodSubscriptionTransferred), and its Publish requests are then answered with
    // BadNoSubscription. Returns how many subscriptions it took.
    std::size_t takeSubscriptions();

    std::uint16_t port() const noexcept { return port_; }
    std::string endpointUrl() const;
    static std::string nodeId(std::string_view name);

    // Takes effect at the next start(). Passwords travel in clear over the None policy.
    void setUserNames(std::vector<UserLogin> logins, bool allowAnonymous);
    // Takes effect at the next start(): every security policy besides None, or None alone. With
    // `trustedClients` the server is strict: it accepts only those client certificates.
    void setSecurity(std::optional<ServerSecurity> security);
    // Takes effect at the next start(): monitored items per CreateMonitoredItems request (0: no
    // limit), told to clients in the server's operation limits or only by refusal.
    void setMaxMonitoredItemsPerCall(std::uint32_t limit, bool advertised = true);

    // The variable's DataType is the variant's type, or BaseDataType with any value rank when
    // `allowAnyType` is set, so that a test can later serve a value of another type or shape.
    void addVariable(const std::string& name, const UA_Variant& initialValue, bool writable = true,
                     bool allowAnyType = false);
    template <class T>
    void addScalar(const std::string& name, const T& value, bool writable = true) {
        addVariable(name, Variant::of(value).raw(), writable);
    }
    template <class T>
    void addArray(const std::string& name, const std::vector<T>& values, bool writable = true) {
        addVariable(name, Variant::ofArray(values).raw(), writable);
    }
    // The node id becomes unknown, as on a server whose address space changed.
    void removeVariable(const std::string& name);

    // The server stamps the source timestamp; these writes are not recorded.
    void setValue(const std::string& name, const UA_Variant& value);
    // Serves the given status and timestamps as they are.
    void setDataValue(const std::string& name, const UA_DataValue& value);
    template <class T>
    void setScalar(const std::string& name, const T& value) {
        setValue(name, Variant::of(value).raw());
    }
    template <class T>
    void setArray(const std::string& name, const std::vector<T>& values) {
        setValue(name, Variant::ofArray(values).raw());
    }
    // The caller clears the result.
    UA_Variant readValue(const std::string& name) const;

    // Client writes in arrival order.
    std::vector<RecordedWrite> writes() const;
    bool waitForWrites(std::size_t count, std::chrono::milliseconds timeout) const;
    void clearWrites();

private:
    using ServerPtr = examples::ServerPtr;

    struct VariableDefinition {
        Variant initialValue; // fixes the type and shape when the server is rebuilt
        bool writable;
        bool allowAnyType;
    };

    ServerPtr buildServer() const;
    void rebuildServer();
    void addVariableNode(UA_Server* server, const std::string& name,
                         const VariableDefinition& definition);
    void stopLocked();
    static void onWrite(UA_Server* server, const UA_NodeId* sessionId, void* sessionContext,
                        const UA_NodeId* nodeId, void* nodeContext, const UA_NumericRange* range,
                        const UA_DataValue* data) noexcept;

    // Guards everything below except the write record; never taken by the server thread, so a
    // call into the server while holding it cannot deadlock with the server's own lock.
    mutable std::mutex mutex_;
    int reservationSocket_ = -1;
    std::uint16_t port_ = 0;
    std::vector<UserLogin> logins_;
    bool allowAnonymous_ = true;
    std::optional<ServerSecurity> security_;
    std::uint32_t maxMonitoredItemsPerCall_ = 0;
    bool advertiseLimits_ = true;
    std::map<std::string, VariableDefinition> variables_;
    ServerPtr server_;
    bool hasRun_ = false;
    bool configChanged_ = false;
    std::thread thread_;
    // Tells the server thread to leave its loop; the join in stop() orders everything else.
    std::atomic<bool> running_{false};

    mutable std::mutex writesMutex_;
    mutable std::condition_variable writesChanged_;
    std::vector<RecordedWrite> writes_;
};

} // namespace corvane::testing
