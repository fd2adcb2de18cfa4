/*
 * Tests NodeData<T>, the holder that turns OPC UA value notifications into host attributes (value,
 * quality, status, status name, change, update, server and source times) and turns host writes
 * into variants for its node. Holder builds a NodeData bound to a RecordingNode, gives the node
 * ownership of it and realizes it. After that, notify wraps a TestVariant in a borrowed
 * UA_DataValue and passes it to dataChanged, and the results are read back through read handles.
 * Typed tests run once per type in NodeValueTypes, and Sample<T> supplies two distinct raw values
 * and what the host should see for each. The remaining tests cover floating-point change
 * detection, severity-to-quality mapping, missing values, time-stamp conversion at the range
 * edges, Guid byte order, write handles and the absence of host allocations under steady
 * notifications.
 */
#include "node/NodeData.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/Definitions.h"
#include "base/ErrorCategory.h"
#include "node/NodeDataFactory.h"
#include "corvane/memory/MemoryResource.h"

namespace corvane::plugins::opcUaClient {
namespace {

using data::Quality;
using data::TimePoint;
using utils::core::Uuid;
using Access = model::Attribute::Access;

// Stands in for the node: keeps what the holder hands over for writing.
class RecordingNode final : public AbstractNode {
public:
    // Keeps each value the holder hands over and answers with `result`, a default (success) error
    // code unless a test sets it. Nothing written here reaches the holder's attributes.
    std::error_code write(OwnedVariant value) override {
        written.push_back(std::move(value));
        return result;
    }
    // Gives the node shared ownership of the holder, so a raw pointer to it stays valid while the
    // node lives.
    void hold(std::shared_ptr<AbstractNodeData> data) { nodeData_ = std::move(data); }

