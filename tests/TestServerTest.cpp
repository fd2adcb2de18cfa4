// The test server seen through open62541's own client, as the plug-in will see it.

#include "TestServer.h"
#include "WaitUntil.h"

#include <open62541/client.h>
#include <open62541/client_highlevel.h>

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace corvane::testing {
namespace {

using namespace std::chrono_literals;

// UA_print writes into a string that OpenSSL-style allocation gives out; it is copied and then
// cleared, and used only in failure messages.
std::string show(const UA_Variant& value) {
    UA_String text = UA_STRING_NULL;
    UA_print(&value, &UA_TYPES[UA_TYPES_VARIANT], &text);
    std::string result(reinterpret_cast<const char*>(text.data), text.length);
    UA_String_clear(&text);
    return result;
}

// Equal only when UA_order finds type, shape and contents alike.
bool sameVariant(const UA_Variant& a, const UA_Variant& b) {
    return UA_order(&a, &b, &UA_TYPES[UA_TYPES_VARIANT]) == UA_ORDER_EQ;
}

// status is the service result when the request failed, else the value's own status (good when
// none was sent); sourceTimestamp stays empty when the server sent none.
struct ReadResult {
    UA_StatusCode status = UA_STATUSCODE_GOOD;
    Variant value;
    std::optional<UA_DateTime> sourceTimestamp;
};

// One open62541 client on the test thread; it records each change of its session state.
class Client {
public:
    Client() : client_(UA_Client_new()) {
        UA_ClientConfig* config = UA_Client_getConfig(client_.get());
        // The event loop keeps the logger's address, so only its output is switched off.
        config->logging->log = [](void*, UA_LogLevel, UA_LogCategory, const char*, va_list) {};
        // The state callback finds this object through the client's context, so the object must
        // stay at this address while the client lives.
        config->clientContext = this;
        config->stateCallback = [](UA_Client* client, UA_SecureChannelState,
                                   UA_SessionState session, UA_StatusCode) {
            auto* self = static_cast<Client*>(UA_Client_getContext(client));
            // Repeated reports of the same session state are collapsed to one entry; the channel
            // state and status passed with them are ignored.
            if (self->sessionStates_.empty() || self->sessionStates_.back() != session) {
                self->sessionStates_.push_back(session);
            }
        };
    }

    UA_StatusCode connect(const std::string& url) {
        return UA_Client_connect(client_.get(), url.c_str());
    }
    UA_StatusCode connect(const std::string& url, const UserLogin& login) {
        return UA_Client_connectUsername(client_.get(), url.c_str(), login.user.c_str(),
                                         login.password.c_str());
    }
    // Waits up to 10 ms for network events on this thread; state changes are seen only here or
    // inside a blocking call such as connect or read.
    void iterate() { UA_Client_run_iterate(client_.get(), 10); }

    // Before the first reported change the session counts as closed.
    UA_SessionState sessionState() const {
        return sessionStates_.empty() ? UA_SESSIONSTATE_CLOSED : sessionStates_.back();
    }
    const std::vector<UA_SessionState>& sessionStates() const { return sessionStates_; }
    void forgetSessionStates() { sessionStates_.clear(); }

    ReadResult read(const std::string& name, UA_AttributeId attribute = UA_ATTRIBUTEID_VALUE) {
        UA_ReadValueId id;
        UA_ReadValueId_init(&id);
        // The node id borrows the name's characters, so it is valid only while name lives; the
        // request is built on the stack and never cleared.
        id.nodeId = UA_NODEID_STRING(1, const_cast<char*>(name.c_str()));
        id.attributeId = attribute;
        UA_ReadRequest request;
        UA_ReadRequest_init(&request);
        request.nodesToRead = &id;
        request.nodesToReadSize = 1;
        request.timestampsToReturn = UA_TIMESTAMPSTORETURN_BOTH;
        UA_ReadResponse response = UA_Client_Service_read(client_.get(), request);
        ReadResult result;
        result.status = response.responseHeader.serviceResult;
        // The per-value result is looked at only when the service succeeded and returned exactly
        // one result; otherwise value stays empty.
        if (result.status == UA_STATUSCODE_GOOD && response.resultsSize == 1) {
            UA_DataValue& data = response.results[0];
            result.status = data.hasStatus ? data.status : UA_STATUSCODE_GOOD;
            result.value = Variant::adopt(data.value);
            if (data.hasSourceTimestamp) {
                result.sourceTimestamp = data.sourceTimestamp;
            }
        }
        UA_ReadResponse_clear(&response);
        return result;
    }

    // Writes only the Value attribute and returns the per-call status, e.g. BADTYPEMISMATCH or
    // BADNOTWRITABLE.
    UA_StatusCode write(const std::string& name, const Variant& value) {
        return UA_Client_writeValueAttribute(
            client_.get(), UA_NODEID_STRING(1, const_cast<char*>(name.c_str())), &value.raw());
    }

private:
    struct Deleter {
        void operator()(UA_Client* client) const noexcept { UA_Client_delete(client); }
    };
    // Declared first: deleting the client reports its last state changes.
    std::vector<UA_SessionState> sessionStates_;
    std::unique_ptr<UA_Client, Deleter> client_;
};

// name is the node's string id in namespace 1; value is what the server is given and what a read
// must return.
struct TypeCase {
    std::string name;
    Variant value;
};

// A scalar and a fixed-size array of each of the fourteen built-in types.
std::vector<TypeCase> everyType() {
    std::vector<TypeCase> cases;
    // Each call makes two cases: a scalar from the first value, and an array of all the values
    // named with an "Array" suffix, e.g. "Int32" and "Int32Array". That gives 28 cases for the
    // fourteen calls.
    auto add = [&cases]<class T>(const char* name, std::vector<T> values) {
        cases.push_back({name, Variant::of<T>(values.front())});
        cases.push_back({std::string(name) + "Array", Variant::ofArray(values)});
    };
    const UA_Guid guid{0x01234567, 0x89ab, 0xcdef, {1, 2, 3, 4, 5, 6, 7, 8}};
    add("Boolean", std::vector<bool>{true, false, true});
    add("SByte", std::vector<std::int8_t>{-128, 0, 127});
    add("Byte", std::vector<std::uint8_t>{255, 0, 1});
    add("Int16", std::vector<std::int16_t>{-32768, 2, 32767});
    add("UInt16", std::vector<std::uint16_t>{65535, 0});
    add("Int32", std::vector<std::int32_t>{-2147483647 - 1, 7, 2147483647});
    add("UInt32", std::vector<std::uint32_t>{4294967295u, 1});
    add("Int64", std::vector<std::int64_t>{INT64_MIN, -1, INT64_MAX});
    add("UInt64", std::vector<std::uint64_t>{UINT64_MAX, 0});
    add("Float", std::vector<float>{-1.5f, 3.25e10f});
    add("Double", std::vector<double>{2.718281828459045, -0.0, 1e-300});
    // Non-ASCII text, an empty string and separator characters all have to come back unchanged.
    add("String", std::vector<std::string>{"grüße", "", "a;b=c"});
    add("DateTime", std::vector<DateTime>{{UA_DateTime_now()}, {0}});
    add("Guid", std::vector<UA_Guid>{guid, UA_GUID_NULL});
    return cases;
}

class TestServerTest : public ::testing::Test {
protected:
    TestServer server;
};

// Every case is checked on four attributes: the value itself, the DataType (the NodeId of the
// value's type), the ValueRank, and, for arrays only, the ArrayDimensions.
TEST_F(TestServerTest, ClientsReadEveryTypeShapeStatusAndTimestampAsServed) {
    const auto cases = everyType();
    for (const auto& c : cases) {
        server.addVariable(c.name, c.value.raw());
    }
    server.addScalar<std::int32_t>("Stamped", 1);
    server.addVariable("Any", Variant::of<std::int32_t>(1).raw(), true, /*allowAnyType=*/true);
    server.start();
    Client client;
    ASSERT_EQ(client.connect(server.endpointUrl()), UA_STATUSCODE_GOOD);

    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const UA_Variant& expected = c.value.raw();
        const ReadResult value = client.read(c.name);
        EXPECT_EQ(value.status, UA_STATUSCODE_GOOD);
        EXPECT_TRUE(sameVariant(value.value.raw(), expected)) << show(value.value.raw());

        const ReadResult dataType = client.read(c.name, UA_ATTRIBUTEID_DATATYPE);
        ASSERT_TRUE(UA_Variant_hasScalarType(&dataType.value.raw(), &UA_TYPES[UA_TYPES_NODEID]));
        EXPECT_TRUE(UA_NodeId_equal(static_cast<const UA_NodeId*>(dataType.value.raw().data),
                                    &expected.type->typeId));

        // An array must read as one-dimensional with its length as the single dimension, e.g. {3}
        // for Int32Array.
        const bool isArray = !UA_Variant_isScalar(&expected);
        EXPECT_EQ(client.read(c.name, UA_ATTRIBUTEID_VALUERANK).value.scalar<std::int32_t>(),
                  isArray ? UA_VALUERANK_ONE_DIMENSION : UA_VALUERANK_SCALAR);
        if (isArray) {
            EXPECT_EQ(
                client.read(c.name, UA_ATTRIBUTEID_ARRAYDIMENSIONS).value.array<std::uint32_t>(),
                std::vector<std::uint32_t>{static_cast<std::uint32_t>(expected.arrayLength)});
        }
    }

    // Timestamps and status codes given by the test reach the client unchanged.
    const Variant seven = Variant::of<std::int32_t>(7);
    UA_DataValue stamped;
    UA_DataValue_init(&stamped);
    stamped.value = seven.raw();
    stamped.hasValue = true;
    // One billion Unix seconds, turned into OPC UA's DateTime; the read must return exactly this
    // tick count.
    stamped.sourceTimestamp = UA_DateTime_fromUnixTime(1'000'000'000);
    stamped.hasSourceTimestamp = true;
    stamped.status = UA_STATUSCODE_UNCERTAINLASTUSABLEVALUE;
    stamped.hasStatus = true;
    server.setDataValue("Stamped", stamped);
    const ReadResult read = client.read("Stamped");
    // The uncertain status arrives as read.status, because read takes the value's own status when
    // one is present.
    EXPECT_EQ(read.status, UA_STATUSCODE_UNCERTAINLASTUSABLEVALUE);
    EXPECT_EQ(read.value.scalar<std::int32_t>(), 7);
    EXPECT_EQ(read.sourceTimestamp, stamped.sourceTimestamp);

    // A variable of any type serves whatever shape and type the test sets.
    const ReadResult anyType = client.read("Any", UA_ATTRIBUTEID_DATATYPE);
    // A variable that allows any type is declared as BaseDataType, which lets later values of type
    // double and Int32 array be served.
    ASSERT_TRUE(UA_Variant_hasScalarType(&anyType.value.raw(), &UA_TYPES[UA_TYPES_NODEID]));
    const UA_NodeId baseDataType = UA_NODEID_NUMERIC(0, UA_NS0ID_BASEDATATYPE);
    EXPECT_TRUE(
        UA_NodeId_equal(static_cast<const UA_NodeId*>(anyType.value.raw().data), &baseDataType));
    server.setScalar("Any", 2.5);
    EXPECT_EQ(client.read("Any").value.scalar<double>(), 2.5);
    server.setArray<std::int32_t>("Any", {1, 2});
    EXPECT_EQ(client.read("Any").value.array<std::int32_t>(), (std::vector<std::int32_t>{1, 2}));
}

// Of the six client writes, the type mismatch and the write to the read-only node are refused and
// not recorded. The test's own setScalar is no client write, so exactly four entries remain, in
// the order sent.
TEST_F(TestServerTest, RecordsExactlyTheClientWritesTheServerAcceptedInArrivalOrder) {
    server.addScalar<std::int32_t>("A", 0);
    server.addScalar("B", 0.0);
    server.addScalar("ReadOnly", "fixed", /*writable=*/false);
    server.addArray<std::int32_t>("Arr", {0, 0, 0});
    server.start();
    Client client;
    ASSERT_EQ(client.connect(server.endpointUrl()), UA_STATUSCODE_GOOD);

    EXPECT_EQ(client.write("A", Variant::of<std::int32_t>(7)), UA_STATUSCODE_GOOD);
    EXPECT_EQ(client.write("A", Variant::of(1.0)), UA_STATUSCODE_BADTYPEMISMATCH);
    EXPECT_EQ(client.write("ReadOnly", Variant::of("x")), UA_STATUSCODE_BADNOTWRITABLE);
    EXPECT_EQ(client.write("B", Variant::of(2.5)), UA_STATUSCODE_GOOD);
    EXPECT_EQ(client.write("Arr", Variant::ofArray<std::int32_t>({1, 2, 3})), UA_STATUSCODE_GOOD);
    server.setScalar<std::int32_t>("A", 100); // the test's own write is not a client's
    EXPECT_EQ(client.write("A", Variant::of<std::int32_t>(8)), UA_STATUSCODE_GOOD);

    // Waits up to five seconds for the four records before the list is taken.
    ASSERT_TRUE(server.waitForWrites(4, 5s));
    const auto writes = server.writes();
    ASSERT_EQ(writes.size(), 4u);
    EXPECT_EQ(writes[0].name, "A");
    EXPECT_EQ(writes[0].value.scalar<std::int32_t>(), 7);
    EXPECT_EQ(writes[1].name, "B");
    EXPECT_EQ(writes[1].value.scalar<double>(), 2.5);
    EXPECT_EQ(writes[2].name, "Arr");
    EXPECT_EQ(writes[2].value.array<std::int32_t>(), (std::vector<std::int32_t>{1, 2, 3}));
    EXPECT_EQ(writes[3].name, "A");
    EXPECT_EQ(writes[3].value.scalar<std::int32_t>(), 8);

    // The client's last write (8) replaced the test's 100, which shows the test's own write did
    // not block later client writes.
    UA_Variant stored = server.readValue("A");
    EXPECT_EQ(Variant::adopt(stored).scalar<std::int32_t>(), 8);
}

TEST_F(TestServerTest, StopDropsClientsAtOnceAndRestartKeepsPortAndValuesButNoSession) {
    server.addScalar<std::int32_t>("Kept", 5);
    server.start();
    const std::string url = server.endpointUrl();
    Client first;
    ASSERT_EQ(first.connect(url), UA_STATUSCODE_GOOD);

    server.stop();
    // The client shares this thread, so it must be iterated to notice the lost connection; the
    // loop ends once the session is no longer activated.
    EXPECT_TRUE(waitUntil(
        [&] {
            first.iterate();
            return first.sessionState() != UA_SESSIONSTATE_ACTIVATED;
        },
        5s));
    // With the server stopped, a read fails at once with BADCONNECTIONREJECTED.
    EXPECT_EQ(first.read("Kept").status, UA_STATUSCODE_BADCONNECTIONREJECTED);

    server.start();
    // The restarted server listens at the same URL, so a client configured before the stop can
    // connect again.
    EXPECT_EQ(server.endpointUrl(), url);
    Client client;
    ASSERT_EQ(client.connect(url), UA_STATUSCODE_GOOD);
    EXPECT_EQ(client.read("Kept").value.scalar<std::int32_t>(), 5);
    server.setScalar<std::int32_t>("Kept", 6);

    // The client shares this thread, so it first looks again when the server is back: it finds
    // its channel closed, and its session unknown to the new server.
    client.forgetSessionStates();
    server.restart();
    EXPECT_TRUE(waitUntil(
        [&] {
            client.iterate();
            return client.sessionState() == UA_SESSIONSTATE_ACTIVATED;
        },
        10s));
    // From ACTIVATED the state falls back to CREATED, the reactivation of the old session is
    // requested and refused (CLOSED), and then a new session is requested, created and activated.
    EXPECT_EQ(client.sessionStates(),
              (std::vector<UA_SessionState>{
                  UA_SESSIONSTATE_CREATED, UA_SESSIONSTATE_ACTIVATE_REQUESTED,
                  UA_SESSIONSTATE_CLOSED, UA_SESSIONSTATE_CREATE_REQUESTED, UA_SESSIONSTATE_CREATED,
                  UA_SESSIONSTATE_ACTIVATE_REQUESTED, UA_SESSIONSTATE_ACTIVATED}));
    // The value set before the restart (6) is still served after it.
    EXPECT_EQ(client.read("Kept").value.scalar<std::int32_t>(), 6);
}

TEST_F(TestServerTest, RefusesUnknownUsersAndUnknownNodes) {
    const UserLogin user{"user", "pass"};
    server.setUserNames({user}, /*allowAnonymous=*/false);
    server.addScalar<std::int32_t>("Gone", 1);
    server.start();

    // Each temporary Client is deleted at the end of its statement. Anonymous logins are refused
    // with BADIDENTITYTOKENREJECTED, and a wrong password with BADUSERACCESSDENIED.
    EXPECT_EQ(Client().connect(server.endpointUrl()), UA_STATUSCODE_BADIDENTITYTOKENREJECTED);
    EXPECT_EQ(Client().connect(server.endpointUrl(), {"user", "wrong"}),
              UA_STATUSCODE_BADUSERACCESSDENIED);
    Client client;
    ASSERT_EQ(client.connect(server.endpointUrl(), user), UA_STATUSCODE_GOOD);

    EXPECT_EQ(client.read("Gone").status, UA_STATUSCODE_GOOD);
    // Once the variable is removed, reads and writes of it fail like those of a node that was
    // never added.
    server.removeVariable("Gone");
    EXPECT_EQ(client.read("Gone").status, UA_STATUSCODE_BADNODEIDUNKNOWN);
    EXPECT_EQ(client.write("Gone", Variant::of<std::int32_t>(2)), UA_STATUSCODE_BADNODEIDUNKNOWN);
    EXPECT_EQ(client.read("NeverAdded").status, UA_STATUSCODE_BADNODEIDUNKNOWN);
}

} // namespace
} // namespace corvane::testing