    std::vector<OwnedVariant> written;
    std::error_code result;
};

// A variant that owns a copy of `value` of OPC UA type `type`.
struct TestVariant {
    UA_Variant v;
    // An empty variant with no type; the holder refuses it as a type mismatch.
    TestVariant() { UA_Variant_init(&v); }
    TestVariant(const void* value, int type) {
        UA_Variant_init(&v);
        // Copies the value into the variant, so the caller's object need not outlive it.
        UA_Variant_setScalarCopy(&v, value, &UA_TYPES[type]);
    }
    TestVariant(const void* array, std::size_t n, int type) {
        UA_Variant_init(&v);
        UA_Variant_setArrayCopy(&v, array, n, &UA_TYPES[type]);
    }
    // Frees the copied data. Copying is deleted so that no second object can clear the same data
    // again.
    ~TestVariant() { UA_Variant_clear(&v); }
    TestVariant(const TestVariant&) = delete;
};

// The data value shares `v`'s content without copying it, so it is good only while the TestVariant
// behind `v` lives.
UA_DataValue dataValueOf(const UA_Variant& v) {
    UA_DataValue dv;
    UA_DataValue_init(&dv);
    dv.value = v; // borrowed; never cleared
    // Without hasValue the holder sees no value at all; the no-value test below relies on that by
    // leaving it unset.
    dv.hasValue = true;
    return dv;
}

// at(10) is the time point 10 ticks after the host's epoch.
constexpr TimePoint at(std::int64_t ticks) { return TimePoint(data::Ticks(ticks)); }

// A realized holder and read handles on its attributes.
template <class T>
struct Holder {
    RecordingNode node;
    NodeData<T>* data;
    // The order matters: make, then hand ownership to the node, then realize. A handle taken
    // before realize reads kNotAvailable, as HandlesBeforeRealizeAndForOtherAttributes shows.
    explicit Holder(std::vector<std::size_t> sizes = {}, Access access = Access::kReadOnly) {
        auto d = NodeData<T>::make(node, access, std::move(sizes));
        data = d.get();
        node.hold(std::move(d));
        data->realize();
    }
    data::ReadHandle handle(const model::Attribute& a, std::size_t index = 0) const {
        // Dereferences the result, so this is only for attributes the holder publishes; any other
        // attribute yields no handle.
        return *data->makeReadHandle(a, index);
    }
    T value(std::size_t index = 0) const {
        T out{};
        // A failed read is reported by EXPECT_TRUE, and the default T is returned so the test can
        // go on.
        EXPECT_TRUE(handle(data->valueAttribute(), index).read(out));
        return out;
    }
    template <class V>
    V read(const model::Attribute& a) const {
        V out{};
        EXPECT_TRUE(handle(a).read(out));
        return out;
    }
    Quality quality() const { return read<Quality>(model::Attribute::kQuality); }
    std::uint32_t status() const { return read<std::uint32_t>(kValueStatus); }
    std::string statusName() const { return read<std::string>(kValueStatusMessage); }
    // The count of changed-event raises, which measures whether a notification changed anything
    // visible.
    std::uint64_t events() const { return data->changedEvent().raiseCount(); }
    // By default the value arrives with Good status at tick 1 and with no server or source stamp
    // (0).
    void notify(const UA_Variant& v, UA_StatusCode status = UA_STATUSCODE_GOOD,
                TimePoint now = at(1), UA_DateTime server = 0, UA_DateTime source = 0) {
        const UA_DataValue dv = dataValueOf(v);
        data->dataChanged(now, dv, status, server, source);
    }
};

// Per type: two distinct OPC UA values, what the host sees for them, and a variant of a type
// that must be refused.
template <class T>
struct Sample;
// Numeric samples use the range's extremes, so the two values differ and use the full width. For
// float and double, lowest() is the most negative finite value.
template <class T, int Ua>
struct NumberSample {
    using Raw = T;
    static constexpr int kType = Ua;
    static Raw first() { return static_cast<T>(std::numeric_limits<T>::max()); }
    static Raw second() { return static_cast<T>(std::numeric_limits<T>::lowest()); }
    // Numbers reach the host unchanged.
    static T host(const Raw& r) { return r; }
};
// clang-format off
template <> struct Sample<std::int8_t> : NumberSample<std::int8_t, UA_TYPES_SBYTE> {};
template <> struct Sample<std::uint8_t> : NumberSample<std::uint8_t, UA_TYPES_BYTE> {};
template <> struct Sample<std::int16_t> : NumberSample<std::int16_t, UA_TYPES_INT16> {};
template <> struct Sample<std::uint16_t> : NumberSample<std::uint16_t, UA_TYPES_UINT16> {};
template <> struct Sample<std::int32_t> : NumberSample<std::int32_t, UA_TYPES_INT32> {};
template <> struct Sample<std::uint32_t> : NumberSample<std::uint32_t, UA_TYPES_UINT32> {};
template <> struct Sample<std::int64_t> : NumberSample<std::int64_t, UA_TYPES_INT64> {};
template <> struct Sample<std::uint64_t> : NumberSample<std::uint64_t, UA_TYPES_UINT64> {};
template <> struct Sample<float> : NumberSample<float, UA_TYPES_FLOAT> {};
template <> struct Sample<double> : NumberSample<double, UA_TYPES_DOUBLE> {};
// clang-format on
template <>
struct Sample<bool> {
    using Raw = UA_Boolean;
    static constexpr int kType = UA_TYPES_BOOLEAN;
    static Raw first() { return true; }
    static Raw second() { return false; }
    static bool host(const Raw& r) { return r; }
};
template <>
struct Sample<std::string> {
    using Raw = UA_String;
    static constexpr int kType = UA_TYPES_STRING;
    // A string with a zero byte inside it and more characters than a short-string buffer holds, so
    // host() must take the length rather than stop at the zero.
    static Raw first() { return UA_STRING_STATIC("a\0b with a zero byte and more than SSO"); }
    // The empty string: length 0 and no data.
    static Raw second() { return UA_String{0, nullptr}; }
    static std::string host(const Raw& r) {
        return std::string(reinterpret_cast<const char*>(r.data), r.length);
    }
};
template <>
struct Sample<TimePoint> {
    using Raw = UA_DateTime;
    static constexpr int kType = UA_TYPES_DATETIME;
    // Worked value: host() gives 133'000'000'000'000'123 − 116'444'736'000'000'000 =
    // at(16'555'264'000'000'123). The trailing 123 ticks survive, because values keep ticks.
    static Raw first() { return 133'000'000'000'000'123LL; }
    static Raw second() { return 0; }
    // Subtracting the epoch distance maps UA ticks onto host ticks; toTimePoint in
    // TimeStampsKeepWholeSecondsAndValuesKeepTicks uses the same offset.
    static TimePoint host(const Raw& r) { return at(r - 116444736000000000LL); }
};
template <>
struct Sample<Uuid> {
    using Raw = UA_Guid;
    static constexpr int kType = UA_TYPES_GUID;
    static Raw first() {
        return UA_Guid{
            0x00112233, 0x4455, 0x6677, {0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF}};
    }
    static Raw second() { return UA_Guid{1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}}; }
    // Goes through toUuid, whose byte order GuidBytesFollowTheTextualOrder pins down.
    static Uuid host(const Raw& r) { return toUuid(r); }
};

template <class T>
class NodeDataTyped : public ::testing::Test {};
template <class>
struct GtestTypes;
// Unpacks the std::tuple NodeValueTypes into ::testing::Types, so the typed suite runs for each
// holder type. Each of those types needs a Sample specialization, or this file does not compile.
template <class... T>
struct GtestTypes<std::tuple<T...>> {
    using type = ::testing::Types<T...>;
};
using AllTypes = GtestTypes<NodeValueTypes>::type;
TYPED_TEST_SUITE(NodeDataTyped, AllTypes);

// A type that no holder but Int16 accepts, and one for the Int16 holder.
int otherType(int type) { return type == UA_TYPES_INT16 ? UA_TYPES_UINT16 : UA_TYPES_INT16; }

TYPED_TEST(NodeDataTyped, TakesItsOwnTypeOnlyAndRaisesChangedOnlyOnChange) {
    using S = Sample<TypeParam>;
    Holder<TypeParam> h;
    // Before any notification the holder shows Bad quality and the status name "Bad".
    EXPECT_EQ(h.quality(), Quality::kBad);
    EXPECT_EQ(h.statusName(), "Bad");

    const auto first = S::first();
    TestVariant v1(&first, S::kType);
    // The first value raises one event, since both the value and the quality change.
    h.notify(v1.v, UA_STATUSCODE_GOOD, at(10));
    EXPECT_EQ(h.value(), S::host(first));
    EXPECT_EQ(h.quality(), Quality::kGood);
    EXPECT_EQ(h.statusName(), "Good");
    EXPECT_EQ(h.template read<TimePoint>(model::Attribute::kUpdateTime), at(10));
    EXPECT_EQ(h.events(), 1u);

    h.notify(v1.v, UA_STATUSCODE_GOOD, at(20)); // same value, same quality
    EXPECT_EQ(h.events(), 1u);
    // The change time follows the latest notification even though nothing is raised.
    EXPECT_EQ(h.template read<TimePoint>(model::Attribute::kChangeTime), at(20));

    const auto second = S::second();
    TestVariant v2(&second, S::kType);
    h.notify(v2.v);
    EXPECT_EQ(h.value(), S::host(second));
    EXPECT_EQ(h.events(), 2u);

    // Another type, a one-element array and an empty variant are refused; the value stays.
    const UA_Int16 stranger = 1;
    TestVariant wrong(&stranger, otherType(S::kType));
    // The right type, but as a one-element array; a scalar holder takes only scalars.
    TestVariant array(&first, 1, S::kType);
    TestVariant empty;
    // After the first refusal the quality is already Bad, so the later refusals raise nothing;
    // that brings the count to 3, not 5.
    for (const UA_Variant* bad : {&wrong.v, &array.v, &empty.v}) {
        h.notify(*bad);
        EXPECT_EQ(h.status(), UA_STATUSCODE_BADTYPEMISMATCH);
        EXPECT_EQ(h.statusName(), "BadTypeMismatch");
        EXPECT_EQ(h.quality(), Quality::kBad);
        EXPECT_EQ(h.value(), S::host(second));
    }
    EXPECT_EQ(h.events(), 3u) << "only the first refusal changes the quality";
}

TYPED_TEST(NodeDataTyped, WriteSendsTheExactBuiltInType) {
    using S = Sample<TypeParam>;
    // Write needs read-write access.
    Holder<TypeParam> h({}, Access::kReadWrite);
    const auto raw = S::first();
    // The result is an error code, so false means success.
    EXPECT_FALSE(h.data->write(S::host(raw)));
    ASSERT_EQ(h.node.written.size(), 1u);
    const UA_Variant& sent = h.node.written[0].get();
    EXPECT_TRUE(UA_Variant_isScalar(&sent));
    EXPECT_EQ(sent.type, &UA_TYPES[S::kType]);
    // UA_order compares content, so the sent variant must equal the raw sample bit for bit as the
    // stack sees it.
    EXPECT_EQ(UA_order(sent.data, &raw, &UA_TYPES[S::kType]), UA_ORDER_EQ);
    EXPECT_EQ(h.quality(), Quality::kBad) << "a write changes nothing until the server reports";
}

// What a notification loads ahead, from the holder's address on (prefetchForNotification),
// covers for every type the holder, the two buffers after it and its block's commit line.
TYPED_TEST(NodeDataTyped, NotificationPrefetchCoversHolderBuffersAndCommitLine) {
    Holder<TypeParam> h;
    // Distances are measured from the holder's address taken as an AbstractNodeData.
    const auto start = reinterpret_cast<std::uintptr_t>(static_cast<AbstractNodeData*>(h.data));
    const memory::BlockState* state = h.data->blockState();
    ASSERT_NE(state, nullptr);
    const auto stateAt = reinterpret_cast<std::uintptr_t>(state);
    // The first value buffer must lie past the whole NodeData object and before the block state.
    // The block state's commit line must end within kNotificationBytes of the start.
    const auto buffer = reinterpret_cast<std::uintptr_t>(state->pin().data());
    EXPECT_GE(buffer, start + sizeof(NodeData<TypeParam>));
    EXPECT_LT(buffer, stateAt);
    EXPECT_LE(stateAt + memory::BlockState::kCommitBytes - start, kNotificationBytes);
}

TEST(NodeData, FloatingChangeTest) {
    Holder<float> h;
    const float nan = std::nanf("");
    TestVariant n(&nan, UA_TYPES_FLOAT);
    // The first NaN raises because the quality goes from Bad to Good. The second raises because
    // NaN compares unequal to itself.
    h.notify(n.v);
    h.notify(n.v);
    EXPECT_EQ(h.events(), 2u) << "NaN never equals NaN";

    Holder<double> d;
    const double plus = 0.0, minus = -0.0;
    TestVariant p(&plus, UA_TYPES_DOUBLE), m(&minus, UA_TYPES_DOUBLE);
    d.notify(p.v);
    // Here only the first notification raises: the quality becomes Good, and −0 then compares
    // equal to +0.
    d.notify(m.v);
    EXPECT_EQ(d.events(), 1u) << "+0 equals -0";
}

TEST(NodeData, QualityFollowsSeverityBits) {
    const struct {
        UA_StatusCode status;
        Quality quality;
    } cases[] = {{UA_STATUSCODE_GOOD, Quality::kGood},
                 {0x00A60000, Quality::kGoodWithRemark},
                 {UA_STATUSCODE_UNCERTAINLASTUSABLEVALUE, Quality::kUncertain},
                 {UA_STATUSCODE_BADSENSORFAILURE, Quality::kBad},
                 {0xC0000000, Quality::kBad}};
    // A fresh holder per case, so each status is compared against the initial Bad state.
    for (const auto& c : cases) {
        Holder<std::int32_t> h;
        const UA_Int32 v = 5;
        TestVariant var(&v, UA_TYPES_INT32);
        h.notify(var.v, c.status);
        EXPECT_EQ(h.quality(), c.quality) << std::hex << c.status;
        EXPECT_EQ(h.value(), 5) << "a well-typed value is taken whatever the status";
        EXPECT_EQ(h.statusName(), UA_StatusCode_name(c.status));
    }
}

// A server that has lost the device behind a variable sends its status and no value (a gateway:
// BadCommunicationError). That is the device's fault, not the model's: the holder shows the
// server's status over the last value. A value of the wrong type or shape stays a mismatch
// whatever the status, and so does no value under a Good status, which explains nothing.
TEST(NodeData, NoValueUnderABadStatusShowsThatStatusAndKeepsTheValues) {
    // The same code that QualityFollowsSeverityBits expects to map to kGoodWithRemark.
    constexpr UA_StatusCode kGoodWithRemark = 0x00A60000;
    enum class Sent { kNothing, kEmptyVariant, kWrongType, kWrongShape };
    const struct Case {
        const char* what;
        Sent sent;
        UA_StatusCode status;
        UA_StatusCode shown;
        Quality quality;
    } cases[] = {
        {"device down", Sent::kNothing, UA_STATUSCODE_BADCOMMUNICATIONERROR,
         UA_STATUSCODE_BADCOMMUNICATIONERROR, Quality::kBad},
        {"empty variant sent", Sent::kEmptyVariant, UA_STATUSCODE_BADNOCOMMUNICATION,
         UA_STATUSCODE_BADNOCOMMUNICATION, Quality::kBad},
        {"uncertain, no value", Sent::kNothing,
         UA_STATUSCODE_UNCERTAINNOCOMMUNICATIONLASTUSABLEVALUE,
         UA_STATUSCODE_UNCERTAINNOCOMMUNICATIONLASTUSABLEVALUE, Quality::kUncertain},
        {"good, no value", Sent::kNothing, UA_STATUSCODE_GOOD, UA_STATUSCODE_BADTYPEMISMATCH,
         Quality::kBad},
        {"good with remark, no value", Sent::kEmptyVariant, kGoodWithRemark,
         UA_STATUSCODE_BADTYPEMISMATCH, Quality::kBad},
        {"wrong type, bad", Sent::kWrongType, UA_STATUSCODE_BADCOMMUNICATIONERROR,
         UA_STATUSCODE_BADTYPEMISMATCH, Quality::kBad},
        {"wrong shape, bad", Sent::kWrongShape, UA_STATUSCODE_BADCOMMUNICATIONERROR,
         UA_STATUSCODE_BADTYPEMISMATCH, Quality::kBad},
    };
    // Values from the first, good notification; every case checks that they are kept.
    const UA_Int32 kept[] = {7, 8, 9};
    const UA_Double stranger = 1.5;
    for (const Case& c : cases) {
        for (const bool array : {false, true}) {
            SCOPED_TRACE(fmt::format("{}, {}", c.what, array ? "array" : "scalar"));
            Holder<std::int32_t> h(array ? std::vector<std::size_t>{3}
                                         : std::vector<std::size_t>{});
            TestVariant good = array ? TestVariant(kept, 3, UA_TYPES_INT32)
                                     : TestVariant(&kept[0], UA_TYPES_INT32);
            h.notify(good.v, UA_STATUSCODE_GOOD, at(10));

            TestVariant empty;
            // The wrong type and the wrong shape are made to match the holder's scalar or array
            // form, so each case tests one fault only.
            TestVariant wrongType = array ? TestVariant(&stranger, 1, UA_TYPES_DOUBLE)
                                          : TestVariant(&stranger, UA_TYPES_DOUBLE);
            // The array holder gets a scalar, and the scalar holder gets a three-element array.
            TestVariant wrongShape = array ? TestVariant(&kept[0], UA_TYPES_INT32)
                                           : TestVariant(kept, 3, UA_TYPES_INT32);
            UA_DataValue dv;
            UA_DataValue_init(&dv);
            // For kNothing the data value stays as initialized, with hasValue false.
            if (c.sent == Sent::kEmptyVariant) dv = dataValueOf(empty.v);
            if (c.sent == Sent::kWrongType) dv = dataValueOf(wrongType.v);
            if (c.sent == Sent::kWrongShape) dv = dataValueOf(wrongShape.v);
            dv.status = c.status;
            // The server stamp lies 3 s after the UA epoch distance. That is a whole second, so it
            // arrives unchanged as at(30'000'000).
            h.data->dataChanged(at(20), dv, c.status, 116444736000000000LL + 30'000'000, 0);

            EXPECT_EQ(h.status(), c.shown);
            EXPECT_EQ(h.statusName(), UA_StatusCode_name(c.shown));
            EXPECT_EQ(h.quality(), c.quality);
            EXPECT_EQ(h.read<TimePoint>(model::Attribute::kUpdateTime), at(20));
            EXPECT_EQ(h.read<TimePoint>(kServerTime), at(30'000'000));
            for (std::size_t i = 0; i < (array ? 3u : 1u); ++i) EXPECT_EQ(h.value(i), kept[i]);
            // Every case changes the quality from Good, so each raises exactly one event after the
            // first.
            EXPECT_EQ(h.events(), 2u) << "the quality changed";
        }
    }
}

TEST(NodeData, TimeStampsKeepWholeSecondsAndValuesKeepTicks) {
    Holder<TimePoint> h;
    // Worked value: 1'700'000'000 s plus 9'000'000 ticks (0.9 s) past the UA stamp that maps to
    // host tick 0.
    const UA_DateTime noonAndNine = 116444736000000000LL + 1'700'000'000LL * 10'000'000 + 9'000'000;
    TestVariant v(&noonAndNine, UA_TYPES_DATETIME);
    h.notify(v.v, UA_STATUSCODE_GOOD, at(1), noonAndNine, 0);
    // The server stamp loses its 0.9 s fraction.
    EXPECT_EQ(h.read<TimePoint>(kServerTime), at(1'700'000'000LL * 10'000'000));
    EXPECT_EQ(h.read<TimePoint>(model::Attribute::kSourceTime), at(-11'644'473'600LL * 10'000'000))
        << "not sent: 1601-01-01";
    // The value itself keeps the fraction.
    EXPECT_EQ(h.value(), at(1'700'000'000LL * 10'000'000 + 9'000'000));

    EXPECT_EQ(toTimePoint(0), at(-116444736000000000LL));
    EXPECT_EQ(toTimePoint(116444736000000000LL), at(0));
    // toDateTime is the inverse of toTimePoint at the epoch.
    EXPECT_EQ(toDateTime(at(0)), 116444736000000000LL);
}

// A server's time stamps are whatever it sends: near the ends of the range the epochs' distance
// would overflow; the result is the nearest representable time instead.
TEST(NodeData, TimeStampConversionsAtTheEdgesOfTheRange) {
    constexpr std::int64_t kEpoch = 116444736000000000LL;
    constexpr std::int64_t kSecond = 10'000'000;
    struct Case {
        UA_DateTime stamp;
        std::int64_t wholeSeconds; // ticks since 1970
    };
    const Case cases[] = {
        {kEpoch, 0},
        {kEpoch + kSecond - 1, 0},
        {kEpoch + kSecond, kSecond},
        {kEpoch - 1, 0}, // truncated toward zero, as the stack does
        {kEpoch - kSecond, -kSecond},
        {kEpoch - kSecond - 1, -kSecond},
        {0, -kEpoch},
        {-1, -kEpoch},
        {-kSecond - 1, -kEpoch - kSecond},
        {INT64_MAX, (INT64_MAX / kSecond - kEpoch / kSecond) * kSecond},
        {INT64_MIN, INT64_MIN / kSecond * kSecond},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stamp);
        EXPECT_EQ(toWholeSeconds(c.stamp), at(c.wholeSeconds));
        // Knowing the second of an earlier stamp gives the same, in and out of that second.
        for (const UA_DateTime earlier : std::initializer_list<UA_DateTime>{
                 c.stamp, kEpoch, kEpoch + 5 * kSecond, INT64_MAX, 0})
            EXPECT_EQ(toWholeSeconds(c.stamp, toWholeSeconds(earlier)), at(c.wholeSeconds));
    }
    // toTimePoint saturates at the low end and is exact at the high end, where subtracting the
    // epoch stays in range.
    EXPECT_EQ(toTimePoint(INT64_MIN), TimePoint::min());
    EXPECT_EQ(toTimePoint(INT64_MAX), at(INT64_MAX - kEpoch));
    EXPECT_EQ(toDateTime(TimePoint::max()), INT64_MAX);
    // toDateTime saturates at TimePoint::max(), while adding the epoch to TimePoint::min() stays
    // representable.
    EXPECT_EQ(toDateTime(TimePoint::min()), INT64_MIN + kEpoch);
}

TEST(NodeData, GuidBytesFollowTheTextualOrder) {
    const UA_Guid g{0x00112233, 0x4455, 0x6677, {0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF}};
    EXPECT_EQ(toUuid(g).toString(), "00112233-4455-6677-8899-aabbccddeeff");
    // The string is valid, so the optional is dereferenced without a check.
    const auto u = *Uuid::fromString("aabbccdd-eeff-0011-2233-445566778899");
    const UA_Guid back = toGuid(u);
    // data1 to data3 come from the text's first three groups read as numbers, and data4 takes the
    // remaining bytes in text order.
    EXPECT_EQ(back.data1, 0xAABBCCDDu);
    EXPECT_EQ(back.data2, 0xEEFF);
    EXPECT_EQ(back.data3, 0x0011);
    EXPECT_EQ(back.data4[0], 0x22);
    EXPECT_EQ(back.data4[7], 0x99);
}

TEST(NodeData, SetStatusKeepsValuesAndTimesAndRaisesNothing) {
    Holder<std::int32_t> h;
    const UA_Int32 v = 42;
    TestVariant var(&v, UA_TYPES_INT32);
    h.notify(var.v, UA_STATUSCODE_GOOD, at(100), 116444736000000000LL + 50'000'000, 0);
    // setStatus replaces only the status and quality.
    h.data->setStatus(at(200), UA_STATUSCODE_BAD);
    EXPECT_EQ(h.value(), 42);
    EXPECT_EQ(h.quality(), Quality::kBad);
    EXPECT_EQ(h.statusName(), "Bad");
    EXPECT_EQ(h.read<TimePoint>(model::Attribute::kUpdateTime), at(100));
    EXPECT_EQ(h.read<TimePoint>(kServerTime), at(50'000'000));
    // The quality went from Good to Bad, yet setStatus raises no event.
    EXPECT_EQ(h.events(), 1u);
}

TEST(NodeData, ArrayTakesExactLengthAndTypeAsOneUpdate) {
    // The holder is sized for exactly three elements.
    Holder<std::int32_t> h({3});
    const UA_Int32 good[] = {10, 20, 30};
    TestVariant v(good, 3, UA_TYPES_INT32);
    h.notify(v.v);
    EXPECT_EQ(h.value(0), 10);
    EXPECT_EQ(h.value(1), 20);
    EXPECT_EQ(h.value(2), 30);
    // All three elements are taken in one notification, which raises one event.
    EXPECT_EQ(h.events(), 1u);

    const UA_Int32 four[] = {1, 2, 3, 4};
    const UA_Double doubles[] = {1, 2, 3};
    const UA_Int32 scalar = 1;
    TestVariant tooLong(four, 4, UA_TYPES_INT32), wrongType(doubles, 3, UA_TYPES_DOUBLE),
        notArray(&scalar, UA_TYPES_INT32);
    for (const UA_Variant* bad : {&tooLong.v, &wrongType.v, &notArray.v}) {
        h.notify(*bad);
        EXPECT_EQ(h.status(), UA_STATUSCODE_BADTYPEMISMATCH);
        EXPECT_EQ(h.value(0), 10);
        EXPECT_EQ(h.value(2), 30);
    }

    // A shallow copy with its data pointer cleared. Type and length are kept, and since it is
    // never cleared it frees nothing.
    UA_Variant nullData = v.v;
    nullData.data = nullptr;
    h.notify(nullData);
    // Missing array data gives plain Bad rather than a type mismatch.
    EXPECT_EQ(h.status(), UA_STATUSCODE_BAD);
    EXPECT_EQ(h.value(1), 20);
}

TEST(NodeData, HandlesBeforeRealizeAndForOtherAttributes) {
    RecordingNode node;
    const auto data = NodeData<std::int32_t>::make(node, Access::kReadOnly, {});
    // A handle can be made before realize, but it reports kNotAvailable.
    const auto early = data->makeReadHandle(data->valueAttribute(), 0);
    ASSERT_TRUE(early);
    EXPECT_EQ(early->error(), data::ReadHandle::Error::kNotAvailable);
    data->realize();
    // An attribute the holder does not publish yields no handle.
    EXPECT_FALSE(data->makeReadHandle(model::Attribute::kDeviceState, 0));
    // A zero dimension in the sizes is refused at construction.
    EXPECT_THROW(NodeData<std::int32_t>::make(node, Access::kReadOnly, {0}), std::runtime_error);
}

TEST(NodeData, WriteHandleOnlyForTheValueAndOnlyWhileTheNodeLives) {
    auto node = std::make_shared<RecordingNode>();
    auto data = NodeData<std::uint8_t>::make(*node, Access::kReadWrite, {});
    auto* holder = data.get();
    // The node owns the holder; `node` stays its only other shared owner.
    node->hold(std::move(data));
    // Write handles are refused for status and quality and are given only for the value attribute.
    EXPECT_FALSE(holder->makeWriteHandle(kValueStatus, node));
    EXPECT_FALSE(holder->makeWriteHandle(model::Attribute::kQuality, node));
    auto handle = holder->makeWriteHandle(holder->valueAttribute(), node);
    ASSERT_TRUE(handle);
    EXPECT_FALSE(handle->write(std::int64_t{7}));
    // 300 exceeds the UInt8 range (max 255). It is refused before reaching the node, so only the
    // write of 7 is recorded.
    EXPECT_EQ(handle->write(std::int64_t{300}),
              data::WriteHandle::makeError(data::WriteHandle::Errc::kOutOfRange));
    EXPECT_EQ(node->written.size(), 1u);
    // Dropping the node's last owner releases it together with the holder it owns; the handle then
    // reports kTargetGone instead of writing.
    node.reset();
    EXPECT_EQ(handle->write(std::int64_t{7}),
              data::WriteHandle::makeError(data::WriteHandle::Errc::kTargetGone));
}

TEST(NodeData, SteadyNotificationsAllocateNoHostMemory) {
    Holder<double> h;
    auto& resource = memory::memoryResources::data();
    double x = 0;
    // A warm-up, so that any first-use allocation happens before counting starts.
    for (int i = 0; i < 100; ++i) {
        x += 1;
        TestVariant v(&x, UA_TYPES_DOUBLE);
        h.notify(v.v);
    }
    const auto before = resource.allocations();
    for (int i = 0; i < 1000; ++i) {
        x += 1;
        TestVariant v(&x, UA_TYPES_DOUBLE);
        h.notify(v.v);
    }
    // Each of the 1000 following notifications changes the value, yet the host's data resource
    // count must stay the same.
    EXPECT_EQ(resource.allocations(), before);
    EXPECT_EQ(h.value(), x);
}

} // namespace
} // namespace corvane::plugins::opcUaClient
